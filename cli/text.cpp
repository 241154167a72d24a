#include "cli/text.hpp"

#include "instrument/instrument.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace cli {

std::string printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    append_printable(shown, text);
    return shown;
}

namespace {

// Whether any of the eight bytes of word lies outside 0x20-0x7E: one below 0x20 borrows into its
// high bit, one of 0x7F or more has it set or carries into it.
constexpr bool holds_unprintable(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = ones * 0x80;
    return ((((word - ones * 0x20) & ~word) | (word + ones) | word) & highs) != 0;
}

} // namespace

void append_printable(std::string& to, std::string_view text) {
    // Runs of printable bytes are copied whole, and looked through eight bytes at a time: a
    // listing shows every line through here.
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (std::uint64_t word = 0; text.size() - i >= sizeof word) {
            std::memcpy(&word, text.data() + i, sizeof word);
            if (!holds_unprintable(word)) {
                i += sizeof word;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(text[i++]);
        if (byte >= 0x20 && byte <= 0x7E) continue;
        to.append(text.substr(from, i - 1 - from));
        char escape[4] = {'\\', 'x'};
        instrument::put_hex_digits(escape + 2, byte);
        to.append(escape, sizeof escape);
        from = i;
    }
    to.append(text.substr(from));
}

std::string shown_path(std::string_view path) {
    std::string shown = printable(path);
    if (shown.find(' ') == std::string::npos) return shown;
    std::string quoted = "'";
    for (const char c : shown)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string with_shown_path(std::string_view line, std::string_view path) {
    if (!line.starts_with(path)) return std::string(line);
    return shown_path(path) + std::string(line.substr(path.size()));
}

void say(std::string_view program, std::string_view line) {
    const std::string shown = std::string(program) + ": " + printable(line) + "\n";
    std::fwrite(shown.data(), 1, shown.size(), stderr);
}

std::string csv_field(std::string_view text) {
    std::string field;
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        field = "'";
    field += text;
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (const char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace cli
