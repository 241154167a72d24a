// The volume's reader: the boot sector, the FAT, folders, long names and cluster chains.
#include "instrument/volume.hpp"

#include "instrument/volume_parts.hpp"

#include <algorithm>
#include <utility>

namespace instrument {

namespace fat {

namespace {

VolumeError not_a_volume(std::string what) {
    return {VolumeError::Kind::not_a_volume, {}, std::move(what)};
}

bool power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

} // namespace

VolumeResult<VolumeGeometry> read_geometry(std::span<const std::uint8_t> bytes, bool check_size) {
    using std::to_string;
    if (bytes.size() < 512)
        return not_a_volume("its " + to_string(bytes.size()) +
                            " bytes are less than a boot sector");
    if (bytes[0] != 0xEB && bytes[0] != 0xE9)
        return not_a_volume("its boot sector does not begin with a jump");
    VolumeGeometry g;
    g.bytes_per_sector = u16le(bytes, 11);
    if (g.bytes_per_sector < 512 || g.bytes_per_sector > 4096 || !power_of_two(g.bytes_per_sector))
        return not_a_volume(to_string(g.bytes_per_sector) + " bytes per sector");
    g.sectors_per_cluster = bytes[13];
    if (!power_of_two(g.sectors_per_cluster))
        return not_a_volume(to_string(g.sectors_per_cluster) + " sectors per cluster");
    g.reserved_sectors = u16le(bytes, 14);
    if (g.reserved_sectors == 0) return not_a_volume("0 reserved sectors");
    g.fat_count = bytes[16];
    if (g.fat_count == 0 || g.fat_count > 4)
        return not_a_volume(to_string(g.fat_count) + " FAT copies");
    g.fat_sectors = u16le(bytes, 22);
    if (g.fat_sectors == 0) return not_a_volume("a FAT32 volume, which is not read");
    g.root_entries = u16le(bytes, 17);
    if (g.root_entries == 0) return not_a_volume("a root folder of 0 entries");
    const std::uint32_t total16 = u16le(bytes, 19);
    g.total_sectors = total16 != 0 ? total16 : u32le(bytes, 32);
    if (g.total_sectors == 0) return not_a_volume("0 sectors");
    g.media = bytes[21];
    if (g.media != 0xF0 && g.media < 0xF8)
        return not_a_volume("a media byte of " + to_string(g.media));
    const std::uint64_t meta = g.data_offset() / g.bytes_per_sector;
    if (meta >= g.total_sectors)
        return not_a_volume(to_string(g.total_sectors) + " sectors leave no room for data");
    g.clusters = static_cast<std::uint32_t>((g.total_sectors - meta) / g.sectors_per_cluster);
    if (g.clusters == 0)
        return not_a_volume(to_string(g.total_sectors) + " sectors leave no room for a cluster");
    // The cluster count alone decides the FAT type (below 4085 FAT12, below 65525 FAT16), as DOS
    // decides it, whatever the boot sector's type label says.
    if (g.clusters >= 65525)
        return not_a_volume(to_string(g.clusters) + " clusters, a FAT32 volume, which is not read");
    g.type = g.clusters < 4085 ? FatType::fat12 : FatType::fat16;
    const std::uint64_t entries = std::uint64_t{g.clusters} + 2;
    const std::uint64_t fat_needs = g.type == FatType::fat12 ? (entries * 3 + 1) / 2 : entries * 2;
    if (std::uint64_t{g.fat_sectors} * g.bytes_per_sector < fat_needs)
        return not_a_volume("its FAT holds " +
                            to_string(std::uint64_t{g.fat_sectors} * g.bytes_per_sector) +
                            " bytes, too few for " + to_string(g.clusters) + " clusters");
    if (check_size && g.volume_bytes() > bytes.size())
        return VolumeError{VolumeError::Kind::cut_short,
                           {},
                           "its boot sector counts " + to_string(g.volume_bytes()) +
                               " bytes, the image holds " + to_string(bytes.size())};
    return g;
}

std::uint32_t entry(std::span<const std::uint8_t> image, const VolumeGeometry& g,
                    std::uint32_t cluster) {
    const std::uint64_t base = g.fat_offset(0);
    if (g.type == FatType::fat16) return u16le(image, base + std::uint64_t{cluster} * 2);
    const std::uint32_t pair = u16le(image, base + cluster + cluster / 2);
    return (cluster & 1) != 0 ? pair >> 4 : pair & 0xFFF;
}

void set_entry(std::span<std::uint8_t> image, const VolumeGeometry& g, std::uint32_t cluster,
               std::uint32_t value) {
    for (std::uint32_t copy = 0; copy < g.fat_count; ++copy) {
        const std::uint64_t base = g.fat_offset(copy);
        if (g.type == FatType::fat16) {
            put16le(image, base + std::uint64_t{cluster} * 2, value);
            continue;
        }
        const std::uint64_t at = base + cluster + cluster / 2;
        if ((cluster & 1) != 0) {
            image[at] = static_cast<std::uint8_t>((image[at] & 0x0F) | ((value << 4) & 0xF0));
            image[at + 1] = static_cast<std::uint8_t>((value >> 4) & 0xFF);
        } else {
            image[at] = static_cast<std::uint8_t>(value & 0xFF);
            image[at + 1] =
                static_cast<std::uint8_t>((image[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
        }
    }
}

VolumeResult<std::vector<std::uint32_t>> chain(std::span<const std::uint8_t> image,
                                               const VolumeGeometry& g, std::uint32_t first,
                                               std::size_t limit) {
    using std::to_string;
    const auto damage = [](std::string what) {
        return VolumeError{VolumeError::Kind::damaged, {}, std::move(what)};
    };
    const std::uint32_t last = g.clusters + 1;
    if (first < 2 || first > last)
        return damage("its first cluster " + to_string(first) + " lies outside the volume");
    std::vector<bool> seen(std::size_t{last} + 1);
    std::vector<std::uint32_t> clusters;
    const std::uint32_t bad = g.type == FatType::fat12 ? 0xFF7 : 0xFFF7;
    for (std::uint32_t at = first;;) {
        if (seen[at]) return damage("its cluster chain loops back to cluster " + to_string(at));
        seen[at] = true;
        clusters.push_back(at);
        if (clusters.size() > limit)
            return damage("its cluster chain holds more than the " + to_string(limit) +
                          " clusters its size needs");
        const std::uint32_t next = entry(image, g, at);
        if (is_end(g, next)) return clusters;
        if (next == 0) return damage("cluster " + to_string(at) + " of its chain is marked free");
        if (next == bad) return damage("cluster " + to_string(at) + " of its chain is marked bad");
        if (next < 2 || next > last)
            return damage("cluster " + to_string(at) + " of its chain leads to cluster " +
                          to_string(next) + ", outside the volume");
        at = next;
    }
}

VolumeResult<std::vector<std::uint64_t>>
folder_slots(std::span<const std::uint8_t> image, const VolumeGeometry& g, std::uint32_t cluster) {
    std::vector<std::uint64_t> slots;
    if (cluster == 0) {
        slots.reserve(g.root_entries);
        for (std::uint32_t i = 0; i < g.root_entries; ++i)
            slots.push_back(g.root_offset() + std::uint64_t{i} * entry_size);
        return slots;
    }
    auto clusters = chain(image, g, cluster, g.clusters);
    if (!clusters) return clusters.error();
    const std::uint64_t per_cluster = g.cluster_bytes() / entry_size;
    slots.reserve(clusters->size() * per_cluster);
    for (const std::uint32_t c : *clusters)
        for (std::uint64_t i = 0; i < per_cluster; ++i)
            slots.push_back(g.cluster_offset(c) + i * entry_size);
    return slots;
}

std::array<std::uint8_t, 11> pack_name(std::string_view name) {
    std::array<std::uint8_t, 11> packed{};
    packed.fill(' ');
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    for (std::size_t i = 0; i < base.size() && i < 8; ++i)
        packed[i] = static_cast<std::uint8_t>(base[i]);
    for (std::size_t i = 0; i < extension.size() && i < 3; ++i)
        packed[8 + i] = static_cast<std::uint8_t>(extension[i]);
    return packed;
}

std::uint32_t dos_date(const DosTime& t) {
    return static_cast<std::uint32_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
}
std::uint32_t dos_clock(const DosTime& t) {
    return static_cast<std::uint32_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
}

} // namespace fat

namespace {

using fat::entry_size;
using fat::u16le;
using fat::u32le;

VolumeError damage(std::string file, std::string what) {
    return {VolumeError::Kind::damaged, std::move(file), std::move(what)};
}

std::string join(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty()) path += '/';
    path += name;
    return path;
}

bool same_name(std::string_view a, std::string_view b) {
    const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
}

// The 8.3 name as DOS shows it, lower case where Windows NT's flags (byte 12) ask for it.
std::string short_name(std::span<const std::uint8_t> e) {
    const auto part = [&](std::size_t from, std::size_t length, bool lower) {
        std::string text;
        for (std::size_t i = from; i < from + length; ++i) {
            char c = static_cast<char>(i == 0 && e[0] == 0x05 ? 0xE5 : e[i]);
            if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            text += c;
        }
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    };
    std::string name = part(0, 8, (e[12] & 0x08) != 0);
    const std::string extension = part(8, 3, (e[12] & 0x10) != 0);
    if (!extension.empty()) name += '.' + extension;
    return name;
}

std::uint8_t name_checksum(std::span<const std::uint8_t> e) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 11; ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + e[i]);
    return sum;
}

void put_utf8(std::string& text, std::uint32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The long name's UTF-16 units, up to the first 0, as UTF-8; a lone surrogate as U+FFFD.
std::string long_name_text(const std::vector<std::uint16_t>& units) {
    std::string text;
    for (std::size_t i = 0; i < units.size() && units[i] != 0; ++i) {
        std::uint32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        put_utf8(text, c);
    }
    return text;
}

// The pieces of a long name met so far, before the 8.3 entry that they belong to.
struct LongName {
    int expected = 0; // the sequence number of the next piece; 0 when none is being read
    std::uint8_t checksum = 0;
    std::vector<std::uint16_t> units;
    std::vector<std::uint64_t> offsets;

    void clear() {
        expected = 0;
        units.clear();
        offsets.clear();
    }
    void take(std::span<const std::uint8_t> e, std::uint64_t offset) {
        const int order = e[0] & 0x1F;
        if ((e[0] & 0x40) != 0) {
            clear();
            if (order == 0 || order > 20) return;
            units.assign(std::size_t(order) * 13, 0xFFFF);
            checksum = e[13];
        } else if (expected == 0 || order != expected || e[13] != checksum) {
            clear();
            return;
        }
        static constexpr std::array<std::size_t, 13> at = {1,  3,  5,  7,  9,  14, 16,
                                                           18, 20, 22, 24, 28, 30};
        for (std::size_t i = 0; i < at.size(); ++i)
            units[std::size_t(order - 1) * 13 + i] = static_cast<std::uint16_t>(u16le(e, at[i]));
        offsets.push_back(offset);
        expected = order - 1;
    }
};

DosTime decode_time(std::uint32_t date, std::uint32_t clock) {
    return {static_cast<int>(1980 + (date >> 9)), static_cast<int>((date >> 5) & 15),
            static_cast<int>(date & 31),          static_cast<int>(clock >> 11),
            static_cast<int>((clock >> 5) & 63),  static_cast<int>((clock & 31) * 2)};
}

// The entries in a folder's slots, "." and ".." and the label left out.
std::vector<VolumeEntry> parse_folder(std::span<const std::uint8_t> image,
                                      const std::vector<std::uint64_t>& slots,
                                      std::string_view folder, std::uint32_t folder_cluster) {
    std::vector<VolumeEntry> entries;
    LongName long_name;
    for (const std::uint64_t offset : slots) {
        const auto e = image.subspan(offset, entry_size);
        if (e[0] == 0) break;
        if (e[0] == 0xE5) {
            long_name.clear();
            continue;
        }
        const std::uint8_t attributes = e[11];
        if ((attributes & 0x3F) == 0x0F) {
            long_name.take(e, offset);
            continue;
        }
        const bool complete = long_name.expected == 0 && !long_name.offsets.empty() &&
                              long_name.checksum == name_checksum(e);
        if ((attributes & attribute_label) != 0 || (e[0] == '.' && (e[1] == ' ' || e[1] == '.'))) {
            long_name.clear();
            continue;
        }
        VolumeEntry entry;
        entry.short_name = short_name(e);
        entry.name = complete ? long_name_text(long_name.units) : entry.short_name;
        if (entry.name.empty()) entry.name = entry.short_name;
        entry.path = join(folder, entry.name);
        entry.attributes = attributes;
        entry.size = u32le(e, 28);
        entry.modified = decode_time(u16le(e, 24), u16le(e, 22));
        entry.first_cluster = u16le(e, 26);
        entry.entry_offset = offset;
        if (complete) entry.long_name_offsets = long_name.offsets;
        entry.folder_cluster = folder_cluster;
        entries.push_back(std::move(entry));
        long_name.clear();
    }
    return entries;
}

// Why a file's chain disagrees with its size, or "" when it agrees; its clusters in chain.
std::string file_chain(std::span<const std::uint8_t> image, const VolumeGeometry& g,
                       const VolumeEntry& e, std::vector<std::uint32_t>& clusters) {
    using std::to_string;
    clusters.clear();
    const std::uint64_t needed =
        (std::uint64_t{e.size} + g.cluster_bytes() - 1) / g.cluster_bytes();
    if (e.first_cluster == 0)
        return needed == 0 ? "" : "it has no clusters for its " + to_string(e.size) + " bytes";
    if (needed == 0) return "its size is 0, but it holds cluster " + to_string(e.first_cluster);
    auto found = fat::chain(image, g, e.first_cluster, needed);
    if (!found) return found.error().what;
    clusters = std::move(*found);
    if (clusters.size() < needed)
        return "its cluster chain holds " + to_string(clusters.size()) + " clusters, its " +
               to_string(e.size) + " bytes need " + to_string(needed);
    return {};
}

// Why a folder's chain is unsound, or "" when it is; its clusters in chain.
std::string folder_chain(std::span<const std::uint8_t> image, const VolumeGeometry& g,
                         const VolumeEntry& e, std::vector<std::uint32_t>& clusters) {
    clusters.clear();
    if (e.first_cluster == 0) return "the folder contains itself: its first cluster is the root's";
    auto found = fat::chain(image, g, e.first_cluster, g.clusters);
    if (!found) return found.error().what;
    clusters = std::move(*found);
    return {};
}

// Which file or folder holds each cluster, so that a cluster that two hold is found.
class Claims {
  public:
    explicit Claims(std::uint32_t clusters) : owner_(std::size_t{clusters} + 2, -1) {}

    // Takes the clusters for path; else says who holds one of them already.
    std::string claim(const std::vector<std::uint32_t>& clusters, const std::string& path) {
        const auto index = static_cast<std::int32_t>(owners_.size());
        owners_.push_back(path);
        for (const std::uint32_t c : clusters) {
            if (owner_[c] < 0) {
                owner_[c] = index;
                continue;
            }
            const std::string& other = owners_[static_cast<std::size_t>(owner_[c])];
            const bool ancestor =
                other == path || (path.size() > other.size() && path.starts_with(other) &&
                                  path[other.size()] == '/');
            return ancestor ? "the folder contains itself: its cluster " + std::to_string(c) +
                                  " is that of " + other
                            : "it shares cluster " + std::to_string(c) + " with " + other;
        }
        return {};
    }

  private:
    std::vector<std::int32_t> owner_; // by cluster: an index into owners_, -1 for none
    std::vector<std::string> owners_;
};

} // namespace

std::uint64_t VolumeGeometry::data_offset() const {
    const std::uint64_t root_sectors =
        (std::uint64_t{root_entries} * entry_size + bytes_per_sector - 1) / bytes_per_sector;
    return root_offset() + root_sectors * bytes_per_sector;
}

std::string message(std::string_view path, const VolumeError& error) {
    using Kind = VolumeError::Kind;
    std::string image(path);
    const std::string file = error.file.empty() ? image : image + "::" + error.file;
    switch (error.kind) {
    case Kind::not_a_volume: return image + " is not a FAT volume: " + error.what;
    case Kind::cut_short: return image + " is cut short: " + error.what;
    case Kind::damaged: return file + " is damaged: " + error.what;
    case Kind::read_only: return image + " cannot be written: " + error.what;
    case Kind::no_such_file: return file + ": no such file in the image";
    case Kind::is_folder: return file + " is a folder";
    case Kind::not_a_folder: return file + " is not a folder";
    case Kind::exists: return file + " already exists";
    case Kind::bad_name: return file + ": " + error.what;
    case Kind::full:
        if (!error.what.empty()) return image + " is full: " + error.what;
        return image + " is full: " + std::to_string((error.needed + 1023) / 1024) +
               " KB needed, " + std::to_string(error.free / 1024) + " KB free";
    case Kind::not_a_stick: return image + " is not a stick: " + error.what;
    }
    return image;
}

DosTime dos_time(std::time_t t) {
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr || local.tm_year < 80) return {};
    if (local.tm_year > 207) return {2107, 12, 31, 23, 59, 58};
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec / 2 * 2};
}

VolumeResult<Volume> Volume::open(std::span<const std::uint8_t> bytes) {
    auto decoded = fat::read_geometry(bytes, true);
    if (!decoded) return decoded.error();
    Volume volume(bytes.first(decoded->volume_bytes()), *decoded);
    const std::uint64_t fat_bytes = std::uint64_t{decoded->fat_sectors} * decoded->bytes_per_sector;
    const auto first = volume.bytes_.subspan(decoded->fat_offset(0), fat_bytes);
    for (std::uint32_t copy = 1; copy < decoded->fat_count; ++copy) {
        const auto other = volume.bytes_.subspan(decoded->fat_offset(copy), fat_bytes);
        const auto differ = std::mismatch(first.begin(), first.end(), other.begin());
        if (differ.first != first.end()) {
            volume.read_only_ = "its FAT copies 1 and " + std::to_string(copy + 1) +
                                " disagree, first at byte " +
                                std::to_string(differ.first - first.begin());
            break;
        }
    }
    return volume;
}

std::string Volume::label() const {
    if (auto slots = fat::folder_slots(bytes_, geometry_, 0)) {
        for (const std::uint64_t offset : *slots) {
            const auto e = bytes_.subspan(offset, entry_size);
            if (e[0] == 0) break;
            if (e[0] != 0xE5 && (e[11] & 0x3F) != 0x0F && (e[11] & attribute_label) != 0) {
                std::string text(e.begin(), e.begin() + 11);
                while (!text.empty() && text.back() == ' ')
                    text.pop_back();
                return text;
            }
        }
    }
    if (bytes_[38] != 0x29) return {};
    std::string text(bytes_.begin() + 43, bytes_.begin() + 54);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text == "NO NAME" ? std::string{} : text;
}

std::uint64_t Volume::free_bytes() const {
    std::uint64_t free = 0;
    for (std::uint32_t c = 2; c <= geometry_.clusters + 1; ++c)
        if (fat::entry(bytes_, geometry_, c) == 0) ++free;
    return free * geometry_.cluster_bytes();
}

VolumeResult<VolumeEntry> Volume::find(std::string_view path) const {
    std::uint32_t cluster = 0;
    std::string within;
    std::size_t from = 0;
    VolumeEntry found;
    found.attributes = attribute_folder; // the root, when path names no part
    while (from <= path.size()) {
        std::size_t to = path.find('/', from);
        if (to == std::string_view::npos) to = path.size();
        const std::string_view part = path.substr(from, to - from);
        from = to + 1;
        if (part.empty()) continue;
        if (!found.is_folder()) return VolumeError{VolumeError::Kind::not_a_folder, found.path, {}};
        if (!found.path.empty() && found.first_cluster == 0)
            return damage(found.path, "the folder contains itself: its first cluster is the "
                                      "root's");
        auto slots = fat::folder_slots(bytes_, geometry_, cluster);
        if (!slots) return damage(within, slots.error().what);
        const auto entries = parse_folder(bytes_, *slots, within, cluster);
        const auto match = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
            return same_name(e.name, part) || same_name(e.short_name, part);
        });
        if (match == entries.end())
            return VolumeError{VolumeError::Kind::no_such_file, join(within, part), {}};
        found = *match;
        within = found.path;
        cluster = found.first_cluster;
    }
    return found;
}

VolumeResult<std::vector<VolumeEntry>> Volume::folder(std::string_view path) const {
    auto at = find(path);
    if (!at) return at.error();
    if (!at->is_folder()) return VolumeError{VolumeError::Kind::not_a_folder, at->path, {}};
    if (!at->path.empty() && at->first_cluster == 0)
        return damage(at->path, "the folder contains itself: its first cluster is the root's");
    auto slots = fat::folder_slots(bytes_, geometry_, at->first_cluster);
    if (!slots) return damage(at->path, slots.error().what);
    return parse_folder(bytes_, *slots, at->path, at->first_cluster);
}

VolumeListing Volume::walk() const {
    VolumeListing listing;
    Claims claims(geometry_.clusters);
    struct Pending {
        std::string path;
        std::uint32_t cluster;
    };
    std::vector<Pending> pending{{{}, 0}};
    std::vector<std::uint32_t> clusters;
    while (!pending.empty()) {
        const Pending next = std::move(pending.back());
        pending.pop_back();
        auto slots = fat::folder_slots(bytes_, geometry_, next.cluster);
        if (!slots) {
            listing.damage.push_back(damage(next.path, slots.error().what));
            continue;
        }
        auto entries = parse_folder(bytes_, *slots, next.path, next.cluster);
        std::vector<Pending> inside;
        for (auto& e : entries) {
            e.damage = e.is_folder() ? folder_chain(bytes_, geometry_, e, clusters)
                                     : file_chain(bytes_, geometry_, e, clusters);
            if (e.damage.empty()) e.damage = claims.claim(clusters, e.path);
            if (!e.damage.empty())
                listing.damage.push_back(damage(e.path, e.damage));
            else if (e.is_folder())
                inside.push_back({e.path, e.first_cluster});
        }
        listing.entries.insert(listing.entries.end(), std::make_move_iterator(entries.begin()),
                               std::make_move_iterator(entries.end()));
        pending.insert(pending.end(), std::make_move_iterator(inside.rbegin()),
                       std::make_move_iterator(inside.rend()));
    }
    return listing;
}

VolumeResult<std::vector<std::uint8_t>> Volume::read(const VolumeEntry& entry) const {
    if (entry.is_folder()) return VolumeError{VolumeError::Kind::is_folder, entry.path, {}};
    std::vector<std::uint32_t> clusters;
    if (auto why = file_chain(bytes_, geometry_, entry, clusters); !why.empty())
        return damage(entry.path, std::move(why));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(entry.size);
    const std::uint64_t cluster_bytes = geometry_.cluster_bytes();
    for (const std::uint32_t c : clusters) {
        const std::uint64_t take =
            std::min<std::uint64_t>(cluster_bytes, entry.size - bytes.size());
        const auto part = bytes_.subspan(geometry_.cluster_offset(c), take);
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

VolumeResult<std::vector<std::uint8_t>> Volume::read(std::string_view path) const {
    auto entry = find(path);
    if (!entry) return entry.error();
    return read(*entry);
}

VolumeResult<void> Volume::check_writable() const {
    if (!read_only_.empty()) return VolumeError{VolumeError::Kind::read_only, {}, read_only_};
    auto listing = walk();
    if (!listing.damage.empty()) return std::move(listing.damage.front());
    return {};
}

std::uint64_t metadata_bytes(std::span<const std::uint8_t> boot_sector) {
    auto g = fat::read_geometry(boot_sector, false);
    return g ? g->data_offset() : 0;
}

std::uint64_t used_bytes(std::span<const std::uint8_t> metadata) {
    auto g = fat::read_geometry(metadata, false);
    if (!g || metadata.size() < g->data_offset()) return 0;
    for (std::uint32_t c = g->clusters + 1; c >= 2; --c)
        if (fat::entry(metadata, *g, c) != 0) return g->cluster_offset(c) + g->cluster_bytes();
    return g->data_offset();
}

bool is_boot_sector(std::span<const std::uint8_t> bytes) {
    return static_cast<bool>(fat::read_geometry(bytes, false));
}

VolumeResult<VolumeGeometry> boot_geometry(std::span<const std::uint8_t> bytes) {
    return fat::read_geometry(bytes, false);
}

VolumeResult<std::uint64_t> stick_stride(
    const std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> out)>& read_at) {
    std::array<std::uint8_t, 512> sector{};
    const auto boot_at = [&](std::uint64_t offset) {
        return read_at(offset, sector) == sector.size() && is_boot_sector(sector);
    };
    if (!boot_at(0))
        return VolumeError{VolumeError::Kind::not_a_stick, {}, "no boot sector at floppy 0"};
    for (const std::uint64_t stride : stick_strides)
        if (boot_at(stride)) return stride;
    return VolumeError{VolumeError::Kind::not_a_stick,
                       {},
                       "no boot sector at floppy 1 at a stride of 1536 KiB or 1600 KiB"};
}

} // namespace instrument
