// Builders of the instrument's records in their default state.
#include "instrument/instrument.hpp"

#include <cstring>

namespace instrument {
namespace {

// Keeps the copy in init_file_header16 from reading past the magic or leaving part of it out.
static_assert(sizeof FileHeader16::magic == sizeof magic - 1, "the magic without its terminator");

// Two blanks fill the eight letters and space of the name up to ten characters; the literal's
// terminator is never copied.
constexpr char new_song_name[] = "New Song  ";
static_assert(sizeof SongRecord::name == sizeof new_song_name - 1, "blank-padded, no terminator");

// A new song's settings; the last byte of the field is not part of it and stays zero.
constexpr std::uint8_t song_default_block[28] = {1,  19, 100, 100, 100, 100, 68,  68, 63, 18,
                                                 0,  31, 60,  62,  0,   255, 253, 0,  0,  99,
                                                 10, 3,  0,   4,   4,   0,   0,   0};
// Strictly smaller, so at least one byte of settings lies behind the block and keeps its zero.
static_assert(sizeof song_default_block < sizeof SongRecord::settings);

constexpr std::uint8_t track_output_both = 3; // bits 0-1; bit 2 (muted) clear
constexpr std::uint16_t default_word = 4668;

// The number serves as both track and channel; init_song_record passes 1 to 16.
SongEntry default_entry(std::uint8_t number) {
    return {.track = number,
            .volume = 127,
            .byte_2 = 0,
            .byte_3 = 0,
            .pan = 15,
            .byte_5 = 34,
            .byte_6 = 127,
            .byte_7 = 0,
            .byte_8 = 127,
            .byte_9 = 1,
            .byte_10 = 143,
            .channel = number};
}

} // namespace

// Clears the whole header first, so members not set below are zero whatever the caller's object
// held.
void init_file_header16(FileHeader16& header) {
    header = {};
    std::memcpy(header.magic, magic, sizeof header.magic);
    header.byte_4 = 57;
    header.byte_6 = 1;
}

void init_song_record(SongRecord& song) {
    // Must come before the other assignments: it zeroes the members not named below and the end of
    // settings that the block does not reach.
    song = {};
    for (std::uint8_t i = 0; i < 16; ++i) {
        song.track_numbers[i] = i;
        song.track_flags[i] = track_output_both;
        song.track_bytes_32[i] = 13;
    }
    song.time_signature = 19; // 4/4
    song.tempo = 90;          // 120 beats per minute
    song.byte_52 = 255;
    std::memcpy(song.name, new_song_name, sizeof song.name);
    std::memcpy(song.settings, song_default_block, sizeof song_default_block);
    // Entries count from 1, whereas track_numbers above count from 0: entries[0] gets track 1 and
    // channel 1.
    for (std::uint8_t j = 0; j < 16; ++j)
        song.entries[j] = default_entry(static_cast<std::uint8_t>(j + 1));
    song.byte_291 = 99;
    song.byte_292 = 1;
    song.byte_293 = 2;
}

// Sets these two members without clearing the pair first, unlike init_song_record.
void init_song_pair(SongPair& pair) {
    pair.time_signature = 19;
    pair.byte_1 = 1;
}

void init_song_area(SongArea& area) {
    for (SongRecord& song : area.songs)
        init_song_record(song);
    for (SongPair& pair : area.pairs)
        init_song_pair(pair);
    // Stores each word low byte first on any host: 4668 is 18 * 256 + 60, so the bytes are 60,
    // then 18.
    for (std::uint8_t(&word)[2] : area.words) {
        word[0] = default_word & 0xFF;
        word[1] = default_word >> 8;
    }
}

} // namespace instrument
