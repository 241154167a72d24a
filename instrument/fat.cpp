// The file allocation table: 12- or 16-bit entries, the first copy held in memory and every
// change written to each copy alike.
#include "instrument/volume_parts.hpp"

#include <algorithm>

namespace instrument::fat {

// Loads the table from the first FAT copy and keeps it in memory, where get and set decode and
// encode single entries. Changed sectors are flagged in changed_; flush writes them to every copy
// on the disk, and drop_changes puts them back as they were at the last flush. The free count and
// the lowest free cluster move along with the entries and are saved and restored with them. Copies
// that disagree do not fail the load: the reason goes into read_only.
VolumeResult<Table> Table::load(Sectors& sectors, const VolumeGeometry& g, std::string& read_only) {
    const std::uint64_t size = std::uint64_t{g.fat_sectors} * g.bytes_per_sector;
    // The offset of the copy after the last one is the end of all FATs. It is tested before the
    // buffers are made, so a size that the image cannot hold costs no memory.
    if (g.fat_offset(g.fat_count) > sectors.readable())
        return VolumeError{VolumeError::Kind::cut_short,
                           {},
                           "its FATs end at byte " + std::to_string(g.fat_offset(g.fat_count)) +
                               ", the image holds " + std::to_string(sectors.readable())};
    std::vector<std::uint8_t> first(size);
    if (auto read = sectors.read(g.fat_offset(0), first, false); !read) return read.error();
    std::vector<std::uint8_t> other(size);
    for (std::uint32_t copy = 1; copy < g.fat_count; ++copy) {
        if (auto read = sectors.read(g.fat_offset(copy), other, false); !read) return read.error();
        const auto differ = std::mismatch(first.begin(), first.end(), other.begin());
        if (differ.first != first.end()) {
            // The loop counts copies from 0 and the text from 1: copy = 1 is reported as "copies 1
            // and 2". One difference is reason enough, so later copies are not read.
            read_only = "its FAT copies 1 and " + std::to_string(copy + 1) +
                        " disagree, first at byte " + std::to_string(differ.first - first.begin());
            break;
        }
    }
    return Table(g, std::move(first));
}

// One flag for each sector of a single FAT copy. Nothing is counted here; count_free does that on
// first need.
Table::Table(const VolumeGeometry& g, std::vector<std::uint8_t> bytes)
    : g_(g), bytes_(std::move(bytes)), changed_(g.fat_sectors) {}

// Walks the whole table once; afterwards set keeps free_ right by steps of one. Clusters are
// numbered from 2, so the last is clusters + 1, and the first two entries belong to none.
void Table::count_free() const {
    if (counted_) return;
    free_ = 0;
    for (std::uint32_t c = 2; c <= g_.clusters + 1; ++c)
        if (get(c) == 0) ++free_;
    counted_ = true;
}

std::uint32_t Table::get(std::uint32_t cluster) const {
    // The geometry guarantees that every cluster's entry lies inside the table.
    if (g_.type == FatType::fat16)
        return bytes_[std::size_t{cluster} * 2] |
               (std::uint32_t{bytes_[std::size_t{cluster} * 2 + 1]} << 8);
    // A FAT12 entry takes one and a half bytes. Cluster 4 starts at byte 6 and is the low 12 bits
    // of bytes 6 and 7; cluster 5 starts at byte 7 and is the high 12 bits of bytes 7 and 8.
    const std::size_t at = std::size_t{cluster} + cluster / 2;
    const std::uint32_t pair = bytes_[at] | (std::uint32_t{bytes_[at + 1]} << 8);
    return (cluster & 1) != 0 ? pair >> 4 : pair & 0xFFF;
}

void Table::set(std::uint32_t cluster, std::uint32_t value) {
    // The count must be made before the entry changes: made later, it would already include the
    // change that is then added or taken off below.
    count_free();
    // The first change saves the whole table, so one that is only read needs no second copy. This
    // too must come before any byte is altered.
    if (flushed_.empty()) flushed_ = bytes_;
    const std::uint32_t old = get(cluster);
    if (old == 0 && value != 0) --free_;
    if (old != 0 && value == 0) {
        ++free_;
        // No free cluster may lie below lowest_free_, because the search in lowest_free starts
        // there.
        lowest_free_ = std::min(lowest_free_, cluster);
    }
    if (g_.type == FatType::fat16) {
        touch(std::size_t{cluster} * 2);
        touch(std::size_t{cluster} * 2 + 1);
        bytes_[std::size_t{cluster} * 2] = static_cast<std::uint8_t>(value & 0xFF);
        bytes_[std::size_t{cluster} * 2 + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
        return;
    }
    // Two FAT12 entries share a byte: its other half stays.
    const std::size_t at = std::size_t{cluster} + cluster / 2;
    // An entry may straddle two sectors: with 512-byte sectors, cluster 341 lies in bytes 511 and
    // 512. So both bytes are touched.
    touch(at);
    touch(at + 1);
    // Value 0xABC for an odd cluster puts C in the high half of the first byte and 0xAB in the
    // second; for an even one, 0xBC in the first and A in the low half of the second.
    if ((cluster & 1) != 0) {
        bytes_[at] = static_cast<std::uint8_t>((bytes_[at] & 0x0F) | ((value << 4) & 0xF0));
        bytes_[at + 1] = static_cast<std::uint8_t>((value >> 4) & 0xFF);
    } else {
        bytes_[at] = static_cast<std::uint8_t>(value & 0xFF);
        bytes_[at + 1] = static_cast<std::uint8_t>((bytes_[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
    }
}

// Writes first and accepts afterwards: the flags and flushed_ change only once every write has
// succeeded. After a failure the same sectors are still flagged, so flush can be repeated or
// drop_changes can still go back.
VolumeResult<void> Table::flush(Sectors& sectors) {
    const std::size_t sector = g_.bytes_per_sector;
    for (std::size_t index = 0; index < changed_.size(); ++index) {
        if (!changed_[index]) continue;
        const std::size_t from = index * sector;
        const auto now = std::span<const std::uint8_t>(bytes_).subspan(from, sector);
        for (std::uint32_t copy = 0; copy < g_.fat_count; ++copy)
            if (auto written = sectors.write(g_.fat_offset(copy) + from, now); !written)
                return written;
    }
    for (std::size_t index = 0; index < changed_.size(); ++index) {
        if (!changed_[index]) continue;
        const auto from = static_cast<std::ptrdiff_t>(index * sector);
        std::copy(bytes_.begin() + from,
                  bytes_.begin() + from + static_cast<std::ptrdiff_t>(sector),
                  flushed_.begin() + from);
        changed_[index] = false;
    }
    free_at_flush_ = free_;
    counted_at_flush_ = counted_;
    lowest_at_flush_ = lowest_free_;
    return {};
}

// Only flagged sectors are copied back, as the others already equal flushed_.
void Table::drop_changes() {
    const std::size_t sector = g_.bytes_per_sector;
    for (std::size_t index = 0; index < changed_.size(); ++index) {
        if (!changed_[index]) continue;
        const auto from = static_cast<std::ptrdiff_t>(index * sector);
        std::copy(flushed_.begin() + from,
                  flushed_.begin() + from + static_cast<std::ptrdiff_t>(sector),
                  bytes_.begin() + from);
        changed_[index] = false;
    }
    free_ = free_at_flush_;
    // If nothing had been counted at the last flush, this makes the next count_free count anew.
    counted_ = counted_at_flush_;
    lowest_free_ = lowest_at_flush_;
}

// Follows the links from first to the end mark and returns the clusters in order. More than limit
// clusters is damage, but fewer is not an error here; file_chain tests for that. The error names
// no file, since the table knows only clusters.
VolumeResult<std::vector<std::uint32_t>> Table::chain(std::uint32_t first,
                                                      std::size_t limit) const {
    using std::to_string;
    const auto damage = [](std::string what) {
        return VolumeError{VolumeError::Kind::damaged, {}, std::move(what)};
    };
    const std::uint32_t last = g_.clusters + 1;
    // This test and the one on next below keep every number passed to get within the table.
    if (first < 2 || first > last)
        return damage("its first cluster " + to_string(first) + " lies outside the volume");
    std::vector<std::uint32_t> clusters;
    // A loop is looked for only once the chain runs past its limit, so that a sound chain
    // costs no more than its length.
    for (std::uint32_t at = first;;) {
        clusters.push_back(at);
        if (clusters.size() > limit) {
            // Chain 5, 6, 7, 6 with a limit of 3 gets here at its fourth cluster, and 6 is found
            // twice: a loop. If no cluster repeats, the chain is merely too long.
            std::vector<bool> seen(std::size_t{last} + 1);
            for (const std::uint32_t c : clusters) {
                if (seen[c])
                    return damage("its cluster chain loops back to cluster " + to_string(c));
                seen[c] = true;
            }
            return damage("its cluster chain holds more than the " + to_string(limit) +
                          " clusters its size needs");
        }
        const std::uint32_t next = get(at);
        // The end and bad marks are numbers above the last cluster, so they must be tested before
        // the range, which would report them as leading outside the volume.
        if (is_end(next)) return clusters;
        if (next == 0) return damage("cluster " + to_string(at) + " of its chain is marked free");
        if (next == bad())
            return damage("cluster " + to_string(at) + " of its chain is marked bad");
        if (next < 2 || next > last)
            return damage("cluster " + to_string(at) + " of its chain leads to cluster " +
                          to_string(next) + ", outside the volume");
        at = next;
    }
}

std::size_t Table::free_count() const {
    count_free();
    return free_;
}

// Returns up to count free clusters in rising order, fewer when the volume has no more. It
// reserves nothing: until set marks them used, another call returns the same ones.
std::vector<std::uint32_t> Table::lowest_free(std::size_t count) {
    std::vector<std::uint32_t> free;
    std::uint32_t c = lowest_free_;
    for (; c <= g_.clusters + 1 && get(c) != 0; ++c) {
    }
    // The place kept is the first free cluster, not the one after the last returned, since those
    // returned are still free. With none free it is clusters + 2, and both loops end at once.
    lowest_free_ = c;
    for (; c <= g_.clusters + 1 && free.size() < count; ++c)
        if (get(c) == 0) free.push_back(c);
    return free;
}

// A cluster marked bad counts as in use, its entry not being 0. The result 0 is no cluster's
// number, so it can stand for an empty volume.
std::uint32_t Table::last_in_use() const {
    for (std::uint32_t c = g_.clusters + 1; c >= 2; --c)
        if (get(c) != 0) return c;
    return 0;
}

} // namespace instrument::fat
