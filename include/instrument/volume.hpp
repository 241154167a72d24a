// A FAT12 or FAT16 volume (a floppy image, or one floppy of an emulator's stick) over bytes in
// memory: its folders and files read, and files written, replaced, deleted and renamed in place.
//
// A volume is read as far as it is sound: a cluster chain or folder that loops, leaves the
// volume or disagrees with a file's size is damage, reported with the file named and never
// followed. A write is refused, and changes no byte, where the volume is damaged anywhere, its
// FAT copies disagree, or the space runs out; a write that is done changes only the file's
// clusters, its FAT entries (every copy alike) and its folder entry. New names are 8.3 and upper
// case, as DOS writes them.
#pragma once

#include "instrument/standard.hpp"

#include "instrument/expected.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace instrument {

// --- Refusals ---------------------------------------------------------------------------------

struct VolumeError {
    enum class Kind : std::uint8_t {
        not_a_volume, // no boot sector, or one whose parameters disagree (what: which)
        cut_short,    // the image ends before the volume its boot sector counts
        damaged,      // a chain or folder is unsound (file: which, what: how)
        read_only,    // the FAT copies disagree: read from the first, never written
        no_such_file, // file: the path asked for
        is_folder,    // file: a folder where a file was asked for
        not_a_folder, // file: a file where a folder was asked for
        exists,       // file: the name a rename would take is another file's
        bad_name,     // file: a name that is not 8.3 in upper case (what: why)
        full,         // needed and free in bytes, or what: the root folder's entries
        not_a_stick,  // no boot sector at floppies 0 and 1 at either stride
    };
    Kind kind;
    std::string file; // the path inside the volume, where one is concerned
    std::string what; // the rest of the reason, without the image's path
    std::uint64_t needed = 0;
    std::uint64_t free = 0;

    bool operator==(const VolumeError&) const = default;
};

// The line that says why, for the image at path, without a line break:
// "disk.img is not a FAT volume: 0 bytes per sector", "disk.img::GIG.ARR is damaged: its
// cluster chain loops back to cluster 7", "disk.img is full: 12 KB needed, 4 KB free".
std::string message(std::string_view path, const VolumeError& error);

template <typename T>
using VolumeResult = Expected<T, VolumeError>;

// --- Parts --------------------------------------------------------------------------------------

enum class FatType : std::uint8_t { fat12, fat16 };

// A date and time as a folder entry holds it (local time, seconds even, years 1980-2107).
struct DosTime {
    int year = 1980;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool operator==(const DosTime&) const = default;
};
// The local time at t, as a folder entry can hold it.
DosTime dos_time(std::time_t t);

// The boot sector's parameters, decoded and checked against each other.
struct VolumeGeometry {
    std::uint32_t bytes_per_sector = 0;
    std::uint32_t sectors_per_cluster = 0;
    std::uint32_t reserved_sectors = 0;
    std::uint32_t fat_count = 0;
    std::uint32_t root_entries = 0;
    std::uint32_t total_sectors = 0;
    std::uint32_t fat_sectors = 0;
    std::uint8_t media = 0;
    FatType type = FatType::fat12;
    std::uint32_t clusters = 0; // data clusters, numbered 2 to clusters + 1

    std::uint64_t cluster_bytes() const {
        return std::uint64_t{bytes_per_sector} * sectors_per_cluster;
    }
    std::uint64_t volume_bytes() const { return std::uint64_t{bytes_per_sector} * total_sectors; }
    std::uint64_t fat_offset(std::uint32_t copy) const {
        return (reserved_sectors + std::uint64_t{copy} * fat_sectors) * bytes_per_sector;
    }
    std::uint64_t root_offset() const { return fat_offset(fat_count); }
    std::uint64_t data_offset() const;
    std::uint64_t cluster_offset(std::uint32_t cluster) const {
        return data_offset() + (cluster - 2) * cluster_bytes();
    }
};

inline constexpr std::uint8_t attribute_read_only = 0x01;
inline constexpr std::uint8_t attribute_hidden = 0x02;
inline constexpr std::uint8_t attribute_system = 0x04;
inline constexpr std::uint8_t attribute_label = 0x08;
inline constexpr std::uint8_t attribute_folder = 0x10;
inline constexpr std::uint8_t attribute_archive = 0x20;

// A file or folder in a folder.
struct VolumeEntry {
    std::string name;       // the long name where there is one, else the 8.3 name
    std::string short_name; // "GIG.ARR"
    std::string path;       // from the root, '/' between folders: "SONGS/GIG.ARR"
    std::uint32_t size = 0;
    std::uint8_t attributes = 0;
    DosTime modified;
    std::uint32_t first_cluster = 0;
    std::string damage; // why its chain is unsound (without the path), empty when it is sound

    // Where it lies: its 32-byte entry and the long name's entries before it, and the first
    // cluster of the folder that holds it (0 for the root).
    std::uint64_t entry_offset = 0;
    std::vector<std::uint64_t> long_name_offsets;
    std::uint32_t folder_cluster = 0;

    bool is_folder() const { return (attributes & attribute_folder) != 0; }
};

// Every entry of a volume, folders before what they hold, and the damage met on the way.
struct VolumeListing {
    std::vector<VolumeEntry> entries;
    std::vector<VolumeError> damage;
};

// --- The volume --------------------------------------------------------------------------------

// A view of the volume at the start of bytes: the bytes must outlive it.
class Volume {
  public:
    // The boot sector checked, the FAT copies compared; bytes may run on behind the volume.
    static VolumeResult<Volume> open(std::span<const std::uint8_t> bytes);

    const VolumeGeometry& geometry() const { return geometry_; }
    // Empty when the volume may be written; else why not ("its FAT copies 1 and 2 disagree ...").
    const std::string& read_only_reason() const { return read_only_; }
    // The label of the root folder's label entry, else of the boot sector, without trailing
    // blanks; empty when there is none.
    std::string label() const;
    std::uint64_t free_bytes() const;

    // The entries of one folder ("" is the root), or why it cannot be read.
    VolumeResult<std::vector<VolumeEntry>> folder(std::string_view path) const;
    // Every entry, each file's chain checked (VolumeEntry::damage), as far as the folders can be
    // read.
    VolumeListing walk() const;
    // The entry at path (folders separated by '/', names matched as DOS does, without regard to
    // case, long or 8.3).
    VolumeResult<VolumeEntry> find(std::string_view path) const;
    // A file's bytes through its cluster chain.
    VolumeResult<std::vector<std::uint8_t>> read(const VolumeEntry& entry) const;
    VolumeResult<std::vector<std::uint8_t>> read(std::string_view path) const;
    // The first damage anywhere (a chain, a folder, a cluster that two files share), or that
    // the FAT copies disagree: what a write first asks.
    VolumeResult<void> check_writable() const;

  private:
    Volume(std::span<const std::uint8_t> bytes, const VolumeGeometry& geometry)
        : bytes_(bytes), geometry_(geometry) {}
    std::span<const std::uint8_t> bytes_;
    VolumeGeometry geometry_;
    std::string read_only_;
};

// What a reader needs of a volume, so that it can leave the free space unread: given the boot
// sector, the bytes up to the first cluster (the boot sector, the FATs, the root folder); given
// those, the bytes up to the end of the last cluster in use. 0 where the boot sector is not one.
// The bytes behind that are free: a sound chain or folder never reaches them, and a view of the
// volume may hold zeros there.
std::uint64_t metadata_bytes(std::span<const std::uint8_t> boot_sector);
std::uint64_t used_bytes(std::span<const std::uint8_t> metadata);

// --- Writes, in place ------------------------------------------------------------------------
// Each one changes image only when it succeeds. when is the modification time to set.

// Replaces the bytes of the file at path, or adds it where there is none (its name 8.3 and
// upper case, in a folder that exists).
VolumeResult<void> write_file(std::span<std::uint8_t> image, std::string_view path,
                              std::span<const std::uint8_t> bytes, const DosTime& when);
// Deletes the file at path: its entries marked free, its clusters freed.
VolumeResult<void> remove_file(std::span<std::uint8_t> image, std::string_view path);
// Gives the file or folder at path the 8.3 name new_name in the same folder.
VolumeResult<void> rename_file(std::span<std::uint8_t> image, std::string_view path,
                               std::string_view new_name);

// Why name cannot be a new 8.3 name in upper case, or "" when it can.
std::string short_name_problem(std::string_view name);

// A blank formatted image of 720 or 1440 KB in the standard geometry, with an optional label
// (up to 11 upper-case characters) and the volume serial number given.
VolumeResult<std::vector<std::uint8_t>> make_image(int kilobytes, std::string_view label,
                                                   const DosTime& when, std::uint32_t serial);

// --- Sticks --------------------------------------------------------------------------------------

// The strides at which an emulator's raw stick holds its floppies, tried in this order.
inline constexpr std::array<std::uint64_t, 2> stick_strides = {std::uint64_t{1536} * 1024,
                                                               std::uint64_t{1600} * 1024};

// Whether bytes begin with a boot sector whose parameters agree with each other.
bool is_boot_sector(std::span<const std::uint8_t> bytes);

// The stride of a stick: the first at which floppies 0 and 1 both begin with a boot sector.
// read_at fills out with the bytes at an offset and gives how many it could (fewer at the end).
VolumeResult<std::uint64_t> stick_stride(
    const std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> out)>& read_at);

} // namespace instrument
