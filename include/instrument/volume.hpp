// A FAT12 or FAT16 volume (a floppy image, or one floppy of an emulator's stick) over a device:
// its folders and files read, and files written, replaced, deleted and renamed in place. It
// reads only the sectors it needs (the boot sector, the FATs, the folders walked, the files
// read) and keeps the metadata it has read; an edit changes sectors in memory, and changes()
// hands them to a commit (instrument/journal.hpp), so that nothing reaches the device half done.
//
// A volume is read as far as it is sound: a cluster chain or folder that loops, leaves the
// volume or disagrees with a file's size is damage, reported with the file named and never
// followed. A write is refused, and changes no byte, where the volume is damaged anywhere, its
// FAT copies disagree, or the space runs out; a write that is done changes only the file's
// clusters, its FAT entries (every copy alike) and its folder entry. New names are 8.3 and upper
// case, as DOS writes them.
#pragma once

#include "instrument/standard.hpp"

#include "instrument/device.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace instrument {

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

class Volume {
  public:
    // The volume that begins at offset of device, within length bytes (a floppy's slot; the
    // device may run on behind it): the boot sector checked, the FAT copies compared. The device
    // outlives the volume. A volume shorter than its boot sector counts is read as far as it
    // goes, as mtools reads it, and never written.
    static VolumeResult<Volume> open(Device& device, std::uint64_t offset, std::uint64_t length);
    static VolumeResult<Volume> open(Device& device) { return open(device, 0, device.size()); }
    // Over bytes in memory that outlive it.
    static VolumeResult<Volume> open(std::span<const std::uint8_t> bytes);

    Volume(Volume&& other) noexcept;
    Volume& operator=(Volume&& other) noexcept;
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;
    ~Volume();

    const VolumeGeometry& geometry() const;
    // Empty when the volume may be written; else why not ("its FAT copies 1 and 2 disagree ...").
    const std::string& read_only_reason() const;
    // The label of the root folder's label entry, else of the boot sector, without trailing
    // blanks; empty when there is none.
    std::string label() const;
    std::uint64_t free_bytes() const;

    // The entries of one folder ("" is the root), or why it cannot be read.
    VolumeResult<std::vector<VolumeEntry>> folder(std::string_view path) const;
    // Each entry in turn, folders before what they hold, each file's chain checked
    // (VolumeEntry::damage), as far as the folders can be read; the damage met goes to damage.
    // Its memory grows with the depth of the folders, not with the files visited.
    void walk(const std::function<void(const VolumeEntry&)>& visit,
              std::vector<VolumeError>& damage) const;
    // Every entry at once, as the walk above visits them.
    VolumeListing walk() const;
    // The entry at path (folders separated by '/', names matched as DOS does, without regard to
    // case, long or 8.3). A folder once read is kept, so that a find in it costs no more reads.
    VolumeResult<VolumeEntry> find(std::string_view path) const;
    // A file's bytes through its cluster chain.
    VolumeResult<std::vector<std::uint8_t>> read(const VolumeEntry& entry) const;
    VolumeResult<std::vector<std::uint8_t>> read(std::string_view path) const;
    // The bytes of many files in one pass: each file among entries (those that the walk found
    // damaged, and folders, passed over) handed to visit in the order of entries, with what
    // read(entry) gives, or why not. The files' clusters are read in the order they lie on the
    // device, those that follow each other in one read, files of up to a few MB at a time; so a
    // walk's files cost a read or two each, not a find and a read each. The bytes are visit's
    // until it returns.
    using FileBytes = std::function<void(const VolumeEntry& entry,
                                         VolumeResult<std::span<const std::uint8_t>> bytes)>;
    void read_files(std::span<const VolumeEntry> entries, const FileBytes& visit) const;
    // The first damage anywhere (a chain, a folder, a cluster that two files share), or that
    // the FAT copies disagree, or that the volume is cut short: what a write first asks.
    VolumeResult<void> check_writable() const;

    // --- Edits, held in memory until committed; each changes nothing where it is refused ---
    // when is the modification time to set.

    // Replaces the bytes of the file at path, or adds it where there is none (a name typed in
    // any case, stored 8.3 and upper case, in a folder that exists).
    VolumeResult<void> write_file(std::string_view path, std::span<const std::uint8_t> bytes,
                                  const DosTime& when);
    // Deletes the file at path: its entries marked free, its clusters freed.
    VolumeResult<void> remove_file(std::string_view path);
    // Gives the file or folder at path the 8.3 name new_name (any case typed, stored upper
    // case) in the same folder.
    VolumeResult<void> rename_file(std::string_view path, std::string_view new_name);
    // The sectors that the edits changed and not yet committed, at the device's offsets, in
    // order of offset; then committed() once they are written.
    std::vector<DeviceWrite> changes() const;
    void committed();

    struct Parts;

  private:
    explicit Volume(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

// --- Writes over bytes in memory -------------------------------------------------------------
// Each one changes image only when it succeeds. when is the modification time to set.

VolumeResult<void> write_file(std::span<std::uint8_t> image, std::string_view path,
                              std::span<const std::uint8_t> bytes, const DosTime& when);
VolumeResult<void> remove_file(std::span<std::uint8_t> image, std::string_view path);
VolumeResult<void> rename_file(std::span<std::uint8_t> image, std::string_view path,
                               std::string_view new_name);

// Why name cannot be a new 8.3 name, or "" when it can (any case: it is stored upper case).
std::string short_name_problem(std::string_view name);
// name (or a path of names) as a volume stores it new: typed in any case, stored upper case.
std::string stored_short_name(std::string_view name);

// A blank formatted image of 720 or 1440 KB in the standard geometry, with an optional label
// (up to 11 characters, stored upper case; blanks alone are no label) and the volume serial
// number given.
VolumeResult<std::vector<std::uint8_t>> make_image(int kilobytes, std::string_view label,
                                                   const DosTime& when, std::uint32_t serial);

} // namespace instrument
