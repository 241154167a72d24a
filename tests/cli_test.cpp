// The commands' shared input and output (cli/) through each command's real binary: pipes past
// the limit, a file that shrinks while it is read, a block device, and names on a terminal; and
// the printable form of messages and listings through its header.
#include "cli/input.hpp"
#include "cli/text.hpp"
#include "fixture/fixture.hpp"
#include "tests/support/run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using arrdump::fixture::Bytes;
using arrdump::fixture::encode;
using arrdump::test::read_file;
using Result = arrdump::test::Run;
using arrdump::test::run_program;
using arrdump::test::RunOptions;
using arrdump::test::TempDir;
using Tree = nlohmann::ordered_json;

struct Command {
    const char* name;
    const char* binary;
};
const std::vector<Command> commands = {
    {"arrdump", ARRDUMP_BINARY}, {"arr2json", ARR2JSON_BINARY}, {"json2arr", JSON2ARR_BINARY}};

Bytes repeated(const std::string& text, std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(text[i % text.size()]);
    return bytes;
}

// arr2json's document of an input that could not be read: its path and the line, nothing more.
void expect_failed_document(const std::string& out, const std::string& path,
                            const std::string& err) {
    const Tree doc = Tree::parse(out);
    EXPECT_EQ(doc, Tree({{"path", path}, {"error", err.substr(0, err.size() - 1)}}));
}

// `yes '[' | json2arr` once grew without bound: every command refuses a pipe past the same
// limit, holding no more than the limit and a little, with one line.
TEST(Input, EveryCommandRefusesAPipePastTheLimit) {
    const TempDir dir;
    for (const Command& command : commands) {
        SCOPED_TRACE(command.name);
        RunOptions options;
        options.stdout_file = dir.file("out");
        options.stdin_pipe = repeated("[\n", cli::pipe_limit + 1);
#if !defined(ARRDUMP_SANITIZED)
        options.memory_limit_kib = static_cast<long>(cli::pipe_limit >> 10) + 8 * 1024;
#endif
        const Result run = run_program(command.binary, {"-"}, options);
        EXPECT_EQ(run.status, 1);
        const std::string line = "- is too large to read from a pipe\n";
        // arrdump's lines stand as they are; the others name the program that speaks.
        const std::string name = command.name;
        std::string said = line;
        if (name != "arrdump") said.insert(0, name + ": ");
        EXPECT_EQ(run.err, said);
        if (name == "arr2json")
            expect_failed_document(read_file(dir.file("out")), "-", line);
        else
            EXPECT_EQ(read_file(dir.file("out")), "");
    }
    // At the limit a document is read whole: then what is wrong is the document itself.
    RunOptions at_limit;
    at_limit.stdin_pipe = repeated(" ", cli::pipe_limit);
    at_limit.stdout_file = dir.file("out");
    const Result run = run_program(JSON2ARR_BINARY, {}, at_limit);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find("too large"), std::string::npos) << run.err;
}

// A file of sysfs says 4096 bytes and holds fewer, as a file cut while it is read does; reading
// instead of mapping, no command dies of it (SIGBUS), and none takes what arrived for the file.
TEST(Input, AFileThatEndsBeforeItsSizeIsReportedCutShort) {
    const std::string path = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || access(path.c_str(), R_OK) != 0 ||
        static_cast<std::size_t>(status.st_size) <= read_file(path).size())
        GTEST_SKIP() << path << " is missing or holds its whole size";
    const TempDir dir;
    const std::string line = path + " is cut short: it shrank while it was read\n";
    const Result json = run_program(ARR2JSON_BINARY, {path});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, "arr2json: " + line);
    expect_failed_document(json.out, path, line);
    const Result back = run_program(JSON2ARR_BINARY, {"-o", dir.file("out.arr"), path});
    EXPECT_EQ(back.status, 1);
    EXPECT_EQ(back.err, "json2arr: " + line);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.arr")));
}

// A large file cut to 1000 bytes while arr2json reads it. Whenever the cut
// lands, the command ends by itself, with a whole document or with the line.
TEST(Input, AFileCutWhileItIsReadNeverKillsTheCommand) {
    const TempDir dir;
    const std::string file = dir.write("big.arr", encode(arrdump::fixture::demo()));
    std::filesystem::resize_file(file, std::uintmax_t{256} << 20); // sparse: quick to make
    const Result run = run_program(
        "/bin/sh", {"-c", "\"$0\" \"$1\" >/dev/null & sleep 0.02; truncate -s 1000 \"$1\"; wait $!",
                    ARR2JSON_BINARY, file});
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
    if (run.status == 1) {
        EXPECT_EQ(run.err, "arr2json: " + file + " is cut short: it shrank while it was read\n");
    }
}

// json2arr maps its document: a document cut while it is parsed (here, its padding of blanks)
// reads as zeros from the cut on, and the command says the file was cut, writing nothing. The
// cut leaves the document whole, so that one which lands before the file is mapped, or after
// it is parsed, gives a file written from a whole document instead.
TEST(Input, ADocumentCutWhileItIsParsedWritesNothing) {
    const TempDir dir;
    const Result json =
        run_program(ARR2JSON_BINARY, {dir.write("demo.arr", encode(arrdump::fixture::demo()))});
    ASSERT_EQ(json.status, 0) << json.err;
    const std::string file = dir.file("big.json");
    {
        std::ofstream out(file, std::ios::binary);
        out << json.out << std::string(std::size_t{96} << 20, ' ');
    }
    const std::string out = dir.file("out.arr");
    const std::string whole = std::to_string(json.out.size() + 4096);
    const Result run = run_program(
        "/bin/sh", {"-c", "\"$0\" -o \"$2\" \"$1\" & sleep 0.02; truncate -s $3 \"$1\"; wait $!",
                    JSON2ARR_BINARY, file, out, whole});
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
    if (run.status == 1) {
        EXPECT_EQ(run.err, "json2arr: " + file + " is cut short: it shrank while it was read\n");
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// A block device is a stream: arrdump reads the file at its start as it reads a regular file,
// arr2json holds at most the pipe's limit of it. Needs root for a loop device.
class LoopDevice {
  public:
    explicit LoopDevice(const std::string& file) {
        const Result run = run_program("/sbin/losetup", {"-f", "--show", file});
        if (run.status == 0 && run.out.size() > 1) device_ = run.out.substr(0, run.out.size() - 1);
    }
    ~LoopDevice() {
        if (!device_.empty()) run_program("/sbin/losetup", {"-d", device_});
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& path() const { return device_; }

  private:
    std::string device_;
};

TEST(Input, ABlockDeviceIsReadAsAStreamInBoundedMemory) {
    if (geteuid() != 0 || access("/sbin/losetup", X_OK) != 0)
        GTEST_SKIP() << "a loop device needs root and losetup";
    const TempDir dir;
    const Bytes demo = encode(arrdump::fixture::demo());
    for (const std::uintmax_t size : {std::uintmax_t{1} << 20, std::uintmax_t{96} << 20}) {
        SCOPED_TRACE(size);
        const std::string file = dir.write("device.img", demo);
        std::filesystem::resize_file(file, size);
        const LoopDevice device(file);
        if (device.path().empty()) GTEST_SKIP() << "losetup cannot attach a loop device here";
        RunOptions bounded;
#if !defined(ARRDUMP_SANITIZED)
        bounded.memory_limit_kib = static_cast<long>(cli::pipe_limit >> 10) + 16 * 1024;
#endif
        const Result dump = run_program(ARRDUMP_BINARY, {device.path()}, bounded);
        const Result from_file = run_program(ARRDUMP_BINARY, {file});
        EXPECT_EQ(dump.status, 0);
        std::string expected = from_file.out;
        expected.replace(expected.find(file), file.size(), device.path());
        EXPECT_EQ(dump.out, expected);

        const Result json = run_program(ARR2JSON_BINARY, {device.path()}, bounded);
        if (size > cli::pipe_limit) {
            EXPECT_EQ(json.status, 1);
            EXPECT_EQ(json.err,
                      "arr2json: " + device.path() + " is too large to read from a pipe\n");
        } else {
            EXPECT_EQ(json.status, 0) << json.err;
            Tree doc = Tree::parse(json.out);
            doc["path"] = file;
            EXPECT_EQ(doc, Tree::parse(run_program(ARR2JSON_BINARY, {file}).out));
        }
    }
}

// Control bytes of names (0x00-0x1F but the line break, 0x7F, 0x80-0x9F) reach a terminal
// as '?'; a pipe or a file gets every byte as it is stored.
TEST(Output, NamesReachATerminalWithoutTheirControlBytes) {
    auto file = arrdump::fixture::plain_file(4);
    const std::vector<std::string> names = {"\x1b]0;title\x07", "tab\there", "a\nb",
                                            "\x7f\x80\x9f\xa0\xff"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        file.names[i] = names[i];
        file.records[i].name = arrdump::fixture::name(names[i]);
    }
    const TempDir dir;
    const std::string path = dir.write("controls.arr", encode(file));

    const Result raw = run_program(ARRDUMP_BINARY, {path});
    ASSERT_EQ(raw.status, 0);
    ASSERT_NE(raw.out.find(names[0]), std::string::npos) << "a pipe gets the bytes as stored";
    RunOptions terminal;
    terminal.stdout_terminal = true;
    const Result shown = run_program(ARRDUMP_BINARY, {path}, terminal);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.err, "");
    // The dump's own text holds no control byte but the line break, so only names change.
    std::string expected = raw.out;
    for (char& c : expected) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n') || (byte >= 0x7F && byte <= 0x9F)) c = '?';
    }
    EXPECT_EQ(shown.out, expected);
    EXPECT_NE(shown.out.find("?]0;title?"), std::string::npos);
    EXPECT_NE(shown.out.find("???\xa0\xff"), std::string::npos) << "0xA0 and up stay";
    EXPECT_NE(shown.out.find("a\nb"), std::string::npos) << "the line break stays";
}

// The file's own name on the header line, too: on a terminal its control bytes are '?', into a
// pipe or a file it is the path as given.
TEST(Output, ThePathReachesATerminalWithoutItsControlBytes) {
    const TempDir dir;
    const auto contents = encode(arrdump::fixture::plain_file(1));
    const struct {
        std::string name;  // as the file is called
        std::string shown; // on a terminal
    } cases[] = {
        {"\x1b[2J\x1b[H.arr", "?[2J?[H.arr"},
        {"bell\x07\x7f\x9b.arr", "bell???.arr"},
        {"tab\tand\xa0\xff.arr", "tab?and\xa0\xff.arr"},
        {"plain.arr", "plain.arr"},
    };
    RunOptions terminal;
    terminal.stdout_terminal = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string path = dir.write(c.name, contents);
        const std::string folder = path.substr(0, path.size() - c.name.size());
        const Result raw = run_program(ARRDUMP_BINARY, {path});
        ASSERT_EQ(raw.status, 0);
        EXPECT_TRUE(raw.out.starts_with("\nZEVA ARRANGEMENT file " + path + "\n\n"));
        const Result shown = run_program(ARRDUMP_BINARY, {path}, terminal);
        EXPECT_EQ(shown.status, 0);
        std::string expected = raw.out;
        expected.replace(expected.find(c.name), c.name.size(), c.shown);
        EXPECT_EQ(shown.out, expected);
        EXPECT_TRUE(shown.out.starts_with("\nZEVA ARRANGEMENT file " + folder + c.shown + "\n"));
    }
}

// Every byte outside 0x20-0x7E as \xNN, wherever it lies among the eight bytes that printable
// looks through at once, alone, beside another and at either end; what lies before stays.
TEST(Output, PrintableWritesEveryOtherByteAsItsCodeWhereverItLies) {
    const auto shown = [](unsigned char byte) {
        if (byte >= 0x20 && byte <= 0x7E) return std::string(1, static_cast<char>(byte));
        constexpr const char* digits = "0123456789ABCDEF";
        return std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
    };
    for (int byte = 0; byte < 256; ++byte) {
        for (const int second : {-1, 0x7F, 0x1F, 0x80}) {
            for (std::size_t at = 0; at < 19; ++at) {
                std::string text(19, 'k');
                text[at] = static_cast<char>(byte);
                if (second >= 0 && at + 1 < text.size()) text[at + 1] = static_cast<char>(second);
                std::string expected = "kept:";
                for (const char c : text)
                    expected += shown(static_cast<unsigned char>(c));
                std::string put = "kept:";
                cli::append_printable(put, text);
                ASSERT_EQ(put, expected) << "byte " << byte << " at " << at;
                ASSERT_EQ(cli::printable(text), expected.substr(5)) << "byte " << byte;
            }
        }
    }
}

} // namespace
