// arrtool SUBCOMMAND ...: a librarian of arrangement files, on the library's editable file.
#include "arrtool/image.hpp"
#include "arrtool/tool.hpp"
#include "cli/output.hpp"
#include "cli/program.hpp"
#include "cli/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace arrtool {
namespace {

// --- The table ----------------------------------------------------------------------------------

constexpr Option list_options[] = {{"json", 0, "", "JSON Lines: one object per arrangement"},
                                   {"csv", 0, "", "CSV with a header row (RFC 4180)"},
                                   {"verbose", 'v', "", "name the files passed over, and why"}};
// Each of find's columns may be given again: any of its values answers it.
constexpr Option find_options[] = {
    {"name", 0, "TEXT", "the table's or the record's name holds TEXT (any case)", true},
    {"style", 0, "TEXT", "the style is TEXT as arrdump shows it (P11), or of its family (P1)",
     true},
    {"tempo", 0, "LOW[-HIGH]", "the tempo in beats per minute: N, LOW-HIGH, LOW- or -HIGH", true},
    {"program", 0, "TEXT", "a track's program is TEXT as arrdump shows it (A21; any case)", true},
    {"json", 0, "", "JSON Lines: one object per arrangement"},
    {"csv", 0, "", "CSV with a header row (RFC 4180)"},
    {"verbose", 'v', "", "name the files passed over, and why"}};
// There is no csv here, so named_option finds nothing for --csv and parse refuses it as an unknown
// option; the same goes for verify.
constexpr Option dupes_options[] = {{"json", 0, "", "JSON Lines: one object per group"},
                                    {"verbose", 'v', "", "name the files passed over, and why"}};
constexpr Option verify_options[] = {{"json", 0, "", "JSON Lines: one object per finding"},
                                     {"verbose", 'v', "", "name the files passed over, and why"}};
// Neither -v nor --csv is offered: diff takes two files by name, and a row's array is the whole of
// what parse accepts for it besides --help and --version.
constexpr Option diff_options[] = {
    {"json", 0, "", "JSON Lines: the two files, then one object per change"}};
// Shared by the rows apply, move, swap, delete, rename, set, new and rm. An option added here is
// accepted, and shown in the help, by all eight, so one that suits a single subcommand needs an
// array of its own, as copy, put, mkimage and convert have.
constexpr Option edit_options[] = {
    {"dry-run", 'n', "", "print the difference, write nothing"},
    {"no-wait", 0, "", "refuse at once where another edit holds the file"}};
// A row of the table points to one array, so the two options common to editing are written out
// again here; a change to their names has to be made in each of these arrays.
constexpr Option copy_options[] = {
    {"dry-run", 'n', "", "print the difference, write nothing"},
    {"no-wait", 0, "", "refuse at once where another edit holds the file"},
    {"insert", 0, "", "put them before AT, moving the rest on, instead of over it"}};

constexpr Option put_options[] = {
    {"dry-run", 'n', "", "say what it would put and replace, write nothing"},
    {"no-wait", 0, "", "refuse at once where another edit holds the file"},
    {"replace", 0, "", "write over a file of the same name"}};
// The third field is what makes an option take a value, and is otherwise only shown in the help.
// parse does not hold the value against it: --size=900 gets through parse as the text "900", and
// judging it is left to the function of the row.
constexpr Option mkimage_options[] = {
    {"dry-run", 'n', "", "say what it would make, write nothing"},
    {"no-wait", 0, "", "refuse at once where another edit holds the file"},
    {"replace", 0, "", "format a floppy of a stick that is formatted already"},
    {"size", 0, "720|1440", "the image's size in KB (1440 without it)"},
    {"label", 0, "TEXT", "the volume label, up to 11 upper-case characters"}};

constexpr Option convert_options[] = {
    {"dry-run", 'n', "", "say what it would write, write nothing"},
    {"no-wait", 0, "", "refuse at once where another edit holds the file"},
    {"replace", 0, "", "write over DEST where it exists"}};
// parse knows of one clash only, --json with --csv. --verify given together with --check passes it
// and reaches catalog_scan with both set.
constexpr Option catalog_options[] = {
    {"db", 0, "FILE", "the catalogue (default: $XDG_DATA_HOME/arrtool/catalog.sqlite)"},
    {"verify", 0, "", "read every file again, not only those whose size or time changed"},
    {"check", 0, "", "name the files whose bytes changed unseen, or that are missing"}};
// The trailing true lets name, style and tempo be given several times. sets and db lack it, so a
// second one ends in "given twice".
constexpr Option where_options[] = {
    {"name", 0, "TEXT", "a name holds TEXT (any case); again: either", true},
    {"style", 0, "TEXT", "the style is TEXT or of its family (P2: P21 to P28); again: either",
     true},
    {"tempo", 0, "LOW[-HIGH]", "the tempo is LOW, LOW-HIGH, LOW- or -HIGH beats per minute", true},
    {"sets", 0, "NAME", "list the files that hold an arrangement so named"},
    {"json", 0, "", "JSON Lines: one object per arrangement"},
    {"csv", 0, "", "CSV with a header row: one row per place"},
    {"db", 0, "FILE", "the catalogue (default: $XDG_DATA_HOME/arrtool/catalog.sqlite)"}};

// A row holds the name, the synopsis, the summary, the options, an example, the status for trouble
// and the function to run. The status is exit_usage where 1 is already an answer (find, dupes,
// verify, diff, catalog, where), so that a failure can't be taken for "none found" or "different";
// the other rows use exit_failure. The general help lists the rows in this order, and a new row
// needs nothing else in this file to be found, parsed and shown by help.
constexpr Subcommand table[] = {
    {"list", "[--json | --csv] [-v] PATH...",
     "Lists the arrangements of the files, and of the arrangement files below the folders.",
     list_options, "arrtool list --csv library > library.csv", cli::exit_failure, list},
    {"find",
     "[--name TEXT] [--style TEXT] [--tempo LOW[-HIGH]] [--program TEXT] [--json | --csv] [-v] "
     "PATH...",
     "Lists the arrangements that match every option given. Exit status 0 when one matched, 1 "
     "when none did, 2 on trouble.",
     find_options, "arrtool find --style P11 --tempo 110-130 library", cli::exit_usage, find},
    {"dupes", "[--json] [-v] PATH...",
     "Lists arrangements that are equal but for their names, a group to a paragraph. Exit "
     "status 0 when it found some, 1 when none, 2 on trouble.",
     dupes_options, "arrtool dupes library", cli::exit_usage, dupes},
    {"verify", "[--json] [-v] PATH...",
     "Reports what the instrument would not have written: damage, names that disagree, values "
     "without a text, bytes outside the layout. Exit status 0 when clean, 1 on findings, 2 on "
     "trouble.",
     verify_options, "arrtool verify library", cli::exit_usage, verify},
    {"diff", "[--json] A B",
     "Lists what changed from A to B. Exit status 0 when they are the same, 1 when they differ, "
     "2 on trouble.",
     diff_options, "arrtool diff gig.arr gig-old.arr", cli::exit_usage, diff},
    {"apply", "[-n] [--no-wait] FILE [DIFF]",
     "Makes FILE what a difference of diff --json says of it, read from DIFF or standard input, "
     "whole or not at all: \"diff --json new old | arrtool apply new\" undoes new's changes.",
     edit_options, "arrtool diff --json gig.arr gig-old.arr | arrtool apply gig.arr",
     cli::exit_failure, apply},
    {"copy", "[-n] [--no-wait] [--insert] SRC SLOTS DST [AT]",
     "Copies the arrangements at SLOTS of SRC into DST: from AT on, replacing what is there and "
     "appending what runs past the end (with --insert: before AT), else behind the last. DST is "
     "made when it is missing.",
     copy_options, "arrtool copy songs.arr A11-A14 gig.arr A21", cli::exit_failure, copy},
    {"move", "[-n] [--no-wait] FILE SLOTS AT",
     "Moves the arrangements at SLOTS so that the first of them is at AT.", edit_options,
     "arrtool move gig.arr A15 A11", cli::exit_failure, move},
    {"swap", "[-n] [--no-wait] FILE SLOT SLOT", "Swaps two arrangements.", edit_options,
     "arrtool swap gig.arr A11 A12", cli::exit_failure, swap},
    {"delete", "[-n] [--no-wait] FILE SLOTS", "Deletes the arrangements at SLOTS.", edit_options,
     "arrtool delete gig.arr A13,A16", cli::exit_failure, remove},
    {"rename", "[-n] [--no-wait] FILE SLOT NAME",
     "Gives the arrangement at SLOT a new name (1 to 10 printable ASCII characters, not all "
     "blanks), in the name table and the record alike.",
     edit_options, "arrtool rename gig.arr A12 \"Jazz Trio\"", cli::exit_failure, rename},
    {"set", "[-n] [--no-wait] FILE SLOTS MEMBER=VALUE...",
     "Sets members of the arrangements at SLOTS, named as the JSON form names them inside an "
     "arrangement (tempo, split, name, tracks[1].volume), to values as the instrument shows "
     "them: all of them, or none when one is refused.",
     edit_options, "arrtool set gig.arr A11-A14 tempo=126 split=Db4", cli::exit_failure, set},
    {"new", "[-n] [--no-wait] FILE",
     "Makes an arrangement file of no arrangements; FILE must not exist.", edit_options,
     "arrtool new gig.arr", cli::exit_failure, create},
    {"ls",
     "IMAGE...",
     "Lists each file inside the disk images (or STICK@N): its address, size, date, and whether "
     "it is an arrangement file and of how many arrangements; of a stick, each floppy: its "
     "label, files, arrangements and free space, or that it is not formatted.",
     {},
     "arrtool ls stick.img",
     cli::exit_failure,
     ls},
    {"get",
     "IMAGE::NAME... [DEST]",
     "Copies files out of disk images, byte for byte, into DEST (a file, a folder, or - for "
     "standard output; the current folder without it).",
     {},
     "arrtool get disk.img::GIG.ARR gig.arr",
     cli::exit_failure,
     get},
    {"put", "[-n] [--no-wait] [--replace] FILE... IMAGE[::NAME]",
     "Copies files (loose, or IMAGE::NAME from another image) into a disk image or a floppy of "
     "a stick: into its root, into a folder of it, or under NAME; a file of that name only with "
     "--replace. Names are stored 8.3 and upper case.",
     put_options, "arrtool put gig.arr disk.img::SONGS", cli::exit_failure, put},
    {"rm", "[-n] [--no-wait] IMAGE::NAME...", "Deletes files inside disk images.", edit_options,
     "arrtool rm disk.img::OLD.ARR", cli::exit_failure, rm},
    {"mkimage", "[-n] [--no-wait] [--replace] IMAGE|STICK@N [--size 720|1440] [--label TEXT]",
     "Makes a blank floppy image in the standard geometry (IMAGE must not exist), or formats "
     "floppy N of a stick in place (N equal to the count appends one; a formatted one only with "
     "--replace).",
     mkimage_options, "arrtool mkimage disk.img --label GIGS", cli::exit_failure, mkimage},
    {"convert", "[-n] [--no-wait] [--replace] SRC DEST",
     "Converts a floppy image between a raw image (.img, 720 KB or 1.44 MB) and an HFE disk, "
     "the way SRC is: an HFE disk becomes the raw image its sectors hold, a raw image an HFE "
     "disk. DEST must not exist, unless --replace.",
     convert_options, "arrtool convert disk.hfe disk.img", cli::exit_failure, convert},
    {"catalog", "[--db FILE] [--verify | --check] [PATH...]",
     "Records the folders, files, images and sticks in the catalogue: every file with its size, "
     "time and SHA-256, every arrangement by its content and where it lies; a rescan reads only "
     "what changed. --check names what changed unseen or vanished (exit status 1 when any).",
     catalog_options, "arrtool catalog ~/arrangements /dev/sdb", cli::exit_usage, catalog_scan},
    {"where",
     "[--name TEXT] [--style S] [--tempo LOW[-HIGH]] [--sets NAME] [--json | --csv] [--db FILE]",
     "Lists each arrangement that matches, once by its content, with every place it lies and "
     "when each was last seen, from the catalogue alone. Exit status 0 when one matched, 1 when "
     "none did, 2 on trouble.",
     where_options, "arrtool where --name ballad", cli::exit_usage, locate},
    {"help",
     "[SUBCOMMAND]",
     "Shows the help of arrtool, or of one subcommand.",
     {},
     "arrtool help find",
     cli::exit_failure,
     help},
};

constexpr const char* overview =
    R"(A librarian of arrangement files: lists and searches them, finds duplicates, checks and compares
them, and copies, moves, swaps, deletes, renames and sets arrangements.
)";

// The raw string opens with a line break, which gives the blank line between the list of
// subcommands and this text.
constexpr const char* words = R"(
A SLOT is a position from 1 or a label as arrdump shows it (A11, b23; any case) where it names
one position of the file; SLOTS is a slot, a range LOW-HIGH (A11-A18, 3-9) or a comma list of
them. Folders are walked recursively, in bytewise order of the paths; files in them that are no
arrangement files are passed over. An editing subcommand reads the file and replaces it whole,
holding a lock on it meanwhile, and says in one line what it did; -n (--dry-run) prints the
difference it would make instead and writes nothing. A file may lie inside a disk image:
IMAGE::NAME, STICK@N::NAME for floppy N of a stick, folders with '/' (disk.img::SONGS/A.ARR);
folder walks enter every image and floppy they meet.

  --help     show this help (after a subcommand: its own) and exit
  --version  show the version and exit

Exit status: 0 done (find, dupes: something found; diff: the same), 1 refused or failed (find,
dupes: nothing found; verify: findings; diff: different), 2 misuse (find, dupes, verify, diff:
also trouble reading or writing). See arrtool(1) and "arrtool help SUBCOMMAND".
)";

// Each subcommand's line is its usage line without the first 7 characters, the length of "usage:
// ", so "usage: arrtool rm ..." is listed as "  arrtool rm ...". A change to the prefix in
// usage_line has to change that 7 too.
std::string whole_help() {
    std::string text = "usage: arrtool SUBCOMMAND [OPTION...] ARG...\n";
    text += overview;
    text += '\n';
    for (const Subcommand& command : table)
        text += "  " + usage_line(command).substr(7) + "\n";
    return text + words;
}

// Gives "-n, --dry-run" for an option with a short name, "--tempo LOW[-HIGH]" for one with a value
// and plain "--json" for one with neither. subcommand_help measures these labels to set its
// column, so what is measured and what is printed must both come from here.
std::string option_label(const Option& option) {
    std::string label;
    if (option.short_name != 0) {
        label += '-';
        label += option.short_name;
        label += ", ";
    }
    label.append("--").append(option.name);
    if (!option.value.empty()) label.append(" ").append(option.value);
    return label;
}

// text in lines of at most 78 columns, broken at blanks.
std::string wrapped(std::string_view text) {
    // column is the length of the line being built, 0 meaning that nothing stands on it yet.
    // Existing line breaks in text would not reset it, so the text is expected to hold blanks
    // only.
    std::string lines;
    std::size_t column = 0;
    while (!text.empty()) {
        // Without a further blank, find gives npos, and min turns that into the length of the last
        // word.
        const std::size_t end = std::min(text.find(' '), text.size());
        // The 1 is the blank before the word: at column 70 a word of 7 makes 78 and still fits,
        // one of 8 makes 79 and goes to the next line. A word longer than 78 is not cut; since an
        // empty line is never broken, it stands alone and runs over.
        if (column > 0 && column + 1 + end > 78) {
            lines += '\n';
            column = 0;
        } else if (column > 0) {
            lines += ' ';
            ++column;
        }
        lines += text.substr(0, end);
        column += end;
        // Takes the word and the blank after it. The last word has no blank, and removing more
        // than the view holds is undefined, hence the min.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines + '\n';
}

// Puts together the usage line, the wrapped summary, one row per option and the example. Only the
// summary is wrapped; the options' help texts are printed as they stand, so their length in the
// tables is the length on the screen.
std::string subcommand_help(const Subcommand& command) {
    std::string text = usage_line(command) + "\n" + wrapped(command.summary) + "\n";
    // Starts from --help because its row is added below without being in any options array; for a
    // subcommand without options it alone sets the width.
    std::size_t width = std::string("--help").size();
    for (const Option& option : command.options)
        width = std::max(width, option_label(option).size());
    // Pads the label so that the help texts start in one column, two blanks after the longest
    // label. For edit_options the longest is "-n, --dry-run" with 13, so --help gets 13 + 2 - 6 =
    // 9 blanks. The subtraction is unsigned: a label longer than width + 2 would wrap round to a
    // huge count, so every label given to row must have been counted in width.
    const auto row = [&](const std::string& label, std::string_view help) {
        return "  " + label + std::string(width + 2 - label.size(), ' ') + std::string(help) + "\n";
    };
    for (const Option& option : command.options)
        text += row(option_label(option), option.help);
    text += row("--help", "show this help and exit");
    return text + "\nExample:\n  " + command.example + "\n";
}

// Matches the whole name, case included; no shortened names are taken. The pointer leads into the
// constant table and so stays valid for the whole run; null means that there is no such
// subcommand.
const Subcommand* subcommand_named(std::string_view name) {
    for (const Subcommand& command : table)
        if (name == command.name) return &command;
    return nullptr;
}

// Built at the first call and kept, because program() and misuse() hand out its c_str(): the
// pointer in a cli::Program would dangle if the string were a temporary.
const std::string& help_text() {
    static const std::string text = whole_help();
    return text;
}

constexpr const char* usage = "usage: arrtool SUBCOMMAND [OPTION...] ARG...";

cli::Program program() { return {name, usage, help_text().c_str()}; }

// --- The command line ---------------------------------------------------------------------------

// The option that arg names ("--tempo", "--tempo=100", "-n"), and the value given with it.
struct Named {
    // Null when the subcommand has no such option, which parse reports as unknown.
    const Option* option = nullptr;
    // Empty differs from absent: "--name=" gives an empty text as the value, while "--name" gives
    // none and makes parse take the next argument.
    std::optional<std::string> value;
};

// Only looks the option up; whether a value is needed or forbidden is decided in parse. Long names
// must match in full. A short option stands alone in its argument, so "-nv" has three characters,
// matches nothing and is refused as unknown.
Named named_option(const Subcommand& command, std::string_view arg) {
    Named named;
    if (arg.starts_with("--")) {
        const std::string_view body = arg.substr(2);
        // Splits at the first '=' only, so the value may hold more of them: "--name=a=b" is name
        // with "a=b". Without one, equals is npos and substr(0, equals) is the whole body.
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

// Prints text and gives status, or trouble when standard output cannot take it.
int answer(const std::string& text, int trouble) {
    out(text);
    return finish(cli::exit_success, trouble);
}

// Options anywhere before "--", as GNU's commands take them; "-" alone is an operand.
std::optional<int> parse(const Subcommand& command, int argc, char** argv, Arguments& parsed) {
    // Turned off by the first "--", after which every argument is an operand, a second "--" or a
    // file named "-x" included. The first "--" itself is dropped.
    bool options = true;
    // Starts at 2, since argv[1] is the subcommand that run has already looked up. An empty result
    // lets run go on to the subcommand; a status means that the run ends with it, after help, the
    // version or misuse.
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The length test catches both "-" and the empty argument, and it must stand before
        // arg[0], which an empty argument doesn't have.
        if (!options || arg.size() < 2 || arg[0] != '-') {
            parsed.operands.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options = false;
            continue;
        }
        // Acts where it is met, left to right: an unknown option before --help is still misuse,
        // and whatever follows --help is not looked at.
        if (arg == "--help") return answer(subcommand_help(command), command.trouble);
        if (arg == "--version") return cli::answer_common_option(program(), arg);
        Named named = named_option(command, arg);
        if (named.option == nullptr) return misuse(command, "unknown option " + std::string(arg));
        const std::string long_name(named.option->name);
        const bool takes_value = !named.option->value.empty();
        if (takes_value && !named.value) {
            if (i + 1 >= argc) return misuse(command, "option --" + long_name + " needs a value");
            // Takes the next argument whatever it looks like. That is what lets "--tempo -130"
            // mean a tempo up to 130, although -130 starts like an option; it also means that
            // "--name --help" searches for the text "--help".
            named.value = argv[++i];
        } else if (!takes_value && named.value) {
            // "--json=" is refused as well, since its value is present, though empty.
            return misuse(command, "option --" + long_name + " takes no value");
        }
        // Checked by the long name, so "-n --dry-run" counts as the same option twice. It has to
        // come before the emplace, or the first use would already find itself.
        if (parsed.has(long_name) && !named.option->repeats)
            return misuse(command, "option --" + long_name + " given twice");
        // Stored under the long name even when given as "-n", so subcommands ask for "dry-run"
        // alone. An option without a value is stored with an empty text, and has() tells that it
        // was given.
        parsed.options.emplace(long_name, named.value.value_or(""));
    }
    // Stands after the loop so that the order of the two doesn't matter. Subcommands that lack one
    // of them never get here with both, as the loop has refused it as unknown.
    if (parsed.has("json") && parsed.has("csv"))
        return misuse(command, "--json and --csv exclude each other");
    return std::nullopt;
}

int run(int argc, char** argv) {
    // A file that an edit opens must never take the number of a standard stream.
    cli::hold_standard_descriptors();
    // Comes before the check of standard output and before the lookup of argv[1] as a subcommand,
    // which would not know it.
    if (argc >= 2 && std::string_view(argv[1]) == "--complete") return complete(argc, argv);
    // Looked up this early, ahead of its own error message, because the check of standard output
    // below needs the subcommand's status for trouble.
    const Subcommand* command = argc < 2 ? nullptr : subcommand_named(argv[1]);
    // Whatever a run has to say, it says it on standard output: without one, it is lost.
    if (cli::standard_output() == cli::StandardOutput::closed) {
        // EBADF is the error a write to a closed descriptor gives, so the line reads like that of
        // a write that failed. It goes to standard error, the stream that may still be open.
        std::fprintf(stderr, "%s\n", cli::write_error_line(name, EBADF).c_str());
        // With find this is exit_usage, because exit_failure would tell a script that nothing
        // matched.
        return command != nullptr ? command->trouble : cli::exit_failure;
    }
    if (argc < 2) return cli::misuse(program(), "no subcommand given");
    const std::string_view first = argv[1];
    // Answers options such as --help that stand in the place of a subcommand. It must precede the
    // test for null below, since they are no names of the table and would be called unknown
    // subcommands.
    if (const auto answered = cli::answer_common_option(program(), first)) return *answered;
    if (command == nullptr)
        return cli::misuse(program(), "unknown subcommand " + std::string(first));
    Arguments arguments;
    if (const auto stop = parse(*command, argc, argv, arguments)) return *stop;
    return command->run(*command, arguments);
}

} // namespace

// The table lies in the unnamed namespace; this view is how code outside this file reaches it. It
// stays valid for the whole run.
std::span<const Subcommand> subcommands() { return table; }

// The prefix is shared by the help, by misuse and by whole_help, which cuts "usage: " off again by
// its length.
std::string usage_line(const Subcommand& command) {
    return std::string("usage: arrtool ") + command.name + " " + command.synopsis;
}

// Shows the subcommand's own usage line in place of the general one. The line is kept in a
// variable because the Program holds only a pointer to its text, which has to live through the
// call. The status comes from cli::misuse, not from command.trouble.
int misuse(const Subcommand& command, const std::string& problem) {
    const std::string line = usage_line(command);
    return cli::misuse({name, line.c_str(), help_text().c_str()}, problem);
}

// command is the row of help itself and asked the row to be explained. Hence "arrtool help find"
// ends with help's status when the output fails, while "arrtool find --help", answered in parse,
// ends with find's.
int help(const Subcommand& command, const Arguments& arguments) {
    if (arguments.operands.size() > 1) return misuse(command, "give one SUBCOMMAND at most");
    if (arguments.operands.empty()) return answer(help_text(), command.trouble);
    const Subcommand* asked = subcommand_named(arguments.operands[0]);
    if (asked == nullptr) return misuse(command, "unknown subcommand " + arguments.operands[0]);
    return answer(subcommand_help(*asked), command.trouble);
}

} // namespace arrtool

int main(int argc, char** argv) { return cli::guarded(arrtool::name, arrtool::run, argc, argv); }
