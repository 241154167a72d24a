// arr2json and json2arr through the real binaries, on files of the fixture writer: the same
// verdict and error line as arrdump's for every file of its catalogue, the round trip through
// both commands, their command lines, and a table of bad documents.
#include "cli/input.hpp"
#include "cli/text.hpp"
#include "fixture/fixture.hpp"
#include "tests/support/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using arrdump::fixture::ArrangementFile;
using arrdump::fixture::Bytes;
using arrdump::fixture::encode;
using arrdump::test::read_file;
using Result = arrdump::test::Run;
using arrdump::test::run_arrdump;
using arrdump::test::run_program;
using arrdump::test::RunOptions;
using arrdump::test::TempDir;
using Tree = nlohmann::ordered_json;

// ARR2JSON_BINARY is the path of the built program, so the tests see its real exit status and both
// output streams. Arguments go in as a list and not through a shell, so a path or option reaches
// the program as written, with no quoting.
Result arr2json(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run_program(ARR2JSON_BINARY, args, options);
}
Result json2arr(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run_program(JSON2ARR_BINARY, args, options);
}

// Standard output into that file.
RunOptions writing_to(const std::string& file) {
    // The options left at their defaults mean no redirected input. A caller that needs both an
    // input and an output file must set the input on the result.
    RunOptions options;
    options.stdout_file = file;
    return options;
}

// Copies by range and not through a C string, so NUL bytes survive. The table of texts that are
// not one document needs that, as some of its inputs hold a NUL in the middle.
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Splits at each newline and drops it. A newline at the end opens no further line: "a\nb\n" gives
// "a" and "b", and so does "a\nb". An empty text gives no lines, so a size of 1 means exactly one
// document was written.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        // Without a newline left, end is npos and end - at is a huge count, which substr cuts to
        // what remains. The next line must then jump to the text's size, since npos + 1 would wrap
        // to 0 and start over.
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The files of a folder, for telling that nothing was left behind.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    // A directory iterator gives its entries in no set order, so they are sorted before a test
    // compares them with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// arrdump serves as the measure here: each sample runs through both programs, and arr2json must
// end with the same status and the same complaint behind its own name. Samples that read whole
// then go back through json2arr and must come out byte for byte.
TEST(Arr2json, ReportsEveryFileOfTheCatalogueAsArrdumpDoes) {
    const TempDir dir;
    for (const arrdump::fixture::Sample& sample : arrdump::fixture::samples()) {
        SCOPED_TRACE(sample.name);
        const std::string file = dir.write(sample.name + ".arr", sample.bytes);
        const Result dump = run_arrdump({file});
        const Result json = arr2json({file});
        // The one sample where the two programs part: arrdump dumps it with status 0, but arr2json
        // refuses it, as json2arr would refuse a document whose name table lies inside the header.
        // Its line is written out here, since there is no arrdump line to compare with.
        if (sample.name == "table-in-header") {
            EXPECT_EQ(dump.status, 0);
            EXPECT_EQ(json.status, 1);
            EXPECT_EQ(json.err, "arr2json: " + file +
                                    " cannot be converted: its name table at offset 0 lies "
                                    "inside the header\n");
            continue;
        }
        EXPECT_EQ(json.status, dump.status);
        // arrdump's line carries no program name, so arr2json's is that line with a prefix. The
        // empty case is kept apart, or a run without complaint would be expected to print a bare
        // "arr2json: ".
        EXPECT_EQ(json.err, dump.err.empty() ? "" : "arr2json: " + dump.err);
        // A file that fails still gives its one line of JSON. This is asserted, not just expected,
        // because the parse below needs a single document.
        ASSERT_EQ(lines_of(json.out).size(), 1u);
        const Tree doc = Tree::parse(json.out);
        EXPECT_EQ(doc["path"], file);
        if (dump.status != 0) {
            // The member holds the same words as the line on standard error, but without the
            // newline that ends the line there. The round trip is skipped after this, since
            // json2arr refuses a document that has an error member.
            EXPECT_EQ(doc["error"].get<std::string>() + "\n", dump.err);
            continue;
        }
        EXPECT_FALSE(doc.contains("error"));
        // Back through json2arr, from standard input.
        RunOptions options;
        // The document goes in as it came out, without a parse and dump between, so the two
        // programs' own forms are tested against each other. The output is back.arr and not the
        // file the document was made from, so the check for edits made meanwhile plays no part.
        options.stdin_pipe = bytes_of(json.out);
        const Result back = json2arr({"-o", dir.file("back.arr")}, options);
        EXPECT_EQ(back.status, 0);
        EXPECT_EQ(back.err, "");
        EXPECT_EQ(read_file(dir.file("back.arr")), read_file(file));
    }
}

TEST(Arr2json, GivesTheLargestFilesBackThroughJson2arr) {
#if defined(ARRDUMP_SANITIZED)
    // The skip returns from the test at this point. What follows is still compiled in such a
    // build, so it cannot go stale there.
    GTEST_SKIP() << "json_test's round trip of these files runs the same code under the sanitizers";
#endif
    const TempDir dir;
    for (const Bytes& bytes :
         {encode(arrdump::fixture::largest()), arrdump::fixture::varied_largest()}) {
        const std::string file = dir.write("in.arr", bytes);
        // The document goes to a file and json2arr reads it by path, unlike the catalogue's round
        // trip through a pipe. Indenting also makes json2arr read white space between the members.
        const Result json = arr2json({"--pretty", file}, writing_to(dir.file("in.json")));
        ASSERT_EQ(json.status, 0);
        const Result back = json2arr({dir.file("in.json"), "-o", dir.file("back.arr")});
        EXPECT_EQ(back.status, 0);
        EXPECT_EQ(back.err, "");
        // Compared inside EXPECT_TRUE so that a difference is reported as a plain false and the
        // contents of both large files are not printed.
        EXPECT_TRUE(read_file(dir.file("back.arr")) == read_file(file));
    }
}

// The same bytes are offered in four ways, and both programs must agree on each. Where arrdump
// succeeds, the document must also equal the one made from the file's path.
TEST(Arr2json, ReadsStandardInputAndPipesAsArrdumpDoes) {
    const TempDir dir;
    const Bytes demo = encode(arrdump::fixture::demo());
    const std::string file = dir.write("demo.arr", demo);
    // 100 filler bytes stand before the arrangement file. Read from offset 0 they would be taken
    // for its header, so the case passes only when reading starts at the descriptor's current
    // position.
    Bytes behind(100 + demo.size(), 'x');
    std::copy(demo.begin(), demo.end(), behind.begin() + 100);
    const std::string shifted = dir.write("shifted.arr", behind);
    // One byte over the limit, with a good file at its start, so that the size is the only thing
    // to refuse.
    Bytes too_large(cli::pipe_limit + 1, 0);
    std::copy(demo.begin(), demo.end(), too_large.begin());

    std::vector<RunOptions> inputs(4);
    inputs[0].stdin_file = file;
    inputs[1].stdin_file = shifted; // read partway already: the file starts where it stands
    inputs[1].stdin_offset = 100;
    inputs[2].stdin_pipe = demo;
    inputs[3].stdin_pipe = too_large;
    for (const RunOptions& options : inputs) {
        const Result dump = run_arrdump({"-"}, options);
        const Result json = arr2json({"-"}, options);
        EXPECT_EQ(json.status, dump.status);
        EXPECT_EQ(json.err, dump.err.empty() ? "" : "arr2json: " + dump.err);
        const Tree doc = Tree::parse(json.out);
        EXPECT_EQ(doc["path"], "-");
        // Only the path may differ between the two documents. For the input that starts at offset
        // 100 this also means that the source's size and digest are those of the bytes from there
        // on, not of the whole file on disk.
        if (dump.status == 0) {
            Tree from_path = Tree::parse(arr2json({file}).out);
            from_path["path"] = "-";
            EXPECT_EQ(doc, from_path);
        }
    }
    // The loop only shows that both programs say the same. This pins what they say for the pipe
    // that is too long.
    EXPECT_EQ(arr2json({"-"}, inputs[3]).err, "arr2json: - is too large to read from a pipe\n");
}

// The address space a run may take, as in bad_input_test: the command needs a few MiB, a pipe's
// bytes the rest. Under the sanitizers the limits mean nothing, so these runs are left out there.
#if !defined(ARRDUMP_SANITIZED)
TEST(Arr2json, RunsOutOfMemoryAndRefusesLongPipesAsArrdumpDoes) {
    // Two sizes on either side of the limit. Exactly pipe_limit bytes are allowed, so with 32 MiB
    // of address space the run ends for lack of memory. One byte more, with room for the limit and
    // 8 MiB besides, must be refused for its length and not for memory. The shift by 10 turns
    // bytes into the KiB that the option counts in.
    Bytes bytes = encode(arrdump::fixture::demo());
    for (const auto& [size, limit_kib, line] :
         {std::tuple{cli::pipe_limit, 32L * 1024, "-: Cannot allocate memory\n"},
          std::tuple{cli::pipe_limit + 1, static_cast<long>(cli::pipe_limit >> 10) + 8 * 1024,
                     "- is too large to read from a pipe\n"}}) {
        SCOPED_TRACE(line);
        RunOptions options;
        // Growing fills with zeros behind the demo file. The second round adds one byte to what
        // the first left.
        bytes.resize(size);
        options.stdin_pipe = bytes;
        options.memory_limit_kib = limit_kib;
        const Result dump = run_arrdump({"-"}, options);
        const Result json = arr2json({"-"}, options);
        EXPECT_EQ(dump.err, line);
        EXPECT_EQ(json.err, "arr2json: " + std::string(line));
        EXPECT_EQ(json.status, 1);
    }
}
#endif

// A large file cut while arr2json reads it: whenever the cut lands, the document ends either
// naming the bytes it was made from, or in the line that says the file shrank, and then it
// names none, so that no document passes for one of bytes the file never held.
TEST(Arr2json, EndsTheDocumentOfAFileCutWhileItIsReadInItsLine) {
    const TempDir dir;
    const std::string file = dir.write("big.arr", encode(arrdump::fixture::demo()));
    // 64 MiB, or 67108864 bytes. Everything behind the demo's own bytes is zeros, and the size is
    // there to make reading and writing last long enough for the cut to land in between.
    constexpr std::uintmax_t size = std::uintmax_t{64} << 20;
    std::filesystem::resize_file(file, size); // sparse: quick to make
    const std::string end = dir.file("end");
    const std::string status = dir.file("status");
    // $0 is the binary, $1 the file, $2 takes the document's last 300 bytes and $3 the exit
    // status. The status is echoed inside the braces because a pipeline's own status is that of
    // tail. The echo also comes before tail sees the end of its input, so both files are complete
    // when wait returns. The 300 bytes must be enough for the whole ending checked below, the path
    // in it included.
    const std::string script = "{ \"$0\" \"$1\"; echo $? >\"$3\"; } | tail -c 300 >\"$2\" & "
                               "sleep 0.01; truncate -s 1000 \"$1\"; wait $!";
    const Result run = run_program("/bin/sh", {"-c", script, ARR2JSON_BINARY, file, end, status});
    // This is the shell's status, which wait takes from tail. How arr2json ended stands in the
    // status file.
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string ending = read_file(end);
    if (read_file(status) == "0\n") {
        // Whole: read before the cut, or after it, when it landed before the file was opened.
        const auto names = [&](std::uintmax_t bytes) {
            return ending.find(",\"source\":{\"size\":" + std::to_string(bytes) + ",") !=
                   std::string::npos;
        };
        // Either size is right, as the program may have opened the file before or after the cut.
        // The 1000 must stay the same number as in the script's truncate.
        EXPECT_TRUE(names(size) || names(1000)) << ending;
    } else {
        // The complaint has to be the last member and the object has to be closed behind it, so
        // that even a document broken off midway parses as JSON.
        EXPECT_EQ(read_file(status), "1\n");
        EXPECT_TRUE(ending.ends_with(",\"error\":\"" + file +
                                     " is cut short: it shrank while it was read\"}\n"))
            << ending;
        EXPECT_EQ(ending.find("\"source\""), std::string::npos) << ending;
    }
}

// A missing file and a folder stand between two good inputs. Both failures must be reported in the
// order of the arguments, the later input must still be read, and the status must be 1 for the
// whole run.
TEST(Arr2json, WritesOneLinePerInput) {
    const TempDir dir;
    const std::string demo = dir.write("demo.arr", encode(arrdump::fixture::demo()));
    RunOptions options;
    options.stdin_file = demo;
    const Result run = arr2json({demo, dir.file("missing.arr"), dir.path(), "-"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "arr2json: " + dir.file("missing.arr") +
                           ": No such file or directory\narr2json: " + dir.path() +
                           ": Is a directory\n");
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 4u);
    // The whole tree is compared, so a file that cannot be opened gives a path and an error and no
    // other member.
    EXPECT_EQ(Tree::parse(lines[1]),
              Tree({{"path", dir.file("missing.arr")},
                    {"error", dir.file("missing.arr") + ": No such file or directory"}}));
    // The first and the last input hold the same bytes but go by different names, so only their
    // arrangements are compared and not the whole documents.
    EXPECT_EQ(Tree::parse(lines[3])["arrangements"], Tree::parse(lines[0])["arrangements"]);
}

TEST(Arr2json, IndentsWhenAskedTo) {
    const TempDir dir;
    const std::string demo = dir.write("demo.arr", encode(arrdump::fixture::demo()));
    const Result pretty = arr2json({"--pretty", demo});
    const Result compact = arr2json({demo});
    EXPECT_EQ(pretty.status, 0);
    // The number is only a floor that tells an indented document from the compact one, which is a
    // single line. The equal trees below show that the option changes nothing but white space.
    EXPECT_GT(lines_of(pretty.out).size(), 500u);
    EXPECT_EQ(Tree::parse(pretty.out), Tree::parse(compact.out));
}

// One command line and what must come of it. The error text is compared whole, but out is only a
// beginning, so that a help text may go on behind its usage line. An empty out means that nothing
// may be printed at all.
struct CommandCase {
    std::vector<std::string> args;
    int status;
    std::string out; // the start of standard output
    std::string err;
};

// Runs a table of command lines through either program. The command comes as a function of the
// arguments alone, so both tools share this check.
void expect_command(const std::function<Result(const std::vector<std::string>&)>& command,
                    const std::vector<CommandCase>& cases) {
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        const Result run = command(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out.substr(0, c.out.size()), c.out);
        // An empty beginning matches every output, so the check above would pass whatever was
        // printed. This one makes the empty case strict.
        if (c.out.empty()) {
            EXPECT_EQ(run.out, "");
        }
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(Arr2json, AnswersItsCommandLineAsGnuToolsDo) {
    const std::string usage = " (usage: arr2json [--pretty] PATH...)\n";
    // The lambda is needed because a default argument is no part of a function's type: arr2json
    // itself takes two parameters and does not fit a std::function of one. The rows keep two kinds
    // of failure apart, status 2 with the usage for a wrong command line and status 1 for an input
    // that cannot be read. Behind "--" the word --pretty is a path, so it fails as a missing file
    // and not as an option.
    expect_command([](const auto& args) { return arr2json(args); },
                   {
                       {{"--help"}, 0, "usage: arr2json [--pretty] PATH...\n", ""},
                       {{"--version"}, 0, "arr2json (arrdump) 1.0.0\n", ""},
                       {{}, 2, "", "arr2json: no PATH given" + usage},
                       {{"--pretty"}, 2, "", "arr2json: no PATH given" + usage},
                       {{"--prety", "x"}, 2, "", "arr2json: unknown option --prety" + usage},
                       {{"-p"}, 2, "", "arr2json: unknown option -p" + usage},
                       {{"--", "--pretty"},
                        1,
                        R"({"path":"--pretty","error":"--pretty: No such file or directory"})",
                        "arr2json: --pretty: No such file or directory\n"},
                   });
}

TEST(Arr2json, ReportsOutputThatCannotBeWritten) {
    const TempDir dir;
    const std::string demo = dir.write("demo.arr", encode(arrdump::fixture::demo()));
    // /dev/full takes an open but fails each write with ENOSPC. Buffered output may meet that only
    // when it is flushed, so the status has to account for the last flush as well.
    const Result run = arr2json({demo}, writing_to("/dev/full"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "arr2json: write error: No space left on device\n");
}

// --- json2arr --------------------------------------------------------------------------------

struct Bad {
    const char* what;
    std::function<void(Tree&)> change; // applied to the example's document
    std::string line;                  // behind "in.json: "
};

// Each row spoils a good document in one place, and json2arr must name that place and the value
// found there. Every document is tried twice, once with no output file and once with one that must
// keep its contents.
TEST(Json2arr, RefusesBadDocumentsInOneLineAndWritesNothing) {
    const std::string text = arr2json({ARRDUMP_SOURCE_DIR "/examples/demo.arr"}).out;
    const std::vector<Bad> table = {
        {"a wrong type", [](Tree& d) { d["arrangements"][2]["tempo"] = "fast"; },
         "arrangements[2].tempo: \"fast\" is not a number"},
        {"a value out of range", [](Tree& d) { d["arrangements"][2]["tracks"][4]["volume"] = 300; },
         "arrangements[2].tracks[4].volume: 300 is not in 0..255"},
        {"below the range", [](Tree& d) { d["arrangements"][0]["tempo"] = 29; },
         "arrangements[0].tempo: 29 is not in 30..285"},
        {"a fraction", [](Tree& d) { d["arrangements"][0]["tempo"] = 120.5; },
         "arrangements[0].tempo: 120.5 is not a whole number"},
        {"a number too large for any integer", [](Tree& d) { d["header"]["names_size"] = 1e300; },
         "header.names_size: 1e+300 is not in -2147483648..2147483647"},
        {"a fraction for a coded value", [](Tree& d) { d["arrangements"][0]["style"] = 1.5; },
         "arrangements[0].style: 1.5 is not a whole number"},
        {"a whole number with a fraction's digits",
         [](Tree& d) { d["arrangements"][0]["tracks"][0]["volume"] = 100.0; },
         "arrangements[0].tracks[0].volume: 100.0 is not written as a whole number"},
        {"a fraction in a list", [](Tree& d) { d["arrangements"][0]["drum_mapping"][2] = 2.5; },
         "arrangements[0].drum_mapping[2]: 2.5 is not a whole number"},
        {"an unknown member", [](Tree& d) { d["arrangements"][1]["tempp"] = 120; },
         "arrangements[1].tempp: no such member"},
        {"an unknown member at the top", [](Tree& d) { d["Names"] = Tree::array(); },
         "Names: no such member"},
        {"a missing member", [](Tree& d) { d["arrangements"][0].erase("tempo"); },
         "arrangements[0].tempo: missing"},
        {"a missing track member", [](Tree& d) { d["arrangements"][3]["tracks"][7].erase("pan"); },
         "arrangements[3].tracks[7].pan: missing"},
        {"a missing header", [](Tree& d) { d.erase("header"); }, "header: missing"},
        {"a name over 10 bytes", [](Tree& d) { d["names"][1] = "Jazz Club 1"; },
         "names[1]: \"Jazz Club 1\" is longer than 10 bytes"},
        {"a record's name over 10 bytes",
         [](Tree& d) {
             // Eleven letters, over the limit of 10 whether each counts as one byte or as the two
             // it takes in UTF-8.
             d["arrangements"][1]["name"] =
                 "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9";
         },
         "arrangements[1].name: "
         "\"\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\" is longer than 10 "
         "bytes"},
        {"a character above U+00FF", [](Tree& d) { d["names"][0] = "Pop \u20AC"; },
         "names[0]: \"Pop \u20AC\" holds U+20AC, which is above U+00FF"},
        {"a count that disagrees with the names", [](Tree& d) { d["header"]["names_size"] = 50; },
         "names: 4 names, but header.names_size 50 makes 5"},
        {"a count that disagrees with the records",
         [](Tree& d) {
             // A size of 30 at 10 bytes a name makes 3 names. The fourth name goes too, so that
             // header and names agree and the four arrangements are the only thing left to refuse.
             d["header"]["names_size"] = 30;
             d["names"].erase(3);
         },
         "arrangements: 4 arrangements, but header.names_size 30 makes 3"},
        {"an offset that disagrees with the gap", [](Tree& d) { d["header"]["names_offset"] = 40; },
         "gap: 0 bytes, but header.names_offset 40 puts the name table 8 bytes behind the header"},
        {"a table inside the header", [](Tree& d) { d["header"]["names_offset"] = 10; },
         "header.names_offset: 10 puts the name table inside the header"},
        {"a text that no value has",
         [](Tree& d) { d["arrangements"][0]["tracks"][1]["pan"] = "R16"; },
         "arrangements[0].tracks[1].pan: \"R16\" is not a pan position"},
        {"a fallback text", [](Tree& d) { d["arrangements"][3]["style"] = "style??"; },
         "arrangements[3].style: \"style??\" is not a style label"},
        {"a bad wrap-around",
         [](Tree& d) { d["arrangements"][0]["tracks"][0]["wrap_around"] = "sty"; },
         "arrangements[0].tracks[0].wrap_around: \"sty\" is not \"STY\" or a number"},
        {"seven tracks", [](Tree& d) { d["arrangements"][0]["tracks"].erase(7); },
         "arrangements[0].tracks: 7 elements, not 8"},
        {"nine tracks",
         [](Tree& d) {
             // The ninth track is a copy of the first and so good in itself, which leaves the
             // count as the only fault.
             d["arrangements"][0]["tracks"].push_back(d["arrangements"][0]["tracks"][0]);
         },
         "arrangements[0].tracks: more than 8 elements"},
        {"short hexadecimal bytes", [](Tree& d) { d["arrangements"][1]["reserved"] = "1234"; },
         "arrangements[1].reserved: 2 bytes, not 4"},
        {"not hexadecimal", [](Tree& d) { d["tail"] = "0G"; },
         "tail: \"0G\" is not a text of hexadecimal digits, two a byte"},
        {"an odd digit", [](Tree& d) { d["gap"] = "000"; },
         "gap: \"000\" is not a text of hexadecimal digits, two a byte"},
        {"an object for a number", [](Tree& d) { d["arrangements"][0]["drum"] = Tree::object(); },
         "arrangements[0].drum: an object is not a number"},
        {"an array for a name", [](Tree& d) { d["names"][2] = Tree::array(); },
         "names[2]: an array is not a text"},
        {"null for a flag", [](Tree& d) { d["arrangements"][0]["tracks"][3]["muted"] = nullptr; },
         "arrangements[0].tracks[3].muted: null is not true or false"},
        {"another magic", [](Tree& d) { d["header"]["magic"] = "ZEVB"; },
         "header.magic: \"ZEVB\" is not \"ZEVA\""},
        {"the document of a damaged file",
         [](Tree& d) { d["error"] = "demo.arr is truncated: 1 of 4 arrangements read"; },
         "error: \"demo.arr is truncated: 1 of 4 arrangements read\": the document is of a file "
         "that was not read whole; take the member out to write what it holds"},
        {"a source of a negative size", [](Tree& d) { d["source"]["size"] = -1; },
         "source.size: -1 is not in 0..9223372036854775807"},
        {"a digest too short", [](Tree& d) { d["source"]["sha256"] = "abc"; },
         "source.sha256: \"abc\" is not a text of 64 hexadecimal digits"},
        {"a digest of other digits", [](Tree& d) { d["source"]["sha256"] = std::string(64, 'g'); },
         "source.sha256: \"" + std::string(40, 'g') +
             "...\" is not a text of 64 hexadecimal digits"},
        {"a source that is a text", [](Tree& d) { d["source"] = "x"; },
         "source: \"x\" is not an object"},
        {"a source that is an array", [](Tree& d) { d["source"] = Tree::array(); },
         "source: an array is not an object"},
        {"a source with more", [](Tree& d) { d["source"]["md5"] = 1; },
         "source.md5: no such member"},
        {"a source without its digest", [](Tree& d) { d["source"].erase("sha256"); },
         "source.sha256: missing"},
        {"an array for the size", [](Tree& d) { d["source"]["size"] = Tree::array(); },
         "source.size: an array is not a number"},
        {"an object for the digest", [](Tree& d) { d["source"]["sha256"] = Tree::object(); },
         "source.sha256: an object is not a text of 64 hexadecimal digits"},
        {"an array for the document", [](Tree& d) { d = Tree::array(); },
         "the document: an array is not an object"},
        {"a number for the document", [](Tree& d) { d = 5; }, "the document: 5 is not an object"},
    };
    const TempDir dir;
    const std::string out = dir.file("out.arr");
    const std::string kept = "not to be changed";
    for (const Bad& bad : table) {
        SCOPED_TRACE(bad.what);
        // Parsed anew for each row, so that one row's change does not reach the next.
        Tree doc = Tree::parse(text);
        bad.change(doc);
        const std::string in = dir.write("in.json", bytes_of(doc.dump()));
        // The second half of the previous round left an out.arr behind. Without this removal the
        // check that a refused document creates no file would find that one.
        std::filesystem::remove(out);
        const Result run = json2arr({"-o", out, in});
        EXPECT_EQ(run.status, 1);
        // The rows give their lines as plain text, some with letters beyond ASCII. cli::printable
        // turns them into the form in which the program writes them to standard error.
        EXPECT_EQ(run.err, "json2arr: " + in + ": " + cli::printable(bad.line) + "\n");
        EXPECT_FALSE(std::filesystem::exists(out));
        // The same refusal with a file in place: its old contents must stay. A program that opened
        // its output before it had checked the document would have emptied it by now.
        dir.write("out.arr", bytes_of(kept));
        EXPECT_EQ(json2arr({"-o", out, in}).status, 1);
        EXPECT_EQ(read_file(out), kept);
        // Just the two files written here may be in the folder, so a refusal leaves no temporary
        // file beside the output.
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"in.json", "out.arr"}));
    }
}

// Texts that are not a document, or not one alone; also given twice, which a tree would hide.
TEST(Json2arr, RefusesTextsThatAreNotOneDocument) {
    const std::string text = arr2json({ARRDUMP_SOURCE_DIR "/examples/demo.arr"}).out;
    std::string twice = text;
    // 11 is the length of "tempo":120 with its quotes. The first match lies in the first
    // arrangement, which is why the refusal names arrangements[0].
    twice.replace(twice.find("\"tempo\":120"), 11, "\"tempo\":120,\"tempo\":130");
    // Where no string is open, whatever the length of the path that the text begins with.
    const std::size_t cut = text.find("\"arrangements\":[") + std::strlen("\"arrangements\":[");
    // Each input stands beside the line it must give, without the program's name and the input's.
    // Columns count from 1 and point at the first character that does not belong, or one past the
    // last when the text just ends: {"path":tru has 11 characters, so its end is reported at
    // column 12. Input that is JSON but does not fit the form is named by its member, with no line
    // or column.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"", "line 1, column 1: the text holds no document"},
        {"{\"path\": x}", "line 1, column 10: path: x is not a JSON value"},
        {"{\n  \"path\": \"a\",\n  oops\n}",
         "line 3, column 3: not JSON: oops where a member's name in double quotes belongs"},
        // Cut short, whatever the member last read: never blamed on the form.
        {"{\"a\":", "line 1, column 6: the text ends inside the document"},
        {"{\"header\":{\"magic\":\"ZEVB\"", "line 1, column 26: the text ends inside the document"},
        {"{\"path\":\"a", "line 1, column 11: the document ends inside a text"},
        {"{\"path\":\"a\\u00", "line 1, column 15: the document ends inside a text"},
        {"{\"path\":tru", "line 1, column 12: the text ends inside the document"},
        {"{\"path\":-", "line 1, column 10: the text ends inside the document"},
        // Not JSON, in JSON's own terms.
        {"{\"path\" \"a\"}", "line 1, column 9: not JSON: \"a\" where a colon belongs"},
        {"{\"path\":\"a\" \"b\"}", "line 1, column 13: not JSON: \"b\" where a comma or } belongs"},
        {"{\"names\":[\"a\" \"b\"]}",
         "line 1, column 15: not JSON: \"b\" where a comma or ] belongs"},
        {"{\"path\":,}", "line 1, column 9: not JSON: , where a value belongs"},
        {"{\"path\":\"a\tb\"}",
         "line 1, column 11: not JSON: the control character \\x09 in a text, "
         "where JSON has it only as an escape"},
        {"{\"path\":\"\\q\"}", "line 1, column 10: not JSON: \\q is not an escape"},
        {"{\"path\":\"\\u12x4\"}",
         "line 1, column 10: not JSON: \\u without four hexadecimal digits behind it"},
        // A byte order mark, which JSON does not allow before a document, said as such.
        {"\xEF\xBB\xBF{\"path\":\"a\"}",
         "line 1, column 1: a byte order mark is not allowed at the start of a JSON text"},
        {"\xFF\xFE{\0", "line 1, column 1: a byte order mark of UTF-16 is not allowed at the "
                        "start of a JSON text, which is UTF-8"},
        {"{\"path\":\"a\",\xEF\xBB\xBF\"names\":[]}",
         "line 1, column 13: not JSON: a byte order mark where a member's name in double quotes "
         "belongs"},
        // A lone surrogate is JSON but no text: refused as the member's value, named.
        {"{\"path\":\"\\uD800\"}", "path: \\uD800 is a lone surrogate: the first half of a "
                                   "UTF-16 pair without the second"},
        {"{\"path\":\"ab\\uDC00\\u0041\"}", "path: \\uDC00 is a lone surrogate: the second half of "
                                            "a UTF-16 pair without the first"},
        {"{\"path\":\"\\udbff\\u0041\"}", "path: \\udbff is a lone surrogate: the first half of a "
                                          "UTF-16 pair without the second"},
        {"{\"names\":[\"a\",\"\\uDFFF\"]}", "names[1]: \\uDFFF is a lone surrogate: the second "
                                            "half of a UTF-16 pair without the first"},
        {"{\"header\":{\"\\uD800\":1}}", "header: \\uD800 in a member's name is a lone surrogate: "
                                         "the first half of a UTF-16 pair without the second"},
        // A surrogate pair is one code point, here one that no name holds.
        {"{\"names\":[\"\\uD83D\\uDE00\"]}",
         "names[0]: \"\\xF0\\x9F\\x98\\x80\" holds U+1F600, which is above U+00FF"},
        {"{\"path\": \"\xC3\"}",
         "line 1, column 11: not JSON: a text holds bytes that are not UTF-8"},
        {"{\"path\": \"\xED\xA0\x80\"}",
         "line 1, column 11: not JSON: a text holds bytes that are not UTF-8"},
        {"{\"path\":True}", "line 1, column 9: path: True is not a JSON value"},
        {"{\"path\":nul}", "line 1, column 12: path: nul is not a JSON value"},
        {"{\"path\":01}", "line 1, column 10: path: 01 is not a number"},
        {"{\"path\":1.}", "line 1, column 11: path: 1. is not a number"},
        // A member refused, and then the text is not JSON: that is said first.
        {"{\"Path\":1 x}", "line 1, column 11: not JSON: x where a comma or } belongs"},
        {text + text, "line 2, column 1: something other than white space behind the document"},
        {text.substr(0, text.size() - 2) + "} x",
         "line 1, column " + std::to_string(text.size() + 1) +
             ": something other than white space behind the document"},
        // The parser would end at the NUL byte.
        {text.substr(0, text.size() - 1) + std::string("\0garbage {{{[", 13),
         "line 1, column " + std::to_string(text.size()) +
             ": something other than white space behind the document"},
        {text.substr(0, 20) + std::string("\0", 1) + text.substr(20),
         "line 1, column 21: a NUL byte, which a JSON text cannot hold"},
        {text.substr(0, cut),
         "line 1, column " + std::to_string(cut + 1) + ": the text ends inside the document"},
        {twice, "arrangements[0].tempo: given twice"},
    };
    for (const auto& [input, line] : table) {
        SCOPED_TRACE(line);
        RunOptions options;
        // Sent through a pipe by length, so that the rows with a NUL byte arrive whole. Without a
        // JSON argument the program reads standard input, and its messages call it "-".
        options.stdin_pipe = bytes_of(input);
        const Result run = json2arr({}, options);
        EXPECT_EQ(run.status, 1);
        // This has to stop the test. For an empty text, find gives npos and size() - 1 wraps to
        // the same value, so the check for one line would pass on no message at all.
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line";
        // Unlike the table of changed documents, these rows already hold the escaped form, such as
        // \xF0 for a byte, so nothing is converted here.
        EXPECT_EQ(run.err, "json2arr: -: " + line + "\n");
        EXPECT_EQ(run.out, "");
    }
}

// Numbers as a person may write them, which no JSON library writes: each named by its member,
// in the form's own words.
TEST(Json2arr, NamesNumbersThatAreNotTheFieldsOwn) {
    const std::string text = arr2json({ARRDUMP_SOURCE_DIR "/examples/demo.arr"}).out;
    // "tempo": has 8 characters, so at is the offset of the first digit of 120, counted from 0.
    const std::size_t at = text.find("\"tempo\":120") + 8;
    // The place of the second character of the number, since columns count from 1. If at were 100,
    // the first digit would be at column 101 and this would say 102: the x of 0x78, or the second
    // 0 of 00, where the text stops being a JSON number.
    const std::string place = "line 1, column " + std::to_string(at + 2) + ": ";
    // Only the forms that JSON itself does not allow carry a line and column. The others are valid
    // numbers, however large, and are refused by the field's range in the digits they were written
    // with. -0 is the exception: it is read as the integer 0 and shown so.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"1e400", "arrangements[0].tempo: 1e400 is not in 30..285"},
        {"-1e30", "arrangements[0].tempo: -1e30 is not in 30..285"},
        {"18446744073709551616", "arrangements[0].tempo: 18446744073709551616 is not in 30..285"},
        {"1.5", "arrangements[0].tempo: 1.5 is not a whole number"},
        {"0x78", place + "arrangements[0].tempo: 0x78 is not a number: JSON numbers are decimal"},
        {"0x1F", place + "arrangements[0].tempo: 0x1F is not a number: JSON numbers are decimal"},
        // Integers of every length around the 8 bytes that are read at once, and their signs.
        {"7", "arrangements[0].tempo: 7 is not in 30..285"},
        {"-0", "arrangements[0].tempo: 0 is not in 30..285"},
        {"00", place + "arrangements[0].tempo: 00 is not a number"},
        {"286", "arrangements[0].tempo: 286 is not in 30..285"},
        {"1234567", "arrangements[0].tempo: 1234567 is not in 30..285"},
        {"12345678", "arrangements[0].tempo: 12345678 is not in 30..285"},
        {"-12345678", "arrangements[0].tempo: -12345678 is not in 30..285"},
        {"123456789", "arrangements[0].tempo: 123456789 is not in 30..285"},
        {"999999999999999999", "arrangements[0].tempo: 999999999999999999 is not in 30..285"},
        {"9999999999999999999", "arrangements[0].tempo: 9999999999999999999 is not in 30..285"},
        {"-9223372036854775809", "arrangements[0].tempo: -9223372036854775809 is not in 30..285"},
    };
    for (const auto& [number, line] : table) {
        SCOPED_TRACE(number);
        RunOptions options;
        // The new number takes the place of the three characters of 120. It is put in as text
        // because a tree would write it in its own form, or could not hold it.
        options.stdin_pipe = bytes_of(text.substr(0, at) + number + text.substr(at + 3));
        const Result run = json2arr({}, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "json2arr: -: " + line + "\n");
        EXPECT_EQ(run.out, "");
    }
}

// Without header.names_size the names give it, so that an arrangement can be taken out by
// taking out its name and record: the file is the one the fixture writer makes without it.
TEST(Json2arr, MakesTheNamesSizeFromTheNames) {
    const TempDir dir;
    arrdump::fixture::ArrangementFile file = arrdump::fixture::demo();
    const std::string text = arr2json({dir.write("demo.arr", encode(file))}).out;
    Tree doc = Tree::parse(text);
    // Left in, the size would still count four names, and the document would be refused for
    // disagreeing with the three that remain.
    doc["header"].erase("names_size");
    // The name and the record go from the same index, so the two lists stay matched, and the
    // fixture's lists below lose the same entry.
    doc["names"].erase(1);
    doc["arrangements"].erase(1);
    const std::string out = dir.file("out.arr");
    Result run = json2arr({"-o", out, dir.write("in.json", bytes_of(doc.dump()))});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    file.names.erase(file.names.begin() + 1);
    file.records.erase(file.records.begin() + 1);
    const Bytes expected = encode(file);
    EXPECT_EQ(read_file(out), std::string(expected.begin(), expected.end()));
    // The names and the records must still agree.
    doc["arrangements"].erase(0);
    // Now two records stand against three names. The complaint speaks of the names and not of
    // header.names_size, since the document gives no such member.
    run = json2arr({"-o", out, dir.write("in.json", bytes_of(doc.dump()))});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "json2arr: " + dir.file("in.json") +
                           ": arrangements: 2 arrangements, but there are 3 names\n");
}

TEST(Json2arr, ReplacesOutWholeAndKeepsItsPermissions) {
    const TempDir dir;
    const std::string demo = dir.write("demo.arr", encode(arrdump::fixture::demo()));
    const std::string json = dir.file("demo.json");
    ASSERT_EQ(arr2json({demo}, writing_to(json)).status, 0);
    const std::string out = dir.write("out.arr", bytes_of("old"));
    // 0640 is neither the 0600 of a usual temporary file nor the 0644 of a new file under the
    // common umask. If the output has it afterwards, it was carried over from the file that was
    // replaced.
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    const Result run = json2arr({"-o", out, json});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(out), read_file(demo));
    struct stat status {};
    ASSERT_EQ(stat(out.c_str(), &status), 0);
    // The mask keeps the permission bits and drops the file's type, which st_mode holds as well.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // The new contents must not leave a temporary file beside the output.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"demo.arr", "demo.json", "out.arr"}));
    // A link to OUT stays a link, and OUT is replaced.
    const std::string link = dir.file("link.arr");
    ASSERT_EQ(symlink(out.c_str(), link.c_str()), 0);
    // The old contents come back first. Otherwise the file would already hold the right bytes, and
    // a run through the link that wrote nothing would pass.
    dir.write("out.arr", bytes_of("old"));
    EXPECT_EQ(json2arr({"-o", link, json}).status, 0);
    struct stat link_status {};
    // lstat looks at the link itself. stat would follow it and report a regular file even where
    // the link was still in place.
    ASSERT_EQ(lstat(link.c_str(), &link_status), 0);
    EXPECT_TRUE(S_ISLNK(link_status.st_mode));
    EXPECT_EQ(read_file(out), read_file(demo));
    std::filesystem::remove(link);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"demo.arr", "demo.json", "out.arr"}));
    // -oOUT, and a device that must stay one.
    EXPECT_EQ(json2arr({"-o" + dir.file("joined.arr"), json}).status, 0);
    EXPECT_EQ(read_file(dir.file("joined.arr")), read_file(demo));
    EXPECT_EQ(json2arr({"-o", "/dev/null", json}).status, 0);
    // A program that replaces its output by renaming a new file onto it could, with enough rights,
    // turn the device into a regular file. That the device is still a character device shows that
    // it was written to directly.
    ASSERT_EQ(stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    // Standard output, when it is no terminal.
    const Result piped = json2arr({json});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, read_file(demo));
    // A folder that cannot take the new file.
    const Result failed = json2arr({"-o", dir.file("none/out.arr"), json});
    EXPECT_EQ(failed.status, 1);
    // Only the end is compared, so the test does not fix which path the message names, the output
    // or a file to be made beside it.
    EXPECT_TRUE(failed.err.ends_with(": No such file or directory\n")) << failed.err;
}

// The message has two forms. When both names are spelled alike it calls the output the input
// itself. When they differ, as with a link or with "-" for standard input, it gives both names so
// that the user can see which file is meant.
std::string not_written_over(const std::string& out, const std::string& input) {
    if (out == input)
        return "json2arr: " + out + ": the output is the input itself: give -o another file\n";
    return "json2arr: " + out + ": the output is the same file as the input " + input +
           ": give -o another file\n";
}

// The documented round trip, arr2json FILE | ... | json2arr -o FILE, with an edit of FILE
// between the two: the edit is kept unless --force says otherwise. A document of another file,
// or one without its source, writes as ever.
TEST(Json2arr, KeepsAnEditMadeSinceTheDocumentWasMade) {
    const Bytes demo = encode(arrdump::fixture::demo());
    ArrangementFile renamed = arrdump::fixture::demo();
    // Ten letters, as long as the name it replaces, so the file keeps its size. An edit like this
    // shows only in the digest, not in the size.
    renamed.names[0] = "Pop Ballae"; // the same size, other bytes
    const Bytes same_size = encode(renamed);
    const Bytes other_size = encode(arrdump::fixture::plain_file(3));
    const std::string changed = "json2arr: gig.arr changed since this document was made from it; "
                                "--force writes it anyway\n";
    // One round of making a document, changing the file and writing back. err is the whole of
    // standard error, and an empty one also means status 0. written says that the named output
    // must end up with the document's bytes, so it is false for standard output although that run
    // succeeds.
    struct Case {
        std::string what;
        std::optional<Bytes> meanwhile; // what gig.arr holds when json2arr runs; none: removed
        std::vector<std::string> args;  // json2arr's, then the document
        std::string err;
        bool written;
        bool without_source = false;
    };
    const std::vector<Case> table = {
        {"unchanged", demo, {"-o", "gig.arr"}, "", true},
        {"unchanged, by another way there", demo, {"-o", "./sub/../gig.arr"}, "", true},
        {"edited, the same size", same_size, {"-o", "gig.arr"}, changed, false},
        {"edited, another size", other_size, {"-o", "gig.arr"}, changed, false},
        {"edited, by another way there",
         other_size,
         {"-o", "./gig.arr"},
         "json2arr: ./gig.arr changed since this document was made from it; --force writes it "
         "anyway\n",
         false},
        {"edited, through a link",
         other_size,
         {"-o", "link.arr"},
         "json2arr: link.arr changed since this document was made from it; --force writes it "
         "anyway\n",
         false},
        {"removed",
         std::nullopt,
         {"-o", "gig.arr"},
         "json2arr: gig.arr was removed since this document was made from it; --force writes it "
         "anyway\n",
         false},
        {"edited, forced", other_size, {"--force", "-o", "gig.arr"}, "", true},
        {"removed, forced", std::nullopt, {"-o", "gig.arr", "--force"}, "", true},
        {"edited, a document without its source", other_size, {"-o", "gig.arr"}, "", true, true},
        {"to another file", other_size, {"-o", "other.arr"}, "", true},
        {"to standard output", other_size, {"-o", "-"}, "", false},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        const TempDir dir;
        // The folder has to exist for ./sub/../gig.arr to lead anywhere, as the system resolves
        // sub before it goes back up.
        std::filesystem::create_directory(dir.file("sub"));
        dir.write("gig.arr", demo);
        // The link's target is a relative name, so it leads to whatever gig.arr is at the time,
        // also after that file is removed and made again.
        ASSERT_EQ(symlink("gig.arr", dir.file("link.arr").c_str()), 0);
        RunOptions here;
        // Both programs run in this folder. The document names its file as plain gig.arr, and that
        // name and the one behind -o must be looked up from the same place.
        here.directory = dir.path();
        const Result made = arr2json({"gig.arr"}, here);
        ASSERT_EQ(made.status, 0);
        Tree doc = Tree::parse(made.out);
        if (c.without_source) doc.erase("source");
        const std::string json = dir.write("gig.json", bytes_of(doc.dump()));
        // other.arr gets the same contents as gig.arr. For the row that writes there, the output
        // thus exists and differs from the document's source, yet it is overwritten without
        // complaint because the document was not made from it.
        for (const std::string name : {"gig.arr", "other.arr"}) {
            // The file is removed and made anew even in the unchanged rows. So the same bytes must
            // count as unchanged although the file itself is a new one.
            std::filesystem::remove(dir.file(name));
            if (c.meanwhile) dir.write(name, *c.meanwhile);
        }
        std::vector<std::string> args = c.args;
        args.push_back(json);
        const Result run = json2arr(args, here);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.err.empty() ? 0 : 1);
        // The output's name follows -o, which is at index 0 or, behind a leading --force, at index
        // 1. A --force at the end does not move it.
        const std::string out = c.args[c.args[0] == "--force" ? 2 : 1];
        if (out == "-") {
            // Standard output is no file that could have been edited, so the document's bytes go
            // there whatever gig.arr holds by now.
            EXPECT_EQ(run.out, std::string(demo.begin(), demo.end()));
        } else if (c.written) {
            EXPECT_EQ(bytes_of(read_file(dir.file(out))), demo);
        } else if (c.meanwhile) {
            // After a refusal the edit must still be there, byte for byte. For link.arr the read
            // goes through the link to gig.arr.
            EXPECT_EQ(bytes_of(read_file(dir.file(out))), *c.meanwhile);
        } else {
            // A file that was removed must not come back through a refused run.
            EXPECT_FALSE(std::filesystem::exists(dir.file(out)));
        }
    }
}

TEST(Json2arr, NeverWritesOverItsInput) {
    const TempDir dir;
    const std::string demo = dir.write("demo.arr", encode(arrdump::fixture::demo()));
    const std::string json = dir.file("demo.json");
    ASSERT_EQ(arr2json({demo}, writing_to(json)).status, 0);
    const std::string before = read_file(json);
    // A hard link is a second name for the same file and cannot be told by resolving paths. It is
    // caught only when the files themselves are compared, for instance by device and inode.
    ASSERT_EQ(link(json.c_str(), dir.file("other-name.json").c_str()), 0);
    ASSERT_EQ(symlink(json.c_str(), dir.file("link.json").c_str()), 0);
    for (const std::string& out :
         {json, dir.file("other-name.json"), dir.file("link.json"), dir.path() + "/./demo.json"}) {
        SCOPED_TRACE(out);
        const Result run = json2arr({"-o", out, json});
        EXPECT_EQ(run.status, 1);
        // The first round passes the input's own name and so expects the shorter message. The
        // other three reach the same file by another name and expect both names in it.
        EXPECT_EQ(run.err, not_written_over(out, json));
        EXPECT_EQ(read_file(json), before);
    }
    RunOptions options;
    // Here the input has no name on the command line, so the clash must be found from the open
    // descriptor.
    options.stdin_file = json;
    const Result run = json2arr({"-o", json}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, not_written_over(json, "-"));
    EXPECT_EQ(read_file(json), before);
}

TEST(Json2arr, WritesNoArrangementFileToATerminal) {
    // Opens the controlling side of a pseudo-terminal, whose other side can then serve the program
    // as a real terminal. O_NOCTTY keeps it from becoming the test's own controlling terminal.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // The other side can be opened only after grantpt and unlockpt, in this order.
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const Result run =
        json2arr({ARRDUMP_SOURCE_DIR "/examples/demo.json"}, writing_to(ptsname(terminal)));
    // Closed only after the run, since the program's side is a working terminal only while this
    // one is open. It comes before the checks so that it happens whatever they find.
    close(terminal);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "json2arr: an arrangement file is not written to a terminal: give -o OUT "
                       "or redirect standard output\n");
}

TEST(Json2arr, AnswersItsCommandLineAsGnuToolsDo) {
    const std::string usage = " (usage: json2arr [-o OUT] [--no-wait] [--force] [JSON])\n";
    // An empty name behind -o counts as none, and an option given twice is refused rather than the
    // last one winning. A missing input is no mistake in the command line, so it gives status 1
    // and no usage.
    expect_command(
        [](const auto& args) { return json2arr(args); },
        {
            {{"--help"}, 0, "usage: json2arr [-o OUT] [--no-wait] [--force] [JSON]\n", ""},
            {{"--force", "--force"}, 2, "", "json2arr: --force given twice" + usage},
            {{"--version"}, 0, "json2arr (arrdump) 1.0.0\n", ""},
            {{"-o"}, 2, "", "json2arr: -o needs a file name" + usage},
            {{"-o", ""}, 2, "", "json2arr: -o needs a file name" + usage},
            {{"-o", "a", "-o", "b"}, 2, "", "json2arr: -o given twice" + usage},
            {{"a.json", "b.json"}, 2, "", "json2arr: more than one JSON input" + usage},
            {{"--out", "x"}, 2, "", "json2arr: unknown option --out" + usage},
            {{"missing.json"}, 1, "", "json2arr: missing.json: No such file or directory\n"},
        });
}

} // namespace
