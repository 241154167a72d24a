/*
 * Collects a stream in fixed-size chunks, then copies them out in order into one block that the
 * caller provides.
 */
#include "dump/slurp.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace arrdump {

bool can_seek(std::FILE* stream) {
    struct stat status {};
    return fstat(fileno(stream), &status) == 0 &&
           (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
}

int Slurp::read(std::FILE* stream, std::size_t limit) {
    try {
        // An input of exactly limit bytes gets one more read, which shows whether it ends there.
        // Going over also returns 0, so the caller must compare size() with limit.
        while (size_ <= limit) {
            // Left unset: fread fills what is used.
            chunks_.emplace_back(new std::uint8_t[chunk_size]);
            // Cleared so that a failed read cannot report an older error; if it stays 0, EIO
            // stands in.
            errno = 0;
            const std::size_t count = std::fread(chunks_.back().get(), 1, chunk_size, stream);
            size_ += count;
            if (count < chunk_size) return std::ferror(stream) == 0 ? 0 : errno != 0 ? errno : EIO;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

void Slurp::move_to(std::uint8_t* into) {
    std::size_t at = 0;
    for (auto& chunk : chunks_) {
        // The last chunk may be part full, or empty when the input is an exact multiple of
        // chunk_size.
        const std::size_t count = std::min(chunk_size, size_ - at);
        if (count > 0) std::memcpy(into + at, chunk.get(), count);
        at += count;
        chunk.reset();
    }
    chunks_.clear();
}

} // namespace arrdump
