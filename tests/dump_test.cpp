// The command through the real binary, on files that the tests write.
#include "fixture/fixture.hpp"
#include "tests/support/dump_text.hpp"
#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using arrdump::fixture::ArrangementFile;
using arrdump::fixture::encode;
using arrdump::test::count_line;
using arrdump::test::expect_result;
using arrdump::test::Expected;
using arrdump::test::head;
using arrdump::test::plain_listing;
using arrdump::test::plain_records;
using arrdump::test::rejected;
using arrdump::test::run_arrdump;
using arrdump::test::RunOptions;
using arrdump::test::TempDir;
using arrdump::test::truncated;
using arrdump::test::unreachable;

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
    expect_run({path, "--help", "more"},
               {head(path) + plain_listing(2, 2) + "\n" + plain_records(0, 2), "", 0});
}

TEST(Dump, WithoutAPathPrintsNothingAndFailsAsMisused) { expect_run({}, {"", "", 2}); }

TEST(Dump, ReportsFilesThatCannotBeRead) {
    const TempDir dir;
    const std::string missing = dir.file("missing.arr");
    expect_run({missing}, {"", missing + ": No such file or directory\n", 1});
    expect_run({dir.path()}, {"", dir.path() + ": Is a directory\n", 1});
}

TEST(Dump, RejectsFilesWithoutTheMagic) {
    const TempDir dir;
    ArrangementFile good = arrdump::fixture::plain_file(1);
    ArrangementFile wrong = good;
    wrong.magic = "ZEVB";
    ArrangementFile lower = good;
    lower.magic = "zeva";
    ArrangementFile short_header = good;
    short_header.cut_at = 31;
    for (const auto& [name, file] : std::vector<std::pair<std::string, ArrangementFile>>{
             {"wrong", wrong}, {"lower", lower}, {"short", short_header}}) {
        SCOPED_TRACE(name);
        const std::string path = dir.write(name, encode(file));
        expect_run({path}, rejected(path));
    }
}

TEST(Dump, CountsNamesFromTheTableSize) {
    struct Case {
        const char* name;
        int names;           // names and records in the file
        std::int32_t size;   // the header's names_size
        std::string listing; // what the listing prints
        int records;
    };
    const std::vector<Case> cases = {
        // Sixteen full lines, then the closing line break alone.
        {"640", 64, 640, plain_listing(64, 64) + "\n", 64},
        // The odd five bytes are cut off; the records still follow the 64th name.
        {"645", 64, 645, plain_listing(64, 64) + "\n", 64},
        {"zero", 3, 0, count_line(0) + "\n", 0},
        {"negative", 3, -10, count_line(-1) + "\n", 0},
        // Only the low 16 bits of the quotient count.
        {"wrapping", 0, 655360, count_line(0) + "\n", 0},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrangementFile file = arrdump::fixture::plain_file(c.names);
        file.names_size = c.size;
        const std::string path = dir.write(c.name, encode(file));
        expect_run({path}, {head(path) + c.listing + plain_records(0, c.records), "", 0});
    }
}

TEST(Dump, ReadsRecordsFromBehindATableOfMoreThan64Names) {
    const TempDir dir;
    ArrangementFile file = arrdump::fixture::plain_file(70);
    file.names_offset = 48; // the table need not follow the header directly
    const std::string path = dir.write("seventy.arr", encode(file));
    expect_run({path}, {head(path) + plain_listing(70, 64) + "\n" + plain_records(0, 70), "", 0});
}

TEST(Dump, ReportsANameTableThatCannotBeReached) {
    const TempDir dir;
    ArrangementFile file = arrdump::fixture::plain_file(2);
    file.names_offset = -5;
    const std::string path = dir.write("negative.arr", encode(file));
    expect_run({path}, unreachable(path, 2, "-5"));
}

TEST(Dump, KeepsWhatWasPrintedOfAFileThatEndsEarly) {
    const std::size_t names_end = 32 + 3 * 10;
    struct Case {
        const char* name;
        std::size_t cut_at;
        std::string out; // behind the head
        int records_read;
    };
    const std::vector<Case> cases = {
        // The listing stops without its line break; no record can follow.
        {"in a name", 32 + 15, count_line(3) + "   A11       Arr 0", 0},
        {"at a name", names_end - 10, count_line(3) + "   A11       Arr 0   A12       Arr 1", 0},
        {"in a record", names_end + 131 + 50, plain_listing(3, 3) + "\n" + plain_records(0, 1), 1},
        {"at a record", names_end + 2 * 131, plain_listing(3, 3) + "\n" + plain_records(0, 2), 2},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrangementFile file = arrdump::fixture::plain_file(3);
        file.cut_at = c.cut_at;
        const std::string path = dir.write("cut.arr", encode(file));
        expect_run({path}, truncated(path, c.out, c.records_read, 3));
    }
}

// A long dump fails while its records are written, and the stream drops what it could not
// write: the report must still name the cause.
TEST(Dump, ReportsOutputThatCannotBeWritten) {
    const TempDir dir;
    RunOptions to_full;
    to_full.stdout_file = "/dev/full";
    for (const int count : {2, 64}) {
        SCOPED_TRACE(count);
        const std::string path = dir.write("file.arr", encode(arrdump::fixture::plain_file(count)));
        expect_run({path}, {"", "arrdump: write error: No space left on device\n", 1}, to_full);
    }
}

} // namespace
