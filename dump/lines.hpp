// The dump's lines: put together in a buffer from literals, numbers, hexadecimal bytes and the
// converters' texts, and handed to a stream in large writes.
#pragma once

#include "instrument/arrangement.hpp"
#include "instrument/instrument.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

namespace arrdump {

// The dump's text on its way to a stream: put together in buffer and handed to the stream
// whenever the next bytes would not fit, and by flush() and the destructor. One of these over a
// whole dump writes a large file in a few hundred writes, not one or two per record.
struct Output {
    // The smallest buffer: every run of parts that print() bounds at once fits.
    static constexpr std::size_t least_buffer = 1024;
    // Room for a record's text, which is under 1000 bytes, in one write.
    static constexpr std::size_t record_buffer = 2048;

    Output(std::FILE* stream, std::span<char> buffer);
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { flush(); }

    // Writes the bytes held, if any, to the stream.
    void flush();

    std::FILE* stream;
    std::span<char> buffer;
    std::size_t used = 0; // the bytes held, from the start of buffer
};

// An Output with room for a record's text of its own, for a print that is written out before it
// returns.
class RecordOutput {
  public:
    explicit RecordOutput(std::FILE* stream) : output_(stream, buffer_) {}
    operator Output&() { return output_; }

  private:
    std::array<char, Output::record_buffer> buffer_; // only the bytes before used are read
    Output output_;
};

// The printers put their lines together in an Output's buffer, which hands the stream large
// writes: with a printf call per field, formatting took most of the time of a large file's
// dump. Each print() call reads as the printf format it replaces, with %02X as hex2(), %-5s as
// left<5>(), %4s as right<4>() and %10.10s of a name as right(name).
struct Hex2 {
    std::uint8_t value;
};
template <std::size_t Width>
struct LeftPadded {
    const char* text; // a converter's text
};
template <std::size_t Width>
struct RightPadded {
    const char* text; // a converter's text
};
// A name right-aligned in its ten columns.
struct RightName {
    const instrument::ArrangementName* name;
    std::size_t size; // of its text, up to a zero byte
};

inline Hex2 hex2(std::uint8_t value) { return {value}; }
template <std::size_t Width>
LeftPadded<Width> left(const char* text) {
    return {text};
}
template <std::size_t Width>
RightPadded<Width> right(const char* text) {
    return {text};
}
inline RightName right(const instrument::ArrangementName& name) {
    return {&name, instrument::name_text(name).size()};
}

// A field's text made ahead, in Size bytes with its length in the last: the whole entry goes
// into the line in a move or two, and the line then moves on by the length alone.
template <std::size_t Size>
struct FieldText {
    std::array<char, Size - 1> chars{};
    std::uint8_t size = 0;

    // Appends text, or as much of it as fits: every text that the tables hold fits.
    FieldText& append(std::string_view text) {
        const std::size_t count = std::min(text.size(), chars.size() - size);
        std::memcpy(chars.data() + size, text.data(), count);
        size = static_cast<std::uint8_t>(size + count);
        return *this;
    }
    // Blanks behind the text up to width characters, as "%-*s" pads.
    FieldText& pad_to(std::size_t width) {
        while (size < width && size < chars.size())
            chars[size++] = ' ';
        return *this;
    }
};

// The bytes that a part's text can take when its type bounds them, 0 for a text of any length.
template <typename Part>
inline constexpr std::size_t most = 0;
template <std::size_t Size>
inline constexpr std::size_t most<char[Size]> = Size - 1;
template <>
inline constexpr std::size_t most<Hex2> = 2;
template <>
inline constexpr std::size_t most<int> = 11; // "-2147483648"
template <std::size_t Size>
inline constexpr std::size_t most<FieldText<Size>> = Size;
template <>
inline constexpr std::size_t most<RightName> = 2 * instrument::name_size;

// The room that the bounded parts ahead of the first text of any length take.
template <typename... Parts>
constexpr std::size_t bounded_run() {
    const std::array<std::size_t, sizeof...(Parts) + 1> sizes{most<Parts>..., 0};
    std::size_t sum = 0;
    for (std::size_t i = 0; sizes[i] != 0; ++i)
        sum += sizes[i];
    return sum;
}

// Decimal texts of 0 to 999, each three characters and its length: every number that a record
// shows is a byte and its unit.
struct ShortDecimal {
    std::array<char, 3> digits;
    std::uint8_t size;
};
constexpr std::array<ShortDecimal, 1000> make_short_decimals() {
    std::array<ShortDecimal, 1000> table{};
    for (int value = 0; value < 1000; ++value) {
        ShortDecimal& entry = table[static_cast<std::size_t>(value)];
        const std::uint8_t size = value < 10 ? 1 : value < 100 ? 2 : 3;
        for (int i = size - 1, rest = value; i >= 0; --i, rest /= 10)
            entry.digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + rest % 10);
        entry.size = size;
    }
    return table;
}
inline constexpr std::array<ShortDecimal, 1000> short_decimals = make_short_decimals();

// Puts lines into an Output's buffer. Each print() makes room once for the parts that their
// types bound, up to a text of any length, which makes its own: a check behind every part took
// more time than the copies.
class LineBuffer {
  public:
    explicit LineBuffer(Output& output)
        : output_(output), begin_(output.buffer.data()), end_(begin_ + output.buffer.size()) {
        // Every run of bounded parts fits: see print().
        if (output.buffer.size() < Output::least_buffer) std::abort();
    }

    template <typename... Parts>
    void print(const Parts&... parts) {
        static_assert((most<Parts> + ... + 0) <= Output::least_buffer);
        // The position travels from part to part in a local: kept in a member, it would be read
        // again behind every byte stored, since a char store may change any object.
        char* at = room(begin_ + output_.used, bounded_run<Parts...>());
        at = put_all(at, parts...);
        output_.used = static_cast<std::size_t>(at - begin_);
    }

  private:
    // Hands the stream the bytes before at; the position is then the start of the buffer.
    char* flush(const char* at) {
        output_.used = static_cast<std::size_t>(at - begin_);
        output_.flush();
        return begin_;
    }
    // The position, after a flush if count more bytes would not fit; count is at most the
    // buffer's size.
    char* room(char* at, std::size_t count) {
        return count > static_cast<std::size_t>(end_ - at) ? flush(at) : at;
    }

    template <typename Part, typename... Rest>
    char* put_all(char* at, const Part& part, const Rest&... rest) {
        at = put(at, part);
        if constexpr (most<Part> == 0 && bounded_run<Rest...>() > 0)
            at = room(at, bounded_run<Rest...>());
        if constexpr (sizeof...(Rest) > 0)
            return put_all(at, rest...);
        else
            return at;
    }

    // The bounded parts: their room is made.
    template <std::size_t size>
    static char* put(char* at, const char (&text)[size]) {
        // A literal's length is known when it is compiled, so its copy takes a few moves.
        std::memcpy(at, text, size - 1);
        return at + (size - 1);
    }
    static char* put(char*, char) = delete; // would print as a number
    static char* put(char* at, int value) {
        if (static_cast<unsigned>(value) < short_decimals.size()) {
            const ShortDecimal& text = short_decimals[static_cast<std::size_t>(value)];
            std::memcpy(at, text.digits.data(), text.digits.size());
            return at + text.size;
        }
        return std::to_chars(at, at + most<int>, value).ptr;
    }
    static char* put(char* at, Hex2 byte) { return instrument::put_hex_digits(at, byte.value); }
    // The whole name goes behind the blanks: its bytes past a zero byte land beyond the field,
    // where the next part writes or nothing is kept.
    static char* put(char* at, RightName shown) {
        constexpr std::size_t width = instrument::name_size;
        std::memset(at, ' ', width);
        std::memcpy(at + (width - shown.size), shown.name->data(), width);
        return at + width;
    }
    template <std::size_t Size>
    static char* put(char* at, const FieldText<Size>& text) {
        static_assert(sizeof text == Size);
        std::memcpy(at, &text, Size);
        return at + text.size;
    }

    // The texts of any length.
    // A converter's text is a few characters: copying up to its terminator beats strlen and
    // memcpy. Only literals are printed from arrays: the template below takes every other text.
    template <std::same_as<const char*> Text>
    char* put(char* at, Text text) {
        std::size_t length = 0;
        return put_counted(at, text, length);
    }
    // The same, counting the characters into length as they are copied: a flush in between
    // moves the position.
    char* put_counted(char* at, const char* text, std::size_t& length) {
        for (; *text != '\0'; ++text, ++length) {
            if (at == end_) at = flush(at);
            *at++ = *text;
        }
        return at;
    }
    // Blanks of a width known when it is compiled take a store or two; those that the text
    // covers are written over or left behind the position.
    template <std::size_t Width>
    char* put_blanks(char* at, std::size_t covered) {
        at = room(at, Width);
        std::memset(at, ' ', Width);
        return at + (Width - std::min(covered, Width));
    }
    template <std::size_t Width>
    char* put(char* at, LeftPadded<Width> padded) {
        std::size_t length = 0;
        at = put_counted(at, padded.text, length);
        return put_blanks<Width>(at, length);
    }
    template <std::size_t Width>
    char* put(char* at, RightPadded<Width> padded) {
        // A converter's text is a few characters: counting them beats a call of strlen.
        std::size_t length = 0;
        while (padded.text[length] != '\0')
            ++length;
        return put(put_blanks<Width>(at, length), padded.text);
    }

    Output& output_;
    char* const begin_;
    char* const end_;
};

} // namespace arrdump
