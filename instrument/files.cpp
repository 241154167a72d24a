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

} // namespace instrument
