// The bottom layer of a disk: bytes that a volume, a stick's layout and the journal read and
// write by offset. A device over memory serves the page and the tests; one over a file
// descriptor (pread, pwrite) serves image files and block devices outside the WebAssembly
// build; a window makes a part of another device (one floppy of a stick) a device of its own.
#pragma once

#include "instrument/standard.hpp"

#include "instrument/disk_error.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace instrument {

class Device {
  public:
    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    Device(Device&&) = delete;
    Device& operator=(Device&&) = delete;
    virtual ~Device() = default;

    virtual std::uint64_t size() const = 0;
    // Fills out from offset as far as the device goes: the count read, fewer than asked only
    // where the device ends.
    virtual VolumeResult<std::size_t> read_at(std::uint64_t offset,
                                              std::span<std::uint8_t> out) = 0;
    // Writes all of bytes at offset, which lies with them inside the device.
    virtual VolumeResult<void> write_at(std::uint64_t offset,
                                        std::span<const std::uint8_t> bytes) = 0;
    // Makes every write so far durable.
    virtual VolumeResult<void> sync() = 0;
    // What tells this device from another one of the same path (a file's device and inode, a
    // block device's number) and its size: a journal names it. Empty for memory.
    virtual std::string identity() const { return {}; }
};

// Bytes held by the caller, who keeps them alive; writable unless made over const bytes.
class MemoryDevice final : public Device {
  public:
    explicit MemoryDevice(std::span<std::uint8_t> bytes) : bytes_(bytes), writable_(true) {}
    explicit MemoryDevice(std::span<const std::uint8_t> bytes);

    std::uint64_t size() const override { return bytes_.size(); }
    VolumeResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
    VolumeResult<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    VolumeResult<void> sync() override { return {}; }

  private:
    std::span<std::uint8_t> bytes_;
    bool writable_;
};

// length bytes of another device from offset (cut where that device ends), as a device of its
// own whose offsets count from there; the other device outlives it.
class WindowDevice final : public Device {
  public:
    WindowDevice(Device& under, std::uint64_t offset, std::uint64_t length);

    std::uint64_t size() const override { return length_; }
    VolumeResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
    VolumeResult<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    VolumeResult<void> sync() override { return under_.sync(); }
    std::string identity() const override { return under_.identity(); }

  private:
    Device& under_;
    std::uint64_t offset_;
    std::uint64_t length_;
};

#ifndef __EMSCRIPTEN__
// An image file or a block device, read with pread and written with pwrite in place.
class FileDevice final : public Device {
  public:
    // Opens path to read, or to read and write; refuses a folder and anything that is neither a
    // regular file nor a block device.
    static VolumeResult<std::unique_ptr<FileDevice>> open(const std::string& path, bool writable);
    ~FileDevice() override;

    std::uint64_t size() const override { return size_; }
    VolumeResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
    VolumeResult<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    VolumeResult<void> sync() override;
    std::string identity() const override { return identity_; }

    bool is_block_device() const { return block_device_; }
    const std::string& path() const { return path_; }

  private:
    FileDevice(int fd, std::string path, std::uint64_t size, bool block_device,
               std::string identity)
        : fd_(fd), path_(std::move(path)), size_(size), block_device_(block_device),
          identity_(std::move(identity)) {}
    int fd_;
    std::string path_;
    std::uint64_t size_;
    bool block_device_;
    std::string identity_;
};
#endif

// A write that a commit makes: bytes at an offset of the device.
struct DeviceWrite {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;

    bool operator==(const DeviceWrite&) const = default;
};

} // namespace instrument
