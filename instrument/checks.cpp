// Fingerprints for duplicates, and the checks of a file.
#include "instrument/arrangement_file.hpp"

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

// The coded values of a record that have no text: the dump shows a fallback with a '?'. (Every
// pan byte has a text.)
void check_codes(int index, int count, const ArrangementRecord& record, std::vector<Finding>& out) {
    const std::string where = position_label(index, count) + " " + shown_name(record.name);
    // Relies on the text functions marking a fallback with '?'; a proper text containing that
    // character would be reported too.
    const auto check = [&](const std::string& member, long value, const char* text) {
        if (std::string_view(text).find('?') == std::string_view::npos) return;
        out.push_back(found(Finding::Kind::no_text,
                            where + ": " + member + " " + std::to_string(value) +
                                " has no text (the dump shows " + text + ")",
                            index));
    };
    // The cast serves the lookup alone; the message prints the member's own value.
    check("style", record.style, style_text(static_cast<std::int16_t>(record.style)));
    check("fill1_change", record.fill1_change, fill_change_text(record.fill1_change));
    check("fill2_change", record.fill2_change, fill_change_text(record.fill2_change));
    for (std::size_t t = 0; t < track_count; ++t) {
        const TrackEntry& track = record.tracks[t];
        const std::string prefix = "tracks[" + std::to_string(t) + "].";
        check(prefix + "program", track.program,
              slot_text(static_cast<std::int16_t>(track.program)));
    }
}

} // namespace

// Gathers findings in file order: header, name table, gap, arrangements, tail. Whatever cannot be
// read ends the run, but findings made up to then are still returned.
std::vector<Finding> verify(std::span<const std::uint8_t> bytes) {
    std::vector<Finding> out;
    auto reader = ArrangementReader::open(bytes);
    if (!reader) return {Finding{Finding::Kind::unreadable, -1, reader.error(), {}}};
    const ArrHeader& header = reader->header();
    // Runs before the name table is looked for, so an odd header is reported even when the table
    // cannot be reached.
    check_header(header, out);
    if (auto reachable = reader->find_names(); !reachable) {
        out.push_back(Finding{Finding::Kind::unreadable, -1, reachable.error(), {}});
        return out;
    }
    // A negative count becomes 0, so the loop is skipped and the tail is described as in a file
    // without arrangements.
    const int count = std::max<int>(reader->count(), 0);
    // Without arrangements the offset leads to no names, so a low one is not reported.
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
    for (int i = 0; i < count; ++i) {
        // A failed name passes its error on as the record's, so one test covers both reads, and
        // *name holds a value whenever record does.
        const auto name = reader->read_name(i);
        const auto record =
            name ? reader->read_record(i) : Expected<ArrangementRecord>(name.error());
        if (!record) {
            out.push_back(Finding{Finding::Kind::unreadable, i, record.error(), {}});
            return out;
        }
        // Each name is stored twice, in the table and in the record; the comparison takes in
        // padding as well.
        if (*name != record->name)
            out.push_back(found(Finding::Kind::names_disagree,
                                position_label(i, count) + ": the name table says " +
                                    shown_name(*name, true) + ", the record " +
                                    shown_name(record->name, true),
                                i));
        check_codes(i, count, *record, out);
    }
    // With 1000 bytes and a tail_begin of 990, ten bytes are reported. The wording names whatever
    // comes last before them.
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
