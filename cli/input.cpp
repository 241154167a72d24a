#include "cli/input.hpp"

#include "cli/program.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace cli {

InputFile::InputFile(std::string_view path) {
    if (path == "-") {
        stream_ = stdin;
        return;
    }
    const std::string name(path);
    stream_ = std::fopen(name.c_str(), "rb");
    owned_ = stream_ != nullptr;
    if (stream_ == nullptr) error_ = errno;
}

InputFile::~InputFile() { close(); }

void InputFile::close() {
    if (owned_) std::fclose(stream_);
    owned_ = false;
    stream_ = nullptr;
}

bool can_seek(std::FILE* stream) {
    struct stat status {};
    return fstat(fileno(stream), &status) == 0 &&
           (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
}

int Slurp::read(std::FILE* stream, std::size_t limit) {
    try {
        while (size_ <= limit) {
            // Left unset: fread fills what is used.
            chunks_.emplace_back(new std::uint8_t[chunk_size]);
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
        const std::size_t count = std::min(chunk_size, size_ - at);
        if (count > 0) std::memcpy(into + at, chunk.get(), count);
        at += count;
        chunk.reset();
    }
    chunks_.clear();
}

std::string Read::line(std::string_view path) const {
    if (error != 0) return errno_line(path, error);
    if (too_large) return too_large_line(path);
    return {};
}

std::string too_large_line(std::string_view path) {
    return std::string(path) + " is too large to read from a pipe";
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

// Anything else in chunks, as the dump reads it.
Read read_chunks(std::FILE* stream, std::string& bytes, std::size_t limit) {
    Slurp slurp;
    if (const int cause = slurp.read(stream, limit); cause != 0) return {cause};
    if (slurp.size() > limit) return {0, true};
    bytes.resize(slurp.size());
    slurp.move_to(reinterpret_cast<std::uint8_t*>(bytes.data()));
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

} // namespace cli
