// Texts of the values that the arrangement dump prints.
#include "instrument/instrument.hpp"

#include "instrument/digits.hpp"
#include "instrument/fields.hpp"
#include "instrument/per_thread.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace instrument {
namespace {

// Every remainder is signed: a negative note number gives a negative remainder, and no table
// is ever indexed with one.
constexpr char note_letters[] = "CCDDEFFGGAAH";
constexpr bool note_sharps[12] = {false, true,  false, true,  false, false,
                                  true,  false, true,  false, true,  false};

using detail::digit_from;

} // namespace

char note_letter(std::int16_t value) {
    const int r = value % 12;
    return r < 0 ? '?' : note_letters[r];
}

bool note_is_sharp(std::int16_t value) {
    const int r = value % 12;
    return r >= 0 && note_sharps[r];
}

const char* note_text(std::int16_t value) {
    INSTRUMENT_PER_THREAD char text[3] = "C#";
    const auto r = static_cast<std::int16_t>(value % 12);
    text[0] = note_letter(r);
    if (note_is_sharp(r)) {
        text[1] = '#';
        text[2] = '\0';
    } else {
        text[1] = '\0';
    }
    return text;
}

const char* note_octave_text(std::int16_t value, std::int16_t octave_offset) {
    // "%s%d" of the note text and the octave. The longest note text and the widest octave,
    // -35498, with the terminator.
    INSTRUMENT_PER_THREAD char text[sizeof "C#-35498"] = "C#-4";
    char* const end = std::end(text) - 1;
    char* at = text;
    for (const char* note = note_text(value); *note != '\0'; ++note)
        *at++ = *note;
    *detail::put_decimal(at, end, value / 12 + octave_offset) = '\0';
    return text;
}

const char* cd_pair_text(std::int16_t first, std::int16_t second, std::int16_t first_is_d) {
    INSTRUMENT_PER_THREAD char text[] = "C=?  D=?";
    constexpr int c_digit = 2;
    constexpr int d_digit = 7;
    text[first_is_d != 0 ? d_digit : c_digit] = digit_from('0', first & 15);
    text[first_is_d != 0 ? c_digit : d_digit] = digit_from('0', second & 15);
    return text;
}

const char* cd_byte_text(std::int16_t value, std::int16_t high_is_d) {
    return cd_pair_text(static_cast<std::int16_t>(value >> 4),
                        static_cast<std::int16_t>(value & 15), high_is_d);
}

const char* pan_text(std::int16_t value) {
    // "L%02d" and "R%02d"; the widest text is that of the rightmost position, 32752.
    INSTRUMENT_PER_THREAD char text[sizeof "R32752"] = "Lxx";
    char* const end = std::end(text) - 1;
    if (value >= 0 && value < 15) {
        text[0] = 'L';
        *detail::put_two_digits(text + 1, end, 15 - value) = '\0';
        return text;
    }
    switch (value) {
    case 15: return "CNT";
    case 31: return "PRG";
    case 255: return "OFF";
    default: break;
    }
    if (value > 15) {
        text[0] = 'R';
        *detail::put_two_digits(text + 1, end, value - 15) = '\0';
        return text;
    }
    return "???";
}

namespace {

// The three characters of slot_text(value) and a terminator.
constexpr std::array<char, 4> slot_chars(std::int16_t value) {
    std::array<char, 4> text{};
    const bool drum_bank = (value & 0x200) != 0;
    switch (value & 0x340) {
    case 0x000: text[0] = 'A'; break;
    case 0x040: text[0] = 'B'; break;
    case 0x100: text[0] = 'C'; break;
    case 0x140: text[0] = 'D'; break;
    case 0x200:
        text[0] = 'D';
        text[1] = 'r';
        break;
    default: // bit 9 with bit 6 or 8: no bank; the middle character must not show a stale one
        text[0] = '?';
        text[1] = '?';
        break;
    }
    if (!drum_bank) text[1] = detail::group_digit(value);
    text[2] = detail::place_digit(value);
    return text;
}

// A text shows only bits 0 to 9 of a value and its sign (a negative value's digits are
// remainders that take its sign, decided by its low bits alone), so the texts come from a table:
// the dump of a large file asks for one per track. Entries 1024 up are the negative values'.
constexpr std::uint16_t slot_bits = 0x3FF;
constexpr std::size_t negative_slots = slot_bits + 1;
constexpr auto slot_table = [] {
    std::array<std::array<char, 4>, 2 * negative_slots> table{};
    for (std::uint16_t bits = 0; bits <= slot_bits; ++bits) {
        table[bits] = slot_chars(static_cast<std::int16_t>(bits));
        table[negative_slots + bits] = slot_chars(static_cast<std::int16_t>(bits | ~slot_bits));
    }
    return table;
}();

} // namespace

const char* slot_text(std::int16_t value) {
    INSTRUMENT_PER_THREAD std::array<char, 4> text{};
    const auto bits = static_cast<std::uint16_t>(value);
    text = slot_table[(value < 0 ? negative_slots : 0) + (bits & slot_bits)];
    return text.data();
}

const char* part_text(std::uint16_t value) {
    // The accompaniment's parts: the tracks before the keyboard's own.
    return value < fields::first_windowed_track ? fields::track_labels[value] : "Tr??";
}

const char* style_text(std::int16_t value) {
    INSTRUMENT_PER_THREAD char text[4];
    if (value < 0 || value >= 104) return "style??";
    if (value < 48) {
        text[0] = 'P';
        text[1] = digit_from('1', value / 8);
        text[2] = digit_from('1', value % 8);
        text[3] = '\0';
    } else if (value < 56) {
        // User and card styles: 48 to 51 give U1 to U4, 52 to 55 give C1 to C4.
        text[0] = value < 52 ? 'U' : 'C';
        text[1] = digit_from('1', (value - 48) % 4);
        text[2] = '\0';
    } else {
        text[0] = 'D';
        text[1] = digit_from('1', (value - 56) / 8);
        text[2] = digit_from('1', (value - 56) % 8);
        text[3] = '\0';
    }
    return text;
}

} // namespace instrument
