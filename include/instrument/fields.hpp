// The arrangement file's fields, each named once: where it lies, how wide and signed it is, the
// unit and range in which the instrument shows it and, for a coded field, its texts. Decoding
// and encoding, the JSON form, the page and the dump's units all come from this one list.
//
// Each structure has a map function that hands its fields to a visitor, one call per field with
// the field's description and the member that holds it, in the order of the JSON form (in the
// manner of yaml2obj's MappingTraits::mapping: one walk serves every direction):
//
//   struct Printer {
//       void operator()(const Field& field, const auto& member);
//   };
//   map(printer, record); // name, style, variation, ..., tracks, vel_windows, bytes_102
//
// A list of structures (tracks, vel_windows) is one call with the whole std::array; the visitor
// walks its elements with map() in turn. header_list, record_list, track_list and window_list
// (or fields_of(structure)) hold the same descriptions as arrays, made from the walks, for
// lookups by name or by position. A new field is one description and one line of its walk.
#pragma once

#include "instrument/standard.hpp"

#include "instrument/arrangement.hpp"
#include "instrument/instrument.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace instrument::fields {

enum class Kind : std::uint8_t {
    number, // a whole number, shown as stored + unit; count > 1 makes it a list of numbers
    coded,  // the dump's text where it reads back as the stored value, else the number
    flag,   // one bit: true or false
    text,   // bytes as characters, each the code point of its byte (a name, the magic)
    bytes,  // bytes that no field explains, as hexadecimal digits
    list,   // count structures of the kind in element (the tracks, the velocity windows)
};

struct Field;

// A structure of a file kind, open to more: the arrangement file's are the four below, and a
// song record of another kind gets a Structure and a table of its own beside them. Its fields
// are reached through a function, so that a field (a list) can name the structure of its
// elements before that structure's table is made.
struct Structure {
    std::string_view name; // the JSON Schema's name for it: "header", "arrangement", "track"
    std::uint16_t size;    // its bytes
    std::span<const Field> (*fields)();

    constexpr bool operator==(const Structure& other) const {
        return name == other.name && size == other.size;
    }

    static const Structure header, record, track, window;
};

constexpr std::span<const Field> header_fields();
constexpr std::span<const Field> record_fields();
constexpr std::span<const Field> track_fields();
constexpr std::span<const Field> window_fields();

inline constexpr Structure Structure::header{"header", header_size, &header_fields};
inline constexpr Structure Structure::record{"arrangement", record_size, &record_fields};
inline constexpr Structure Structure::track{"track", 8, &track_fields};
inline constexpr Structure Structure::window{"window", 2, &window_fields};

// The dump's text of a stored value and the inverse: the stored value of a text, or nothing
// when no value has exactly that text. value(text(v)) == v tells where the text stands for v.
struct Codec {
    const char* (*text)(long stored);
    std::optional<long> (*value)(std::string_view text);
    const char* what; // what a text of it is, in messages: "a style label"
    std::uint8_t id;  // 0 to codec_count - 1, for tables kept per codec
};

struct Field {
    std::string_view name; // the JSON form's member name
    Kind kind = Kind::number;
    std::uint8_t offset = 0; // in its structure
    std::uint8_t width = 1;  // bytes of one value (of all of a text or bytes field)
    bool is_signed = false;
    std::uint8_t mask = 0; // the bits of one byte that it holds; 0 when it holds whole bytes
    int unit = 0;          // the instrument shows stored + unit
    std::int64_t low = 0;  // the range that the instrument shows, both ends included
    std::int64_t high = 0;
    const Codec* codec = nullptr;
    std::uint8_t count = 1;                // elements of a list
    std::uint8_t stride = 0;               // bytes from one element to the next
    Structure element = Structure::record; // a list's elements
    std::string_view label;                // what a person calls it
    bool hex = false;                      // the dump shows it as two hexadecimal digits
    std::string_view only;                 // the one text a text field may hold, if any
    // The highest stored value that a person may set, where it lies below what the file may hold
    // (-1: high), and the words that refuse one above it: a file keeps any split, but the keys
    // end at G9.
    std::int64_t typed_high = -1;
    std::string_view above_typed;

    // --- Building a description ---
    constexpr Field in_unit(int shown_from) const {
        Field f = *this;
        f.low += shown_from - unit;
        f.high += shown_from - unit;
        f.unit = shown_from;
        return f;
    }
    constexpr Field called(std::string_view text) const {
        Field f = *this;
        f.label = text;
        return f;
    }
    constexpr Field in_hex() const {
        Field f = *this;
        f.hex = true;
        return f;
    }
    constexpr Field repeated(std::uint8_t elements) const {
        Field f = *this;
        f.count = elements;
        f.stride = width;
        return f;
    }
    constexpr Field holding_only(std::string_view constant) const {
        Field f = *this;
        f.only = constant;
        return f;
    }
    constexpr Field typed_up_to(std::int64_t stored, std::string_view refusal) const {
        Field f = *this;
        f.typed_high = stored;
        f.above_typed = refusal;
        return f;
    }
    constexpr Field ranging(std::int64_t from, std::int64_t to) const {
        Field f = *this;
        f.low = from;
        f.high = to;
        return f;
    }

    constexpr int shift() const { return mask == 0 ? 0 : std::countr_zero(mask); }
    constexpr bool is_list() const { return count > 1 || kind == Kind::list; }
};

// --- Kinds of description ----------------------------------------------------------------------

constexpr Field described(std::string_view name, Kind kind, std::uint8_t offset,
                          std::uint8_t width) {
    Field f;
    f.name = name;
    f.kind = kind;
    f.offset = offset;
    f.width = width;
    return f;
}

// A whole number over the range of a stored value of width bytes.
constexpr Field number(std::string_view name, std::uint8_t offset, std::uint8_t width = 1,
                       bool is_signed = false) {
    Field f = described(name, Kind::number, offset, width);
    f.is_signed = is_signed;
    const int width_bits = 8 * width;
    constexpr std::int64_t one = 1;
    f.low = is_signed ? -(one << (width_bits - 1)) : 0;
    f.high = is_signed ? (one << (width_bits - 1)) - 1 : (one << width_bits) - 1;
    return f;
}
// Bits of one byte, as an unsigned number.
constexpr Field bits(std::string_view name, std::uint8_t offset, std::uint8_t mask) {
    Field f = described(name, Kind::number, offset, 1);
    f.mask = mask;
    f.high = mask >> f.shift();
    return f;
}
constexpr Field flag(std::string_view name, std::uint8_t offset, std::uint8_t mask) {
    Field f = bits(name, offset, mask);
    f.kind = Kind::flag;
    return f;
}
constexpr Field coded(Field f, const Codec& codec) {
    f.kind = Kind::coded;
    f.codec = &codec;
    return f;
}
// Up to width characters.
constexpr Field text(std::string_view name, std::uint8_t offset, std::uint8_t width) {
    return described(name, Kind::text, offset, width).ranging(0, width);
}
constexpr Field bytes(std::string_view name, std::uint8_t offset, std::uint8_t width) {
    return described(name, Kind::bytes, offset, width);
}
constexpr Field list(std::string_view name, std::uint8_t offset, std::uint8_t count,
                     std::uint8_t stride, const Structure& element) {
    Field f = described(name, Kind::list, offset, stride);
    f.count = count;
    f.stride = stride;
    f.element = element;
    return f;
}

// --- The codecs ----------------------------------------------------------------------------------

const char* style_code_text(long stored);
std::optional<long> style_code_value(std::string_view text);
const char* split_code_text(long stored);
std::optional<long> split_code_value(std::string_view text);
const char* fill_change_code_text(long stored);
std::optional<long> fill_change_code_value(std::string_view text);
const char* program_code_text(long stored);
std::optional<long> program_code_value(std::string_view text);
const char* pan_code_text(long stored);
std::optional<long> pan_code_value(std::string_view text);
const char* output_code_text(long stored);
std::optional<long> output_code_value(std::string_view text);
// "STY" for -1 alone: the other texts are numbers, which the form writes as numbers.
const char* wrap_code_text(long stored);
std::optional<long> wrap_code_value(std::string_view text);

inline constexpr Codec style_codec{style_code_text, style_code_value, "a style label", 0};
inline constexpr Codec split_codec{split_code_text, split_code_value, "a note", 1};
inline constexpr Codec fill_change_codec{fill_change_code_text, fill_change_code_value,
                                         "a variation change", 2};
inline constexpr Codec program_codec{program_code_text, program_code_value, "a program label", 3};
inline constexpr Codec pan_codec{pan_code_text, pan_code_value, "a pan position", 4};
inline constexpr Codec output_codec{output_code_text, output_code_value, "an output word", 5};
inline constexpr Codec wrap_codec{wrap_code_text, wrap_code_value, "\"STY\" or a number", 6};
inline constexpr std::size_t codec_count = 7;

// --- The fields ----------------------------------------------------------------------------------

namespace header {
inline constexpr Field magic = text("magic", 0, 4).holding_only(instrument::magic).called("Magic");
inline constexpr Field bytes_4 = bytes("bytes_4", 4, 12);
inline constexpr Field names_offset =
    number("names_offset", 16, 4, true).called("Name table offset");
inline constexpr Field names_size = number("names_size", 20, 4, true).called("Name table size");
inline constexpr Field bytes_24 = bytes("bytes_24", 24, 8);
} // namespace header

namespace record {
inline constexpr Field name = text("name", 0, name_size).ranging(1, name_size).called("Name");
inline constexpr Field style = coded(number("style", 10, 2), style_codec).called("Style");
inline constexpr Field variation = number("variation", 12).called("Variation").in_hex();
inline constexpr Field intro = number("intro", 13).called("Intro").in_hex();
inline constexpr Field tempo = number("tempo", 14).in_unit(tempo_offset).called("Tempo");
inline constexpr Field kbdassign = number("kbdassign", 15).called("Keyboard assign").in_hex();
inline constexpr Field split = coded(number("split", 16), split_codec)
                                   .called("Split")
                                   .typed_up_to(127, "the highest split point is G9");
inline constexpr Field octave = number("octave", 17).called("Octave").in_hex();
inline constexpr Field transpose = number("transpose", 18).called("Transpose").in_hex();
inline constexpr Field drum = number("drum", 19).in_unit(drum_offset).called("Drum");
inline constexpr Field bytes_20 = bytes("bytes_20", 20, 2);
inline constexpr Field drum_mapping =
    number("drum_mapping", 22).in_unit(drum_offset).repeated(4).called("Drum mapping");
inline constexpr Field reserved = bytes("reserved", 26, 4).called("Reserved");
inline constexpr Field fill1_change =
    coded(number("fill1_change", 30, 2), fill_change_codec).called("Variation change on Fill 1");
inline constexpr Field fill2_change =
    coded(number("fill2_change", 32, 2), fill_change_codec).called("Variation change on Fill 2");
inline constexpr Field tracks =
    list("tracks", 34, track_count, 8, Structure::track).called("Tracks");
inline constexpr Field vel_windows =
    list("vel_windows", 98, 2, 2, Structure::window).called("Velocity windows");
inline constexpr Field bytes_102 = bytes("bytes_102", 102, 29);
} // namespace record

// The eight tracks as the dump and the page label them, in the order of tracks; KBD1 and KBD2
// (the keyboard's own parts) each have a velocity window, vel_windows[0] and vel_windows[1].
inline constexpr const char* track_labels[track_count] = {"DRUM", "PERC", "BASS", "ACC1",
                                                          "ACC2", "ACC3", "KBD1", "KBD2"};
inline constexpr int first_windowed_track = 6;
// The index in vel_windows of a track's velocity window, or -1 for a track without one.
constexpr int velocity_window_of(int track) {
    return track >= first_windowed_track && track < static_cast<int>(track_count)
               ? track - first_windowed_track
               : -1;
}
static_assert(track_count - first_windowed_track ==
              std::tuple_size_v<decltype(ArrangementRecord::vel_windows)>);

namespace track {
inline constexpr Field program = coded(number("program", 0, 2), program_codec).called("Program");
inline constexpr Field volume = number("volume", 2).called("Volume");
inline constexpr Field pan = coded(number("pan", 3), pan_codec).called("Pan");
inline constexpr Field c_level = bits("c_level", 4, 0x0F).called("C level");
inline constexpr Field d_level = bits("d_level", 4, 0xF0).called("D level");
inline constexpr Field oct = number("oct", 5, 1, true).called("Octave");
inline constexpr Field muted = flag("muted", 6, muted_bit).called("Mute");
inline constexpr Field output =
    coded(bits("output", 6, output_mask), output_codec).called("Output");
inline constexpr Field spare_flags =
    bits("spare_flags", 6, static_cast<std::uint8_t>(~(muted_bit | output_mask)))
        .called("Spare flags");
// The instrument counts wrap-around from 1; -1 follows the style ("STY").
inline constexpr Field wrap_around =
    coded(number("wrap_around", 7, 1, true), wrap_codec).in_unit(1).called("Wrap-around");
} // namespace track

namespace window {
inline constexpr Field top = number("top", 0).called("Top");
inline constexpr Field bottom = number("bottom", 1).called("Bottom");
} // namespace window

// --- The walks -----------------------------------------------------------------------------------

template <typename T>
concept HeaderLike = std::is_same_v<std::remove_const_t<T>, ArrHeader>;
template <typename T>
concept RecordLike = std::is_same_v<std::remove_const_t<T>, ArrangementRecord>;
template <typename T>
concept TrackLike = std::is_same_v<std::remove_const_t<T>, TrackEntry>;
template <typename T>
concept WindowLike = std::is_same_v<std::remove_const_t<T>, VelocityWindow>;

template <typename Visitor, HeaderLike H>
[[gnu::always_inline]] constexpr inline void map(Visitor& v, H& h) {
    v(header::magic, h.magic);
    v(header::bytes_4, h.bytes_4);
    v(header::names_offset, h.names_offset);
    v(header::names_size, h.names_size);
    v(header::bytes_24, h.bytes_24);
}

template <typename Visitor, RecordLike R>
[[gnu::always_inline]] constexpr inline void map(Visitor& v, R& r) {
    v(record::name, r.name);
    v(record::style, r.style);
    v(record::variation, r.variation);
    v(record::intro, r.intro);
    v(record::tempo, r.tempo);
    v(record::kbdassign, r.kbdassign);
    v(record::split, r.split);
    v(record::octave, r.octave);
    v(record::transpose, r.transpose);
    v(record::drum, r.drum);
    v(record::bytes_20, r.bytes_20);
    v(record::drum_mapping, r.drum_mapping);
    v(record::reserved, r.reserved);
    v(record::fill1_change, r.fill1_change);
    v(record::fill2_change, r.fill2_change);
    v(record::tracks, r.tracks);
    v(record::vel_windows, r.vel_windows);
    v(record::bytes_102, r.bytes_102);
}

template <typename Visitor, TrackLike T>
[[gnu::always_inline]] constexpr inline void map(Visitor& v, T& t) {
    v(track::program, t.program);
    v(track::volume, t.volume);
    v(track::pan, t.pan);
    v(track::c_level, t.cd_levels);
    v(track::d_level, t.cd_levels);
    v(track::oct, t.oct);
    v(track::muted, t.track_flags);
    v(track::output, t.track_flags);
    v(track::spare_flags, t.track_flags);
    v(track::wrap_around, t.wrap_around);
}

template <typename Visitor, WindowLike W>
[[gnu::always_inline]] constexpr inline void map(Visitor& v, W& w) {
    v(window::top, w.top);
    v(window::bottom, w.bottom);
}

// --- Values --------------------------------------------------------------------------------------

// The stored value of a field held in member: its bits for a field of bits, read with the
// member's signedness.
template <typename T>
requires std::is_integral_v<T>
constexpr long stored(const Field& f, T member) {
    if (f.mask != 0)
        return static_cast<long>((static_cast<unsigned>(member) & f.mask) >> f.shift());
    return static_cast<long>(member);
}
// The stored value of a number field (not a list) in the bytes of its structure, read as the
// decoders read it: for looking at a few fields of many records without decoding them whole.
// bytes must hold the field.
long stored_in(std::span<const std::uint8_t> bytes, const Field& field);
// The same as the instrument shows it.
template <typename T>
requires std::is_integral_v<T>
constexpr long shown(const Field& f, T member) { return stored(f, member) + f.unit; }
// Puts a stored value (within the field's range less its unit) into member; the member's other
// bits stay.
template <typename T>
requires std::is_integral_v<T>
constexpr void store(const Field& f, T& member, long value) {
    if (f.mask != 0) {
        const auto placed = static_cast<unsigned>(value) << f.shift() & f.mask;
        member = static_cast<T>((static_cast<unsigned>(member) & ~unsigned{f.mask}) | placed);
        return;
    }
    member = static_cast<T>(value);
}

// The one rule of the JSON form (and of listings that show its values) for a coded value: its
// text where that reads back as exactly the stored value, else the number in the field's unit
// (a program of 128 shows as A11, which reads back as 0). The text, or null for the number.
inline const char* coded_text(const Field& f, long stored) {
    const char* label = f.codec->text(stored);
    return f.codec->value(label) == stored ? label : nullptr;
}

// --- The lists, made from the walks ------------------------------------------------------------

namespace detail {

template <std::size_t N>
struct Collected {
    std::array<Field, N> fields{};
    std::size_t size = 0;
};

// Takes each description down and checks it against the member that holds it, so that a
// description that disagrees with the layout does not compile.
template <std::size_t N>
struct Collector {
    Collected<N> out;

    template <typename T>
    constexpr void operator()(const Field& f, const T& /*member*/) {
        if constexpr (std::is_integral_v<T>) {
            if (f.width != sizeof(T) || f.is_signed != std::is_signed_v<T>) throw "width or sign";
        } else {
            if (f.width * f.count != sizeof(typename T::value_type) * std::tuple_size_v<T> &&
                f.kind != Kind::list)
                throw "size";
        }
        out.fields[out.size++] = f;
    }
};

struct Counter {
    std::size_t size = 0;
    template <typename T>
    constexpr void operator()(const Field& /*f*/, const T& /*member*/) {
        ++size;
    }
};

template <typename S>
consteval std::size_t count() {
    Counter counter;
    S structure{};
    map(counter, structure);
    return counter.size;
}

template <typename S, std::size_t N = count<S>()>
consteval std::array<Field, N> collect() {
    Collector<N> collector;
    S structure{};
    map(collector, structure);
    if (collector.out.size != N) throw "count";
    return collector.out.fields;
}

} // namespace detail

inline constexpr auto header_list = detail::collect<ArrHeader>();
inline constexpr auto record_list = detail::collect<ArrangementRecord>();
inline constexpr auto track_list = detail::collect<TrackEntry>();
inline constexpr auto window_list = detail::collect<VelocityWindow>();

constexpr std::span<const Field> header_fields() { return header_list; }
constexpr std::span<const Field> record_fields() { return record_list; }
constexpr std::span<const Field> track_fields() { return track_list; }
constexpr std::span<const Field> window_fields() { return window_list; }

constexpr std::span<const Field> fields_of(const Structure& structure) {
    return structure.fields();
}

// The field of that name in a structure, or nothing.
constexpr const Field* find(const Structure& structure, std::string_view name) {
    for (const Field& f : fields_of(structure))
        if (f.name == name) return &f;
    return nullptr;
}

} // namespace instrument::fields
