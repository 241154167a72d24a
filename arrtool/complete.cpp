// The words that the bash completion offers, from the table of subcommands, from the file's
// own labels and from the files inside an image, so that the completion knows nothing of its
// own. The line is read here as the shell reads it (quotes, backslashes, a file inside an image
// as one word), not as bash splits it for completion, which breaks words at ':' and '='.
#include "arrtool/image.hpp"
#include "arrtool/tool.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace arrtool {
namespace {

enum class Operand : std::uint8_t { file, slots, subcommand, other };

Operand kind_of(std::string_view word) {
    if (word == "SLOT" || word == "SLOTS" || word == "AT") return Operand::slots;
    if (word == "SUBCOMMAND") return Operand::subcommand;
    if (word == "NAME" || word.find('=') != std::string_view::npos) return Operand::other;
    return Operand::file;
}

// Where the option group that begins at at ("[--json | --csv]", "[-n]") ends.
std::size_t behind_group(std::string_view synopsis, std::size_t at) {
    int depth = 0;
    for (; at < synopsis.size(); ++at) {
        depth += synopsis[at] == '[' ? 1 : synopsis[at] == ']' ? -1 : 0;
        if (depth == 0) return at + 1;
    }
    return at;
}

// The operands that a synopsis names, in order: "SRC SLOTS DST [AT]" gives file, slots, file,
// slots. Option groups are not operands.
std::vector<Operand> operands_of(std::string_view synopsis) {
    std::vector<Operand> operands;
    std::size_t at = 0;
    while (at < synopsis.size()) {
        if (synopsis.substr(at, 2) == "[-") {
            at = behind_group(synopsis, at) + 1;
            continue;
        }
        const std::size_t end = std::min(synopsis.find(' ', at), synopsis.size());
        std::string_view word = synopsis.substr(at, end - at);
        at = end + 1;
        const std::size_t first = word.find_first_not_of('[');
        const std::size_t last = word.find_last_not_of("].");
        if (first == std::string_view::npos || last == std::string_view::npos || last < first)
            continue;
        operands.push_back(kind_of(word.substr(first, last + 1 - first)));
    }
    return operands;
}

void offer(std::string_view word, std::string_view typed) {
    if (word.starts_with(typed)) std::printf("%.*s\n", static_cast<int>(word.size()), word.data());
}

bool begins_ignoring_case(std::string_view text, std::string_view part) {
    return text.size() >= part.size() &&
           std::equal(part.begin(), part.end(), text.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           });
}

// The labels of the file at path (or address), behind what typed holds up to its last ',' or
// '-'.
void offer_slots(const std::string& path, std::string_view typed) {
    const Loaded loaded = load(path, Extent::listing);
    if (!loaded.file) return;
    const std::size_t cut = typed.find_last_of(",-");
    const std::string before(cut == std::string_view::npos ? "" : typed.substr(0, cut + 1));
    const std::string_view part = typed.substr(before.size());
    for (int i = 0; i < loaded.file->count(); ++i) {
        const std::string label = instrument::position_label(i, loaded.file->count());
        if (begins_ignoring_case(label, part)) std::printf("%s%s\n", before.c_str(), label.c_str());
    }
}

// The address typed, where it lies inside an image or floppy that exists (said nothing of
// where it does not: a completion prints no messages).
std::optional<instrument::Address> inside_address(std::string_view typed) {
    auto address = instrument::parse_place(typed);
    if (!address || !address->on_volume()) return std::nullopt;
    return *address;
}

// The files inside the image (or floppy) of an address typed up to its "::": the volume's
// names, as the walk names them, that begin with what is typed behind it in any case, as DOS
// matches names.
void offer_inside(const instrument::Address& address, std::string_view typed) {
    const std::string volume = address.volume() + "::";
    const std::string_view inside = typed.substr(typed.find("::") + 2);
    walk({address.volume()}, [&](const FileAt&, const std::string& path, bool) {
        if (path.starts_with(volume) &&
            begins_ignoring_case(std::string_view(path).substr(volume.size()), inside))
            std::printf("%s\n", path.c_str());
    });
}

// The operands among words[1, index): options and their values left out. False when the word
// at index is an option's value, which is the user's own.
bool operands_before(const Subcommand& command, std::span<const std::string_view> words,
                     std::vector<std::string>& operands, bool& options) {
    bool value_next = false;
    for (const std::string_view word : words.subspan(1)) {
        if (value_next) {
            value_next = false;
        } else if (options && word == "--") {
            options = false;
        } else if (options && word.size() > 1 && word[0] == '-') {
            value_next = std::any_of(
                command.options.begin(), command.options.end(), [&](const Option& option) {
                    return !option.value.empty() && word.substr(2) == option.name &&
                           word.starts_with("--");
                });
        } else {
            operands.emplace_back(word);
        }
    }
    return !value_next;
}

void offer_options(const Subcommand& command, std::string_view typed) {
    for (const Option& option : command.options) {
        if (option.short_name != 0) offer(std::string("-") + option.short_name, typed);
        offer("--" + std::string(option.name), typed);
    }
    offer("--help", typed);
}

void offer_subcommands(std::string_view typed) {
    for (const Subcommand& row : subcommands())
        offer(row.name, typed);
}

// What fits the next operand of command after those before it.
void offer_operand(const Subcommand& command, const std::vector<std::string>& before,
                   std::string_view typed) {
    const std::vector<Operand> operands = operands_of(command.synopsis);
    if (operands.empty()) return;
    // A repeated last operand (PATH...) takes all that follow.
    const std::size_t at = std::min(before.size(), operands.size() - 1);
    switch (operands[at]) {
    case Operand::file:
        // A file inside an image is named by the image; any other file the shell finds.
        if (const auto address =
                typed.find("::") == std::string_view::npos ? std::nullopt : inside_address(typed))
            offer_inside(*address, typed);
        else
            std::puts("files");
        break;
    case Operand::subcommand: offer_subcommands(typed); break;
    case Operand::slots:
        // The slots of the nearest file before it: SRC's for SLOTS, DST's for AT.
        for (std::size_t i = at; i-- > 0;) {
            if (operands[i] != Operand::file) continue;
            if (i < before.size()) offer_slots(before[i], typed);
            break;
        }
        break;
    case Operand::other: break;
    }
}

// The words of a command line up to the cursor, as the shell reads them, and where in the last
// one (the word being completed) the shell's own word begins: readline replaces only the text
// behind the last of COMP_WORDBREAKS (or an open quote), so each candidate is cut there.
struct Line {
    std::vector<std::string> words; // the last one is the one being typed, maybe empty
    std::size_t cut = 0;            // of the last word: its characters before the shell's word
};

Line read_line(std::string_view text, std::string_view breaks) {
    Line line;
    line.words.emplace_back();
    char quote = 0;
    bool begun = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        std::string& word = line.words.back();
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else if (quote == '"' && c == '\\' && i + 1 < text.size() &&
                     std::string_view("\"\\$`").find(text[i + 1]) != std::string_view::npos)
                word += text[++i];
            else
                word += c;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (begun) {
                line.words.emplace_back();
                line.cut = 0;
                begun = false;
            }
            continue;
        }
        begun = true;
        if (c == '\'' || c == '"') {
            quote = c;
            line.cut = word.size();
        } else if (c == '\\' && i + 1 < text.size()) {
            word += text[++i];
        } else {
            word += c;
            if (breaks.find(c) != std::string_view::npos) line.cut = word.size();
        }
    }
    return line;
}

// The word breaks of bash, unless the shell says its own.
std::string_view word_breaks() {
    const char* given = std::getenv("COMP_WORDBREAKS");
    return given != nullptr && *given != '\0' ? std::string_view(given)
                                              : std::string_view(" \t\n\"'><=;|&(:");
}

// What fits the last word of line.
void offer_for(const Line& line) {
    const std::string_view typed = line.words.back();
    // words[0] is the command; the subcommand follows it.
    if (line.words.size() <= 2) {
        offer_subcommands(typed);
        offer("--help", typed);
        offer("--version", typed);
        return;
    }
    const auto command =
        std::find_if(subcommands().begin(), subcommands().end(),
                     [&](const Subcommand& row) { return line.words[1] == row.name; });
    if (command == subcommands().end()) return;
    std::vector<std::string> before;
    bool options = true;
    const std::vector<std::string_view> words(line.words.begin() + 1, line.words.end() - 1);
    if (!operands_before(*command, words, before, options)) return;
    if (options && typed.starts_with("-"))
        offer_options(*command, typed);
    else
        offer_operand(*command, before, typed);
}

} // namespace

int complete(int argc, char** argv) {
    if (argc != 3) return cli::exit_usage;
    const Line line = read_line(argv[2], word_breaks());
    // What the shell needs before the words: how many characters of each to leave out (those of
    // the typed word before the shell's own), and the typed word as the shell would find files
    // for it.
    std::printf("%zu\n%s\n", line.cut, line.words.back().c_str());
    offer_for(line);
    return cli::exit_success;
}

} // namespace arrtool
