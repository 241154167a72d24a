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

// The operands that a synopsis names, in order: "SRC SLOTS DST [AT]" gives file, slots, file,
// slots. Option groups ("[--json | --csv]", "[-n]") are not operands.
std::vector<Operand> operands_of(std::string_view synopsis) {
    std::vector<Operand> operands;
    std::size_t at = 0;
    while (at < synopsis.size()) {
        if (synopsis.substr(at, 2) == "[-") {
            int depth = 0;
            for (; at < synopsis.size(); ++at) {
                depth += synopsis[at] == '[' ? 1 : synopsis[at] == ']' ? -1 : 0;
                if (depth == 0) break;
            }
            ++at;
            continue;
        }
        const std::size_t end = std::min(synopsis.find(' ', at), synopsis.size());
        std::string_view word = synopsis.substr(at, end - at);
        at = end + 1;
        while (!word.empty() && (word.front() == '['))
            word.remove_prefix(1);
        while (!word.empty() && (word.back() == ']' || word.back() == '.'))
            word.remove_suffix(1);
        if (word.empty()) continue;
        if (word == "SLOT" || word == "SLOTS" || word == "AT")
            operands.push_back(Operand::slots);
        else if (word == "SUBCOMMAND")
            operands.push_back(Operand::subcommand);
        else if (word == "NAME" || word.find('=') != std::string_view::npos)
            operands.push_back(Operand::other);
        else
            operands.push_back(Operand::file);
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
        for (const Subcommand& command : subcommands())
            offer(command.name, typed);
        offer("--help", typed);
        offer("--version", typed);
        return cli::exit_success;
    }
    const Subcommand* command = nullptr;
    for (const Subcommand& row : subcommands())
        if (words[0] == row.name) command = &row;
    if (command == nullptr) return cli::exit_success;
    // The operands before the word, options and their values left out.
    std::vector<std::string> before;
    bool options = true;
    bool value_next = false;
    for (int i = 1; i < index - 1; ++i) {
        const std::string_view word = words[static_cast<std::size_t>(i)];
        if (value_next) {
            value_next = false;
        } else if (options && word == "--") {
            options = false;
        } else if (options && word.size() > 1 && word[0] == '-') {
            for (const Option& option : command->options)
                value_next = value_next ||
                             (word == "--" + std::string(option.name) && !option.value.empty());
        } else {
            before.emplace_back(word);
        }
    }
    if (value_next) return cli::exit_success; // a value of the user's own
    if (options && typed.starts_with("-")) {
        for (const Option& option : command->options) {
            if (option.short_name != 0) offer(std::string("-") + option.short_name, typed);
            offer("--" + std::string(option.name), typed);
        }
        offer("--help", typed);
        return cli::exit_success;
    }
    const std::vector<Operand> operands = operands_of(command->synopsis);
    if (operands.empty()) return cli::exit_success;
    // A repeated last operand (PATH...) takes all that follow.
    const std::size_t at = std::min(before.size(), operands.size() - 1);
    switch (operands[at]) {
    case Operand::file: std::puts("files"); break;
    case Operand::subcommand:
        for (const Subcommand& row : subcommands())
            offer(row.name, typed);
        break;
    case Operand::slots:
        // The slots of the nearest file before it: SRC's for SLOTS, DST's for AT.
        for (std::size_t i = at; i-- > 0;)
            if (operands[i] == Operand::file && i < before.size()) {
                offer_slots(before[i], typed);
                break;
            }
        break;
    case Operand::other: break;
    }
    return cli::exit_success;
}

} // namespace arrtool
