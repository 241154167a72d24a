// What the page's calls (web/page.hpp) share across the files that define them: the bytes
// that come in, the answer that goes out, the held file, and the few helpers of more than one
// job. Not installed; only web/page*.cpp include it.
#pragma once

#include "instrument/arrangement.hpp"
#include "instrument/arrangement_file.hpp"
#include "instrument/fields.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace arrweb {

// The file the page reads records of, sets values in and dumps; the two files of an operation;
// the texts and positions that came in; the last answer.
extern std::vector<std::uint8_t> held;
extern std::array<std::vector<std::uint8_t>, 2> buffers;
extern std::string input;
extern std::vector<int> indexes;
extern std::string answer;
// The held file as the library's editable file, made when first needed after it changed.
extern std::optional<instrument::Expected<instrument::ArrangementFile, instrument::EditError>>
    held_file;

// The answer's length; pieces added to it or to another text, quoted as the JSON form quotes.
int answered();
void add(std::string_view piece);
void add_number(std::string& out, std::int64_t value);
void add_string(std::string& out, std::string_view bytes);
void add_key(std::string& out, std::string_view name, bool& first);

std::vector<std::uint8_t>* buffer(int which);
// input[from, from + length), or nothing past its end.
std::string_view input_at(std::size_t from, std::size_t length);
std::optional<instrument::ArrangementReader> open_held();
instrument::Expected<instrument::ArrangementFile, instrument::EditError>& editable_held();

// --- Of the fields and words (web/page_fields.cpp) -----------------------------------------------

// A field that web_set takes: a single value of the record's or of a track's.
struct Settable {
    const instrument::fields::Field* field;
    bool track;
};
const Settable* settable_at(int field);
// The library's set of a field, by its member path.
instrument::Expected<void, instrument::EditError> set_field(instrument::ArrangementFile& file,
                                                            int index, const Settable& s, int track,
                                                            std::string_view text);
// The File view's words for a member of the JSON form ("DRUM Program"), and a value's.
std::string member_label(std::string_view member);
std::string_view value_words(std::string_view member, std::string_view value);

// --- Of the operations (web/page_operations.cpp) -------------------------------------------------

// One arrangement of a file as a file of its own.
instrument::ArrangementFile alone(const instrument::Arrangement& arrangement);
// A file of one new arrangement.
instrument::ArrangementFile blank_file();

} // namespace arrweb
