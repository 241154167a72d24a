/*
 * Turns a floppy's stored MFM cells into a flat image of 512-byte sectors and back. HfeDisk takes
 * the header first, then the track list, then a sample of tracks that fixes the sectors per side;
 * the remaining sides are decoded when first asked for. Decoded sides are kept in sides_, and
 * sound_ holds a flag per sector that the reading and rewriting paths share. A rewrite plans
 * before it changes anything, encodes the sides that differ and returns the byte ranges to write.
 * HfeDevice holds written sectors in a buffer over such a disk until file_writes turns them into
 * writes of the underlying file.
 */
#include "instrument/hfe.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace instrument {
namespace {

// Both sides of a track share its blocks: the first 256 bytes of a block are head 0's and the last
// 256 are head 1's. Whatever walks along one side must therefore step from block to block after
// 256 bytes.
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

// Fields are little-endian, so the loop starts at the highest byte and shifts it up as the lower
// ones join: FA 00 gives 0x00FA, or 250. The field must lie within bytes.
std::uint32_t get(std::span<const std::uint8_t> bytes, HeaderField field) {
    std::uint32_t value = 0;
    // The test comes before the decrement, so the unsigned index ends at 0 without wrapping round.
    for (std::uint32_t i = field.size; i-- > 0;)
        value = (value << 8) | bytes[field.offset + i];
    return value;
}

// Lowest byte first, the order get reads. Bits that do not fit the field's size are dropped.
void put(std::span<std::uint8_t> bytes, HeaderField field, std::uint32_t value) {
    for (std::uint32_t i = 0; i < field.size; ++i)
        bytes[field.offset + i] = (value >> (8 * i)) & 0xFF;
}

bool has_signature(std::span<const std::uint8_t> bytes, std::string_view signature) {
    // The size is tested before the bytes are touched, so a short or empty start is simply no
    // match. The comparison goes through unsigned bytes because char may be signed.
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
// With 512 data bytes this is 12 + 4 + 4 + 2 + 22 + 12 + 4 + 512 + 2 = 574. The 4 behind each run
// of zeros is three sync bytes and a mark; the 4 between them is the ID itself.
constexpr std::uint32_t sector_bytes_but_gap3 =
    sync_zeros + 4 + 4 + 2 + gap2 + sync_zeros + 4 + HfeGeometry::sector_bytes + 2;
constexpr std::uint32_t standard_gap3(std::uint32_t sectors) { return sectors <= 9 ? 84 : 108; }

// Cells of one side at a bit rate: cells run at twice the data rate, 0.2 s a turn at 300 rpm,
// 8 cells a byte.
constexpr std::uint32_t standard_side_bytes(std::uint32_t bit_rate) { return bit_rate * 50; }

// CRC-16/CCITT-FALSE, a byte at a time from a table.
constexpr std::uint16_t crc_step(std::uint16_t crc) {
    // One bit of the CRC, highest first. The cast drops the bit shifted out at the top, which has
    // by then decided whether the polynomial is added.
    return static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
}
// Entry i is what eight single steps make of i in the CRC's high byte. It is worked out at compile
// time from crc_step, so the two cannot disagree.
constexpr auto crc_table = [] {
    std::array<std::uint16_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        auto crc = static_cast<std::uint16_t>(i << 8);
        for (int b = 0; b < 8; ++b)
            crc = crc_step(crc);
        table[i] = crc;
    }
    return table;
}();
constexpr std::uint16_t crc16(std::uint16_t crc, std::uint8_t byte) {
    // The byte meets the CRC's high half, the table gives the effect of those eight bits and the
    // low half moves up. Running a field and then its own stored CRC through this, high byte
    // first, ends at 0, and scan_side tests for just that.
    return static_cast<std::uint16_t>((crc << 8) ^ crc_table[((crc >> 8) ^ byte) & 0xFF]);
}
// The CRC of a field behind three A1 and its mark.
constexpr std::uint16_t crc_after_a1s() { return crc16(crc16(crc16(0xFFFF, 0xA1), 0xA1), 0xA1); }

std::string where(std::uint32_t cylinder, std::uint32_t head) {
    return "cylinder " + std::to_string(cylinder) + " head " + std::to_string(head);
}
// HfeDisk::sector finds a sector's damage by looking for this text at the start of the message. A
// change of wording must reach both the messages that settle builds and that search, so build both
// from here.
std::string where(std::uint32_t cylinder, std::uint32_t head, std::uint32_t sector) {
    return where(cylinder, head) + " sector " + std::to_string(sector);
}

// The cells of one side, first cell first: each stored byte's least significant bit first,
// a version 3 stream's opcodes carried out. They are laid out once, first cell in each byte's
// highest bit, so that 16 of them are read at any position in a few steps.
class CellReader {
  public:
    // start is where the track begins within the span, length the stored bytes of one side. The
    // span must reach that side's last byte, as track_bytes sees to for both heads.
    CellReader(std::span<const std::uint8_t> track, std::uint64_t start, std::uint32_t length,
               std::uint32_t head, bool v3) {
        const std::uint64_t base = start + static_cast<std::uint64_t>(head) * half_block;
        // In a version 3 stream some bytes are opcodes and not cells, so the number of cells is
        // known only once the stream has been walked.
        if (v3) {
            lay_out_v3(track, base, length);
            return;
        }
        // Without opcodes every stored byte is eight cells: a table turns each around.
        cells_.resize(std::size_t{length} + 3, 0);
        for (std::uint32_t from = 0; from < length; from += half_block) {
            const std::uint32_t n = std::min(half_block, length - from);
            // Each run of 256 stored bytes lies 512 behind the one before it, while the cells are
            // laid out without gaps.
            const std::uint8_t* in =
                &track[base + static_cast<std::uint64_t>(from / half_block) * block];
            std::uint8_t* to = &cells_[from];
            for (std::uint32_t i = 0; i < n; ++i)
                to[i] = reversed[in[i]];
        }
        // The three zero bytes at the end are not counted, so no search or read starts in them.
        count_ = std::uint64_t{length} * 8;
    }

    // Moves past the next A1 sync; false at the end. A sync that begins in byte B - 1 holds
    // all of byte B, so only the bytes that a sync can hold are looked at more closely.
    bool find_sync() {
        // The search begins with the byte behind the one that holds position_, since a sync
        // starting in the current byte fills the next one whole. The loop's bound keeps 16 counted
        // cells behind the earliest possible start.
        for (std::uint64_t byte = (position_ >> 3) + 1; 8 * (byte - 1) + 16 <= count_; ++byte) {
            if (!sync_byte[cells_[byte]]) continue;
            for (std::uint64_t at = 8 * (byte - 1); at < 8 * byte && at + 16 <= count_; ++at)
                if (at >= position_ && window(at) == sync_a1) {
                    // Reading goes on directly behind the sync, so later words are aligned to it
                    // and not to the stored bytes.
                    position_ = at + 16;
                    return true;
                }
        }
        // Left at the end, so that any later read fails as well.
        position_ = count_;
        return false;
    }
    // 16 cells, the first in the highest bit.
    bool word(std::uint16_t& out) {
        // A failed read leaves both out and the position as they were.
        if (position_ + 16 > count_) return false;
        out = window(position_);
        position_ += 16;
        return true;
    }
    // The mark behind the syncs that begin a field; false where the side ends first.
    bool mark(std::uint8_t& out) {
        // Starting out as a sync makes the loop read at least once. find_sync has taken the first
        // A1; the loop passes over those that follow, however many there are, and stops at the
        // first word that is something else.
        std::uint16_t cells = sync_a1;
        while (cells == sync_a1)
            if (!word(cells)) return false;
        out = data_of(cells);
        return true;
    }
    bool data_byte(std::uint8_t& out) {
        std::uint16_t cells = 0;
        if (!word(cells)) return false;
        out = data_of(cells);
        return true;
    }
    // The data cells of 16: every second one, from the second.
    static std::uint8_t data_of(std::uint16_t cells) {
        // Each half of the word gives four data bits. For 0x4489 the table turns 0x44 into 0xA and
        // 0x89 into 0x1, so a sync still reads as A1 despite its missing clock.
        return static_cast<std::uint8_t>(odd_cells[cells >> 8] << 4 | odd_cells[cells & 0xFF]);
    }

  private:
    // Bit b goes to bit 7 - b, so 0x12 becomes 0x48. The file keeps a byte's first cell in its
    // lowest bit, and window needs it in the highest.
    static constexpr auto reversed = [] {
        std::array<std::uint8_t, 256> table{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = 0;
            for (int b = 0; b < 8; ++b)
                r |= ((i >> b) & 1u) << (7 - b);
            table[i] = static_cast<std::uint8_t>(r);
        }
        return table;
    }();
    // A sync that starts at bit k of one byte fills the next with (0x4489 >> k) & 0xFF: 0x89 for k
    // = 0, 0x44 for k = 1. The eight values of k mark the bytes worth a closer look, and the table
    // lets find_sync pass over the others in one test.
    static constexpr auto sync_byte = [] {
        std::array<bool, 256> table{};
        for (int shift = 0; shift < 8; ++shift)
            table[(sync_a1 >> shift) & 0xFF] = true;
        return table;
    }();
    // Packs bits 6, 4, 2 and 0 of a byte, which are its data cells, into the low four bits. The
    // clock cells at bits 7, 5, 3 and 1 are ignored and not checked.
    static constexpr auto odd_cells = [] {
        std::array<std::uint8_t, 256> table{};
        for (std::uint32_t i = 0; i < 256; ++i)
            table[i] = static_cast<std::uint8_t>(((i >> 6) & 1) << 3 | ((i >> 4) & 1) << 2 |
                                                 ((i >> 2) & 1) << 1 | (i & 1));
        return table;
    }();

    // The cells of a version 3 stream, its opcodes carried out.
    void lay_out_v3(std::span<const std::uint8_t> track, std::uint64_t base, std::uint32_t length) {
        // Finds byte i of the side in the interleaved blocks. Opcodes and their operands may fall
        // on either side of a block's border, so each byte is looked up by itself.
        const auto at = [&](std::uint32_t i) {
            return track[base + std::uint64_t{i / half_block} * block + i % half_block];
        };
        // A stored byte gives eight cells at most, so length bytes are enough for the cells, and
        // the three more are for the padding.
        cells_.reserve(std::size_t{length} + 3);
        for (std::uint32_t i = 0; i < length;) {
            const std::uint8_t stored = at(i++);
            // Opcodes are compared as the file stores them, before the bits are turned round.
            // Whatever is not one of them is taken for eight cells.
            switch (stored) {
            case 0x0F: // no-op
            case 0x8F: // index
                break;
            case 0x4F: // bit rate and its byte; a track may end inside it
                // This may carry i one past length, which the loop's test for less than still ends
                // on. The rate itself is passed over, since only the order of the cells counts
                // here.
                ++i;
                break;
            case 0xCF: // skip the first bits of the next byte
                // The opcode needs two more bytes, a count and the byte it applies to. Where the
                // side ends before them the rest is dropped, so that nothing past the side is
                // read.
                if (i + 2 > length) {
                    i = length;
                    break;
                }
                // The count is cut to 0 to 7. A count of 3 leaves out bits 0 to 2 and lays out
                // five cells, after which the cells no longer line up with the stored bytes.
                put_bits(at(i + 1), at(i) & 7u);
                i += 2;
                break;
            case 0x2F: // a weak byte: cells that read differently each turn
                // Eight empty cells keep the weak byte's place, so what lies behind it stays at
                // its right distance, and reading the side again gives the same result.
                put_bits(0, 0);
                break;
            default: put_bits(stored, 0);
            }
        }
        cells_.resize(cells_.size() + 3, 0); // room for a window read at the end
    }
    // A stored byte's cells from its bit skip on, its lowest bit first.
    void put_bits(std::uint8_t stored, std::uint32_t skip) {
        for (std::uint32_t b = skip; b < 8; ++b)
            put((stored >> b) & 1u);
    }
    void put(std::uint32_t cell) {
        // A new byte is begun at every eighth cell and filled from its highest bit. This must not
        // run once the padding is on, because back() would then be a padding byte.
        if (count_ % 8 == 0) cells_.push_back(0);
        if (cell != 0) cells_.back() |= static_cast<std::uint8_t>(0x80u >> (count_ % 8));
        ++count_;
    }
    // Sixteen cells from any bit position lie within three bytes, 24 cells. For at = 13 these are
    // cells 8 to 31; the shift by 3 drops cells 29 to 31 and the cast drops 8 to 12. The last
    // window touches a byte behind the counted cells, hence the padding.
    std::uint16_t window(std::uint64_t at) const {
        const std::size_t byte = at >> 3;
        const std::uint32_t w = std::uint32_t{cells_[byte]} << 16 |
                                std::uint32_t{cells_[byte + 1]} << 8 | cells_[byte + 2];
        return static_cast<std::uint16_t>(w >> (8 - (at & 7)));
    }

    std::vector<std::uint8_t> cells_;
    std::uint64_t count_ = 0;    // cells laid out
    std::uint64_t position_ = 0; // the next cell to read
};

} // namespace

// A sector as a side holds it.
struct HfeSector {
    // Number, size code, cylinder and head are what the ID field claims, not where the sector was
    // found. settle compares the two.
    std::uint32_t number = 0;
    std::uint32_t size_code = 0;
    std::uint32_t cylinder = 0;
    std::uint32_t head = 0;
    // Set only when a 512-byte data field was read to its end and its CRC came out as 0. While it
    // is false, data may be zeros, partly filled or wrong.
    bool data_sound = false;
    // A data mark followed the ID, whatever came of the data. It tells a sector without data from
    // one whose data is bad.
    bool has_data = false;
    std::array<std::uint8_t, HfeGeometry::sector_bytes> data{};
};

namespace {

using Found = HfeSector;

// Every sector whose ID mark's CRC holds, in the order they lie, and whether any mark was met.
// Bytes behind a mark, added to its CRC; false where the side ends first.
bool read_field(CellReader& cells, std::span<std::uint8_t> into, std::uint16_t& crc) {
    for (auto& byte : into) {
        // On this way out the earlier bytes of into are filled already, so callers must not take
        // them for a whole field.
        if (!cells.data_byte(byte)) return false;
        crc = crc16(crc, byte);
    }
    return true;
}

// Every sector whose ID mark's CRC holds, in the order they lie, and whether any mark was met.
std::vector<Found> scan_side(CellReader cells, bool& marks) {
    std::vector<Found> found;
    // It ties a data field to the ID directly before it. Once one data mark has used it up, a
    // second is passed over until another sound ID comes.
    bool pending = false; // an ID mark waits for its data
    marks = false;
    while (cells.find_sync()) {
        std::uint8_t mark = 0;
        if (!cells.mark(mark)) break;
        // The CRC starts as if exactly three A1 had gone before, however many the reader passed
        // over, since the stored CRC was made over three.
        std::uint16_t crc = crc16(crc_after_a1s(), mark);
        if (mark == mark_id) {
            marks = true;
            std::array<std::uint8_t, 6> id{}; // C H R N and the CRC
            if (!read_field(cells, id, crc)) break;
            // The six bytes include the stored CRC, so a sound ID leaves 0. A bad one also clears
            // the flag, which keeps the data behind it from being given to the sector before.
            pending = crc == 0;
            // The ID lies on the disk as cylinder, head, number, size code, while the struct
            // begins with number and size code; hence the order of the indices.
            if (pending) found.push_back({id[2], id[3], id[0], id[1], false, false, {}});
        } else if (mark == mark_data || mark == mark_deleted) {
            // Deleted data is read just like ordinary data, and the difference is not kept.
            marks = true;
            if (!pending) continue;
            pending = false;
            Found& sector = found.back();
            sector.has_data = true;
            // A sector of another size stays in the list with its data unread, so that settle can
            // report its size. The search goes on from behind its mark.
            if (sector.size_code != size_code_512) continue;
            std::array<std::uint8_t, 2> stored{};
            // Where the side ends inside the data, the sector stays in the list as unsound and the
            // scan is over.
            if (!read_field(cells, sector.data, crc) || !read_field(cells, stored, crc)) break;
            sector.data_sound = crc == 0;
        }
    }
    return found;
}

// MFM cells into a side's bytes, each byte's first cell in its lowest bit.
class CellWriter {
  public:
    // The side is kept by reference, so it must outlive the writer and keep its size. It must also
    // start as zeros, because cell sets bits and does not clear any.
    explicit CellWriter(std::vector<std::uint8_t>& side) : side_(side) {}

    void data(std::uint8_t byte) {
        for (int i = 7; i >= 0; --i) {
            const bool bit = ((byte >> i) & 1) != 0;
            // MFM puts a clock cell only between two 0 bits, so the last bit of the byte before
            // matters too. After a 0 bit, 0x4E comes out as the cells 0x9254, and 0x00 as 0xAAAA.
            cell(!previous_ && !bit);
            cell(bit);
            previous_ = bit;
        }
    }
    void data(std::uint8_t byte, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i)
            data(byte);
    }
    // Takes cells and not a data byte, since data would put the missing clock back in. The last
    // cell is a data cell and becomes the previous bit for whatever follows.
    void sync(std::uint16_t cells) {
        for (int i = 15; i >= 0; --i)
            cell(((cells >> i) & 1) != 0);
        previous_ = (cells & 1) != 0;
    }
    // True once less than a whole byte's 16 cells is left, so a filling loop ends without a cut
    // byte. The cells still left over stay 0.
    bool full() const { return cells_ + 16 > side_.size() * 8; }

  private:
    void cell(bool on) {
        // Cells past the end are dropped and the count stands still, so a layout that is too long
        // is cut off and does not write outside the side.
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
    // The result is one side in one piece; callers spread it over the blocks with side_offset.
    // sectors must hold count times 512 bytes.
    std::vector<std::uint8_t> side(side_bytes, 0);
    CellWriter out(side);
    out.data(gap_byte, gap4a);
    out.data(0x00, sync_zeros);
    for (int i = 0; i < 3; ++i)
        out.sync(sync_c2);
    out.data(mark_index);
    out.data(gap_byte, gap1);
    // Sectors are numbered from 1 and lie in rising order, with no interleave.
    for (std::uint32_t r = 1; r <= count; ++r) {
        out.data(0x00, sync_zeros);
        for (int i = 0; i < 3; ++i)
            out.sync(sync_a1);
        // The mark is part of the CRC, so it stands in one array with the four ID bytes.
        // size_code_512 is 2, as 128 << 2 = 512.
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
        // The data field's CRC starts afresh; it covers the three syncs, the mark and the data but
        // nothing of the ID.
        crc = crc16(crc_after_a1s(), mark_data);
        for (const auto byte : sectors.subspan(std::size_t{r - 1} * HfeGeometry::sector_bytes,
                                               HfeGeometry::sector_bytes)) {
            out.data(byte);
            crc = crc16(crc, byte);
        }
        out.data(static_cast<std::uint8_t>(crc >> 8));
        out.data(static_cast<std::uint8_t>(crc & 0xFF));
        out.data(gap_byte, gap3);
    }
    // What the layout leaves free is filled with gap bytes. At 250 kbit/s and nine sectors, 6068
    // of the side's 6250 data bytes are taken, so about 182 are added here.
    while (!out.full())
        out.data(gap_byte);
    return side;
}

// The data bytes that count sectors take in the standard layout with gap 3.
constexpr std::uint32_t layout_bytes(std::uint32_t count, std::uint32_t gap3) {
    // The last sector's gap 3 is counted as well. Nine sectors with a gap of 84 take 146 + 9 * 658
    // = 6068 bytes, and 18 with a gap of 108 take 146 + 18 * 682 = 12422.
    return track_head_bytes + count * (sector_bytes_but_gap3 + gap3);
}

// The gap 3 that puts count sectors on a side of side_bytes: the standard one where it fits,
// else as much as fits; 0 where nothing does.
std::uint32_t gap3_for(std::uint32_t count, std::uint32_t side_bytes) {
    // A data byte takes 16 cells, two stored bytes.
    const std::uint32_t room = side_bytes / 2;
    const std::uint32_t gap = standard_gap3(count);
    if (layout_bytes(count, gap) <= room) return gap;
    // 0 is a refusal and not a gap width, and fits_in_place tests for it. The check also keeps the
    // subtraction below from wrapping: once a gap of 1 fits, the quotient is at least one more
    // than a sector's other bytes.
    if (layout_bytes(count, 1) > room) return 0;
    // Ten sectors on a side of 12500 bytes have room for 6250, and the standard gap of 108 would
    // need 6966. So (6250 - 146) / 10 = 610, and 610 - 574 leaves a gap of 36.
    return (room - track_head_bytes) / count - sector_bytes_but_gap3;
}

// Where byte i of a side lies from its track's first block.
std::uint64_t side_offset(std::uint32_t head, std::uint32_t i) {
    // Byte 300 of head 1 lies in the second block, in its upper half, 44 bytes in: 512 + 256 + 44
    // = 812.
    return std::uint64_t{i / half_block} * block + std::uint64_t{head} * half_block +
           i % half_block;
}

} // namespace

// The path is followed by a space in each of these sentences. HfeDevice::open passes an empty path
// and cuts that space off, so keep it first.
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

// The bytes are copied, so the span may go away afterwards. Rewrites then keep this copy up to
// date.
HfeResult<HfeDisk> HfeDisk::open(std::span<const std::uint8_t> file) {
    HfeDisk disk;
    disk.file_.assign(file.begin(), file.end());
    if (auto failed = disk.start(); failed) return *failed;
    return disk;
}

// Only a pointer to the device is kept, so the device must outlive the disk. Whether under_ is
// null decides from here on where reads go.
HfeResult<HfeDisk> HfeDisk::open(Device& under) {
    HfeDisk disk;
    disk.under_ = &under;
    if (auto failed = disk.start(); failed) return *failed;
    return disk;
}

bool HfeDisk::read_file(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (under_ != nullptr) {
        // A device that gives fewer bytes than asked for counts as a failure, so callers have
        // either the whole range or nothing to rely on.
        auto got = under_->read_at(offset, out);
        return got && *got == out.size();
    }
    // The size is compared with what is left behind offset; adding the two could overflow.
    if (offset > file_.size() || out.size() > file_.size() - offset) return false;
    std::copy_n(file_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
}

// Gives both sides of a track, still interleaved. Nothing comes back for a track without length,
// for one that runs past the file's end, or where the read fails.
std::optional<std::vector<std::uint8_t>> HfeDisk::track_bytes(const Track& track) const {
    const std::uint32_t side_bytes = track.length / 2;
    if (side_bytes == 0 || track.offset > file_size_) return std::nullopt;
    // Counts up to the last byte of the last side and not to the end of its block, so a file that
    // stops right there is still read. Two sides of 12500 bytes need 48 * 512 + 256 + 211 + 1 =
    // 25044.
    const std::uint64_t need = side_offset(geometry_.heads - 1, side_bytes - 1) + 1;
    if (need > file_size_ - track.offset) return std::nullopt;
    std::vector<std::uint8_t> bytes(need);
    if (!read_file(track.offset, bytes)) return std::nullopt;
    return bytes;
}

std::optional<HfeError> HfeDisk::start() {
    // Set first, as the track list and the tracks are checked against it.
    file_size_ = under_ != nullptr ? under_->size() : file_.size();
    std::array<std::uint8_t, block> header{};
    const bool whole = read_file(0, header);
    const auto got = std::span<const std::uint8_t>(header).first(
        whole ? header.size() : std::min<std::uint64_t>(file_size_, signature_field.size));
    if (!is_hfe(got)) return HfeError{HfeError::Kind::not_hfe, {}};
    if (!whole) return HfeError{HfeError::Kind::damaged, "its header is cut short"};
    // The order matters: the header gives the cylinders and the list's place, the list gives the
    // tracks that sample then reads.
    if (auto refused = take_header(header)) return refused;
    if (auto refused = take_track_list()) return refused;
    return sample();
}

std::optional<HfeError> HfeDisk::take_header(std::span<const std::uint8_t> header) {
    const auto damaged = [](std::string what) {
        return HfeError{HfeError::Kind::damaged, std::move(what)};
    };
    const bool v3 = has_signature(header, signature_v3);
    const std::uint32_t revision = get(header, revision_field);
    // Version 1 files may have revision 0 or 1, version 3 files only 0.
    if (revision > (v3 ? 0u : 1u))
        return HfeError{HfeError::Kind::unsupported, "format revision " + std::to_string(revision)};
    const std::uint32_t encoding = get(header, encoding_field);
    // An unknown encoding is let through as MFM. If it is something else, sample finds no sector
    // and refuses the disk.
    if (encoding != encoding_mfm && encoding != encoding_unknown)
        return HfeError{HfeError::Kind::unsupported,
                        "track encoding " + std::to_string(encoding) + " is not PC MFM"};
    geometry_.version = v3 ? 3 : 1;
    geometry_.cylinders = get(header, cylinders_field);
    geometry_.heads = get(header, sides_field);
    geometry_.bit_rate = get(header, bit_rate_field);
    if (geometry_.cylinders == 0) return damaged("its header counts no tracks");
    // A block has just two halves, so no other number of sides can be laid out.
    if (geometry_.heads != 1 && geometry_.heads != 2)
        return damaged("its header counts " + std::to_string(geometry_.heads) + " sides");
    if (geometry_.bit_rate == 0) return damaged("its header gives a bit rate of 0");
    track_list_ = get(header, track_list_field) * block;
    return std::nullopt;
}

std::optional<HfeError> HfeDisk::take_track_list() {
    std::vector<std::uint8_t> list(std::size_t{geometry_.cylinders} * 4);
    if (track_list_ > file_size_ || list.size() > file_size_ - track_list_ ||
        !read_file(track_list_, list))
        return HfeError{HfeError::Kind::damaged, "its track list lies past the end of the file"};
    for (std::uint32_t c = 0; c < geometry_.cylinders; ++c) {
        // An entry is a block number and a length in bytes, both little-endian. 02 00 A8 61 puts
        // the track at 2 * 512 = 1024 with 25000 bytes for both sides, 12500 each. Whether it lies
        // within the file is left to track_bytes, so one bad entry does not refuse the whole disk.
        const auto entry = std::span<const std::uint8_t>(list).subspan(std::size_t{c} * 4, 4);
        tracks_.push_back({(entry[0] | std::uint64_t{entry[1]} << 8) * block,
                           static_cast<std::uint32_t>(entry[2] | (entry[3] << 8))});
    }
    return std::nullopt;
}

std::optional<HfeError> HfeDisk::sample() {
    // The sectors a track holds: the most that the first two cylinders hold (where a FAT
    // volume keeps its boot sector, FATs and root folder, so a reader decodes them anyway), or
    // the first cylinder behind them that holds any. The sides read for it are kept.
    sides_.resize(std::size_t{geometry_.cylinders} * geometry_.heads);
    struct Sampled {
        std::uint32_t cylinder;
        std::uint32_t head;
        std::vector<Found> found;
        bool marks;
    };
    const bool v3 = geometry_.version == 3;
    std::vector<Sampled> sampled;
    for (std::uint32_t c = 0; c < geometry_.cylinders && (c < 2 || geometry_.sectors == 0); ++c) {
        const auto bytes = track_bytes(tracks_[c]);
        // A track that cannot be read is not sampled. It stays undecoded, and decode reports its
        // damage when the side is asked for.
        if (!bytes) continue;
        for (std::uint32_t h = 0; h < geometry_.heads; ++h) {
            bool marks = false;
            auto found = scan_side(CellReader(*bytes, 0, tracks_[c].length / 2, h, v3), marks);
            // The highest number counts and not how many were found, so a lost sector shows up as
            // missing. IDs without data or of another size are left out, lest they make the disk
            // look larger than it is.
            for (const Found& one : found)
                if (one.has_data && one.size_code == size_code_512)
                    geometry_.sectors = std::max(geometry_.sectors, one.number);
            sampled.push_back({c, h, std::move(found), marks});
        }
    }
    if (geometry_.sectors == 0) return HfeError{HfeError::Kind::damaged, "no track holds a sector"};
    // This needs the final sector count, and settle sizes its bytes and its place in sound_ by the
    // same count. That is why the sampled sides wait until the loop is over.
    sound_.assign(geometry_.image_bytes() / HfeGeometry::sector_bytes, 0);
    for (const Sampled& kept : sampled)
        settle(kept.cylinder, kept.head, kept.found, kept.marks);
    return std::nullopt;
}

// The first call for a side decodes it, so this fills the cache although it is const; two threads
// must not use one disk without a lock. The reference stays good while the disk lives, as sides_
// keeps its size after sample.
const HfeDisk::Side& HfeDisk::side(std::uint32_t cylinder, std::uint32_t head) const {
    const Side& held = sides_[side_index(cylinder, head)];
    if (!held.decoded) decode(cylinder, head);
    return held;
}

void HfeDisk::decode(std::uint32_t cylinder, std::uint32_t head) const {
    const Track& track = tracks_[cylinder];
    const std::uint32_t span_bytes = track.length / 2;
    const auto bytes = span_bytes == 0 ? std::nullopt : track_bytes(track);
    if (!bytes) {
        // With no sectors and no marks, settle gives the side its zero bytes and clears its flags
        // in sound_. The one message it leaves is replaced below by the actual reason.
        settle(cylinder, head, {}, false);
        Side& held = sides_[side_index(cylinder, head)];
        held.damage.clear();
        const std::string what =
            span_bytes == 0 ? where(cylinder, head) + " holds no track (its length is " +
                                  std::to_string(track.length) + ")"
                            : where(cylinder, head) + ": its track runs past the end of the file";
        held.damage.push_back({HfeError::Kind::bad_sector, what});
        return;
    }
    bool marks = false;
    const auto found =
        scan_side(CellReader(*bytes, 0, span_bytes, head, geometry_.version == 3), marks);
    settle(cylinder, head, found, marks);
}

// Everything a side holds is set anew here, so a second call for the same side leaves nothing of
// the first.
void HfeDisk::settle(std::uint32_t cylinder, std::uint32_t head, const std::vector<Found>& found,
                     bool marks) const {
    Side& held = sides_[side_index(cylinder, head)];
    held.decoded = true;
    held.strays = false;
    held.damage.clear();
    const std::uint32_t count = geometry_.sectors;
    held.bytes.assign(std::size_t{count} * HfeGeometry::sector_bytes, 0);
    // Sectors are counted along head 0 of a cylinder, then head 1, then the next cylinder. With
    // nine a side, cylinder 1 head 0 begins at 18.
    const std::uint64_t first = (std::uint64_t{cylinder} * geometry_.heads + head) * count;
    std::fill_n(sound_.begin() + static_cast<std::ptrdiff_t>(first), count, 0);
    const auto damage = [&](std::string what) {
        held.damage.push_back({HfeError::Kind::bad_sector, std::move(what)});
    };
    // A side without marks gets one message for all of it instead of one per sector.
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
            // A number outside the disk's range is not damage, as no wanted sector is lost, but
            // side_changes takes it as a reason to encode the side anew.
            held.strays = true;
            continue;
        }
        std::string problem;
        // A second copy makes the sector unsound even if both are good, because nothing tells
        // which one counts. If the first copy was bad already, its reason is the one kept.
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
                      held.bytes.begin() + static_cast<std::ptrdiff_t>(std::size_t{r - 1} *
                                                                       HfeGeometry::sector_bytes));
        } else if (why[r].empty()) {
            met[r] = 2;
            why[r] = std::move(problem);
        }
    }
    for (std::uint32_t r = 1; r <= count; ++r) {
        // What has neither a sound copy nor a reason by now was not met at all and is reported as
        // missing.
        if (met[r] == 1 && why[r].empty()) {
            sound_[first + r - 1] = 1;
            continue;
        }
        // The bytes may hold the first of two copies, so they are put back to zero; a sector not
        // marked sound shows no data.
        std::fill_n(held.bytes.begin() +
                        static_cast<std::ptrdiff_t>(std::size_t{r - 1} * HfeGeometry::sector_bytes),
                    HfeGeometry::sector_bytes, 0);
        damage(where(cylinder, head, r) + " " + (why[r].empty() ? "is missing" : why[r]));
    }
}

std::vector<HfeError> HfeDisk::damage() const {
    std::vector<HfeError> all;
    for (std::uint32_t c = 0; c < geometry_.cylinders; ++c)
        for (std::uint32_t h = 0; h < geometry_.heads; ++h) {
            // Each side is decoded if it was not yet, so this call reads the whole disk.
            const Side& found = side(c, h);
            all.insert(all.end(), found.damage.begin(), found.damage.end());
        }
    return all;
}

HfeResult<std::vector<std::uint8_t>> HfeDisk::image() const {
    // One damaged side is enough to refuse the image. The call is also what decodes all the sides,
    // so the loop below relies on it having run.
    if (auto all = damage(); !all.empty()) return all.front();
    std::vector<std::uint8_t> whole;
    whole.reserve(geometry_.image_bytes());
    for (const Side& one : sides_)
        whole.insert(whole.end(), one.bytes.begin(), one.bytes.end());
    return whole;
}

HfeResult<std::span<const std::uint8_t>> HfeDisk::sector(std::uint64_t index) const {
    if (index >= sound_.size())
        return HfeError{HfeError::Kind::bad_sector,
                        "sector " + std::to_string(index) + " lies past the end of the disk"};
    const std::uint64_t per_cylinder = std::uint64_t{geometry_.heads} * geometry_.sectors;
    // With two heads of nine sectors, index 20 gives cylinder 20 / 18 = 1, head 2 / 9 = 0 and
    // sector 20 % 9 + 1 = 3.
    const auto cylinder = static_cast<std::uint32_t>(index / per_cylinder);
    const auto head = static_cast<std::uint32_t>(index % per_cylinder / geometry_.sectors);
    // This must come before sound_ is looked at, since decoding the side is what fills in its
    // flags.
    const Side& found = side(cylinder, head);
    if (sound_[index] == 0) {
        const auto r = static_cast<std::uint32_t>(index % geometry_.sectors + 1);
        const std::string name = where(cylinder, head, r) + " ";
        // The space at the end of name keeps sector 1 from matching the message of sector 10.
        // Damage to the whole side names no sector, and then its first message is given.
        for (const HfeError& error : found.damage)
            if (error.what.compare(0, name.size(), name) == 0) return error;
        return found.damage.front();
    }
    // A view into the kept side and not a copy; a rewrite that encodes this side puts new bytes
    // there.
    return std::span<const std::uint8_t>(found.bytes)
        .subspan(index % geometry_.sectors * HfeGeometry::sector_bytes, HfeGeometry::sector_bytes);
}

// Without a list of touched sectors, every side is compared with the image.
HfeResult<std::vector<HfePatch>> HfeDisk::rewrite(std::span<const std::uint8_t> image) {
    return rewrite(image, {});
}

namespace {

// Adjacent pieces as one write.
std::vector<HfePatch> merged(std::vector<HfePatch> patches) {
    std::vector<HfePatch> out;
    // Sorting brings pieces that touch next to each other. When both sides of a track change,
    // their 256-byte pieces alternate and join into one write.
    std::sort(patches.begin(), patches.end(),
              [](const HfePatch& a, const HfePatch& b) { return a.offset < b.offset; });
    for (auto& patch : patches) {
        if (!out.empty() && out.back().offset + out.back().bytes.size() == patch.offset)
            out.back().bytes.insert(out.back().bytes.end(), patch.bytes.begin(), patch.bytes.end());
        else
            out.push_back(std::move(patch));
    }
    return out;
}

} // namespace

void HfeDisk::keep(const std::vector<HfePatch>& patches) {
    for (const HfePatch& patch : patches) {
        // A moved track starts on a block's border, which can lie past the end of the bytes held.
        // The space between is filled with pad_byte.
        if (patch.offset + patch.bytes.size() > file_.size())
            file_.resize(patch.offset + patch.bytes.size(), pad_byte);
        std::copy(patch.bytes.begin(), patch.bytes.end(),
                  file_.begin() + static_cast<std::ptrdiff_t>(patch.offset));
    }
}

// Tells whether the range from from up to, but not including, to meets nothing of the header, the
// track list or another track. self is the track that owns the range, or list_owner for the list,
// and is not compared with itself.
bool HfeDisk::owns(std::uint64_t from, std::uint64_t to, std::uint32_t self) const {
    const auto end_of = [](const Track& t) {
        // Rounded up to whole blocks, as the last one belongs to the track even where it is not
        // full: 12500 bytes a side take 49 blocks, 25088 bytes.
        return t.offset + (std::uint64_t{t.length / 2} + half_block - 1) / half_block * block;
    };
    const auto overlaps = [&](std::uint64_t a, std::uint64_t b) { return from < b && a < to; };
    if (overlaps(0, block)) return false;
    if (self != list_owner && overlaps(track_list_, track_list_ + tracks_.size() * 4)) return false;
    for (std::uint32_t other = 0; other < tracks_.size(); ++other)
        if (other != self && tracks_[other].length / 2 != 0 &&
            overlaps(tracks_[other].offset, end_of(tracks_[other])))
            return false;
    return true;
}

bool HfeDisk::fits_in_place(std::uint32_t c) const {
    const Track& track = tracks_[c];
    const std::uint32_t side_bytes = track.length / 2;
    // The offset is compared first, which keeps the subtraction after it from wrapping. A track
    // also fails here if its length leaves no room for the sectors even with a gap 3 of one byte.
    if (track.offset > file_size_ || side_bytes == 0 ||
        side_offset(geometry_.heads - 1, side_bytes - 1) >= file_size_ - track.offset ||
        gap3_for(geometry_.sectors, side_bytes) == 0)
        return false;
    // Its blocks must be its own: a track that shares them with the header, the track list or
    // another track would overwrite what those hold.
    return owns(track.offset,
                track.offset + (std::uint64_t{side_bytes} + half_block - 1) / half_block * block,
                c);
}

// touched has one flag per sector of the disk, or is empty when nothing is known. A side with no
// flag set is passed over without being decoded.
bool HfeDisk::side_changes(std::uint32_t c, std::uint32_t h, std::span<const std::uint8_t> image,
                           std::span<const std::uint8_t> touched) const {
    const std::uint32_t count = geometry_.sectors;
    const std::uint64_t index = std::uint64_t{c} * geometry_.heads + h;
    if (!touched.empty()) {
        const auto from = touched.begin() + static_cast<std::ptrdiff_t>(index * count);
        if (std::all_of(from, from + count, [](std::uint8_t t) { return t == 0; })) return false;
    }
    const Side& found = side(c, h);
    const std::uint64_t first = index * count * HfeGeometry::sector_bytes;
    // Damage and strays count as a change even if the bytes are equal, because encoding the side
    // anew leaves just the wanted sectors on it.
    return !found.damage.empty() || found.strays ||
           !std::equal(found.bytes.begin(), found.bytes.end(),
                       image.begin() + static_cast<std::ptrdiff_t>(first));
}

std::uint32_t HfeDisk::moved_side_bytes() const {
    const std::uint32_t count = geometry_.sectors;
    // The larger of a standard turn and what the layout needs, so a moved track gets the standard
    // gap 3. Nine sectors at 250 need 12136 and get 12500; ten need 13932 and get that.
    return std::max(standard_side_bytes(geometry_.bit_rate),
                    2 * layout_bytes(count, standard_gap3(count)));
}

// Cannot fail or refuse, so plan_rewrite must have agreed first. It changes the track's entry in
// tracks_ at once, and put_side then works with the new place and length.
void HfeDisk::move_track(std::uint32_t c, std::vector<std::uint8_t>& region,
                         std::vector<HfePatch>& patches) {
    // Behind the file's end at the standard length, with every side re-encoded: the track's
    // old place may hold nothing worth keeping.
    const std::uint32_t side_bytes = moved_side_bytes();
    Track& track = tracks_[c];
    // Rounded up to a block's border, since the list can only name whole blocks: a file of 1300
    // bytes puts the track at 1536.
    track.offset = (file_size_ + block - 1) / block * block;
    track.length = side_bytes * 2;
    region.assign((side_bytes + half_block - 1) / half_block * block, pad_byte);
    // The file counts as grown right away, so the next track to move is placed behind this one.
    file_size_ = track.offset + region.size();
    const std::uint64_t entry = track_list_ + static_cast<std::uint64_t>(c) * 4;
    const auto number = track.offset / block;
    patches.push_back(
        {entry,
         {static_cast<std::uint8_t>(number & 0xFF), static_cast<std::uint8_t>((number >> 8) & 0xFF),
          static_cast<std::uint8_t>(track.length & 0xFF),
          static_cast<std::uint8_t>((track.length >> 8) & 0xFF)}});
}

// Encodes one side and writes it into region, or as patches where region is null. The track's
// length must leave room for the sectors; fits_in_place or moved_side_bytes has seen to that.
void HfeDisk::put_side(std::uint32_t c, std::uint32_t h, std::span<const std::uint8_t> image,
                       std::vector<std::uint8_t>* region, std::vector<HfePatch>& patches) {
    const std::uint32_t count = geometry_.sectors;
    const Track& track = tracks_[c];
    const std::uint32_t side_bytes = track.length / 2;
    const std::uint64_t per_side = std::uint64_t{count} * HfeGeometry::sector_bytes;
    const std::uint64_t first = (std::uint64_t{c} * geometry_.heads + h) * per_side;
    const auto encoded = encode_side(c, h, image.subspan(first, per_side), count,
                                     gap3_for(count, side_bytes), side_bytes);
    // Pieces of at most 256 bytes, as the other half of each block belongs to the other side and
    // must stay as it is.
    for (std::uint32_t i = 0; i < side_bytes; i += half_block) {
        const std::uint32_t n = std::min(half_block, side_bytes - i);
        if (region != nullptr)
            std::copy_n(encoded.begin() + i, n,
                        region->begin() + static_cast<std::ptrdiff_t>(side_offset(h, i)));
        else
            patches.push_back(
                {track.offset + side_offset(h, i), {encoded.begin() + i, encoded.begin() + i + n}});
    }
    // The kept side takes the image's bytes directly, so later reads show the new content without
    // decoding it.
    Side& now = sides_[side_index(c, h)];
    now.decoded = true;
    now.strays = false;
    now.damage.clear();
    now.bytes.assign(image.begin() + static_cast<std::ptrdiff_t>(first),
                     image.begin() + static_cast<std::ptrdiff_t>(first + per_side));
    std::fill_n(sound_.begin() + static_cast<std::ptrdiff_t>(first / HfeGeometry::sector_bytes),
                count, 1);
}

// Nothing of the layout is changed here, so a refusal leaves tracks and file size as they were.
// Sides may be decoded for the comparison.
HfeResult<std::vector<HfeDisk::Planned>>
HfeDisk::plan_rewrite(std::span<const std::uint8_t> image,
                      std::span<const std::uint8_t> touched) const {
    std::vector<Planned> plan(geometry_.cylinders);
    std::uint64_t moves = 0;
    for (std::uint32_t c = 0; c < geometry_.cylinders; ++c) {
        for (std::uint32_t h = 0; h < geometry_.heads; ++h)
            if (side_changes(c, h, image, touched)) plan[c].changed.push_back(h);
        // A track without changes is not written, so whether it would fit does not matter.
        plan[c].in_place = plan[c].changed.empty() || fits_in_place(c);
        if (!plan[c].in_place) ++moves;
    }
    if (moves == 0) return plan;
    // A moved track's entry must not land on the header or on a track's cells, and the list's
    // 16-bit fields must reach every moved track.
    if (!owns(track_list_, track_list_ + tracks_.size() * 4, list_owner))
        return HfeError{HfeError::Kind::unsupported,
                        "its track list shares its blocks, so no track can move"};
    const std::uint64_t side_bytes = moved_side_bytes();
    const std::uint64_t blocks = (side_bytes + half_block - 1) / half_block;
    // The length field holds both sides in 16 bits, so 2 * 25000 passes and 2 * 50000 does not.
    // The second test takes the block where the last moved track starts: two moves of 49 blocks
    // behind block 1000 start at 1000 and 1049.
    if (side_bytes * 2 > 0xFFFF || (file_size_ + block - 1) / block + (moves - 1) * blocks > 0xFFFF)
        return HfeError{HfeError::Kind::unsupported, "no room for its tracks in the file"};
    return plan;
}

HfeResult<std::vector<HfePatch>> HfeDisk::rewrite(std::span<const std::uint8_t> image,
                                                  std::span<const std::uint8_t> touched) {
    if (image.size() != geometry_.image_bytes() ||
        (!touched.empty() && touched.size() != sound_.size()))
        return HfeError{HfeError::Kind::not_a_disk, std::to_string(image.size()) +
                                                        " bytes for a disk of " +
                                                        std::to_string(geometry_.image_bytes())};
    // For a disk over a device the patches are just returned. Its tracks and sides already
    // describe the new state, so the caller has to write them for the file to agree.
    const bool held = under_ == nullptr; // the file is file_, kept as the patches make it
    auto plan = plan_rewrite(image, touched);
    if (!plan) return plan.error();
    std::vector<HfePatch> patches;
    for (std::uint32_t c = 0; c < geometry_.cylinders; ++c) {
        const Planned& track = (*plan)[c];
        if (track.changed.empty()) continue;
        if (track.in_place) {
            for (const std::uint32_t h : track.changed)
                put_side(c, h, image, nullptr, patches);
            continue;
        }
        std::vector<std::uint8_t> region;
        move_track(c, region, patches);
        for (std::uint32_t h = 0; h < geometry_.heads; ++h)
            put_side(c, h, image, &region, patches);
        // The whole track goes out as one piece, after the sides have been copied into it.
        patches.push_back({tracks_[c].offset, std::move(region)});
    }
    if (held) keep(patches);
    return merged(std::move(patches));
}

HfeResult<std::vector<std::uint8_t>> encode_hfe(std::span<const std::uint8_t> image) {
    constexpr std::uint32_t cylinders = 80;
    constexpr std::uint32_t heads = 2;
    std::uint32_t count = 0;
    std::uint32_t bit_rate = 0;
    std::uint32_t mode = 0;
    // The sizes are 80 cylinders * 2 heads * 9 or 18 sectors * 512 bytes. The sector count and the
    // bit rate are chosen from the size alone.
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
    // One block for the header, one for the track list, then the tracks. For the smaller size a
    // track takes 49 blocks, so the file has 2 + 80 * 49 = 3922.
    std::vector<std::uint8_t> file((2 + cylinders * track_blocks) * block, pad_byte);
    // Bytes of the first two blocks that no field or entry sets stay 0xFF; the list uses 320 of
    // its 512.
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
        // At 18 sectors a side has 25000 bytes and a track 98 blocks, so track 0 starts at block 2
        // and track 1 at block 100.
        const std::uint64_t offset = (2 + c * track_blocks) * block;
        const std::uint64_t entry = block + std::uint64_t{c} * 4;
        file[entry] = (offset / block) & 0xFF;
        file[entry + 1] = (offset / block >> 8) & 0xFF;
        file[entry + 2] = (2 * side_bytes) & 0xFF;
        file[entry + 3] = (2 * side_bytes >> 8) & 0xFF;
        for (std::uint32_t h = 0; h < heads; ++h) {
            const std::uint64_t first = (std::uint64_t{c} * heads + h) * track_bytes;
            // The standard gap is used without asking gap3_for, because it fits for both sizes:
            // 6068 of 6250 data bytes and 12422 of 12500.
            const auto side = encode_side(c, h, image.subspan(first, track_bytes), count,
                                          standard_gap3(count), side_bytes);
            for (std::uint32_t i = 0; i < side_bytes; ++i)
                file[offset + side_offset(h, i)] = side[i];
        }
    }
    return file;
}

// The device must outlive the result, which goes on reading from it.
VolumeResult<std::unique_ptr<HfeDevice>> HfeDevice::open(Device& under) {
    auto opened = HfeDisk::open(under);
    if (!opened) {
        // Damage is said as a volume's damage is; another kind in the HFE reader's own words.
        const HfeError& why = opened.error();
        if (why.kind == HfeError::Kind::damaged || why.kind == HfeError::Kind::bad_sector)
            return VolumeError{VolumeError::Kind::damaged, {}, why.what};
        // With an empty path the message starts with the space that would follow it, and substr
        // takes that off.
        return VolumeError{VolumeError::Kind::not_a_volume, {}, message("", why).substr(1)};
    }
    return std::unique_ptr<HfeDevice>(new HfeDevice(under, std::move(*opened)));
}

VolumeResult<std::size_t> HfeDevice::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    const std::uint64_t end = disk_.geometry().image_bytes();
    // A read at or past the end gives 0 bytes and no error, and one that crosses the end is cut
    // short.
    if (offset >= end) return std::size_t{0};
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), end - offset));
    constexpr std::uint64_t bytes = HfeGeometry::sector_bytes;
    for (std::uint64_t at = offset; at < offset + n;) {
        const std::uint64_t i = at / bytes;
        const std::uint64_t from = at % bytes;
        // Up to the end of the sector or of the read, whichever comes first: 100 bytes from offset
        // 1000 are 24 from sector 1 and 76 from sector 2.
        const std::size_t take = static_cast<std::size_t>(std::min(bytes - from, offset + n - at));
        std::span<const std::uint8_t> sector;
        // A written sector hides the disk's own, so reads see writes that have not reached the
        // file yet. It also makes a damaged sector readable once it has been written whole.
        if (const auto written = written_.find(i); written != written_.end()) {
            sector = written->second;
        } else {
            auto held = disk_.sector(i);
            // One unreadable sector fails the whole read, even where out has been filled in part.
            if (!held) return VolumeError{VolumeError::Kind::damaged, {}, held.error().what};
            sector = *held;
        }
        std::copy_n(sector.begin() + static_cast<std::ptrdiff_t>(from), take,
                    out.begin() + static_cast<std::ptrdiff_t>(at - offset));
        at += take;
    }
    return n;
}

VolumeResult<void> HfeDevice::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    const std::uint64_t end = disk_.geometry().image_bytes();
    // A write that would cross the end is refused whole, before any sector is buffered.
    if (offset > end || bytes.size() > end - offset) return VolumeError::io(ENOSPC, "write");
    constexpr std::uint64_t sector = HfeGeometry::sector_bytes;
    for (std::uint64_t at = offset; at < offset + bytes.size();) {
        const std::uint64_t i = at / sector;
        const std::uint64_t from = at % sector;
        const std::size_t take =
            static_cast<std::size_t>(std::min(sector - from, offset + bytes.size() - at));
        auto found = written_.find(i);
        if (found == written_.end()) {
            // A sector written in part keeps the rest as the disk holds it.
            Sector whole{};
            // A whole sector is not read first, so it can replace one that is damaged. Part of a
            // sector needs the rest, and on a damaged one the write fails before an entry is made.
            if (take < sector)
                if (auto read = read_at(i * sector, whole); !read) return read.error();
            found = written_.emplace(i, whole).first;
        }
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at - offset), take,
                    found->second.begin() + static_cast<std::ptrdiff_t>(from));
        at += take;
    }
    return {};
}

VolumeResult<std::vector<DeviceWrite>> HfeDevice::file_writes() {
    // With nothing buffered the disk is not decoded or compared at all.
    if (written_.empty()) return std::vector<DeviceWrite>{};
    // The whole image as the disk's rewrite wants it: the sectors not written are the disk's
    // own, and only the sides that hold a written one are re-encoded.
    constexpr std::uint64_t sector = HfeGeometry::sector_bytes;
    const std::uint64_t count = disk_.geometry().image_bytes() / sector;
    std::vector<std::uint8_t> whole(disk_.geometry().image_bytes(), 0);
    std::vector<std::uint8_t> touched(count, 0);
    const std::uint32_t per_side = disk_.geometry().sectors;
    for (const auto& [i, bytes] : written_) {
        const std::uint64_t side = i / per_side;
        // A side is encoded as a unit, so one written sector calls for all the others on it. With
        // nine a side, sector 20 brings in 18 to 26.
        for (std::uint64_t j = side * per_side; j < (side + 1) * per_side; ++j) {
            // A side with several written sectors is gathered once.
            if (touched[j] != 0) continue;
            touched[j] = 1;
            auto held = disk_.sector(j);
            if (held) {
                std::copy(held->begin(), held->end(),
                          whole.begin() + static_cast<std::ptrdiff_t>(j * sector));
            } else if (written_.find(j) == written_.end()) {
                // Re-encoded, the side would hold zeros under a sound CRC where the disk holds
                // a sector it cannot read: a damaged file would read as a good one.
                written_.clear();
                return VolumeError{VolumeError::Kind::damaged, {}, held.error().what};
            }
        }
    }
    // Runs after the disk's own sectors are in, so that the written ones replace them.
    for (const auto& [i, bytes] : written_)
        std::copy(bytes.begin(), bytes.end(),
                  whole.begin() + static_cast<std::ptrdiff_t>(i * sector));
    auto patches = disk_.rewrite(whole, touched);
    // The buffer is kept on this way out, so reads still show what was written.
    if (!patches) return VolumeError::io(ENOSPC, patches.error().what);
    // The disk holds the new bytes itself now, so reads need the buffer no longer.
    written_.clear();
    std::vector<DeviceWrite> writes;
    writes.reserve(patches->size());
    // Offsets are those of the underlying file. The caller has to carry the writes out, as the
    // device is not written to here.
    for (auto& patch : *patches)
        writes.push_back({patch.offset, std::move(patch.bytes)});
    return writes;
}

} // namespace instrument
