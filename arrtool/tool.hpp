// arrtool's parts: the table of subcommands, the parsed command line, reading files, and the
// subcommands.
#pragma once

#include "cli/program.hpp"
#include "instrument/arrangement_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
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

// An option of a subcommand: --long, and -s where it has a short form. Its members are in the
// order that the table's rows give them; the padding of a few dozen constant rows is no cost.
struct Option { // NOLINT(clang-analyzer-optin.performance.Padding)
    std::string_view name;
    char short_name = 0;
    std::string_view value; // what it takes ("TEXT"), empty for a flag
    std::string_view help;  // one line for the subcommand's --help
    bool repeats = false;   // may be given again, each value kept (a query's either)
};

struct Arguments {
    // By long name, in the order given; "" for a flag.
    std::multimap<std::string, std::string, std::less<>> options;
    std::vector<std::string> operands;

    bool has(std::string_view option) const { return options.find(option) != options.end(); }
    const std::string* value(std::string_view option) const {
        const auto found = options.find(option);
        return found == options.end() ? nullptr : &found->second;
    }
    // Every value of an option that repeats, in the order given.
    std::vector<std::string> values(std::string_view option) const {
        std::vector<std::string> all;
        for (auto [at, end] = options.equal_range(option); at != end; ++at)
            all.push_back(at->second);
        return all;
    }
};

// A row of the one table that makes the usage lines, the help, the completion's words and the
// dispatch.
struct Subcommand {
    const char* name;
    const char* synopsis; // what follows "arrtool NAME": "[--json | --csv] PATH..."
    const char* summary;  // one sentence for its help
    std::span<const Option> options;
    const char* example; // one command line
    int trouble;         // the exit status when it could not do its work (output lost among it)
    int (*run)(const Subcommand&, const Arguments&);
};

// The table, in the order of the help.
std::span<const Subcommand> subcommands();
// "usage: arrtool NAME SYNOPSIS"
std::string usage_line(const Subcommand& command);

// "arrtool: PROBLEM (USAGE)" on standard error; gives exit_usage.
int misuse(const Subcommand& command, const std::string& problem);
// "arrtool: LINE" on standard error, printable.
void say(std::string_view line);

// How much of a file a reader needs: what a listing shows (the header, names and records) parsed,
// or the same bytes unparsed (records), the whole file parsed, or the whole file's bytes
// unparsed. The bytes of a listing are the header and the names and records as if the name
// table followed the header.
enum class Extent : std::uint8_t { listing, records, whole, bytes };

// A file read and parsed, or the line that says why not (the path as messages show it).
struct Loaded {
    enum class Kind : std::uint8_t {
        read,    // file (or, for Extent::bytes, bytes) holds it
        missing, // it does not exist
        trouble, // it could not be opened or read
        other,   // it is not an arrangement file
        damaged, // an arrangement file that cannot be read whole
    };
    Kind kind = Kind::read;
    std::optional<instrument::ArrangementFile> file;
    std::vector<std::uint8_t> bytes;
    std::string line;
    // For Extent::records (and bytes), bytes left empty: the same bytes where they were read
    // already, until the next load: in the file's first read where they lie in it as they are
    // (the name table right behind the header), or a volume's file whole. A walk over a disk's
    // small files, or over the files of an image, then copies none of them.
    std::optional<std::span<const std::uint8_t>> in_place;

    // The bytes read, for Extent::records and bytes: in place, else bytes.
    std::span<const std::uint8_t> held() const { return in_place ? *in_place : bytes; }
};
// A descriptor that closes when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
    int get() const { return fd_; }

  private:
    int fd_;
};

// Fills into from offset: the bytes read (fewer where the file ends first), or -1 with errno.
std::int64_t read_at(int fd, std::span<std::uint8_t> into, std::int64_t offset);

// A file to read: open already where descriptor is (read-only, not blocking, with its status
// taken once), else what openat(folder, name) opens, or an image address, or "-" for standard
// input.
struct FileAt {
    int folder = AT_FDCWD;
    const char* name = "";
    int descriptor = -1;
    struct stat status {};
    // Its first bytes as load_at reads them, where the walk read them ahead of the visit.
    std::optional<std::span<const std::uint8_t>> first{};
    // All its bytes, where they were read already (a file inside a volume, read with the
    // volume's others): load_at reads nothing then.
    std::optional<std::span<const std::uint8_t>> contents{};
};
// openat(file.folder, file.name) to read, not blocking: a FIFO put where a file was must not
// hold the walk. A descriptor, or -1 with errno.
int open_to_read(const FileAt& file);

// A regular file is opened once, its size taken once, its first 16 KiB read (all of a small
// file) and only then the rest that extent needs: a file that is no arrangement file costs
// that one read. "-" is standard input, read whole as a pipe is.
Loaded load_at(const FileAt& file, const std::string& path, Extent extent);
Loaded load(const std::string& path, Extent extent = Extent::whole);
// A file's bytes, read whole already, as load_at gives them: an arrangement file parsed as
// extent asks, or another kind of file (Loaded::Kind::other, its bytes kept).
Loaded loaded_from(std::vector<std::uint8_t> bytes, const std::string& path, Extent extent);
// The same for bytes that stay where they are while the visit lasts: an arrangement file's, for
// records and bytes, read in place.
Loaded loaded_in(std::span<const std::uint8_t> bytes, const std::string& path, Extent extent);
// loaded's bytes parsed as extent asks (nothing for records and bytes).
Loaded parsed(Loaded loaded, const std::string& path, Extent extent);

// A file to visit; path names it; named when it was given as an operand rather than met in a
// folder.
using Visitor = std::function<void(const FileAt& file, const std::string& path, bool named)>;

// Every file at or below the paths: each path in the order given, the files below a folder in
// bytewise order of their paths (so every machine lists them alike). A path that cannot be
// walked is reported on standard error; the result says whether all could. The scratch files
// of a save (instrument::is_scratch_name) are passed over.
bool walk(const std::vector<std::string>& paths, const Visitor& visit);

// Standard output in large pieces.
void out(std::string_view text);
// A line of text, printable, and its line break.
void out_line(std::string_view line);
// The end of a run that wrote to standard output: status, or trouble when the output was lost.
int finish(int status, int trouble = cli::exit_failure);

enum class Mode : std::uint8_t { existing, create, fresh };

// What an edit does to the file it is given; the line that says so, without the path.
using Edit = std::function<instrument::Expected<std::string, instrument::EditError>(
    instrument::ArrangementFile&)>;

// Reads the file, edits it and replaces it, holding the lock from reading to replacing; or,
// on a dry run, prints the difference and writes nothing. A missing file is a new, empty one
// where the mode allows; a fresh one must be missing.
// (-n and --no-wait as arguments give them).
int edit_file(const std::string& path, const Arguments& arguments, Mode mode, const Edit& edit);

// Writes lines (printable already), which say what an edit of path did, once the change is
// made: where they cannot be written, the error says that the change was made, not a bare
// write error. The exit status.
int tell_done(const std::string& path, const std::string& lines);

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
int set(const Subcommand& command, const Arguments& arguments);
int convert(const Subcommand& command, const Arguments& arguments);
int catalog_scan(const Subcommand& command, const Arguments& arguments);
int locate(const Subcommand& command, const Arguments& arguments);
int help(const Subcommand& command, const Arguments& arguments);

// arrtool --complete LINE: what the bash completion offers for the last word of LINE (the
// command line up to the cursor): how many characters of each candidate to leave out (those
// before readline's own word, which begins behind the last of COMP_WORDBREAKS), the word as
// typed, then one candidate a line, or the one line "files" when the shell is to offer files.
int complete(int argc, char** argv);

} // namespace arrtool
