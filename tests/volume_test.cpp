// The FAT volume through its header, with Debian's mtools and dosfstools as the oracles: images
// made and filled by mformat, mkfs.fat and mcopy are read; after each write fsck.fat finds the
// volume clean, mcopy reads back what was written, and every byte outside the touched file's
// clusters, FAT entries and folder entries is as it was.
#include "instrument/journal.hpp"
#include "instrument/volume.hpp"
#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace {

using arrdump::test::read_file;
using arrdump::test::run_program;
using arrdump::test::TempDir;
using Bytes = std::vector<std::uint8_t>;
using instrument::Volume;

// A shell line, with the system tools on the path and mtools' geometry check off (mkfs.fat's
// images of other sizes than floppies have none that it knows).
arrdump::test::Run sh(const std::string& line) {
    // The line reaches the shell as one string, so callers can join commands with && and redirect
    // output. The status of such a chain is that of the first command that fails.
    return run_program("/bin/sh", {"-c", "PATH=$PATH:/usr/sbin:/sbin MTOOLS_SKIP_CHECK=1 " + line});
}

Bytes load(const std::string& path) {
    const std::string text = read_file(path);
    return {text.begin(), text.end()};
}

// The stream is a temporary, closed at the end of the statement, so the file is flushed before a
// shell tool opens it. An older file of that name is replaced whole.
void save(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Bytes that tell where they came from: a size and a seed.
Bytes pattern(std::size_t size, unsigned seed) {
    // Without i >> 9 the bytes would repeat every 256, and all sectors would look alike. With it,
    // byte 0 of seed 0 is 0 and byte 512 is 1, so a sector read from the wrong place shows. The
    // seed shifts the whole pattern by 7 per step, which tells the files apart.
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return bytes;
}

struct Image {
    const char* name;
    // Must contain the word IMG, since filled() replaces its first occurrence with the real path.
    const char* make; // the command that formats IMG
};
// The order matters: tests take images[0] for the 720 KB floppy and images[1] for the 1440 KB one.
// The name "fat16" is also compared, to choose the FAT type expected.
const Image images[] = {
    {"720", "mformat -C -f 720 -i IMG ::"},
    {"1440", "mformat -C -f 1440 -v GIGS -i IMG ::"},
    {"fat16", "mkfs.fat -C -F 16 -n SONGS IMG 32768 >/dev/null"},
};

// The files that each image is filled with, through mcopy: subfolders and a long name.
struct Put {
    // Relative to the root, with '/' between folders; filled() must make each folder that a path
    // names.
    const char* path;
    std::size_t size;
};
// A file's place in this table is the seed of its content, so GIG.ARR holds pattern(5000, 0) and
// the long name pattern(2100, 4). A reordered or inserted row changes the seeds, and with them the
// 4 written out in the rename check.
const Put puts[] = {
    {"GIG.ARR", 5000},
    {"EMPTY.ARR", 0},
    {"SONGS/BALLADS.ARR", 1400},
    {"SONGS/OLD/A.ARR", 700},
    {"Long name of a song.arr", 2100},
};

// An image of the kind filled with the files above; gives its path.
std::string filled(const TempDir& dir, const Image& image) {
    std::string img = dir.file("disk.img");
    std::string make = image.make;
    make.replace(make.find("IMG"), 3, img);
    // The folders are made before any file, so on the 1440 KB image SONGS takes cluster 2,
    // SONGS/OLD cluster 3 and GIG.ARR starts at 4. The messages expected in RefusesDamage depend
    // on these numbers.
    std::string line = make + " && mmd -i " + img + " ::SONGS ::SONGS/OLD";
    unsigned seed = 0;
    for (const Put& put : puts) {
        const std::string source = dir.file("source" + std::to_string(seed));
        // The seed rises here, after it has named the source file, so the file name and the
        // content use the same number.
        save(source, pattern(put.size, seed++));
        // The target is put in single quotes because one of the names contains blanks.
        for (const std::string& word :
             {std::string(" && mcopy -i "), img, std::string(" "), source, std::string(" '::"),
              std::string(put.path), std::string("'")})
            line += word;
    }
    const auto made = sh(line);
    // An EXPECT and not an ASSERT: gtest's fatal assertions return without a value, which a
    // function giving a string cannot do.
    EXPECT_EQ(made.status, 0) << made.err;
    return img;
}

Bytes mtools_read(const TempDir& dir, const std::string& img, const std::string& path) {
    const std::string out = dir.file("copied");
    // The copy of an earlier call is removed first, so that a failed mcopy cannot leave old bytes
    // to be compared. The quotes keep a name with blanks in one piece.
    const auto copied = sh("rm -f " + out + " && mcopy -n -i " + img + " '::" + path + "' " + out);
    EXPECT_EQ(copied.status, 0) << path << ": " << copied.err;
    return load(out);
}

void expect_clean(const std::string& img) {
    // With -n fsck.fat only reports and never repairs, so the image stays as the test saved it. It
    // exits with 0 only if it found nothing wrong.
    const auto checked = sh("fsck.fat -n " + img);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

TEST(Volume, ReadsWhatMcopyPut) {
    for (const Image& image : images) {
        SCOPED_TRACE(image.name);
        const TempDir dir;
        const Bytes bytes = load(filled(dir, image));
        auto volume = Volume::open(bytes);
        ASSERT_TRUE(volume) << message("disk.img", volume.error());
        EXPECT_EQ(volume->geometry().type, std::string(image.name) == "fat16"
                                               ? instrument::FatType::fat16
                                               : instrument::FatType::fat12);
        EXPECT_TRUE(volume->read_only_reason().empty());
        const auto listing = volume->walk();
        EXPECT_TRUE(listing.damage.empty());
        // Counts along with puts, as in filled(), to rebuild the content of each file.
        unsigned seed = 0;
        for (const Put& put : puts) {
            auto read = volume->read(put.path);
            ASSERT_TRUE(read) << message("disk.img", read.error());
            EXPECT_EQ(*read, pattern(put.size, seed++)) << put.path;
            const auto listed = std::find_if(listing.entries.begin(), listing.entries.end(),
                                             [&](const auto& e) { return e.path == put.path; });
            // Fatal, because the lines below dereference the iterator.
            ASSERT_NE(listed, listing.entries.end()) << put.path;
            EXPECT_EQ(listed->size, put.size);
            // mcopy stamps the current time, so only a lower bound can be checked. FAT stores the
            // year as an offset from 1980, and a reader that forgot to add it would fail here.
            EXPECT_GE(listed->modified.year, 2020);
        }
        // A path is found whatever its case, and the entry carries the spelling on the disk.
        EXPECT_EQ(volume->find("songs/ballads.arr")->path, "SONGS/BALLADS.ARR");
        // A long name also has a short alias, made of its first six letters without blanks, "~1"
        // and the extension. Either one leads to the entry, which gives the long name.
        EXPECT_EQ(volume->find("LONGNA~1.ARR")->name, "Long name of a song.arr");
        EXPECT_TRUE(volume->check_writable());
    }
}

// A device over an image that refuses every read in its second half, where these images hold
// only free clusters, and counts the bytes read.
class HalfDevice final : public instrument::Device {
  public:
    explicit HalfDevice(const Bytes& bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    instrument::VolumeResult<std::size_t> read_at(std::uint64_t offset,
                                                  std::span<std::uint8_t> out) override {
        if (offset + out.size() > bytes_.size() / 2) {
            instrument::VolumeError e{instrument::VolumeError::Kind::io_error, {}, "read"};
            e.error_number = EIO;
            return e;
        }
        read += out.size();
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return out.size();
    }
    instrument::VolumeResult<void> write_at(std::uint64_t /*offset*/,
                                            std::span<const std::uint8_t> /*bytes*/) override {
        return instrument::VolumeError{instrument::VolumeError::Kind::io_error, {}, "write"};
    }
    instrument::VolumeResult<void> sync() override { return {}; }
    std::uint64_t read = 0;

  private:
    const Bytes& bytes_;
};

TEST(Volume, ReadsOnlyTheSectorsItNeeds) {
    for (const Image& image : images) {
        SCOPED_TRACE(image.name);
        const TempDir dir;
        const Bytes whole = load(filled(dir, image));
        HalfDevice device(whole);
        auto volume = Volume::open(device);
        ASSERT_TRUE(volume) << message("disk.img", volume.error());
        EXPECT_TRUE(volume->check_writable());
        unsigned seed = 0;
        for (const Put& put : puts) {
            auto read = volume->read(put.path);
            ASSERT_TRUE(read) << message("disk.img", read.error());
            EXPECT_EQ(*read, pattern(put.size, seed++));
        }
        // The metadata once, however often the files are found and read.
        const std::uint64_t once = device.read;
        for (const Put& put : puts)
            EXPECT_TRUE(volume->find(put.path));
        EXPECT_EQ(device.read, once);
        EXPECT_LT(device.read, 64 * 1024 + whole.size() / 16);
    }
}

// The bytes that a write may change: the clusters of the file before and after, their FAT
// entries in every copy, its folder entries, and a folder's added cluster.
std::set<std::uint64_t> touched(const Bytes& before, const Bytes& after, const std::string& path,
                                const std::string& folder) {
    std::set<std::uint64_t> bytes;
    // Both states are walked: an added file is found only in the second, a removed one only in the
    // first, and a file that grows or shrinks owns different clusters in each.
    for (const Bytes* image : {&before, &after}) {
        auto volume = Volume::open(*image);
        const auto& g = volume->geometry();
        // Marks all of a cluster's data bytes and the two bytes that hold its entry in each FAT
        // copy.
        const auto mark_cluster = [&](std::uint32_t c) {
            for (std::uint64_t i = 0; i < g.cluster_bytes(); ++i)
                bytes.insert(g.cluster_offset(c) + i);
            for (std::uint32_t copy = 0; copy < g.fat_count; ++copy) {
                // A FAT12 entry takes one and a half bytes, so cluster 5 starts at byte 5 + 2 = 7
                // and reaches into byte 8. A FAT16 entry takes two bytes, so cluster 5 starts at
                // byte 10.
                const std::uint64_t at =
                    g.fat_offset(copy) + (g.type == instrument::FatType::fat12 ? c + c / 2 : c * 2);
                bytes.insert(at);
                bytes.insert(at + 1);
            }
        };
        for (const auto& e : volume->walk().entries) {
            // An empty folder argument means that no folder may change besides the file itself.
            if (e.path != path && (e.path != folder || folder.empty())) continue;
            for (std::uint64_t i = 0; i < 32; ++i)
                bytes.insert(e.entry_offset + i);
            // A long name lies in further 32-byte entries of its own, which a removal or a rename
            // changes too.
            for (const auto at : e.long_name_offsets)
                for (std::uint64_t i = 0; i < 32; ++i)
                    bytes.insert(at + i);
            // Data clusters are numbered from 2 to clusters + 1, so an end mark, a free entry or
            // the first cluster 0 of an empty file ends the walk. The count n ends it for a chain
            // that loops.
            for (std::uint32_t c = e.first_cluster, n = 0;
                 c >= 2 && c <= g.clusters + 1 && n < g.clusters; ++n) {
                mark_cluster(c);
                const std::uint64_t at =
                    g.fat_offset(0) + (g.type == instrument::FatType::fat12 ? c + c / 2 : c * 2);
                // The two bytes are little-endian. In FAT12 an odd cluster has the upper 12 bits
                // of the pair and an even one the lower 12; the other 4 bits belong to a
                // neighbour.
                const std::uint32_t pair = (*image)[at] | ((*image)[at + 1] << 8);
                c = g.type == instrument::FatType::fat16 ? pair
                    : (c & 1) != 0                       ? pair >> 4
                                                         : pair & 0xFFF;
            }
        }
    }
    return bytes;
}

void expect_only_touched(const Bytes& before, const Bytes& after,
                         const std::set<std::uint64_t>& allowed) {
    // Fatal, since the loop indexes both images by the size of the first.
    ASSERT_EQ(before.size(), after.size());
    std::size_t stray = 0;
    // stray++ comes last in the condition, so it counts only forbidden changes. The first five are
    // reported, which is enough to fail the test without flooding its output.
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i] && !allowed.contains(i) && stray++ < 5)
            ADD_FAILURE() << "byte " << i << " changed";
}

TEST(Volume, WritesThatFsckAndMcopyAccept) {
    // FAT keeps seconds in steps of two, so the 30 must stay even for the time read back to equal
    // this one.
    const instrument::DosTime when{2026, 12, 24, 13, 45, 30};
    struct Case {
        const char* what;
        const char* path;   // the file written, removed or renamed
        long size;          // the new size; -1 removes, -2 renames to RENAMED.ARR
        const char* folder; // a folder whose entry and clusters may change too
    };
    // GIG.ARR holds 5000 bytes, 10 clusters of 512 on the 1440 KB image. Growing to 9000 needs 18
    // and shrinking to 600 needs 2, so the chain is both extended and cut. Size 0 gives up all
    // clusters, and EMPTY.ARR starts without one.
    const Case cases[] = {
        {"grows", "GIG.ARR", 9000, ""},
        {"shrinks", "GIG.ARR", 600, ""},
        {"to nothing", "GIG.ARR", 0, ""},
        {"from nothing", "EMPTY.ARR", 3000, ""},
        {"long name", "Long name of a song.arr", 2500, ""},
        {"added", "NEW.ARR", 4000, ""},
        {"added below", "SONGS/OLD/B.ARR", 1000, "SONGS/OLD"},
        {"removed", "SONGS/BALLADS.ARR", -1, ""},
        {"renamed", "Long name of a song.arr", -2, ""},
    };
    for (const Image& image : images) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(image.name) + ": " + c.what);
            const TempDir dir;
            const std::string img = filled(dir, image);
            const Bytes before = load(img);
            Bytes after = before;
            // Seed 99 is none of the seeds used by filled(), so old content left in place cannot
            // pass for the new.
            const Bytes written =
                c.size >= 0 ? pattern(static_cast<std::size_t>(c.size), 99) : Bytes{};
            std::string path = c.path;
            if (c.size >= 0) {
                auto done = instrument::write_file(after, c.path, written, when);
                ASSERT_TRUE(done) << message("disk.img", done.error());
            } else if (c.size == -1) {
                ASSERT_TRUE(instrument::remove_file(after, c.path));
            } else {
                ASSERT_TRUE(instrument::rename_file(after, c.path, "RENAMED.ARR"));
                path = "RENAMED.ARR";
            }
            // The change was made in memory; the outside tools see it only once it is saved.
            save(img, after);
            expect_clean(img);
            if (c.size >= 0) {
                EXPECT_EQ(mtools_read(dir, img, path), written);
                auto volume = Volume::open(after);
                EXPECT_EQ(volume->find(path)->modified, when);
            } else if (c.size == -2) {
                // A rename must leave the content alone: this is the size and seed of the long
                // name's row in puts.
                EXPECT_EQ(mtools_read(dir, img, path), pattern(2100, 4));
            }
            unsigned seed = 0;
            for (const Put& put : puts) {
                // The seed must rise for every row, including the file that is skipped below, or
                // the later files would be compared with the wrong pattern.
                const Bytes expected = pattern(put.size, seed++);
                if (std::string(put.path) != c.path) {
                    EXPECT_EQ(mtools_read(dir, img, put.path), expected);
                }
            }
            auto allowed = touched(before, after, c.path, c.folder);
            // touched() looks for one path only, so a renamed file has to be looked up under its
            // old name and its new one. In the other cases both paths are the same and this adds
            // nothing.
            auto renamed = touched(before, after, path, "");
            allowed.insert(renamed.begin(), renamed.end());
            expect_only_touched(before, after, allowed);
        }
    }
}

TEST(Volume, ReplacingReusesTheFilesClustersAndZeroesTheSlack) {
    const TempDir dir;
    const std::string img = filled(dir, images[1]);
    Bytes bytes = load(img);
    const auto first = Volume::open(bytes)->find("GIG.ARR")->first_cluster;
    ASSERT_TRUE(instrument::write_file(bytes, "GIG.ARR", pattern(1000, 5), {}));
    auto volume = Volume::open(bytes);
    EXPECT_EQ(volume->find("GIG.ARR")->first_cluster, first);
    const auto& g = volume->geometry();
    // 1000 bytes need two clusters of 512, which leaves 1024 - 1000 = 24 bytes of slack. The
    // offset counts from the first cluster, which works because the file's clusters follow each
    // other. The old 5000-byte content lay here before the write.
    const auto slack =
        std::span<const std::uint8_t>(bytes).subspan(g.cluster_offset(first) + 1000, 24);
    EXPECT_TRUE(std::all_of(slack.begin(), slack.end(), [](auto b) { return b == 0; }));
}

// The entry at path of a volume known to hold it.
instrument::VolumeEntry entry(const Volume& volume, const char* path) { return *volume.find(path); }

// A FAT12 entry set in both copies.
void set_fat12(Bytes& b, const instrument::VolumeGeometry& g, std::uint32_t cluster,
               std::uint32_t value) {
    // Both copies get the same value; otherwise the volume would be refused for disagreeing FATs
    // and not for the damage under test.
    for (std::uint32_t copy = 0; copy < g.fat_count; ++copy) {
        const std::uint64_t at = g.fat_offset(copy) + cluster + cluster / 2;
        // An odd cluster shares its first byte with the cluster before it, whose 4 bits must be
        // kept. Cluster 13 set to 4: at is 13 + 6 = 19, byte 19 gets 4 in its upper half and byte
        // 20 becomes 0.
        if ((cluster & 1) != 0) {
            b[at] = static_cast<std::uint8_t>((b[at] & 0x0F) | ((value << 4) & 0xF0));
            b[at + 1] = static_cast<std::uint8_t>(value >> 4);
        } else {
            // An even cluster owns its first byte whole and the lower half of the second; the
            // upper half belongs to the next cluster.
            b[at] = static_cast<std::uint8_t>(value);
            b[at + 1] = static_cast<std::uint8_t>((b[at + 1] & 0xF0) | (value >> 8));
        }
    }
}

// A volume damaged one way per row: the line that says so, no write, no crash.
TEST(Volume, RefusesDamage) {
    struct Case {
        const char* what;
        // Gets the bytes to damage and, to find its way in them, a volume opened on the undamaged
        // image.
        void (*spoil)(Bytes&, const Volume&);
        const char* line; // the message of the read of GIG.ARR, or of opening
        bool opens;
    };
    // The expected numbers follow from the 1440 KB image. In the row for the size, 5000 is 0x1388,
    // and 0x40 in its second byte makes it 0x4088 = 16520. That needs 33 clusters of 512, while
    // the chain still has 10.
    const Case cases[] = {
        {"loop",
         [](Bytes& b, const Volume& v) {
             // GIG.ARR's ten clusters follow each other: the last leads back to the first.
             const auto e = entry(v, "GIG.ARR");
             set_fat12(b, v.geometry(), e.first_cluster + 9, e.first_cluster);
         },
         "disk.img::GIG.ARR is damaged: its cluster chain loops back to cluster 4", true},
        {"cluster past the end",
         [](Bytes& b, const Volume& v) {
             // Bytes 26 and 27 of an entry hold the first cluster, low byte first: 0x88 and 0x13
             // make 0x1388 = 5000.
             const auto e = entry(v, "GIG.ARR");
             b[e.entry_offset + 26] = 0x88;
             b[e.entry_offset + 27] = 0x13;
         },
         "disk.img::GIG.ARR is damaged: its first cluster 5000 lies outside the volume", true},
        {"larger than its chain",
         [](Bytes& b, const Volume& v) { b[entry(v, "GIG.ARR").entry_offset + 29] = 0x40; },
         "disk.img::GIG.ARR is damaged: its cluster chain holds 10 clusters, its 16520 bytes need "
         "33",
         true},
        {"folder contains itself",
         [](Bytes& b, const Volume& v) {
             // SONGS/OLD is pointed at the cluster of its parent, so a walk that only followed
             // folders downwards would never end.
             const auto songs = entry(v, "SONGS");
             const auto old = entry(v, "SONGS/OLD");
             b[old.entry_offset + 26] = static_cast<std::uint8_t>(songs.first_cluster);
             b[old.entry_offset + 27] = static_cast<std::uint8_t>(songs.first_cluster >> 8);
         },
         "disk.img::SONGS/OLD is damaged: the folder contains itself: its cluster 2 is that of "
         "SONGS",
         true},
        {"0 bytes per sector", [](Bytes& b, const Volume&) { b[11] = b[12] = 0; },
         "disk.img is not a FAT volume: 0 bytes per sector", false},
        {"clusters beyond the image",
         [](Bytes& b, const Volume&) {
             // 0x1680 is 5760 sectors, and 5760 * 512 = 2949120 bytes. The FAT is enlarged as
             // well, so that the size of the image is what gets reported and not a FAT too small
             // for the clusters.
             b[19] = 0x80; // 5760 sectors, and a FAT of 24 sectors that can count them
             b[20] = 0x16;
             b[22] = 24;
         },
         "disk.img is cut short: its boot sector counts 2949120 bytes, the image holds 1474560",
         false},
        {"FAT too small", [](Bytes& b, const Volume&) { b[22] = 1; },
         "disk.img is not a FAT volume: its FAT holds 512 bytes, too few for 2863 clusters", false},
        {"cut short", [](Bytes& b, const Volume&) { b.resize(1000000); },
         "disk.img is cut short: its boot sector counts 1474560 bytes, the image holds 1000000",
         false},
        {"no boot sector", [](Bytes& b, const Volume&) { b[0] = 0; },
         "disk.img is not a FAT volume: its boot sector does not begin with a jump", false},
        {"FATs disagree",
         [](Bytes& b, const Volume& v) { b[v.geometry().fat_offset(1) + 100] = 0x12; },
         "disk.img cannot be written: its FAT copies 1 and 2 disagree, first at byte 100", true},
    };
    const TempDir dir;
    const Bytes good = load(filled(dir, images[1]));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row damages a fresh copy, so no damage carries over to the next.
        Bytes bytes = good;
        c.spoil(bytes, *Volume::open(good));
        // Taken after the damage: the refused writes below must leave even the spoilt bytes as
        // they were.
        const Bytes spoilt = bytes;
        auto volume = Volume::open(bytes);
        ASSERT_EQ(static_cast<bool>(volume), c.opens);
        if (!volume) {
            EXPECT_EQ(message("disk.img", volume.error()), c.line);
        } else {
            // The damage lies elsewhere than in SONGS/BALLADS.ARR, yet it bars writing to the
            // whole volume, while that file can still be read.
            auto check = volume->check_writable();
            ASSERT_FALSE(check);
            EXPECT_EQ(message("disk.img", check.error()), c.line);
            EXPECT_TRUE(volume->read("SONGS/BALLADS.ARR")); // the rest reads as far as it is sound
        }
        // Tried on volumes that open and on those that do not; each of the three ways to write
        // must refuse by itself, without the caller asking check_writable first.
        auto written = instrument::write_file(bytes, "SONGS/BALLADS.ARR", pattern(10, 1), {});
        EXPECT_FALSE(written);
        EXPECT_FALSE(instrument::remove_file(bytes, "SONGS/BALLADS.ARR"));
        EXPECT_FALSE(instrument::rename_file(bytes, "SONGS/BALLADS.ARR", "X.ARR"));
        // The writes were given a span of these bytes, which cppcheck does not follow.
        // cppcheck-suppress knownConditionTrueFalse
        EXPECT_EQ(bytes, spoilt);
    }
}

TEST(Volume, RefusesWhatDoesNotFit) {
    const TempDir dir;
    const std::string img = filled(dir, images[0]);
    Bytes bytes = load(img);
    const Bytes before = bytes;
    const std::pair<const char*, const char*> names[] = {
        {"NEW ARR", "disk.img::NEW ARR: a new name must be 8.3: ' ' cannot stand in an 8.3 name"},
        {"TOOLONGNAME.ARR",
         "disk.img::TOOLONGNAME.ARR: an 8.3 name holds up to 8 characters before its '.', not 11"},
        {"A.ARRR", "disk.img::A.ARRR: an 8.3 name holds up to 3 characters after its '.', not 4"},
        {"A+B.ARR", "disk.img::A+B.ARR: a new name must be 8.3: '+' cannot stand in an 8.3 name"},
        {"A.B.C", "disk.img::A.B.C: an 8.3 name holds one '.' at most"},
        {"NOFOLDER/A.ARR", "disk.img::NOFOLDER: no such file in the image"},
        {"SONGS", "disk.img::SONGS is a folder"},
    };
    for (const auto& [name, line] : names) {
        auto written = instrument::write_file(bytes, name, pattern(10, 1), {});
        ASSERT_FALSE(written) << name;
        EXPECT_EQ(message("disk.img", written.error()), line);
    }
    auto full = instrument::write_file(bytes, "BIG.ARR", pattern(720 * 1024, 1), {});
    ASSERT_FALSE(full);
    EXPECT_EQ(message("disk.img", full.error()), "disk.img is full: 720 KB needed, 700 KB free");
    auto taken = instrument::rename_file(bytes, "GIG.ARR", "EMPTY.ARR");
    ASSERT_FALSE(taken);
    EXPECT_EQ(message("disk.img", taken.error()), "disk.img::EMPTY.ARR already exists");
    // The writes were given a span of these bytes, which cppcheck does not follow.
    // cppcheck-suppress knownConditionTrueFalse
    EXPECT_EQ(bytes, before);
}

// An image as mtools writes it: "gig.arr" an 8.3 entry with the lower-case flags,
// "SONGSxBALLADS.ARR" a long name, and SONGS/BALLADS.ARR.
std::string named(const TempDir& dir) {
    std::string img = dir.file("names.img");
    save(dir.file("a"), pattern(700, 1));
    save(dir.file("b"), pattern(900, 2));
    save(dir.file("c"), pattern(1100, 3));
    const auto made = sh("mformat -C -f 1440 -i " + img + " :: && mcopy -i " + img + " " +
                         dir.file("a") + " ::gig.arr && mcopy -i " + img + " " + dir.file("b") +
                         " ::SONGSxBALLADS.ARR && mmd -i " + img + " ::SONGS && mcopy -i " + img +
                         " " + dir.file("c") + " ::SONGS/BALLADS.ARR");
    EXPECT_EQ(made.status, 0) << made.err;
    return img;
}

instrument::VolumeEntry walked(const Bytes& bytes, const std::string& short_name) {
    for (const auto& e : Volume::open(bytes)->walk().entries)
        if (e.short_name == short_name) return e;
    ADD_FAILURE() << short_name << " not walked";
    return {};
}

TEST(Volume, MatchesAndStoresNamesAsDosDoes) {
    const TempDir dir;
    const std::string img = named(dir);
    const Bytes original = load(img);
    ASSERT_EQ(walked(original, "gig.arr").name, "gig.arr");

    // Typed in any case, a name finds its file and a new one is stored upper case.
    Bytes bytes = original;
    ASSERT_TRUE(instrument::write_file(bytes, "Gig.Arr", pattern(1500, 4), {}));
    ASSERT_TRUE(instrument::write_file(bytes, "songs/Ballads.arr", pattern(300, 5), {}));
    ASSERT_TRUE(instrument::write_file(bytes, "new.arr", pattern(10, 6), {}));
    save(img, bytes);
    expect_clean(img);
    EXPECT_EQ(mtools_read(dir, img, "GIG.ARR"), pattern(1500, 4));
    EXPECT_EQ(mtools_read(dir, img, "SONGS/BALLADS.ARR"), pattern(300, 5));
    EXPECT_EQ(Volume::open(bytes)->walk().entries.size(), 5U);
    EXPECT_EQ(walked(bytes, "NEW.ARR").name, "NEW.ARR");
    EXPECT_NE(sh("mdir -i " + img + " ::").out.find("NEW      ARR"), std::string::npos);

    // A rename shows the new name as it is stored, whatever the old one's case flags said.
    bytes = original;
    ASSERT_TRUE(instrument::rename_file(bytes, "GIG.ARR", "tonight.arr"));
    save(img, bytes);
    expect_clean(img);
    EXPECT_EQ(walked(bytes, "TONIGHT.ARR").name, "TONIGHT.ARR");
    EXPECT_EQ(mtools_read(dir, img, "TONIGHT.ARR"), pattern(700, 1));
    auto taken = instrument::rename_file(bytes, "SONGSX~1.ARR", "Tonight.ARR");
    ASSERT_FALSE(taken);
    EXPECT_EQ(message("disk.img", taken.error()), "disk.img::TONIGHT.ARR already exists");

    // A long name belongs to the 8.3 entry whose checksum it holds, and to no other.
    bytes = original;
    for (const std::uint64_t at : walked(original, "SONGSX~1.ARR").long_name_offsets)
        ++bytes[at + 13];
    EXPECT_EQ(walked(bytes, "SONGSX~1.ARR").name, "SONGSX~1.ARR");
    EXPECT_FALSE(Volume::open(bytes)->find("SONGSxBALLADS.ARR"));
}

TEST(Volume, WalksEveryFileByAPathThatFindsItAgain) {
    const TempDir dir;
    Bytes bytes = load(named(dir));
    // The long name's sixth unit, 'x', made a '/': "SONGS/BALLADS.ARR", the other file's path.
    const auto lfn = walked(bytes, "SONGSX~1.ARR").long_name_offsets;
    ASSERT_EQ(lfn.size(), 2U);
    ASSERT_EQ(bytes[lfn.back() + 14], 'x');
    bytes[lfn.back() + 14] = '/';
    auto volume = Volume::open(bytes);
    const auto listing = volume->walk();
    EXPECT_TRUE(listing.damage.empty());
    std::set<std::string> paths;
    for (const auto& e : listing.entries) {
        SCOPED_TRACE(e.path);
        EXPECT_TRUE(paths.insert(e.path).second);
        auto found = volume->find(e.path);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->entry_offset, e.entry_offset);
    }
    const auto odd = walked(bytes, "SONGSX~1.ARR");
    EXPECT_EQ(odd.name, "SONGS/BALLADS.ARR");
    EXPECT_EQ(odd.path, "SONGSX~1.ARR");
    EXPECT_EQ(*volume->read(odd.path), pattern(900, 2));
    EXPECT_EQ(*volume->read("SONGS/BALLADS.ARR"), pattern(1100, 3));
}

TEST(Volume, HoldsEditsUntilTheyAreCommitted) {
    const TempDir dir;
    const std::string img = filled(dir, images[1]);
    const Bytes original = load(img);
    // The same edits, one refused among them, on one volume; and the edits done alone.
    Bytes one = original;
    Bytes alone = original;
    instrument::MemoryDevice device(std::span<std::uint8_t>{one});
    auto volume = Volume::open(device);
    ASSERT_TRUE(volume);
    ASSERT_TRUE(volume->write_file("A.ARR", pattern(3000, 7), {}));
    // Clusters whose FAT entries lie in every sector of the FAT.
    ASSERT_TRUE(volume->write_file("SONGS/LARGE.ARR", pattern(1300 * 1024, 9), {}));
    ASSERT_FALSE(volume->write_file("BIG.ARR", pattern(2000 * 1024, 8), {}));
    ASSERT_FALSE(volume->rename_file("A.ARR", "GIG.ARR"));
    ASSERT_TRUE(volume->remove_file("EMPTY.ARR"));
    EXPECT_EQ(one, original); // nothing reaches the device before a commit
    EXPECT_EQ(*volume->read("A.ARR"), pattern(3000, 7));
    EXPECT_FALSE(volume->find("EMPTY.ARR"));
    ASSERT_TRUE(instrument::apply_writes(device, volume->changes()));
    ASSERT_TRUE(instrument::write_file(alone, "A.ARR", pattern(3000, 7), {}));
    ASSERT_TRUE(instrument::write_file(alone, "SONGS/LARGE.ARR", pattern(1300 * 1024, 9), {}));
    ASSERT_TRUE(instrument::remove_file(alone, "EMPTY.ARR"));
    EXPECT_EQ(one, alone);
    save(img, one);
    expect_clean(img);
    EXPECT_EQ(mtools_read(dir, img, "SONGS/LARGE.ARR"), pattern(1300 * 1024, 9));
}

// What each file among entries reads as, alone or in one pass: its bytes, or the line of why not.
std::vector<std::string> read_one_by_one(const Volume& volume,
                                         const std::vector<instrument::VolumeEntry>& entries) {
    std::vector<std::string> read;
    for (const auto& e : entries) {
        if (e.is_folder() || !e.damage.empty()) continue;
        auto bytes = volume.read(e);
        read.push_back(e.path + ": " +
                       (bytes ? std::string(bytes->begin(), bytes->end())
                              : message("disk.img", bytes.error())));
    }
    return read;
}

std::vector<std::string> read_in_one_pass(const Volume& volume,
                                          const std::vector<instrument::VolumeEntry>& entries) {
    std::vector<std::string> read;
    volume.read_files(entries, [&](const instrument::VolumeEntry& e, const auto& bytes) {
        read.push_back(e.path + ": " +
                       (bytes ? std::string(bytes->begin(), bytes->end())
                              : message("disk.img", bytes.error())));
    });
    return read;
}

// The files of a volume read in one pass, each as it reads alone, in the order given: files in
// pieces, damaged, changed and not yet committed, or where the device fails.
TEST(Volume, ReadsManyFilesInOnePassAsEachAlone) {
    struct Case {
        const char* what;
        void (*change)(Bytes&); // before the volume is opened
        void (*edit)(Volume&);  // held by the volume, not committed
        bool failing;           // read through a device that fails in the image's second half
    };
    const auto none = [](Bytes&) {};
    const auto nothing = [](Volume&) {};
    const Case cases[] = {
        {"as mcopy put them", none, nothing, false},
        {"in pieces",
         [](Bytes& b) {
             // The clusters that BALLADS.ARR leaves between other files' and those behind all.
             ASSERT_TRUE(instrument::remove_file(b, "SONGS/BALLADS.ARR"));
             ASSERT_TRUE(instrument::write_file(b, "PIECES.ARR", pattern(6000, 11), {}));
         },
         nothing, false},
        {"damaged",
         [](Bytes& b) {
             const auto v = Volume::open(b);
             const auto e = entry(*v, "GIG.ARR");
             set_fat12(b, v->geometry(), e.first_cluster + 9, e.first_cluster);
         },
         nothing, false},
        {"changed in memory", none,
         [](Volume& v) {
             ASSERT_TRUE(v.write_file("GIG.ARR", pattern(7000, 12), {}));
             ASSERT_TRUE(v.write_file("SONGS/OLD/NEW.ARR", pattern(2000, 13), {}));
             ASSERT_TRUE(v.remove_file("EMPTY.ARR"));
         },
         false},
        {"a device that fails",
         [](Bytes& b) {
             ASSERT_TRUE(instrument::write_file(b, "LARGE.ARR", pattern(900 * 1024, 14), {}));
             ASSERT_TRUE(instrument::write_file(b, "AFTER.ARR", pattern(100, 15), {}));
         },
         nothing, true},
    };
    for (const Image& image : images) {
        const TempDir dir;
        const Bytes filled_bytes = load(filled(dir, image));
        for (const Case& c : cases) {
            // The first on every kind of image, the rest (made for a 1.44 MB floppy) on that.
            if (std::string(image.name) != "1440" && &c != &cases[0]) continue;
            SCOPED_TRACE(std::string(image.name) + ": " + c.what);
            Bytes bytes = filled_bytes;
            c.change(bytes);
            HalfDevice half(bytes);
            instrument::MemoryDevice whole(std::span<const std::uint8_t>{bytes});
            auto volume = c.failing ? Volume::open(half) : Volume::open(whole);
            ASSERT_TRUE(volume) << message("disk.img", volume.error());
            c.edit(*volume);
            // The walk's entries, whose damage it found, and the root's, whose it did not.
            for (const auto& entries : {volume->walk().entries, *volume->folder("")}) {
                const auto alone = read_one_by_one(*volume, entries);
                EXPECT_EQ(read_in_one_pass(*volume, entries), alone);
                EXPECT_FALSE(alone.empty());
            }
        }
    }
}

TEST(Volume, MakesBlankImagesThatTheToolsAccept) {
    for (const int size : {720, 1440}) {
        // Blanks alone are no label.
        for (const char* label : {"", "MY SONGS", " "}) {
            SCOPED_TRACE(std::to_string(size) + " " + label);
            const TempDir dir;
            auto image = instrument::make_image(size, label, {2026, 12, 24, 10, 0, 0}, 0x12345678);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->size(), std::size_t(size) * 1024);
            const std::string img = dir.file("blank.img");
            save(img, *image);
            expect_clean(img);
            const auto listed = sh("mdir -i " + img + " ::");
            EXPECT_EQ(listed.status, 0) << listed.err;
            const std::string shown = std::string(label) == " " ? "" : label;
            EXPECT_NE(listed.out.find(shown.empty() ? "Volume in drive : has no label"
                                                    : "Volume in drive : is " + shown),
                      std::string::npos)
                << listed.out;
            EXPECT_EQ(Volume::open(*image)->label(), shown);
            ASSERT_TRUE(instrument::write_file(*image, "GIG.ARR", pattern(3000, 3), {}));
            save(img, *image);
            expect_clean(img);
            EXPECT_EQ(mtools_read(dir, img, "GIG.ARR"), pattern(3000, 3));
        }
    }
    EXPECT_FALSE(instrument::make_image(1200, "", {}, 0));
    auto lower = instrument::make_image(720, "songs", {}, 0);
    ASSERT_FALSE(lower);
    EXPECT_EQ(message("new.img", lower.error()),
              "new.img: a label must be upper case: 's' is not upper case");
}

} // namespace
