// Runs the real binaries on files that the tests write.
#pragma once

#include "fixture/fixture.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace arrdump::test {

struct Run {
    std::string out;
    std::string err;
    int status = -1; // the exit status, or 128 + the signal that ended the process
};

struct RunOptions {
    std::string stdin_file = "/dev/null";
    std::size_t stdin_offset = 0; // where standard input stands in stdin_file when the run begins
    std::optional<fixture::Bytes> stdin_pipe; // fed through a pipe instead of stdin_file
    std::string stdout_file;                  // e.g. /dev/full; out stays empty then
    bool stdout_terminal = false; // a pseudo-terminal in raw mode, read into out, not a file
    std::string directory;        // where it runs; this process's own if empty
    long memory_limit_kib = 0;    // the address space it may use (ulimit -v), if set
};

Run run_arrdump(const std::vector<std::string>& args, const RunOptions& options = {});
// Any program of the build, e.g. ARR2JSON_BINARY.
Run run_program(const std::string& program, const std::vector<std::string>& args,
                const RunOptions& options = {});

std::string read_file(const std::string& path);

// A fresh folder for one test's files, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes bytes into a file of that name and gives its path.
    std::string write(const std::string& name, const fixture::Bytes& bytes) const;

  private:
    std::string path_;
};

} // namespace arrdump::test
