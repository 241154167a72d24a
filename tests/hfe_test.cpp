// HFE disks through the library's header: a raw image encoded and decoded back, a rewrite that
// touches only the changed tracks, and damage named by cylinder, head and sector. Disks made by
// other producers' layouts are read in hfe_test.py, from the tests' own writer.
#include "instrument/hfe.hpp"
#include "instrument/journal.hpp"
#include "instrument/volume.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using instrument::encode_hfe;
using instrument::HfeDisk;
using instrument::HfeError;

constexpr std::size_t hd_bytes = 1'474'560;
constexpr std::size_t dd_bytes = 737'280;

Bytes pattern(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    unsigned state = seed;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

// Where the encoder puts byte i of a side: tracks of 98 (HD) or 49 (DD) blocks from block 2,
// each block a side's 256 bytes and then the other's.
std::size_t stored_at(std::size_t cylinder, std::size_t head, std::size_t i, std::size_t blocks) {
    return (2 + cylinder * blocks) * 512 + i / 256 * 512 + head * 256 + i % 256;
}

void set_u16(Bytes& file, std::size_t offset, unsigned value) {
    file[offset] = value & 0xFF;
    file[offset + 1] = (value >> 8) & 0xFF;
}

TEST(Hfe, EncodesAndDecodesBothFloppySizes) {
    struct Case {
        std::size_t size;
        std::uint32_t sectors, bit_rate;
    };
    for (const Case& c : {Case{hd_bytes, 18, 500}, Case{dd_bytes, 9, 250}}) {
        const Bytes image = pattern(c.size, 7);
        const auto file = encode_hfe(image);
        ASSERT_TRUE(file);
        EXPECT_TRUE(instrument::is_hfe(*file));
        auto disk = HfeDisk::open(*file);
        ASSERT_TRUE(disk) << instrument::message("d.hfe", disk.error());
        EXPECT_EQ(disk->geometry().cylinders, 80u);
        EXPECT_EQ(disk->geometry().heads, 2u);
        EXPECT_EQ(disk->geometry().sectors, c.sectors);
        EXPECT_EQ(disk->geometry().bit_rate, c.bit_rate);
        const auto decoded = disk->image();
        ASSERT_TRUE(decoded) << instrument::message("d.hfe", decoded.error());
        EXPECT_TRUE(*decoded == image);
        const auto last = disk->sector(c.size / 512 - 1);
        ASSERT_TRUE(last);
        EXPECT_TRUE(std::equal(last->begin(), last->end(), image.end() - 512));
    }
}

TEST(Hfe, RefusesWhatIsNoFloppyToEncode) {
    const auto file = encode_hfe(Bytes(1000));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, HfeError::Kind::not_a_disk);
}

TEST(Hfe, RewriteReencodesOnlyTheSidesThatChange) {
    const Bytes image = pattern(hd_bytes, 3);
    Bytes file = *encode_hfe(image);
    auto disk = HfeDisk::open(file);
    ASSERT_TRUE(disk);
    Bytes changed = image;
    // Sector 7 of cylinder 3, head 1.
    const std::size_t sector = (3 * 2 + 1) * 18 + 6;
    std::fill_n(changed.begin() + static_cast<std::ptrdiff_t>(sector * 512), 512, 0xE5);
    const auto patches = disk->rewrite(changed);
    ASSERT_TRUE(patches);
    const Bytes before = file;
    for (const auto& patch : *patches) {
        // Only the halves of cylinder 3's blocks that hold head 1.
        for (std::size_t i = 0; i < patch.bytes.size(); ++i) {
            const std::size_t at = patch.offset + i;
            ASSERT_GE(at, stored_at(3, 0, 0, 98));
            ASSERT_LT(at, stored_at(4, 0, 0, 98));
            ASSERT_GE(at % 512, 256u);
        }
        std::copy(patch.bytes.begin(), patch.bytes.end(),
                  file.begin() + static_cast<std::ptrdiff_t>(patch.offset));
    }
    EXPECT_TRUE(std::equal(file.begin(), file.end(), disk->file().begin(), disk->file().end()));
    const auto again = HfeDisk::open(file);
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again->image() == changed);
    // Nothing to write when nothing changes.
    EXPECT_TRUE(disk->rewrite(changed)->empty());
    EXPECT_NE(before, file);
}

TEST(Hfe, ATrackTooShortMovesBehindTheEnd) {
    const Bytes image = pattern(dd_bytes, 5);
    Bytes file = *encode_hfe(image);
    // Cylinder 0's track made too short for nine sectors, by its length alone.
    set_u16(file, 512 + 2, 2 * 4000);
    auto disk = HfeDisk::open(file);
    ASSERT_TRUE(disk);
    EXPECT_FALSE(disk->damage().empty());
    const auto patches = disk->rewrite(image);
    ASSERT_TRUE(patches);
    for (const auto& patch : *patches) {
        if (patch.offset + patch.bytes.size() > file.size())
            file.resize(patch.offset + patch.bytes.size());
        std::copy(patch.bytes.begin(), patch.bytes.end(),
                  file.begin() + static_cast<std::ptrdiff_t>(patch.offset));
    }
    const auto again = HfeDisk::open(file);
    ASSERT_TRUE(again);
    const auto decoded = again->image();
    ASSERT_TRUE(decoded) << instrument::message("d.hfe", decoded.error());
    EXPECT_TRUE(*decoded == image);
}

TEST(Hfe, ATrackSharingItsBlocksIsMovedNotWrittenOver) {
    const Bytes image = pattern(dd_bytes, 6);
    Bytes file = *encode_hfe(image);
    // Cylinder 5's entry names cylinder 4's blocks: a rewrite of both must not write one over
    // the other.
    file[512 + 5 * 4] = file[512 + 4 * 4];
    file[512 + 5 * 4 + 1] = file[512 + 4 * 4 + 1];
    auto disk = HfeDisk::open(file);
    ASSERT_TRUE(disk);
    const Bytes wanted = pattern(dd_bytes, 8);
    ASSERT_TRUE(disk->rewrite(wanted));
    const Bytes after(disk->file().begin(), disk->file().end());
    const auto again = HfeDisk::open(after);
    ASSERT_TRUE(again);
    const auto decoded = again->image();
    ASSERT_TRUE(decoded) << instrument::message("d.hfe", decoded.error());
    EXPECT_TRUE(*decoded == wanted);
}

TEST(Hfe, ATrackListInTheHeaderRefusesAMoveAndChangesNothing) {
    Bytes file = *encode_hfe(pattern(dd_bytes, 9));
    // The list said to start at block 0 and to count 208 cylinders: entries 0 to 127 are the
    // header's bytes (tracks past the end, which a rewrite must move), 128 and up the real list.
    file[0x09] = 208;
    file[0x12] = 0;
    file[0x13] = 0;
    auto disk = HfeDisk::open(file);
    ASSERT_TRUE(disk) << instrument::message("d.hfe", disk.error());
    const std::size_t damaged = disk->damage().size();
    const auto refused = disk->rewrite(Bytes(disk->geometry().image_bytes(), 0x5A));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HfeError::Kind::unsupported);
    EXPECT_TRUE(std::equal(disk->file().begin(), disk->file().end(), file.begin(), file.end()));
    EXPECT_EQ(disk->damage().size(), damaged);
}

TEST(Hfe, DamageIsNamedAndNeverReadAsGood) {
    const Bytes image = pattern(dd_bytes, 9);
    const Bytes sound = *encode_hfe(image);
    struct Case {
        const char* what;
        void (*spoil)(Bytes&);
        const char* first_damage; // empty: the file is refused with that message
        const char* refusal;
    };
    const Case cases[] = {
        {"a byte of a sector's data",
         [](Bytes& f) {
             // Sector 1 of cylinder 2 head 1 begins after 146 + 12 + 10 + 22 + 12 + 4 data
             // bytes, two stored bytes each.
             f[stored_at(2, 1, (146 + 60) * 2 + 40, 49)] ^= 0x02;
         },
         "cylinder 2 head 1 sector 1 fails its data CRC", ""},
        {"a track with no marks",
         [](Bytes& f) {
             for (std::size_t i = 0; i < 12'500; ++i)
                 f[stored_at(4, 0, i, 49)] = 0;
         },
         "cylinder 4 head 0 holds no sector mark", ""},
        {"a track length of 0", [](Bytes& f) { set_u16(f, 512 + 5 * 4 + 2, 0); },
         "cylinder 5 head 0 holds no track (its length is 0)", ""},
        {"a track length of 65535 at the end",
         [](Bytes& f) { set_u16(f, 512 + 79 * 4 + 2, 65535); },
         "cylinder 79 head 0: its track runs past the end of the file", ""},
        {"a track list past the end", [](Bytes& f) { set_u16(f, 0x12, 60000); }, "",
         "d.hfe is damaged: its track list lies past the end of the file"},
        {"no signature", [](Bytes& f) { f[0] = 'X'; }, "", "d.hfe is not an HFE image"},
        {"an FM disk", [](Bytes& f) { f[0x0B] = 2; }, "",
         "d.hfe is an HFE image that is not read here: track encoding 2 is not PC MFM"},
        {"a later revision", [](Bytes& f) { f[0x08] = 2; }, "",
         "d.hfe is an HFE image that is not read here: format revision 2"},
        {"no sides", [](Bytes& f) { f[0x0A] = 0; }, "",
         "d.hfe is damaged: its header counts 0 sides"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = sound;
        c.spoil(file);
        auto disk = HfeDisk::open(file);
        if (*c.refusal != 0) {
            ASSERT_FALSE(disk);
            EXPECT_EQ(instrument::message("d.hfe", disk.error()), c.refusal);
            continue;
        }
        ASSERT_TRUE(disk) << instrument::message("d.hfe", disk.error());
        const auto damage = disk->damage();
        ASSERT_FALSE(damage.empty());
        EXPECT_EQ(damage.front().what, c.first_damage);
        const auto whole = disk->image();
        ASSERT_FALSE(whole);
        EXPECT_EQ(instrument::message("d.hfe", whole.error()),
                  std::string("d.hfe is damaged: ") + c.first_damage);
    }
}

TEST(Hfe, AnUnsoundSectorIsRefusedAndItsNeighboursRead) {
    Bytes file = *encode_hfe(pattern(dd_bytes, 11));
    file[stored_at(2, 1, (146 + 60) * 2 + 40, 49)] ^= 0x02;
    auto disk = HfeDisk::open(file);
    ASSERT_TRUE(disk);
    const std::size_t bad = (2 * 2 + 1) * 9;
    const auto sector = disk->sector(bad);
    ASSERT_FALSE(sector);
    EXPECT_EQ(sector.error().what, "cylinder 2 head 1 sector 1 fails its data CRC");
    EXPECT_TRUE(disk->sector(bad + 1));
    EXPECT_TRUE(disk->sector(bad - 1));
    EXPECT_FALSE(disk->sector(dd_bytes / 512));
}

} // namespace

namespace {

// A FAT volume read and written through the disk's sectors: the file's writes that a commit
// makes touch only the tracks that change, and the disk then holds what the same edit gives
// on the raw image.
TEST(HfeDevice, AVolumeEditsThroughItAsThroughARawImage) {
    Bytes raw = *instrument::make_image(720, "GIGS", {}, 7);
    Bytes file = *instrument::encode_hfe(raw);
    instrument::MemoryDevice under(std::span<std::uint8_t>(file.data(), file.size()));
    auto device = instrument::HfeDevice::open(under);
    ASSERT_TRUE(device);
    const Bytes song = pattern(3000, 4);
    {
        auto volume = instrument::Volume::open(**device);
        ASSERT_TRUE(volume);
        ASSERT_TRUE(volume->write_file("GIG.ARR", song, {}));
        for (const auto& write : volume->changes())
            ASSERT_TRUE((*device)->write_at(write.offset, write.bytes));
        volume->committed();
    }
    auto writes = (*device)->file_writes();
    ASSERT_TRUE(writes);
    ASSERT_FALSE(writes->empty());
    const Bytes before = file;
    ASSERT_TRUE(instrument::apply_writes(under, *writes));
    EXPECT_TRUE((*device)->file_writes()->empty());
    // Only cylinder 0 and 1's blocks (boot sector, FATs, root folder and the first clusters).
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] != before[i]) {
            ASSERT_LT(i, stored_at(2, 0, 0, 49)) << i;
        }
    }

    instrument::MemoryDevice raw_device(std::span<std::uint8_t>(raw.data(), raw.size()));
    auto edited = instrument::Volume::open(raw_device);
    ASSERT_TRUE(edited);
    ASSERT_TRUE(edited->write_file("GIG.ARR", song, {}));
    ASSERT_TRUE(instrument::apply_writes(raw_device, edited->changes()));
    const auto decoded = HfeDisk::open(file);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(*decoded->image() == raw);
}

TEST(HfeDevice, AnUnsoundSectorIsDamageToTheVolume) {
    Bytes raw = *instrument::make_image(720, "GIGS", {}, 7);
    Bytes file = *instrument::encode_hfe(raw);
    // The boot sector's data: cylinder 0 head 0 sector 1.
    file[stored_at(0, 0, (146 + 60) * 2 + 40, 49)] ^= 0x02;
    instrument::MemoryDevice under(std::span<std::uint8_t>(file.data(), file.size()));
    auto device = instrument::HfeDevice::open(under);
    ASSERT_TRUE(device);
    const auto volume = instrument::Volume::open(**device);
    ASSERT_FALSE(volume);
    EXPECT_EQ(instrument::message("d.hfe", volume.error()),
              "d.hfe is damaged: cylinder 0 head 0 sector 1 fails its data CRC");

    // A write beside an unsound sector of its side is refused, as the side re-encoded would
    // hold zeros under a sound CRC there; one over the whole of that sector replaces it.
    const std::uint64_t unsound = (1 * 2 + 1) * 9; // cylinder 1 head 1 sector 1
    Bytes spoiled = *instrument::encode_hfe(raw);
    spoiled[stored_at(1, 1, (146 + 60) * 2 + 40, 49)] ^= 0x02;
    instrument::MemoryDevice spoiled_under(std::span<std::uint8_t>(spoiled.data(), spoiled.size()));
    auto disk = instrument::HfeDevice::open(spoiled_under);
    ASSERT_TRUE(disk);
    const Bytes sector(512, 0x5A);
    ASSERT_TRUE((*disk)->write_at((unsound + 2) * 512, sector));
    const auto refused = (*disk)->file_writes();
    ASSERT_FALSE(refused);
    EXPECT_EQ(instrument::message("d.hfe", refused.error()),
              "d.hfe is damaged: cylinder 1 head 1 sector 1 fails its data CRC");
    ASSERT_TRUE((*disk)->write_at(unsound * 512, sector));
    ASSERT_TRUE((*disk)->write_at((unsound + 2) * 512, sector));
    const auto replaced = (*disk)->file_writes();
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(replaced->empty());

    // Damage to the file's track list is said as damage, in the HFE reader's words.
    Bytes cut = *instrument::encode_hfe(raw);
    set_u16(cut, 0x12, 60000);
    instrument::MemoryDevice cut_under(std::span<std::uint8_t>(cut.data(), cut.size()));
    const auto opened = instrument::HfeDevice::open(cut_under);
    ASSERT_FALSE(opened);
    EXPECT_EQ(instrument::message("d.hfe", opened.error()),
              "d.hfe is damaged: its track list lies past the end of the file");
}

} // namespace
