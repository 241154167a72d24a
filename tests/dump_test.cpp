// The command through the real binary, on files that the tests write.
#include "fixture/fixture.hpp"
#include "instrument/arrangement.hpp"
#include "instrument/instrument.hpp"
#include "tests/support/dump_text.hpp"
#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using arrdump::fixture::ArrangementFile;
using arrdump::fixture::encode;
using arrdump::fixture::TrackEntry;
using arrdump::test::count_line;
using arrdump::test::expect_result;
using arrdump::test::Expected;
using arrdump::test::head;
using arrdump::test::plain_listing;
using arrdump::test::plain_records;
using arrdump::test::run_arrdump;
using arrdump::test::RunOptions;
using arrdump::test::TempDir;

// Tests here build an arrangement file in memory, write it into a temporary folder, run the
// program on its path and compare the result with a text made without the printer. Standard
// output, standard error and exit status are held together in expect_run, so a stray line on
// either stream fails a test as a wrong status does. The expected output is put together from a
// head with the path, a listing of the names and the records. This block is one such record kept
// literally, down to the blanks that end its drum mapping and reserved lines.
const std::string pop_ballad_block = R"(ARRANGMENT   A11  Pop Ballad
STYLE: P11
variation: 00
intro: 01
kbdassign: 00
split: 3C
octave: 00
transpose: 00
DRUM: 1
TEMPO: 120
SPLIT: C4
Default drum mapping: Var1=1 Var2=2 Var3=3 Var4=4 
reserved: 00 00 00 00 
Variation change on Fill1: OFF
Variation change on Fill2: 1->2
DRUM: Dr1   V100 CNT    C=0  D=0 OCT=0 wrap-around=STY    output=INT
PERC: Dr2   V090 L05    C=1  D=2 OCT=0 wrap-around=STY    output=INT
BASS: A21   V110 CNT    C=0  D=0 OCT=-1 wrap-around=12     output=INT
ACC1: B11   V080 R05    C=0  D=3 OCT=0 wrap-around=STY    MUTE  output=INT
ACC2: B12   V080 L03    C=0  D=0 OCT=0 wrap-around=STY    output=INT
ACC3: B13   V075 R03    C=0  D=0 OCT=1 wrap-around=STY    output=EXT
KBD1: A11   V127 PRG    C=0  D=0 OCT=0 wrap-around=STY    output=BOTH
  Vel. Window:  1...127
KBD2: A31   V100 CNT    C=1  D=1 OCT=1 wrap-around=STY    output=NONE
  Vel. Window:  64...127
)";

// Expected holds standard output, standard error and exit status, in that order. A run that fails
// before it prints is therefore written {"", message, 1}.
void expect_run(const std::vector<std::string>& args, const Expected& expected,
                const RunOptions& options = {}) {
    expect_result(run_arrdump(args, options), expected);
}

TEST(Dump, PrintsTheWorkedExampleExactly) {
    const TempDir dir;
    ArrangementFile file;
    file.names = {"Pop Ballad"};
    file.records = {arrdump::fixture::pop_ballad()};
    const std::string path = dir.write("ballad.arr", encode(file));
    expect_run({path},
               {head(path) + count_line(1) + "   A11  Pop Ballad\n" + pop_ballad_block, "", 0});
}

TEST(Dump, IgnoresFurtherArguments) {
    const TempDir dir;
    const std::string path = dir.write("two.arr", encode(arrdump::fixture::plain_file(2)));
    // Behind a path even "--help" counts for nothing: the dump is that of the path alone, and the
    // status is 0.
    expect_run({path, "--help", "more"},
               {head(path) + plain_listing(2, 2) + "\n" + plain_records(0, 2), "", 0});
}

TEST(Dump, WithoutAPathPrintsNothingAndFailsAsMisused) { expect_run({}, {"", "", 2}); }

TEST(Dump, ReportsFilesThatCannotBeRead) {
    const TempDir dir;
    const std::string missing = dir.file("missing.arr");
    expect_run({missing}, {"", missing + ": No such file or directory\n", 1});
    // Linux lets a folder be opened for reading and refuses only the read itself, so this failure
    // need not come at the same step as the missing file's.
    expect_run({dir.path()}, {"", dir.path() + ": Is a directory\n", 1});
}

// Labels follow the slot numbering past A88: B11 from 64, A11 again from 128, Dr1 from 512.
TEST(Dump, LabelsEveryRecordAsTheInstrumentNumbersItsSlots) {
    const TempDir dir;
    const std::string path = dir.write("many.arr", encode(arrdump::fixture::plain_file(600)));
    expect_run({path}, {head(path) + plain_listing(600, 64) + "\n" + plain_records(0, 600), "", 0});
}

// A track line's byte fields come from tables that the printer makes once: every value of each
// of them, each field in its own order so that no two move together, against printf's
// formatting of the line with the converters' texts.
TEST(Dump, PrintsEveryValueOfATracksBytes) {
    const TempDir dir;
    // 32 records of 8 tracks give 256 entries, one for each value of v: v = 13 goes to record 1,
    // track 5.
    ArrangementFile file = arrdump::fixture::plain_file(32);
    std::string expected;
    for (int v = 0; v < 256; ++v) {
        // The multipliers passed in are odd, so modulo 256 each field takes every byte value
        // exactly once; an even one would skip values. For v = 100, byte(5, 3) is 503 & 0xFF =
        // 247.
        const auto byte = [v](int times, int plus) {
            return static_cast<std::uint8_t>((v * times + plus) & 0xFF);
        };
        TrackEntry& track = file.records[v / 8].tracks[v % 8];
        // From v = 251 on, v * 131 is above 32767, so slot_text below gets a negative number:
        // 32881 becomes -32655.
        track =
            arrdump::fixture::track(static_cast<std::uint16_t>(v * 131), byte(1, 0), byte(1, 97),
                                    byte(5, 3), static_cast<std::int8_t>(byte(3, 11)), byte(7, 1),
                                    static_cast<std::int8_t>(byte(9, 200)));
        const int index = v % 8;
        // The first six tracks are named by part_text, and tracks 6 and 7 become KBD1 and KBD2.
        const std::string label = index < 6
                                      ? instrument::part_text(static_cast<std::uint16_t>(index))
                                      : "KBD" + std::to_string(index - 5);
        char line[128];
        std::snprintf(
            line, sizeof line, "%s: %-5s V%03d %-6s %s OCT=%d wrap-around=%-3s  %s  output=%s\n",
            label.c_str(), instrument::slot_text(static_cast<std::int16_t>(track.program)),
            track.volume, instrument::pan_text(track.pan),
            instrument::cd_byte_text(track.cd_levels, 1), track.oct,
            instrument::wrap_text(track.wrap_around), (track.track_flags & 4) != 0 ? "  MUTE" : "",
            instrument::output_word(track.track_flags));
        expected += line;
    }
    const auto run = run_arrdump({dir.write("tracks.arr", encode(file))});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string printed;
    std::istringstream lines(run.out);
    // Only track lines hold " output=", so the other lines of each record fall away. The order
    // stays that of v, since records and tracks were filled in that order.
    for (std::string line; std::getline(lines, line);)
        if (line.find(" output=") != std::string::npos) printed += line + "\n";
    EXPECT_EQ(printed, expected);
}

// A long dump fails while its records are written, and the stream drops what it could not
// write: the report must still name the cause.
TEST(Dump, ReportsOutputThatCannotBeWritten) {
    const TempDir dir;
    RunOptions to_full;
    to_full.stdout_file = "/dev/full";
    // /dev/full refuses every write for lack of space. A short dump may sit in the stream's buffer
    // until it is flushed, while a longer one meets the error earlier; both must end in the same
    // message.
    for (const int count : {2, 64}) {
        SCOPED_TRACE(count);
        const std::string path = dir.write("file.arr", encode(arrdump::fixture::plain_file(count)));
        expect_run({path}, {"", "arrdump: write error: No space left on device\n", 1}, to_full);
    }
}

} // namespace
