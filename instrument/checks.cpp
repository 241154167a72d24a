// Fingerprints for duplicates, and the checks of a file.
#include "instrument/arrangement_file.hpp"

#include "instrument/fields.hpp"
#include "instrument/instrument.hpp"

#include <algorithm>
#include <string>

namespace instrument {

// Encodes the record first, so the result holds the bytes as a file stores them and does not
// depend on how the struct lies in memory.
UnnamedBytes unnamed_bytes(const ArrangementRecord& record) {
    return unnamed_bytes(encode_arrangement(record));
}

UnnamedBytes unnamed_bytes(std::span<const std::uint8_t, record_size> record) {
    UnnamedBytes unnamed{};
    // The name takes the first name_size bytes of an encoded record, so everything from there to
    // the end is what remains; UnnamedBytes must have room for exactly that rest.
    std::copy(record.begin() + name_size, record.end(), unnamed.begin());
    return unnamed;
}

std::uint64_t fingerprint(const ArrangementRecord& record) {
    return fingerprint(encode_arrangement(record));
}

// Skips the name, so records that differ only in their names share a fingerprint. Equal
// fingerprints suggest equal bytes but do not prove it, as 64 bits cannot tell all records apart.
std::uint64_t fingerprint(std::span<const std::uint8_t, record_size> record) {
    std::uint64_t hash = 14695981039346656037ULL; // FNV-1a
    // FNV-1a mixes the byte in before it multiplies; swapping the two steps gives other values.
    // The product wraps modulo 2^64, which unsigned arithmetic defines.
    for (const std::uint8_t b : record.subspan<name_size>())
        hash = (hash ^ b) * 1099511628211ULL;
    return hash;
}

std::string message(std::string_view path, const Finding& finding) {
    // An unreadable finding has its reason in read and an empty what; for the other kinds read is
    // only a filler and what holds the text.
    if (finding.kind == Finding::Kind::unreadable) return message(path, finding.read);
    return std::string(path) + ": " + finding.what;
}

namespace {

// For findings other than unreadable ones: the io_error merely fills the read member. An index of
// -1 means the finding concerns the file and no single arrangement.
Finding found(Finding::Kind kind, std::string what, int index = -1) {
    return Finding{kind, index, ReadError{ReadError::Kind::io_error}, std::move(what)};
}

void check_header(const ArrHeader& header, std::vector<Finding>& out) {
    const std::int32_t size = header.names_size;
    const int count = arrangement_count(header);
    const std::string said = "header: names_size " + std::to_string(size);
    // A negative size ends the header checks, as its remainder and quotient would only repeat the
    // same trouble in other words.
    if (size < 0) {
        out.push_back(found(Finding::Kind::negative_count, said + " is negative"));
        return;
    }
    // A size of 25 leaves a remainder of 5 and is reported, while the division below still counts
    // two whole names.
    if (size % static_cast<std::int32_t>(name_size) != 0)
        out.push_back(found(Finding::Kind::odd_size, said + " is no multiple of 10"));
    // Compares the count the library works with against the plain 32-bit quotient, so a count that
    // lost its upper part shows up here.
    if (count != size / static_cast<std::int32_t>(name_size))
        out.push_back(found(Finding::Kind::wrapped_count,
                            said + " counts " + std::to_string(count) + " arrangements, not " +
                                std::to_string(size / static_cast<std::int32_t>(name_size))));
}

// A field's value as a record's bytes hold it (little-endian, unsigned).
long stored(std::span<const std::uint8_t> bytes, const fields::Field& field) {
    long value = 0;
    for (int i = field.width; i-- > 0;)
        value = (value << 8) | bytes[field.offset + static_cast<std::size_t>(i)];
    return value;
}

// Whether a converter's text is the dump's fallback for a value without a text: it holds a '?'.
// The texts are a few characters long: a call to a library search would cost more.
bool fallback(const char* text) {
    for (const char* c = text; *c != '\0'; ++c)
        if (*c == '?') return true;
    return false;
}

ArrangementName name_of(std::span<const std::uint8_t, name_size> bytes) {
    ArrangementName name{};
    std::copy(bytes.begin(), bytes.end(), name.begin());
    return name;
}

// The name that a record holds.
std::span<const std::uint8_t, name_size>
record_name(std::span<const std::uint8_t, record_size> record) {
    return record.subspan<fields::record::name.offset, name_size>();
}

// The finding of a coded value without a text; shown is the dump's fallback.
Finding no_text(int index, int count, std::span<const std::uint8_t, record_size> record,
                const fields::Field& field, int track, long value, const std::string& shown) {
    std::string what = position_label(index, count);
    what.append(" ").append(shown_name(name_of(record_name(record)))).append(": ");
    if (track >= 0) what.append("tracks[").append(std::to_string(track)).append("].");
    what.append(field.name).append(" ").append(std::to_string(value));
    what.append(" has no text (the dump shows ").append(shown).append(")");
    return found(Finding::Kind::no_text, std::move(what), index);
}

// The coded values of a record that have no text: the dump shows a fallback with a '?'. (Every
// pan byte has a text.) Read from the record's bytes through the field table; most records have
// no finding, so the words of one are made only when there is one.
void check_codes(int index, int count, std::span<const std::uint8_t, record_size> record,
                 std::vector<Finding>& out) {
    namespace r = fields::record;
    const long style = stored(record, r::style);
    if (const char* text = style_text(static_cast<std::int16_t>(style)); fallback(text))
        out.push_back(no_text(index, count, record, r::style, -1, style, text));
    for (const fields::Field* fill : {&r::fill1_change, &r::fill2_change}) {
        const long change = stored(record, *fill);
        if (const char* text = fill_change_text(static_cast<std::uint16_t>(change)); fallback(text))
            out.push_back(no_text(index, count, record, *fill, -1, change, text));
    }
    for (std::size_t t = 0; t < track_count; ++t) {
        const auto track = record.subspan(r::tracks.offset + t * r::tracks.stride);
        const long program = stored(track, fields::track::program);
        // The text is copied (into shown) before the label is converted: slot_text's buffer
        // holds both.
        if (const char* text = slot_text(static_cast<std::int16_t>(program)); fallback(text))
            out.push_back(no_text(index, count, record, fields::track::program, static_cast<int>(t),
                                  program, text));
    }
}

} // namespace

std::vector<Finding> verify(std::span<const std::uint8_t> bytes) {
    std::vector<Finding> out;
    auto reader = ArrangementReader::open(bytes);
    if (!reader) return {Finding{Finding::Kind::unreadable, -1, reader.error(), {}}};
    const ArrHeader& header = reader->header();
    check_header(header, out);
    if (auto reachable = reader->find_names(); !reachable) {
        out.push_back(Finding{Finding::Kind::unreadable, -1, reachable.error(), {}});
        return out;
    }
    const int count = std::max<int>(reader->count(), 0);
    const bool inside = count > 0 && header.names_offset < static_cast<std::int32_t>(header_size);
    // The names of such a table are the header's own bytes: there is nothing more to check.
    if (inside) {
        out.push_back(found(Finding::Kind::table_in_header,
                            "header: names_offset " + std::to_string(header.names_offset) +
                                " puts the name table inside the header"));
        return out;
    }
    const FileParts parts = file_parts(header, bytes.size());
    if (parts.gap_size() > 0)
        out.push_back(
            found(Finding::Kind::gap, std::to_string(parts.gap_size()) +
                                          " bytes between the header and the name table"));
    // The records of a whole file are checked in its bytes; the reader says where one is cut.
    const auto names_at = static_cast<std::size_t>(header.names_offset);
    const auto records_at = static_cast<std::size_t>(records_offset(header));
    for (int i = 0; i < count; ++i) {
        const auto index = static_cast<std::size_t>(i);
        if (records_at + record_size * (index + 1) > bytes.size()) {
            // Cut short: the reader's error says where, and how much was read.
            const auto name = reader->read_name(i);
            const auto record =
                name ? reader->read_record(i) : Expected<ArrangementRecord>(name.error());
            if (!record) out.push_back(Finding{Finding::Kind::unreadable, i, record.error(), {}});
            return out;
        }
        const auto name = bytes.subspan(names_at + name_size * index).first<name_size>();
        const auto record = bytes.subspan(records_at + record_size * index).first<record_size>();
        if (const auto held = record_name(record);
            !std::equal(name.begin(), name.end(), held.begin()))
            out.push_back(found(Finding::Kind::names_disagree,
                                position_label(i, count) + ": the name table says " +
                                    shown_name(name_of(name), true) + ", the record " +
                                    shown_name(name_of(record_name(record)), true),
                                i));
        check_codes(i, count, record, out);
    }
    if (bytes.size() > parts.tail_begin)
        out.push_back(found(Finding::Kind::tail, std::to_string(bytes.size() - parts.tail_begin) +
                                                     " bytes behind the " +
                                                     (count > 0              ? "records"
                                                      : parts.gap_size() > 0 ? "name table's place"
                                                                             : "header")));
    return out;
}

std::vector<Finding> verify(const ArrangementFile& file) { return verify(file.view()); }

} // namespace instrument
