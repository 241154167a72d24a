#include "dump/lines.hpp"

#include <cstdio>

namespace arrdump {

Output::Output(std::FILE* stream, std::span<char> buffer) : stream(stream), buffer(buffer) {}

void Output::flush() {
    if (used > 0) write({buffer.data(), used});
    used = 0;
}

void Output::write(std::string_view text) const {
    std::fwrite(text.data(), 1, text.size(), stream);
}

} // namespace arrdump
