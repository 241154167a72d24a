// arr2json [--pretty] PATH...: the JSON form of each arrangement file, one document a line.
#include "cli/input.hpp"
#include "cli/program.hpp"
#include "cli/text.hpp"
#include "instrument/arrangement.hpp"
#include "json/document.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace cli;

constexpr const char* usage = "usage: arr2json [--pretty] PATH...";

constexpr const char* help = R"(usage: arr2json [--pretty] PATH...
Writes the JSON form of each arrangement file on standard output, one document a line
(JSON Lines): its header, names and arrangements field by field, and every byte that no
field covers, so that json2arr gives the file back. A PATH of - is standard input.

  --pretty   indent each document over several lines
  --help     show this help and exit
  --version  show the version and exit

Exit status: 0 when every file was read whole, 1 when one was not (its document holds what
could be read and the member "error"; standard error has the same line as arrdump's), 2 on
misuse.
)";

constexpr Program program{"arr2json", usage, help};

// Binds this program's usage to the shared function; the qualified call keeps it from being taken
// for this one.
int misuse(const std::string& problem) { return cli::misuse(program, problem); }

// The sink that write_json sends its text to. The length is passed on, so a zero byte does not cut
// the text short.
void put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Writes the document of the input at path, read as the dump reads it: a pipe up to its
// limit, anything else whole. Gives the error line, empty if the file was read whole.
std::string convert(const char* path, bool pretty) {
    InputFile input(path);
    std::string line;
    if (input.stream() == nullptr) {
        line = errno_line(path, input.error());
        put(arrjson::failed_json(path, line, pretty));
        return line;
    }
    // Anything but an arrangement file is known by its header, before the rest is read.
    if (const long start = std::ftell(input.stream()); start >= 0 && can_seek(input.stream())) {
        std::array<std::uint8_t, instrument::header_size> head{};
        const std::size_t got = std::fread(head.data(), 1, head.size(), input.stream());
        if (std::ferror(input.stream()) == 0 && got == head.size() &&
            !instrument::has_magic(instrument::decode_header(head)))
            return arrjson::write_json(std::span(head.data(), got), path, pretty, put);
        if (std::fseek(input.stream(), start, SEEK_SET) != 0) {
            line = errno_line(path, errno);
            put(arrjson::failed_json(path, line, pretty));
            return line;
        }
    }
    // Mapped rather than read: a large file is then never copied. A file that shrinks
    // meanwhile reads as zeros from the cut, which the document then ends in saying.
    Input bytes;
    line = bytes.map(input.stream()).line(path);
    input.close();
    if (!line.empty()) {
        put(arrjson::failed_json(path, line, pretty));
        return line;
    }
    const std::string_view held = bytes.bytes();
    const auto settled = [&] {
        return bytes.shrank() ? Read{0, false, true}.line(path) : std::string();
    };
    return arrjson::write_json(
        std::span(reinterpret_cast<const std::uint8_t*>(held.data()), held.size()), path, pretty,
        put, settled);
}

// All arguments are read before the first file is opened, so misuse leaves no documents on
// standard output.
int run(int argc, char** argv) {
    bool pretty = false;
    bool options = true;
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options && arg == "--") {
            // After "--" an argument that starts with '-' is a path.
            options = false;
        } else if (options && arg == "--pretty") {
            pretty = true;
        } else if (const auto answered =
                       options ? answer_common_option(program, arg) : std::nullopt) {
            return *answered;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is not an option: the length test lets it through to the paths, as
            // standard input.
            return misuse("unknown option " + std::string(arg));
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.empty()) return misuse("no PATH given");

    // One failed file sets the status but does not stop the ones after it.
    int status = exit_success;
    for (const char* path : paths) {
        // The document is already out when convert returns; the newline that ends it is written
        // here, for failed files too.
        const std::string error = convert(path, pretty);
        // A document that cannot be written whole must not pass for one.
        if (const int cause = write_all(stdout, "\n"); cause != 0) {
            std::fprintf(stderr, "%s\n", write_error_line(program.name, cause).c_str());
            // Stops at once, since later documents would go to the same failing output.
            return exit_failure;
        }
        if (!error.empty()) {
            say(program.name, with_shown_path(error, path));
            status = exit_failure;
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv) { return cli::guarded("arr2json", run, argc, argv); }
