// The volume's reader and writer share these: the FAT's entries and a folder's 32-byte slots.
#pragma once

#include "instrument/volume.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace instrument::fat {

inline std::uint32_t u16le(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (std::uint32_t{b[at + 1]} << 8);
}
inline std::uint32_t u32le(std::span<const std::uint8_t> b, std::size_t at) {
    return u16le(b, at) | (u16le(b, at + 2) << 16);
}
inline void put16le(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
inline void put32le(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    put16le(b, at, v & 0xFFFF);
    put16le(b, at + 2, v >> 16);
}

inline constexpr std::size_t entry_size = 32;

// The boot sector decoded and checked, against the size of bytes where check_size says so.
VolumeResult<VolumeGeometry> read_geometry(std::span<const std::uint8_t> bytes, bool check_size);

// A FAT entry of the first copy; the geometry guarantees that every cluster's entry is there.
std::uint32_t entry(std::span<const std::uint8_t> image, const VolumeGeometry& g,
                    std::uint32_t cluster);
// Sets a FAT entry in every copy, the other half of a shared FAT12 byte kept.
void set_entry(std::span<std::uint8_t> image, const VolumeGeometry& g, std::uint32_t cluster,
               std::uint32_t value);

inline std::uint32_t end_of_chain(const VolumeGeometry& g) {
    return g.type == FatType::fat12 ? 0xFFF : 0xFFFF;
}
inline bool is_end(const VolumeGeometry& g, std::uint32_t value) {
    return value >= (g.type == FatType::fat12 ? 0xFF8u : 0xFFF8u);
}

// The clusters of a chain from first, at most limit of them, or why it stops short of its end:
// a loop, a cluster outside the volume, a free or bad cluster.
VolumeResult<std::vector<std::uint32_t>> chain(std::span<const std::uint8_t> image,
                                               const VolumeGeometry& g, std::uint32_t first,
                                               std::size_t limit);

// The offsets of a folder's slots: the root's, or a subfolder's through its chain.
VolumeResult<std::vector<std::uint64_t>>
folder_slots(std::span<const std::uint8_t> image, const VolumeGeometry& g, std::uint32_t cluster);

// The eleven bytes of a valid 8.3 name ("GIG.ARR" -> "GIG     ARR").
std::array<std::uint8_t, 11> pack_name(std::string_view name);

std::uint32_t dos_date(const DosTime& t);
std::uint32_t dos_clock(const DosTime& t);

} // namespace instrument::fat
