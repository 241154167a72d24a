// json2arr [-o OUT] [JSON]: the arrangement file that a JSON document of arr2json describes.
#include "catalog/catalog.hpp"
#include "cli/input.hpp"
#include "cli/output.hpp"
#include "cli/program.hpp"
#include "cli/text.hpp"
#include "instrument/expected.hpp"
#include "instrument/place.hpp"
#include "instrument/sha256.hpp"
#include "instrument/storage.hpp"
#include "json/document.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace {

using namespace cli;

constexpr const char* usage = "usage: json2arr [-o OUT] [--no-wait] [--force] [JSON]";

constexpr const char* help = R"(usage: json2arr [-o OUT] [--no-wait] [--force] [JSON]
Writes the arrangement file that the JSON document describes, as arr2json writes it: to OUT,
or to standard output when that is not a terminal. JSON is a file holding one document;
without it, or as -, standard input. Each value may be given as its text or as its number.

  -o OUT     write the file to OUT, replacing it whole (- for standard output), under the
             edit lock that arrtool takes
  --no-wait  refuse at once where another edit holds OUT, instead of waiting for it
  --force    write OUT even where it changed since the document was made from it
  --help     show this help and exit
  --version  show the version and exit

A document that does not describe a whole file gets one line on standard error naming the
member that is wrong; then nothing is written and OUT stays as it was. json2arr never writes
over its own input, nor over an edit made meanwhile: where the document was made from OUT
(its path), OUT is written only while it still holds the bytes that the document's member
"source" names. Exit status: 0 when the file was written, 1 when not, 2 on misuse.
)";

constexpr Program program{"json2arr", usage, help};

int misuse(const std::string& problem) { return cli::misuse(program, problem); }

// "json2arr: LINE" on standard error, the path that begins it shown as messages show paths.
int failed(const std::string& line, std::string_view path) {
    say(program.name, with_shown_path(line, path));
    return exit_failure;
}

// The processors that this process may run on, which a large document is read on at once.
unsigned processors() {
    constexpr unsigned most = 8; // beyond them, the pieces are too small to gain
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::clamp(static_cast<unsigned>(CPU_COUNT(&set)), 1U, most);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct Arguments {
    std::optional<std::string> out; // standard output when none, or "-"
    std::string input = "-";
    bool wait = true;
    bool force = false;

    bool to_standard_output() const { return !out || *out == "-"; }
};

// Takes OUT from "-oOUT", or from "-o OUT" (moving i on): 0, or the status of a misuse.
int take_out(Arguments& arguments, int& i, int argc, char** argv) {
    const std::string_view arg = argv[i];
    if (arguments.out) return misuse("-o given twice");
    if (arg.size() > 2)
        arguments.out = std::string(arg.substr(2));
    else if (i + 1 < argc)
        arguments.out = argv[++i];
    if (!arguments.out || arguments.out->empty()) return misuse("-o needs a file name");
    return 0;
}

// The arguments, or the exit status when they are all that there is to do (--help,
// --version) or they are wrong.
std::variant<Arguments, int> parse(int argc, char** argv) {
    Arguments arguments;
    bool options = true;
    bool input_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (const auto answered =
                       options ? answer_common_option(program, arg) : std::nullopt) {
            return *answered;
        } else if (options && arg == "--no-wait") {
            if (!arguments.wait) return misuse("--no-wait given twice");
            arguments.wait = false;
        } else if (options && arg == "--force") {
            if (arguments.force) return misuse("--force given twice");
            arguments.force = true;
        } else if (options && arg.starts_with("-o")) {
            if (const int status = take_out(arguments, i, argc, argv); status != 0) return status;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return misuse("unknown option " + std::string(arg));
        } else if (input_given) {
            return misuse("more than one JSON input");
        } else {
            arguments.input = arg;
            input_given = true;
        }
    }
    return arguments;
}

// Why the output must not be written, if it must not: it is the input (known by its device
// and inode, whatever name reaches it), or standard output that is closed or a terminal.
std::optional<std::string> refusal(const Arguments& arguments, std::FILE* input) {
    const bool to_stdout = arguments.to_standard_output();
    const StandardOutput output = to_stdout ? standard_output() : StandardOutput::usable;
    if (output == StandardOutput::closed)
        return "standard output is closed: give -o OUT or redirect standard output";
    struct stat source {};
    struct stat target {};
    const bool found =
        to_stdout ? fstat(STDOUT_FILENO, &target) == 0 : stat(arguments.out->c_str(), &target) == 0;
    if (found && fstat(fileno(input), &source) == 0 && S_ISREG(source.st_mode) &&
        same_file(source, target)) {
        // Writing would destroy the document before it is read whole.
        const std::string named = to_stdout ? "standard output" : shown_path(*arguments.out);
        if (!to_stdout && *arguments.out == arguments.input)
            return named + ": the output is the input itself: give -o another file";
        return named + ": the output is the same file as the input " + shown_path(arguments.input) +
               ": give -o another file";
    }
    if (output == StandardOutput::terminal)
        return "an arrangement file is not written to a terminal: give -o OUT or redirect "
               "standard output";
    return std::nullopt;
}

// Whether the document was made from out: its path names the same place, whatever the way
// there (./gig.arr, a link). Not by the file's identity: an edit replaces the file whole.
bool made_from(const arrjson::File& file, const std::string& out) {
    if (!file.path || *file.path == "-") return false;
    if (*file.path == out) return true;
    std::error_code from_error;
    std::error_code out_error;
    const auto from = std::filesystem::weakly_canonical(*file.path, from_error);
    const auto to = std::filesystem::weakly_canonical(out, out_error);
    return !from_error && !out_error && from == to;
}

struct ReadFailed {
    int error; // errno
};

// Whether the file open at descriptor holds the bytes of origin, read from its start to its end
// (no further than one byte more than origin's size), or why it could not be read.
instrument::Expected<bool, ReadFailed> holds(int descriptor, const arrjson::Origin& origin) {
    instrument::Sha256 digest;
    std::uint64_t size = 0;
    std::array<std::uint8_t, std::size_t{1} << 16> chunk{};
    for (;;) {
        const ssize_t got = read(descriptor, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return ReadFailed{errno};
        if (got == 0) return arrjson::Origin{size, digest.finish()} == origin;
        size += static_cast<std::uint64_t>(got);
        if (size > origin.size) return false;
        digest.add(std::span(chunk.data(), static_cast<std::size_t>(got)));
    }
}

// Why out must not be replaced by a document made from it, if it must not: it no longer
// holds the bytes that the document names. Only a regular file holds bytes to compare; a FIFO
// or a device is written as it stands, and never opened here, where a writer may wait on it.
std::optional<std::string> changed_since(const arrjson::Origin& origin, const std::string& out) {
    // Each line begins with out as given, which failed() shows as messages show paths.
    const std::string since = " since this document was made from it; --force writes it anyway";
    const std::string changed = out + " changed" + since;
    struct stat status {};
    if (stat(out.c_str(), &status) != 0)
        return errno == ENOENT ? out + " was removed" + since : errno_line(out, errno);
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    const int descriptor = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return errno == ENOENT ? out + " was removed" + since : errno_line(out, errno);
    std::optional<std::string> found;
    if (fstat(descriptor, &status) != 0) {
        found = errno_line(out, errno);
    } else if (S_ISREG(status.st_mode)) {
        const auto held = holds(descriptor, origin);
        if (!held)
            found = errno_line(out, held.error().error);
        else if (!*held)
            found = changed;
    }
    close(descriptor);
    return found;
}

// Writes OUT: a place, where an address whose image is missing is refused, and one inside an
// image or a floppy is written there, under the image's lock.
int write_out(const Arguments& arguments, const arrjson::File& file, std::string_view bytes) {
    const std::string& out = *arguments.out;
    const auto place = instrument::parse_place(out);
    if (!place) return failed(instrument::message(place.error().path, place.error()), out);
    if (place->on_volume()) {
        auto decoded = instrument::ArrangementFile::parse(file.bytes);
        if (!decoded) return failed(instrument::message(out, decoded.error()), out);
        instrument::EditOptions options;
        options.wait = arguments.wait;
        options.waiting = [&out] {
            say(program.name, instrument::waiting_message(shown_path(out)));
        };
        const auto saved = instrument::save(*place, *decoded, options);
        if (!saved)
            return failed(instrument::message(saved.error().path, saved.error()),
                          saved.error().path);
        catalog::note_written(out);
        return exit_success;
    }
    // The lock of every edit, so that an edit of OUT between its reading and replacing
    // cannot write over this file unseen, nor this one over that edit's.
    instrument::EditLock lock;
    const instrument::LockOptions options{
        arguments.wait,
        [&out] { say(program.name, instrument::waiting_message(shown_path(out))); }};
    if (const auto locked = lock.acquire(out, options); !locked)
        return failed(instrument::message(out, locked.error()), out);
    if (file.source && !arguments.force && made_from(file, out))
        if (const auto changed = changed_since(*file.source, out)) return failed(*changed, out);
    const auto written = instrument::replace_file(out, bytes);
    if (!written) return failed(instrument::message(out, written.error()), out);
    lock.release();
    catalog::note_written(out);
    return exit_success;
}

int run(int argc, char** argv) {
    hold_standard_descriptors();
    const auto parsed = parse(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const Arguments& arguments = std::get<Arguments>(parsed);

    InputFile input(arguments.input);
    const std::string& path = arguments.input;
    if (input.stream() == nullptr) return failed(errno_line(path, input.error()), path);
    Input text;
    const std::optional<std::string> refused = refusal(arguments, input.stream());
    // Mapped: the document is parsed whole before anything is written, so a file cut
    // meanwhile is known to be cut before it could pass for whole.
    const Read read = refused ? Read{} : text.map(input.stream());
    input.close();
    if (refused) return failed(*refused, "");
    if (const std::string line = read.line(path); !line.empty()) return failed(line, path);

    const arrjson::File file = arrjson::from_json(text.bytes(), {processors()});
    if (text.shrank()) return failed(Read{0, false, true}.line(path), path);
    if (!file.error.empty()) return failed(path + ": " + file.error, path);
    const std::string_view bytes(reinterpret_cast<const char*>(file.bytes.data()),
                                 file.bytes.size());
    if (!arguments.to_standard_output()) return write_out(arguments, file, bytes);
    if (const int cause = write_all(stdout, bytes); cause != 0)
        return fail(write_error_line(program.name, cause));
    return exit_success;
}

} // namespace

int main(int argc, char** argv) { return cli::guarded("json2arr", run, argc, argv); }
