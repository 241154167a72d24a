// The members of the JSON form, for both directions: arr2json writes them in this order,
// json2arr accepts exactly these. docs/arrangement.schema.json describes the same members.
#pragma once

#include "instrument/arrangement.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace arrjson::detail {

enum class Member : std::uint8_t {
    // The document
    path,
    header,
    names,
    arrangements,
    gap,
    tail,
    error,
    // The header
    magic,
    bytes_4,
    names_offset,
    names_size,
    bytes_24,
    // An arrangement
    name,
    style,
    variation,
    intro,
    tempo,
    kbdassign,
    split,
    octave,
    transpose,
    drum,
    bytes_20,
    drum_mapping,
    reserved,
    fill1_change,
    fill2_change,
    tracks,
    vel_windows,
    bytes_102,
    // A track
    program,
    volume,
    pan,
    c_level,
    d_level,
    oct,
    muted,
    output,
    spare_flags,
    wrap_around,
    // A velocity window
    top,
    bottom,
};

inline constexpr std::array<std::string_view, 42> member_names = {
    "path",     "header",       "names",        "arrangements", "gap",         "tail",
    "error",    "magic",        "bytes_4",      "names_offset", "names_size",  "bytes_24",
    "name",     "style",        "variation",    "intro",        "tempo",       "kbdassign",
    "split",    "octave",       "transpose",    "drum",         "bytes_20",    "drum_mapping",
    "reserved", "fill1_change", "fill2_change", "tracks",       "vel_windows", "bytes_102",
    "program",  "volume",       "pan",          "c_level",      "d_level",     "oct",
    "muted",    "output",       "spare_flags",  "wrap_around",  "top",         "bottom"};
static_assert(member_names.size() == static_cast<std::size_t>(Member::bottom) + 1);

constexpr std::string_view name_of(Member member) {
    return member_names[static_cast<std::size_t>(member)];
}

// The dump's units of the values that it prints as numbers.
using instrument::drum_offset;
using instrument::tempo_offset;

// The bits of a track's flags byte: the output, muted, and bits 3-7, kept as they are.
using instrument::muted_bit;
using instrument::output_mask;
inline constexpr int spare_shift = 3;

} // namespace arrjson::detail
