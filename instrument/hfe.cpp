#include "instrument/hfe.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace instrument {
namespace {

constexpr std::uint64_t block = 512;
constexpr std::uint32_t half_block = 256; // a side's bytes in each block

// --- The header's fields ----------------------------------------------------------------------

struct HeaderField {
    std::uint32_t offset;
    std::uint32_t size;
};
constexpr HeaderField signature_field{0x00, 8};
constexpr HeaderField revision_field{0x08, 1};
constexpr HeaderField cylinders_field{0x09, 1};
constexpr HeaderField sides_field{0x0A, 1};
constexpr HeaderField encoding_field{0x0B, 1};
constexpr HeaderField bit_rate_field{0x0C, 2};
constexpr HeaderField rpm_field{0x0E, 2};
constexpr HeaderField mode_field{0x10, 1};
constexpr HeaderField reserved_field{0x11, 1};
constexpr HeaderField track_list_field{0x12, 2};
constexpr HeaderField write_allowed_field{0x14, 1};
constexpr HeaderField single_step_field{0x15, 1};

constexpr std::string_view signature_v1 = "HXCPICFE";
constexpr std::string_view signature_v3 = "HXCHFEV3";

constexpr std::uint8_t encoding_mfm = 0;
constexpr std::uint8_t encoding_unknown = 0xFF;

std::uint32_t get(std::span<const std::uint8_t> bytes, HeaderField field) {
    std::uint32_t value = 0;
    for (std::uint32_t i = field.size; i-- > 0;)
        value = (value << 8) | bytes[field.offset + i];
    return value;
}

void put(std::span<std::uint8_t> bytes, HeaderField field, std::uint32_t value) {
    for (std::uint32_t i = 0; i < field.size; ++i)
        bytes[field.offset + i] = (value >> (8 * i)) & 0xFF;
}

bool has_signature(std::span<const std::uint8_t> bytes, std::string_view signature) {
    return bytes.size() >= signature_field.offset + signature_field.size &&
           std::equal(signature.begin(), signature.end(), bytes.begin() + signature_field.offset,
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// --- The PC track --------------------------------------------------------------------------------

constexpr std::uint16_t sync_a1 = 0x4489; // A1 with a missing clock
constexpr std::uint16_t sync_c2 = 0x5224; // C2 with a missing clock
constexpr std::uint8_t mark_index = 0xFC;
constexpr std::uint8_t mark_id = 0xFE;
constexpr std::uint8_t mark_data = 0xFB;
constexpr std::uint8_t mark_deleted = 0xF8;
constexpr std::uint8_t gap_byte = 0x4E;
constexpr std::uint8_t pad_byte = 0x88;
constexpr std::uint8_t size_code_512 = 2;

constexpr std::uint32_t gap4a = 80, gap1 = 50, gap2 = 22, sync_zeros = 12;
// Data bytes before the first sector (gap 4a, sync, index mark, gap 1) and of a sector but its
// gap 3 (sync, ID mark, ID, CRC, gap 2, sync, data mark, data, CRC).
constexpr std::uint32_t track_head_bytes = gap4a + sync_zeros + 4 + gap1;
constexpr std::uint32_t sector_bytes_but_gap3 =
    sync_zeros + 4 + 4 + 2 + gap2 + sync_zeros + 4 + HfeGeometry::sector_bytes + 2;
constexpr std::uint32_t standard_gap3(std::uint32_t sectors) { return sectors <= 9 ? 84 : 108; }

// Cells of one side at a bit rate: cells run at twice the data rate, 0.2 s a turn at 300 rpm,
// 8 cells a byte.
constexpr std::uint32_t standard_side_bytes(std::uint32_t bit_rate) { return bit_rate * 50; }

// CRC-16/CCITT-FALSE.
std::uint16_t crc16(std::uint16_t crc, std::uint8_t byte) {
    crc ^= static_cast<std::uint16_t>(byte << 8);
    for (int i = 0; i < 8; ++i)
        crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    return crc;
}
// The CRC of a field behind three A1 and its mark.
constexpr std::uint16_t crc_after_a1s() {
    std::uint16_t crc = 0xFFFF;
    for (int i = 0; i < 3; ++i) {
        crc ^= static_cast<std::uint16_t>(0xA1 << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::string where(std::uint32_t cylinder, std::uint32_t head) {
    return "cylinder " + std::to_string(cylinder) + " head " + std::to_string(head);
}
std::string where(std::uint32_t cylinder, std::uint32_t head, std::uint32_t sector) {
    return where(cylinder, head) + " sector " + std::to_string(sector);
}

// The cells of one side, first cell first: each stored byte's least significant bit first,
// a version 3 stream's opcodes carried out.
class CellReader {
  public:
    CellReader(std::span<const std::uint8_t> file, std::uint64_t offset, std::uint32_t length,
               std::uint32_t head, bool v3)
        : file_(file), offset_(offset + std::uint64_t{head} * half_block), length_(length),
          v3_(v3) {}

    bool next(std::uint32_t& cell) {
        while (count_ == 0)
            if (!refill()) return false;
        cell = bits_ & 1;
        bits_ >>= 1;
        --count_;
        return true;
    }
    // 16 cells, the first in the highest bit.
    bool word(std::uint16_t& out) {
        std::uint32_t value = 0;
        for (int i = 0; i < 16; ++i) {
            std::uint32_t cell = 0;
            if (!next(cell)) return false;
            value = (value << 1) | cell;
        }
        out = static_cast<std::uint16_t>(value);
        return true;
    }
    bool data_byte(std::uint8_t& out) {
        std::uint16_t cells = 0;
        if (!word(cells)) return false;
        out = data_of(cells);
        return true;
    }
    static std::uint8_t data_of(std::uint16_t cells) {
        std::uint32_t value = 0;
        for (int i = 14; i >= 0; i -= 2)
            value = (value << 1) | ((cells >> i) & 1);
        return static_cast<std::uint8_t>(value);
    }

  private:
    std::uint8_t at(std::uint32_t i) const {
        return file_[offset_ + std::uint64_t{i / half_block} * block + i % half_block];
    }
    bool refill() {
        if (position_ >= length_) return false;
        const std::uint8_t stored = at(position_++);
        if (v3_) {
            switch (stored) {
            case 0x0F: // no-op
            case 0x8F: // index
                return true;
            case 0x4F: // bit rate and its byte; a track may end inside it
                ++position_;
                return true;
            case 0xCF: { // skip the first bits of the next byte
                if (position_ + 2 > length_) {
                    position_ = length_;
                    return false;
                }
                const std::uint32_t skip = at(position_++) & 7u;
                bits_ = static_cast<std::uint32_t>(at(position_++)) >> skip;
                count_ = 8 - skip;
                return true;
            }
            case 0x2F: // a weak byte: cells that read differently each turn
                bits_ = 0;
                count_ = 8;
                return true;
            default: break;
            }
        }
        bits_ = stored;
        count_ = 8;
        return true;
    }

    std::span<const std::uint8_t> file_;
    std::uint64_t offset_;
    std::uint32_t length_;
    bool v3_;
    std::uint32_t position_ = 0;
    std::uint32_t bits_ = 0;
    std::uint32_t count_ = 0;
};

// A sector as a side holds it.
struct Found {
    std::uint32_t number = 0;
    std::uint32_t size_code = 0;
    std::uint32_t cylinder = 0;
    std::uint32_t head = 0;
    bool data_sound = false;
    bool has_data = false;
    std::array<std::uint8_t, HfeGeometry::sector_bytes> data{};
};

// Every sector whose ID mark's CRC holds, in the order they lie, and whether any mark was met.
std::vector<Found> scan_side(CellReader cells, bool& marks) {
    std::vector<Found> found;
    bool pending = false; // an ID mark waits for its data
    std::uint32_t shift = 0;
    std::uint32_t cell = 0;
    marks = false;
    while (cells.next(cell)) {
        shift = ((shift << 1) | cell) & 0xFFFF;
        if (shift != sync_a1) continue;
        std::uint16_t word = 0;
        bool ended = false;
        do {
            ended = !cells.word(word);
        } while (!ended && word == sync_a1);
        if (ended) break;
        shift = 0;
        const std::uint8_t mark = CellReader::data_of(word);
        std::uint16_t crc = crc16(crc_after_a1s(), mark);
        if (mark == mark_id) {
            marks = true;
            std::array<std::uint8_t, 6> id{};
            bool whole = true;
            for (auto& byte : id)
                whole = whole && cells.data_byte(byte);
            if (!whole) break;
            for (const auto byte : id)
                crc = crc16(crc, byte);
            pending = crc == 0;
            if (!pending) continue;
            Found sector;
            sector.cylinder = id[0];
            sector.head = id[1];
            sector.number = id[2];
            sector.size_code = id[3];
            found.push_back(sector);
        } else if (mark == mark_data || mark == mark_deleted) {
            marks = true;
            if (!pending) continue;
            pending = false;
            Found& sector = found.back();
            sector.has_data = true;
            if (sector.size_code != size_code_512) continue;
            bool whole = true;
            for (auto& byte : sector.data) {
                whole = whole && cells.data_byte(byte);
                crc = crc16(crc, byte);
            }
            std::array<std::uint8_t, 2> stored{};
            for (auto& byte : stored)
                whole = whole && cells.data_byte(byte);
            if (!whole) break;
            for (const auto byte : stored)
                crc = crc16(crc, byte);
            sector.data_sound = crc == 0;
        }
    }
    return found;
}

// MFM cells into a side's bytes, each byte's first cell in its lowest bit.
class CellWriter {
  public:
    explicit CellWriter(std::vector<std::uint8_t>& side) : side_(side) {}

    void data(std::uint8_t byte) {
        for (int i = 7; i >= 0; --i) {
            const bool bit = ((byte >> i) & 1) != 0;
            cell(!previous_ && !bit);
            cell(bit);
            previous_ = bit;
        }
    }
    void data(std::uint8_t byte, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i)
            data(byte);
    }
    void sync(std::uint16_t cells) {
        for (int i = 15; i >= 0; --i)
            cell(((cells >> i) & 1) != 0);
        previous_ = (cells & 1) != 0;
    }
    bool full() const { return cells_ + 16 > side_.size() * 8; }

  private:
    void cell(bool on) {
        if (cells_ >= side_.size() * 8) return;
        if (on) side_[cells_ / 8] |= static_cast<std::uint8_t>(1u << (cells_ % 8));
        ++cells_;
    }

    std::vector<std::uint8_t>& side_;
    std::uint64_t cells_ = 0;
    bool previous_ = false;
};

// A side's stored bytes holding sectors in the standard layout, filled to side_bytes with gap.
std::vector<std::uint8_t> encode_side(std::uint32_t cylinder, std::uint32_t head,
                                      std::span<const std::uint8_t> sectors, std::uint32_t count,
                                      std::uint32_t gap3, std::uint32_t side_bytes) {
    std::vector<std::uint8_t> side(side_bytes, 0);
    CellWriter out(side);
    out.data(gap_byte, gap4a);
    out.data(0x00, sync_zeros);
    for (int i = 0; i < 3; ++i)
        out.sync(sync_c2);
    out.data(mark_index);
    out.data(gap_byte, gap1);
    for (std::uint32_t r = 1; r <= count; ++r) {
        out.data(0x00, sync_zeros);
        for (int i = 0; i < 3; ++i)
            out.sync(sync_a1);
        const std::array<std::uint8_t, 5> id = {mark_id, static_cast<std::uint8_t>(cylinder),
                                                static_cast<std::uint8_t>(head),
                                                static_cast<std::uint8_t>(r), size_code_512};
        std::uint16_t crc = crc_after_a1s();
        for (const auto byte : id) {
            out.data(byte);
            crc = crc16(crc, byte);
        }
        out.data(static_cast<std::uint8_t>(crc >> 8));
        out.data(static_cast<std::uint8_t>(crc & 0xFF));
        out.data(gap_byte, gap2);
        out.data(0x00, sync_zeros);
        for (int i = 0; i < 3; ++i)
            out.sync(sync_a1);
        out.data(mark_data);
        crc = crc16(crc_after_a1s(), mark_data);
        for (const auto byte :
             sectors.subspan((r - 1) * HfeGeometry::sector_bytes, HfeGeometry::sector_bytes)) {
            out.data(byte);
            crc = crc16(crc, byte);
        }
        out.data(static_cast<std::uint8_t>(crc >> 8));
        out.data(static_cast<std::uint8_t>(crc & 0xFF));
        out.data(gap_byte, gap3);
    }
    while (!out.full())
        out.data(gap_byte);
    return side;
}

// The data bytes that count sectors take in the standard layout with gap 3.
constexpr std::uint32_t layout_bytes(std::uint32_t count, std::uint32_t gap3) {
    return track_head_bytes + count * (sector_bytes_but_gap3 + gap3);
}

// The gap 3 that puts count sectors on a side of side_bytes: the standard one where it fits,
// else as much as fits; 0 where nothing does.
std::uint32_t gap3_for(std::uint32_t count, std::uint32_t side_bytes) {
    const std::uint32_t room = side_bytes / 2;
    const std::uint32_t gap = standard_gap3(count);
    if (layout_bytes(count, gap) <= room) return gap;
    if (layout_bytes(count, 1) > room) return 0;
    return (room - track_head_bytes) / count - sector_bytes_but_gap3;
}

// Where byte i of a side lies from its track's first block.
std::uint64_t side_offset(std::uint32_t head, std::uint32_t i) {
    return std::uint64_t{i / half_block} * block + std::uint64_t{head} * half_block +
           i % half_block;
}

} // namespace

std::string message(std::string_view path, const HfeError& error) {
    std::string line(path);
    switch (error.kind) {
    case HfeError::Kind::not_hfe: return line + " is not an HFE image";
    case HfeError::Kind::unsupported:
        return line + " is an HFE image that is not read here: " + error.what;
    case HfeError::Kind::damaged:
    case HfeError::Kind::bad_sector: return line + " is damaged: " + error.what;
    case HfeError::Kind::not_a_disk: return line + " is not a floppy image: " + error.what;
    }
    return line;
}

bool is_hfe(std::span<const std::uint8_t> start) {
    return has_signature(start, signature_v1) || has_signature(start, signature_v3);
}

HfeResult<HfeDisk> HfeDisk::open(std::span<const std::uint8_t> file) {
    const auto damaged = [](std::string what) {
        return HfeError{HfeError::Kind::damaged, std::move(what)};
    };
    if (!is_hfe(file)) return HfeError{HfeError::Kind::not_hfe, {}};
    if (file.size() < block) return damaged("its header is cut short");
    HfeDisk disk;
    const bool v3 = has_signature(file, signature_v3);
    const std::uint32_t revision = get(file, revision_field);
    if (revision > (v3 ? 0u : 1u))
        return HfeError{HfeError::Kind::unsupported, "format revision " + std::to_string(revision)};
    const std::uint32_t encoding = get(file, encoding_field);
    if (encoding != encoding_mfm && encoding != encoding_unknown)
        return HfeError{HfeError::Kind::unsupported,
                        "track encoding " + std::to_string(encoding) + " is not PC MFM"};
    disk.geometry_.version = v3 ? 3 : 1;
    disk.geometry_.cylinders = get(file, cylinders_field);
    disk.geometry_.heads = get(file, sides_field);
    disk.geometry_.bit_rate = get(file, bit_rate_field);
    if (disk.geometry_.cylinders == 0) return damaged("its header counts no tracks");
    if (disk.geometry_.heads != 1 && disk.geometry_.heads != 2)
        return damaged("its header counts " + std::to_string(disk.geometry_.heads) + " sides");
    if (disk.geometry_.bit_rate == 0) return damaged("its header gives a bit rate of 0");

    disk.track_list_ = get(file, track_list_field) * block;
    const std::uint64_t list_bytes = std::uint64_t{disk.geometry_.cylinders} * 4;
    if (disk.track_list_ > file.size() || list_bytes > file.size() - disk.track_list_)
        return damaged("its track list lies past the end of the file");
    for (std::uint32_t c = 0; c < disk.geometry_.cylinders; ++c) {
        const auto entry = file.subspan(disk.track_list_ + std::uint64_t{c} * 4, 4);
        disk.tracks_.push_back({(entry[0] | std::uint64_t{entry[1]} << 8) * block,
                                static_cast<std::uint32_t>(entry[2] | (entry[3] << 8))});
    }
    disk.file_.assign(file.begin(), file.end());

    // The sectors a track holds: the most that the first two cylinders hold (where a FAT
    // volume keeps its boot sector, FATs and root folder, so a reader decodes them anyway), or
    // the first cylinder behind them that holds any.
    disk.sides_.resize(std::size_t{disk.geometry_.cylinders} * disk.geometry_.heads);
    for (std::uint32_t c = 0;
         c < disk.geometry_.cylinders && (c < 2 || disk.geometry_.sectors == 0); ++c) {
        for (std::uint32_t h = 0; h < disk.geometry_.heads; ++h) {
            const Track& track = disk.tracks_[c];
            const std::uint32_t side_bytes = track.length / 2;
            if (side_bytes == 0 || track.offset > file.size() ||
                side_offset(disk.geometry_.heads - 1, side_bytes - 1) >= file.size() - track.offset)
                continue;
            bool marks = false;
            for (const Found& sector :
                 scan_side(CellReader(file, track.offset, side_bytes, h, v3), marks))
                if (sector.has_data && sector.size_code == size_code_512)
                    disk.geometry_.sectors = std::max(disk.geometry_.sectors, sector.number);
        }
    }
    if (disk.geometry_.sectors == 0) return damaged("no track holds a sector");
    disk.sectors_.assign(disk.geometry_.image_bytes(), 0);
    disk.sound_.assign(disk.geometry_.image_bytes() / HfeGeometry::sector_bytes, 0);
    return disk;
}

const HfeDisk::Side& HfeDisk::side(std::uint32_t cylinder, std::uint32_t head) const {
    Side& side = sides_[std::size_t{cylinder} * geometry_.heads + head];
    if (!side.decoded) decode(cylinder, head);
    return side;
}

void HfeDisk::decode(std::uint32_t cylinder, std::uint32_t head) const {
    Side& side = sides_[std::size_t{cylinder} * geometry_.heads + head];
    side.decoded = true;
    side.strays = false;
    side.damage.clear();
    const std::uint32_t count = geometry_.sectors;
    const std::uint64_t first = (std::uint64_t{cylinder} * geometry_.heads + head) * count;
    std::fill_n(sound_.begin() + static_cast<std::ptrdiff_t>(first), count, 0);
    const auto damage = [&](std::string what) {
        side.damage.push_back({HfeError::Kind::bad_sector, std::move(what)});
    };

    const Track& track = tracks_[cylinder];
    const std::uint32_t side_bytes = track.length / 2;
    if (side_bytes == 0) {
        damage(where(cylinder, head) + " holds no track (its length is " +
               std::to_string(track.length) + ")");
        return;
    }
    if (track.offset > file_.size() ||
        side_offset(geometry_.heads - 1, side_bytes - 1) >= file_.size() - track.offset) {
        damage(where(cylinder, head) + ": its track runs past the end of the file");
        return;
    }
    bool marks = false;
    const auto found =
        scan_side(CellReader(file_, track.offset, side_bytes, head, geometry_.version == 3), marks);
    if (!marks) {
        damage(where(cylinder, head) + " holds no sector mark");
        return;
    }
    // Per sector number: 0 not met, 1 sound, 2 unsound.
    std::vector<std::uint8_t> met(count + 1, 0);
    std::vector<std::string> why(count + 1);
    for (const Found& sector : found) {
        const std::uint32_t r = sector.number;
        if (r == 0 || r > count) {
            side.strays = true;
            continue;
        }
        std::string problem;
        if (met[r] != 0)
            problem = "is held twice on its track";
        else if (sector.cylinder != cylinder || sector.head != head)
            problem = "is marked as cylinder " + std::to_string(sector.cylinder) + " head " +
                      std::to_string(sector.head);
        else if (sector.size_code != size_code_512)
            problem = "holds " + std::to_string(128u << std::min(sector.size_code, 7u)) +
                      " bytes, not 512";
        else if (!sector.has_data)
            problem = "has no data mark";
        else if (!sector.data_sound)
            problem = "fails its data CRC";
        if (problem.empty()) {
            met[r] = 1;
            std::copy(sector.data.begin(), sector.data.end(),
                      sectors_.begin() +
                          static_cast<std::ptrdiff_t>((first + r - 1) * HfeGeometry::sector_bytes));
        } else if (why[r].empty()) {
            met[r] = 2;
            why[r] = std::move(problem);
        }
    }
    for (std::uint32_t r = 1; r <= count; ++r) {
        if (met[r] == 1 && why[r].empty()) {
            sound_[first + r - 1] = 1;
            continue;
        }
        std::fill_n(sectors_.begin() +
                        static_cast<std::ptrdiff_t>((first + r - 1) * HfeGeometry::sector_bytes),
                    HfeGeometry::sector_bytes, 0);
        damage(where(cylinder, head, r) + " " + (why[r].empty() ? "is missing" : why[r]));
    }
}

std::vector<HfeError> HfeDisk::damage() const {
    std::vector<HfeError> all;
    for (std::uint32_t c = 0; c < geometry_.cylinders; ++c)
        for (std::uint32_t h = 0; h < geometry_.heads; ++h) {
            const Side& found = side(c, h);
            all.insert(all.end(), found.damage.begin(), found.damage.end());
        }
    return all;
}

HfeResult<std::vector<std::uint8_t>> HfeDisk::image() const {
    if (auto all = damage(); !all.empty()) return all.front();
    return sectors_;
}

HfeResult<std::span<const std::uint8_t>> HfeDisk::sector(std::uint64_t index) const {
    if (index >= sound_.size())
        return HfeError{HfeError::Kind::bad_sector,
                        "sector " + std::to_string(index) + " lies past the end of the disk"};
    const std::uint64_t per_cylinder = std::uint64_t{geometry_.heads} * geometry_.sectors;
    const auto cylinder = static_cast<std::uint32_t>(index / per_cylinder);
    const auto head = static_cast<std::uint32_t>(index % per_cylinder / geometry_.sectors);
    const Side& found = side(cylinder, head);
    if (sound_[index] == 0) {
        const auto r = static_cast<std::uint32_t>(index % geometry_.sectors + 1);
        const std::string name = where(cylinder, head, r) + " ";
        for (const HfeError& error : found.damage)
            if (error.what.compare(0, name.size(), name) == 0) return error;
        return found.damage.front();
    }
    return std::span<const std::uint8_t>(sectors_).subspan(index * HfeGeometry::sector_bytes,
                                                           HfeGeometry::sector_bytes);
}

HfeResult<std::vector<HfePatch>> HfeDisk::rewrite(std::span<const std::uint8_t> image) {
    return rewrite(image, {});
}

HfeResult<std::vector<HfePatch>> HfeDisk::rewrite(std::span<const std::uint8_t> image,
                                                  std::span<const std::uint8_t> touched) {
    if (image.size() != sectors_.size() || (!touched.empty() && touched.size() != sound_.size()))
        return HfeError{HfeError::Kind::not_a_disk, std::to_string(image.size()) +
                                                        " bytes for a disk of " +
                                                        std::to_string(sectors_.size())};
    const std::uint32_t count = geometry_.sectors;
    const std::uint64_t track_bytes = std::uint64_t{count} * HfeGeometry::sector_bytes;
    std::vector<HfePatch> patches;
    for (std::uint32_t c = 0; c < geometry_.cylinders; ++c) {
        std::vector<std::uint32_t> changed;
        for (std::uint32_t h = 0; h < geometry_.heads; ++h) {
            if (!touched.empty()) {
                const auto from =
                    touched.begin() +
                    static_cast<std::ptrdiff_t>((std::uint64_t{c} * geometry_.heads + h) * count);
                if (std::all_of(from, from + count, [](std::uint8_t t) { return t == 0; }))
                    continue;
            }
            const Side& found = side(c, h);
            const std::uint64_t first = (std::uint64_t{c} * geometry_.heads + h) * track_bytes;
            if (!found.damage.empty() || found.strays ||
                !std::equal(image.begin() + static_cast<std::ptrdiff_t>(first),
                            image.begin() + static_cast<std::ptrdiff_t>(first + track_bytes),
                            sectors_.begin() + static_cast<std::ptrdiff_t>(first)))
                changed.push_back(h);
        }
        if (changed.empty()) continue;

        Track& track = tracks_[c];
        std::uint32_t side_bytes = track.length / 2;
        const bool fits =
            track.offset <= file_.size() && side_bytes > 0 &&
            side_offset(geometry_.heads - 1, side_bytes - 1) < file_.size() - track.offset &&
            gap3_for(count, side_bytes) != 0;
        const bool moved = !fits;
        if (moved) {
            // Behind the file's end at the standard length, with every side re-encoded: the
            // track's old place may hold nothing worth keeping.
            side_bytes = std::max(standard_side_bytes(geometry_.bit_rate),
                                  2 * layout_bytes(count, standard_gap3(count)));
            if (std::uint64_t{side_bytes} * 2 > 0xFFFF ||
                (file_.size() + block - 1) / block > 0xFFFF)
                return HfeError{HfeError::Kind::unsupported,
                                where(c, 0) + ": no room for the track in the file"};
            track.offset = (file_.size() + block - 1) / block * block;
            track.length = side_bytes * 2;
            const std::uint64_t blocks = (side_bytes + half_block - 1) / half_block;
            file_.resize(track.offset + blocks * block, pad_byte);
            changed.clear();
            for (std::uint32_t h = 0; h < geometry_.heads; ++h)
                changed.push_back(h);
            const std::uint64_t entry = track_list_ + std::uint64_t{c} * 4;
            const auto block_number = track.offset / block;
            file_[entry] = block_number & 0xFF;
            file_[entry + 1] = (block_number >> 8) & 0xFF;
            file_[entry + 2] = track.length & 0xFF;
            file_[entry + 3] = (track.length >> 8) & 0xFF;
            patches.push_back({entry,
                               {file_.begin() + static_cast<std::ptrdiff_t>(entry),
                                file_.begin() + static_cast<std::ptrdiff_t>(entry + 4)}});
        }
        const std::uint32_t gap3 = gap3_for(count, side_bytes);
        for (const std::uint32_t h : changed) {
            const std::uint64_t first = (std::uint64_t{c} * geometry_.heads + h) * track_bytes;
            const auto side =
                encode_side(c, h, image.subspan(first, track_bytes), count, gap3, side_bytes);
            for (std::uint32_t i = 0; i < side_bytes; i += half_block) {
                const std::uint32_t n = std::min(half_block, side_bytes - i);
                const std::uint64_t at = track.offset + side_offset(h, i);
                std::copy_n(side.begin() + i, n, file_.begin() + static_cast<std::ptrdiff_t>(at));
                if (!moved) patches.push_back({at, {side.begin() + i, side.begin() + i + n}});
            }
            std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(first), track_bytes,
                        sectors_.begin() + static_cast<std::ptrdiff_t>(first));
            std::fill_n(sound_.begin() +
                            static_cast<std::ptrdiff_t>(first / HfeGeometry::sector_bytes),
                        count, 1);
            sides_[std::size_t{c} * geometry_.heads + h] = Side{true, false, {}};
        }
        if (moved)
            patches.push_back(
                {track.offset,
                 {file_.begin() + static_cast<std::ptrdiff_t>(track.offset), file_.end()}});
    }
    // Adjacent pieces as one write.
    std::vector<HfePatch> merged;
    std::sort(patches.begin(), patches.end(),
              [](const HfePatch& a, const HfePatch& b) { return a.offset < b.offset; });
    for (auto& patch : patches) {
        if (!merged.empty() && merged.back().offset + merged.back().bytes.size() == patch.offset)
            merged.back().bytes.insert(merged.back().bytes.end(), patch.bytes.begin(),
                                       patch.bytes.end());
        else
            merged.push_back(std::move(patch));
    }
    return merged;
}

HfeResult<std::vector<std::uint8_t>> encode_hfe(std::span<const std::uint8_t> image) {
    constexpr std::uint32_t cylinders = 80, heads = 2;
    std::uint32_t count = 0, bit_rate = 0, mode = 0;
    if (image.size() == 737'280) {
        count = 9, bit_rate = 250, mode = 0;
    } else if (image.size() == 1'474'560) {
        count = 18, bit_rate = 500, mode = 1;
    } else {
        return HfeError{HfeError::Kind::not_a_disk,
                        std::to_string(image.size()) +
                            " bytes, where a 720 KB image holds 737280 and a 1.44 MB one 1474560"};
    }
    const std::uint32_t side_bytes = standard_side_bytes(bit_rate);
    const std::uint64_t track_blocks = (side_bytes + half_block - 1) / half_block;
    std::vector<std::uint8_t> file((2 + cylinders * track_blocks) * block, pad_byte);
    std::fill_n(file.begin(), 2 * block, 0xFF);
    const auto header = std::span<std::uint8_t>(file).first(block);
    std::copy(signature_v1.begin(), signature_v1.end(), header.begin() + signature_field.offset);
    put(header, revision_field, 0);
    put(header, cylinders_field, cylinders);
    put(header, sides_field, heads);
    put(header, encoding_field, encoding_mfm);
    put(header, bit_rate_field, bit_rate);
    put(header, rpm_field, 300);
    put(header, mode_field, mode);
    put(header, reserved_field, 1);
    put(header, track_list_field, 1);
    put(header, write_allowed_field, 0xFF);
    put(header, single_step_field, 0xFF);

    const std::uint64_t track_bytes = std::uint64_t{count} * HfeGeometry::sector_bytes;
    for (std::uint32_t c = 0; c < cylinders; ++c) {
        const std::uint64_t offset = (2 + c * track_blocks) * block;
        const std::uint64_t entry = block + std::uint64_t{c} * 4;
        file[entry] = (offset / block) & 0xFF;
        file[entry + 1] = (offset / block >> 8) & 0xFF;
        file[entry + 2] = (2 * side_bytes) & 0xFF;
        file[entry + 3] = (2 * side_bytes >> 8) & 0xFF;
        for (std::uint32_t h = 0; h < heads; ++h) {
            const std::uint64_t first = (std::uint64_t{c} * heads + h) * track_bytes;
            const auto side = encode_side(c, h, image.subspan(first, track_bytes), count,
                                          standard_gap3(count), side_bytes);
            for (std::uint32_t i = 0; i < side_bytes; ++i)
                file[offset + side_offset(h, i)] = side[i];
        }
    }
    return file;
}

VolumeResult<std::unique_ptr<HfeDevice>> HfeDevice::open(Device& under) {
    std::vector<std::uint8_t> file(under.size());
    auto got = under.read_at(0, file);
    if (!got) return got.error();
    file.resize(*got);
    auto disk = HfeDisk::open(file);
    if (!disk)
        return VolumeError{
            VolumeError::Kind::not_a_volume, {}, message("", disk.error()).substr(1)};
    const std::uint64_t sectors = disk->geometry().image_bytes() / HfeGeometry::sector_bytes;
    std::vector<std::uint8_t> image(disk->geometry().image_bytes(), 0);
    std::vector<std::uint8_t> written(sectors, 0);
    return std::unique_ptr<HfeDevice>(
        new HfeDevice(under, std::move(*disk), std::move(image), std::move(written)));
}

VolumeResult<std::size_t> HfeDevice::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset >= image_.size()) return std::size_t{0};
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), image_.size() - offset));
    constexpr std::uint64_t bytes = HfeGeometry::sector_bytes;
    for (std::uint64_t i = offset / bytes; i * bytes < offset + n; ++i) {
        if (written_[i] == 0) {
            auto sector = disk_.sector(i);
            if (!sector) return VolumeError{VolumeError::Kind::damaged, {}, sector.error().what};
            std::copy(sector->begin(), sector->end(),
                      image_.begin() + static_cast<std::ptrdiff_t>(i * bytes));
            written_[i] = 2; // read: as the disk holds it
        }
    }
    std::copy_n(image_.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
    return n;
}

VolumeResult<void> HfeDevice::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (offset > image_.size() || bytes.size() > image_.size() - offset)
        return VolumeError{VolumeError::Kind::io_error, {}, "write", {}, {}, ENOSPC};
    constexpr std::uint64_t sector = HfeGeometry::sector_bytes;
    // A sector written in part keeps the rest as the disk holds it.
    for (std::uint64_t i = offset / sector; i * sector < offset + bytes.size(); ++i)
        if (written_[i] == 0) {
            std::array<std::uint8_t, HfeGeometry::sector_bytes> whole{};
            if (auto read = read_at(i * sector, whole); !read) return read.error();
        }
    std::copy(bytes.begin(), bytes.end(), image_.begin() + static_cast<std::ptrdiff_t>(offset));
    for (std::uint64_t i = offset / sector; i * sector < offset + bytes.size(); ++i)
        written_[i] = 1;
    return {};
}

VolumeResult<std::vector<DeviceWrite>> HfeDevice::file_writes() {
    // The whole image as the disk's rewrite wants it: sectors neither read nor written are the
    // disk's own, and a rewrite leaves their tracks as they lie.
    std::vector<std::uint8_t> whole = image_;
    constexpr std::uint64_t sector = HfeGeometry::sector_bytes;
    bool any = false;
    for (std::uint64_t i = 0; i < written_.size(); ++i) {
        if (written_[i] == 1) any = true;
        if (written_[i] != 0) continue;
        auto held = disk_.sector(i);
        if (!held) continue; // an unsound sector nobody wrote: its track is re-encoded as zeros
        std::copy(held->begin(), held->end(),
                  whole.begin() + static_cast<std::ptrdiff_t>(i * sector));
    }
    if (!any) return std::vector<DeviceWrite>{};
    std::vector<std::uint8_t> touched(written_.size());
    for (std::size_t i = 0; i < written_.size(); ++i)
        touched[i] = written_[i] == 1 ? 1 : 0;
    auto patches = disk_.rewrite(whole, touched);
    if (!patches)
        return VolumeError{VolumeError::Kind::io_error, {}, patches.error().what, {}, {}, ENOSPC};
    std::vector<DeviceWrite> writes;
    writes.reserve(patches->size());
    for (auto& patch : *patches)
        writes.push_back({patch.offset, std::move(patch.bytes)});
    for (auto& flag : written_)
        if (flag == 1) flag = 2;
    return writes;
}

} // namespace instrument
