// Names as a terminal shows them: a file's bytes must not send it control sequences.
#pragma once

#include <cstdio>
#include <span>

namespace cli {

// Whether what is written to stream reaches a terminal.
bool is_terminal(std::FILE* stream);

// A byte that a terminal may take as part of a command: 0x00-0x1F but the line break, 0x7F
// and 0x80-0x9F (C1, which some terminals act on as the 8-bit form of ESC sequences).
constexpr bool is_control(unsigned char byte) {
    return (byte < 0x20 && byte != '\n') || (byte >= 0x7F && byte <= 0x9F);
}

// Shows each control byte of text as '?', as ls shows a file name on a terminal.
void mask_controls(std::span<char> text);

} // namespace cli
