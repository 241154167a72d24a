// The volume's edits: every check is made before the first sector changes, so that a refused
// edit holds nothing, and an edit changes only the file's clusters, its FAT entries and its
// folder entry. Edits are held in the volume's sectors until a commit writes them.
#include "instrument/volume.hpp"

#include "instrument/journal.hpp"
#include "instrument/volume_parts.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace instrument {

namespace {

using fat::entry_size;

// A path cut at its last '/', so that an edit can look up the folder first and then the name
// within it.
struct Place {
    std::string folder; // the folder's path, "" for the root
    std::string name;
};

// Trailing slashes are dropped before the cut: "SONGS/GIG.ARR/" gives folder "SONGS" and name
// "GIG.ARR". A path without a slash lies in the root, and an empty path gives two empty strings.
Place split(std::string_view path) {
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {{}, std::string(path)};
    return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

// Puts a split path together again for error messages. A name in the root gets no leading '/'.
std::string joined(const Place& place) {
    return place.folder.empty() ? place.name : place.folder + '/' + place.name;
}

// Where a write goes: the file's entry and clusters, or a free slot for a new entry (in a
// cluster that the folder is to grow by, where it has none).
struct Target {
    bool exists = false;
    // Empty for a new file and for one whose first cluster is 0.
    std::vector<std::uint32_t> old; // the file's clusters
    // The entry's offset in the volume. It stays 0 where the folder grows, since write_file knows
    // the place only once it has picked the new cluster.
    std::uint64_t slot = 0;
    std::optional<std::uint64_t> end_after; // a slot to mark as the folder's end
    bool grow_folder = false;
    // Set only together with grow_folder: the link to the new cluster is written into this one's
    // FAT entry.
    std::uint32_t folder_last = 0; // the folder's last cluster, where it grows
    std::uint32_t folder_cluster = 0;
    // Set where an open slot was found, so that remember() can patch the same slot in the parsed
    // folder.
    std::size_t slot_index = 0;  // of the slot in the folder's slots
    std::size_t entry_index = 0; // of the entry in the parsed folder, where it exists
};

} // namespace

// The edits' steps, with the parts of the volume they change.
class VolumeEditor {
  public:
    // Starts a new undo record, so an editor must exist before its edit's first change, and a
    // second one must not begin while the first is unfinished.
    explicit VolumeEditor(Volume::Parts& p) : p_(p) { p_.sectors.begin(); }
    // Neither copied nor moved: a second object with done_ still false would roll the edit back
    // when it is destroyed.
    VolumeEditor(const VolumeEditor&) = delete;
    VolumeEditor& operator=(const VolumeEditor&) = delete;
    VolumeEditor(VolumeEditor&&) = delete;
    VolumeEditor& operator=(VolumeEditor&&) = delete;
    // An edit that is not done leaves the sectors as they were.
    ~VolumeEditor() {
        // Reached by each early return of an edit too. The FAT in memory and the held sectors go
        // back together, or the table would describe clusters that the sectors do not.
        if (!done_) {
            p_.table->drop_changes();
            p_.sectors.undo();
        }
    }

    // Puts the changed FAT sectors among the held sectors, the last step of an edit. done_ is set
    // only after the flush succeeds, so a flush that fails is still undone by the destructor.
    VolumeResult<void> finish() {
        if (auto flushed = p_.table->flush(p_.sectors); !flushed) return flushed;
        done_ = true;
        return {};
    }

    // Reads through the held sectors, so it sees what earlier edits wrote and have not yet
    // committed.
    VolumeResult<void> entry_at(std::uint64_t offset, fat::FolderEntry& e) {
        std::array<std::uint8_t, entry_size> bytes{};
        if (auto read = p_.sectors.read(offset, bytes, true); !read) return read;
        e = fat::decode_entry(bytes);
        return {};
    }
    // Encodes the entry over the slot's present bytes, not over a blank slot, and holds the result
    // as a change.
    VolumeResult<void> put_entry(std::uint64_t offset, const fat::FolderEntry& e) {
        std::array<std::uint8_t, entry_size> bytes{};
        if (auto read = p_.sectors.read(offset, bytes, true); !read) return read.error();
        fat::encode_entry(e, bytes);
        return p_.sectors.write(offset, bytes);
    }
    // Marks the slot at offset free, or as the end of its folder.
    VolumeResult<void> mark_slot(std::uint64_t offset, std::uint8_t mark) {
        // Only the slot's first byte is written, as that byte alone says whether a slot is free or
        // ends the folder. The rest of the old entry stays.
        const std::array<std::uint8_t, 1> byte = {mark};
        return p_.sectors.write(offset, byte);
    }

    // The clusters linked in this order, the last one the chain's end.
    void link(const std::vector<std::uint32_t>& clusters) {
        // For clusters 5, 6, 9 on FAT12 this sets 5 to 6, 6 to 9 and 9 to 0xFFF. Reused clusters
        // are set again as well, which ends a shortened chain at its new last cluster. An empty
        // list changes nothing.
        for (std::size_t i = 0; i < clusters.size(); ++i)
            p_.table->set(clusters[i],
                          i + 1 < clusters.size() ? clusters[i + 1] : p_.table->end_of_chain());
    }
    // The bytes into the clusters, the slack of the last one zeroed.
    VolumeResult<void> fill(const std::vector<std::uint32_t>& clusters,
                            std::span<const std::uint8_t> bytes) {
        // Writes whole clusters from one buffer. With clusters of 1024 bytes, 1500 bytes fill the
        // first, and the second takes 476 bytes and 548 zeros.
        const std::uint64_t size = p_.geometry.cluster_bytes();
        std::vector<std::uint8_t> cluster(size);
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            // from must not pass the end of bytes, or the unsigned subtraction below wraps round.
            // Callers keep to this: write_file passes just as many clusters as the bytes need, and
            // a folder's new cluster comes alone, with no bytes, so from is 0.
            const std::uint64_t from = i * size;
            const auto part =
                bytes.subspan(from, std::min<std::uint64_t>(size, bytes.size() - from));
            std::copy(part.begin(), part.end(), cluster.begin());
            // The buffer still holds the previous cluster's bytes, which would otherwise end up in
            // the slack of the last one.
            std::fill(cluster.begin() + static_cast<std::ptrdiff_t>(part.size()), cluster.end(),
                      std::uint8_t{0});
            if (auto written = p_.sectors.write(p_.geometry.cluster_offset(clusters[i]), cluster);
                !written)
                return written;
        }
        return {};
    }

  private:
    Volume::Parts& p_;
    // Set by finish() alone. While it is false, the destructor rolls the edit back.
    bool done_ = false;
};

namespace {

// Plans a write without changing anything. It tries three cases in order: a file of that name, the
// first open slot, and a folder that must grow by a cluster.
VolumeResult<Target> target_of(const Volume& volume, Volume::Parts& p, const Place& place) {
    auto folder = volume.find(place.folder);
    if (!folder) return folder.error();
    if (!folder->is_folder()) return VolumeError{VolumeError::Kind::not_a_folder, folder->path, {}};
    auto entered = p.enter(*folder);
    if (!entered) return entered.error();
    const ParsedFolder& parsed = **entered;
    Target target;
    target.folder_cluster = folder->first_cluster;
    // The index holds long and 8.3 names, both folded, so either name in any ASCII case finds the
    // same file.
    if (const auto existing = parsed.by_name.find(fat::folded(place.name));
        existing != parsed.by_name.end()) {
        const VolumeEntry& e = parsed.entries[existing->second];
        if (e.is_folder())
            return VolumeError{VolumeError::Kind::is_folder, joined({place.folder, e.name}), {}};
        target.exists = true;
        // First cluster 0 means an empty file, which has no chain to follow.
        if (e.first_cluster != 0)
            if (auto chain = p.table->chain(e.first_cluster, p.geometry.clusters))
                target.old = std::move(*chain);
        target.slot = e.entry_offset;
        target.entry_index = existing->second;
        return target;
    }
    // Checked only for a new entry: a file that exists can be rewritten under a long name that
    // would not do as a new 8.3 name.
    if (auto problem = short_name_problem(place.name); !problem.empty())
        return VolumeError{VolumeError::Kind::bad_name, joined(place), problem};
    const fat::FolderBytes& slots = parsed.bytes;
    // The slots before open_from are known to be taken, so many new files in one folder do not
    // scan it from the start each time.
    for (std::size_t i = parsed.open_from; i < slots.slots(); ++i) {
        const std::uint8_t first = slots.slot(i)[0];
        // A slot is open if its first byte is 0, the folder's end, or the mark of a removed entry.
        if (first != 0 && first != fat::free_mark) continue;
        target.slot = slots.offset_of(i);
        target.slot_index = i;
        // The folder ended at this slot: it must end after it still, whatever lies there.
        if (first == 0 && i + 1 < slots.slots() && slots.slot(i + 1)[0] != 0)
            target.end_after = slots.offset_of(i + 1);
        return target;
    }
    // First cluster 0 stands for the root here. Its slots are a fixed run outside the clusters, so
    // it cannot grow as a subfolder can.
    if (folder->first_cluster == 0)
        return VolumeError{VolumeError::Kind::full,
                           {},
                           "its root folder holds " + std::to_string(p.geometry.root_entries) +
                               " entries already"};
    target.grow_folder = true;
    // Followed to its end because the new cluster has to be linked behind the last one. A chain
    // that breaks off is reported as damage to the folder.
    auto chain = p.table->chain(folder->first_cluster, p.geometry.clusters);
    if (!chain) return VolumeError{VolumeError::Kind::damaged, place.folder, chain.error().what};
    target.folder_last = chain->back();
    return target;
}

// The parsed folder made to hold what a write put into its slot, as a parse would find it.
void remember(Volume::Parts& p, const Target& target, std::uint64_t slot,
              const fat::FolderEntry& e) {
    // Parsed folders are keyed by their first cluster. One that is not held needs no update, as
    // its next use parses it from the sectors.
    const auto held = p.folders.find(target.folder_cluster);
    if (held == p.folders.end()) return;
    // The held slots do not cover the added cluster, so the folder is dropped and parsed again at
    // its next use.
    if (target.grow_folder) {
        p.folders.erase(held);
        return;
    }
    ParsedFolder& f = held->second;
    // A rewrite keeps the name, attributes and slot, so the size, first cluster and time are all
    // that change in the parsed entry.
    if (target.exists) {
        VolumeEntry& v = f.entries[target.entry_index];
        v.size = e.size;
        v.first_cluster = e.first_cluster;
        v.modified = fat::decode_time(e.modified_date, e.modified_time);
        return;
    }
    // The held slots must show the new entry too: the next search for an open slot reads them, not
    // the sectors.
    const auto bytes = std::span<std::uint8_t>(f.bytes.bytes);
    fat::encode_entry(e, bytes.subspan(target.slot_index * entry_size).first<entry_size>());
    // The same end mark that write_file put into the slot after this one.
    if (target.end_after) bytes[(target.slot_index + 1) * entry_size] = 0;
    VolumeEntry v;
    v.short_name = fat::short_name(e);
    // A new file gets no long name, so both names are the 8.3 one.
    v.name = v.short_name;
    v.attributes = static_cast<std::uint8_t>(e.attributes);
    v.size = e.size;
    v.modified = fat::decode_time(e.modified_date, e.modified_time);
    v.first_cluster = e.first_cluster;
    v.entry_offset = slot;
    v.folder_cluster = target.folder_cluster;
    // Appended, so that the positions already in by_name stay right.
    f.entries.push_back(std::move(v));
    f.index(f.entries.size() - 1);
    // The search took the first open slot, so everything up to and including it is now in use.
    f.open_from = target.slot_index + 1;
}

} // namespace

// Creates a file or replaces all of an existing one. It plans the target, counts the clusters,
// changes the FAT in memory, writes the data and then the entry, and finishes by flushing the FAT.
// The result is held in the sectors until a commit.
VolumeResult<void> Volume::write_file(std::string_view path, std::span<const std::uint8_t> bytes,
                                      const DosTime& when) {
    if (auto sound = check_writable(); !sound) return sound;
    Parts& p = *parts_;
    const VolumeGeometry& g = p.geometry;
    const Place place = split(path);
    // The entry's size field has 32 bits, and the cast to it further down relies on this check.
    if (bytes.size() > 0xFFFFFFFFu)
        return VolumeError{VolumeError::Kind::full, {}, "a file holds up to 4 GB"};
    // Made before the first change: from here on, each return ahead of finish() undoes what was
    // done.
    VolumeEditor editor(p);
    auto target = target_of(*this, p, place);
    if (!target) return target.error();

    const std::uint64_t cluster_bytes = g.cluster_bytes();
    // Rounds up: 1500 bytes in clusters of 1024 need (1500 + 1023) / 1024 = 2. An empty file needs
    // none.
    const std::size_t needed =
        static_cast<std::size_t>((bytes.size() + cluster_bytes - 1) / cluster_bytes);
    // The file's own clusters are used first. A file going from 3 clusters to 5 reuses 3 and takes
    // 2, and one going from 4 to 2 takes none.
    const std::size_t reused = std::min(needed, target->old.size());
    const std::size_t grown = target->grow_folder ? 1 : 0;
    // A new file of 2 clusters in a full subfolder takes 3, one of them for the folder itself.
    const std::size_t taken = needed - reused + grown;
    const std::size_t free = p.table->free_count();
    // Must come before lowest_free(), which relies on its caller to have counted. The error
    // carries the bytes needed and the bytes free.
    if (taken > free)
        return VolumeError{
            VolumeError::Kind::full, {}, {}, taken * cluster_bytes, free * cluster_bytes};
    const std::vector<std::uint32_t> fresh = p.table->lowest_free(taken);

    std::uint64_t slot = target->slot;
    // grown is 1 here, so fresh has at least one cluster, and its first goes to the folder.
    if (target->grow_folder) {
        const std::uint32_t added = fresh.front();
        p.table->set(target->folder_last, added);
        p.table->set(added, p.table->end_of_chain());
        // Filled from no bytes, the cluster becomes all zeros. Each of its slots then reads as the
        // folder's end, and no old data can pass for entries.
        if (auto zeroed = editor.fill({added}, {}); !zeroed) return zeroed;
        slot = g.cluster_offset(added);
    }
    // The reused clusters keep their order at the head of the chain, and the fresh ones follow.
    std::vector<std::uint32_t> clusters(target->old.begin(),
                                        target->old.begin() + static_cast<std::ptrdiff_t>(reused));
    // Skips the cluster that went to the folder, if there was one.
    clusters.insert(clusters.end(), fresh.begin() + static_cast<std::ptrdiff_t>(grown),
                    fresh.end());
    editor.link(clusters);
    // Frees what a shorter file no longer needs. link() has already ended its chain before these
    // clusters.
    for (std::size_t i = reused; i < target->old.size(); ++i)
        p.table->set(target->old[i], 0);
    if (auto filled = editor.fill(clusters, bytes); !filled) return filled;
    // The new entry takes the slot that ended the folder. Without a new end behind it, stale bytes
    // there would be read as entries.
    if (target->end_after)
        if (auto ended = editor.mark_slot(*target->end_after, 0); !ended) return ended;
    fat::FolderEntry e;
    // An existing entry is read back first, so that its name, attributes and creation time outlast
    // the rewrite.
    if (target->exists) {
        if (auto old = editor.entry_at(slot, e); !old) return old;
    } else {
        // pack_name() needs a valid 8.3 name, which target_of() has checked for every new entry.
        e.name = fat::pack_name(place.name);
        e.attributes = attribute_archive;
        e.created_time = fat::dos_clock(when);
        e.created_date = fat::dos_date(when);
        e.accessed_date = fat::dos_date(when);
    }
    // An empty file stores first cluster 0, which the other edits take to mean that there is no
    // chain.
    e.first_cluster = clusters.empty() ? 0 : clusters.front();
    e.size = static_cast<std::uint32_t>(bytes.size());
    e.modified_time = fat::dos_clock(when);
    e.modified_date = fat::dos_date(when);
    if (auto put = editor.put_entry(slot, e); !put) return put;
    if (auto done = editor.finish(); !done) return done;
    // Done only after finish() succeeds: a refused edit is undone in the sectors, and the parsed
    // folder must not show it.
    remember(p, *target, slot, e);
    return {};
}

// Frees the file's clusters in the FAT and marks its slots free. The data in the clusters is not
// overwritten.
VolumeResult<void> Volume::remove_file(std::string_view path) {
    if (auto sound = check_writable(); !sound) return sound;
    Parts& p = *parts_;
    auto entry = find(path);
    if (!entry) return entry.error();
    // An empty path is the root, which is refused like any other folder.
    if (entry->path.empty() || entry->is_folder())
        return VolumeError{VolumeError::Kind::is_folder, entry->path, {}};
    VolumeEditor editor(p);
    // The whole chain is collected before the first entry is zeroed, since freeing a cluster wipes
    // the link to the next.
    if (entry->first_cluster != 0)
        if (auto chain = p.table->chain(entry->first_cluster, p.geometry.clusters))
            for (const std::uint32_t c : *chain)
                p.table->set(c, 0);
    // The long name's slots are freed with the entry, or they would stay behind taking up room in
    // the folder.
    if (auto marked = editor.mark_slot(entry->entry_offset, fat::free_mark); !marked) return marked;
    for (const std::uint64_t at : entry->long_name_offsets)
        if (auto marked = editor.mark_slot(at, fat::free_mark); !marked) return marked;
    if (auto done = editor.finish(); !done) return done;
    // Dropped, not patched: the freed slots may lie before open_from, and the positions in by_name
    // would shift.
    p.folders.erase(entry->folder_cluster);
    return {};
}

// Gives a file or a subfolder a new 8.3 name in the same folder. Its slot, clusters, size and
// times stay as they are.
VolumeResult<void> Volume::rename_file(std::string_view path, std::string_view new_name) {
    if (auto sound = check_writable(); !sound) return sound;
    Parts& p = *parts_;
    auto entry = find(path);
    if (!entry) return entry.error();
    if (entry->path.empty()) return VolumeError{VolumeError::Kind::is_folder, {}, {}};
    // Splits the path that find() returned, not the one the caller gave.
    const Place place = split(entry->path);
    const std::string file = joined({place.folder, std::string(new_name)});
    if (new_name.find('/') != std::string_view::npos)
        return VolumeError{VolumeError::Kind::bad_name, file,
                           "a new name stays in its folder: it cannot hold '/'"};
    if (auto problem = short_name_problem(new_name); !problem.empty())
        return VolumeError{VolumeError::Kind::bad_name, file, problem};
    // The entry itself is passed over by its offset, so a file may take a name that differs only
    // in case, or its own 8.3 name.
    auto siblings = folder(place.folder);
    if (!siblings) return siblings.error();
    for (const auto& other : *siblings)
        if (other.entry_offset != entry->entry_offset &&
            (fat::same_name(other.name, new_name) || fat::same_name(other.short_name, new_name)))
            return VolumeError{VolumeError::Kind::exists, other.path, {}};
    VolumeEditor editor(p);
    fat::FolderEntry e;
    // Read and changed in place, so that all but the name and its case flags is carried over.
    if (auto old = editor.entry_at(entry->entry_offset, e); !old) return old;
    e.name = fat::pack_name(new_name);
    // The case flags were the old name's: the new one shows as it is stored.
    e.case_flags &= ~(fat::lower_base | fat::lower_extension);
    if (auto put = editor.put_entry(entry->entry_offset, e); !put) return put;
    // The long name was the old one. With its slots freed, the entry goes by its new 8.3 name
    // alone.
    for (const std::uint64_t at : entry->long_name_offsets)
        if (auto marked = editor.mark_slot(at, fat::free_mark); !marked) return marked;
    if (auto done = editor.finish(); !done) return done;
    // The parsed folder is indexed by the old name, so it is parsed again at its next use.
    p.folders.erase(entry->folder_cluster);
    return {};
}

namespace {

// An edit of a volume over bytes in memory, written back into them where it is done.
template <typename Edit>
VolumeResult<void> in_memory(std::span<std::uint8_t> image, const Edit& edit) {
    // Declared before the volume, which keeps a pointer to its device and must not outlive it.
    MemoryDevice device(image);
    auto volume = Volume::open(device);
    if (!volume) return volume.error();
    if (auto done = edit(*volume); !done) return done;
    // The edit's changes reach the image only here, so an edit that is refused leaves the image as
    // it was.
    return apply_writes(device, volume->changes());
}

} // namespace

// Each call opens the volume afresh. For many edits, one open Volume saves reading the FAT and the
// folders each time.
VolumeResult<void> write_file(std::span<std::uint8_t> image, std::string_view path,
                              std::span<const std::uint8_t> bytes, const DosTime& when) {
    return in_memory(image, [&](Volume& v) { return v.write_file(path, bytes, when); });
}

VolumeResult<void> remove_file(std::span<std::uint8_t> image, std::string_view path) {
    return in_memory(image, [&](Volume& v) { return v.remove_file(path); });
}

VolumeResult<void> rename_file(std::span<std::uint8_t> image, std::string_view path,
                               std::string_view new_name) {
    return in_memory(image, [&](Volume& v) { return v.rename_file(path, new_name); });
}

// Builds a blank floppy image: a boot sector, two equal FAT copies and, where a label is given,
// its entry in the root.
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
    // The numbers of a row must agree with each other. 1440 sectors of 512 bytes are 720 KB, and 2
    // heads with 9 sectors a track make 80 tracks; 2880 sectors with 18 a track also make 80.
    static constexpr std::array<Format, 2> formats = {{
        {720, 2, 112, 1440, 0xF9, 3, 9},
        {1440, 1, 224, 2880, 0xF0, 9, 18},
    }};
    const auto* const format = std::find_if(
        formats.begin(), formats.end(), [&](const Format& f) { return f.kilobytes == kilobytes; });
    if (format == formats.end())
        return VolumeError{VolumeError::Kind::not_a_volume, {}, "a blank image is 720 or 1440 KB"};
    // Blanks alone are no label, and trailing blanks are the padding that holds every label.
    while (!label.empty() && label.back() == ' ')
        label.remove_suffix(1);
    // Counted after the trailing blanks are gone, as the label has to fit the 11 bytes of an
    // entry's name.
    if (label.size() > 11)
        return VolumeError{VolumeError::Kind::bad_name,
                           {},
                           "a label holds up to 11 characters, not " +
                               std::to_string(label.size())};
    for (const char c : label)
        if (auto problem = fat::character_problem(c, true); !problem.empty())
            return VolumeError{
                VolumeError::Kind::bad_name, {}, "a label must be upper case: " + problem};

    // Zeros already mean a free cluster in the FAT and the folder's end in the root, so only what
    // differs is written below.
    std::vector<std::uint8_t> image(std::size_t{format->sectors} * 512, 0);
    const std::span<std::uint8_t> b(image);
    fat::BootSector boot;
    static constexpr std::array<std::uint8_t, 11> start = {0xEB, 0x3C, 0x90, 'M', 'S', 'D',
                                                           'O',  'S',  '5',  '.', '0'};
    boot.start = start;
    boot.bytes_per_sector = 512;
    boot.sectors_per_cluster = format->sectors_per_cluster;
    boot.reserved_sectors = 1;
    boot.fat_count = 2;
    boot.root_entries = format->root_entries;
    boot.total_sectors_16 = format->sectors;
    boot.media = format->media;
    boot.fat_sectors = format->fat_sectors;
    boot.sectors_per_track = format->sectors_per_track;
    boot.heads = 2;
    boot.signature = fat::extended_signature;
    boot.serial = serial;
    // Without a label the boot sector says "NO NAME", and the root gets no label entry.
    std::string text = label.empty() ? std::string("NO NAME") : std::string(label);
    text.resize(11, ' ');
    std::copy(text.begin(), text.end(), boot.label.begin());
    // The cluster count decides the FAT type. These formats have 713 and 2847 clusters, below the
    // limit of 4085 for FAT12.
    static constexpr std::array<std::uint8_t, 8> type = {'F', 'A', 'T', '1', '2', ' ', ' ', ' '};
    boot.type = type;
    // Not bootable: the code that the jump reaches only halts.
    static constexpr std::array<std::uint8_t, 4> halt = {0xFA, 0xF4, 0xEB, 0xFD};
    std::copy(halt.begin(), halt.end(), boot.code.begin());
    boot.end_mark = 0xAA55;
    fat::encode_boot_sector(boot, b.first<fat::boot_sector_size>());
    // The sector is read back as an opened volume's would be, so the offsets below come from the
    // geometry that readers will find.
    auto geometry = fat::read_geometry(b.first<fat::boot_sector_size>());
    if (!geometry) return geometry.error();
    // Every copy gets the same bytes, because Table::load() reports copies that disagree.
    for (std::uint32_t copy = 0; copy < geometry->fat_count; ++copy) {
        // The first two entries hold the media byte and an end of chain.
        const std::size_t at = static_cast<std::size_t>(geometry->fat_offset(copy));
        b[at] = format->media;
        b[at + 1] = 0xFF;
        b[at + 2] = 0xFF;
    }
    // The label takes the root's first slot. The slot after it is still zero and so ends the
    // folder.
    if (!label.empty()) {
        fat::FolderEntry e;
        std::copy(text.begin(), text.end(), e.name.begin());
        e.attributes = attribute_label;
        e.modified_time = fat::dos_clock(when);
        e.modified_date = fat::dos_date(when);
        fat::encode_entry(
            e, b.subspan(static_cast<std::size_t>(geometry->root_offset())).first<entry_size>());
    }
    return image;
}

} // namespace instrument
