// HFE floppy images: each track stored as the bit cells a drive head sees (MFM), rather than
// sectors back to back. A disk is read by finding every sector's ID and data marks in its
// tracks and checking both CRCs; it is written by re-encoding whole tracks in the standard PC
// layout. Versions 1 and 3 are read; version 1 is written.
//
//   auto disk = instrument::HfeDisk::open(file_bytes);   // HfeResult<HfeDisk>
//   if (auto image = disk->image(); image) ...            // the sectors as a .img holds them
//   auto patches = disk->rewrite(new_image);              // only the tracks that changed
//
// A track is decoded when one of its sectors is first asked for, so that reading a few files
// of a disk costs a few tracks. A sector that is missing, whose marks disagree or whose CRC
// fails is damage, named with its cylinder, head and sector, and its bytes are never handed
// out as good.
#pragma once

#include "instrument/standard.hpp"

#include "instrument/device.hpp"
#include "instrument/expected.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace instrument {

struct HfeError {
    enum class Kind : std::uint8_t {
        not_hfe,     // no HFE signature
        unsupported, // an HFE file of a kind this reader does not decode (what: which)
        damaged,     // the header, track list or a track cannot be read (what: where and how)
        bad_sector,  // a sector is missing or fails its CRC (what: which and how)
        not_a_disk,  // raw bytes of no floppy size to encode (what: the size)
    };
    Kind kind;
    std::string what; // the reason, without the file's path

    bool operator==(const HfeError&) const = default;
};

// "disk.hfe is damaged: cylinder 3 head 1 sector 7 fails its data CRC"
std::string message(std::string_view path, const HfeError& error);

template <typename T>
using HfeResult = Expected<T, HfeError>;

// Whether bytes begin with an HFE signature (version 1, 2 or 3).
bool is_hfe(std::span<const std::uint8_t> start);

struct HfeGeometry {
    std::uint32_t cylinders = 0;
    std::uint32_t heads = 0;
    std::uint32_t sectors = 0;  // per track, numbered from 1
    std::uint32_t bit_rate = 0; // kbit/s
    std::uint32_t version = 1;  // 1 or 3

    std::uint64_t image_bytes() const {
        return std::uint64_t{cylinders} * heads * sectors * sector_bytes;
    }
    static constexpr std::uint32_t sector_bytes = 512;
};

// Bytes to write at an offset of the HFE file.
struct HfePatch {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

struct HfeSector;

// A decoded HFE disk: its geometry, every sector found and the damage met.
class HfeDisk {
  public:
    // The disk in a copy of file: its header and track list checked, its geometry found from
    // the first track that holds sectors. A file whose header or track list cannot be read,
    // or whose tracks hold no sector at all, is refused.
    static HfeResult<HfeDisk> open(std::span<const std::uint8_t> file);
    // The disk in the file that under holds, its tracks read as they are decoded; under
    // outlives the disk, and file() is then empty.
    static HfeResult<HfeDisk> open(Device& under);

    const HfeGeometry& geometry() const { return geometry_; }
    // The file's bytes as they now stand (rewrite() changes them).
    std::span<const std::uint8_t> file() const { return file_; }
    // Every sector that is missing or unsound, in track order; empty for a sound disk. Decodes
    // every track.
    std::vector<HfeError> damage() const;

    // The sectors as a raw image holds them: ((C x heads + H) x sectors + R - 1) x 512. The first
    // damage where there is any.
    HfeResult<std::vector<std::uint8_t>> image() const;
    // The sector at a raw image's sector index, or why it cannot be read.
    HfeResult<std::span<const std::uint8_t>> sector(std::uint64_t index) const;

    // What makes the file hold image (a raw image of this geometry): each track whose sectors
    // change re-encoded in the standard layout at the disk's bit rate, in its own place where it
    // fits, else behind the file's end with its track list entry moved. Other bytes stay. The
    // disk is then one that holds image.
    HfeResult<std::vector<HfePatch>> rewrite(std::span<const std::uint8_t> image);
    // The same for the sides that hold a sector flagged in touched (one byte a sector) alone:
    // the others stay as they lie, their damage among it.
    HfeResult<std::vector<HfePatch>> rewrite(std::span<const std::uint8_t> image,
                                             std::span<const std::uint8_t> touched);

  private:
    struct Track {
        std::uint64_t offset = 0; // of its first block in the file
        std::uint32_t length = 0; // bytes of both sides together
    };
    // One side of a cylinder once decoded: its sectors, and why any is unsound.
    struct Side {
        bool decoded = false;
        bool strays = false; // it holds sectors outside 1..sectors, which a rewrite drops
        std::vector<HfeError> damage;
        std::vector<std::uint8_t> bytes; // its sectors, zeros where one is unsound
    };

    HfeDisk() = default;
    std::optional<HfeError> start();
    std::optional<HfeError> take_header(std::span<const std::uint8_t> header);
    std::optional<HfeError> take_track_list();
    std::optional<HfeError> sample();
    bool read_file(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // A track's blocks as far as its sides reach, or nothing where they lie past the end.
    std::optional<std::vector<std::uint8_t>> track_bytes(const Track& track) const;
    std::size_t side_index(std::uint32_t cylinder, std::uint32_t head) const {
        return static_cast<std::size_t>(cylinder) * geometry_.heads + head;
    }
    const Side& side(std::uint32_t cylinder, std::uint32_t head) const;
    void decode(std::uint32_t cylinder, std::uint32_t head) const;
    // The patches made to file_, for a disk opened from its bytes.
    void keep(const std::vector<HfePatch>& patches);
    // Whether bytes [from, to) share nothing with the header, the track list or a track other
    // than self (list_owner: the track list's own bytes).
    static constexpr std::uint32_t list_owner = 0xFFFF'FFFF;
    bool owns(std::uint64_t from, std::uint64_t to, std::uint32_t self) const;
    // Whether cylinder c's track can be written where it lies.
    bool fits_in_place(std::uint32_t c) const;
    bool side_changes(std::uint32_t c, std::uint32_t h, std::span<const std::uint8_t> image,
                      std::span<const std::uint8_t> touched) const;
    // What a rewrite does to each cylinder, decided whole before anything changes so that a
    // refusal leaves the disk as it was.
    struct Planned {
        std::vector<std::uint32_t> changed; // the sides to re-encode
        bool in_place = true;
    };
    HfeResult<std::vector<Planned>> plan_rewrite(std::span<const std::uint8_t> image,
                                                 std::span<const std::uint8_t> touched) const;
    // The side length of a track moved behind the file's end.
    std::uint32_t moved_side_bytes() const;
    void move_track(std::uint32_t c, std::vector<std::uint8_t>& region,
                    std::vector<HfePatch>& patches);
    // Side h of cylinder c re-encoded from image, as patches of the file or into a moved
    // track's region.
    void put_side(std::uint32_t c, std::uint32_t h, std::span<const std::uint8_t> image,
                  std::vector<std::uint8_t>* region, std::vector<HfePatch>& patches);
    void settle(std::uint32_t cylinder, std::uint32_t head, const std::vector<HfeSector>& found,
                bool marks) const;

    HfeGeometry geometry_;
    Device* under_ = nullptr;        // where the file is read, unless file_ holds it
    std::vector<std::uint8_t> file_; // the file, for a disk opened from its bytes
    std::uint64_t file_size_ = 0;
    std::uint64_t track_list_ = 0; // the track list's offset
    std::vector<Track> tracks_;    // one per cylinder
    // Filled as tracks are decoded: one flag a sector, one entry a side.
    mutable std::vector<std::uint8_t> sound_;
    mutable std::vector<Side> sides_;
};

// The sectors of an HFE disk as a device, so that a FAT volume reads and writes through it as
// through a raw image: a read of a sector that is missing or fails its CRC is refused with its
// cylinder, head and sector (VolumeError::damaged); a write lands in the sectors held here, and
// file_writes() then gives the writes that make the file hold them (only the tracks that
// changed, re-encoded), for a commit to make on the device under it.
class HfeDevice final : public Device {
  public:
    // The disk in the file that under holds, read whole (an HFE file is a few MB); under
    // outlives it.
    static VolumeResult<std::unique_ptr<HfeDevice>> open(Device& under);

    std::uint64_t size() const override { return disk_.geometry().image_bytes(); }
    VolumeResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
    VolumeResult<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    VolumeResult<void> sync() override { return {}; }
    std::string identity() const override { return under_.identity(); }

    const HfeDisk& disk() const { return disk_; }
    Device& under() { return under_; }
    // The writes of the file that make it hold the sectors as they now stand; the disk then
    // holds them, so a second call gives none.
    VolumeResult<std::vector<DeviceWrite>> file_writes();

  private:
    using Sector = std::array<std::uint8_t, HfeGeometry::sector_bytes>;
    HfeDevice(Device& under, HfeDisk disk) : under_(under), disk_(std::move(disk)) {}
    Device& under_;
    HfeDisk disk_;
    std::map<std::uint64_t, Sector> written_; // since the last file_writes, by sector
};

// A version 1 HFE file that holds a raw image of 720 KB (80 x 2 x 9 sectors at 250 kbit/s)
// or 1.44 MB (80 x 2 x 18 at 500 kbit/s); not_a_disk for any other size.
HfeResult<std::vector<std::uint8_t>> encode_hfe(std::span<const std::uint8_t> image);

} // namespace instrument
