// Names on a FAT volume: 8.3 names as DOS matches and stores them (any case typed, upper case
// stored), the case flags of the 8.3 name, long names and their checksum.
#include "instrument/instrument.hpp"
#include "instrument/volume_parts.hpp"

#include <algorithm>

namespace instrument::fat {

namespace {

// Only ASCII a to z change. Bytes from 0x80 up fall outside the range whether char is signed or
// not, so they pass through as they are.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Appends c as one to four UTF-8 bytes: 0xE9 becomes C3 A9. Surrogates are not checked for, so
// long_name_text replaces them before it calls.
void put_utf8(std::string& text, std::uint32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string shown(char c) {
    if (c >= 0x20 && c < 0x7F) return std::string("'") + c + "'";
    // Four characters and no terminating null, so the string below is built with an explicit
    // length.
    char escape[4] = {'\\', 'x'};
    put_hex_digits(escape + 2, static_cast<std::uint8_t>(c));
    return {escape, sizeof escape};
}

} // namespace

std::string folded(std::string_view name) {
    std::string text(name);
    std::transform(text.begin(), text.end(), text.begin(), upper);
    return text;
}

bool same_name(std::string_view a, std::string_view b) {
    // The sizes are compared first: this form of std::equal reads b for as long as a lasts.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return upper(x) == upper(y); });
}

std::string short_name(const FolderEntry& e) {
    const auto part = [&](std::size_t from, std::size_t length, bool lower) {
        std::string text;
        for (std::size_t i = from; i < from + length; ++i) {
            // On FAT a first byte of 0xE5 marks a free entry, so a name that really begins with it
            // is stored with a substitute, turned back here. Only byte 0 is treated so.
            char c = static_cast<char>(i == 0 && e.name[0] == kanji_e5 ? free_mark : e.name[i]);
            if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            text += c;
        }
        // Only the padding at the end goes; a space between other characters stays.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    };
    std::string name = part(0, 8, (e.case_flags & lower_base) != 0);
    const std::string extension = part(8, 3, (e.case_flags & lower_extension) != 0);
    // The dot is not stored, so it is put back only where an extension follows it.
    if (!extension.empty()) name += '.' + extension;
    return name;
}

// "song.x1" packs to "SONG    X1 ". Nothing is refused: characters past 8 and 3 are dropped, so
// "longname1" and "longname2" pack alike. short_name_problem is what reports such names.
std::array<std::uint8_t, 11> pack_name(std::string_view name) {
    std::array<std::uint8_t, 11> packed{};
    packed.fill(' ');
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    for (std::size_t i = 0; i < base.size() && i < 8; ++i)
        packed[i] = static_cast<std::uint8_t>(upper(base[i]));
    for (std::size_t i = 0; i < extension.size() && i < 3; ++i)
        packed[8 + i] = static_cast<std::uint8_t>(upper(extension[i]));
    return packed;
}

// Rotates the sum right by one bit and adds the next byte, modulo 256, over all 11 bytes with
// their padding. After 'A' (0x41), 'B' gives 0xA0 + 0x42 = 0xE2.
std::uint8_t name_checksum(const std::array<std::uint8_t, 11>& name) {
    std::uint8_t sum = 0;
    for (const std::uint8_t b : name)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
    return sum;
}

std::string long_name_text(const std::vector<std::uint16_t>& units) {
    std::string text;
    // A zero unit ends the name early; a name that fills its units has none and ends with the
    // vector.
    for (std::size_t i = 0; i < units.size() && units[i] != 0; ++i) {
        std::uint32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            // A surrogate pair is joined: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of i skips the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            // Half a pair has no UTF-8 form, so the replacement character stands for it.
            c = 0xFFFD;
        }
        put_utf8(text, c);
    }
    return text;
}

// Returns an empty string where c may stand. A label may hold spaces but no lower case; a name may
// be typed in lower case, since stored_short_name folds it, but holds no space.
std::string character_problem(char c, bool label) {
    static constexpr std::string_view allowed = "!#$%&'()-@^_`{}~";
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        allowed.find(c) != std::string_view::npos || (label && c == ' ') ||
        (!label && c >= 'a' && c <= 'z'))
        return {};
    // Reached for labels only: in a name, lower case has already passed.
    if (c >= 'a' && c <= 'z') return shown(c) + " is not upper case";
    return shown(c) + " cannot stand in an 8.3 name";
}

} // namespace instrument::fat

namespace instrument {

std::string stored_short_name(std::string_view name) { return fat::folded(name); }

// Returns the first problem found, or an empty string. A second '.' is refused before the name is
// split, so the extension below holds none.
std::string short_name_problem(std::string_view name) {
    if (name.empty()) return "a name cannot be empty";
    const std::size_t dot = name.find('.');
    if (dot != std::string_view::npos && name.find('.', dot + 1) != std::string_view::npos)
        return "an 8.3 name holds one '.' at most";
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (base.empty()) return "an 8.3 name needs a character before its '.'";
    if (base.size() > 8)
        return "an 8.3 name holds up to 8 characters before its '.', not " +
               std::to_string(base.size());
    if (dot != std::string_view::npos && extension.empty())
        return "an 8.3 name needs a character after its '.'";
    if (extension.size() > 3)
        return "an 8.3 name holds up to 3 characters after its '.', not " +
               std::to_string(extension.size());
    for (const char c : name) {
        if (c == '.') continue;
        if (auto problem = fat::character_problem(c, false); !problem.empty())
            return "a new name must be 8.3: " + problem;
    }
    return {};
}

} // namespace instrument
