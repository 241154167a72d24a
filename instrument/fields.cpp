// The codecs of the coded fields: the converters of the dump and their inverses, over the
// stored value as a long.
#include "instrument/fields.hpp"

#include "instrument/instrument.hpp"

namespace instrument::fields {
namespace {

// Brings the result of each typed parser to the one type the codecs share. An empty optional stays
// empty, so a refused text can't be mistaken for a stored 0.
template <typename T>
std::optional<long> widen(std::optional<T> value) {
    if (!value) return std::nullopt;
    return static_cast<long>(*value);
}

} // namespace

// The cast keeps the low 16 bits and reads them as signed: a stored 65535 reaches style_text as
// -1.
const char* style_code_text(long stored) { return style_text(static_cast<std::int16_t>(stored)); }
std::optional<long> style_code_value(std::string_view text) { return widen(style_value(text)); }

const char* split_code_text(long stored) {
    return note_octave_text(static_cast<std::int16_t>(stored), -1);
}
std::optional<long> split_code_value(std::string_view text) { return widen(split_value(text)); }

// Unsigned here, unlike the style: a stored -1 reaches the converter as 65535.
const char* fill_change_code_text(long stored) {
    return fill_change_text(static_cast<std::uint16_t>(stored));
}
std::optional<long> fill_change_code_value(std::string_view text) {
    return widen(fill_change_value(text));
}

const char* program_code_text(long stored) { return slot_text(static_cast<std::int16_t>(stored)); }
std::optional<long> program_code_value(std::string_view text) { return widen(slot_value(text)); }

const char* pan_code_text(long stored) { return pan_text(static_cast<std::int16_t>(stored)); }
std::optional<long> pan_code_value(std::string_view text) { return widen(pan_value(text)); }

// Only the low byte counts, so 256 would read as 0.
const char* output_code_text(long stored) { return output_word(static_cast<std::uint8_t>(stored)); }
std::optional<long> output_code_value(std::string_view text) { return widen(output_value(text)); }

const char* wrap_code_text(long stored) { return wrap_text(static_cast<std::int16_t>(stored)); }
// Just one text has an inverse, the one wrap_text gives for -1. Plain numbers yield nothing here;
// typed_value in setting.cpp takes them before it asks a codec.
std::optional<long> wrap_code_value(std::string_view text) {
    // Compares characters, not pointers, and exactly: typed_code makes the second try in capitals.
    if (text == wrap_text(-1)) return -1;
    return std::nullopt;
}

} // namespace instrument::fields
