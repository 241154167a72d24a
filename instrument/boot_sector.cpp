// The boot sector's parameters: decoded through its field table and checked against each other.
#include "instrument/volume_parts.hpp"

namespace instrument::fat {

namespace {

// Turns a boot sector into a VolumeGeometry, or into an error naming the first thing found wrong.
// read_geometry copies the decoded fields into the geometry and checks them as it goes, so that
// the later arithmetic divides by values already known to be nonzero. data_offset then works from
// those filled-in fields, and its result leads to the cluster count, the FAT type and last the
// check that the FAT is large enough.
VolumeError not_a_volume(std::string what) {
    return {VolumeError::Kind::not_a_volume, {}, std::move(what)};
}

// n & (n - 1) clears the lowest set bit: 8 & 7 is 0, but 12 & 11 leaves 8. Zero would pass that
// test, so it is ruled out first.
bool power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

} // namespace

VolumeResult<VolumeGeometry> read_geometry(std::span<const std::uint8_t, boot_sector_size> sector) {
    using std::to_string;
    const BootSector b = decode_boot_sector(sector);
    if (b.start[0] != 0xEB && b.start[0] != 0xE9)
        return not_a_volume("its boot sector does not begin with a jump");
    VolumeGeometry g;
    g.bytes_per_sector = b.bytes_per_sector;
    if (g.bytes_per_sector < 512 || g.bytes_per_sector > 4096 || !power_of_two(g.bytes_per_sector))
        return not_a_volume(to_string(g.bytes_per_sector) + " bytes per sector");
    g.sectors_per_cluster = b.sectors_per_cluster;
    if (!power_of_two(g.sectors_per_cluster))
        return not_a_volume(to_string(g.sectors_per_cluster) + " sectors per cluster");
    g.reserved_sectors = b.reserved_sectors;
    if (g.reserved_sectors == 0) return not_a_volume("0 reserved sectors");
    g.fat_count = b.fat_count;
    if (g.fat_count == 0 || g.fat_count > 4)
        return not_a_volume(to_string(g.fat_count) + " FAT copies");
    g.fat_sectors = b.fat_sectors;
    if (g.fat_sectors == 0) return not_a_volume("a FAT32 volume, which is not read");
    g.root_entries = b.root_entries;
    if (g.root_entries == 0) return not_a_volume("a root folder of 0 entries");
    // The 16-bit count wins when it is set; the 32-bit one is read only when the former is 0.
    g.total_sectors = b.total_sectors_16 != 0 ? b.total_sectors_16 : b.total_sectors_32;
    if (g.total_sectors == 0) return not_a_volume("0 sectors");
    g.media = static_cast<std::uint8_t>(b.media);
    if (g.media != 0xF0 && g.media < 0xF8)
        return not_a_volume("a media byte of " + to_string(g.media));
    // data_offset reads g itself, so bytes_per_sector and root_entries must be set by now.
    // Refusing meta >= total_sectors also keeps the unsigned subtraction below from wrapping.
    const std::uint64_t meta = g.data_offset() / g.bytes_per_sector;
    if (meta >= g.total_sectors)
        return not_a_volume(to_string(g.total_sectors) + " sectors leave no room for data");
    // Rounds down: sectors left at the end that fill no whole cluster are not counted.
    g.clusters = static_cast<std::uint32_t>((g.total_sectors - meta) / g.sectors_per_cluster);
    if (g.clusters == 0)
        return not_a_volume(to_string(g.total_sectors) + " sectors leave no room for a cluster");
    // The cluster count alone decides the FAT type (below 4085 FAT12, below 65525 FAT16), as DOS
    // decides it, whatever the boot sector's type label says.
    if (g.clusters >= 65525)
        return not_a_volume(to_string(g.clusters) + " clusters, a FAT32 volume, which is not read");
    g.type = g.clusters < 4085 ? FatType::fat12 : FatType::fat16;
    // Clusters are numbered from 2, so the FAT has two entries ahead of the first cluster's.
    const std::uint64_t entries = std::uint64_t{g.clusters} + 2;
    // A FAT12 entry takes a byte and a half, rounded up in total: 2847 clusters make 2849 entries
    // and need (8547 + 1) / 2 = 4274 bytes, which 9 sectors of 512 hold.
    const std::uint64_t fat_needs = g.type == FatType::fat12 ? (entries * 3 + 1) / 2 : entries * 2;
    if (std::uint64_t{g.fat_sectors} * g.bytes_per_sector < fat_needs)
        return not_a_volume("its FAT holds " +
                            to_string(std::uint64_t{g.fat_sectors} * g.bytes_per_sector) +
                            " bytes, too few for " + to_string(g.clusters) + " clusters");
    return g;
}

} // namespace instrument::fat

namespace instrument {

std::uint64_t VolumeGeometry::data_offset() const {
    // Rounds up, as a partly used last sector still belongs to the root folder: 7200 bytes of
    // entries at 512 per sector give 7711 / 512 = 15 sectors. bytes_per_sector must not be 0 here.
    const std::uint64_t root_sectors =
        (std::uint64_t{root_entries} * fat::entry_size + bytes_per_sector - 1) / bytes_per_sector;
    return root_offset() + root_sectors * bytes_per_sector;
}

} // namespace instrument
