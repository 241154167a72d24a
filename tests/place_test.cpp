// instrument/place.hpp as a program uses it: addresses parsed against a file system, places
// opened, saved and edited, loose and inside images and the floppies of a stick, and standard
// input read up to the one stream limit.
#include "instrument/place.hpp"
#include "instrument/source.hpp"
#include "instrument/stick.hpp"
#include "tests/support/run.hpp"

#include "fixture/fixture.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fixture = arrdump::fixture;
using arrdump::test::read_file;
using arrdump::test::TempDir;
using instrument::Address;
using Kind = instrument::Address::Kind;

// --- Syntax --------------------------------------------------------------------------------------

struct Parsed {
    // The address as a user types it; the fields after it are what parsing must yield, with an
    // empty string for a part that the address lacks.
    const char* text;
    Kind kind;
    const char* path;
    // The text after "@" as typed, kept as text so that "-1" survives parsing; turning it into a
    // number is left to floppy_number.
    const char* floppy;
    const char* inside;
};

TEST(ParsePlace, ReadsEachFormOfAddress) {
    const std::set<std::string> files = {"disk.img", "stick.img", "a::b", "x@2", "dir/x.img"};
    // The lookup stands in for the disk, so each case depends on the set above and not on the
    // directory that the test runs in.
    const auto exists = [&](const std::string& path) { return files.contains(path); };
    const Parsed cases[] = {
        {"gig.arr", Kind::loose, "gig.arr", "", ""},
        {"-", Kind::standard_input, "-", "", ""},
        {"disk.img", Kind::loose, "disk.img", "", ""},
        {"disk.img::GIG.ARR", Kind::inside, "disk.img", "", "GIG.ARR"},
        {"disk.img::SONGS/A.ARR", Kind::inside, "disk.img", "", "SONGS/A.ARR"},
        {"disk.img::/SONGS/A.ARR", Kind::inside, "disk.img", "", "SONGS/A.ARR"},
        {"disk.img::", Kind::volume, "disk.img", "", ""},
        {"stick.img@7", Kind::volume, "stick.img", "7", ""},
        {"stick.img@7::GIG.ARR", Kind::inside, "stick.img", "7", "GIG.ARR"},
        {"stick.img@-1::X.ARR", Kind::inside, "stick.img", "-1", "X.ARR"},
        {"dir/x.img::A.ARR", Kind::inside, "dir/x.img", "", "A.ARR"},
        // An existing file is loose, whatever its name holds; the first "::" whose part before
        // it exists splits.
        {"a::b", Kind::loose, "a::b", "", ""},
        {"a::b::C.ARR", Kind::inside, "a::b", "", "C.ARR"},
        {"x@2", Kind::loose, "x@2", "", ""},
        {"gig@2.arr", Kind::loose, "gig@2.arr", "", ""},
    };
    for (const Parsed& c : cases) {
        SCOPED_TRACE(c.text);
        const auto place = instrument::parse_place(c.text, exists);
        ASSERT_TRUE(place) << instrument::message(place.error().path, place.error());
        // Addresses are compared part by part, because the typed text may differ from the parsed
        // one: "disk.img::/SONGS/A.ARR" loses its leading slash and gives the inside path
        // "SONGS/A.ARR".
        EXPECT_EQ(*place, (Address{c.kind, c.path, c.floppy, c.inside}));
        // What an address's text is, it parses back to.
        if (c.kind != Kind::loose) {
            // The second parse needs the same lookup as the first, since where a text splits
            // depends on which files exist: "a::b::C.ARR" splits behind "a::b" because that file
            // is in the set.
            const auto again = instrument::parse_place(place->text(), exists);
            ASSERT_TRUE(again);
            EXPECT_EQ(*again, *place);
        }
    }
}

TEST(ParsePlace, RefusesAnAddressWhoseImageIsMissing) {
    // Just the lower-case name exists, so the STICK.IMG cases also show that an image's name is
    // matched with its case.
    const auto exists = [](const std::string& path) { return path == "stick.img"; };
    const std::pair<const char*, const char*> cases[] = {
        {"flopy.img::GIG.ARR", "flopy.img: No such file or directory"},
        {"STICK.IMG::GIG.ARR", "STICK.IMG: No such file or directory"},
        {"STICK.IMG@3::GIG.ARR", "STICK.IMG: No such file or directory"},
        {"STICK.IMG@12", "STICK.IMG: No such file or directory"},
        {"none/x.img::A.ARR", "none/x.img: No such file or directory"},
    };
    for (const auto& [text, line] : cases) {
        SCOPED_TRACE(text);
        const auto place = instrument::parse_place(text, exists);
        ASSERT_FALSE(place);
        // The path comes from the error itself and names the image alone: for
        // "STICK.IMG@3::GIG.ARR" the line speaks of "STICK.IMG", without the floppy or the file
        // inside.
        EXPECT_EQ(instrument::message(place.error().path, place.error()), line);
        EXPECT_EQ(place.error().edit.error_number, ENOENT);
    }
}

// The bound is that of 64 bits: 18446744073709551615 is the largest value and still a number,
// while one more gives no number instead of wrapping round to 0. A sign gives none either.
TEST(ParsePlace, FloppyNumbersBeyondAnyStickNameNone) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"0", 0},
        {"12", 12},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"-1", std::nullopt},
    };
    for (const auto& [floppy, number] : cases)
        EXPECT_EQ((Address{Kind::volume, "s.img", floppy, ""}.floppy_number()), number) << floppy;
}

// --- Files on disk ------------------------------------------------------------------------------

fixture::Bytes floppy_bytes() {
    // The size is in KiB: 1440 * 1024 = 1474560 bytes, or 2880 sectors of 512. The label, time and
    // last argument are fixed.
    auto image = instrument::make_image(1440, "GIGS", instrument::DosTime{2024, 5, 1, 20, 0, 0}, 7);
    // EXPECT and not ASSERT, here and in the helpers below: a fatal assertion returns without a
    // value, which does not compile in a function that returns one.
    EXPECT_TRUE(image);
    return *image;
}

instrument::ArrangementFile demo_file() {
    auto file = instrument::ArrangementFile::parse(fixture::encode(fixture::demo()));
    EXPECT_TRUE(file);
    // Dereferencing gives an lvalue, so without the move the return would ask for a copy of the
    // file.
    return std::move(*file);
}

Address parsed(const std::string& text) {
    auto place = instrument::parse_place(text);
    EXPECT_TRUE(place) << text;
    // A text that does not parse is recorded as a failure above and then yields a default Address,
    // so the caller still gets a value.
    return place.value_or(Address{});
}

instrument::Expected<void, instrument::EditError> tempo_126(instrument::ArrangementFile& file) {
    // The result of set is handed on, so that a refused value would reach edit as its error. The
    // value is given as text in beats per minute.
    return file.set(0, "tempo", "126");
}

TEST(Place, OpensEditsAndSavesLooseFilesAndFilesInImages) {
    const TempDir dir;
    const std::string demo = dir.write("demo.arr", fixture::encode(fixture::demo()));
    const std::string image = dir.write("disk.img", floppy_bytes());
    for (const std::string& text : {demo, image + "::GIG.ARR", image + "::gig2.arr"}) {
        SCOPED_TRACE(text);
        const Address place = parsed(text);
        if (place.on_volume()) {
            // The loose file was written to the directory beforehand; the two in the image do not
            // exist until this save creates them.
            ASSERT_TRUE(instrument::save(place, demo_file()));
        }
        auto opened = instrument::open(place);
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->view().size(), fixture::encode(fixture::demo()).size());
        ASSERT_TRUE(instrument::edit(place, tempo_126));
        auto edited = instrument::open(place);
        ASSERT_TRUE(edited);
        // The record stores the tempo less 30, so 126 beats per minute are held as 96.
        EXPECT_EQ((*edited)[0].record.tempo, 126 - 30);
        // The file opened before the edit still holds the old contents, which makes it the measure
        // for the arrangement that the edit must leave alone.
        EXPECT_EQ((*edited)[1], (*opened)[1]);
    }
    // Stored 8.3 and upper case, whatever case was typed.
    auto volume = instrument::open_volume(parsed(image));
    ASSERT_TRUE(volume);
    EXPECT_TRUE(volume->volume().find("GIG2.ARR"));
}

TEST(Place, EditOfAMissingFileFollowsItsOptions) {
    const TempDir dir;
    const std::string image = dir.write("disk.img", floppy_bytes());
    using Missing = instrument::EditOptions::Missing;
    for (const std::string& text : {dir.file("new.arr"), image + "::NEW.ARR"}) {
        SCOPED_TRACE(text);
        const Address place = parsed(text);
        const auto nothing =
            [](instrument::ArrangementFile&) -> instrument::Expected<void, instrument::EditError> {
            return {};
        };
        instrument::EditOptions options;
        // With default options a missing file is an error, and the open that follows checks that
        // the failed edit left no file behind.
        EXPECT_FALSE(instrument::edit(place, nothing, options));
        EXPECT_FALSE(instrument::open(place));
        options.dry_run = true;
        options.missing = Missing::create;
        EXPECT_TRUE(instrument::edit(place, nothing, options));
        EXPECT_FALSE(instrument::open(place)); // a dry run writes nothing
        // The options are reused from step to step, so the dry run must be switched off before the
        // file can really be created.
        options.dry_run = false;
        // Here the file is required to be missing: the first edit creates it, without
        // arrangements, and the same edit repeated finds it and fails with EEXIST.
        options.missing = Missing::required;
        EXPECT_TRUE(instrument::edit(place, nothing, options));
        ASSERT_TRUE(instrument::open(place));
        EXPECT_EQ(instrument::open(place)->count(), 0);
        const auto again = instrument::edit(place, nothing, options);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().edit.error_number, EEXIST);
    }
}

TEST(Place, ARefusedChangeWritesNothing) {
    const TempDir dir;
    const std::string image = dir.write("disk.img", floppy_bytes());
    const Address place = parsed(image + "::GIG.ARR");
    ASSERT_TRUE(instrument::save(place, demo_file()));
    const std::string before = read_file(image);
    const auto refused = instrument::edit(
        place, [](instrument::ArrangementFile& file) { return file.set(0, "tempo", "900"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().edit.kind, instrument::EditError::Kind::bad_value);
    // The whole image is compared, not just the file in it, so a change to its directory or
    // allocation table would show as well.
    EXPECT_EQ(read_file(image), before);
}

TEST(Place, FloppiesOfAStickAreReachedAndCountedByNumber) {
    const TempDir dir;
    fixture::Bytes stick;
    for (int n = 0; n < 3; ++n) {
        fixture::Bytes floppy = floppy_bytes();
        // Zeros fill each floppy up to the stride, so that floppy n starts at n times the stride.
        floppy.resize(instrument::stick_strides[0], 0);
        stick.insert(stick.end(), floppy.begin(), floppy.end());
    }
    const std::string path = dir.write("stick.img", stick);
    ASSERT_TRUE(instrument::save(parsed(path + "@2::GIG.ARR"), demo_file()));
    const std::string after = read_file(path);
    // Floppy 2 is the third, behind two full strides; these must keep their bytes when a file is
    // saved to it.
    EXPECT_EQ(after.substr(0, 2 * instrument::stick_strides[0]),
              std::string(stick.begin(), stick.begin() + 2 * instrument::stick_strides[0]));
    EXPECT_TRUE(instrument::open(parsed(path + "@2::gig.arr")));
    EXPECT_FALSE(instrument::open(parsed(path + "@1::GIG.ARR")));
    // One past the last, a negative number and one too large for 64 bits: all three get the same
    // line, which repeats the number as typed.
    for (const char* floppy : {"@3::GIG.ARR", "@-1::GIG.ARR", "@99999999999999999999::GIG.ARR"}) {
        const auto missing = instrument::open(parsed(path + floppy));
        ASSERT_FALSE(missing);
        // The expected number is cut out of the address: for "@-1::GIG.ARR" the colon stands at 3,
        // so the 2 characters behind the "@" give "-1".
        EXPECT_EQ(instrument::message("stick.img", missing.error()),
                  "stick.img has no floppy " +
                      std::string(floppy + 1, std::string_view(floppy).find(':') - 1) +
                      ": it holds 3, numbered 0 to 2");
    }
    const auto volumes = instrument::volumes_in(path);
    ASSERT_TRUE(volumes);
    ASSERT_EQ(volumes->size(), 3U);
    EXPECT_EQ(volumes->back().place.text(), path + "@2");
}

// --- What a device holds
// ---------------------------------------------------------------------------

// A master boot record of partitions, each (first sector, sectors).
fixture::Bytes mbr(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& partitions) {
    fixture::Bytes sector(512, 0);
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        // The partition table starts at byte 446 with 16 bytes an entry, so the second lies at
        // 462. Four entries fill it up to the signature at 510; a fifth would run into that.
        const std::size_t at = 446 + 16 * i;
        sector[at + 4] = 0x01;
        // Both numbers are stored lowest byte first: sector 2048, which is 0x800, becomes 00 08 00
        // 00.
        for (int b = 0; b < 4; ++b) {
            sector[at + 8 + b] = static_cast<std::uint8_t>(partitions[i].first >> (8 * b));
            sector[at + 12 + b] = static_cast<std::uint8_t>(partitions[i].second >> (8 * b));
        }
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

TEST(Identify, TellsImagesSticksAndFilesApart) {
    const fixture::Bytes floppy = floppy_bytes();
    fixture::Bytes raw;
    for (int n = 0; n < 3; ++n) {
        raw.insert(raw.end(), floppy.begin(), floppy.end());
        // 160 KiB of zeros behind each floppy of 1440 KiB make the stride of 1600 KiB that is
        // expected below.
        raw.resize(raw.size() + (1600 - 1440) * 1024, 0);
    }
    // Each partition has the 2880 sectors of one floppy, and the second starts right behind the
    // first, at sector 4928.
    fixture::Bytes parted = mbr({{2048, 2880}, {2048 + 2880, 2880}});
    // Growing the boot record to 2048 sectors, 1 MiB, puts the first floppy exactly where its
    // partition entry says; the floppies must be appended after this.
    parted.resize(2048 * 512, 0);
    parted.insert(parted.end(), floppy.begin(), floppy.end());
    parted.insert(parted.end(), floppy.begin(), floppy.end());
    const fixture::Bytes demo = fixture::encode(fixture::demo());
    const fixture::Bytes text(4096, 'x');
    const struct {
        const char* what;
        // A reference, so the images are not copied; they are locals of the test and outlive the
        // table.
        const fixture::Bytes& bytes;
        instrument::Identity identity;
        std::size_t floppies;
    } cases[] = {
        {"floppy", floppy, instrument::Identity::volume, 1},
        {"raw stick", raw, instrument::Identity::raw_stick, 3},
        {"partitioned stick", parted, instrument::Identity::partitioned_stick, 2},
        {"arrangement", demo, instrument::Identity::arrangement, 0},
        {"text", text, instrument::Identity::foreign, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        instrument::MemoryDevice device{std::span<const std::uint8_t>(c.bytes)};
        const instrument::Identified found = instrument::identify(device);
        EXPECT_EQ(found.identity, c.identity);
        EXPECT_EQ(found.layout.floppies.size(), c.floppies);
        if (c.identity == instrument::Identity::raw_stick) {
            EXPECT_EQ(found.layout.stride, std::uint64_t{1600} * 1024);
            EXPECT_EQ(found.layout.base, 0U);
        }
    }
    // From its first bytes alone, a floppy is a volume.
    EXPECT_EQ(instrument::identify(floppy), instrument::Identity::volume);
}

// --- The one stream limit
// -------------------------------------------------------------------------

// What read_bytes makes of standard input fed size bytes through a pipe, in a child process.
int read_through_pipe(std::size_t size) {
    // With the signal ignored, a write to a pipe without a reader returns -1, which ends the loop
    // below, instead of killing the test program.
    std::signal(SIGPIPE, SIG_IGN); // a refusal ends the reader before the writer
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        // The child must give up its copy of the writing end, or its read would never meet the end
        // of the input.
        close(pipe_ends[1]);
        dup2(pipe_ends[0], STDIN_FILENO);
        const auto bytes = instrument::read_bytes(Address{Kind::standard_input, "-", {}, {}});
        // The exit status carries the verdict: 0 for all bytes read, 3 for a wrong count, 1 for
        // too large, 2 for another error. _exit leaves without running the exit handlers and
        // stream flushes inherited from the test program.
        if (bytes) _exit(bytes->size() == size ? 0 : 3);
        _exit(bytes.error().edit.read.kind == instrument::ReadError::Kind::too_large ? 1 : 2);
    }
    // While the parent held a reading end, the pipe would still have a reader after the child
    // stopped, and a write to the full pipe would block instead of failing.
    close(pipe_ends[0]);
    const std::vector<char> chunk(1 << 16, 'x');
    for (std::size_t sent = 0; sent < size;) {
        const std::size_t n = std::min(chunk.size(), size - sent);
        const ssize_t written = write(pipe_ends[1], chunk.data(), n);
        if (written <= 0) break; // the child stopped reading: refused
        // A write may take fewer bytes than offered, so the count goes by what was written.
        sent += static_cast<std::size_t>(written);
    }
    // Closing comes before waiting: the child reads until the end of the input, so in the other
    // order each would wait for the other.
    close(pipe_ends[1]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit status and gives -1, as a failed pipe does, which no
    // verdict uses.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StreamLimit, IsSixtyFourMebibytesForEveryReader) {
    // The documented limit, as a user reads it: not the constant compared with itself.
    constexpr std::size_t documented = std::size_t{64} * 1024 * 1024;
    // The limit itself, 67108864 bytes, is still read in full; a single byte more is refused as
    // too large.
    EXPECT_EQ(read_through_pipe(documented), 0);
    EXPECT_EQ(read_through_pipe(documented + 1), 1);
    EXPECT_EQ(read_through_pipe(4096), 0);
    EXPECT_EQ(
        instrument::message("-", instrument::ReadError{instrument::ReadError::Kind::too_large}),
        "- is too large to read from a pipe");
}

} // namespace
