// Folders: their slots read through the root's run or a folder's clusters, and parsed into
// entries with their long names.
#include "instrument/volume_parts.hpp"

namespace instrument::fat {

namespace {

// The pieces of a long name met so far, before the 8.3 entry that they belong to.
struct LongName {
    std::uint32_t expected = 0; // the number of the next piece; 0 when none is being read
    // Taken from the first piece met; each later piece must carry the same one.
    std::uint32_t checksum = 0;
    std::vector<std::uint16_t> units;
    // The pieces' places on the disk in the order met, so the name's last piece comes first.
    std::vector<std::uint64_t> offsets;

    // The checksum may stay: it is looked at only while a piece is expected or offsets are held,
    // and a new first piece replaces it.
    void clear() {
        expected = 0;
        units.clear();
        offsets.clear();
    }
    // Pieces come from the highest number down to 1. A name of 20 units starts with order 0x42,
    // which makes room for 26 units and fills 13 to 25; then order 0x01 fills 0 to 12 and leaves
    // expected at 0.
    void take(std::span<const std::uint8_t, entry_size> bytes, std::uint64_t offset) {
        LongNameEntry e;
        Decoder d(bytes);
        map_long_name_entry(d, e);
        const std::uint32_t order = e.order & 0x1F;
        if ((e.order & 0x40) != 0) {
            clear();
            // Twenty pieces hold 260 units, enough for the longest name of 255. Order 0 must not
            // pass, because order - 1 below would wrap round.
            if (order == 0 || order > 20) return;
            units.assign(std::size_t{order} * 13, 0xFFFF);
            checksum = e.checksum;
        } else if (expected == 0 || order != expected || e.checksum != checksum) {
            // A piece out of turn spoils the whole name, and the entry then goes by its 8.3 name.
            clear();
            return;
        }
        std::size_t at = std::size_t{order - 1} * 13;
        const auto put = [&](const auto& run) {
            for (std::size_t i = 0; i + 1 < run.size(); i += 2)
                units[at++] = static_cast<std::uint16_t>(run[i] | (run[i + 1] << 8));
        };
        put(e.units_1);
        put(e.units_2);
        put(e.units_3);
        offsets.push_back(offset);
        expected = order - 1;
    }
    // Whole and belonging to the 8.3 entry of that name.
    bool belongs_to(const std::array<std::uint8_t, 11>& name) const {
        // expected is also 0 when no piece was met, hence the test of offsets. The checksum
        // catches pieces left in front of an entry that has since been renamed or replaced without
        // them.
        return expected == 0 && !offsets.empty() && checksum == name_checksum(name);
    }
};

} // namespace

// Cluster 0 stands for the root, which on FAT12 and FAT16 is one fixed run outside the clusters.
// Any other folder has one run for each cluster of its chain. The bytes lie run after run, in the
// order of runs.
VolumeResult<FolderBytes> read_folder(Sectors& sectors, const Table& table, const VolumeGeometry& g,
                                      std::uint32_t cluster) {
    FolderBytes folder;
    if (cluster == 0) {
        folder.run_size = std::uint64_t{g.root_entries} * entry_size;
        folder.runs.push_back(g.root_offset());
    } else {
        // No size is known for a folder, so the count of all clusters is the limit; a chain that
        // passes it must hold a loop.
        auto clusters = table.chain(cluster, g.clusters);
        if (!clusters) return clusters.error();
        folder.run_size = g.cluster_bytes();
        for (const std::uint32_t c : *clusters)
            folder.runs.push_back(g.cluster_offset(c));
    }
    folder.bytes.resize(folder.runs.size() * folder.run_size);
    for (std::size_t i = 0; i < folder.runs.size(); ++i) {
        const auto part =
            std::span<std::uint8_t>(folder.bytes).subspan(i * folder.run_size, folder.run_size);
        if (auto read = sectors.read(folder.runs[i], part, true); !read) return read.error();
    }
    return folder;
}

// Goes through the slots in order, gathering long name pieces until their 8.3 entry arrives. Every
// slot that is not a piece ends the gathering, so a name cannot pass to a later entry.
std::vector<VolumeEntry> parse_folder(const FolderBytes& folder, std::uint32_t folder_cluster) {
    std::vector<VolumeEntry> entries;
    LongName long_name;
    for (std::size_t i = 0; i < folder.slots(); ++i) {
        const auto bytes = folder.slot(i);
        const FolderEntry e = decode_entry(bytes);
        // A first byte of 0 marks the end of the folder: the slots behind it were never used and
        // may hold anything.
        if (e.name[0] == 0) break;
        if (e.name[0] == free_mark) {
            long_name.clear();
            continue;
        }
        // Must come before the label test, since a long name piece has the label bit set as well.
        if ((e.attributes & 0x3F) == long_name_attributes) {
            long_name.take(bytes, folder.offset_of(i));
            continue;
        }
        // The entries "." and ".." are left out, so that a walk down the folders does not return
        // to the same folder or its parent.
        if ((e.attributes & attribute_label) != 0 ||
            (e.name[0] == '.' && (e.name[1] == ' ' || e.name[1] == '.'))) {
            long_name.clear();
            continue;
        }
        const bool complete = long_name.belongs_to(e.name);
        VolumeEntry entry;
        entry.short_name = short_name(e);
        entry.name = complete ? long_name_text(long_name.units) : entry.short_name;
        // A long name may be whole and still yield no text; the entry must not be left nameless.
        if (entry.name.empty()) entry.name = entry.short_name;
        entry.attributes = static_cast<std::uint8_t>(e.attributes);
        entry.size = e.size;
        entry.modified = decode_time(e.modified_date, e.modified_time);
        entry.first_cluster = e.first_cluster;
        entry.entry_offset = folder.offset_of(i);
        if (complete) entry.long_name_offsets = long_name.offsets;
        entry.folder_cluster = folder_cluster;
        entries.push_back(std::move(entry));
        long_name.clear();
    }
    return entries;
}

// Returns the label as its 11 raw bytes, padding included, or nothing when the root has no label
// entry.
std::optional<std::string> label_entry(const FolderBytes& root) {
    for (std::size_t i = 0; i < root.slots(); ++i) {
        const FolderEntry e = decode_entry(root.slot(i));
        if (e.name[0] == 0) break;
        if (e.name[0] != free_mark && (e.attributes & 0x3F) != long_name_attributes &&
            (e.attributes & attribute_label) != 0)
            return std::string(e.name.begin(), e.name.end());
    }
    return std::nullopt;
}

// Seven bits of years since 1980, four of month and five of day: 15 March 2024 is 44 * 512 + 3 *
// 32 + 15 = 22639. Only the years 1980 to 2107 fit.
std::uint32_t dos_date(const DosTime& t) {
    return static_cast<std::uint32_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
}
// Seconds are stored in steps of two, so 13:45:31 comes back from decode_time as 13:45:30.
std::uint32_t dos_clock(const DosTime& t) {
    return static_cast<std::uint32_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
}
// Nothing is checked: a date of 0 becomes month 0 and day 0 of 1980.
DosTime decode_time(std::uint32_t date, std::uint32_t clock) {
    return {static_cast<int>(1980 + (date >> 9)), static_cast<int>((date >> 5) & 15),
            static_cast<int>(date & 31),          static_cast<int>(clock >> 11),
            static_cast<int>((clock >> 5) & 63),  static_cast<int>((clock & 31) * 2)};
}

// Returns an empty text when chain and size agree, otherwise what is wrong. When the chain is too
// short, clusters still holds the part that was found.
std::string file_chain(const Table& table, const VolumeGeometry& g, const VolumeEntry& e,
                       std::vector<std::uint32_t>& clusters) {
    using std::to_string;
    clusters.clear();
    // Rounds up: with clusters of 2048 bytes, a size of 2049 needs 2. The sum is made in 64 bits,
    // as a size near 4 GB would overflow 32.
    const std::uint64_t needed =
        (std::uint64_t{e.size} + g.cluster_bytes() - 1) / g.cluster_bytes();
    if (e.first_cluster == 0)
        return needed == 0 ? "" : "it has no clusters for its " + to_string(e.size) + " bytes";
    if (needed == 0) return "its size is 0, but it holds cluster " + to_string(e.first_cluster);
    // With needed as the limit, chain itself refuses a longer chain, so only a shorter one is left
    // to test below.
    auto found = table.chain(e.first_cluster, needed);
    if (!found) return found.error().what;
    clusters = std::move(*found);
    if (clusters.size() < needed)
        return "its cluster chain holds " + to_string(clusters.size()) + " clusters, its " +
               to_string(e.size) + " bytes need " + to_string(needed);
    return {};
}

// Reports as file_chain does, but has no size to compare, so any chain that ends within the
// volume's cluster count is accepted.
std::string folder_chain(const Table& table, const VolumeGeometry& g, const VolumeEntry& e,
                         std::vector<std::uint32_t>& clusters) {
    clusters.clear();
    if (e.first_cluster == 0) return "the folder contains itself: its first cluster is the root's";
    auto found = table.chain(e.first_cluster, g.clusters);
    if (!found) return found.error().what;
    clusters = std::move(*found);
    return {};
}

} // namespace instrument::fat
