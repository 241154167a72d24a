// What the fuzz targets share: their one way to fail, and files in memory to print into.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace arrdump::fuzz {

inline void check(bool rule, const char* what) {
    if (rule) return;
    std::fprintf(stderr, "rule broken: %s\n", what);
    std::abort();
}

// A regular file without a name or a disk behind it (tmpfile would write to the disk for every
// input), open for reading and writing.
inline std::FILE* memory_file() {
    const int fd = memfd_create("arrdump-fuzz", 0);
    check(fd >= 0, "a file in memory can be made");
    std::FILE* stream = fdopen(fd, "w+");
    check(stream != nullptr, "a file in memory can be opened");
    return stream;
}

// A memory_file holding size bytes, positioned at its start.
inline std::FILE* file_of(const std::uint8_t* bytes, std::size_t size) {
    std::FILE* stream = memory_file();
    check(std::fwrite(bytes, 1, size, stream) == size, "the bytes can be written to a file");
    check(std::fflush(stream) == 0, "the file takes the bytes");
    std::rewind(stream);
    return stream;
}

// All that was written to a memory_file, which is closed then.
inline std::string contents(std::FILE* stream) {
    check(std::fflush(stream) == 0, "a file in memory takes what is written");
    std::rewind(stream);
    std::string text;
    char chunk[4096];
    std::size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
        text.append(chunk, count);
    std::fclose(stream);
    return text;
}

} // namespace arrdump::fuzz
