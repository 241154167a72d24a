#include "json/command.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <new>

namespace arrjson::command {

bool can_seek(std::FILE* stream) {
    struct stat status {};
    return fstat(fileno(stream), &status) == 0 &&
           (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
}

int read_all(std::FILE* stream, std::string& bytes, std::size_t limit) {
    constexpr std::size_t chunk = std::size_t{1} << 16;
    try {
        struct stat status {};
        if (fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
            bytes.reserve(static_cast<std::size_t>(status.st_size) + 1);
        while (bytes.size() <= limit) {
            const std::size_t at = bytes.size();
            bytes.resize(at + chunk);
            errno = 0;
            const std::size_t count = std::fread(bytes.data() + at, 1, chunk, stream);
            bytes.resize(at + count);
            if (count < chunk) return std::ferror(stream) == 0 ? 0 : errno != 0 ? errno : EIO;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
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
