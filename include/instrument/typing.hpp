// Values from texts as a person types them on a keyboard, beside the strict inverses of the
// dump's texts (instrument.hpp), which the JSON form keeps to. A typed text may differ from the
// one the dump shows in case (`c4`, `p11`, `dr5`, `cnt`), may name a black key by its flat
// (`Db4` for C#4, `Bb2` for A#2), may leave out a pan's leading zero (`L5` for L05), and may
// have blanks around it. Each returns the value that the strict converter gives for the text
// the dump would show, or nothing. They allocate nothing.
#pragma once

#include "instrument/standard.hpp"

#include "instrument/arrangement.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace instrument {

std::optional<std::uint16_t> typed_slot_value(std::string_view text);  // as slot_value
std::optional<std::uint8_t> typed_pan_value(std::string_view text);    // as pan_value
std::optional<std::uint8_t> typed_split_value(std::string_view text);  // as split_value
std::optional<std::uint16_t> typed_style_value(std::string_view text); // as style_value
std::optional<std::uint8_t> typed_output_value(std::string_view text); // as output_value
// A whole number from low to high, in decimal digits.
std::optional<int> typed_number(std::string_view text, int low, int high);

// The one rule for an arrangement's name: the instrument shows 8-bit ASCII, so a name is 1 to
// 10 printable ASCII characters (0x20 to 0x7E), blanks among them but not blanks alone. It is
// written padded with blanks to ten bytes (make_name), as the instrument's own "New Song  ".
enum class NameFault : std::uint8_t { none, empty, too_long, not_printable };
// What keeps text, as it stands, from being a name.
NameFault name_fault(std::string_view text);
struct TypedName {
    std::string_view text; // the name without the blanks behind it
    NameFault fault;
    std::size_t at; // for not_printable: where in text the first such character begins
};
// A name as a person types it: the rule above, after the blanks behind it (the padding) are
// taken off; blanks before it are its own, as ArrangementFile::rename keeps them.
TypedName typed_name(std::string_view text);
// The fault in words, "" for none.
const char* name_fault_text(NameFault fault);

// The text without the blanks (spaces and tabs) before and after it.
std::string_view trim_blanks(std::string_view text);

} // namespace instrument
