// Header checks of the instrument's file kinds and raw hexadecimal listings.
#include "instrument/instrument.hpp"

#include <cstring>

namespace instrument {
namespace {

// Every kind starts with the magic; the kinds differ only in the length of their header.
bool check_header_of_length(std::FILE* stream, std::uint8_t* buffer, std::size_t length) {
    if (stream == nullptr) return false;
    std::fseek(stream, 0, SEEK_SET); // a failed seek shows in the read
    if (std::fread(buffer, 1, length, stream) != length) return false;
    return std::memcmp(buffer, magic, std::strlen(magic)) == 0;
}

// Offsets print as 32-bit numbers, so a position that cannot be told (-1) reads FFFFFFFF.
unsigned long offset32(long position) { return static_cast<std::uint32_t>(position); }

} // namespace

bool check_header(std::FILE* stream, std::uint8_t* buffer) {
    return check_header_of_length(stream, buffer, 32);
}
bool check_header_88(std::FILE* stream, std::uint8_t* buffer) {
    return check_header_of_length(stream, buffer, 88);
}
bool check_header_32(std::FILE* stream, std::uint8_t* buffer) {
    return check_header_of_length(stream, buffer, 32);
}
bool check_header_16a(std::FILE* stream, std::uint8_t* buffer) {
    return check_header_of_length(stream, buffer, 16);
}
bool check_header_16b(std::FILE* stream, std::uint8_t* buffer) {
    return check_header_of_length(stream, buffer, 16);
}

std::string hex_digits_of(std::span<const std::uint8_t> bytes) {
    std::string text(2 * bytes.size(), '\0');
    put_hex_digits(text.data(), bytes);
    return text;
}

void print_bytes_hex(const std::uint8_t* bytes, std::uint16_t count, std::FILE* out) {
    for (unsigned i = 0; i < count; ++i) {
        char digits[3] = {0, 0, ' '};
        put_hex_digits(digits, bytes[i]);
        std::fwrite(digits, 1, sizeof digits, out);
    }
}

void print_stream_hex(std::FILE* stream, std::uint16_t count, std::FILE* out) {
    for (unsigned i = 0; i < count; ++i) {
        // The offset is told before the read but printed only once a byte has arrived: the
        // listing ends at the end of the stream or a read error, never with a bare offset.
        const long position = i % 16 == 0 ? std::ftell(stream) : 0;
        const int byte = std::fgetc(stream);
        if (byte == EOF) return;
        if (i % 16 == 0) std::fprintf(out, "%04lX:", offset32(position));
        char digits[3] = {' '};
        put_hex_digits(digits + 1, static_cast<std::uint8_t>(byte));
        std::fwrite(digits, 1, sizeof digits, out);
        if (i % 16 == 15) std::fprintf(out, "\n");
    }
}

} // namespace instrument
