// The volume's layers below its API: the sectors over the device, the FAT, names and folders.
#pragma once

#include "instrument/fat_layout.hpp"
#include "instrument/volume.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace instrument::fat {

// --- The boot sector (boot_sector.cpp) -----------------------------------------------------------

// The geometry of a boot sector, checked against itself.
VolumeResult<VolumeGeometry> read_geometry(std::span<const std::uint8_t, boot_sector_size> sector);

// --- Sectors (sectors.cpp) -------------------------------------------------------------------

// The volume's bytes over its device: what is read as metadata is kept, what an edit writes is
// held here until it is committed. Offsets count from the volume's start. Bytes past the end of
// the device read as zeros (a cut image), and readable() says how far the device goes.
class Sectors {
  public:
    Sectors(Device& device, std::uint64_t base, std::uint64_t length, std::uint32_t sector_size);

    VolumeResult<void> read(std::uint64_t offset, std::span<std::uint8_t> out, bool keep);
    VolumeResult<void> write(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    std::vector<DeviceWrite> changes() const;
    void committed() { changed_.clear(); }
    // An edit begun: what it changes can be undone, where it is refused halfway.
    void begin() { undo_.clear(); }
    void undo();
    std::uint64_t readable() const { return length_; }
    Device& device() { return *device_; }

  private:
    VolumeResult<std::vector<std::uint8_t>> sector(std::uint64_t index, bool keep);
    // count sectors from index, from the device (zeros past its end), whatever is held.
    VolumeResult<std::vector<std::uint8_t>> fetch(std::uint64_t index, std::uint64_t count);
    // The sector changed or kept at index, or null.
    const std::vector<std::uint8_t>* held_at(std::uint64_t index) const;
    // read() sector by sector, from what is held where it can.
    VolumeResult<void> read_held(std::uint64_t offset, std::span<std::uint8_t> out, bool keep);

    Device* device_;
    std::uint64_t base_;
    std::uint64_t length_;
    std::uint32_t sector_size_;
    std::map<std::uint64_t, std::vector<std::uint8_t>> kept_;
    std::map<std::uint64_t, std::vector<std::uint8_t>> changed_;
    // The sectors changed since begin(), with what they held before (empty: no change held).
    std::map<std::uint64_t, std::vector<std::uint8_t>> undo_;
};

// --- The FAT (fat.cpp) -------------------------------------------------------------------------

// The first FAT copy in memory, every change made to each copy alike.
class Table {
  public:
    // Reads the copies; read_only says where they disagree.
    static VolumeResult<Table> load(Sectors& sectors, const VolumeGeometry& g,
                                    std::string& read_only);

    std::uint32_t get(std::uint32_t cluster) const;
    void set(std::uint32_t cluster, std::uint32_t value);
    // The changed sectors of the FAT into every copy.
    VolumeResult<void> flush(Sectors& sectors);
    void drop_changes(); // back to the FAT as last flushed
    std::uint32_t end_of_chain() const { return g_.type == FatType::fat12 ? 0xFFF : 0xFFFF; }
    bool is_end(std::uint32_t value) const {
        return value >= (g_.type == FatType::fat12 ? 0xFF8u : 0xFFF8u);
    }
    std::uint32_t bad() const { return g_.type == FatType::fat12 ? 0xFF7 : 0xFFF7; }
    // The clusters of a chain from first, at most limit of them, or why it stops short of its
    // end: a loop, a cluster outside the volume, a free or bad cluster.
    VolumeResult<std::vector<std::uint32_t>> chain(std::uint32_t first, std::size_t limit) const;
    std::size_t free_count() const;
    // The lowest free clusters, count of them (the caller has counted that there are enough).
    std::vector<std::uint32_t> lowest_free(std::size_t count);
    std::uint32_t last_in_use() const; // 0 where none is

  private:
    Table(const VolumeGeometry& g, std::vector<std::uint8_t> bytes);
    void touch(std::size_t byte) { changed_[byte / g_.bytes_per_sector] = true; }
    VolumeGeometry g_;
    // The free clusters counted where they are first asked for: a volume only read never asks.
    void count_free() const;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint8_t> flushed_; // copied from bytes_ at the first change
    std::vector<bool> changed_;         // by sector of the table: it differs from flushed_
    // Counted once, then kept as entries change, so that many edits cost no scan each.
    mutable std::size_t free_ = 0;
    mutable bool counted_ = false;
    std::uint32_t lowest_free_ = 2; // no cluster below it is free
    std::size_t free_at_flush_ = 0;
    bool counted_at_flush_ = false;
    std::uint32_t lowest_at_flush_ = 2;
};

// --- Names (names.cpp) -------------------------------------------------------------------------

// Names compared as DOS compares them: ASCII letters without regard to case.
bool same_name(std::string_view a, std::string_view b);
std::string folded(std::string_view name);
// The 8.3 name as DOS shows it, lower case where the case flags ask for it.
std::string short_name(const FolderEntry& e);
// The eleven bytes of a valid 8.3 name ("gig.arr" -> "GIG     ARR"), upper case.
std::array<std::uint8_t, 11> pack_name(std::string_view name);
std::uint8_t name_checksum(const std::array<std::uint8_t, 11>& name);
// The long name's UTF-16 units, up to the first 0, as UTF-8; a lone surrogate as U+FFFD.
std::string long_name_text(const std::vector<std::uint16_t>& units);
// Why c cannot stand in a new 8.3 name (or a label, where blanks may), or "".
std::string character_problem(char c, bool label);

// --- Folders (folder.cpp) ----------------------------------------------------------------------

// A folder's slots read whole: the root's run, or a subfolder's clusters.
struct FolderBytes {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint64_t> runs; // the volume offset of each run of run_size bytes
    std::uint64_t run_size = 0;

    std::size_t slots() const { return bytes.size() / entry_size; }
    std::uint64_t offset_of(std::size_t slot) const {
        const std::uint64_t at = std::uint64_t{slot} * entry_size;
        return runs[at / run_size] + at % run_size;
    }
    std::span<const std::uint8_t, entry_size> slot(std::size_t i) const {
        return std::span<const std::uint8_t>(bytes).subspan(i * entry_size).first<entry_size>();
    }
};

VolumeResult<FolderBytes> read_folder(Sectors& sectors, const Table& table, const VolumeGeometry& g,
                                      std::uint32_t cluster);

// The entries in a folder's slots, "." and ".." and the label left out, their paths empty.
std::vector<VolumeEntry> parse_folder(const FolderBytes& folder, std::uint32_t folder_cluster);

// The label entry's text of the root's slots, or nothing.
std::optional<std::string> label_entry(const FolderBytes& root);

std::uint32_t dos_date(const DosTime& t);
std::uint32_t dos_clock(const DosTime& t);
DosTime decode_time(std::uint32_t date, std::uint32_t clock);

// Why a file's chain disagrees with its size, or "" when it agrees; its clusters in chain.
std::string file_chain(const Table& table, const VolumeGeometry& g, const VolumeEntry& e,
                       std::vector<std::uint32_t>& clusters);
// Why a folder's chain is unsound, or "" when it is; its clusters in chain.
std::string folder_chain(const Table& table, const VolumeGeometry& g, const VolumeEntry& e,
                         std::vector<std::uint32_t>& clusters);

} // namespace instrument::fat

namespace instrument {

// A folder once parsed: its slots, its entries (paths empty), an index by folded name, long and
// 8.3, and the first slot that may be open. An edit keeps it as the disk has it, so that many
// edits of one folder read and parse it once.
struct ParsedFolder {
    fat::FolderBytes bytes;
    std::vector<VolumeEntry> entries;
    std::map<std::string, std::size_t> by_name;
    std::size_t open_from = 0;

    void index(std::size_t i) {
        by_name.emplace(fat::folded(entries[i].name), i);
        by_name.emplace(fat::folded(entries[i].short_name), i);
    }
};

struct Volume::Parts {
    Parts(Device& device, std::uint64_t offset, std::uint64_t length, std::uint32_t sector_size)
        : sectors(device, offset, length, sector_size) {}

    std::unique_ptr<Device> owned; // the device of a volume over bytes
    fat::Sectors sectors;
    VolumeGeometry geometry;
    fat::BootSector boot;
    std::optional<fat::Table> table;
    std::string read_only;
    bool found_sound = false; // checked whole once: the volume's own edits keep it so
    std::map<std::uint32_t, ParsedFolder> folders;

    // The folder whose first cluster is cluster, parsed once.
    VolumeResult<const ParsedFolder*> parsed(std::uint32_t cluster);
    // The folder of an entry, or why it cannot be entered.
    VolumeResult<const ParsedFolder*> enter(const VolumeEntry& folder);

    // Clusters of a file that follow each other: at and length (whole clusters) in the volume,
    // and how many of its bytes they hold.
    struct Run {
        std::uint64_t at;
        std::uint64_t length;
        std::uint64_t take;
    };
    // The runs that hold a file's bytes, in the order of its chain, or why it cannot be read.
    VolumeResult<std::vector<Run>> runs(const VolumeEntry& entry);
};

} // namespace instrument
