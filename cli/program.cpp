/*
 * Gives commands a common way to answer --help and --version, word their errors and choose an exit
 * status. Lost output counts as failure, so the writers flush and check the stream before they
 * report success. guarded wraps a command's run and turns standard exceptions into a line and a
 * failing status.
 */
#include "cli/program.hpp"
#include "cli/text.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

namespace cli {

// An empty result means arg is not a common option and the caller must handle it; a number is the
// status to exit with.
std::optional<int> answer_common_option(const Program& program, std::string_view arg) {
    if (arg == "--help")
        std::fputs(program.help, stdout);
    else if (arg == "--version")
        std::printf("%s (arrdump) %s\n", program.name, ARRDUMP_VERSION);
    else
        return std::nullopt;
    // Writing nothing still flushes, which is where a full disk shows up for text that stdio had
    // buffered.
    if (const int failed = write_all(stdout, ""); failed != 0)
        return fail(write_error_line(program.name, failed));
    return exit_success;
}

int misuse(const Program& program, const std::string& problem) {
    say(program.name, problem + " (" + program.usage + ")");
    return exit_usage;
}

int fail(const std::string& line, std::FILE* err) {
    std::fprintf(err, "%s\n", line.c_str());
    return exit_failure;
}

std::string errno_line(std::string_view path, int error_number) {
    return std::string(path) + ": " + std::strerror(error_number);
}

std::string write_error_line(std::string_view program, int error_number) {
    return std::string(program) + ": write error: " + std::strerror(error_number);
}

int write_all(std::FILE* stream, std::string_view bytes) {
    errno = 0;
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stream);
    // Saved before fflush can change it, so the cause of the first failure is the one reported.
    const int cause = errno;
    if (written == bytes.size() && std::fflush(stream) == 0 && std::ferror(stream) == 0) return 0;
    return cause != 0 ? cause : errno != 0 ? errno : EIO;
}

int finish_output(const char* program, std::FILE* out, std::FILE* err, int write_errno) {
    errno = 0;
    if (std::fflush(out) == 0 && std::ferror(out) == 0) return exit_success;
    // The stream's error flag outlasts the errno of the write that set it, so the caller's
    // write_errno comes first, then that of the flush, then EIO.
    const int cause = write_errno != 0 ? write_errno : errno != 0 ? errno : EIO;
    return fail(write_error_line(program, cause), err);
}

// bad_alloc is caught first because it derives from std::exception, and its line is printed
// without building a string. Other thrown types pass through.
int guarded(const char* program, int (*run)(int, char**), int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: %s\n", program, std::strerror(ENOMEM));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
    }
    return exit_failure;
}

} // namespace cli
