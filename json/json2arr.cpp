// json2arr [-o OUT] [JSON]: the arrangement file that a JSON document of arr2json describes.
#include "cli/input.hpp"
#include "cli/program.hpp"
#include "json/document.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace {

using namespace cli;

constexpr const char* usage = "usage: json2arr [-o OUT] [JSON]";

constexpr const char* help = R"(usage: json2arr [-o OUT] [JSON]
Writes the arrangement file that the JSON document describes, as arr2json writes it: to OUT,
or to standard output when that is not a terminal. JSON is a file holding one document;
without it, or as -, standard input. Each value may be given as its text or as its number.

  -o OUT     write the file to OUT, through a new file beside it that replaces OUT whole
  --help     show this help and exit
  --version  show the version and exit

A document that does not describe a whole file gets one line on standard error naming the
member that is wrong; then nothing is written and OUT stays as it was. json2arr never writes
over its own input. Exit status: 0 when the file was written, 1 when not, 2 on misuse.
)";

constexpr Program program{"json2arr", usage, help};

int misuse(const std::string& problem) { return cli::misuse(program, problem); }

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file that is not a regular one (a device, a FIFO) is written as it stands: a rename would
// replace the device itself.
int write_in_place(const std::string& out, std::string_view bytes) {
    std::FILE* stream = std::fopen(out.c_str(), "wb");
    if (stream == nullptr) return fail(errno_line(out, errno));
    int cause = write_all(stream, bytes);
    if (std::fclose(stream) != 0 && cause == 0) cause = errno;
    return cause == 0 ? exit_success : fail(errno_line(out, cause));
}

// A new file beside out, for writing: its descriptor (or -1, errno set) and its name.
int create_beside(const std::string& out, std::string& name) {
    const std::size_t slash = out.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    for (int attempt = 0;; ++attempt) {
        name = out.substr(0, base) + "." + out.substr(base) + ".json2arr-" +
               std::to_string(getpid()) + "-" + std::to_string(attempt);
        // The mode passes through the umask as for any new file.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
    }
}

int write_descriptor(int fd, std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        at += static_cast<std::size_t>(n);
    }
    return 0;
}

// Writes bytes to a new file beside out and renames it to out, so that out is replaced whole
// or not at all; an existing out keeps its permissions. A symbolic link stays one: the file
// that it names is replaced.
int write_file(const std::string& given, std::string_view bytes) {
    struct stat existing {};
    const bool exists = stat(given.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) return write_in_place(given, bytes);
    std::string out = given;
    if (exists) {
        if (char* target = realpath(given.c_str(), nullptr); target != nullptr) {
            out = target;
            std::free(target);
        }
    }
    std::string temporary;
    const int fd = create_beside(out, temporary);
    if (fd < 0) return fail(errno_line(temporary, errno));
    int cause = exists && fchmod(fd, existing.st_mode & 07777) != 0 ? errno : 0;
    if (cause == 0) cause = write_descriptor(fd, bytes);
    if (close(fd) != 0 && cause == 0) cause = errno;
    if (cause == 0 && std::rename(temporary.c_str(), out.c_str()) != 0) cause = errno;
    if (cause == 0) return exit_success;
    unlink(temporary.c_str());
    return fail(errno_line(out, cause));
}

struct Arguments {
    std::optional<std::string> out;
    std::string input = "-";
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
// and inode, whatever name reaches it), or a terminal.
std::optional<std::string> refusal(const Arguments& arguments, std::FILE* input) {
    struct stat source {};
    struct stat target {};
    const bool found = arguments.out ? stat(arguments.out->c_str(), &target) == 0
                                     : fstat(STDOUT_FILENO, &target) == 0;
    if (found && fstat(fileno(input), &source) == 0 && S_ISREG(source.st_mode) &&
        same_file(source, target))
        return "json2arr: " + arguments.out.value_or("standard output") + " is the input " +
               arguments.input + ": not written over";
    if (!arguments.out && isatty(STDOUT_FILENO) != 0)
        return "json2arr: an arrangement file is not written to a terminal: give -o OUT or "
               "redirect standard output";
    return std::nullopt;
}

int run(int argc, char** argv) {
    const auto parsed = parse(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const Arguments& arguments = std::get<Arguments>(parsed);

    InputFile input(arguments.input);
    if (input.stream() == nullptr) return fail(errno_line(arguments.input, input.error()));
    Input text;
    const std::optional<std::string> refused = refusal(arguments, input.stream());
    const Read read = refused ? Read{} : text.read(input.stream());
    input.close();
    if (refused) return fail(*refused);
    if (read.error != 0) return fail(errno_line(arguments.input, read.error));

    const arrjson::File file = arrjson::from_json(text.bytes());
    if (!file.error.empty()) return fail(arguments.input + ": " + file.error);
    const std::string_view bytes(reinterpret_cast<const char*>(file.bytes.data()),
                                 file.bytes.size());
    if (arguments.out) return write_file(*arguments.out, bytes);
    if (const int failed = write_all(stdout, bytes); failed != 0)
        return fail(write_error_line("json2arr", failed));
    return exit_success;
}

} // namespace

int main(int argc, char** argv) { return cli::guarded("json2arr", run, argc, argv); }
