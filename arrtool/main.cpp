// arrtool SUBCOMMAND ...: a librarian of arrangement files, on the library's editable file.
#include "arrtool/image.hpp"
#include "arrtool/tool.hpp"
#include "cli/input.hpp"
#include "cli/output.hpp"
#include "cli/program.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

namespace arrtool {
namespace {

constexpr const char* usage = "usage: arrtool SUBCOMMAND [OPTION...] ARG...";

constexpr const char* help = R"(usage: arrtool SUBCOMMAND [OPTION...] ARG...
A librarian of arrangement files: lists and searches them, finds duplicates, checks and compares
them, and copies, moves, swaps, deletes and renames arrangements.

  arrtool list [--json | --csv] PATH...
  arrtool find [--name TEXT] [--style TEXT] [--tempo LOW[-HIGH]] [--program TEXT]
               [--json | --csv] [-v] PATH...
  arrtool dupes PATH...
  arrtool verify PATH...
  arrtool diff [--json] A B
  arrtool copy [-n] SRC SLOTS DST [AT]
  arrtool move [-n] FILE SLOTS AT
  arrtool swap [-n] FILE SLOT SLOT
  arrtool delete [-n] FILE SLOTS
  arrtool rename [-n] FILE SLOT NAME
  arrtool new FILE
  arrtool ls IMAGE...
  arrtool get IMAGE::NAME... [DEST]
  arrtool put [-n] FILE... IMAGE[::NAME]
  arrtool rm [-n] IMAGE::NAME...
  arrtool mkimage [-n] IMAGE [--size 720|1440] [--label TEXT]

A FILE may lie inside a disk image: IMAGE::NAME, STICK@N::NAME for floppy N of a stick, folders
with '/' (disk.img::SONGS/BALLADS.ARR). Folder walks enter every image and floppy they meet.
A SLOT is a position from 1 or a label as arrdump shows it (A11, b23; any case) where it names
one position of the file; SLOTS is a slot, a range LOW-HIGH (A11-A18, 3-9) or a comma list of
them. Folders are walked recursively. An editing subcommand reads the file and replaces it whole,
holding a lock on it meanwhile, and says in one line what it did; -n (--dry-run) prints the
difference it would make instead and writes nothing. A name is 1 to 10 printable ASCII
characters.

  --json     JSON Lines: one object per arrangement (list, find) or change (diff)
  --csv      CSV with a header row (RFC 4180)
  -v         name the files that find skips, and why
  -n, --dry-run  print the difference, write nothing
  --help     show this help and exit
  --version  show the version and exit

Exit status: 0 done (find, dupes: something found; diff: the same), 1 a file refused or
unreadable (find, dupes: nothing found; verify: something found; diff: different), 2 misuse
(find, dupes, diff: also trouble reading). See arrtool(1).
)";

constexpr cli::Program program{name, usage, help};

constexpr Option output_options[] = {{"json"}, {"csv"}, {"verbose", 'v'}};
constexpr Option find_options[] = {{"json"},
                                   {"csv"},
                                   {"verbose", 'v'},
                                   {"name", 0, true},
                                   {"style", 0, true},
                                   {"tempo", 0, true},
                                   {"program", 0, true}};
constexpr Option diff_options[] = {{"json"}};
constexpr Option edit_options[] = {{"dry-run", 'n'}};
constexpr Option mkimage_options[] = {{"dry-run", 'n'}, {"size", 0, true}, {"label", 0, true}};

constexpr Subcommand subcommands[] = {
    {"list", "usage: arrtool list [--json | --csv] PATH...", output_options, list},
    {"find",
     "usage: arrtool find [--name TEXT] [--style TEXT] [--tempo LOW[-HIGH]] [--program TEXT] "
     "[--json | --csv] [-v] PATH...",
     find_options, find},
    {"dupes", "usage: arrtool dupes PATH...", {}, dupes},
    {"verify", "usage: arrtool verify PATH...", {}, verify},
    {"diff", "usage: arrtool diff [--json] A B", diff_options, diff},
    {"copy", "usage: arrtool copy [-n] SRC SLOTS DST [AT]", edit_options, copy},
    {"move", "usage: arrtool move [-n] FILE SLOTS AT", edit_options, move},
    {"swap", "usage: arrtool swap [-n] FILE SLOT SLOT", edit_options, swap},
    {"delete", "usage: arrtool delete [-n] FILE SLOTS", edit_options, remove},
    {"rename", "usage: arrtool rename [-n] FILE SLOT NAME", edit_options, rename},
    {"new", "usage: arrtool new FILE", {}, create},
    {"ls", "usage: arrtool ls IMAGE...", {}, ls},
    {"get", "usage: arrtool get IMAGE::NAME... [DEST]", {}, get},
    {"put", "usage: arrtool put [-n] FILE... IMAGE[::NAME]", edit_options, put},
    {"rm", "usage: arrtool rm [-n] IMAGE::NAME...", edit_options, rm},
    {"mkimage", "usage: arrtool mkimage [-n] IMAGE [--size 720|1440] [--label TEXT]",
     mkimage_options, mkimage},
};

// The option that arg names ("--tempo", "--tempo=100", "-n"), and the value given with it.
struct Named {
    const Option* option = nullptr;
    std::optional<std::string> value;
};

Named named_option(const Subcommand& command, std::string_view arg) {
    Named named;
    if (arg.starts_with("--")) {
        const std::string_view body = arg.substr(2);
        const std::size_t equals = body.find('=');
        for (const Option& option : command.options)
            if (option.name == body.substr(0, equals)) named.option = &option;
        if (equals != std::string_view::npos) named.value = std::string(body.substr(equals + 1));
    } else if (arg.size() == 2) {
        for (const Option& option : command.options)
            if (option.short_name != 0 && option.short_name == arg[1]) named.option = &option;
    }
    return named;
}

// Options anywhere before "--", as GNU's commands take them; "-" alone is an operand.
std::optional<int> parse(const Subcommand& command, int argc, char** argv, Arguments& parsed) {
    bool options = true;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options || arg.size() < 2 || arg[0] != '-') {
            parsed.operands.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options = false;
            continue;
        }
        if (const auto answered = cli::answer_common_option(program, arg)) return answered;
        Named named = named_option(command, arg);
        if (named.option == nullptr) return misuse(command, "unknown option " + std::string(arg));
        const std::string long_name(named.option->name);
        if (named.option->takes_value && !named.value) {
            if (i + 1 >= argc) return misuse(command, "option --" + long_name + " needs a value");
            named.value = argv[++i];
        } else if (!named.option->takes_value && named.value) {
            return misuse(command, "option --" + long_name + " takes no value");
        }
        parsed.options[long_name] = named.value.value_or("");
    }
    if (parsed.has("json") && parsed.has("csv"))
        return misuse(command, "--json and --csv exclude each other");
    return std::nullopt;
}

int run(int argc, char** argv) {
    // A file that an edit opens must never take the number of a standard stream.
    cli::hold_standard_descriptors();
    if (argc < 2) return cli::misuse(program, "no subcommand given");
    const std::string_view first = argv[1];
    if (const auto answered = cli::answer_common_option(program, first)) return *answered;
    for (const Subcommand& command : subcommands) {
        if (first != command.name) continue;
        Arguments arguments;
        if (const auto stop = parse(command, argc, argv, arguments)) return *stop;
        return command.run(command, arguments);
    }
    return cli::misuse(program, "unknown subcommand " + std::string(first));
}

} // namespace

int misuse(const Subcommand& command, const std::string& problem) {
    const cli::Program named{name, command.usage, help};
    return cli::misuse(named, problem);
}

} // namespace arrtool

int main(int argc, char** argv) { return cli::guarded(arrtool::name, arrtool::run, argc, argv); }
