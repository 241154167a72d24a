// The librarian's operations over whole files in two buffers (web/page.hpp): counts, listings
// and the slots that changed, and copy, move, delete, rename, a new file, the difference of two
// arrangements and the taking of one of its values, each the library's editable file's.
#include "web/page.hpp"

#include "web/page_state.hpp"

#include "instrument/instrument.hpp"
#include "instrument/query.hpp"

#include <algorithm>
#include <span>

namespace arrweb {

using instrument::Arrangement;
using instrument::ArrangementFile;
using instrument::ArrangementReader;
using instrument::EditError;
using instrument::Expected;
using instrument::TrackEntry;
using instrument::fields::Field;
using instrument::fields::Kind;

// The whole of [offset, offset + size) lies in the file behind its header: rewriting a header
// byte would change how the rest of the file is read.
bool behind_header(std::int64_t offset, std::size_t size, std::size_t file_size) {
    return offset >= static_cast<std::int64_t>(instrument::header_size) &&
           static_cast<std::uint64_t>(offset) <= file_size &&
           file_size - static_cast<std::uint64_t>(offset) >= size;
}

// Whether the arrangement's name and record lie behind the header, as the library view marks
// them; whether they may be changed is the library's to say (ArrangementFile::parse).
bool behind_header_at(const ArrangementReader& reader, int index, std::size_t file_size) {
    const auto& header = reader.header();
    return behind_header(instrument::record_offset(header, index), instrument::record_size,
                         file_size) &&
           behind_header(instrument::name_offset(header, index), instrument::name_size, file_size);
}

// --- The librarian's operations ------------------------------------------------------------------
// Each reads the file in buffer 0 (and copies from buffer 1), and leaves the changed file in buffer
// 0; refused, it leaves buffer 0 as it was and says why in the answer, naming the file by the name
// in input[0, name_length).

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

ArrangementFile blank_file() { return alone(Arrangement{instrument::make_name("-"), {}}); }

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

} // namespace arrweb

using namespace arrweb;

extern "C" {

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
        add("[");
        add_string(answer, position_label(i, count));
        add(",");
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
        add(behind_header_at(reader, i, file->size()) ? "0,\"" : "2,\"");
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
    answer = '[';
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

int web_blank_file(void) { return done(blank_file()); }

// [{"member":..., "label":..., "before":..., "after":...}]: each value that differs, named by
// its member path and by the File view's words, both values as the dump shows them; -1 with the
// message when either cannot be read.
int web_compare(int first, int second, std::size_t name_length) {
    const auto pair = pair_at(first, second);
    if (!pair) return refused(name_length, pair.error());
    const auto difference =
        instrument::difference(pair->mine, pair->theirs, instrument::PairBy::slot);
    answer = '[';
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
