/*
 * Reads a command's whole input, writes its whole output, answers the shared options and turns
 * exceptions into an exit status. Input::read maps a regular file, reads it into copy_ if it
 * cannot be mapped, and gathers anything else through a Slurp. In each case bytes_ is only a view
 * of the map or of copy_, so it must not outlive the Input. Read and write failures come back as
 * errno values.
 */
#include "json/command.hpp"

#include "dump/slurp.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

namespace arrjson::command {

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
        // Only a short count ends the loop, so a file of exactly 131072 bytes takes a third pass
        // that reads 0.
        if (count < chunk_size) return {std::ferror(stream) == 0 ? 0 : errno != 0 ? errno : EIO};
    }
}

// Anything else in chunks, as the dump reads it.
Read read_chunks(std::FILE* stream, std::string& bytes, std::size_t limit) {
    arrdump::Slurp slurp;
    if (const int cause = slurp.read(stream, limit); cause != 0) return {cause};
    // The error stays 0 here, so a caller must test too_large as well.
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
        // A failed ftello gives -1, which counts as the start.
        const off_t position = ftello(stream);
        const auto from = static_cast<std::size_t>(position > 0 ? position : 0);
        // Mapped, the file's pages are neither cleared nor copied first.
        void* map =
            size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(stream), 0) : MAP_FAILED;
        // mmap refuses a length of 0, so a file that reports no size is read instead.
        if (map == MAP_FAILED) {
            const Read result = read_regular(stream, copy_, size);
            bytes_ = copy_;
            return result;
        }
        map_ = map;
        map_size_ = size;
        // The map starts at byte 0, and the view skips what was already consumed: size 100 at
        // position 30 leaves 70 bytes. Without min, a position past the end would make substr
        // throw.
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
    // EIO keeps a failure from returning 0 when no call set errno.
    return cause != 0 ? cause : errno != 0 ? errno : EIO;
}

std::optional<int> answer_common_option(const Program& program, std::string_view arg) {
    if (arg == "--help")
        std::fputs(program.help, stdout);
    else if (arg == "--version")
        std::printf("%s (arrdump) %s\n", program.name, ARRDUMP_VERSION);
    else
        return std::nullopt;
    // Writing nothing still flushes and tests ferror, which catches a failure of the unchecked
    // prints above.
    return write_all(stdout, "") == 0 ? exit_success : exit_failure;
}

int misuse(const Program& program, const std::string& problem) {
    std::fprintf(stderr, "%s: %s (%s)\n", program.name, problem.c_str(), program.usage);
    return exit_usage;
}

int guarded(const char* program, int (*run)(int, char**), int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler must come first.
        std::fprintf(stderr, "%s: %s\n", program, std::strerror(ENOMEM));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
    }
    return 1;
}

} // namespace arrjson::command
