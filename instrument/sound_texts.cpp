// Texts of the instrument's sound, effect and controller parameters.
#include "instrument/instrument.hpp"

#include "instrument/digits.hpp"
#include "instrument/per_thread.hpp"

#include <cstdio>
#include <iterator>

namespace instrument {
namespace {

using detail::digit_from;

// The bank letter and the two digits of n, in the first three bytes; the terminator stays.
const char* label(char* text, char bank, int n) {
    text[0] = bank;
    text[1] = detail::group_digit(n);
    text[2] = detail::place_digit(n);
    return text;
}

const char* drum_label(char* text, int digit) {
    text[0] = 'D';
    text[1] = 'r';
    text[2] = digit_from('0', digit);
    return text;
}

} // namespace

const char* multisample_text(std::uint16_t value) {
    switch (value) {
    case 0: return "A.Piano 1";
    case 11: return "PianoPad 1";
    case 16: return "HarpsicdLP";
    case 222: return "Tap 1";
    default: return "Multi???";
    }
}

const char* low_high_mode_text(std::uint16_t value, std::uint16_t use_high_field) {
    static constexpr const char* modes[] = {"OFF", "LOW", "HIGH", "ALL"};
    return modes[(use_high_field != 0 ? value >> 4 : value) & 3];
}

char flag_pair_char(std::uint16_t value, std::uint16_t index) {
    const unsigned byte = value & 0xFFu;
    const unsigned bit = index & 0xFFu;
    // A bit position above 7 lies outside the byte and counts as clear.
    const auto is_set = [byte](unsigned position) {
        return position < 8 && ((byte >> position) & 1u) != 0;
    };
    static constexpr char signs[] = "0+?-";
    return signs[(is_set(bit) ? 1 : 0) + (is_set(bit + 4) ? 2 : 0)];
}

// Both words of each pair have the same width so that columns line up.
const char* on_off_text(std::uint16_t value) { return value != 0 ? "ON " : "OFF"; }
const char* sync_text(std::uint16_t value) { return value != 0 ? "SYNC" : "OFF "; }

const char* wave_text(std::uint16_t value) {
    static constexpr const char* waves[] = {"TRIANGLE", "SAW UP", "SAW DOWN", "RANDOM"};
    return value < std::size(waves) ? waves[value] : "WAVE???";
}

const char* effect_type_text(std::uint16_t value) {
    switch (value) {
    case 1: return "Hall";
    case 17: return "MultiTap Dly2";
    case 28: return "Exiter";
    case 34: return "Rotary Speaker";
    case 38: return "Chorus-Delay";
    default: return "FX???";
    }
}

const char* mod_source_text(std::uint16_t value) {
    static constexpr const char* sources[] = {"NONE",   "JS UP",  "JS DWN", "AFTT",
                                              "PEDAL1", "PEDAL2", "VDA EG"};
    return value < std::size(sources) ? sources[value] : "MOD???";
}

const char* ex_number_text(std::int16_t value) {
    INSTRUMENT_PER_THREAD char text[4] = "EX?";
    if (value == 0) return "---";
    if (value == 7) return "SLF";
    if (value < 1 || value > 6) return "???";
    text[2] = digit_from('0', value);
    return text;
}

const char* output_text(std::uint16_t value) {
    static constexpr const char* outputs[] = {"OFF", "INT", "EXT", "BOTH"};
    return (value & 4) != 0 ? "MUTE" : outputs[value & 3];
}

const char* time_signature_text(std::int16_t value) {
    INSTRUMENT_PER_THREAD char text[8] = "?/?";
    if (value >= 16 && value <= 24)
        std::snprintf(text, sizeof text, "%d/4", value - 15);
    else if (value >= 32 && value <= 47)
        std::snprintf(text, sizeof text, "%d/8", value - 31);
    else if (value >= 48 && value <= 63)
        std::snprintf(text, sizeof text, "%d/16", value - 47);
    else // no signature: never the text of an earlier value
        std::snprintf(text, sizeof text, "?/?");
    return text;
}

const char* low_high_text(std::uint16_t value) { return (value & 0x80) != 0 ? "Low" : "High"; }

const char* indexed_slot_text(std::int16_t value, std::uint16_t flags) {
    // Its own buffer, so that it can share a line with slot_text's label.
    INSTRUMENT_PER_THREAD char text[4] = "Dxx";
    if ((flags & 0x80) != 0) {
        if (value >= 128 && value <= 133) return drum_label(text, value - 127);
        if (value < 64) return label(text, 'A', value);
        if (value < 128) return label(text, 'B', value - 64);
        return label(text, 'C', value - 134);
    }
    if (value == 64 || value == 65) return drum_label(text, value - 57);
    return label(text, 'D', value);
}

} // namespace instrument
