// What every command answers and reports alike: exit statuses, --help and --version, misuse,
// standard output that could not be written, and the guard of main.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1; // unreadable, not the file kind, damaged, output lost
inline constexpr int exit_usage = 2;   // misuse, or no input given

// A command's name and texts, for what every command answers alike.
struct Program {
    const char* name;
    const char* usage; // one line
    const char* help;  // the whole text of --help
};

// --help and --version: prints the text and gives the exit status; nothing for any other
// argument.
std::optional<int> answer_common_option(const Program& program, std::string_view arg);
// "NAME: PROBLEM (USAGE)" on standard error; gives exit_usage.
int misuse(const Program& program, const std::string& problem);

// Prints line and its line break on err; gives exit_failure.
int fail(const std::string& line, std::FILE* err = stderr);

// "PATH: " and the system's message for error_number.
std::string errno_line(std::string_view path, int error_number);
// Standard output could not be written: "PROGRAM: write error: " and the system's message.
std::string write_error_line(std::string_view program, int error_number);

// Writes bytes to stream and flushes it: 0, or the errno of the failure.
int write_all(std::FILE* stream, std::string_view bytes);

// Flushes out; when it or any write before failed, reports it on err as program's write error
// and gives exit_failure, else exit_success. Output that never arrived must not pass for a
// whole one. write_errno names the cause of a write that failed earlier: the stream drops
// the bytes it could not write, so the flush may have none left to fail on.
int finish_output(const char* program, std::FILE* out, std::FILE* err, int write_errno = 0);

// Runs a command's main, so that memory that runs out, or any other exception, ends the run
// with one line naming the program and the cause, never with an abort.
int guarded(const char* program, int (*run)(int, char**), int argc, char** argv);

} // namespace cli
