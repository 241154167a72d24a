// Stand-in for cli/output.hpp until the commands' shared way out is merged: the same names, a
// plain new-file-and-rename and flock(2).
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace cli {

// An empty error is success, so "return {}" reports that all went well and a text reports what did
// not. The bool conversion is explicit, which keeps an Outcome from slipping into arithmetic.
struct [[nodiscard]] Outcome {
    std::string error;
    explicit operator bool() const { return error.empty(); }
};

// The bytes go to a sibling in the same folder, so the rename stays within one file system and a
// reader of path meets either the old content or the new, whole. The first failure is kept in
// cause, and each later step is skipped or cannot overwrite it.
inline Outcome replace_file(const std::string& path, std::string_view bytes) {
    const std::string temporary = path + ".arrtool-new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return {path + ": " + std::strerror(errno)};
    struct stat old {};
    int cause = 0;
    // An existing file hands its permission bits on. Where there is none, stat fails without
    // counting as an error and the mode from open stays.
    if (::stat(path.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) cause = errno;
    std::size_t done = 0;
    // write may take less than it is offered: of 10 bytes with 4 taken, the next call offers 6
    // from offset 4.
    while (cause == 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0)
            cause = errno;
        else
            done += static_cast<std::size_t>(n);
    }
    // Closed before the rename, since close can report a late write error and path must then keep
    // its old content.
    if (::close(fd) != 0 && cause == 0) cause = errno;
    if (cause == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) cause = errno;
    if (cause != 0) {
        ::unlink(temporary.c_str());
        return {path + ": " + std::strerror(cause)};
    }
    return {};
}

class EditLock {
  public:
    EditLock() = default;
    EditLock(const EditLock&) = delete;
    EditLock& operator=(const EditLock&) = delete;
    ~EditLock() { release(); }
    Outcome acquire(const std::string& path) {
        for (;;) {
            descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            // A path that cannot be opened, such as one not created yet, gives success with no
            // lock held.
            if (descriptor_ < 0) return {};
            if (::flock(descriptor_, LOCK_EX) != 0) return {path + ": " + std::strerror(errno)};
            struct stat held {};
            struct stat now {};
            // While flock waited, the previous holder may have renamed a new file over path, as
            // replace_file does. The lock would then sit on the replaced file, so inode and device
            // must match or the loop starts again.
            if (::fstat(descriptor_, &held) == 0 && ::stat(path.c_str(), &now) == 0 &&
                held.st_ino == now.st_ino && held.st_dev == now.st_dev)
                return {};
            release();
        }
    }
    // Closing the descriptor drops the lock. The -1 lets the destructor run after an explicit
    // release without closing a reused number.
    void release() {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = -1;
    }

  private:
    int descriptor_ = -1;
};

} // namespace cli
