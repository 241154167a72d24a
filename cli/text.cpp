#include "cli/text.hpp"

#include "instrument/instrument.hpp"

#include <cstdio>

namespace cli {

std::string printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    // Runs of printable bytes are copied whole: a listing shows every line through here.
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte <= 0x7E) continue;
        shown.append(text.substr(from, i - from));
        char escape[4] = {'\\', 'x'};
        instrument::put_hex_digits(escape + 2, byte);
        shown.append(escape, sizeof escape);
        from = i + 1;
    }
    shown.append(text.substr(from));
    return shown;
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
