// Every kind of bad input through the real binary, one row each: what it prints on standard
// output and on the error stream, and its exit status, exactly.
#include "fixture/fixture.hpp"
#include "tests/support/dump_text.hpp"
#include "tests/support/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using arrdump::fixture::ArrangementFile;
using arrdump::fixture::Bytes;
using arrdump::fixture::encode;
using arrdump::fixture::plain_file;
using arrdump::test::count_line;
using arrdump::test::dumped;
using arrdump::test::expect_result;
using arrdump::test::Expected;
using arrdump::test::head;
using arrdump::test::plain_listing;
using arrdump::test::plain_records;
using arrdump::test::read_file;
using arrdump::test::rejected;
using arrdump::test::run_arrdump;
using arrdump::test::RunOptions;
using arrdump::test::TempDir;
using arrdump::test::truncated;
using arrdump::test::unreachable;

// How the input reaches the command.
enum class Via {
    file,       // a regular file of the bytes
    fifo,       // a FIFO that another thread writes the bytes into
    stdin_pipe, // "-", the bytes through a pipe
    stdin_file, // "-", standard input a regular file of the bytes
    path,       // the path as it stands, no bytes
};

struct Row {
    const char* name;
    Via via;
    std::function<Bytes()> bytes; // made when the row runs: two rows are 64 MiB
    std::function<Expected(const std::string& shown_path)> expected;
    std::string path = {}; // for Via::path
};

ArrangementFile with_names_size(int count, std::int32_t names_size) {
    ArrangementFile file = plain_file(count);
    file.names_size = names_size;
    return file;
}

ArrangementFile with_names_offset(std::int32_t names_offset) {
    ArrangementFile file = plain_file(3);
    file.names_offset = names_offset;
    return file;
}

ArrangementFile cut(ArrangementFile file, std::size_t at) {
    file.cut_at = at;
    return file;
}

ArrangementFile with_magic(const std::string& magic) {
    ArrangementFile file = plain_file(1);
    file.magic = magic;
    return file;
}

std::function<Bytes()> bytes_of(const ArrangementFile& file) {
    return [file] { return encode(file); };
}

std::function<Bytes()> raw(const Bytes& bytes) {
    return [bytes] { return bytes; };
}

std::string plain_dump(int count) {
    return plain_listing(count, std::min(count, 64)) + "\n" + plain_records(0, count);
}

// A plain file of one arrangement, padded with zero bytes to size.
Bytes padded_plain_file(std::size_t size) {
    Bytes bytes = encode(plain_file(1));
    bytes.resize(size, 0);
    return bytes;
}

constexpr std::size_t pipe_limit = std::size_t{64} << 20;

// The header points at itself: the one name is its first ten bytes, "ZEVA" and zeros, and the
// record is read from offset 10, where all is zero but the table size 10, now the style word.
Bytes name_table_in_the_header() {
    ArrangementFile file;
    file.names_offset = 0;
    file.names_size = 10;
    Bytes bytes = encode(file);
    bytes.resize(10 + 131, 0);
    return bytes;
}

const std::string record_of_zeros_but_style_10 = "ARRANGMENT   A11            \n"
                                                 R"(STYLE: P23
variation: 00
intro: 00
kbdassign: 00
split: 00
octave: 00
transpose: 00
DRUM: 1
TEMPO: 30
SPLIT: C-1
Default drum mapping: Var1=1 Var2=1 Var3=1 Var4=1 
reserved: 00 00 00 00 
Variation change on Fill1: OFF
Variation change on Fill2: OFF
DRUM: A11   V000 L15    C=0  D=0 OCT=0 wrap-around=01     output=NONE
PERC: A11   V000 L15    C=0  D=0 OCT=0 wrap-around=01     output=NONE
BASS: A11   V000 L15    C=0  D=0 OCT=0 wrap-around=01     output=NONE
ACC1: A11   V000 L15    C=0  D=0 OCT=0 wrap-around=01     output=NONE
ACC2: A11   V000 L15    C=0  D=0 OCT=0 wrap-around=01     output=NONE
ACC3: A11   V000 L15    C=0  D=0 OCT=0 wrap-around=01     output=NONE
KBD1: A11   V000 L15    C=0  D=0 OCT=0 wrap-around=01     output=NONE
  Vel. Window:  0...0
KBD2: A11   V000 L15    C=0  D=0 OCT=0 wrap-around=01     output=NONE
  Vel. Window:  0...0
)";

// A header of two names, then two names, one record and 60 bytes of a second, all random:
// minstd_rand is the same generator everywhere.
Bytes random_behind_a_header() {
    ArrangementFile file;
    file.names_size = 20;
    Bytes bytes = encode(file);
    std::minstd_rand generator(1);
    for (int i = 0; i < 2 * 10 + 131 + 60; ++i)
        bytes.push_back(static_cast<std::uint8_t>(generator() >> 16));
    return bytes;
}

// The first name starts with a zero byte; the second and the record's name hold control and
// high bytes, printed as they stand. The program words give labels from negative numbers and
// from the bank patterns without a bank; the wrap-around bytes give widths beyond three.
const std::string random_dump = "2 ARRANGEMENT NAMES: \n"
                                "   A11               A12  v\272\206\237\303\1775^\364\271\n"
                                "ARRANGMENT   A11  \007\210\"\225e\023\025\322\023\242\n"
                                R"(STYLE: style??
variation: 7B
intro: E8
kbdassign: 17
split: 35
octave: AA
transpose: D4
DRUM: 253
TEMPO: 187
SPLIT: F3
Default drum mapping: Var1=191 Var2=39 Var3=7 Var4=237 
reserved: 2C 8E 9F E3 
Variation change on Fill1: ???
Variation change on Fill2: ???
DRUM: C52   V044 R172   C=6  D=5 OCT=3 wrap-around=-4     MUTE  output=INT
PERC: B/*   V087 R178   C=<  D=7 OCT=86 wrap-around=-57    MUTE  output=NONE
BASS: A*1   V029 R58    C=4  D=? OCT=-119 wrap-around=-27    MUTE  output=EXT
ACC1: ??7   V177 R195   C=9  D=8 OCT=113 wrap-around=26     MUTE  output=INT
ACC2: C42   V080 R149   C=3  D=4 OCT=-24 wrap-around=-56    MUTE  output=INT
ACC3: ??/   V188 R56    C=4  D=? OCT=-9 wrap-around=93     output=EXT
KBD1: B48   V051 R101   C=5  D=6 OCT=23 wrap-around=-106    MUTE  output=INT
  Vel. Window:  20...60
KBD2: B66   V100 R23    C=8  D=; OCT=98 wrap-around=89     MUTE  output=BOTH
  Vel. Window:  58...75
)";

// The bundled example's dump behind its head, which names the path.
std::string demo_dump() {
    const std::string text = read_file(std::string(ARRDUMP_SOURCE_DIR) + "/examples/demo.txt");
    const std::string demo_head = head("examples/demo.arr");
    EXPECT_EQ(text.substr(0, demo_head.size()), demo_head);
    return text.substr(demo_head.size());
}

arrdump::test::Run run_row(const Row& row, const TempDir& dir, std::string& shown) {
    RunOptions options;
    switch (row.via) {
    case Via::file: shown = dir.write("input.arr", row.bytes()); return run_arrdump({shown});
    case Via::fifo: {
        shown = dir.file("fifo");
        if (mkfifo(shown.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        // Opening blocks until the command opens the other end.
        std::thread writer([&shown, bytes = row.bytes()] {
            const int fd = open(shown.c_str(), O_WRONLY);
            for (std::size_t sent = 0; fd >= 0 && sent < bytes.size();) {
                const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            if (fd >= 0) close(fd);
        });
        auto run = run_arrdump({shown});
        writer.join();
        return run;
    }
    case Via::stdin_pipe:
        shown = "-";
        options.stdin_pipe = row.bytes();
        return run_arrdump({shown}, options);
    case Via::stdin_file:
        shown = "-";
        options.stdin_file = dir.write("input.arr", row.bytes());
        return run_arrdump({shown}, options);
    case Via::path: shown = row.path; return run_arrdump({shown});
    }
    throw std::logic_error("unknown way in");
}

TEST(BadInput, EachGivesAClearAnswer) {
    const TempDir directory;
    const std::string demo = demo_dump();
    const auto demo_bytes = bytes_of(arrdump::fixture::demo());
    constexpr std::size_t names_end = 32 + 3 * 10;
    constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();
    const Row rows[] = {
        // Too short for a header, or not a file at all.
        {"empty file", Via::file, raw({}), rejected},
        {"1 byte", Via::file, raw({'Z'}), rejected},
        {"31 bytes", Via::file, bytes_of(cut(plain_file(1), 31)), rejected},
        {"a directory",
         Via::path,
         {},
         [](const std::string& p) {
             return Expected{"", p + ": Is a directory\n", 1};
         },
         directory.path()},
        {"/dev/null", Via::path, {}, rejected, "/dev/null"},
        {"- from /dev/null", Via::path, {}, [](auto&) { return rejected("-"); }, "-"},

        // Input that cannot seek dumps as the same bytes in a file do.
        {"a FIFO", Via::fifo, demo_bytes, [demo](const std::string& p) { return dumped(p, demo); }},
        {"- from a pipe", Via::stdin_pipe, demo_bytes,
         [demo](const std::string& p) { return dumped(p, demo); }},
        {"- from a file", Via::stdin_file, demo_bytes,
         [demo](const std::string& p) { return dumped(p, demo); }},
        {"- from a pipe of 64 MiB", Via::stdin_pipe, [] { return padded_plain_file(pipe_limit); },
         [](const std::string& p) { return dumped(p, plain_dump(1)); }},
        {"- from a pipe of 64 MiB and 1 byte", Via::stdin_pipe,
         [] { return padded_plain_file(pipe_limit + 1); },
         [](const std::string& p) {
             return Expected{"", p + " is too large to read from a pipe\n", 1};
         }},

        // The magic.
        {"wrong magic", Via::file, bytes_of(with_magic("ZEVB")), rejected},
        {"lower-case magic", Via::file, bytes_of(with_magic("zeva")), rejected},

        // names_size: divided by ten toward zero, and only the low 16 bits of the count count.
        {"names_size -25", Via::file, bytes_of(with_names_size(3, -25)),
         [](const std::string& p) { return dumped(p, count_line(-2) + "\n"); }},
        {"names_size -1", Via::file, bytes_of(with_names_size(3, -1)),
         [](const std::string& p) { return dumped(p, count_line(0) + "\n"); }},
        {"names_size 0", Via::file, bytes_of(with_names_size(3, 0)),
         [](const std::string& p) { return dumped(p, count_line(0) + "\n"); }},
        {"names_size 35", Via::file, bytes_of(with_names_size(3, 35)),
         [](const std::string& p) { return dumped(p, plain_dump(3)); }},
        {"names_size 655360", Via::file, bytes_of(with_names_size(1, 655360)),
         [](const std::string& p) { return dumped(p, count_line(0) + "\n"); }},
        {"names_size 655370", Via::file, bytes_of(with_names_size(1, 655370)),
         [](const std::string& p) { return dumped(p, plain_dump(1)); }},
        {"names_size 327680", Via::file, bytes_of(with_names_size(1, 327680)),
         [](const std::string& p) { return dumped(p, count_line(-32768) + "\n"); }},
        // 214748364 is 0x0CCCCCCC.
        {"names_size largest", Via::file, bytes_of(with_names_size(1, int32_max)),
         [](const std::string& p) { return dumped(p, count_line(-13108) + "\n"); }},

        // names_offset.
        {"names_offset -1", Via::file, bytes_of(with_names_offset(-1)),
         [](const std::string& p) { return unreachable(p, 3, "-1"); }},
        {"names_offset lowest", Via::file, bytes_of(with_names_offset(int32_min)),
         [](const std::string& p) { return unreachable(p, 3, "-2147483648"); }},
        {"names_offset past the end", Via::file, bytes_of(cut(with_names_offset(1000), 64)),
         [](const std::string& p) { return truncated(p, count_line(3), 0, 3); }},
        {"names_offset into the header", Via::file, name_table_in_the_header,
         [](const std::string& p) {
             return dumped(p,
                           count_line(1) + "   A11        ZEVA\n" + record_of_zeros_but_style_10);
         }},

        // More than 64 names: 64 listed, every record read from behind the whole table.
        {"66 names", Via::file, bytes_of(plain_file(66)),
         [](const std::string& p) { return dumped(p, plain_dump(66)); }},

        // Files that end early keep what was printed.
        {"cut behind the header", Via::file, bytes_of(cut(plain_file(3), 32)),
         [](const std::string& p) { return truncated(p, count_line(3), 0, 3); }},
        {"cut in a name", Via::file, bytes_of(cut(plain_file(3), 32 + 15)),
         [](const std::string& p) {
             return truncated(p, count_line(3) + "   A11       Arr 0", 0, 3);
         }},
        {"cut behind the names", Via::file, bytes_of(cut(plain_file(3), names_end)),
         [](const std::string& p) { return truncated(p, plain_listing(3, 3) + "\n", 0, 3); }},
        {"cut in a record", Via::file, bytes_of(cut(plain_file(3), names_end + 131 + 50)),
         [](const std::string& p) {
             return truncated(p, plain_listing(3, 3) + "\n" + plain_records(0, 1), 1, 3);
         }},
        {"cut at a record boundary", Via::file, bytes_of(cut(plain_file(3), names_end + 2 * 131)),
         [](const std::string& p) {
             return truncated(p, plain_listing(3, 3) + "\n" + plain_records(0, 2), 2, 3);
         }},

        {"random bytes behind a valid header", Via::file, random_behind_a_header,
         [](const std::string& p) { return truncated(p, random_dump, 1, 2); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TempDir dir;
        std::string shown;
        const auto run = run_row(row, dir, shown);
        expect_result(run, row.expected(shown));
    }
}

} // namespace
