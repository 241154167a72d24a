#include "instrument/json_form.hpp"

#include "instrument/instrument.hpp"

#include <array>
#include <cstring>

namespace instrument::json_form {
namespace {

// What each byte becomes in a JSON text, as the code point of its value: itself, an escape
// (\" \\ \u0000) or two bytes of UTF-8; in a slot whose last byte holds the length.
using Escape = std::array<char, escaped_size>;
constexpr std::array<Escape, 256> escapes_of_all() {
    std::array<Escape, 256> all{};
    for (std::size_t c = 0; c < all.size(); ++c) {
        Escape& e = all[c];
        std::size_t n = 0;
        if (c == '"' || c == '\\') {
            e[n++] = '\\';
            e[n++] = static_cast<char>(c);
        } else if (c < 0x20) {
            for (const char k : {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 15]})
                e[n++] = k;
        } else if (c < 0x80) {
            e[n++] = static_cast<char>(c);
        } else {
            e[n++] = static_cast<char>(0xC0 | (c >> 6));
            e[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        e.back() = static_cast<char>(n);
    }
    return all;
}

constexpr auto escapes = escapes_of_all();

// The escape is copied as a whole slot, which the room of escaped_size a byte allows.
char* put_code_point_below_256(char* out, unsigned char c) {
    const Escape& e = escapes[c];
    std::memcpy(out, e.data(), e.size());
    return out + e.back();
}

// The length of the well-formed UTF-8 sequence of two bytes or more at the start of text, or 0.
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

} // namespace

char* put_bytes_text(char* out, std::string_view bytes) {
    *out++ = '"';
    for (const char c : bytes)
        out = put_code_point_below_256(out, static_cast<unsigned char>(c));
    *out++ = '"';
    return out;
}

char* put_text(char* out, std::string_view text) {
    *out++ = '"';
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        const std::size_t length = c < 0x80 ? 0 : utf8_length(text);
        if (length > 0) {
            for (std::size_t i = 0; i < length; ++i)
                *out++ = text[i];
            text.remove_prefix(length);
        } else {
            out = put_code_point_below_256(out, c);
            text.remove_prefix(1);
        }
    }
    *out++ = '"';
    return out;
}

std::string quoted(std::string_view text) {
    std::string out(2 + escaped_size * text.size(), '\0');
    out.resize(static_cast<std::size_t>(put_text(out.data(), text) - out.data()));
    return out;
}

std::string bytes_as_text(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

std::string quoted_bytes(std::string_view bytes) {
    std::string out(2 + escaped_size * bytes.size(), '\0');
    out.resize(static_cast<std::size_t>(put_bytes_text(out.data(), bytes) - out.data()));
    return out;
}

} // namespace instrument::json_form
