/*
 * Writes bytes as quoted JSON strings into room that the caller has made, with no check of the
 * space left. Bytes are either taken each as a code point of its own, or kept where they form
 * multi-byte UTF-8. The string-returning form makes its own room for the longest result first.
 */
#include "json/text.hpp"

namespace arrjson::detail {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

char* put_code_point_below_256(char* out, unsigned char c) {
    if (c == '"' || c == '\\') {
        *out++ = '\\';
        *out++ = static_cast<char>(c);
    } else if (c < 0x20) {
        *out++ = '\\';
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = hex_digits[c >> 4];
        *out++ = hex_digits[c & 15];
    } else if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The length of the well-formed UTF-8 sequence of two bytes or more at the start of text, or 0.
std::size_t utf8_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms.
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
    // The size is tested first, so that a sequence cut off by the end of text is not read past it.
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

// Not reversible: a lone E9 and the pair C3 A9 both come out as C3 A9.
char* put_text(char* out, std::string_view text) {
    *out++ = '"';
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        // ASCII gets length 0 so that quotes, backslashes and control characters reach the
        // escaping branch.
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

} // namespace arrjson::detail
