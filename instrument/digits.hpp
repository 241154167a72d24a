// Digit characters of the converters' labels; internal to the library, not installed.
#pragma once

namespace instrument::detail {

// A digit is '0' or '1' plus a small number, with no range test: an out-of-range value shows
// as some other character (the low 8 bits of the sum), never as an error.
inline char digit_from(char base, int offset) { return static_cast<char>(base + offset); }

// The two digits of a slot label's number n, both counted from 1: the group of eight, repeating
// every 64, and the place within the group. Both remainders take the sign of n.
inline char group_digit(int n) { return digit_from('1', (n / 8) % 8); }
inline char place_digit(int n) { return digit_from('1', n % 8); }

} // namespace instrument::detail
