/*
 * Detects terminal streams and masks control bytes in place.
 */
#include "cli/terminal.hpp"

#include <unistd.h>

namespace cli {

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

void mask_controls(std::span<char> text) {
    // Swaps byte for byte, so the length stays.
    for (char& c : text)
        if (is_control(static_cast<unsigned char>(c))) c = '?';
}

} // namespace cli
