// The page's librarian: the functions that work on whole files, any number of them. The page
// holds every open file's bytes and hands this side one or two at a time (buffers 0 and 1);
// an answer is a text in web_answer(), a changed file the bytes of buffer 0.
//
// Plain C functions, as entry.cpp's, and nothing of Emscripten, so that this builds natively
// (web/library.hpp declares them).
#include "web/library.hpp"

#include "instrument/arrangement.hpp"
#include "instrument/arrangement_file.hpp"
#include "instrument/fields.hpp"
#include "instrument/instrument.hpp"
#include "instrument/typing.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using instrument::ArrangementReader;
using instrument::Expected;
using instrument::ReadError;

std::array<std::vector<std::uint8_t>, 2> buffers;
char text_in[512];
std::string answer;
std::vector<int> indexes;

std::vector<std::uint8_t>* buffer(int which) {
    return which == 0 || which == 1 ? &buffers[static_cast<std::size_t>(which)] : nullptr;
}

void add(std::string_view piece) { answer += piece; }
void add_number(long long value) { answer += std::to_string(value); }
// A JSON string of bytes, each as the character of its code, so the text stays ASCII.
void add_string(std::string_view bytes) {
    answer += '"';
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            answer += escaped;
        } else {
            answer += c;
        }
    }
    answer += '"';
}

int answered() { return static_cast<int>(answer.size()); }

// The whole of [offset, offset + size) lies in the file behind its header: what the page may
// rewrite (entry.cpp holds the same rule for its changes).
bool behind_header(std::int64_t offset, std::size_t size, std::size_t file_size) {
    return offset >= static_cast<std::int64_t>(instrument::header_size) &&
           static_cast<std::uint64_t>(offset) <= file_size &&
           file_size - static_cast<std::uint64_t>(offset) >= size;
}

// A typed text as the field's own text; false, with the reason in answer, when it has none.
bool typed(std::string_view field, std::string_view text) {
    using namespace instrument;
    answer.clear();
    const auto as = [](const auto& value, auto text_of) {
        if (!value) return false;
        add(text_of(*value));
        return true;
    };
    if (field == "name") {
        const auto name = typed_name(text);
        if (name.fault != NameFault::none) {
            add(name_fault_text(name.fault));
            return false;
        }
        add(name.text);
        return true;
    }
    if (field == "style")
        return as(typed_style_value(text),
                  [](std::uint16_t v) { return style_text(static_cast<std::int16_t>(v)); });
    if (field == "program")
        return as(typed_slot_value(text),
                  [](std::uint16_t v) { return slot_text(static_cast<std::int16_t>(v)); });
    if (field == "pan")
        return as(typed_pan_value(text), [](std::uint8_t v) { return pan_text(v); });
    if (field == "split") {
        // A split point lies on the 128 keys, C-1 to G9.
        const auto split = typed_split_value(text);
        if (split && *split > 127) {
            add("the highest split point is G9");
            return false;
        }
        return as(split, [](std::uint8_t v) { return note_octave_text(v, -1); });
    }
    if (field == "output")
        return as(typed_output_value(text), [](std::uint8_t v) { return output_word(v); });
    const auto number = [&](int low, int high) {
        const auto value = typed_number(text, low, high);
        if (!value) return false;
        add_number(*value);
        return true;
    };
    if (field == "tempo") return number(tempo_offset, 255 + tempo_offset);
    if (field == "volume") return number(0, 255);
    if (field == "muted") return number(0, 1);
    return false;
}

// --- The librarian's operations -----------------------------------------------------------------
// Each reads the file in buffer 0 (and copies from buffer 1), and leaves the changed file in
// buffer 0; refused, it leaves buffer 0 as it was and says why in answer, naming the file by
// the name in text_in[0, name_length).

std::string_view name_in(std::size_t name_length) {
    return {text_in, std::min(name_length, sizeof text_in)};
}

instrument::Expected<instrument::ArrangementFile, instrument::EditError> parsed(int which) {
    return instrument::ArrangementFile::parse(*buffer(which));
}

// 0 when done; -1 with the message in answer.
int refused(std::string_view name, const instrument::EditError& error) {
    answer = instrument::message(name, error);
    return -1;
}

int done(const instrument::ArrangementFile& file) {
    buffers[0].clear();
    file.append_bytes(buffers[0]);
    answer.clear();
    return 0;
}

// Changes the file in buffer 0 by edit(file), an Expected<void, EditError>.
template <typename Edit>
int edit_file(std::size_t name_length, Edit edit) {
    auto file = parsed(0);
    if (!file) return refused(name_in(name_length), file.error());
    if (const auto result = edit(*file); !result)
        return refused(name_in(name_length), result.error());
    return done(*file);
}

std::span<const int> chosen(std::size_t count) {
    return std::span<const int>(indexes).first(std::min(count, indexes.size()));
}

// One arrangement of a file as a file of its own, for a difference of two arrangements.
instrument::ArrangementFile alone(const instrument::Arrangement& arrangement) {
    instrument::ArrangementFile file;
    (void)file.insert(0, std::span<const instrument::Arrangement>(&arrangement, 1));
    return file;
}

// The arrangement at first of buffer 0's file and the one at second of buffer 1's, each alone in
// a file of its own, as the two sides of a comparison.
struct Pair {
    instrument::ArrangementFile mine;
    instrument::ArrangementFile theirs;
};

instrument::Expected<Pair, instrument::EditError> pair_at(int first, int second) {
    const auto a = parsed(0);
    if (!a) return a.error();
    const auto b = parsed(1);
    if (!b) return b.error();
    if (first < 0 || first >= a->count() || second < 0 || second >= b->count())
        return instrument::EditError{
            instrument::EditError::Kind::no_such_position, {}, "no such slot"};
    return Pair{alone((*a)[first]), alone((*b)[second])};
}

// --- Musicians' words for a member of the JSON form ----------------------------------------------

// The field of a structure's list of that name, or null.
template <std::size_t N>
const instrument::fields::Field* field_named(const std::array<instrument::fields::Field, N>& list,
                                             std::string_view name) {
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const auto& field) { return field.name == name; });
    return found == list.end() ? nullptr : &*found;
}

std::string label_of(const instrument::fields::Field& field) {
    if (!field.label.empty()) return std::string(field.label);
    // Bytes that no field explains: where they lie in the record.
    return "Bytes " + std::to_string(field.offset) + " to " +
           std::to_string(field.offset + field.width - 1);
}

// "name" in "tracks[3].volume" and its number 3; the rest is behind.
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
        const std::string part = e.index < 6
                                     ? instrument::part_text(static_cast<std::uint16_t>(e.index))
                                     : "KBD" + std::to_string(e.index - 5);
        const auto* field = field_named(f::track_list, e.rest);
        return part + " " + (field != nullptr ? label_of(*field) : std::string(e.rest));
    }
    if (e.list == "vel_windows" && e.index >= 0) {
        const auto* field = field_named(f::window_list, e.rest);
        std::string word = field != nullptr ? label_of(*field) : std::string(e.rest);
        std::transform(word.begin(), word.end(), word.begin(), [](char c) {
            return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        });
        return "KBD" + std::to_string(e.index + 1) + " velocity " + word;
    }
    const auto* field = field_named(f::record_list, e.list);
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

} // namespace

extern "C" {

// Room for a file of size bytes in buffer which (0 or 1), which the page then fills.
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

char* web_text_in() { return text_in; }
const char* web_answer() { return answer.data(); }

// The typed text text_in[field_length, field_length + length) of the field named
// text_in[0, field_length) (its member name in the JSON form) as the instrument shows it: 1 and
// that text in web_answer(), or 0 and why not (for a name) or nothing. Returns 1 or 0; the
// answer's length is web_answer_size().
int web_typed(std::size_t field_length, std::size_t length) {
    if (field_length > sizeof text_in || length > sizeof text_in - field_length) return 0;
    return typed(std::string_view(text_in, field_length),
                 std::string_view(text_in + field_length, length))
               ? 1
               : 0;
}
std::size_t web_answer_size() { return answer.size(); }

// A note number's text, as the split shows it (C4 for 60).
int web_note_text(int value) {
    answer = instrument::note_octave_text(static_cast<std::int16_t>(value), -1);
    return answered();
}

// The number of arrangements that buffer which's header counts, at least 0; -1 for a file that
// is not an arrangement file.
int web_count(int which) {
    const auto* file = buffer(which);
    if (file == nullptr) return -1;
    const auto opened = ArrangementReader::open(std::span<const std::uint8_t>(*file));
    return opened ? std::max<int>(0, opened->count()) : -1;
}

// Every arrangement of buffer which, as JSON: {"count":N,"names":whether the name table can be
// reached,"rows":[[label, name, style, tempo,
// split, state, fingerprint], ...]} with state 0 for a whole record, 1 for one the file cuts off, 2
// for one that lies in the header (shown, not changed); with tracks, each row ends in the eight
// tracks' [program, volume, pan]. -1 for a file that is not an arrangement file.
int web_list(int which, int tracks) {
    const auto* file = buffer(which);
    if (file == nullptr) return -1;
    auto opened = ArrangementReader::open(std::span<const std::uint8_t>(*file));
    if (!opened) return -1;
    ArrangementReader& reader = *opened;
    using namespace instrument;
    answer.clear();
    const int count = std::max<int>(0, reader.count());
    const bool names = static_cast<bool>(reader.find_names());
    answer.reserve(static_cast<std::size_t>(count) * (tracks != 0 ? 200 : 48));
    add("{\"count\":");
    add_number(count);
    add(names ? ",\"names\":true" : ",\"names\":false");
    add(",\"rows\":[");
    for (int i = 0; i < count; ++i) {
        if (i > 0) add(",");
        add("[\"");
        add(slot_text(static_cast<std::int16_t>(i)));
        add("\",");
        if (const auto name = names ? reader.read_name(i)
                                    : Expected<instrument::ArrangementName>(
                                          ReadError{ReadError::Kind::cut_short}))
            add_string(name_text(*name));
        else
            add("null");
        const auto record = reader.read_record(i);
        if (!record) {
            add(",null,null,null,1]");
            continue;
        }
        add(",");
        add_string(style_text(static_cast<std::int16_t>(record->style)));
        add(",");
        add_number(record->tempo + tempo_offset);
        add(",\"");
        add(note_octave_text(record->split, -1));
        add("\",");
        const auto& header = reader.header();
        const bool editable = behind_header(record_offset(header, i), record_size, file->size()) &&
                              behind_header(name_offset(header, i), name_size, file->size());
        add(editable ? "0," : "2,");
        // The library's fingerprint (all but the name), which finds duplicates.
        char print[17];
        std::snprintf(print, sizeof print, "%016llx",
                      static_cast<unsigned long long>(fingerprint(*record)));
        add("\"");
        add(print);
        add("\"");
        if (tracks != 0) {
            for (const auto& track : record->tracks) {
                add(",[\"");
                add(slot_text(static_cast<std::int16_t>(track.program)));
                add("\",");
                add_number(track.volume);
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

// The positions from from up to to at which buffer 0 and buffer 1 differ in a name or a
// record, or where one of them has an arrangement and the other none, as a JSON array; -1 when
// buffer 0 is no arrangement file. What marks a file's changed slots against the file as it
// was saved.
int web_changed(int from, int to) {
    auto opened = ArrangementReader::open(std::span<const std::uint8_t>(buffers[0]));
    if (!opened) return -1;
    ArrangementReader& now = *opened;
    auto was = ArrangementReader::open(std::span<const std::uint8_t>(buffers[1]));
    const int count = std::max<int>(0, now.count());
    const int before = was ? std::max<int>(0, was->count()) : 0;
    answer.clear();
    answer += '[';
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
        add_number(i);
    }
    add("]");
    return answered();
}

// Room for count indexes of arrangements, which the page fills before an operation.
int* web_indexes(std::size_t count) {
    indexes.assign(count, 0);
    return indexes.data();
}

// Copies of the arrangements at the first count indexes of buffer 1, put into buffer 0's file
// at index at: in before it (replace 0) or over what stands from there on (replace 1); at -1
// for behind the last. Buffer 1 may hold the same bytes as buffer 0.
int web_copy(int at, int replace, std::size_t count, std::size_t name_length) {
    auto source = parsed(1);
    if (!source) return refused(name_in(name_length), source.error());
    std::vector<instrument::Arrangement> taken;
    for (const int index : chosen(count)) {
        if (index < 0 || index >= source->count())
            return refused(
                name_in(name_length),
                {instrument::EditError::Kind::no_such_position, {}, "no such slot to copy"});
        taken.push_back((*source)[index]);
    }
    return edit_file(name_length, [&](instrument::ArrangementFile& file) {
        const int where = at < 0 ? file.count() : at;
        return replace != 0 ? file.place(where, taken) : file.insert(where, taken);
    });
}

// The arrangements at the first count indexes taken out and put back so that the first of
// them stands at index at.
int web_move(int at, std::size_t count, std::size_t name_length) {
    return edit_file(name_length, [&](instrument::ArrangementFile& file) {
        return file.move(chosen(count), at);
    });
}

int web_remove(std::size_t count, std::size_t name_length) {
    return edit_file(name_length,
                     [&](instrument::ArrangementFile& file) { return file.remove(chosen(count)); });
}

int web_swap(int first, int second, std::size_t name_length) {
    return edit_file(name_length,
                     [&](instrument::ArrangementFile& file) { return file.swap(first, second); });
}

// The name is text_in[name_length, name_length + length).
int web_rename(int index, std::size_t name_length, std::size_t length) {
    if (name_length > sizeof text_in || length > sizeof text_in - name_length) return -1;
    const std::string_view name(text_in + name_length, length);
    return edit_file(name_length,
                     [&](instrument::ArrangementFile& file) { return file.rename(index, name); });
}

// A new file with no arrangements, in buffer 0.
int web_new_file(void) { return done(instrument::ArrangementFile()); }

// The difference of the arrangement at first of buffer 0's file and the one at second of
// buffer 1's, as JSON: [{"member":..., "before":..., "after":...}], each value as the dump
// shows it; -1 with the message when either cannot be read.
int web_compare(int first, int second, std::size_t name_length) {
    const auto pair = pair_at(first, second);
    if (!pair) return refused(name_in(name_length), pair.error());
    const auto difference = instrument::difference(pair->mine, pair->theirs);
    answer.clear();
    answer += '[';
    bool first_change = true;
    for (const auto& slot : difference.slots) {
        for (const auto& change : slot.fields) {
            if (!first_change) add(",");
            first_change = false;
            add("{\"member\":");
            add_string(change.member);
            add(",\"label\":");
            add_string(member_label(change.member));
            add(",\"before\":");
            add_string(value_words(change.member, change.before));
            add(",\"after\":");
            add_string(value_words(change.member, change.after));
            add("}");
        }
    }
    add("]");
    return answered();
}

// The value of member (text_in[name_length, name_length + length)) of the arrangement at
// second of buffer 1 taken into the one at first of buffer 0: the one change of the library's
// difference applied, the rest of the arrangement as it was.
int web_take(int first, int second, std::size_t name_length, std::size_t length) {
    if (name_length > sizeof text_in || length > sizeof text_in - name_length) return -1;
    const std::string member(text_in + name_length, length);
    const auto pair = pair_at(first, second);
    if (!pair) return refused(name_in(name_length), pair.error());
    const auto& mine = pair->mine;
    auto difference = instrument::difference(mine, pair->theirs);
    difference.file.clear();
    for (auto& slot : difference.slots)
        std::erase_if(slot.fields, [&](const instrument::FieldChange& change) {
            return change.member != member;
        });
    const auto taken = instrument::apply(mine, difference);
    if (!taken) return refused(name_in(name_length), taken.error());
    return edit_file(name_length, [&](instrument::ArrangementFile& file) {
        return file.place(first, std::span<const instrument::Arrangement>(&(*taken)[0], 1));
    });
}

} // extern "C"
