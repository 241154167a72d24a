#include "json/command.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <vector>

namespace arrjson::command {

bool can_seek(std::FILE* stream) {
    struct stat status {};
    return fstat(fileno(stream), &status) == 0 &&
           (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
}

namespace {

constexpr std::size_t chunk_size = std::size_t{1} << 16;

// A regular file, into room made for its size once.
Read read_regular(std::FILE* stream, std::string& bytes, std::size_t size) {
    bytes.reserve(size + 1);
    for (;;) {
        const std::size_t at = bytes.size();
        bytes.resize(at + chunk_size);
        errno = 0;
        const std::size_t count = std::fread(bytes.data() + at, 1, chunk_size, stream);
        bytes.resize(at + count);
        if (count < chunk_size) return {std::ferror(stream) == 0 ? 0 : errno != 0 ? errno : EIO};
    }
}

// Anything else in chunks, joined at the end and released as they are copied, so that nothing
// is copied while the input grows and one over the limit is refused holding no more than the
// limit and a chunk, as the dump does (D9).
Read read_chunks(std::FILE* stream, std::string& bytes, std::size_t limit) {
    std::vector<std::unique_ptr<char[]>> chunks;
    std::size_t size = 0;
    int cause = 0;
    while (size <= limit) {
        chunks.push_back(std::make_unique_for_overwrite<char[]>(chunk_size));
        errno = 0;
        const std::size_t count = std::fread(chunks.back().get(), 1, chunk_size, stream);
        size += count;
        if (count < chunk_size) {
            if (std::ferror(stream) != 0) cause = errno != 0 ? errno : EIO;
            break;
        }
    }
    if (cause != 0 || size > limit) return {cause, size > limit};
    bytes.resize(size);
    for (std::size_t i = 0, at = 0; i < chunks.size(); ++i, at += chunk_size) {
        std::copy_n(chunks[i].get(), std::min(chunk_size, size - at), bytes.data() + at);
        chunks[i].reset();
    }
    return {};
}

} // namespace

Input::~Input() {
    if (map_ != nullptr) munmap(map_, map_size_);
}

Read Input::read(std::FILE* stream, std::size_t limit) {
    try {
        struct stat status {};
        if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) {
            const Read result = read_chunks(stream, copy_, limit);
            bytes_ = copy_;
            return result;
        }
        const auto size = static_cast<std::size_t>(status.st_size);
        const off_t position = ftello(stream);
        const auto from = static_cast<std::size_t>(position > 0 ? position : 0);
        // Mapped, the file's pages are neither cleared nor copied first.
        void* map =
            size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(stream), 0) : MAP_FAILED;
        if (map == MAP_FAILED) {
            const Read result = read_regular(stream, copy_, size);
            bytes_ = copy_;
            return result;
        }
        map_ = map;
        map_size_ = size;
        bytes_ = std::string_view(static_cast<const char*>(map), size).substr(std::min(from, size));
        return {};
    } catch (const std::bad_alloc&) {
        return {ENOMEM};
    }
}

int write_all(std::FILE* stream, std::string_view bytes) {
    errno = 0;
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stream);
    const int cause = errno;
    if (written == bytes.size() && std::fflush(stream) == 0 && std::ferror(stream) == 0) return 0;
    return cause != 0 ? cause : errno != 0 ? errno : EIO;
}

} // namespace arrjson::command
