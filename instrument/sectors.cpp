// A volume's sectors over its device: metadata kept once read, edits held until committed.
#include "instrument/volume_parts.hpp"

#include <algorithm>

namespace instrument::fat {

// Reads and writes a volume by byte offset while holding edits in memory as whole sectors. write()
// puts edited sectors in changed_, and changes() lists them as device writes for a caller to carry
// out. Lookups take an edited sector first, then one in kept_, which holds sectors read with keep
// set, and go to the device last. undo_ holds what edited sectors had before, for undo() to put
// back. base and length are cut to the device's size, and unedited bytes beyond length read as
// zero.
Sectors::Sectors(Device& device, std::uint64_t base, std::uint64_t length,
                 std::uint32_t sector_size)
    : device_(&device), base_(std::min(base, device.size())),
      length_(std::min(length, device.size() - base_)), sector_size_(sector_size) {}

// Goes straight to the device, so callers look in held_at() first. The buffer starts as zeros:
// with 512-byte sectors and a length of 1000, sector 1 gets 488 bytes and ends in 24 zeros.
VolumeResult<std::vector<std::uint8_t>> Sectors::fetch(std::uint64_t index, std::uint64_t count) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count * sector_size_), 0);
    const std::uint64_t at = index * sector_size_;
    if (at < length_) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), length_ - at));
        auto got = device_->read_at(base_ + at, std::span<std::uint8_t>(bytes).first(n));
        if (!got) return got.error();
    }
    return bytes;
}

VolumeResult<std::vector<std::uint8_t>> Sectors::sector(std::uint64_t index, bool keep) {
    if (const auto* bytes = held_at(index)) return *bytes;
    auto bytes = fetch(index, 1);
    if (!bytes) return bytes.error();
    if (keep) kept_.emplace(index, *bytes);
    return bytes;
}

VolumeResult<void> Sectors::read(std::uint64_t offset, std::span<std::uint8_t> out, bool keep) {
    // For no bytes at offset 0, the subtraction for last would wrap round.
    if (out.empty()) return {};
    const std::uint64_t first = offset / sector_size_;
    const std::uint64_t last = (offset + out.size() - 1) / sector_size_;
    // Data that no edit touched comes from the device in one read.
    if (!keep && offset < length_) {
        // lower_bound gives the first edited sector at or after first. With edits in sectors 3 and
        // 9, a read of 4 to 8 finds 9, which is past last, so it is untouched.
        const bool untouched = changed_.empty() || changed_.lower_bound(first) == changed_.end() ||
                               changed_.lower_bound(first)->first > last;
        if (untouched) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - offset));
            auto got = device_->read_at(base_ + offset, out.first(n));
            if (!got) return got.error();
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(*got), out.end(), std::uint8_t{0});
            return {};
        }
    }
    return read_held(offset, out, keep);
}

// Use the pointer before the next write() or undo(), which can replace or erase the vector.
const std::vector<std::uint8_t>* Sectors::held_at(std::uint64_t index) const {
    if (auto changed = changed_.find(index); changed != changed_.end()) return &changed->second;
    if (auto kept = kept_.find(index); kept != kept_.end()) return &kept->second;
    return nullptr;
}

VolumeResult<void> Sectors::read_held(std::uint64_t offset, std::span<std::uint8_t> out,
                                      bool keep) {
    const std::uint64_t first = offset / sector_size_;
    const std::uint64_t last = (offset + out.size() - 1) / sector_size_;
    // The part of sectors [index, end), whose bytes are given, that out asks for.
    const auto put = [&](std::uint64_t index, std::uint64_t end,
                         const std::vector<std::uint8_t>& bytes) {
        // With 512-byte sectors, 600 bytes from offset 700 take 324 bytes of sector 1, from its
        // byte 188, then 276 bytes of sector 2, placed at 324 in out.
        const std::uint64_t start = index * sector_size_;
        const std::uint64_t from = std::max(offset, start);
        const std::uint64_t to = std::min(offset + out.size(), end * sector_size_);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from - start),
                    static_cast<std::size_t>(to - from),
                    out.begin() + static_cast<std::ptrdiff_t>(from - offset));
    };
    // Sectors held come from memory; those between them in one device read for each run, as a
    // folder's sectors are read a run at a time.
    for (std::uint64_t index = first; index <= last;) {
        if (const auto* bytes = held_at(index)) {
            put(index, index + 1, *bytes);
            ++index;
            continue;
        }
        // The run stops at the first held sector: for 4 to 8 with 6 held, the device is read for 4
        // to 5 and for 7 to 8.
        std::uint64_t end = index + 1;
        while (end <= last && held_at(end) == nullptr)
            ++end;
        auto run = fetch(index, end - index);
        if (!run) return run.error();
        if (keep)
            for (std::uint64_t i = index; i < end; ++i) {
                const auto from = static_cast<std::ptrdiff_t>((i - index) * sector_size_);
                kept_.emplace(i, std::vector<std::uint8_t>(run->begin() + from,
                                                           run->begin() + from + sector_size_));
            }
        put(index, end, *run);
        index = end;
    }
    return {};
}

VolumeResult<void> Sectors::write(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::uint64_t index = (offset + done) / sector_size_;
        const std::size_t from = static_cast<std::size_t>((offset + done) % sector_size_);
        const std::size_t n = std::min<std::size_t>(sector_size_ - from, bytes.size() - done);
        std::vector<std::uint8_t> sector_bytes;
        if (from == 0 && n == sector_size_) {
            sector_bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(done),
                                bytes.begin() + static_cast<std::ptrdiff_t>(done + n));
        } else {
            // Only a sector written in part needs its old bytes. sector() finds earlier edits
            // first, so this one builds on them. If the read fails, sectors already done stay in
            // changed_ until undo().
            auto old = sector(index, false);
            if (!old) return old.error();
            sector_bytes = std::move(*old);
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(done), n,
                        sector_bytes.begin() + static_cast<std::ptrdiff_t>(from));
        }
        kept_.erase(index);
        // Only the first edit since undo_ was cleared is recorded, as a later one would save
        // edited bytes over the older state. An empty vector marks a sector that had no edit
        // before, and undo() then erases it from changed_.
        if (!undo_.contains(index)) {
            const auto before = changed_.find(index);
            undo_.emplace(index,
                          before == changed_.end() ? std::vector<std::uint8_t>{} : before->second);
        }
        changed_[index] = std::move(sector_bytes);
        done += n;
    }
    return {};
}

void Sectors::undo() {
    for (auto& [index, before] : undo_) {
        if (!before.empty())
            changed_[index] = std::move(before);
        else
            changed_.erase(index);
    }
    undo_.clear();
}

std::vector<DeviceWrite> Sectors::changes() const {
    std::vector<DeviceWrite> writes;
    std::uint64_t next = 0;
    for (const auto& [index, bytes] : changed_) {
        // Neighbouring sectors join into one write, which relies on changed_ being in ascending
        // order: 5, 6 and 9 give two writes. The test for empty is needed because next starts at
        // 0, so an edited sector 0 would otherwise have no write to join.
        if (writes.empty() || index != next) writes.push_back({base_ + index * sector_size_, {}});
        writes.back().bytes.insert(writes.back().bytes.end(), bytes.begin(), bytes.end());
        next = index + 1;
    }
    return writes;
}

} // namespace instrument::fat
