// arrtool's parts: the parsed command line, reading files, and the subcommands.
#pragma once

#include "cli/program.hpp"
#include "instrument/arrangement_file.hpp"

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace arrtool {

inline constexpr const char* name = "arrtool";

// An option of a subcommand: --long, and -s where it has a short form.
struct Option {
    std::string_view name;
    char short_name = 0;
    bool takes_value = false;
};

struct Arguments {
    std::map<std::string, std::string, std::less<>> options; // by long name; "" for a flag
    std::vector<std::string> operands;

    bool has(std::string_view option) const { return options.find(option) != options.end(); }
    const std::string* value(std::string_view option) const {
        const auto found = options.find(option);
        return found == options.end() ? nullptr : &found->second;
    }
};

struct Subcommand {
    const char* name;
    const char* usage; // "usage: arrtool list [--json | --csv] PATH..."
    std::span<const Option> options;
    int (*run)(const Subcommand&, const Arguments&);
};

// "arrtool: PROBLEM (USAGE)" on standard error; gives exit_usage.
int misuse(const Subcommand& command, const std::string& problem);

// A file read whole and parsed, or the line that says why not.
struct Loaded {
    std::optional<instrument::ArrangementFile> file;
    std::string line;
    bool missing = false;  // it does not exist
    bool io_error = false; // it could not be opened or read
    bool rejected = false; // it is not an arrangement file, or a damaged one
};
Loaded load(const std::string& path);
// The bytes of a file, or the line that says why not.
struct Bytes {
    std::string bytes;
    std::string line;
    bool missing = false;
};
Bytes read_bytes(const std::string& path);

// Every file at or below the paths, folders walked recursively in the order that the system
// lists them, so that a walk holds no list of files. A path that cannot be walked is reported
// on standard error; the result says whether all could.
bool walk(const std::vector<std::string>& paths,
          const std::function<void(const std::string&)>& visit);

// The arrangement files at or below the paths, as find and dupes search them: as grep passes
// over what does not match, a file that is not an arrangement file is passed over (and named,
// when verbose); one that cannot be read at all is reported. The result says whether every path
// could be walked and every file read.
bool search(
    const std::vector<std::string>& paths, bool verbose,
    const std::function<void(const std::string&, const instrument::ArrangementFile&)>& visit);

// Standard output in large pieces.
void out(std::string_view text);
// The end of a run that wrote to standard output: status, or a failure when the output was lost.
int finish(int status);

enum class Mode : std::uint8_t { existing, create, fresh };

// What an edit does to the file it is given; the line that says so, without the path.
using Edit = std::function<instrument::Result<std::string>(instrument::ArrangementFile&)>;

// Reads the file, edits it and replaces it, holding the lock from reading to replacing; or,
// on a dry run, prints the difference and writes nothing. A missing file is a new, empty one
// where the mode allows; a fresh one must be missing.
int edit_file(const std::string& path, bool dry_run, Mode mode, const Edit& edit);

int list(const Subcommand& command, const Arguments& arguments);
int find(const Subcommand& command, const Arguments& arguments);
int dupes(const Subcommand& command, const Arguments& arguments);
int verify(const Subcommand& command, const Arguments& arguments);
int diff(const Subcommand& command, const Arguments& arguments);
int apply(const Subcommand& command, const Arguments& arguments);
int copy(const Subcommand& command, const Arguments& arguments);
int move(const Subcommand& command, const Arguments& arguments);
int swap(const Subcommand& command, const Arguments& arguments);
int remove(const Subcommand& command, const Arguments& arguments);
int rename(const Subcommand& command, const Arguments& arguments);
int create(const Subcommand& command, const Arguments& arguments);

} // namespace arrtool
