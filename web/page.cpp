// The page's one way into the library (web/page.hpp declares it): the held file's dump, records
// and names for the view, its values set through the library's editable file, and the
// librarian's operations over whole files in two buffers. Every rule is the library's: the
// fields and their ranges (instrument/fields.hpp), the forgiving typing and the checked setter
// (ArrangementFile::set), the operations, the difference, the JSON form's quoting; the page adds
// only what it shows (hints, labels) and that a split point lies on the 128 keys.
//
// Plain C functions and nothing of Emscripten, so that this builds natively.
#include "web/page.hpp"

#include "dump/dump.hpp"
#include "instrument/arrangement.hpp"
#include "instrument/arrangement_file.hpp"
#include "instrument/fields.hpp"
#include "instrument/instrument.hpp"
#include "instrument/json_form.hpp"
#include "instrument/query.hpp"
#include "json/document.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

using instrument::Arrangement;
using instrument::ArrangementFile;
using instrument::ArrangementReader;
using instrument::EditError;
using instrument::Expected;
using instrument::TrackEntry;
using instrument::fields::Field;
using instrument::fields::Kind;

std::vector<std::uint8_t> held;
std::array<std::vector<std::uint8_t>, 2> buffers;
std::string input;
std::vector<int> indexes;
std::string answer;
std::string json_text;

// The held file as the library's editable file, made when first needed after it changed.
std::optional<Expected<ArrangementFile, EditError>> held_file;

// The dump's two streams, kept until the next dump.
struct Captured {
    char* data = nullptr;
    std::size_t size = 0;
    void reset() {
        std::free(data);
        data = nullptr;
        size = 0;
    }
};
Captured out_text, err_text;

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

// The whole of [offset, offset + size) lies in the file behind its header: rewriting a header
// byte would change how the rest of the file is read.
bool behind_header(std::int64_t offset, std::size_t size, std::size_t file_size) {
    return offset >= static_cast<std::int64_t>(instrument::header_size) &&
           static_cast<std::uint64_t>(offset) <= file_size &&
           file_size - static_cast<std::uint64_t>(offset) >= size;
}

// Whether the arrangement at index may be changed: its name and record lie behind the header.
bool editable(const ArrangementReader& reader, int index, std::size_t file_size) {
    const auto& header = reader.header();
    return behind_header(instrument::record_offset(header, index), instrument::record_size,
                         file_size) &&
           behind_header(instrument::name_offset(header, index), instrument::name_size, file_size);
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

// --- The fields the page sets: the record's and the tracks' single values
// --------------------------

struct Settable {
    const Field* field;
    bool track;
};

bool settable(const Field& f) {
    return !f.is_list() && (f.kind == Kind::number || f.kind == Kind::coded ||
                            f.kind == Kind::flag || f.kind == Kind::text);
}

const std::vector<Settable>& settables() {
    static const std::vector<Settable> all = [] {
        std::vector<Settable> made;
        for (const Field& f : instrument::fields::record_list)
            if (settable(f)) made.push_back({&f, false});
        for (const Field& f : instrument::fields::track_list)
            if (settable(f)) made.push_back({&f, true});
        return made;
    }();
    return all;
}

const Settable* settable_at(int field) {
    const auto& all = settables();
    return field >= 0 && static_cast<std::size_t>(field) < all.size()
               ? &all[static_cast<std::size_t>(field)]
               : nullptr;
}

// The member's path in the JSON form: "tempo", "tracks[2].volume".
std::string member_path(const Settable& s, int track) {
    if (!s.track) return std::string(s.field->name);
    return "tracks[" + std::to_string(track) + "]." + std::string(s.field->name);
}

// The highest value the page takes for a field: what a person may set (a split point lies on
// the 128 keys).
std::int64_t highest(const Field& f) { return f.typed_high >= 0 ? f.typed_high : f.high; }

// The text a field shows for the value it holds, as the dump shows it ("C#4", "140", "1").
struct ShownText {
    const Field& target;
    std::string text;

    template <typename T>
    void operator()(const Field& f, const T& member) {
        if (f.name != target.name) return;
        if constexpr (std::is_integral_v<T>) {
            const long stored = instrument::fields::stored(f, member);
            if (f.kind == Kind::coded) {
                const char* coded = instrument::fields::coded_text(f, stored);
                text = coded != nullptr ? coded : std::to_string(stored + f.unit);
            } else if (f.kind == Kind::flag) {
                text = stored != 0 ? "1" : "0";
            } else {
                text = std::to_string(stored + f.unit);
            }
        } else if constexpr (std::is_same_v<typename T::value_type, char>) {
            text = instrument::listed_name(member);
        }
    }
};

std::string shown_text(const Arrangement& arrangement, const Settable& s, int track) {
    ShownText shown{*s.field, {}};
    if (s.track)
        instrument::fields::map(shown, arrangement.record.tracks[static_cast<std::size_t>(track)]);
    else
        instrument::fields::map(shown, arrangement.record);
    return shown.text;
}

// The library's set of a field, by its member path.
Expected<void, EditError> set_field(ArrangementFile& file, int index, const Settable& s, int track,
                                    std::string_view text) {
    return file.set(index, member_path(s, track), text);
}

// --- Hints: what a field takes, in the instrument's texts
// ------------------------------------------

// The letters before a text's digits: "P" of P11, "Dr" of Dr1, all of CNT.
std::string_view letters(std::string_view text) {
    return text.substr(0, std::min(text.size(), text.find_first_of("0123456789")));
}

// The texts that a coded field takes, as runs from the first to the last of each: "P11 to P68,
// U1 to U4, ...". A run is stored values in a row whose texts stand for them and share their
// letters; runs of letters that follow in the alphabet, alike but for them, are one ("A11 to
// D88"). Notes are one run.
std::string runs_of(const Field& f, std::int64_t high) {
    struct Run {
        std::string first;
        std::string last;
    };
    std::vector<Run> runs;
    bool open = false;
    const bool notes = f.codec == &instrument::fields::split_codec;
    for (std::int64_t v = f.low; v <= high; ++v) {
        const char* coded = instrument::fields::coded_text(f, static_cast<long>(v));
        if (coded == nullptr) {
            open = false;
            continue;
        }
        const std::string_view text = coded;
        if (open && (notes || letters(runs.back().last) == letters(text))) {
            runs.back().last = text;
            continue;
        }
        runs.push_back({std::string(text), std::string(text)});
        open = true;
    }
    // A11 to A88 and B11 to B88 are A11 to B88.
    const auto follows = [](const Run& a, const Run& b) {
        return letters(a.first).size() == 1 && letters(b.first).size() == 1 &&
               letters(a.last).size() == 1 && letters(b.last).size() == 1 &&
               b.first[0] == a.last[0] + 1 && b.last[0] == b.first[0] &&
               a.first.substr(1) == b.first.substr(1) && a.last.substr(1) == b.last.substr(1);
    };
    std::vector<Run> merged;
    for (const Run& run : runs) {
        if (!merged.empty() && follows(merged.back(), run))
            merged.back().last = run.last;
        else
            merged.push_back(run);
    }
    std::string made;
    for (const Run& run : merged) {
        if (!made.empty()) made += ", ";
        made += run.first;
        if (run.last != run.first) made += " to " + run.last;
    }
    return made;
}

std::string hint_of(const Field& f) {
    switch (f.kind) {
    case Kind::coded: return runs_of(f, highest(f));
    case Kind::flag: return "on or off";
    case Kind::text:
        return std::to_string(f.low) + " to " + std::to_string(f.high) +
               " characters of plain ASCII";
    default: return std::to_string(f.low) + " to " + std::to_string(f.high);
    }
}

const char* kind_word(Kind kind) {
    switch (kind) {
    case Kind::coded: return "coded";
    case Kind::flag: return "flag";
    case Kind::text: return "text";
    default: return "number";
    }
}

// --- The record as the page shows it -------------------------------------------------------------

template <typename T>
constexpr bool is_structures = false;
template <typename T, std::size_t N>
constexpr bool is_structures<std::array<T, N>> = std::is_class_v<T>;

// Each field under its JSON form's name, as the dump shows it: a coded field as its text (and
// its stored number in the object's "values"), a number in the instrument's unit.
struct PageWriter {
    // first: whether the object has no member yet.
    explicit PageWriter(std::string& into, bool first_member = true)
        : out(into), first(first_member) {}

    std::string& out;
    bool first;
    std::string values;
    bool first_value = true;

    template <typename T>
    void operator()(const Field& f, const T& member) {
        add_key(out, f.name, first);
        if constexpr (std::is_integral_v<T>) {
            const long stored = instrument::fields::stored(f, member);
            switch (f.kind) {
            case Kind::coded:
                add_string(out, f.codec->text(stored));
                add_key(values, f.name, first_value);
                add_number(values, stored);
                return;
            case Kind::flag: out += stored != 0 ? "true" : "false"; return;
            default: add_number(out, stored + f.unit); return;
            }
        } else if constexpr (is_structures<T>) {
            out += '[';
            for (std::size_t i = 0; i < member.size(); ++i) {
                if (i > 0) out += ',';
                write(member[i], i);
            }
            out += ']';
        } else if constexpr (std::is_same_v<typename T::value_type, char>) {
            add_string(out, instrument::listed_name(member));
        } else if (f.kind == Kind::number) {
            out += '[';
            for (std::size_t i = 0; i < member.size(); ++i) {
                if (i > 0) out += ',';
                add_number(out, long{member[i]} + f.unit);
            }
            out += ']';
        } else {
            out += '"';
            out += instrument::hex_digits_of(member);
            out += '"';
        }
    }

    // A track, with the part it plays; a velocity window.
    void write(const TrackEntry& track, std::size_t index) {
        out += "{\"part\":";
        add_string(out, instrument::fields::track_labels[index]);
        PageWriter inner{out, false};
        instrument::fields::map(inner, track);
        inner.close();
    }
    void write(const instrument::VelocityWindow& window, std::size_t /*index*/) {
        out += '{';
        PageWriter inner{out};
        instrument::fields::map(inner, window);
        inner.close();
    }

    // The values of the coded fields, and the end of the object.
    void close() {
        if (!first_value) {
            out += ",\"values\":{";
            out += values;
            out += '}';
        }
        out += '}';
    }
};

// --- Musicians' words for a member of the JSON form
// ------------------------------------------------

template <std::size_t N>
const Field* field_named(const std::array<Field, N>& list, std::string_view name) {
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const Field& field) { return field.name == name; });
    return found == list.end() ? nullptr : &*found;
}

std::string label_of(const Field& field) {
    if (!field.label.empty()) return std::string(field.label);
    // Bytes that no field explains: where they lie in the record.
    return "Bytes " + std::to_string(field.offset) + " to " +
           std::to_string(field.offset + field.width - 1);
}

// "tracks", 3 and "volume" of "tracks[3].volume".
struct Element {
    std::string_view list;
    int index = -1;
    std::string_view rest;
};

Element element_of(std::string_view member) {
    const std::size_t open = member.find('[');
    const std::size_t close = member.find(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return {member, -1, {}};
    int index = 0;
    std::from_chars(member.data() + open + 1, member.data() + close, index);
    std::string_view rest = member.substr(close + 1);
    if (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
    return {member.substr(0, open), index, rest};
}

// The File view's words for a member: "DRUM Program", "Keyboard assign", "KBD1 velocity top".
std::string member_label(std::string_view member) {
    namespace f = instrument::fields;
    const Element e = element_of(member);
    if (e.list == "names") return "Name";
    if (e.list == "tracks" && e.index >= 0 && e.index < static_cast<int>(instrument::track_count)) {
        const Field* field = field_named(f::track_list, e.rest);
        return std::string(f::track_labels[static_cast<std::size_t>(e.index)]) + " " +
               (field != nullptr ? label_of(*field) : std::string(e.rest));
    }
    if (e.list == "vel_windows" && e.index >= 0) {
        const Field* field = field_named(f::window_list, e.rest);
        std::string word = field != nullptr ? label_of(*field) : std::string(e.rest);
        std::transform(word.begin(), word.end(), word.begin(), [](char c) {
            return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        });
        return std::string(
                   f::track_labels[static_cast<std::size_t>(f::first_windowed_track + e.index) %
                                   instrument::track_count]) +
               " velocity " + word;
    }
    const Field* field = field_named(f::record_list, e.list);
    if (field == nullptr) return std::string(member);
    if (e.index >= 0) return label_of(*field) + " " + std::to_string(e.index + 1);
    return label_of(*field);
}

// A flag's value as a musician says it.
std::string_view value_words(std::string_view member, std::string_view value) {
    const Element e = element_of(member);
    if (e.list == "tracks" && e.rest == instrument::fields::track::muted.name)
        return value == "true" ? "on" : value == "false" ? "off" : value;
    return value;
}

// --- The librarian's operations
// ---------------------------------------------------------------------- Each reads the file in
// buffer 0 (and copies from buffer 1), and leaves the changed file in buffer 0; refused, it leaves
// buffer 0 as it was and says why in the answer, naming the file by the name in input[0,
// name_length).

Expected<ArrangementFile, EditError> parsed(int which) {
    return ArrangementFile::parse(*buffer(which));
}

int refused(std::size_t name_length, const EditError& error) {
    answer = instrument::message(input_at(0, name_length), error);
    return -1;
}

int done(const ArrangementFile& file) {
    buffers[0].clear();
    file.append_bytes(buffers[0]);
    answer.clear();
    return 0;
}

// Changes the file in buffer 0 by edit(file), an Expected<void, EditError>.
template <typename Edit>
int edit_file(std::size_t name_length, Edit edit) {
    auto file = parsed(0);
    if (!file) return refused(name_length, file.error());
    if (const auto result = edit(*file); !result) return refused(name_length, result.error());
    return done(*file);
}

std::span<const int> chosen(std::size_t count) {
    return std::span<const int>(indexes).first(std::min(count, indexes.size()));
}

// One arrangement of a file as a file of its own, for a difference of two arrangements.
ArrangementFile alone(const Arrangement& arrangement) {
    ArrangementFile file;
    (void)file.insert(0, arrangement);
    return file;
}

// The arrangement at first of buffer 0's file and the one at second of buffer 1's, each alone in
// a file of its own, as the two sides of a comparison.
struct Pair {
    ArrangementFile mine;
    ArrangementFile theirs;
};

Expected<Pair, EditError> pair_at(int first, int second) {
    const auto a = parsed(0);
    if (!a) return a.error();
    const auto b = parsed(1);
    if (!b) return b.error();
    if (first < 0 || first >= a->count() || second < 0 || second >= b->count())
        return EditError{EditError::Kind::no_such_position, {}, "no such slot"};
    return Pair{alone((*a)[first]), alone((*b)[second])};
}

} // namespace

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

// --- The held file -------------------------------------------------------------------------------

int web_dump(std::size_t path_length) {
    out_text.reset();
    err_text.reset();
    const std::string path(input_at(0, path_length));
    std::FILE* out = open_memstream(&out_text.data, &out_text.size);
    std::FILE* err = open_memstream(&err_text.data, &err_text.size);
    if (out == nullptr || err == nullptr) {
        if (out != nullptr) std::fclose(out);
        if (err != nullptr) std::fclose(err);
        return 1;
    }
    // 0 for a whole dump, 1 otherwise, as arrdump exits.
    const int status =
        arrdump::dump_arrangement_file(
            path.c_str(), ArrangementReader::open(std::span<const std::uint8_t>(held)), out, err)
            ? 0
            : 1;
    std::fclose(out);
    std::fclose(err);
    return status;
}
const char* web_out() { return out_text.data; }
std::size_t web_out_size() { return out_text.size; }
const char* web_err() { return err_text.data; }
std::size_t web_err_size() { return err_text.size; }

std::size_t web_json(std::size_t path_length) {
    json_text.clear();
    arrjson::write_json(held, input_at(0, path_length), false,
                        [](std::string_view piece) { json_text += piece; });
    json_text += '\n';
    return json_text.size();
}
const char* web_json_text() { return json_text.data(); }

int web_summary() {
    auto reader = open_held();
    if (!reader) return -1;
    answer = "{\"count\":";
    add_number(answer, reader->count());
    add(",\"names\":");
    add(reader->find_names() ? "true" : "false");
    add("}");
    return answered();
}

int web_slot_label(int index) {
    answer = instrument::slot_text(static_cast<std::int16_t>(index));
    return answered();
}

int web_name(int index) {
    auto reader = open_held();
    if (!reader || index < 0 || index >= reader->count() || !reader->find_names()) return -1;
    const auto name = reader->read_name(index);
    if (!name) return -1;
    answer = instrument::listed_name(*name);
    return answered();
}

// {"label":"A11","editable":true,"name":...,"style":"P11",...,"tracks":[{"part":"DRUM",
// "program":"A11",...,"values":{"program":0,...}},...],"vel_windows":[...],
// "values":{"style":0,"split":60,...}}. "editable": whether the library can change the file and
// the record and its name lie behind the header.
int web_record(int index) {
    auto reader = open_held();
    if (!reader || index < 0 || index >= reader->count()) return -1;
    const auto record = reader->read_record(index);
    if (!record) return -1;
    answer = "{\"label\":";
    add_string(answer, instrument::slot_text(static_cast<std::int16_t>(index)));
    add(",\"editable\":");
    add(editable(*reader, index, held.size()) && editable_held() ? "true" : "false");
    PageWriter writer{answer, false};
    instrument::fields::map(writer, *record);
    writer.close();
    return answered();
}

// [{"name":"tempo","label":"Tempo","kind":"number","low":30,"high":285,"hint":"30 to 285",
//   "track":false,"hex":false}, ...]: for a text field, low and high bound its length.
int web_fields() {
    // The same every time, and the hints walk every stored value of the coded fields: made once.
    static const std::string made = [] {
        std::string list = "[";
        for (const Settable& s : settables()) {
            const Field& f = *s.field;
            if (list.size() > 1) list += ',';
            bool first = true;
            list += '{';
            add_key(list, "name", first);
            add_string(list, f.name);
            add_key(list, "label", first);
            add_string(list, f.label);
            add_key(list, "kind", first);
            add_string(list, kind_word(f.kind));
            add_key(list, "low", first);
            add_number(list, f.low);
            add_key(list, "high", first);
            add_number(list, highest(f));
            add_key(list, "hint", first);
            add_string(list, hint_of(f));
            add_key(list, "track", first);
            list += s.track ? "true" : "false";
            add_key(list, "hex", first);
            list += f.hex ? "true" : "false";
            list += '}';
        }
        list += ']';
        return list;
    }();
    answer = made;
    return answered();
}

// The typed text set, through the library, on an arrangement of a file of its own, and shown
// again as the field shows it.
int web_typed(int field, std::size_t length) {
    const Settable* s = settable_at(field);
    answer.clear();
    if (s == nullptr) return 0;
    ArrangementFile scratch = alone(Arrangement{instrument::make_name("-"), {}});
    const int track = s->track ? 0 : -1;
    if (const auto set = set_field(scratch, 0, *s, track, input_at(0, length)); !set) {
        // The library's words, without the member's name it begins with.
        const std::string& what = set.error().what;
        const std::size_t colon = what.find(": ");
        answer = colon == std::string::npos ? what : what.substr(colon + 2);
        return 0;
    }
    answer = shown_text(scratch[0], *s, track);
    return 1;
}

int web_note_text(int value) {
    answer = instrument::note_octave_text(static_cast<std::int16_t>(value), -1);
    return answered();
}

int web_set(int index, int field, int track, std::size_t length) {
    const Settable* s = settable_at(field);
    if (s == nullptr) return -3;
    if (s->track ? track < 0 || track >= static_cast<int>(instrument::track_count) : track != -1)
        return -3;
    if (length > input.size()) return -1;
    const auto reader = open_held();
    auto& file = editable_held();
    if (!reader || !file || index < 0 || index >= file->count() ||
        !editable(*reader, index, held.size()))
        return -2;
    if (const auto set = set_field(*file, index, *s, track, input_at(0, length)); !set) {
        answer = set.error().what;
        return -1;
    }
    held.clear();
    file->append_bytes(held);
    answer.clear();
    return 0;
}

// --- Whole files, in buffers 0 and 1 -------------------------------------------------------------

int web_count(int which) {
    const auto* file = buffer(which);
    if (file == nullptr) return -1;
    const auto opened = ArrangementReader::open(std::span<const std::uint8_t>(*file));
    return opened ? std::max<int>(0, opened->count()) : -1;
}

// {"count":N,"names":whether the name table can be reached,"rows":[[label, name, style, tempo,
// split, state, fingerprint], ...]} with state 0 for a whole record, 1 for one the file cuts off
// (and nothing behind the name), 2 for one that lies in the header (shown, not changed), the
// fingerprint the library's (all but the name, which finds duplicates); with tracks, each row
// ends in the eight tracks' [program, volume, pan]. -1 for a file that is not an arrangement file.
int web_list(int which, int tracks) {
    const auto* file = buffer(which);
    if (file == nullptr) return -1;
    auto opened = ArrangementReader::open(std::span<const std::uint8_t>(*file));
    if (!opened) return -1;
    ArrangementReader& reader = *opened;
    using namespace instrument;
    const int count = std::max<int>(0, reader.count());
    const bool names = static_cast<bool>(reader.find_names());
    answer.clear();
    answer.reserve(static_cast<std::size_t>(count) * (tracks != 0 ? 220 : 70));
    add("{\"count\":");
    add_number(answer, count);
    add(names ? ",\"names\":true" : ",\"names\":false");
    add(",\"rows\":[");
    for (int i = 0; i < count; ++i) {
        if (i > 0) add(",");
        add("[\"");
        add(slot_text(static_cast<std::int16_t>(i)));
        add("\",");
        const auto name = names ? reader.read_name(i)
                                : Expected<ArrangementName>(ReadError{ReadError::Kind::cut_short});
        if (name)
            add_string(answer, listed_name(*name));
        else
            add("null");
        const auto record = reader.read_record(i);
        if (!record) {
            add(",null,null,null,1]");
            continue;
        }
        add(",");
        add_string(answer, style_text(static_cast<std::int16_t>(record->style)));
        add(",");
        add_number(answer, record->tempo + tempo_offset);
        add(",\"");
        add(note_octave_text(record->split, -1));
        add("\",");
        add(editable(reader, i, file->size()) ? "0,\"" : "2,\"");
        std::array<std::uint8_t, 8> print{};
        const std::uint64_t value = fingerprint(*record);
        for (std::size_t b = 0; b < print.size(); ++b)
            print[b] = static_cast<std::uint8_t>(value >> (8 * (7 - b)));
        add(hex_digits_of(print));
        add("\"");
        if (tracks != 0) {
            for (const auto& track : record->tracks) {
                add(",[\"");
                add(slot_text(static_cast<std::int16_t>(track.program)));
                add("\",");
                add_number(answer, track.volume);
                add(",\"");
                add(pan_text(track.pan));
                add("\"]");
            }
        }
        add("]");
    }
    add("]}");
    return answered();
}

int web_query(int which, std::size_t path_length, std::size_t length) {
    const auto* file = buffer(which);
    if (file == nullptr) return -1;
    auto opened = ArrangementReader::open(std::span<const std::uint8_t>(*file));
    if (!opened) return -1;
    ArrangementReader& reader = *opened;
    using namespace instrument;
    const auto query = parse_query(input_at(path_length, length));
    answer.clear();
    if (!query) {
        add("{\"error\":");
        add_string(answer, query.error().what);
        add("}");
        return answered();
    }
    const std::string_view path = input_at(0, path_length);
    const int count = std::max<int>(0, reader.count());
    const bool names = static_cast<bool>(reader.find_names());
    add("[");
    bool first = true;
    for (int i = 0; i < count; ++i) {
        const auto name = names ? reader.read_name(i)
                                : Expected<ArrangementName>(ReadError{ReadError::Kind::cut_short});
        const auto record = reader.read_record(i);
        // What the library view lists as a whole arrangement is what a query can answer.
        if (!name || !record) continue;
        std::array<std::uint8_t, name_size> table{};
        std::transform(name->begin(), name->end(), table.begin(),
                       [](char c) { return static_cast<std::uint8_t>(c); });
        const auto bytes = encode_arrangement(*record);
        if (!matches(*query, {path, i, count, table, bytes})) continue;
        if (!first) add(",");
        first = false;
        add_number(answer, i);
    }
    add("]");
    return answered();
}

// The positions from from up to to at which buffer 0 and buffer 1 differ in a name or a
// record, or where one of them has an arrangement and the other none; -1 when buffer 0 is no
// arrangement file. What marks a file's changed slots against the file as it was saved.
int web_changed(int from, int to) {
    auto opened = ArrangementReader::open(std::span<const std::uint8_t>(buffers[0]));
    if (!opened) return -1;
    ArrangementReader& now = *opened;
    auto was = ArrangementReader::open(std::span<const std::uint8_t>(buffers[1]));
    const int count = std::max<int>(0, now.count());
    const int before = was ? std::max<int>(0, was->count()) : 0;
    answer = "[";
    bool first = true;
    for (int i = std::max(0, from); i < std::min(std::max(count, before), to); ++i) {
        bool same = i < count && i < before;
        if (same) {
            const auto a = now.read_name(i);
            const auto b = was->read_name(i);
            same = static_cast<bool>(a) == static_cast<bool>(b) && (!a || *a == *b);
        }
        if (same) {
            const auto a = now.read_record(i);
            const auto b = was->read_record(i);
            same = static_cast<bool>(a) == static_cast<bool>(b) && (!a || *a == *b);
        }
        if (same) continue;
        if (!first) add(",");
        first = false;
        add_number(answer, i);
    }
    add("]");
    return answered();
}

// Copies of the arrangements at the first count indexes of buffer 1, put into buffer 0's file
// at index at: in before it (replace 0) or over what stands from there on (replace 1); at -1
// for behind the last. Buffer 1 may hold the same bytes as buffer 0.
int web_copy(int at, int replace, std::size_t count, std::size_t name_length) {
    auto source = parsed(1);
    if (!source) return refused(name_length, source.error());
    std::vector<Arrangement> taken;
    for (const int index : chosen(count)) {
        if (index < 0 || index >= source->count())
            return refused(name_length,
                           {EditError::Kind::no_such_position, {}, "no such slot to copy"});
        taken.push_back((*source)[index]);
    }
    return edit_file(name_length, [&](ArrangementFile& file) {
        const int where = at < 0 ? file.count() : at;
        return replace != 0 ? file.place(where, taken) : file.insert(where, taken);
    });
}

// The arrangements at the first count indexes taken out and put back so that the first of
// them stands at index at.
int web_move(int at, std::size_t count, std::size_t name_length) {
    return edit_file(name_length,
                     [&](ArrangementFile& file) { return file.move(chosen(count), at); });
}

int web_remove(std::size_t count, std::size_t name_length) {
    return edit_file(name_length,
                     [&](ArrangementFile& file) { return file.remove(chosen(count)); });
}

int web_rename(int index, std::size_t name_length, std::size_t length) {
    const std::string name(input_at(name_length, length));
    return edit_file(name_length, [&](ArrangementFile& file) { return file.rename(index, name); });
}

int web_new_file(void) { return done(ArrangementFile()); }

// [{"member":..., "label":..., "before":..., "after":...}]: each value that differs, named by
// its member path and by the File view's words, both values as the dump shows them; -1 with the
// message when either cannot be read.
int web_compare(int first, int second, std::size_t name_length) {
    const auto pair = pair_at(first, second);
    if (!pair) return refused(name_length, pair.error());
    const auto difference =
        instrument::difference(pair->mine, pair->theirs, instrument::PairBy::slot);
    answer = "[";
    bool first_change = true;
    for (const auto& slot : difference.slots) {
        for (const auto& change : slot.fields) {
            if (!first_change) add(",");
            first_change = false;
            add("{\"member\":");
            add_string(answer, change.member);
            add(",\"label\":");
            add_string(answer, member_label(change.member));
            add(",\"before\":");
            add_string(answer, value_words(change.member, change.before));
            add(",\"after\":");
            add_string(answer, value_words(change.member, change.after));
            add("}");
        }
    }
    add("]");
    return answered();
}

// The one change of the library's difference applied, the rest of the arrangement as it was.
int web_take(int first, int second, std::size_t name_length, std::size_t length) {
    const std::string member(input_at(name_length, length));
    const auto pair = pair_at(first, second);
    if (!pair) return refused(name_length, pair.error());
    const auto& mine = pair->mine;
    auto difference = instrument::difference(mine, pair->theirs, instrument::PairBy::slot);
    difference.file.clear();
    for (auto& slot : difference.slots)
        std::erase_if(slot.fields, [&](const instrument::FieldChange& change) {
            return change.member != member;
        });
    const auto taken = instrument::apply(mine, difference);
    if (!taken) return refused(name_length, taken.error());
    return edit_file(name_length,
                     [&](ArrangementFile& file) { return file.replace(first, (*taken)[0]); });
}

} // extern "C"
