/*
 * Hands text gathered in a borrowed buffer to its stream.
 */
#include "dump/lines.hpp"

#include <cstdio>

namespace arrdump {

Output::Output(std::FILE* stream, std::span<char> buffer) : stream(stream), buffer(buffer) {}

void Output::flush() {
    if (used > 0) std::fwrite(buffer.data(), 1, used, stream);
    // Reset even after a short write; ferror still tells.
    used = 0;
}

} // namespace arrdump
