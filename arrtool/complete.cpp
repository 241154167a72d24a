// The words that the bash completion offers, from the table of subcommands and from the file's
// own labels, so that the completion knows nothing of its own.
#include "arrtool/tool.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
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

// The labels of the file at path, behind what typed holds up to its last ',' or '-'.
void offer_slots(const std::string& path, std::string_view typed) {
    const Loaded loaded = load(path, Extent::listing);
    if (!loaded.file) return;
    const std::size_t cut = typed.find_last_of(",-");
    const std::string before(cut == std::string_view::npos ? "" : typed.substr(0, cut + 1));
    const std::string_view part = typed.substr(before.size());
    for (int i = 0; i < loaded.file->count(); ++i) {
        const std::string label = instrument::position_label(i, loaded.file->count());
        if (label.size() >= part.size() &&
            std::equal(part.begin(), part.end(), label.begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) ==
                       std::toupper(static_cast<unsigned char>(b));
            }))
            std::printf("%s%s\n", before.c_str(), label.c_str());
    }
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
    case Operand::file: std::puts("files"); break;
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

} // namespace

int complete(int argc, char** argv) {
    int index = 0;
    if (argc < 3) return cli::exit_usage;
    const std::string_view given = argv[2];
    if (std::from_chars(given.data(), given.data() + given.size(), index).ec != std::errc{} ||
        index < 1)
        return cli::exit_usage;
    std::vector<std::string_view> words(argv + 3, argv + argc);
    words.resize(std::max<std::size_t>(words.size(), static_cast<std::size_t>(index)));
    const std::string_view typed = words[static_cast<std::size_t>(index) - 1];
    if (index == 1) {
        offer_subcommands(typed);
        offer("--help", typed);
        offer("--version", typed);
        return cli::exit_success;
    }
    const auto command = std::find_if(subcommands().begin(), subcommands().end(),
                                      [&](const Subcommand& row) { return words[0] == row.name; });
    if (command == subcommands().end()) return cli::exit_success;
    std::vector<std::string> before;
    bool options = true;
    if (!operands_before(*command, std::span(words).first(static_cast<std::size_t>(index) - 1),
                         before, options))
        return cli::exit_success;
    if (options && typed.starts_with("-"))
        offer_options(*command, typed);
    else
        offer_operand(*command, before, typed);
    return cli::exit_success;
}

} // namespace arrtool
