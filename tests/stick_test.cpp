// Sticks as emulators lay them out, made with Debian's tools (mformat, mkfs.fat --offset, sfdisk
// for MBR and GPT tables), probed through the library's header: the layout found, each floppy
// read as mtools reads it at its offset, and an edit of one floppy that fsck.fat calls clean and
// that leaves every other byte of the stick as it was.
#include "instrument/journal.hpp"
#include "instrument/stick.hpp"
#include "instrument/volume.hpp"
#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using arrdump::test::read_file;
using arrdump::test::run_program;
using arrdump::test::TempDir;
using Bytes = std::vector<std::uint8_t>;
using Kind = instrument::StickLayout::Kind;

constexpr std::uint64_t kib = 1024;

// A shell line with STICK and FLOPPY set, and helpers: floppy makes a blank 1.44 MB FLOPPY with
// mformat; at K copies it in at K KiB; boot_at K copies its boot sector alone there.
arrdump::test::Run sh(const TempDir& dir, const std::string& line) {
    // Each call is a new shell, so steps share their work through the files in dir alone. With set
    // -e the first failing command ends the line, and its status is what callers check.
    // conv=notrunc keeps the stick's bytes behind the copy. Units differ: at counts in KiB,
    // boot_at doubles K into 512-byte sectors (1536 becomes 3072), and fat takes its offset in
    // sectors but its size in KiB.
    const std::string prelude =
        "PATH=$PATH:/usr/sbin:/sbin; export MTOOLS_SKIP_CHECK=1; set -e; STICK=" +
        dir.file("stick.img") + "; FLOPPY=" + dir.file("floppy.img") +
        "; floppy() { rm -f $FLOPPY; mformat -C -f 1440 -i $FLOPPY ::; };"
        " at() { dd if=$FLOPPY of=$STICK bs=1K seek=$1 conv=notrunc status=none; };"
        " boot_at() { dd if=$FLOPPY of=$STICK bs=512 count=1 seek=$(($1 * 2)) conv=notrunc "
        "status=none; };"
        " fat() { mkfs.fat -F 12 -s 1 -r 224 --offset=$1 $STICK $2 >/dev/null 2>&1; }; ";
    return run_program("/bin/sh", {"-c", prelude + line});
}

Bytes load(const std::string& path) {
    const std::string text = read_file(path);
    return {text.begin(), text.end()};
}

// One stick: make is run by sh and must leave stick.img in the folder. Kinds other than raw put 0
// for stride and base, and the test compares those too.
struct Case {
    const char* what;
    const char* make;
    Kind kind;
    std::uint64_t stride; // KiB, raw only
    std::uint64_t base;   // KiB, raw only
    // One entry for each floppy of the layout in order, with false for a slot or partition that
    // holds no file system.
    std::vector<bool> formatted;
};

// Both table-driven tests run these. The last floppy of a case must be formatted, since the edit
// test writes to it. In the first case 1536 * 3 + 1440 leaves only 1440 KiB for the slot at 4608.
// In the partitioned ones sfdisk starts each partition on a 1 MiB boundary: 2048 + 2880 = 4928
// sectors, so the second starts at 6144, and in the MBR case the third at 10240, where fat must
// write.
const Case cases[] = {
    {"raw at 1536 KiB, floppy 1 never formatted, the last slot cut short",
     "truncate -s $((1536 * 3 + 1440))K $STICK; floppy; at 0; at 3072; at 4608",
     Kind::raw,
     1536,
     0,
     {true, false, true, true}},
    {"raw at 1600 KiB with a stale boot sector at 1536 KiB",
     "truncate -s $((1600 * 3))K $STICK; floppy; at 0; at 1600; at 3200; boot_at 1536",
     Kind::raw,
     1600,
     0,
     {true, true, true}},
    {"raw from the start of an MBR's one partition",
     "truncate -s $((1024 + 1536 * 3))K $STICK; echo 'start=2048, type=0c' | sfdisk -q $STICK;"
     " floppy; at 1024; at 2560; at 4096",
     Kind::raw,
     1536,
     1024,
     {true, true, true}},
    {"MBR of three floppies, the second never formatted",
     "truncate -s 8M $STICK; printf 'size=2880,type=1\\nsize=2880,type=1\\nsize=2880,type=1\\n' |"
     " sfdisk -q $STICK; fat 2048 1440; fat 10240 1440",
     Kind::mbr,
     0,
     0,
     {true, false, true}},
    {"GPT of three floppies of two sizes",
     "truncate -s 8M $STICK; printf 'label: gpt\\nsize=2880\\nsize=1440\\nsize=2880\\n' |"
     " sfdisk -q $STICK; fat 2048 1440; fat 6144 720; fat 8192 1440",
     Kind::gpt,
     0,
     0,
     {true, true, true}},
    {"a floppy image with bytes behind it",
     "floppy; cp $FLOPPY $STICK; truncate -s 1700K $STICK",
     Kind::volume,
     0,
     0,
     {true}},
    {"a FAT16 image", "mkfs.fat -C -F 16 $STICK 32768 >/dev/null", Kind::volume, 0, 0, {true}},
};

// The offset of each floppy as sfdisk or the stride says; mtools reads it there.
void expect_mtools_reads(const TempDir& dir, const instrument::StickLayout& layout,
                         instrument::Device& device) {
    for (const auto& floppy : layout.floppies) {
        if (!floppy.formatted) continue;
        SCOPED_TRACE("floppy " + std::to_string(floppy.number));
        const std::string at = std::to_string(floppy.offset);
        // New random bytes for each floppy, so that reading a neighbour's song would show. 2345 is
        // four sectors of 512 and 297 bytes, so the read has to stop inside a sector.
        const auto made =
            sh(dir, "head -c 2345 /dev/urandom > " + dir.file("song") + "; mcopy -o -i $STICK@@" +
                        at + " " + dir.file("song") + " ::SONG.ARR");
        ASSERT_EQ(made.status, 0) << made.err;
        // Opened after mcopy has changed the stick, so that the volume sees the new directory
        // entry.
        auto volume = instrument::Volume::open(device, floppy.offset, floppy.length);
        ASSERT_TRUE(volume) << message("stick", volume.error());
        auto read = volume->read("song.arr");
        ASSERT_TRUE(read) << message("stick", read.error());
        EXPECT_EQ(*read, load(dir.file("song")));
    }
}

TEST(Stick, FindsTheLayoutThatTheToolsMade) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir dir;
        const auto made = sh(dir, c.make);
        ASSERT_EQ(made.status, 0) << made.err;
        auto device = instrument::FileDevice::open(dir.file("stick.img"), false);
        ASSERT_TRUE(device);
        auto layout = instrument::probe_stick(**device);
        ASSERT_TRUE(layout) << message("stick", layout.error());
        EXPECT_EQ(layout->kind, c.kind);
        EXPECT_EQ(layout->stride, c.stride * kib);
        EXPECT_EQ(layout->base, c.base * kib);
        std::vector<bool> formatted;
        for (const auto& floppy : layout->floppies)
            formatted.push_back(floppy.formatted);
        EXPECT_EQ(formatted, c.formatted);
        // Raw slots have no table to give their ends: the last one runs to the end of the stick,
        // even when shorter than the stride. Numbers count from 0, so with base 1024 and stride
        // 1536 floppy 2 lies at 1024 + 2 * 1536 = 4096 KiB.
        if (c.kind == Kind::raw) {
            const auto& last = layout->floppies.back();
            EXPECT_EQ(last.offset + last.length, (*device)->size());
            for (const auto& floppy : layout->floppies)
                EXPECT_EQ(floppy.offset, c.base * kib + floppy.number * c.stride * kib);
        }
        expect_mtools_reads(dir, *layout, **device);
    }
}

TEST(Stick, RefusesAStrideThatCannotBeTold) {
    const TempDir dir;
    // A floppy at 0, and boot sectors alone at 1536 and 1600 KiB: two slots at either stride.
    const auto made = sh(dir, "truncate -s 4800K $STICK; floppy; at 0; boot_at 1536; boot_at 1600");
    ASSERT_EQ(made.status, 0) << made.err;
    auto device = instrument::FileDevice::open(dir.file("stick.img"), false);
    ASSERT_TRUE(device);
    auto layout = instrument::probe_stick(**device);
    ASSERT_FALSE(layout);
    // The floppy at 0 counts for both strides and each lone boot sector for one, hence 2 against
    // 2. The table's stick with a stale boot sector has 3 at 1600 against 2 at 1536, and so can be
    // told.
    EXPECT_EQ(message("stick.img", layout.error()),
              "stick.img is not a stick: 2 slots hold a floppy at a stride of 1536 KiB and 2 at "
              "1600 KiB: which one it is cannot be told");
    // An empty layout stands for a stick without floppies; the path is put in by message, not by
    // floppy_of.
    EXPECT_EQ(message("stick.img", instrument::floppy_of({}, 12).error()),
              "stick.img has no floppy 12: it holds none");
}

TEST(Stick, AnEditOfOneFloppyLeavesEveryOtherByte) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir dir;
        ASSERT_EQ(sh(dir, c.make).status, 0);
        const std::string stick = dir.file("stick.img");
        const Bytes before = load(stick);
        // Kept outside the block below, which closes the device before the stick is read back and
        // given to the tools.
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        {
            auto device = instrument::FileDevice::open(stick, true);
            ASSERT_TRUE(device);
            auto layout = instrument::probe_stick(**device);
            ASSERT_TRUE(layout);
            const auto& floppy = layout->floppies.back();
            offset = floppy.offset;
            length = floppy.length;
            auto volume = instrument::Volume::open(**device, offset, length);
            ASSERT_TRUE(volume);
            const Bytes song(5000, 0x5A);
            // The write is gathered in the volume; its changes reach the stick through commit,
            // which takes the journal's path as well.
            ASSERT_TRUE(volume->write_file("gig.arr", song, {2026, 1, 2, 3, 4, 6}));
            auto done = instrument::commit(**device, instrument::journal_path(stick, false),
                                           volume->changes());
            ASSERT_TRUE(done) << message(stick, done.error());
        }
        const Bytes after = load(stick);
        ASSERT_EQ(after.size(), before.size());
        const auto o = static_cast<std::ptrdiff_t>(offset);
        // Held to the stick's size, so that the iterators below cannot pass the end of the bytes.
        const auto end =
            static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(offset + length, after.size()));
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + o, after.begin()));
        // Empty where the floppy ends with the stick, as in the raw cases. For the GPT stick it
        // takes in the backup table at the end.
        EXPECT_TRUE(std::equal(before.begin() + end, before.end(), after.begin() + end));
        // fsck.fat takes no offset, so the floppy is cut out into a file of its own. The temporary
        // stream closes at the end of the statement, before the check reads the file.
        std::ofstream(dir.file("one.img"), std::ios::binary)
            .write(reinterpret_cast<const char*>(after.data()) + o, end - o);
        const auto checked = sh(dir, "fsck.fat -n " + dir.file("one.img"));
        EXPECT_EQ(checked.status, 0) << checked.out;
        // mtools reads the song back, so that a mistake shared by the library's own reading and
        // writing would still show.
        const auto copied = sh(dir, "mcopy -n -i $STICK@@" + std::to_string(offset) +
                                        " ::GIG.ARR " + dir.file("back"));
        ASSERT_EQ(copied.status, 0) << copied.err;
        EXPECT_EQ(load(dir.file("back")), Bytes(5000, 0x5A));
        // A finished commit must leave no journal behind.
        EXPECT_FALSE(std::ifstream(instrument::journal_path(stick, false)).good());
    }
}

} // namespace
