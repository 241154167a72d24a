// Typed texts are brought to the dump's own text, then read by the strict converters, so that
// both ways agree on every value.
#include "instrument/typing.hpp"

#include "instrument/instrument.hpp"

#include <array>
#include <charconv>

namespace instrument {

namespace {

// Room for the longest text a converter takes ("D88", "C#-1", "BOTH"), and one more so that
// longer texts stay refused.
constexpr std::size_t room = 8;

struct Text {
    std::array<char, room> chars{};
    std::size_t size = 0;
    std::string_view view() const { return {chars.data(), size}; }
};

constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The trimmed text in capitals; nothing when it cannot be one of the converters' texts.
std::optional<Text> capitals(std::string_view text) {
    text = trim_blanks(text);
    if (text.empty() || text.size() >= room) return std::nullopt;
    Text out;
    for (const char c : text)
        out.chars[out.size++] = upper(c);
    return out;
}

} // namespace

std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<std::uint16_t> typed_slot_value(std::string_view text) {
    auto capital = capitals(text);
    if (!capital) return std::nullopt;
    // The drum banks are written Dr1 to Dr8.
    if (capital->size == 3 && capital->chars[0] == 'D' && capital->chars[1] == 'R')
        capital->chars[1] = 'r';
    return slot_value(capital->view());
}

std::optional<std::uint8_t> typed_pan_value(std::string_view text) {
    auto capital = capitals(text);
    if (!capital) return std::nullopt;
    const char side = capital->chars[0];
    // L5 is L05.
    if (capital->size == 2 && (side == 'L' || side == 'R') && is_digit(capital->chars[1])) {
        capital->chars[2] = capital->chars[1];
        capital->chars[1] = '0';
        capital->size = 3;
    }
    return pan_value(capital->view());
}

std::optional<std::uint8_t> typed_split_value(std::string_view text) {
    text = trim_blanks(text);
    if (text.empty() || text.size() >= room - 1) return std::nullopt;
    Text note;
    const char letter = upper(text[0]);
    // A flat is the sharp of the key below; only black keys are named so (H, not B, is the
    // white key: B alone stays refused).
    const bool flat = text.size() > 1 && (text[1] == 'b' || text[1] == 'B') &&
                      (text.size() == 2 || is_digit(text[2]) || text[2] == '-');
    if (flat) {
        constexpr std::string_view flats = "DEGAB";
        constexpr std::string_view below = "CDFGA";
        const auto at = flats.find(letter);
        if (at == std::string_view::npos) return std::nullopt;
        note.chars[note.size++] = below[at];
        note.chars[note.size++] = '#';
        text.remove_prefix(2);
    } else {
        note.chars[note.size++] = letter;
        text.remove_prefix(1);
    }
    for (const char c : text)
        note.chars[note.size++] = c;
    return split_value(note.view());
}

std::optional<std::uint16_t> typed_style_value(std::string_view text) {
    const auto capital = capitals(text);
    if (!capital) return std::nullopt;
    return style_value(capital->view());
}

std::optional<std::uint8_t> typed_output_value(std::string_view text) {
    const auto capital = capitals(text);
    if (!capital) return std::nullopt;
    return output_value(capital->view());
}

std::optional<int> typed_number(std::string_view text, int low, int high) {
    text = trim_blanks(text);
    int value = 0;
    const char* const end = text.data() + text.size();
    // from_chars takes a minus sign, which no field's text has.
    if (text.empty() || !is_digit(text[0])) return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end || value < low || value > high) return std::nullopt;
    return value;
}

NameFault name_fault(std::string_view text) {
    if (text.find_first_not_of(' ') == std::string_view::npos) return NameFault::empty;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) return NameFault::not_printable;
    }
    return text.size() > name_size ? NameFault::too_long : NameFault::none;
}

TypedName typed_name(std::string_view text) {
    // Blanks before a name are characters of it, as rename writes them; those behind it are
    // the padding that make_name writes anyway.
    const std::string_view name = text.substr(0, text.find_last_not_of(" \t") + 1);
    const NameFault fault = name_fault(name);
    std::size_t at = 0;
    if (fault == NameFault::not_printable)
        while (static_cast<unsigned char>(name[at]) >= 0x20 &&
               static_cast<unsigned char>(name[at]) <= 0x7E)
            ++at;
    return {name, fault, at};
}

const char* name_fault_text(NameFault fault) {
    switch (fault) {
    case NameFault::none: return "";
    case NameFault::empty: return "a name needs at least one character besides blanks";
    case NameFault::too_long: return "a name has at most 10 characters";
    case NameFault::not_printable:
        return "the instrument shows only letters, digits, blanks and the signs of plain ASCII";
    }
    return "";
}

} // namespace instrument
