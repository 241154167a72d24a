// json2arr [-o OUT] [JSON]: the arrangement file that a JSON document of arr2json describes.
#include "dump/messages.hpp"
#include "json/command.hpp"
#include "json/document.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace arrjson::command;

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

int misuse(const std::string& problem) {
    std::fprintf(stderr, "json2arr: %s (%s)\n", problem.c_str(), usage);
    return exit_usage;
}

int fail(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return exit_failure;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes bytes to a new file beside out and renames it to out, so that out is replaced whole
// or not at all. A file that is not a regular one (a device, a FIFO) is written in place: a
// rename would replace the device itself.
int write_file(const std::string& out, std::string_view bytes) {
    struct stat existing {};
    const bool exists = stat(out.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        std::FILE* stream = std::fopen(out.c_str(), "wb");
        if (stream == nullptr) return fail(arrdump::errno_line(out, errno));
        const int cause = write_all(stream, bytes);
        if (std::fclose(stream) != 0 && cause == 0) return fail(arrdump::errno_line(out, errno));
        return cause == 0 ? exit_success : fail(arrdump::errno_line(out, cause));
    }
    const std::size_t slash = out.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : out.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = folder + "." + base + ".json2arr-" + std::to_string(getpid()) + "-" +
                    std::to_string(attempt);
        // The mode passes through the umask as for any new file; an existing OUT keeps its own.
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            return fail(arrdump::errno_line(temporary, errno));
    }
    int cause = 0;
    if (exists && fchmod(fd, existing.st_mode & 07777) != 0) cause = errno;
    for (std::size_t at = 0; cause == 0 && at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            cause = n < 0 ? errno : EIO;
        else
            at += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0 && cause == 0) cause = errno;
    if (cause == 0 && std::rename(temporary.c_str(), out.c_str()) != 0) cause = errno;
    if (cause == 0) return exit_success;
    unlink(temporary.c_str());
    return fail(arrdump::errno_line(out, cause));
}

} // namespace

int main(int argc, char** argv) {
    std::optional<std::string> out;
    std::optional<std::string> input;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--help") {
            std::fputs(help, stdout);
            return write_all(stdout, "") == 0 ? exit_success : exit_failure;
        } else if (options && arg == "--version") {
            std::puts("json2arr (arrdump) " ARRDUMP_VERSION);
            return write_all(stdout, "") == 0 ? exit_success : exit_failure;
        } else if (options && arg.starts_with("-o")) {
            if (out) return misuse("-o given twice");
            if (arg.size() > 2) {
                out = std::string(arg.substr(2));
            } else if (i + 1 < argc) {
                out = argv[++i];
            } else {
                return misuse("-o needs a file name");
            }
            if (out->empty()) return misuse("-o needs a file name");
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return misuse("unknown option " + std::string(arg));
        } else if (input) {
            return misuse("more than one JSON input");
        } else {
            input = std::string(arg);
        }
    }
    const std::string name = input.value_or("-");
    const bool from_stdin = name == "-";
    std::FILE* stream = from_stdin ? stdin : std::fopen(name.c_str(), "rb");
    if (stream == nullptr) return fail(arrdump::errno_line(name, errno));

    // The input is known by its device and inode, whatever name reaches it.
    struct stat source {};
    const bool known = fstat(fileno(stream), &source) == 0;
    struct stat target {};
    if (out ? stat(out->c_str(), &target) == 0 : fstat(STDOUT_FILENO, &target) == 0) {
        if (known && S_ISREG(source.st_mode) && same_file(source, target)) {
            if (!from_stdin) std::fclose(stream);
            return fail("json2arr: " + (out ? *out : std::string("standard output")) +
                        " is the input " + name + ": not written over");
        }
    }
    if (!out && isatty(STDOUT_FILENO) != 0) {
        if (!from_stdin) std::fclose(stream);
        return fail("json2arr: an arrangement file is not written to a terminal: give -o OUT "
                    "or redirect standard output");
    }

    std::string text;
    const int cause = read_all(stream, text);
    if (!from_stdin) std::fclose(stream);
    if (cause != 0) return fail(arrdump::errno_line(name, cause));

    const arrjson::File file = arrjson::from_json(text);
    if (!file.error.empty()) return fail(name + ": " + file.error);
    const std::string_view bytes(reinterpret_cast<const char*>(file.bytes.data()),
                                 file.bytes.size());
    if (out) return write_file(*out, bytes);
    if (const int failed = write_all(stdout, bytes); failed != 0)
        return fail(arrdump::write_error_line("json2arr", failed));
    return exit_success;
}
