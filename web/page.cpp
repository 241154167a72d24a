// The page's one way into the library (web/page.hpp declares it): plain C functions over bytes
// that the page puts into buffers and answers that it reads back. Split by job: here the
// buffers and the answer; web/page_file.cpp the held file (its dump, records, names and the
// change of a field), web/page_fields.cpp the fields and the words the page shows for them,
// web/page_operations.cpp the librarian's operations over whole files. Every rule is the
// library's: the fields and their ranges (instrument/fields.hpp), the forgiving typing and the
// checked setter (ArrangementFile::set), the operations, the difference, the labels, the JSON
// form's quoting; the page adds only what it shows (hints, labels).
//
// Plain C functions and nothing of Emscripten, so that this builds natively.
#include "web/page.hpp"

#include "web/page_state.hpp"

#include "instrument/json_form.hpp"

#include <charconv>
#include <iterator>
#include <span>

namespace arrweb {

using instrument::ArrangementFile;
using instrument::ArrangementReader;
using instrument::EditError;
using instrument::Expected;

std::vector<std::uint8_t> held;
std::array<std::vector<std::uint8_t>, 2> buffers;
std::string input;
std::vector<int> indexes;
std::string answer;

std::optional<Expected<ArrangementFile, EditError>> held_file;

int answered() { return static_cast<int>(answer.size()); }
void add(std::string_view piece) { answer += piece; }
void add_number(std::string& out, std::int64_t value) {
    char digits[24];
    const char* end = std::to_chars(digits, std::end(digits), value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}
// The JSON form's quoting: each byte as the character of its code.
void add_string(std::string& out, std::string_view bytes) {
    out += instrument::json_form::quoted_bytes(bytes);
}
void add_key(std::string& out, std::string_view name, bool& first) {
    if (!first) out += ',';
    first = false;
    add_string(out, name);
    out += ':';
}

std::vector<std::uint8_t>* buffer(int which) {
    return which == 0 || which == 1 ? &buffers[static_cast<std::size_t>(which)] : nullptr;
}

// input[from, from + length), or nothing past its end.
std::string_view input_at(std::size_t from, std::size_t length) {
    if (from > input.size()) return {};
    return std::string_view(input).substr(from, length);
}

std::optional<ArrangementReader> open_held() {
    auto opened = ArrangementReader::open(std::span<const std::uint8_t>(held));
    if (!opened) return std::nullopt;
    return *opened;
}

Expected<ArrangementFile, EditError>& editable_held() {
    if (!held_file) held_file = ArrangementFile::parse(held);
    return *held_file;
}

} // namespace arrweb

using namespace arrweb;

extern "C" {

// --- Where bytes go in and answers come out ------------------------------------------------------

std::uint8_t* web_file(std::size_t size) {
    held.assign(size, 0);
    held_file.reset();
    return held.data();
}
std::uint8_t* web_file_data() { return held.data(); }
std::size_t web_file_size() { return held.size(); }

std::uint8_t* web_buffer(int which, std::size_t size) {
    auto* room = buffer(which);
    if (room == nullptr) return nullptr;
    room->assign(size, 0);
    return room->data();
}
std::uint8_t* web_buffer_data(int which) {
    return buffer(which) != nullptr ? buffer(which)->data() : nullptr;
}
std::size_t web_buffer_size(int which) {
    return buffer(which) != nullptr ? buffer(which)->size() : 0;
}

char* web_input(std::size_t size) {
    input.assign(size, '\0');
    return input.data();
}
int* web_indexes(std::size_t count) {
    indexes.assign(count, 0);
    return indexes.data();
}
const char* web_answer() { return answer.data(); }
std::size_t web_answer_size() { return answer.size(); }

} // extern "C"
