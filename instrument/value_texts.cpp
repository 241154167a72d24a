// The converters read backwards: from the dump's text of a value to the value.
//
// Each one parses its text instead of running the forward converter over candidates: a caller
// holds the forward converter's text while it asks, and that text lives in the converter's
// static buffer, which a call with another value would overwrite.
#include "instrument/arrangement.hpp"
#include "instrument/instrument.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace instrument {
namespace {

// A digit '1' to last, counted from 0.
std::optional<int> digit_from_one(char c, char last) {
    if (c < '1' || c > last) return std::nullopt;
    return c - '1';
}

// The number that digits spell as printf's "%0<width>d" prints it: at least width digits, and
// a leading zero only to make up the width.
std::optional<int> padded_number(std::string_view digits, std::size_t width) {
    constexpr std::size_t most = 5; // above every number that any field here holds
    if (digits.size() < width || digits.size() > most) return std::nullopt;
    if (digits.size() > width && digits.front() == '0') return std::nullopt;
    int number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

} // namespace

std::optional<std::uint16_t> slot_value(std::string_view text) {
    // Bits 6 and 8 choose the bank among A to D; the Dr bank is bit 9 alone.
    static constexpr std::uint16_t banks[] = {0x000, 0x040, 0x100, 0x140};
    if (text.size() != 3) return std::nullopt;
    const auto place = digit_from_one(text[2], '8');
    if (!place) return std::nullopt;
    if (text[0] == 'D' && text[1] == 'r') return static_cast<std::uint16_t>(0x200 + *place);
    const auto group = digit_from_one(text[1], '8');
    if (text[0] < 'A' || text[0] > 'D' || !group) return std::nullopt;
    return static_cast<std::uint16_t>(banks[text[0] - 'A'] + 8 * *group + *place);
}

std::optional<std::uint8_t> pan_value(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // The sides first: they are nearly all the positions, and no word begins as one does.
    if (text[0] != 'L' && text[0] != 'R') {
        if (text == "CNT") return 15;
        if (text == "PRG") return 31;
        if (text == "OFF") return 255;
        return std::nullopt;
    }
    const auto offset = padded_number(text.substr(1), 2);
    if (!offset || *offset == 0) return std::nullopt;
    if (text[0] == 'L' && *offset <= 15) return static_cast<std::uint8_t>(15 - *offset);
    // R16 would be 31, which is PRG.
    if (text[0] == 'R' && *offset != 16 && *offset <= 255 - 15 - 1)
        return static_cast<std::uint8_t>(15 + *offset);
    return std::nullopt;
}

std::optional<std::uint8_t> split_value(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const bool sharp = text.size() > 1 && text[1] == '#';
    int note = 0;
    while (note < 12 && (note_letter(static_cast<std::int16_t>(note)) != text[0] ||
                         note_is_sharp(static_cast<std::int16_t>(note)) != sharp))
        ++note;
    if (note == 12) return std::nullopt;
    std::string_view octave = text.substr(sharp ? 2 : 1);
    // The octave is value / 12 - 1: from -1 up, and "-0" is never printed.
    if (octave == "-1") return static_cast<std::uint8_t>(note);
    const auto from_zero = padded_number(octave, 1);
    if (!from_zero) return std::nullopt;
    const int value = (*from_zero + 1) * 12 + note;
    if (value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

std::optional<std::uint16_t> style_value(std::string_view text) {
    if (text.size() == 2 && (text[0] == 'U' || text[0] == 'C')) {
        const auto n = digit_from_one(text[1], '4');
        if (!n) return std::nullopt;
        return static_cast<std::uint16_t>((text[0] == 'U' ? 48 : 52) + *n);
    }
    if (text.size() != 3 || (text[0] != 'P' && text[0] != 'D')) return std::nullopt;
    const auto group = digit_from_one(text[1], '6');
    const auto place = digit_from_one(text[2], '8');
    if (!group || !place) return std::nullopt;
    return static_cast<std::uint16_t>((text[0] == 'P' ? 0 : 56) + 8 * *group + *place);
}

std::optional<std::uint16_t> fill_change_value(std::string_view text) {
    // The table's texts run up to the first value with the fallback, which is no value's own.
    for (std::uint16_t v = 0;; ++v) {
        const std::string_view word = fill_change_text(v);
        if (word == "???") return std::nullopt;
        if (text == word) return v;
    }
}

std::optional<std::uint8_t> output_value(std::string_view text) {
    // Only bits 0-1 of the flags choose the word, so the table ends at 3. Each word begins
    // with a letter of its own, which picks the one candidate: a track has one, and a search
    // through them would take a turn of its own for each.
    static constexpr auto by_letter = [] {
        std::array<std::uint8_t, 256> values{};
        values.fill(0xFF);
        for (std::uint8_t v = 0; v <= output_mask; ++v) {
            auto& value = values[static_cast<unsigned char>(output_words[v][0])];
            if (value != 0xFF) throw "two output words begin alike";
            value = v;
        }
        return values;
    }();
    if (text.empty()) return std::nullopt;
    const std::uint8_t v = by_letter[static_cast<unsigned char>(text[0])];
    if (v == 0xFF || text != std::string_view(output_words[v])) return std::nullopt;
    return v;
}

} // namespace instrument
