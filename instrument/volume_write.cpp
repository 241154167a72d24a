// The volume's writer: every check is made before the first byte changes, so that a refused
// write leaves the image as it was, and a write changes only the file's clusters, its FAT
// entries and its folder entry.
#include "instrument/volume.hpp"

#include "instrument/instrument.hpp"
#include "instrument/volume_parts.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace instrument {

namespace {

using fat::entry_size;

// A path cut at its last slash: "A/B/GIG.ARR" gives the folder "A/B" and the name "GIG.ARR".
struct Place {
    std::string folder; // the folder's path, "" for the root
    std::string name;
};

// Slashes at the end are dropped first, so "A/B/" gives the folder "A" and the name "B". A path of
// slashes alone, or an empty one, leaves both parts empty.
Place split(std::string_view path) {
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {{}, std::string(path)};
    return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

// Only the letters a to z are folded, so a byte above 0x7F has to match exactly, whatever the
// locale. The sizes are compared first because std::equal reads as many characters of b as a has.
bool same_name(std::string_view a, std::string_view b) {
    const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
}

// Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
// unsigned they fail the second. Either way they are shown as an escape.
std::string shown(char c) {
    if (c >= 0x20 && c < 0x7F) return std::string("'") + c + "'";
    char escape[4] = {'\\', 'x'};
    put_hex_digits(escape + 2, static_cast<std::uint8_t>(c));
    // The array holds exactly four characters and no terminating zero, so its length is given with
    // it.
    return {escape, sizeof escape};
}

// Why c cannot stand in a new 8.3 name or label, or "".
std::string character_problem(char c, bool label) {
    // The '.' is absent because short_name_problem deals with it before it asks about single
    // characters. A space passes in a label only.
    static constexpr std::string_view allowed = "!#$%&'()-@^_`{}~";
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        allowed.find(c) != std::string_view::npos || (label && c == ' '))
        return {};
    if (c >= 'a' && c <= 'z') return shown(c) + " is not upper case";
    return shown(c) + " cannot stand in an 8.3 name";
}

// The lowest free clusters, count of them (the caller has counted that there are enough).
std::vector<std::uint32_t> lowest_free(std::span<const std::uint8_t> image, const VolumeGeometry& g,
                                       std::size_t count) {
    std::vector<std::uint32_t> free;
    // Clusters are numbered from 2, so a volume of 713 clusters has the numbers 2 to 714. A count
    // of 0 gives an empty list.
    for (std::uint32_t c = 2; c <= g.clusters + 1 && free.size() < count; ++c)
        if (fat::entry(image, g, c) == 0) free.push_back(c);
    return free;
}

// Looks at the same range of clusters as lowest_free, so a count that passes against this figure
// is one that lowest_free can deliver in full.
std::size_t free_count(std::span<const std::uint8_t> image, const VolumeGeometry& g) {
    std::size_t free = 0;
    for (std::uint32_t c = 2; c <= g.clusters + 1; ++c)
        if (fat::entry(image, g, c) == 0) ++free;
    return free;
}

// The volume opened, sound and writable, or why not.
VolumeResult<Volume> open_for_writing(std::span<const std::uint8_t> image) {
    // The three functions that change an existing image start here, before they touch a byte.
    auto volume = Volume::open(image);
    if (!volume) return volume.error();
    if (auto sound = volume->check_writable(); !sound) return sound.error();
    return volume;
}

// The first cluster of the folder at path (0 for the root).
VolumeResult<std::uint32_t> folder_cluster(const Volume& volume, std::string_view path) {
    auto folder = volume.find(path);
    if (!folder) return folder.error();
    if (!folder->is_folder()) return VolumeError{VolumeError::Kind::not_a_folder, folder->path, {}};
    // The root lies outside the clusters and has no chain, so target_of takes a 0 from here as a
    // folder that cannot grow.
    return folder->first_cluster;
}

// An empty file has first cluster 0 and so no chain. The limit is the volume's cluster count,
// since a longer chain would have to visit a cluster twice. A chain that cannot be followed gives
// an empty list too.
std::vector<std::uint32_t> clusters_of(std::span<const std::uint8_t> image, const VolumeGeometry& g,
                                       std::uint32_t first) {
    if (first == 0) return {};
    auto found = fat::chain(image, g, first, g.clusters);
    return found ? std::move(*found) : std::vector<std::uint32_t>{};
}

void set_time(std::span<std::uint8_t> e, const DosTime& when) {
    fat::put16le(e, 22, fat::dos_clock(when));
    fat::put16le(e, 24, fat::dos_date(when));
}

// Where a write goes: the file's entry and clusters, or a free slot for a new entry (in a
// cluster that the folder is to grow by, where it has none).
struct Target {
    bool exists = false;
    // In chain order, which write_file relies on when it keeps the front of the list and frees the
    // rest.
    std::vector<std::uint32_t> old; // the file's clusters
    // A byte offset into the image. It stays 0 while grow_folder is set, because the slot's
    // cluster is not chosen until write_file knows that there is room.
    std::uint64_t slot = 0;
    // With slots 0 to 4 in use, slot 5 starting with 0 and old bytes in slot 6, the new entry
    // takes slot 5 and slot 6 gets a 0. Without that 0 the old bytes would come back as entries.
    std::optional<std::uint64_t> end_after; // a slot to mark as the folder's end
    bool grow_folder = false;
    // Filled only when grow_folder is set; its last cluster is the one that the new cluster is
    // linked to.
    std::vector<std::uint32_t> folder_chain;
};

// Only reads the image. It looks for the file itself first, then for a free slot, and only then
// asks for the folder to grow.
VolumeResult<Target> target_of(const Volume& volume, std::span<const std::uint8_t> image,
                               const Place& place) {
    const VolumeGeometry& g = volume.geometry();
    auto folder = folder_cluster(volume, place.folder);
    if (!folder) return folder.error();
    auto entries = volume.folder(place.folder);
    if (!entries) return entries.error();
    Target target;
    // Both names are compared, so a file with a long name is found by its short one as well, and
    // no second entry is made for it. A match skips the 8.3 check below, which is for new names
    // only.
    const auto existing = std::find_if(entries->begin(), entries->end(), [&](const auto& e) {
        return same_name(e.name, place.name) || same_name(e.short_name, place.name);
    });
    if (existing != entries->end()) {
        if (existing->is_folder())
            return VolumeError{VolumeError::Kind::is_folder, existing->path, {}};
        target.exists = true;
        target.old = clusters_of(image, g, existing->first_cluster);
        target.slot = existing->entry_offset;
        return target;
    }
    const std::string file = place.folder.empty() ? place.name : place.folder + '/' + place.name;
    if (auto problem = short_name_problem(place.name); !problem.empty())
        return VolumeError{VolumeError::Kind::bad_name, file, problem};
    auto slots = fat::folder_slots(image, g, *folder);
    if (!slots) return VolumeError{VolumeError::Kind::damaged, place.folder, slots.error().what};
    // A first byte of 0 marks the folder's end and 0xE5 a removed entry; either slot can be used,
    // and the first in folder order wins.
    const auto open = std::find_if(slots->begin(), slots->end(), [&](std::uint64_t at) {
        return image[at] == 0 || image[at] == 0xE5;
    });
    if (open != slots->end()) {
        target.slot = *open;
        // The folder ended at this slot: it must end after it still, whatever lies there.
        if (image[target.slot] == 0 && open + 1 != slots->end() && image[*(open + 1)] != 0)
            target.end_after = *(open + 1);
        return target;
    }
    // The root has a fixed area of root_entries slots, set when the volume was made, so free
    // clusters do not help it.
    if (*folder == 0)
        return VolumeError{VolumeError::Kind::full,
                           {},
                           "its root folder holds " + std::to_string(g.root_entries) +
                               " entries already"};
    target.grow_folder = true;
    target.folder_chain = clusters_of(image, g, *folder);
    return target;
}

// The clusters linked in this order, the last one the chain's end.
void link(std::span<std::uint8_t> image, const VolumeGeometry& g,
          const std::vector<std::uint32_t>& clusters) {
    // The list {5, 9, 10} sets entry 5 to 9, entry 9 to 10 and entry 10 to the end mark. What a
    // reused cluster's entry held before is overwritten, and an empty list changes nothing.
    for (std::size_t i = 0; i < clusters.size(); ++i)
        fat::set_entry(image, g, clusters[i],
                       i + 1 < clusters.size() ? clusters[i + 1] : fat::end_of_chain(g));
}

// The bytes into the clusters, the slack of the last one zeroed.
void fill(std::span<std::uint8_t> image, const VolumeGeometry& g,
          const std::vector<std::uint32_t>& clusters, std::span<const std::uint8_t> bytes) {
    // With clusters of 1024 bytes, 1500 bytes put 1024 in the first and 476 in the second,
    // followed by 548 zeros. The caller must pass no more clusters than the bytes need, or the
    // subtraction below would wrap around.
    const std::uint64_t size = g.cluster_bytes();
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        const auto cluster = image.subspan(g.cluster_offset(clusters[i]), size);
        const auto part =
            bytes.subspan(i * size, std::min<std::uint64_t>(size, bytes.size() - i * size));
        std::copy(part.begin(), part.end(), cluster.begin());
        std::fill(cluster.begin() + static_cast<std::ptrdiff_t>(part.size()), cluster.end(),
                  std::uint8_t{0});
    }
}

} // namespace

// Gives the reason why a new name is refused, or "" for a good one. The dots are counted first, so
// that the name can then be cut into two parts without doubt.
std::string short_name_problem(std::string_view name) {
    if (name.empty()) return "a name cannot be empty";
    const std::size_t dot = name.find('.');
    if (dot != std::string_view::npos && name.find('.', dot + 1) != std::string_view::npos)
        return "an 8.3 name holds one '.' at most";
    // Without a dot, find gives npos and substr takes the whole name as the base.
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (base.empty()) return "an 8.3 name needs a character before its '.'";
    if (base.size() > 8)
        return "an 8.3 name holds up to 8 characters before its '.', not " +
               std::to_string(base.size());
    // An empty extension is fine without a dot, as in "GIG", but "GIG." is refused.
    if (dot != std::string_view::npos && extension.empty())
        return "an 8.3 name needs a character after its '.'";
    if (extension.size() > 3)
        return "an 8.3 name holds up to 3 characters after its '.', not " +
               std::to_string(extension.size());
    for (const char c : name) {
        if (c == '.') continue;
        if (auto problem = character_problem(c, false); !problem.empty())
            return "a new name must be 8.3 in upper case: " + problem;
    }
    return {};
}

// An existing file keeps its entry, name and creation time, and its clusters are used again before
// new ones are taken. A new file gets an entry of its own.
VolumeResult<void> write_file(std::span<std::uint8_t> image, std::string_view path,
                              std::span<const std::uint8_t> bytes, const DosTime& when) {
    auto volume = open_for_writing(image);
    if (!volume) return volume.error();
    const VolumeGeometry& g = volume->geometry();
    const Place place = split(path);
    // The folder entry keeps the size in 32 bits.
    if (bytes.size() > 0xFFFFFFFFu)
        return VolumeError{VolumeError::Kind::full, {}, "a file holds up to 4 GB"};
    auto target = target_of(*volume, image, place);
    if (!target) return target.error();

    const std::uint64_t cluster_bytes = g.cluster_bytes();
    // Rounded up: at 1024 bytes a cluster, 1025 bytes need (1025 + 1023) / 1024 = 2 clusters, and
    // 0 bytes need none.
    const std::size_t needed =
        static_cast<std::size_t>((bytes.size() + cluster_bytes - 1) / cluster_bytes);
    // A file of 2 clusters that now needs 5 reuses 2 and takes 3; one of 5 that needs 3 reuses 3,
    // takes none and gives 2 back. A new file of 3 clusters in a full subfolder takes 4, one of
    // them for the folder.
    const std::size_t reused = std::min(needed, target->old.size());
    const std::size_t grown = target->grow_folder ? 1 : 0;
    const std::size_t taken = needed - reused + grown;
    const std::size_t free = free_count(image, g);
    if (taken > free)
        return VolumeError{
            VolumeError::Kind::full, {}, {}, taken * cluster_bytes, free * cluster_bytes};
    // Chosen in one go, before any FAT entry changes, so the folder and the file cannot be given
    // the same cluster. If the folder grows, the first of these is its own.
    const std::vector<std::uint32_t> fresh = lowest_free(image, g, taken);

    // Nothing is refused from here on.
    std::uint64_t slot = target->slot;
    if (target->grow_folder) {
        const std::uint32_t added = fresh.front();
        fat::set_entry(image, g, target->folder_chain.back(), added);
        fat::set_entry(image, g, added, fat::end_of_chain(g));
        const auto cluster = image.subspan(g.cluster_offset(added), cluster_bytes);
        // A slot starting with 0 ends the folder, so zeros make the rest of the new cluster read
        // as empty. Old data left here would be taken for entries.
        std::fill(cluster.begin(), cluster.end(), std::uint8_t{0});
        slot = g.cluster_offset(added);
    }
    std::vector<std::uint32_t> clusters(target->old.begin(),
                                        target->old.begin() + static_cast<std::ptrdiff_t>(reused));
    // Skips the cluster that went to the folder, if one did.
    clusters.insert(clusters.end(), fresh.begin() + static_cast<std::ptrdiff_t>(grown),
                    fresh.end());
    link(image, g, clusters);
    // The old list was read before link rewrote the chain, so the clusters past the reused ones
    // are still known although nothing leads to them any more.
    for (std::size_t i = reused; i < target->old.size(); ++i)
        fat::set_entry(image, g, target->old[i], 0);
    fill(image, g, clusters, bytes);
    if (target->end_after) image[*target->end_after] = 0;
    const auto e = image.subspan(slot, entry_size);
    if (!target->exists) {
        // A slot taken over from a removed entry still holds its old fields, so all 32 bytes are
        // cleared before the new ones are set.
        std::fill(e.begin(), e.end(), std::uint8_t{0});
        const auto name = fat::pack_name(place.name);
        std::copy(name.begin(), name.end(), e.begin());
        e[11] = attribute_archive;
        // Creation time and date, then the date of last access. They are set for a new entry only,
        // while set_time below stamps the last change on every write.
        fat::put16le(e, 14, fat::dos_clock(when));
        fat::put16le(e, 16, fat::dos_date(when));
        fat::put16le(e, 18, fat::dos_date(when));
    }
    // An empty file must have first cluster 0, which clusters_of reads as no chain.
    fat::put16le(e, 26, clusters.empty() ? 0 : clusters.front());
    fat::put32le(e, 28, static_cast<std::uint32_t>(bytes.size()));
    set_time(e, when);
    return {};
}

// Frees the clusters in the FAT and marks the folder's slots as removed; the file's data stays in
// its clusters until a later write uses them.
VolumeResult<void> remove_file(std::span<std::uint8_t> image, std::string_view path) {
    auto volume = open_for_writing(image);
    if (!volume) return volume.error();
    auto entry = volume->find(path);
    if (!entry) return entry.error();
    // An empty path is the root itself.
    if (entry->path.empty() || entry->is_folder())
        return VolumeError{VolumeError::Kind::is_folder, entry->path, {}};
    // The list is complete before the loop starts, so clearing an entry does not lose the way to
    // the next cluster.
    for (const std::uint32_t c : clusters_of(image, volume->geometry(), entry->first_cluster))
        fat::set_entry(image, volume->geometry(), c, 0);
    image[entry->entry_offset] = 0xE5;
    // The slots of the long name go with the entry they describe, and target_of can then use them
    // for new entries.
    for (const std::uint64_t at : entry->long_name_offsets)
        image[at] = 0xE5;
    return {};
}

// Changes only folder slots: the data, the size and the times stay. A subfolder can be renamed
// too, since only the root is refused.
VolumeResult<void> rename_file(std::span<std::uint8_t> image, std::string_view path,
                               std::string_view new_name) {
    auto volume = open_for_writing(image);
    if (!volume) return volume.error();
    auto entry = volume->find(path);
    if (!entry) return entry.error();
    if (entry->path.empty()) return VolumeError{VolumeError::Kind::is_folder, {}, {}};
    const Place place = split(entry->path);
    const std::string file =
        place.folder.empty() ? std::string(new_name) : place.folder + '/' + std::string(new_name);
    if (new_name.find('/') != std::string_view::npos)
        return VolumeError{VolumeError::Kind::bad_name, file,
                           "a new name stays in its folder: it cannot hold '/'"};
    if (auto problem = short_name_problem(new_name); !problem.empty())
        return VolumeError{VolumeError::Kind::bad_name, file, problem};
    auto siblings = volume->folder(place.folder);
    if (!siblings) return siblings.error();
    // The entry itself is passed over, so a file can be given its own name again, or its short
    // name in place of its long one.
    for (const auto& other : *siblings)
        if (other.entry_offset != entry->entry_offset &&
            (same_name(other.name, new_name) || same_name(other.short_name, new_name)))
            return VolumeError{VolumeError::Kind::exists, other.path, {}};
    const auto e = image.subspan(entry->entry_offset, entry_size);
    const auto name = fat::pack_name(new_name);
    std::copy(name.begin(), name.end(), e.begin());
    e[12] = static_cast<std::uint8_t>(e[12] & ~0x18u); // the lower-case flags no longer apply
    // The long name is dropped, since it would still show the old name beside the new short one.
    for (const std::uint64_t at : entry->long_name_offsets)
        image[at] = 0xE5;
    return {};
}

// Builds the whole image in memory, after the size and the label have been checked.
VolumeResult<std::vector<std::uint8_t>> make_image(int kilobytes, std::string_view label,
                                                   const DosTime& when, std::uint32_t serial) {
    struct Format {
        int kilobytes;
        std::uint8_t sectors_per_cluster;
        std::uint16_t root_entries;
        std::uint16_t sectors;
        std::uint8_t media;
        std::uint16_t fat_sectors;
        std::uint16_t sectors_per_track;
    };
    // The FAT sizes fit the cluster counts: 1440 sectors less 1 for booting, 6 for the FATs and 7
    // for the root leave 713 clusters of 2 sectors. With the two reserved entries that is 715
    // times 1.5 bytes, about 1073, which fits in 3 sectors.
    static constexpr std::array<Format, 2> formats = {{
        {720, 2, 112, 1440, 0xF9, 3, 9},
        {1440, 1, 224, 2880, 0xF0, 9, 18},
    }};
    const auto* const format = std::find_if(
        formats.begin(), formats.end(), [&](const Format& f) { return f.kilobytes == kilobytes; });
    if (format == formats.end())
        return VolumeError{VolumeError::Kind::not_a_volume, {}, "a blank image is 720 or 1440 KB"};
    if (label.size() > 11)
        return VolumeError{VolumeError::Kind::bad_name,
                           {},
                           "a label holds up to 11 characters, not " +
                               std::to_string(label.size())};
    for (const char c : label)
        if (auto problem = character_problem(c, true); !problem.empty())
            return VolumeError{
                VolumeError::Kind::bad_name, {}, "a label must be upper case: " + problem};

    // Zeros already mean a free cluster in the FAT and the end of the folder in the root, so only
    // what differs from 0 is written below.
    std::vector<std::uint8_t> image(std::size_t{format->sectors} * 512, 0);
    const std::span<std::uint8_t> b(image);
    static constexpr std::array<std::uint8_t, 11> start = {0xEB, 0x3C, 0x90, 'M', 'S', 'D',
                                                           'O',  'S',  '5',  '.', '0'};
    std::copy(start.begin(), start.end(), b.begin());
    fat::put16le(b, 11, 512);
    b[13] = format->sectors_per_cluster;
    // One reserved sector, the boot sector, and two copies of the FAT. The offsets of the FATs and
    // the root further down count on these same figures.
    fat::put16le(b, 14, 1);
    b[16] = 2;
    fat::put16le(b, 17, format->root_entries);
    fat::put16le(b, 19, format->sectors);
    b[21] = format->media;
    fat::put16le(b, 22, format->fat_sectors);
    fat::put16le(b, 24, format->sectors_per_track);
    fat::put16le(b, 26, 2);
    // This mark says that the serial number, label and type that follow are present.
    b[38] = 0x29;
    fat::put32le(b, 39, serial);
    std::string text = label.empty() ? std::string("NO NAME") : std::string(label);
    // The field is 11 bytes wide and padded with spaces, in the boot sector and in the root's
    // entry alike.
    text.resize(11, ' ');
    std::copy(text.begin(), text.end(), b.begin() + 43);
    static constexpr std::string_view type = "FAT12   ";
    std::copy(type.begin(), type.end(), b.begin() + 54);
    // Not bootable: the code that the jump reaches only halts.
    static constexpr std::array<std::uint8_t, 4> halt = {0xFA, 0xF4, 0xEB, 0xFD};
    std::copy(halt.begin(), halt.end(), b.begin() + 62);
    b[510] = 0x55;
    b[511] = 0xAA;
    for (std::size_t copy = 0; copy < 2; ++copy) {
        // The copies follow the boot sector: at bytes 512 and 2048 for 720 KB, and at 512 and 5120
        // for 1440 KB.
        const std::size_t at = 512 * (1 + copy * format->fat_sectors);
        // The first two FAT12 entries are reserved and share three bytes: F9 FF FF reads as 0xFF9
        // and 0xFFF. This is why clusters are numbered from 2.
        b[at] = format->media;
        b[at + 1] = 0xFF;
        b[at + 2] = 0xFF;
    }
    if (!label.empty()) {
        // The root starts after both FATs, at byte 3584 for 720 KB and 9728 for 1440 KB. Without a
        // label it stays empty.
        const auto e = b.subspan(512 * (1 + 2 * std::size_t{format->fat_sectors}), entry_size);
        std::copy(text.begin(), text.end(), e.begin());
        e[11] = attribute_label;
        set_time(e, when);
    }
    return image;
}

} // namespace instrument
