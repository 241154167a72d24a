// What the two commands share: reading a whole input and writing a whole output.
#pragma once

#include "dump/dump.hpp"

#include <cstddef>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace arrjson::command {

using arrdump::exit_failure;
using arrdump::exit_success;
using arrdump::exit_usage;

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

struct Read {
    int error = 0;          // the errno of a failed read, ENOMEM when memory runs out
    bool too_large = false; // more than the limit arrived, and nothing is kept
};

// What an input still holds, in memory: a regular file mapped as it stands, from where the
// stream stands; anything else read in chunks, and refused once more than limit bytes have
// arrived.
class Input {
  public:
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input();

    Read read(std::FILE* stream, std::size_t limit = std::numeric_limits<std::size_t>::max());
    std::string_view bytes() const { return bytes_; }

  private:
    void* map_ = nullptr;
    std::size_t map_size_ = 0;
    std::string copy_;
    std::string_view bytes_;
};

// Writes bytes to stream and flushes it: 0, or the errno of the failure.
int write_all(std::FILE* stream, std::string_view bytes);

// Runs a command's main, so that memory that runs out, or any other exception, ends the run
// with one line naming the program and the cause, never with an abort.
int guarded(const char* program, int (*run)(int, char**), int argc, char** argv);

} // namespace arrjson::command
