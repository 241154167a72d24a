// Devices over memory and windows of other devices, and writes applied without a journal.
#include "instrument/device.hpp"
#include "instrument/journal.hpp"

#include <algorithm>
#include <cerrno>

namespace instrument {

namespace {

// Whether length bytes from offset lie inside size bytes, in a form that cannot overflow.
bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    // offset is tested first so that size - offset cannot wrap. Zero bytes at offset == size count
    // as inside.
    return offset <= size && length <= size - offset;
}

} // namespace

MemoryDevice::MemoryDevice(std::span<const std::uint8_t> bytes)
    // Never written through: writable_ guards every write.
    : bytes_(const_cast<std::uint8_t*>(bytes.data()), bytes.size()), writable_(false) {}

// Running into the end is no error: 16 bytes asked at offset 90 of 100 give 10, and an offset at
// or behind the end gives 0. Callers must look at the count.
VolumeResult<std::size_t> MemoryDevice::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset >= bytes_.size()) return std::size_t{0};
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
    return n;
}

VolumeResult<void> MemoryDevice::write_at(std::uint64_t offset,
                                          std::span<const std::uint8_t> bytes) {
    if (!writable_) return VolumeError::io(EROFS, "write");
    // Unlike a read, a write is never shortened: it fits whole or nothing is copied.
    if (!inside(offset, bytes.size(), bytes_.size())) return VolumeError::io(ENOSPC, "write");
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return {};
}

// Both values are cut to what the device underneath holds, so offset_ + length_ never exceeds its
// size at this moment. length_ is worked out from the cut offset_, which therefore has to be
// declared before it in the class.
WindowDevice::WindowDevice(Device& under, std::uint64_t offset, std::uint64_t length)
    : under_(under), offset_(std::min(offset, under.size())),
      length_(std::min(length, under.size() - offset_)) {}

VolumeResult<std::size_t> WindowDevice::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset >= length_) return std::size_t{0};
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - offset));
    // Cutting out to n keeps bytes behind the window from being read, even where the device
    // underneath goes on.
    return under_.read_at(offset_ + offset, out.first(n));
}

VolumeResult<void> WindowDevice::write_at(std::uint64_t offset,
                                          std::span<const std::uint8_t> bytes) {
    // Checked against the window's own length, before the offset is shifted to the device
    // underneath.
    if (!inside(offset, bytes.size(), length_)) return VolumeError::io(ENOSPC, "write");
    return under_.write_at(offset_ + offset, bytes);
}

VolumeResult<void> apply_writes(Device& device, std::span<const DeviceWrite> writes) {
    // Writes go out in list order, so where two overlap the later one stands. The first failure
    // ends the run without a sync, and the writes before it are not undone.
    for (const DeviceWrite& w : writes)
        if (auto done = device.write_at(w.offset, w.bytes); !done) return done;
    return device.sync();
}

} // namespace instrument
