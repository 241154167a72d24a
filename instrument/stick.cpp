// A stick's layout: raw slots at a stride (from byte 0 or from an MBR's first partition), or a
// floppy to each MBR or GPT partition. Only each slot's first sector is read.
#include "instrument/stick.hpp"

#include "instrument/volume_parts.hpp"

#include <optional>

namespace instrument {

namespace {

using fat::Decoder;
using fat::Field;

// Also the unit of the sector numbers in both kinds of partition table.
constexpr std::size_t sector_size = 512;
constexpr std::uint64_t kib = 1024;

struct PartitionEntry { // an MBR's, 16 bytes
    std::uint32_t status = 0;
    std::uint32_t type = 0;
    std::uint32_t first_sector = 0;
    std::uint32_t sectors = 0;
};
// Lists the fields as name, offset from the entry's start and width in bytes. The visitor decides
// what is done with them; here a Decoder fills the struct.
template <typename Visitor, typename Entry>
void map_partition_entry(Visitor& v, Entry& e) {
    v(Field{"status", 0, 1}, e.status);
    v(Field{"type", 4, 1}, e.type);
    v(Field{"first_sector", 8, 4}, e.first_sector);
    v(Field{"sectors", 12, 4}, e.sectors);
}
// Four entries of 16 bytes from here end at byte 510, just where the end mark begins.
constexpr std::size_t mbr_table = 446;
constexpr std::size_t mbr_entry_size = 16;
constexpr std::uint32_t gpt_protective = 0xEE;

struct MasterBoot {
    std::uint32_t end_mark = 0;
};
template <typename Visitor, typename Boot>
void map_master_boot(Visitor& v, Boot& b) {
    v(Field{"end_mark", 510, 2}, b.end_mark);
}

// The 64-bit sector number is held as two 32-bit halves, joined by wide.
struct GptHeader {
    // Read through map_gpt_header, which cppcheck does not follow.
    // cppcheck-suppress unusedStructMember
    std::array<std::uint8_t, 8> signature{};
    std::uint32_t entries_lba_low = 0;
    std::uint32_t entries_lba_high = 0;
    std::uint32_t entry_count = 0;
    std::uint32_t entry_size = 0;
};
template <typename Visitor, typename Header>
void map_gpt_header(Visitor& v, Header& h) {
    v(Field{"signature", 0, 8}, h.signature);
    v(Field{"entries_lba_low", 72, 4}, h.entries_lba_low);
    v(Field{"entries_lba_high", 76, 4}, h.entries_lba_high);
    v(Field{"entry_count", 80, 4}, h.entry_count);
    v(Field{"entry_size", 84, 4}, h.entry_size);
}
constexpr std::array<std::uint8_t, 8> gpt_signature = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
constexpr std::size_t most_gpt_entries = 128;

// The first and last sectors are both part of the partition.
struct GptEntry {
    // cppcheck-suppress unusedStructMember
    std::array<std::uint8_t, 16> type{};
    std::uint32_t first_low = 0;
    std::uint32_t first_high = 0;
    std::uint32_t last_low = 0;
    std::uint32_t last_high = 0;
};
template <typename Visitor, typename Entry>
void map_gpt_entry(Visitor& v, Entry& e) {
    v(Field{"type", 0, 16}, e.type);
    v(Field{"first_low", 32, 4}, e.first_low);
    v(Field{"first_high", 36, 4}, e.first_high);
    v(Field{"last_low", 40, 4}, e.last_low);
    v(Field{"last_high", 44, 4}, e.last_high);
}

// bytes must reach as far as the furthest field that map names. Callers pass a full sector or a
// whole table entry.
template <typename T, typename Map>
T decoded(std::span<const std::uint8_t> bytes, Map map) {
    T value;
    Decoder d(bytes);
    map(d, value);
    return value;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// Halves 1 and 2 give 0x200000001.
std::uint64_t wide(std::uint32_t low, std::uint32_t high) {
    return low | (std::uint64_t{high} << 32);
}

VolumeError not_a_stick(std::string what) {
    return {VolumeError::Kind::not_a_stick, {}, std::move(what)};
}

// The bytes that the volume whose boot sector begins at offset counts, or nothing where no
// boot sector is there.
VolumeResult<std::optional<std::uint64_t>> volume_at(Device& device, std::uint64_t offset) {
    // Two outcomes are kept apart: a device error is returned as an error, while a short read or a
    // sector without a FAT geometry is an ordinary "nothing here".
    std::array<std::uint8_t, sector_size> sector{};
    auto got = device.read_at(offset, sector);
    if (!got) return got.error();
    if (*got != sector.size()) return std::optional<std::uint64_t>{};
    auto g = fat::read_geometry(sector);
    if (!g) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{g->volume_bytes()};
}

// The slots of a raw stick in length bytes from base, at each stride; nothing where it is one
// volume rather than a stick.
VolumeResult<std::optional<StickLayout>>
raw_layout(Device& device, std::uint64_t base, std::uint64_t length, std::uint64_t first_volume) {
    // A volume larger than a slot, or no room for a second slot: one volume, not a stick.
    if (first_volume > stick_strides.back() || length <= stick_strides.front())
        return std::optional<StickLayout>{};
    // Both strides are walked over the whole length before either is chosen, because the choice
    // rests on comparing how many slots hold a floppy at each.
    std::array<std::vector<Floppy>, stick_strides.size()> slots;
    std::array<std::size_t, stick_strides.size()> formatted{};
    for (std::size_t s = 0; s < stick_strides.size(); ++s) {
        const std::uint64_t stride = stick_strides[s];
        // The last slot may be shorter than the others: a length of 10 at a stride of 4 gives
        // slots at 0, 4 and 8, the last of length 2.
        for (std::uint64_t at = 0; at < length; at += stride) {
            Floppy floppy;
            floppy.number = static_cast<std::uint32_t>(slots[s].size());
            floppy.offset = base + at;
            floppy.length = std::min(stride, length - at);
            auto counted = volume_at(device, floppy.offset);
            if (!counted) return counted.error();
            // A volume that would run on into the next slot does not count as this slot's floppy.
            // Unformatted slots are listed all the same, so that a slot's number still tells its
            // position.
            floppy.formatted = counted->has_value() && **counted <= stride;
            if (floppy.formatted) ++formatted[s];
            slots[s].push_back(floppy);
        }
    }
    if (formatted[0] == formatted[1]) {
        // Slot 0 alone, with bytes behind it: a volume, as mtools reads it.
        if (formatted[0] <= 1) return std::optional<StickLayout>{};
        return not_a_stick(std::to_string(formatted[0]) + " slots hold a floppy at a stride of " +
                           std::to_string(stick_strides[0] / kib) + " KiB and " +
                           std::to_string(formatted[1]) + " at " +
                           std::to_string(stick_strides[1] / kib) +
                           " KiB: which one it is cannot be told");
    }
    // The stride at which more slots hold a floppy wins; counts of 40 and 3 choose the first.
    // Equal counts were dealt with above.
    const std::size_t s = formatted[0] > formatted[1] ? 0 : 1;
    StickLayout layout;
    layout.kind = StickLayout::Kind::raw;
    layout.stride = stick_strides[s];
    layout.base = base;
    layout.floppies = std::move(slots[s]);
    return std::optional<StickLayout>{std::move(layout)};
}

// The partition at offset as the layout's next floppy.
VolumeResult<void> add_partition(Device& device, StickLayout& layout, std::uint64_t offset,
                                 std::uint64_t length) {
    // A partition without a boot sector, or with a volume larger than itself, is still added,
    // marked unformatted; only a failed read stops the layout.
    auto counted = volume_at(device, offset);
    if (!counted) return counted.error();
    const bool formatted = counted->has_value() && **counted <= length;
    layout.floppies.push_back(
        {static_cast<std::uint32_t>(layout.floppies.size()), offset, length, formatted});
    return {};
}

VolumeResult<StickLayout> gpt_layout(Device& device) {
    std::array<std::uint8_t, sector_size> sector{};
    // The GPT header is in the second sector, right behind the protective MBR.
    auto got = device.read_at(sector_size, sector);
    if (!got) return got.error();
    // Decoding before the length check does no harm: the buffer starts zeroed, and a short read is
    // refused just below.
    const auto header = decoded<GptHeader>(sector, [](auto& v, auto& h) { map_gpt_header(v, h); });
    if (*got != sector.size() || header.signature != gpt_signature)
        return not_a_stick("its protective MBR is followed by no GPT header");
    // Checked before anything is sized by them: the table is then at most 128 entries of 4096
    // bytes, 512 KiB, and each entry is long enough for the fields that map_gpt_entry reads.
    if (header.entry_size < 128 || header.entry_size > 4096 ||
        header.entry_count > most_gpt_entries)
        return not_a_stick("its GPT holds " + std::to_string(header.entry_count) + " entries of " +
                           std::to_string(header.entry_size) + " bytes");
    const std::uint64_t lba = wide(header.entries_lba_low, header.entries_lba_high);
    // Dividing the size, rather than multiplying lba, keeps a huge sector number from overflowing;
    // after this the product below fits.
    if (lba > device.size() / sector_size) return not_a_stick("its GPT's entries lie past its end");
    std::vector<std::uint8_t> entries(std::size_t{header.entry_count} * header.entry_size);
    got = device.read_at(lba * sector_size, entries);
    if (!got) return got.error();
    if (*got != entries.size()) return not_a_stick("its GPT's entries are cut short");
    StickLayout layout;
    layout.kind = StickLayout::Kind::gpt;
    for (std::size_t i = 0; i < header.entry_count; ++i) {
        // Steps by the header's entry size, which may be larger than the part decoded here.
        const auto e = decoded<GptEntry>(std::span<const std::uint8_t>(entries).subspan(
                                             i * header.entry_size, header.entry_size),
                                         [](auto& v, auto& x) { map_gpt_entry(v, x); });
        // An all-zero type marks an unused entry. It takes no floppy number, so used entries 0 and
        // 2 become floppies 0 and 1, while the error below counts places in the table.
        if (std::all_of(e.type.begin(), e.type.end(), [](std::uint8_t b) { return b == 0; }))
            continue;
        const std::uint64_t first = wide(e.first_low, e.first_high);
        const std::uint64_t last = wide(e.last_low, e.last_high);
        // Both checks come before the arithmetic, so the subtraction cannot wrap and the byte
        // offsets fit in 64 bits. As last is included, sectors 2048 to 4927 make 2880 sectors,
        // 1474560 bytes.
        if (last < first || last >= device.size() / sector_size)
            return not_a_stick("its GPT partition " + std::to_string(i + 1) +
                               " lies outside the stick");
        if (auto added = add_partition(device, layout, first * sector_size,
                                       (last - first + 1) * sector_size);
            !added)
            return added.error();
    }
    return layout;
}

// The layout of a stick that begins with a partition table.
VolumeResult<StickLayout> partitioned_layout(Device& device,
                                             std::span<const std::uint8_t, sector_size> sector) {
    const std::uint64_t size = device.size();
    const auto boot = decoded<MasterBoot>(sector, [](auto& v, auto& b) { map_master_boot(v, b); });
    if (boot.end_mark != 0xAA55)
        return not_a_stick("it begins with neither a FAT boot sector nor a partition table");
    std::vector<PartitionEntry> partitions;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto e = decoded<PartitionEntry>(std::span<const std::uint8_t>(sector).subspan(
                                                   mbr_table + i * mbr_entry_size, mbr_entry_size),
                                               [](auto& v, auto& x) { map_partition_entry(v, x); });
        // A protective entry in any of the four places hands the whole stick to the GPT, and
        // entries gathered so far are dropped.
        if (e.type == gpt_protective) return gpt_layout(device);
        if (e.type != 0 && e.sectors != 0) partitions.push_back(e);
    }
    if (partitions.empty()) return not_a_stick("its partition table holds no partition");
    // Every partition is checked before any is read. The sum is made in 64 bits, since in 32 a
    // start near the top could wrap round to a small end and pass.
    for (const PartitionEntry& part : partitions)
        if (std::uint64_t{part.first_sector} + part.sectors > size / sector_size)
            return not_a_stick("a partition of its MBR lies outside the stick");
    // One partition that holds more than a floppy: the slots of a raw stick begin there.
    if (partitions.size() == 1) {
        const std::uint64_t base = std::uint64_t{partitions[0].first_sector} * sector_size;
        const std::uint64_t length = std::uint64_t{partitions[0].sectors} * sector_size;
        auto counted = volume_at(device, base);
        if (!counted) return counted.error();
        // Without a boot sector at its start, or where raw_layout finds a single volume, the
        // partition falls through and is listed below as one floppy.
        if (counted->has_value()) {
            auto raw = raw_layout(device, base, length, **counted);
            if (!raw) return raw.error();
            if (raw->has_value()) return std::move(**raw);
        }
    }
    StickLayout layout;
    layout.kind = StickLayout::Kind::mbr;
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        const std::uint64_t offset = std::uint64_t{partitions[i].first_sector} * sector_size;
        const std::uint64_t length = std::uint64_t{partitions[i].sectors} * sector_size;
        if (auto added = add_partition(device, layout, offset, length); !added)
            return added.error();
    }
    return layout;
}

} // namespace

bool is_boot_sector(std::span<const std::uint8_t> bytes) {
    // The size is tested first because taking the first 512 bytes of a shorter span is undefined.
    return bytes.size() >= sector_size &&
           static_cast<bool>(fat::read_geometry(bytes.first<sector_size>()));
}

VolumeResult<StickLayout> probe_stick(Device& device) {
    std::array<std::uint8_t, sector_size> sector{};
    auto got = device.read_at(0, sector);
    if (!got) return got.error();
    if (*got != sector.size())
        return not_a_stick("its " + std::to_string(*got) + " bytes are less than a sector");
    const std::uint64_t size = device.size();
    const auto one_volume = [size] {
        StickLayout layout;
        layout.floppies.push_back({0, 0, size, true});
        return layout;
    };
    // The FAT boot sector is looked for before the partition table: it commonly ends in the same
    // 0xAA55 mark, so the mark alone could not tell the two apart.
    if (auto g = fat::read_geometry(sector)) {
        auto raw = raw_layout(device, 0, size, g->volume_bytes());
        if (!raw) return raw.error();
        // An empty raw layout is no error: the whole device then becomes floppy 0, already known
        // to be formatted.
        return raw->has_value() ? std::move(**raw) : one_volume();
    }
    return partitioned_layout(device, sector);
}

VolumeResult<Floppy> floppy_of(const StickLayout& layout, std::uint64_t number) {
    // Each layout numbers its floppies from 0 in list order, so the number serves as the index. It
    // is compared in its full 64 bits before it is used.
    if (number < layout.floppies.size()) return layout.floppies[number];
    VolumeError e{VolumeError::Kind::no_floppy, {}, {}};
    // The error carries the number asked for and, in free, how many floppies there are.
    e.needed = number;
    e.free = layout.floppies.size();
    return e;
}

} // namespace instrument
