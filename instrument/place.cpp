// Addresses of places: their syntax, their text and the words of their refusals; and what a
// device holds, the one answer to "is this a disk image?" (every build).
#include "instrument/place.hpp"

#include "instrument/instrument.hpp"
#include "instrument/source.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace instrument {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where text ends in "@N" (N possibly negative, as a mistyped address may be), the position of
// the '@'.
std::optional<std::size_t> floppy_sign(std::string_view text) {
    const std::size_t sign = text.rfind('@');
    if (sign == std::string_view::npos || sign == 0) return std::nullopt;
    std::string_view digits = text.substr(sign + 1);
    if (digits.starts_with('-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (const char c : digits)
        if (!is_digit(c)) return std::nullopt;
    return sign;
}

PlaceError missing_image(const std::string& path) {
    PlaceError error;
    error.kind = PlaceError::Kind::file;
    error.path = path;
    error.edit.error_number = ENOENT;
    error.edit.what = std::strerror(ENOENT);
    return error;
}

// The volume that text (the part before "::", or all of it) names, where it names one: an
// existing file, or STICK@N of an existing STICK. missing says which image is not there.
std::optional<Address> volume_of(std::string_view text, const Exists& exists,
                                 std::string& missing) {
    const std::string whole(text);
    if (exists(whole)) return Address{Address::Kind::volume, whole, {}, {}};
    if (const auto sign = floppy_sign(text)) {
        const std::string stick(text.substr(0, *sign));
        if (exists(stick))
            return Address{Address::Kind::volume, stick, std::string(text.substr(*sign + 1)), {}};
        if (missing.empty()) missing = stick;
    }
    if (missing.empty()) missing = whole;
    return std::nullopt;
}

} // namespace

std::optional<std::uint64_t> Address::floppy_number() const {
    if (floppy.empty() || !is_digit(floppy.front())) return std::nullopt;
    std::uint64_t n = 0;
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    for (const char c : floppy) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (most - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

std::string Address::volume() const { return floppy.empty() ? path : path + "@" + floppy; }

std::string Address::text() const {
    switch (kind) {
    case Kind::loose: return path;
    case Kind::standard_input: return "-";
    case Kind::volume: return floppy.empty() ? path + "::" : volume();
    case Kind::inside: break;
    }
    return volume() + "::" + inside;
}

Expected<Address, PlaceError> parse_place(std::string_view text, const Exists& exists) {
    if (text == "-") return Address{Address::Kind::standard_input, "-", {}, {}};
    const std::string whole(text);
    if (exists(whole)) return Address{Address::Kind::loose, whole, {}, {}};
    // The first "::" whose part before it names a volume; else the first one's image is the
    // one said to be missing.
    std::string missing;
    for (std::size_t at = text.find("::"); at != std::string_view::npos;
         at = text.find("::", at + 1)) {
        if (at == 0) continue;
        if (auto place = volume_of(text.substr(0, at), exists, missing)) {
            place->inside = std::string(text.substr(at + 2));
            while (place->inside.starts_with('/'))
                place->inside.erase(0, 1);
            if (!place->inside.empty()) place->kind = Address::Kind::inside;
            return *place;
        }
    }
    if (!missing.empty()) return missing_image(missing);
    if (floppy_sign(text)) {
        if (auto place = volume_of(text, exists, missing)) return *place;
        return missing_image(missing);
    }
    return Address{Address::Kind::loose, whole, {}, {}};
}

std::string message(std::string_view shown, const PlaceError& error) {
    switch (error.kind) {
    case PlaceError::Kind::file: return message(shown, error.edit);
    case PlaceError::Kind::volume: return message(shown, error.volume);
    case PlaceError::Kind::no_floppy: {
        std::string line = std::string(shown) + " has no floppy " + error.what + ": it holds " +
                           std::to_string(error.count);
        if (error.count > 0) line += ", numbered 0 to " + std::to_string(error.count - 1);
        return line;
    }
    case PlaceError::Kind::refused: break;
    }
    return std::string(shown) + ": " + error.what;
}

Identified identify(Device& device) {
    std::array<std::uint8_t, 512> start{};
    const auto got = device.read_at(0, start);
    if (!got) return {};
    const auto first = std::span<const std::uint8_t>(start).first(*got);
    const Identity kind = identify(first, device.size());
    if (kind != Identity::volume && kind != Identity::partitioned_stick) return {kind, {}};
    auto layout = probe_stick(device);
    if (!layout) return {};
    switch (layout->kind) {
    case StickLayout::Kind::volume:
        if (std::array<std::uint8_t, 512> sector{};
            device.read_at(0, sector).value_or(0) != sector.size() || !is_boot_sector(sector))
            return {};
        return {Identity::volume, std::move(*layout)};
    case StickLayout::Kind::raw: return {Identity::raw_stick, std::move(*layout)};
    case StickLayout::Kind::mbr:
    case StickLayout::Kind::gpt: break;
    }
    return {Identity::partitioned_stick, std::move(*layout)};
}

} // namespace instrument
