// The arrangement file: a 32-byte header, a table of names and one 131-byte record per
// arrangement, all little-endian. Decoding, encoding and a reader that walks a file.
//
//   offset 0                 ArrHeader (32 bytes)
//   offset names_offset      arrangement_count names of 10 bytes, no terminator
//   behind the whole table   arrangement_count records of 131 bytes (ArrangementRecord)
//
// No header field points at the records: they follow the name table directly.
#pragma once

#include "instrument/standard.hpp"

#include "instrument/expected.hpp"
#include "instrument/source.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

namespace instrument {

inline constexpr std::size_t header_size = 32;
inline constexpr std::size_t name_size = 10;
inline constexpr std::size_t record_size = 131;
inline constexpr std::size_t track_count = 8;

// --- The header ------------------------------------------------------------------------------

struct ArrHeader {
    std::array<char, 4> magic;            // "ZEVA" in an arrangement file
    std::array<std::uint8_t, 12> bytes_4; // 4-15, not read by the dump
    std::int32_t names_offset;            // absolute offset of the name table
    std::int32_t names_size;              // 10 bytes per name
    std::array<std::uint8_t, 8> bytes_24; // 24-31, not read by the dump

    bool operator==(const ArrHeader&) const = default;
};

ArrHeader decode_header(std::span<const std::uint8_t, header_size> bytes);
std::array<std::uint8_t, header_size> encode_header(const ArrHeader& header);

// True when the header starts with the instrument's magic.
bool has_magic(const ArrHeader& header);

// names_size / 10, truncated toward zero, of which only the low 16 bits count, read as a
// signed number: a table of 655360 bytes holds no names, a negative size a negative count.
std::int16_t arrangement_count(std::int32_t names_size);
inline std::int16_t arrangement_count(const ArrHeader& header) {
    return arrangement_count(header.names_size);
}

// Where the records begin: behind the whole name table, also when it holds more than the 64
// names that the dump lists.
inline std::int64_t records_offset(const ArrHeader& header) {
    const std::int16_t count = arrangement_count(header);
    return std::int64_t{header.names_offset} + std::int64_t{name_size} * (count > 0 ? count : 0);
}

// Where the name and the record at index lie.
inline std::int64_t name_offset(const ArrHeader& header, int index) {
    return std::int64_t{header.names_offset} + std::int64_t{name_size} * index;
}
inline std::int64_t record_offset(const ArrHeader& header, int index) {
    return records_offset(header) + std::int64_t{record_size} * index;
}

// The file's parts that no field explains, decided here alone for every reader, writer, check
// and difference: the gap, the bytes from the header's end up to the name table, and the tail,
// the bytes behind the records. The table lies at names_offset whatever the count, so in a file
// of no arrangements the bytes up to names_offset (where names put in later go) are the gap,
// and those behind it the tail. Offsets are clamped to the file's size; a table that begins
// inside the header (which a caller refuses) has no gap.
struct FileParts {
    std::uint64_t gap_end = header_size;    // the gap is [header_size, gap_end)
    std::uint64_t tail_begin = header_size; // the tail is [tail_begin, the file's end)

    std::uint64_t gap_size() const { return gap_end - header_size; }
};
FileParts file_parts(const ArrHeader& header, std::uint64_t file_size);

// --- Names and records -----------------------------------------------------------------------

// Ten bytes, no terminator; a zero byte ends the text early.
using ArrangementName = std::array<char, name_size>;

// The text of a name: its bytes up to the first zero byte.
inline std::string_view name_text(const ArrangementName& name) {
    const std::string_view all(name.data(), name.size());
    return all.substr(0, all.find('\0'));
}
// The same without the blanks that pad it to ten bytes: what a listing shows.
inline std::string_view listed_name(const ArrangementName& name) {
    std::string_view text = name_text(name);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// A track's flags: bits 0-1 the output, bit 2 muted; bits 3-7 are kept as they are.
inline constexpr std::uint8_t output_mask = 0x03;
inline constexpr std::uint8_t muted_bit = 0x04;

// One of the eight tracks, 8 bytes.
struct TrackEntry {
    std::uint16_t program;    // 0-1, a slot number (slot_text)
    std::uint8_t volume;      // 2
    std::uint8_t pan;         // 3, 15 the centre (pan_text)
    std::uint8_t cd_levels;   // 4, low nibble C, high nibble D
    std::int8_t oct;          // 5
    std::uint8_t track_flags; // 6, bits 0-1 the output, bit 2 muted, bits 3-7 kept as they are
    std::int8_t wrap_around;  // 7, -1 follows the style

    bool operator==(const TrackEntry&) const = default;
};

struct VelocityWindow {
    std::uint8_t top;
    std::uint8_t bottom;

    bool operator==(const VelocityWindow&) const = default;
};

// The units that the instrument shows: the tempo byte holds beats per minute - tempo_offset,
// and drums and drum mappings count from drum_offset.
inline constexpr int tempo_offset = 30;
inline constexpr int drum_offset = 1;

// The 131-byte record; every byte is a member, so decode then encode gives the bytes back.
struct ArrangementRecord {
    ArrangementName name;                       // 0-9
    std::uint16_t style;                        // 10-11 (style_text)
    std::uint8_t variation;                     // 12
    std::uint8_t intro;                         // 13
    std::uint8_t tempo;                         // 14, beats per minute - 30
    std::uint8_t kbdassign;                     // 15
    std::uint8_t split;                         // 16, a note number
    std::uint8_t octave;                        // 17
    std::uint8_t transpose;                     // 18
    std::uint8_t drum;                          // 19, drum number - 1
    std::array<std::uint8_t, 2> bytes_20;       // 20-21, not shown
    std::array<std::uint8_t, 4> drum_mapping;   // 22-25, Var1 to Var4, each value - 1
    std::array<std::uint8_t, 4> reserved;       // 26-29
    std::uint16_t fill1_change;                 // 30-31 (fill_change_text)
    std::uint16_t fill2_change;                 // 32-33
    std::array<TrackEntry, track_count> tracks; // 34-97: DRUM PERC BASS ACC1 ACC2 ACC3 KBD1 KBD2
    std::array<VelocityWindow, 2> vel_windows;  // 98-101: KBD1, KBD2
    std::array<std::uint8_t, 29> bytes_102;     // 102-130, not shown

    bool operator==(const ArrangementRecord&) const = default;
};

ArrangementRecord decode_arrangement(std::span<const std::uint8_t, record_size> bytes);
std::array<std::uint8_t, record_size> encode_arrangement(const ArrangementRecord& record);

// The tracks' output words, each at the value of bits 0-1 of track_flags.
inline constexpr const char* output_words[output_mask + 1] = {"NONE", "INT", "EXT", "BOTH"};
// The output word of track_flags.
const char* output_word(std::uint8_t track_flags);

// "OFF", "->1" ... "DOWN" for 0 to 12, "???" for any other value.
const char* fill_change_text(std::uint16_t value);
// Their inverses (see the values of the dump's texts in instrument.hpp): "1->2" gives 5,
// "NONE" to "BOTH" give 0 to 3.
std::optional<std::uint16_t> fill_change_value(std::string_view text);
std::optional<std::uint8_t> output_value(std::string_view text);
// "STY" for -1, else value + 1 as at least two digits ("01", "-9", "128"). The text lives in
// a buffer of its own, which the next call overwrites.
const char* wrap_text(std::int16_t value);

// --- Reading a file --------------------------------------------------------------------------

// The words of the arrangement file's messages (see expected.hpp).
inline constexpr FileKind arrangement_file{"ZEVA arr", "arrangements", "name table"};

// Reads an arrangement file part by part, in the order the dump prints it, from a seekable
// stream or from bytes in memory. It allocates nothing and reads only what each call asks
// for, so a file of any size streams through it. Nothing but the reader may move a stream
// while it reads. It is made by opening, which reads and checks the header, so every reader
// has one; an index outside 0..count()-1 is refused (no_such_entry).
//
//   auto reader = ArrangementReader::open(stream); // not_recognized, io_error
//   reader->find_names();                          // table_unreachable
//   reader->read_name(i);                          // table_unreachable, cut_short, io_error
//   reader->read_record(i);                        // table_unreachable, cut_short, io_error
//
// A cut_short error counts the records that lie whole before the end (a name's: none, as the
// records lie behind the whole table), so message() says how much of the file was read.
class ArrangementReader {
  public:
    // A seekable stream, which stays the caller's. Offsets count from where it stands now,
    // so a stream read partway reads as the bytes that it still holds.
    static Expected<ArrangementReader> open(std::FILE* stream);
    // Bytes that outlive the reader.
    static Expected<ArrangementReader> open(std::span<const std::uint8_t> bytes);

    const ArrHeader& header() const { return header_; }
    std::int16_t count() const { return arrangement_count(header_); }

    // Whether the name table can be sought: a negative names_offset cannot.
    Expected<void> find_names() const;
    // The name at index of the table, read at names_offset + 10 * index.
    Expected<ArrangementName> read_name(int index);
    // The record at index, read behind the whole name table.
    Expected<ArrangementRecord> read_record(int index);

  private:
    explicit ArrangementReader(Source source) : source_(source) {}
    Expected<void> read_header();
    Expected<void> check_index(int index) const;

    Source source_;
    ArrHeader header_{};
};

} // namespace instrument
