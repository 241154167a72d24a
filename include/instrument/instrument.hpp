// The instrument's file conventions: value-to-text converters of its parameters, header checks
// of its file kinds, raw hexadecimal listings and builders of default records.
//
// Converter results: every text result is a NUL-terminated text that is never null. It is
// either a constant or the converter's own buffer, which the next call writing that buffer
// overwrites, so print it at once and never keep the pointer. Each thread has buffers of its
// own: a call on one thread never changes a text that another thread holds.
#pragma once

#include "instrument/standard.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace instrument {

// The first four bytes of every header of the instrument's files (no terminator in a file).
inline constexpr char magic[] = "ZEVA";

// --- Texts used by the arrangement dump ------------------------------------------------------

// Note numbers: value % 12 names the note (C, C#, D, ... A#, H), value / 12 the octave.
char note_letter(std::int16_t value);
bool note_is_sharp(std::int16_t value);
const char* note_text(std::int16_t value);
const char* note_octave_text(std::int16_t value, std::int16_t octave_offset);

// "C=?  D=?" with one digit character per nibble (only the low four bits of each count).
const char* cd_pair_text(std::int16_t first, std::int16_t second, std::int16_t first_is_d);
const char* cd_byte_text(std::int16_t value, std::int16_t high_is_d);

const char* pan_text(std::int16_t value);
// Program and arrangement labels: A11 to D88, Dr1 to Dr8.
const char* slot_text(std::int16_t value);
const char* part_text(std::uint16_t value);
const char* style_text(std::int16_t value);

// --- Values of the dump's texts ---------------------------------------------------------------
// The inverses of the converters above, each over the whole domain of the field it shows: the
// value whose text is exactly text; where several values share a label (slot 0 and 128 are both
// A11), the smallest of them. Nothing for a text that no value gives, nor for the texts that
// stand for many values: the fallbacks ("???", "style??", any text with a '?') and the slot
// texts of negative numbers, whose digits lie below '1'. So a writer shows a value as its text
// exactly when value(text(v)) == v, and as the number otherwise. They allocate nothing and
// leave the converters' buffers alone.

std::optional<std::uint16_t> slot_value(std::string_view text);  // slot_text: "A21" 8, "Dr1" 512
std::optional<std::uint8_t> pan_value(std::string_view text);    // pan_text, 0 to 255
std::optional<std::uint8_t> split_value(std::string_view text);  // note_octave_text(v, -1), 0-255
std::optional<std::uint16_t> style_value(std::string_view text); // style_text: "P11" 0, "U2" 49

// --- Sound, effect and controller texts ------------------------------------------------------

const char* multisample_text(std::uint16_t value);
const char* low_high_mode_text(std::uint16_t value, std::uint16_t use_high_field);
char flag_pair_char(std::uint16_t value, std::uint16_t index);
const char* on_off_text(std::uint16_t value);
const char* sync_text(std::uint16_t value);
const char* wave_text(std::uint16_t value);
const char* effect_type_text(std::uint16_t value);
const char* mod_source_text(std::uint16_t value);
const char* ex_number_text(std::int16_t value);
const char* output_text(std::uint16_t value);
const char* time_signature_text(std::int16_t value);
const char* low_high_text(std::uint16_t value);
const char* indexed_slot_text(std::int16_t value, std::uint16_t flags);

// --- Style, chord, track and mode texts ------------------------------------------------------

const char* keyboard_mode_text(std::uint16_t value);
// Durations in 96ths: "w.ff" where ff counts 96ths, not hundredths.
const char* duration_text(std::uint16_t value, std::uint16_t one_based);
const char* one_based_duration_text(std::uint16_t value);
const char* zero_based_duration_text(std::uint16_t value);
const char* style_element_text(std::uint16_t value);
const char* chord_type_text(std::uint16_t value);
const char* tension_text(std::uint16_t value);
// The argument order is fixed: the bass note (printed last) comes before the root note.
const char* chord_text(std::uint16_t chord_type, std::uint16_t tensions, std::int16_t bass_note,
                       std::int16_t root_note);
const char* digit_pair_text(std::int16_t value);
const char* scan_mode_text(std::uint16_t value);
const char* two_byte_slot_text(std::uint16_t low, std::uint16_t high);
const char* song_track_text(std::uint16_t value);
const char* panel_mode_text(std::int16_t value);

// --- Header checks and raw listings ----------------------------------------------------------

// Each check seeks to the start, reads the kind's whole header into buffer (which must hold
// that many bytes) and is true when all of it arrived and it starts with the magic. A null
// stream gives false and leaves buffer untouched.
bool check_header(std::FILE* stream, std::uint8_t* buffer); // arrangement file, 32 bytes
bool check_header_88(std::FILE* stream, std::uint8_t* buffer);
bool check_header_32(std::FILE* stream, std::uint8_t* buffer);
bool check_header_16a(std::FILE* stream, std::uint8_t* buffer);
bool check_header_16b(std::FILE* stream, std::uint8_t* buffer);

// --- Hexadecimal digits ----------------------------------------------------------------------
// The one encoder of bytes as hexadecimal digits: two a byte, in capitals, as the dump prints
// them; and the value of a digit, either case, for reading them back.

inline constexpr char hex_digits[] = "0123456789ABCDEF";
// Writes the digits at at, which has room for two a byte; gives the place behind them.
constexpr char* put_hex_digits(char* at, std::uint8_t byte) {
    *at++ = hex_digits[byte >> 4];
    *at++ = hex_digits[byte & 15];
    return at;
}
constexpr char* put_hex_digits(char* at, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes)
        at = put_hex_digits(at, byte);
    return at;
}
std::string hex_digits_of(std::span<const std::uint8_t> bytes);
// 0 to 15, or -1 for a character that is no hexadecimal digit.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "%02X " per byte, nothing else.
void print_bytes_hex(const std::uint8_t* bytes, std::uint16_t count, std::FILE* out = stdout);
// Sixteen bytes a line behind the file offset of the line's first byte ("%04lX:", FFFFFFFF
// when the position cannot be told), from where the stream stands. Stops early at the end of
// the stream or a read error, and prints an offset only for a line that holds a byte; a
// listing that ends inside a line leaves it open.
void print_stream_hex(std::FILE* stream, std::uint16_t count, std::FILE* out = stdout);

// --- Default records -------------------------------------------------------------------------
// Byte-exact images of the instrument's records: every member is a byte or an array of bytes,
// multi-byte values are stored little-endian, so a record's bytes can be written as they stand.

struct FileHeader16 {
    char magic[4];
    std::uint8_t byte_4;
    std::uint8_t byte_5;
    std::uint8_t byte_6;
    std::uint8_t reserved[9];
};

struct SongEntry {
    std::uint8_t track; // 1 to 16
    std::uint8_t volume;
    std::uint8_t byte_2;
    std::uint8_t byte_3;
    std::uint8_t pan; // 15 is the centre, as in the arrangement's tracks
    std::uint8_t byte_5;
    std::uint8_t byte_6;
    std::uint8_t byte_7;
    std::uint8_t byte_8;
    std::uint8_t byte_9;
    std::uint8_t byte_10;
    std::uint8_t channel; // 1 to 16
};

struct SongRecord {
    std::uint8_t track_numbers[16];
    // Bits 0-1 the output, bit 2 muted, as in the arrangement's tracks.
    std::uint8_t track_flags[16];
    std::uint8_t track_bytes_32[16];
    std::uint8_t time_signature; // coded as time_signature_text reads it
    std::uint8_t tempo;          // beats per minute - 30
    std::uint8_t bytes_50[2];
    std::uint8_t byte_52;
    char name[10]; // blank-padded, no terminator
    std::uint8_t byte_63;
    std::uint8_t settings[29];
    SongEntry entries[16];
    std::uint8_t bytes_285[6];
    std::uint8_t byte_291;
    std::uint8_t byte_292;
    std::uint8_t byte_293;
    std::uint8_t bytes_294[2];
};

struct SongPair {
    std::uint8_t time_signature;
    std::uint8_t byte_1;
};

struct SongArea {
    SongRecord songs[10];
    SongPair pairs[100];
    std::uint8_t words[271][2]; // little-endian 16-bit words
};

void init_file_header16(FileHeader16& header);
void init_song_record(SongRecord& song);
void init_song_pair(SongPair& pair);
void init_song_area(SongArea& area);

// clang-format 14 takes the && behind a variable template for a reference.
// clang-format off
template <typename Record, std::size_t Size>
inline constexpr bool is_byte_image = sizeof(Record) == Size && alignof(Record) == 1 &&
                                      std::is_trivially_copyable_v<Record> &&
                                      std::is_standard_layout_v<Record>;
// clang-format on
static_assert(is_byte_image<FileHeader16, 16>);
static_assert(is_byte_image<SongEntry, 12>);
static_assert(is_byte_image<SongRecord, 296>);
static_assert(is_byte_image<SongPair, 2>);
static_assert(is_byte_image<SongArea, 3702>);

} // namespace instrument
