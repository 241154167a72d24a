// An emulator's stick as it lies: floppies back to back at a stride (a raw stick, from byte 0
// or from an MBR's first partition), or one floppy to a partition (MBR up to 4, GPT up to 128),
// or a single volume that is no stick at all. A probe reads only each slot's boot sector.
#pragma once

#include "instrument/standard.hpp"

#include "instrument/device.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace instrument {

// The strides at which an emulator's raw stick holds its floppies.
inline constexpr std::array<std::uint64_t, 2> stick_strides = {std::uint64_t{1536} * 1024,
                                                               std::uint64_t{1600} * 1024};

struct Floppy {
    std::uint32_t number = 0; // from 0: the N of STICK@N
    std::uint64_t offset = 0; // of its first byte in the device
    std::uint64_t length = 0; // its slot's or partition's bytes (a last slot may be cut short)
    bool formatted = false;   // its first sector is a boot sector that fits its slot

    bool operator==(const Floppy&) const = default;
};

struct StickLayout {
    enum class Kind : std::uint8_t {
        volume, // one volume from byte 0: an image, not a stick
        raw,    // slots at a stride from base
        mbr,    // a floppy to each MBR partition
        gpt,    // a floppy to each GPT partition
    };
    Kind kind = Kind::volume;
    std::uint64_t stride = 0;     // raw only
    std::uint64_t base = 0;       // raw only: where slot 0 begins
    std::vector<Floppy> floppies; // a volume's one floppy is the whole device

    bool operator==(const StickLayout&) const = default;
};

// The layout of the device. A raw stick's stride is the one at which more slots hold a boot
// sector that fits a floppy; a tie between strides with more than slot 0 formatted is refused
// with both counts (a volume with bytes behind it, slot 0 alone, is a volume). Refused where
// no layout fits (not_a_stick) or the device fails.
VolumeResult<StickLayout> probe_stick(Device& device);

// The floppy numbered number, or no_floppy ("has no floppy 12: it holds 12, numbered 0 to 11").
VolumeResult<Floppy> floppy_of(const StickLayout& layout, std::uint64_t number);

// Whether bytes begin with a boot sector whose parameters agree with each other.
bool is_boot_sector(std::span<const std::uint8_t> bytes);

} // namespace instrument
