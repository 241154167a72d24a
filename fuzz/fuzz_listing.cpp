// The raw listings and the header checks on arbitrary bytes. Aborts when a listing shows other
// bytes or offsets than those that are there, or a check answers otherwise than the bytes say.
#include "dump/dump.hpp"
#include "fuzz/support.hpp"
#include "instrument/instrument.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using arrdump::fuzz::check;
using arrdump::fuzz::contents;
using arrdump::fuzz::memory_file;

// What print printed into a file in memory.
template <typename Print>
std::string printed(Print print) {
    std::FILE* out = memory_file();
    print(out);
    return contents(out);
}

std::string hex_byte(std::uint8_t byte, const char* format) {
    char text[8];
    std::snprintf(text, sizeof text, format, byte);
    return text;
}

void check_bytes_hex(const std::uint8_t* bytes, std::uint16_t count) {
    std::string expected;
    for (std::size_t i = 0; i < count; ++i)
        expected += hex_byte(bytes[i], "%02X ");
    check(printed([&](std::FILE* out) { instrument::print_bytes_hex(bytes, count, out); }) ==
              expected,
          "print_bytes_hex shows each byte");
}

// The stream listing from position on: the bytes that are there, sixteen to a line behind the
// offset of the line's first byte, and nothing for bytes past the end.
void check_stream_hex(const std::uint8_t* bytes, std::size_t size, std::uint16_t count,
                      std::size_t position) {
    std::string expected;
    const std::size_t end = std::min(size, position + count);
    for (std::size_t at = position; at < end; ++at) {
        const std::size_t i = at - position;
        if (i % 16 == 0) {
            char offset[16];
            std::snprintf(offset, sizeof offset, "%04lX:", static_cast<unsigned long>(at));
            expected += offset;
        }
        expected += hex_byte(bytes[at], " %02X");
        if (i % 16 == 15) expected += "\n";
    }
    std::FILE* stream = arrdump::fuzz::file_of(bytes, size);
    check(stream != nullptr, "a memory stream can be opened");
    check(std::fseek(stream, static_cast<long>(position), SEEK_SET) == 0, "the stream can seek");
    const std::string listing =
        printed([&](std::FILE* out) { instrument::print_stream_hex(stream, count, out); });
    std::fclose(stream);
    check(listing == expected, "print_stream_hex shows the bytes that are there");
}

using HeaderCheck = bool (*)(std::FILE*, std::uint8_t*);

void check_header_check(HeaderCheck header_check, std::size_t length, const std::uint8_t* bytes,
                        std::size_t size) {
    std::uint8_t buffer[88 + 1];
    std::memset(buffer, 0xA5, sizeof buffer);
    check(!header_check(nullptr, buffer) && buffer[0] == 0xA5,
          "a null stream is no header and leaves the buffer");
    std::FILE* stream = arrdump::fuzz::file_of(bytes, size);
    check(stream != nullptr, "a memory stream can be opened");
    std::fseek(stream, static_cast<long>(size / 2), SEEK_SET); // the check starts at 0 itself
    const bool is_header = header_check(stream, buffer);
    std::fclose(stream);
    check(is_header == (size >= length && std::memcmp(bytes, instrument::magic, 4) == 0),
          "a header is the whole length, starting with the magic");
    if (is_header) check(std::memcmp(buffer, bytes, length) == 0, "the header is in the buffer");
    check(buffer[length] == 0xA5, "the check writes no more than the header");
}

} // namespace

// The first two bytes give the count of the listings, the next two the position that the
// stream listing starts from; the rest are the bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const auto count = static_cast<std::uint16_t>(data[0] | data[1] << 8);
    const std::size_t position = static_cast<std::size_t>(data[2] | data[3] << 8);
    const std::uint8_t* bytes = data + 4;
    const std::size_t length = size - 4;

    check_bytes_hex(bytes, static_cast<std::uint16_t>(std::min<std::size_t>(count, length)));
    check_stream_hex(bytes, length, count, position);
    check_header_check(instrument::check_header, 32, bytes, length);
    check_header_check(instrument::check_header_88, 88, bytes, length);
    check_header_check(instrument::check_header_32, 32, bytes, length);
    check_header_check(instrument::check_header_16a, 16, bytes, length);
    check_header_check(instrument::check_header_16b, 16, bytes, length);
    return 0;
}
