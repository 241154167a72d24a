// The arrangement record: its decoding from the file's 131 bytes and its printout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace arrdump {

inline constexpr std::size_t record_size = 131;
inline constexpr std::size_t name_size = 10;
inline constexpr std::size_t track_count = 8;

// One of the eight tracks, 8 bytes in the file.
struct TrackEntry {
    std::uint16_t program;
    std::uint8_t volume;
    std::uint8_t pan;
    std::uint8_t cd_levels; // low nibble C, high nibble D
    std::int8_t oct;
    std::uint8_t track_flags; // bits 0-1 the output, bit 2 muted
    std::int8_t wrap_around;  // -1 follows the style
};

struct VelocityWindow {
    std::uint8_t top;
    std::uint8_t bottom;
};

struct ArrangementRecord {
    char name[name_size]; // no terminator
    std::uint16_t style;
    std::uint8_t variation;
    std::uint8_t intro;
    std::uint8_t tempo; // beats per minute - 30
    std::uint8_t kbdassign;
    std::uint8_t split; // note number
    std::uint8_t octave;
    std::uint8_t transpose;
    std::uint8_t drum;
    std::uint8_t drum_mapping[4];
    std::uint8_t reserved[4];
    std::uint16_t fill1_change;
    std::uint16_t fill2_change;
    TrackEntry tracks[track_count]; // DRUM, PERC, BASS, ACC1, ACC2, ACC3, KBD1, KBD2
    VelocityWindow vel_windows[2];  // KBD1, KBD2
};

ArrangementRecord decode_arrangement(const std::uint8_t (&bytes)[record_size]);

const char* fill_change_text(std::uint16_t value);
const char* wrap_text(std::int16_t value);

// The title line of the record at index: its label and name.
void print_title(std::int16_t index, const ArrangementRecord& record, std::FILE* out = stdout);
// The block that follows a record's title line.
void print_arrangement(const ArrangementRecord& record, std::FILE* out = stdout);
// One track line, from behind the label that the caller printed to the line break.
void print_track(const TrackEntry& entry, std::FILE* out = stdout);

} // namespace arrdump
