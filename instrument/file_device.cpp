// Image files and block devices read with pread and written with pwrite, in place.
#include "instrument/device.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace instrument {

// Opens a regular file or block device and reads and writes it at given offsets through one
// descriptor, which the FileDevice owns and closes. read_at and write_at carry on after partial
// transfers and interrupting signals, so a caller sees one whole transfer, an error, or a read cut
// off by the end. Failed system calls come back as a VolumeError made from errno.
VolumeResult<std::unique_ptr<FileDevice>> FileDevice::open(const std::string& path, bool writable) {
    struct stat status {};
    // The kind is needed before opening: it decides on O_EXCL, and opening a FIFO to read could
    // wait for a writer.
    if (::stat(path.c_str(), &status) != 0) return VolumeError::io(errno, "open");
    const bool block = S_ISBLK(status.st_mode);
    if (S_ISDIR(status.st_mode)) return VolumeError::io(EISDIR, "open");
    if (!block && !S_ISREG(status.st_mode))
        return VolumeError{
            VolumeError::Kind::not_a_volume, {}, "it is neither a file nor a block device"};
    // O_EXCL on a block device fails while the kernel has it mounted: never written under a
    // mounted file system.
    const int flags = (writable ? O_RDWR | (block ? O_EXCL : 0) : O_RDONLY) | O_CLOEXEC | O_NOCTTY;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return VolumeError::io(errno, "open");
    // Size and identity are taken from the open descriptor, as the path may lead elsewhere by now.
    if (::fstat(fd, &status) != 0) {
        // close may overwrite errno, so it is saved first.
        const int error = errno;
        ::close(fd);
        return VolumeError::io(error, "open");
    }
    std::uint64_t bytes = static_cast<std::uint64_t>(status.st_size);
    if (block) {
        // st_size does not give a block device's size, so the end is sought instead. The moved
        // file position does no harm: pread and pwrite take their own offsets.
        const off_t end = ::lseek(fd, 0, SEEK_END);
        bytes = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    }
    // A block device's number passes to whatever is plugged in next: its size goes with it.
    std::string name =
        block ? "block " + std::to_string(status.st_rdev) + " " + std::to_string(bytes)
              : "file " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    return std::unique_ptr<FileDevice>(new FileDevice(fd, path, bytes, block, std::move(name)));
}

FileDevice::~FileDevice() { ::close(fd_); }

// Returns fewer bytes than asked only when the end is reached. That is no error here, so the
// caller must compare the count.
VolumeResult<std::size_t> FileDevice::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t have = 0;
    while (have < out.size()) {
        const ssize_t got =
            ::pread(fd_, out.data() + have, out.size() - have, static_cast<off_t>(offset + have));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return VolumeError::io(errno, "read");
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    return have;
}

VolumeResult<void> FileDevice::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                     static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return VolumeError::io(errno, "write");
        done += static_cast<std::size_t>(put);
    }
    // A write past the end makes a file longer, and size_ follows it; a write inside leaves size_
    // alone.
    if (offset + bytes.size() > size_) size_ = offset + bytes.size();
    return {};
}

// pwrite may leave the data in the kernel's cache; fsync waits until it has been handed to the
// device.
VolumeResult<void> FileDevice::sync() {
    if (::fsync(fd_) != 0) return VolumeError::io(errno, "sync");
    return {};
}

} // namespace instrument
