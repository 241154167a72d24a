// Values as the JSON form writes them, for listings of arrangements.
#include "instrument/arrangement_file.hpp"

#include "instrument/instrument.hpp"

namespace instrument {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

void put_code_point(std::string& out, unsigned char c) {
    if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
    } else if (c < 0x20) {
        out += "\\u00";
        out += hex_digits[c >> 4];
        out += hex_digits[c & 15];
    } else if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The length of a well-formed UTF-8 sequence of two bytes or more at the start of text, or 0.
std::size_t utf8_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // no overlong forms
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

std::string quoted_label(const char* label) {
    std::string out = "\"";
    out += label;
    out += '"';
    return out;
}

} // namespace

std::string shown_name(const ArrangementName& name, bool quoted) {
    std::string text = quoted ? "\"" : "";
    for (const char c : name_text(name)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\' && !(quoted && byte == '"')) {
            text += c;
            continue;
        }
        text += "\\x";
        text += hex_digits[byte >> 4];
        text += hex_digits[byte & 15];
    }
    if (quoted) text += '"';
    return text;
}

std::string json_bytes(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes)
        put_code_point(out, static_cast<unsigned char>(c));
    out += '"';
    return out;
}

std::string json_text(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        const std::size_t length = c < 0x80 ? 0 : utf8_length(text);
        if (length > 0) {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        } else {
            put_code_point(out, c);
            text.remove_prefix(1);
        }
    }
    out += '"';
    return out;
}

std::string json_name(const ArrangementName& name) {
    std::string_view kept(name.data(), name.size());
    while (!kept.empty() && kept.back() == '\0')
        kept.remove_suffix(1);
    return json_bytes(kept);
}

std::string json_style(std::uint16_t style) {
    const char* label = style_text(static_cast<std::int16_t>(style));
    return style_value(label) == style ? quoted_label(label) : std::to_string(style);
}

std::string json_split(std::uint8_t split) {
    const char* label = note_octave_text(split, -1);
    return split_value(label) == split ? quoted_label(label) : std::to_string(split);
}

} // namespace instrument
