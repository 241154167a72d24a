// Every file of the fixture writer's catalogue, and every other kind of bad input, through the
// real binary: what it prints on standard output and on the error stream, and its exit status,
// exactly. Each catalogue file is given as a path, through a pipe, and as standard input that a
// regular file stands behind, read partway already.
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
#include <map>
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
    file,        // a regular file of the bytes
    fifo,        // a FIFO that another thread writes the bytes into
    stdin_pipe,  // "-", the bytes through a pipe
    stdin_file,  // "-", standard input a regular file of the bytes
    stdin_after, // "-", standard input a regular file that holds other bytes in front, read already
    path,        // the path as it stands, no bytes
};

using ExpectedFor = std::function<Expected(const std::string& shown_path)>;

struct Row {
    const char* name;
    Via via;
    std::function<Bytes()> bytes; // made when the row runs: two rows are 64 MiB
    ExpectedFor expected;
    std::string path = {}; // for Via::path
};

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

// The record of the name table that lies in the header, read from offset 10.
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

arrdump::test::Run run_input(Via via, const Bytes& bytes, const std::string& path,
                             const TempDir& dir, std::string& shown) {
    RunOptions options;
    switch (via) {
    case Via::file: shown = dir.write("input.arr", bytes); return run_arrdump({shown});
    case Via::fifo: {
        shown = dir.file("fifo");
        if (mkfifo(shown.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        // Opening blocks until the command opens the other end.
        std::thread writer([&shown, &bytes] {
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
        options.stdin_pipe = bytes;
        return run_arrdump({shown}, options);
    case Via::stdin_file:
        shown = "-";
        options.stdin_file = dir.write("input.arr", bytes);
        return run_arrdump({shown}, options);
    case Via::stdin_after: {
        // Bytes that a header check would take for the magic, were they read again.
        constexpr std::uint8_t in_front[] = {'Z', 'E', 'V', 'A', 0, 0, 0};
        Bytes behind(sizeof in_front + bytes.size());
        std::copy(std::begin(in_front), std::end(in_front), behind.begin());
        std::copy(bytes.begin(), bytes.end(), behind.begin() + sizeof in_front);
        shown = "-";
        options.stdin_file = dir.write("input.arr", behind);
        options.stdin_offset = sizeof in_front;
        return run_arrdump({shown}, options);
    }
    case Via::path: shown = path; return run_arrdump({shown});
    }
    throw std::logic_error("unknown way in");
}

// What the command answers for each file of the catalogue.
std::map<std::string, ExpectedFor> catalogue_answers() {
    const std::string demo = demo_dump();
    const auto dumps = [](const std::string& text) {
        return [text](const std::string& p) { return dumped(p, text); };
    };
    const auto cut = [](const std::string& printed, int read, int count) {
        return [=](const std::string& p) { return truncated(p, printed, read, count); };
    };
    const auto damaged = [](int count, const std::string& offset) {
        return [=](const std::string& p) { return unreachable(p, count, offset); };
    };
    return {
        {"demo", dumps(demo)},
        // Too short for a header, or not the magic.
        {"empty", rejected},
        {"one-byte", rejected},
        {"short-header", rejected},
        {"wrong-magic", rejected},
        {"lower-magic", rejected},
        // Files that end early keep what was printed; a listing cut short has no line break.
        {"header-only", cut(count_line(3), 0, 3)},
        {"cut-in-name", cut(count_line(3) + "   A11       Arr 0", 0, 3)},
        {"cut-at-name", cut(count_line(3) + "   A11       Arr 0   A12       Arr 1", 0, 3)},
        {"cut-at-names-end", cut(plain_listing(3, 3) + "\n", 0, 3)},
        {"cut-in-record", cut(plain_listing(3, 3) + "\n" + plain_records(0, 1), 1, 3)},
        {"cut-at-record", cut(plain_listing(3, 3) + "\n" + plain_records(0, 2), 2, 3)},
        // names_size: divided by ten toward zero, and only the low 16 bits of the count count.
        {"size-negative", dumps(count_line(-2) + "\n")},
        {"size-minus-one", dumps(count_line(0) + "\n")},
        {"size-zero", dumps(count_line(0) + "\n")},
        {"size-odd", dumps(plain_dump(3))},
        // Sixteen full lines, then the closing line break alone.
        {"size-640", dumps(plain_dump(64))},
        {"size-645", dumps(plain_dump(64))},
        {"size-wraps-to-0", dumps(count_line(0) + "\n")},
        {"size-wraps-to-1", dumps(plain_dump(1))},
        {"size-lowest-count", dumps(count_line(-32768) + "\n")},
        // 214748364 is 0x0CCCCCCC.
        {"size-largest", dumps(count_line(-13108) + "\n")},
        // names_offset.
        {"offset-negative", damaged(3, "-1")},
        {"offset-lowest", damaged(3, "-2147483648")},
        {"offset-past-end", cut(count_line(3), 0, 3)},
        {"table-in-header",
         dumps(count_line(1) + "   A11        ZEVA\n" + record_of_zeros_but_style_10)},
        // 64 listed, every record read from behind the whole table.
        {"more-than-64-names", dumps(plain_dump(70))},
        {"random-tail", cut(random_dump, 1, 2)},
        {"gap-without-names", dumps(count_line(0) + "\n")},
    };
}

TEST(BadInput, EveryCatalogueFileGivesItsAnswerHoweverItArrives) {
    const auto answers = catalogue_answers();
    for (const auto& sample : arrdump::fixture::samples()) {
        const auto answer = answers.find(sample.name);
        ASSERT_NE(answer, answers.end()) << "no expected answer for " << sample.name;
        for (const Via via : {Via::file, Via::stdin_pipe, Via::stdin_after}) {
            SCOPED_TRACE(sample.name + " via " + std::to_string(static_cast<int>(via)));
            const TempDir dir;
            std::string shown;
            const auto run = run_input(via, sample.bytes, {}, dir, shown);
            expect_result(run, answer->second(shown));
        }
    }
    EXPECT_EQ(answers.size(), arrdump::fixture::samples().size()) << "an answer without a file";
}

TEST(BadInput, OtherInputsGiveAClearAnswer) {
    const TempDir directory;
    const std::string demo = demo_dump();
    const Bytes demo_bytes = encode(arrdump::fixture::demo());
    const auto demo_dumped = [demo](const std::string& p) { return dumped(p, demo); };
    const Row rows[] = {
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
        {"a FIFO", Via::fifo, raw(demo_bytes), demo_dumped},
        {"- from a file", Via::stdin_file, raw(demo_bytes), demo_dumped},
        {"- from a pipe of 64 MiB", Via::stdin_pipe, [] { return padded_plain_file(pipe_limit); },
         [](const std::string& p) { return dumped(p, plain_dump(1)); }},
        {"- from a pipe of 64 MiB and 1 byte", Via::stdin_pipe,
         [] { return padded_plain_file(pipe_limit + 1); },
         [](const std::string& p) {
             return Expected{"", p + " is too large to read from a pipe\n", 1};
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TempDir dir;
        std::string shown;
        const auto run =
            run_input(row.via, row.bytes ? row.bytes() : Bytes{}, row.path, dir, shown);
        expect_result(run, row.expected(shown));
    }
}

// The address space a run may take: the command itself needs a few MiB, a pipe's bytes the rest.
// Under the sanitizers the limits mean nothing, so these runs are left out there.
#if !defined(ARRDUMP_SANITIZED)
TEST(BadInput, APipeThatMemoryCannotHoldIsReportedNotACrash) {
    RunOptions options;
    options.stdin_pipe = padded_plain_file(pipe_limit);
    options.memory_limit_kib = 32 * 1024;
    expect_result(run_arrdump({"-"}, options), {"", "-: Cannot allocate memory\n", 1});
}

TEST(BadInput, RefusingALongPipeHoldsLittleMoreThanTheLimit) {
    RunOptions options;
    options.stdin_pipe = padded_plain_file(pipe_limit + 1);
    options.memory_limit_kib = (pipe_limit >> 10) + 8 * 1024;
    expect_result(run_arrdump({"-"}, options), {"", "- is too large to read from a pipe\n", 1});
}
#endif

} // namespace
