// The volume's reading API over its layers: opening, folders, the walk, files.
#include "instrument/volume.hpp"

#include "instrument/volume_parts.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace instrument {

namespace {

VolumeError damage(std::string file, std::string what) {
    return {VolumeError::Kind::damaged, std::move(file), std::move(what)};
}

// An empty folder means the root, so a path made here from a name in the root has no leading
// slash.
std::string join(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty()) path += '/';
    path += name;
    return path;
}

// The name that stands for an entry in a path: its long name, unless that holds a '/' (which a
// path would split), then its 8.3 name; so that every path walked finds its entry again.
const std::string& path_name(const VolumeEntry& e) {
    return e.name.find('/') == std::string::npos ? e.name : e.short_name;
}

// Which file or folder holds each cluster, so that a cluster that two hold is found. An owner
// is kept as its name and its folder's owner, so that its path is made only for a message.
class Claims {
  public:
    // Cluster numbers index the table directly, so it has two places that no cluster uses.
    explicit Claims(std::uint32_t clusters) : owner_(std::size_t{clusters} + 2, -1) {}

    std::int32_t add(std::int32_t parent, std::string name) {
        owners_.push_back({parent, std::move(name)});
        return static_cast<std::int32_t>(owners_.size() - 1);
    }
    std::string path(std::int32_t owner) const {
        std::vector<const std::string*> parts;
        for (; owner >= 0; owner = owners_[static_cast<std::size_t>(owner)].parent)
            parts.push_back(&owners_[static_cast<std::size_t>(owner)].name);
        std::string text;
        for (auto part = parts.rbegin(); part != parts.rend(); ++part)
            text = join(text, **part);
        return text;
    }
    bool is_within(std::int32_t owner, std::int32_t ancestor) const {
        for (; owner >= 0; owner = owners_[static_cast<std::size_t>(owner)].parent)
            if (owner == ancestor) return true;
        return false;
    }
    // Takes the clusters for owner; else says who holds one of them already.
    std::string claim(const std::vector<std::uint32_t>& clusters, std::int32_t owner) {
        for (const std::uint32_t c : clusters) {
            if (owner_[c] < 0) {
                owner_[c] = owner;
                continue;
            }
            const std::int32_t other = owner_[c];
            return is_within(owner, other)
                       ? "the folder contains itself: its cluster " + std::to_string(c) +
                             " is that of " + path(other)
                       : "it shares cluster " + std::to_string(c) + " with " + path(other);
        }
        return {};
    }

  private:
    struct Owner {
        std::int32_t parent;
        std::string name;
    };
    std::vector<std::int32_t> owner_; // by cluster: an index into owners_, -1 for none
    std::vector<Owner> owners_;
};

} // namespace

VolumeResult<const ParsedFolder*> Volume::Parts::parsed(std::uint32_t cluster) {
    if (auto held = folders.find(cluster); held != folders.end()) return &held->second;
    auto bytes = fat::read_folder(sectors, *table, geometry, cluster);
    if (!bytes) return bytes.error();
    ParsedFolder folder;
    folder.entries = fat::parse_folder(*bytes, cluster);
    folder.bytes = std::move(*bytes);
    for (std::size_t i = 0; i < folder.entries.size(); ++i)
        folder.index(i);
    return &folders.emplace(cluster, std::move(folder)).first->second;
}

VolumeResult<const ParsedFolder*> Volume::Parts::enter(const VolumeEntry& folder) {
    if (!folder.is_folder()) return VolumeError{VolumeError::Kind::not_a_folder, folder.path, {}};
    if (!folder.path.empty() && folder.first_cluster == 0)
        return damage(folder.path, "the folder contains itself: its first cluster is the root's");
    auto parsed_folder = parsed(folder.first_cluster);
    if (!parsed_folder) {
        auto error = parsed_folder.error();
        if (error.kind == VolumeError::Kind::damaged) error.file = folder.path;
        return error;
    }
    return parsed_folder;
}

DosTime dos_time(std::time_t t) {
    std::tm local{};
    // tm_year counts from 1900, so 80 is 1980, the first year a DOS date can hold. Earlier times
    // and a failed conversion give a default DosTime.
    if (localtime_r(&t, &local) == nullptr || local.tm_year < 80) return {};
    // 2107 is 1980 + 127, the most that seven bits hold; later times become the last moment that
    // can be stored.
    if (local.tm_year > 207) return {2107, 12, 31, 23, 59, 58};
    // Even seconds, so that the time equals what decode_time gives back after it was stored.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec / 2 * 2};
}

Volume::Volume(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Volume::Volume(Volume&&) noexcept = default;
Volume& Volume::operator=(Volume&&) noexcept = default;
Volume::~Volume() = default;

VolumeResult<Volume> Volume::open(Device& device, std::uint64_t offset, std::uint64_t length) {
    using std::to_string;
    length = std::min(length, device.size() - std::min(offset, device.size()));
    std::array<std::uint8_t, fat::boot_sector_size> sector{};
    if (length < sector.size())
        return VolumeError{VolumeError::Kind::not_a_volume,
                           {},
                           "its " + to_string(length) + " bytes are less than a boot sector"};
    auto got = device.read_at(offset, sector);
    if (!got) return got.error();
    auto decoded = fat::read_geometry(sector);
    if (!decoded) return decoded.error();
    // A last sector cut short is read as far as it goes, as mtools reads it; a volume that
    // lacks more is refused.
    if (decoded->volume_bytes() - decoded->bytes_per_sector >= length)
        return VolumeError{VolumeError::Kind::cut_short,
                           {},
                           "its boot sector counts " + to_string(decoded->volume_bytes()) +
                               " bytes, the image holds " + to_string(length)};
    auto parts = std::make_unique<Parts>(device, offset, std::min(length, decoded->volume_bytes()),
                                         decoded->bytes_per_sector);
    parts->geometry = *decoded;
    parts->boot = fat::decode_boot_sector(sector);
    auto table = fat::Table::load(parts->sectors, parts->geometry, parts->read_only);
    if (!table) return table.error();
    parts->table = std::move(*table);
    if (length < decoded->volume_bytes() && parts->read_only.empty())
        parts->read_only = "its last sector is cut short: the image holds " + to_string(length) +
                           " of its " + to_string(decoded->volume_bytes()) + " bytes";
    return Volume(std::move(parts));
}

VolumeResult<Volume> Volume::open(std::span<const std::uint8_t> bytes) {
    auto device = std::make_unique<MemoryDevice>(bytes);
    auto volume = open(*device);
    if (!volume) return volume.error();
    volume->parts_->owned = std::move(device);
    return volume;
}

const VolumeGeometry& Volume::geometry() const { return parts_->geometry; }
const std::string& Volume::read_only_reason() const { return parts_->read_only; }

std::string Volume::label() const {
    const auto trimmed = [](std::string text) {
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    };
    if (auto root = fat::read_folder(parts_->sectors, *parts_->table, parts_->geometry, 0))
        if (auto text = fat::label_entry(*root)) return trimmed(*text);
    const fat::BootSector& b = parts_->boot;
    if (b.signature != fat::extended_signature) return {};
    const std::string text = trimmed(std::string(b.label.begin(), b.label.end()));
    return text == "NO NAME" ? std::string{} : text;
}

std::uint64_t Volume::free_bytes() const {
    return parts_->table->free_count() * parts_->geometry.cluster_bytes();
}

VolumeResult<VolumeEntry> Volume::find(std::string_view path) const {
    VolumeEntry found;
    found.attributes = attribute_folder; // the root, when path names no part
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t to = path.find('/', from);
        if (to == std::string_view::npos) to = path.size();
        const std::string_view part = path.substr(from, to - from);
        from = to + 1;
        if (part.empty()) continue;
        auto inside = parts_->enter(found);
        if (!inside) return inside.error();
        const auto match = (*inside)->by_name.find(fat::folded(part));
        if (match == (*inside)->by_name.end())
            return VolumeError{VolumeError::Kind::no_such_file, join(found.path, part), {}};
        std::string within = std::move(found.path);
        found = (*inside)->entries[match->second];
        found.path = join(within, path_name(found));
    }
    return found;
}

VolumeResult<std::vector<VolumeEntry>> Volume::folder(std::string_view path) const {
    auto at = find(path);
    if (!at) return at.error();
    auto folder = parts_->enter(*at);
    if (!folder) return folder.error();
    std::vector<VolumeEntry> entries = (*folder)->entries;
    for (auto& e : entries)
        e.path = join(at->path, path_name(e));
    return entries;
}

void Volume::walk(const std::function<void(const VolumeEntry&)>& visit,
                  std::vector<VolumeError>& damage_met) const {
    Parts& p = *parts_;
    Claims claims(p.geometry.clusters);
    // Each folder's entries are visited together, then its subfolders in turn: a frame holds
    // one folder's subfolders still to enter, and one path grows and shrinks with the depth,
    // so that memory follows the depth and not the files visited.
    struct Frame {
        std::size_t path_length;
        std::vector<std::pair<std::uint32_t, std::int32_t>> inside; // cluster, owner
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    std::vector<Frame> frames;
    std::string path;
    std::vector<std::uint32_t> clusters;
    const auto open_folder = [&](std::uint32_t cluster, std::int32_t owner) {
        Frame frame{path.size(), {}, {}, 0};
        // Read afresh and copied: the walk reads on in the order on the disk, and the
        // folders' cache is not to grow with the volume.
        p.folders.erase(cluster);
        auto folder = p.parsed(cluster);
        if (!folder) {
            damage_met.push_back(damage(path, folder.error().what));
            return;
        }
        std::vector<VolumeEntry> entries = (*folder)->entries;
        p.folders.erase(cluster);
        for (auto& e : entries) {
            e.path = join(path, path_name(e));
            e.damage = e.is_folder() ? fat::folder_chain(*p.table, p.geometry, e, clusters)
                                     : fat::file_chain(*p.table, p.geometry, e, clusters);
            const std::int32_t id = claims.add(owner, path_name(e));
            if (e.damage.empty()) e.damage = claims.claim(clusters, id);
            if (!e.damage.empty())
                damage_met.push_back(damage(e.path, e.damage));
            else if (e.is_folder()) {
                frame.inside.emplace_back(e.first_cluster, id);
                frame.names.push_back(path_name(e));
            }
            visit(e);
        }
        frames.push_back(std::move(frame));
    };
    open_folder(0, -1);
    while (!frames.empty()) {
        Frame& top = frames.back();
        if (top.next == top.inside.size()) {
            frames.pop_back();
            continue;
        }
        const auto [cluster, owner] = top.inside[top.next];
        path.resize(top.path_length);
        path = join(path, top.names[top.next]);
        ++top.next;
        open_folder(cluster, owner);
    }
}

VolumeListing Volume::walk() const {
    VolumeListing listing;
    walk([&](const VolumeEntry& e) { listing.entries.push_back(e); }, listing.damage);
    return listing;
}

VolumeResult<std::vector<Volume::Parts::Run>> Volume::Parts::runs(const VolumeEntry& entry) {
    using std::to_string;
    if (entry.is_folder()) return VolumeError{VolumeError::Kind::is_folder, entry.path, {}};
    std::vector<std::uint32_t> clusters;
    if (auto why = fat::file_chain(*table, geometry, entry, clusters); !why.empty())
        return damage(entry.path, std::move(why));
    std::vector<Run> found;
    const std::uint64_t cluster_bytes = geometry.cluster_bytes();
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < clusters.size();) {
        std::size_t j = i + 1;
        while (j < clusters.size() && clusters[j] == clusters[j - 1] + 1)
            ++j;
        const std::uint64_t at = geometry.cluster_offset(clusters[i]);
        const std::uint64_t length = (j - i) * cluster_bytes;
        const std::uint64_t take = std::min<std::uint64_t>(length, entry.size - done);
        if (take > sectors.readable() || at > sectors.readable() - take)
            return damage(entry.path, "it runs past the end of the image, which holds " +
                                          to_string(sectors.readable()) + " bytes");
        found.push_back({at, length, take});
        done += take;
        i = j;
    }
    return found;
}

VolumeResult<std::vector<std::uint8_t>> Volume::read(const VolumeEntry& entry) const {
    Parts& p = *parts_;
    auto runs = p.runs(entry);
    if (!runs) return runs.error();
    std::vector<std::uint8_t> bytes(entry.size);
    std::uint64_t done = 0;
    for (const Parts::Run& run : *runs) {
        auto got =
            p.sectors.read(run.at, std::span<std::uint8_t>(bytes).subspan(done, run.take), false);
        if (!got) return got.error();
        done += run.take;
    }
    return bytes;
}

namespace {

// Files read together: their clusters in the order they lie on the device, those that follow
// each other in one read, then each file handed over in the order it was taken.
class Batch {
  public:
    explicit Batch(Volume::Parts& parts) : p_(parts) {}

    // Takes the files of entries from next on (folders, and files the walk found damaged,
    // passed over) while their clusters fit the budget, one at least; next moves past them.
    void take(std::span<const VolumeEntry> entries, std::size_t& next) {
        files_.clear();
        pieces_.clear();
        errors_.clear();
        total_ = 0;
        for (; next < entries.size(); ++next) {
            const VolumeEntry& entry = entries[next];
            if (entry.is_folder() || !entry.damage.empty()) continue;
            auto runs = p_.runs(entry);
            std::uint64_t size = 0;
            if (runs)
                for (const Volume::Parts::Run& run : *runs)
                    size += run.length;
            if (!files_.empty() && total_ + size > budget) break;
            total_ += size;
            if (runs)
                for (const Volume::Parts::Run& run : *runs)
                    pieces_.push_back({run.at, run.length, run.take});
            files_.push_back({&entry, std::move(runs)});
        }
    }

    bool empty() const { return files_.empty(); }

    void read() {
        if (total_ > held_size_) {
            held_.reset(new std::uint8_t[total_]);
            held_size_ = total_;
        }
        order_.resize(pieces_.size());
        for (std::size_t i = 0; i < order_.size(); ++i)
            order_[i] = i;
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            return pieces_[a].at < pieces_[b].at;
        });
        errors_.reserve(order_.size()); // the pieces point at them
        std::uint64_t into = 0;
        for (std::size_t first = 0; first < order_.size();) {
            const Piece& start = pieces_[order_[first]];
            std::size_t end = first + 1;
            std::uint64_t length = start.length;
            while (end < order_.size() && pieces_[order_[end]].at == start.at + length)
                length += pieces_[order_[end++]].length;
            const bool whole =
                static_cast<bool>(p_.sectors.read(start.at, held(into, length), false));
            for (std::size_t i = first; i < end; ++i) {
                Piece& piece = pieces_[order_[i]];
                piece.into = into;
                into += piece.length;
                if (!whole) read_alone(piece);
            }
            first = end;
        }
    }

    void hand(const Volume::FileBytes& visit) {
        std::size_t from = 0;
        for (const Taken& file : files_) {
            if (!file.runs) {
                visit(*file.entry, file.runs.error());
                continue;
            }
            const auto& runs = *file.runs;
            const auto mine = std::span<const Piece>(pieces_).subspan(from, runs.size());
            from += runs.size();
            const auto failed = std::find_if(mine.begin(), mine.end(),
                                             [](const Piece& x) { return x.error != nullptr; });
            if (failed != mine.end()) {
                visit(*file.entry, *failed->error);
                continue;
            }
            // One run is handed where it was read; the runs of a file in pieces are joined.
            std::span<const std::uint8_t> bytes;
            if (runs.size() == 1) {
                bytes = held(mine[0].into, mine[0].take);
            } else if (runs.size() > 1) {
                joined_.clear();
                for (const Piece& piece : mine) {
                    const auto part = held(piece.into, piece.take);
                    joined_.insert(joined_.end(), part.begin(), part.end());
                }
                bytes = joined_;
            }
            visit(*file.entry, bytes);
        }
    }

  private:
    // What is held at once, unless one file is larger.
    static constexpr std::uint64_t budget = std::uint64_t{4} << 20;
    struct Taken {
        // Read through a range-for, which cppcheck does not follow.
        // cppcheck-suppress unusedStructMember
        const VolumeEntry* entry;
        VolumeResult<std::vector<Volume::Parts::Run>> runs;
    };
    // A run of one file's clusters, and where the batch's reads put it.
    struct Piece {
        std::uint64_t at;
        std::uint64_t length;
        std::uint64_t take;
        std::uint64_t into = 0;
        const VolumeError* error = nullptr;
    };

    std::span<std::uint8_t> held(std::uint64_t at, std::uint64_t length) {
        return {held_.get() + at, static_cast<std::size_t>(length)};
    }

    // Where the device fails, a file's bytes on their own, so that only the files it fails for
    // say so, as they would read alone.
    void read_alone(Piece& piece) {
        if (auto alone = p_.sectors.read(piece.at, held(piece.into, piece.take), false); !alone) {
            errors_.push_back(alone.error());
            piece.error = &errors_.back();
        }
    }

    Volume::Parts& p_;
    std::vector<Taken> files_;
    std::vector<Piece> pieces_; // each file's in the order of its chain, file after file
    std::vector<std::size_t> order_;
    std::vector<VolumeError> errors_;
    std::uint64_t total_ = 0;
    std::unique_ptr<std::uint8_t[]> held_; // left unset: only the bytes read are handed out
    std::uint64_t held_size_ = 0;
    std::vector<std::uint8_t> joined_;
};

} // namespace

void Volume::read_files(std::span<const VolumeEntry> entries, const FileBytes& visit) const {
    Batch batch(*parts_);
    for (std::size_t next = 0; next < entries.size();) {
        batch.take(entries, next);
        if (batch.empty()) break;
        batch.read();
        batch.hand(visit);
    }
}

VolumeResult<std::vector<std::uint8_t>> Volume::read(std::string_view path) const {
    auto entry = find(path);
    if (!entry) return entry.error();
    return read(*entry);
}

VolumeResult<void> Volume::check_writable() const {
    if (!parts_->read_only.empty())
        return VolumeError{VolumeError::Kind::read_only, {}, parts_->read_only};
    if (parts_->found_sound) return {};
    std::vector<VolumeError> damage_met;
    walk([](const VolumeEntry&) {}, damage_met);
    if (!damage_met.empty()) return std::move(damage_met.front());
    parts_->found_sound = true;
    return {};
}

std::vector<DeviceWrite> Volume::changes() const { return parts_->sectors.changes(); }
void Volume::committed() { parts_->sectors.committed(); }

} // namespace instrument
