// The FAT volume's on-disk structures, each described once as a table of fields (name, offset,
// size) that both decodes and encodes it (numbers of 1, 2 or 4 bytes, little-endian; longer
// fields as bytes): the boot sector, the 32-byte folder entry and the
// long name's entry. No other code of the volume knows an offset inside them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace instrument::fat {

struct Field {
    std::string_view name;
    std::uint16_t offset;
    std::uint16_t size;
};

// Fills each member from its field of bytes, which hold the whole structure.
class Decoder {
  public:
    explicit Decoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    void operator()(const Field& f, std::uint32_t& member) const {
        member = 0;
        for (std::size_t i = f.size; i-- > 0;)
            member = (member << 8) | bytes_[f.offset + i];
    }
    template <std::size_t N>
    void operator()(const Field& f, std::array<std::uint8_t, N>& member) const {
        std::copy_n(bytes_.begin() + f.offset, std::min<std::size_t>(N, f.size), member.begin());
    }

  private:
    std::span<const std::uint8_t> bytes_;
};

// Writes each member into its field of bytes, leaving every byte that no field covers.
class Encoder {
  public:
    explicit Encoder(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
    void operator()(const Field& f, const std::uint32_t& member) const {
        for (std::size_t i = 0; i < f.size; ++i)
            bytes_[f.offset + i] = static_cast<std::uint8_t>((member >> (8 * i)) & 0xFF);
    }
    template <std::size_t N>
    void operator()(const Field& f, const std::array<std::uint8_t, N>& member) const {
        std::copy_n(member.begin(), std::min<std::size_t>(N, f.size), bytes_.begin() + f.offset);
    }

  private:
    std::span<std::uint8_t> bytes_;
};

// --- The boot sector -----------------------------------------------------------------------------

inline constexpr std::size_t boot_sector_size = 512;
inline constexpr std::uint32_t extended_signature = 0x29;

struct BootSector {
    std::array<std::uint8_t, 11> start{}; // the jump and the OEM name
    std::uint32_t bytes_per_sector = 0;
    std::uint32_t sectors_per_cluster = 0;
    std::uint32_t reserved_sectors = 0;
    std::uint32_t fat_count = 0;
    std::uint32_t root_entries = 0;
    std::uint32_t total_sectors_16 = 0;
    std::uint32_t media = 0;
    std::uint32_t fat_sectors = 0;
    std::uint32_t sectors_per_track = 0;
    std::uint32_t heads = 0;
    std::uint32_t hidden_sectors = 0;
    std::uint32_t total_sectors_32 = 0;
    std::uint32_t drive = 0;
    std::uint32_t signature = 0; // extended_signature where the serial, label and type follow
    std::uint32_t serial = 0;
    std::array<std::uint8_t, 11> label{};
    std::array<std::uint8_t, 8> type{};
    std::array<std::uint8_t, 448> code{};
    std::uint32_t end_mark = 0; // 0xAA55
};

template <typename Visitor, typename Boot>
void map_boot_sector(Visitor& v, Boot& b) {
    v(Field{"start", 0, 11}, b.start);
    v(Field{"bytes_per_sector", 11, 2}, b.bytes_per_sector);
    v(Field{"sectors_per_cluster", 13, 1}, b.sectors_per_cluster);
    v(Field{"reserved_sectors", 14, 2}, b.reserved_sectors);
    v(Field{"fat_count", 16, 1}, b.fat_count);
    v(Field{"root_entries", 17, 2}, b.root_entries);
    v(Field{"total_sectors_16", 19, 2}, b.total_sectors_16);
    v(Field{"media", 21, 1}, b.media);
    v(Field{"fat_sectors", 22, 2}, b.fat_sectors);
    v(Field{"sectors_per_track", 24, 2}, b.sectors_per_track);
    v(Field{"heads", 26, 2}, b.heads);
    v(Field{"hidden_sectors", 28, 4}, b.hidden_sectors);
    v(Field{"total_sectors_32", 32, 4}, b.total_sectors_32);
    v(Field{"drive", 36, 1}, b.drive);
    v(Field{"signature", 38, 1}, b.signature);
    v(Field{"serial", 39, 4}, b.serial);
    v(Field{"label", 43, 11}, b.label);
    v(Field{"type", 54, 8}, b.type);
    v(Field{"code", 62, 448}, b.code);
    v(Field{"end_mark", 510, 2}, b.end_mark);
}

inline BootSector decode_boot_sector(std::span<const std::uint8_t, boot_sector_size> bytes) {
    BootSector b;
    Decoder d(bytes);
    map_boot_sector(d, b);
    return b;
}
inline void encode_boot_sector(const BootSector& b, std::span<std::uint8_t, boot_sector_size> out) {
    Encoder e(out);
    map_boot_sector(e, b);
}

// --- The folder entry ----------------------------------------------------------------------------

inline constexpr std::size_t entry_size = 32;
inline constexpr std::uint8_t free_mark = 0xE5; // the first name byte of a deleted entry
inline constexpr std::uint8_t kanji_e5 = 0x05;  // a first name byte of 0xE5 stored as this
inline constexpr std::uint8_t long_name_attributes = 0x0F;
inline constexpr std::uint32_t lower_base = 0x08;      // case flags: the 8.3 base, extension shown
inline constexpr std::uint32_t lower_extension = 0x10; // in lower case

struct FolderEntry {
    std::array<std::uint8_t, 11> name{}; // 8 and 3, blank-padded
    std::uint32_t attributes = 0;
    std::uint32_t case_flags = 0;
    std::uint32_t created_tenths = 0;
    std::uint32_t created_time = 0;
    std::uint32_t created_date = 0;
    std::uint32_t accessed_date = 0;
    std::uint32_t high_cluster = 0;
    std::uint32_t modified_time = 0;
    std::uint32_t modified_date = 0;
    std::uint32_t first_cluster = 0;
    std::uint32_t size = 0;
};

template <typename Visitor, typename Entry>
void map_folder_entry(Visitor& v, Entry& e) {
    v(Field{"name", 0, 11}, e.name);
    v(Field{"attributes", 11, 1}, e.attributes);
    v(Field{"case_flags", 12, 1}, e.case_flags);
    v(Field{"created_tenths", 13, 1}, e.created_tenths);
    v(Field{"created_time", 14, 2}, e.created_time);
    v(Field{"created_date", 16, 2}, e.created_date);
    v(Field{"accessed_date", 18, 2}, e.accessed_date);
    v(Field{"high_cluster", 20, 2}, e.high_cluster);
    v(Field{"modified_time", 22, 2}, e.modified_time);
    v(Field{"modified_date", 24, 2}, e.modified_date);
    v(Field{"first_cluster", 26, 2}, e.first_cluster);
    v(Field{"size", 28, 4}, e.size);
}

// A long name's piece: 13 UTF-16 units in three runs, before the 8.3 entry it belongs to.
struct LongNameEntry {
    std::uint32_t order = 0; // 0x40 on the last piece (the first met), the number in the low 5 bits
    std::array<std::uint8_t, 10> units_1{};
    std::uint32_t attributes = 0;
    std::uint32_t kind = 0;
    std::uint32_t checksum = 0; // of the 8.3 name that it belongs to
    std::array<std::uint8_t, 12> units_2{};
    std::uint32_t first_cluster = 0;
    std::array<std::uint8_t, 4> units_3{};
};

template <typename Visitor, typename Entry>
void map_long_name_entry(Visitor& v, Entry& e) {
    v(Field{"order", 0, 1}, e.order);
    v(Field{"units_1", 1, 10}, e.units_1);
    v(Field{"attributes", 11, 1}, e.attributes);
    v(Field{"kind", 12, 1}, e.kind);
    v(Field{"checksum", 13, 1}, e.checksum);
    v(Field{"units_2", 14, 12}, e.units_2);
    v(Field{"first_cluster", 26, 2}, e.first_cluster);
    v(Field{"units_3", 28, 4}, e.units_3);
}

inline FolderEntry decode_entry(std::span<const std::uint8_t, entry_size> bytes) {
    FolderEntry e;
    Decoder d(bytes);
    map_folder_entry(d, e);
    return e;
}
inline void encode_entry(const FolderEntry& e, std::span<std::uint8_t, entry_size> out) {
    Encoder en(out);
    map_folder_entry(en, e);
}

} // namespace instrument::fat
