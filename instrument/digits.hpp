// Digit characters of the converters' labels; internal to the library, not installed.
#pragma once

#include <charconv>

namespace instrument::detail {

// A digit is '0' or '1' plus a small number, with no range test: an out-of-range value shows
// as some other character (the low 8 bits of the sum), never as an error.
constexpr char digit_from(char base, int offset) { return static_cast<char>(base + offset); }

// The two digits of a slot label's number n, both counted from 1: the group of eight, repeating
// every 64, and the place within the group. Both remainders take the sign of n.
constexpr char group_digit(int n) { return digit_from('1', (n / 8) % 8); }
constexpr char place_digit(int n) { return digit_from('1', n % 8); }

// The numbers of the converters' texts, formatted by hand: snprintf's parsing of the format
// took most of the time of a dump of varied records. Each writes into [at, end) without a
// terminator and returns the end of what it wrote; the buffers are sized for the widest text,
// so the bound only guards them.

// "%d": a minus sign for a negative number, no leading zeros.
inline char* put_decimal(char* at, char* end, int value) {
    return std::to_chars(at, end, value).ptr;
}

// "%02d": at least two characters, a zero before a lone digit; a negative number always has
// two, so it is as "%d".
inline char* put_two_digits(char* at, char* end, int value) {
    if (value >= 0 && value < 10 && at != end) *at++ = '0';
    return put_decimal(at, end, value);
}

} // namespace instrument::detail
