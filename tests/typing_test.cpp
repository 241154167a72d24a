// The typed texts: each leeway a musician takes gives the value of the dump's own text, and
// what the strict converters refuse beyond that stays refused.
#include "instrument/instrument.hpp"
#include "instrument/typing.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

using namespace instrument;

// cppcheck reads the members' uses in check() only where it instantiates it.
struct Case {
    // cppcheck-suppress unusedStructMember
    std::string_view typed;
    // cppcheck-suppress unusedStructMember
    const char* shown; // the dump's text of the value it gives; nullptr when refused
};

// Value is deduced from the converter's signature, so one check serves converters whose results
// differ in type. The text callable turns the value back into the dump's wording, which is what
// each row is compared with.
template <typename Value, typename Text>
void check(std::optional<Value> (*typed)(std::string_view), Text text, const Case& c) {
    const auto value = typed(c.typed);
    if (c.shown == nullptr) {
        EXPECT_FALSE(value) << '"' << c.typed << '"';
        return;
    }
    // A refusal here leaves check before the empty optional is dereferenced below. It returns from
    // this function only, so the caller's loop goes on to its next row.
    ASSERT_TRUE(value) << '"' << c.typed << '"';
    EXPECT_STREQ(text(*value), c.shown) << '"' << c.typed << '"';
}

TEST(Typing, Slots) {
    // Only the first row has to name Case; the braced rows after it take their type from it.
    // Blanks around a slot are dropped, but one inside it refuses the text.
    for (const Case& c : {Case{"A21", "A21"},
                          {"a21", "A21"},
                          {" b11 ", "B11"},
                          {"dr5", "Dr5"},
                          {"DR8", "Dr8"},
                          {"d88", "D88"},
                          {"A9", nullptr},
                          {"E11", nullptr},
                          {"A", nullptr},
                          {"", nullptr},
                          {"A 21", nullptr}})
        check(
            typed_slot_value,
            [](std::uint16_t v) { return slot_text(static_cast<std::int16_t>(v)); }, c);
}

// A pan value v below 15 shows as L with 15 - v, so the left side runs from L15 to L01 and neither
// L0 nor L16 exists. Above 15 it shows as R with v - 15: R99 is 114. R16 would be 31, which does
// not follow that format, so it is refused.
TEST(Typing, Pans) {
    for (const Case& c : {Case{"L5", "L05"},
                          {"l05", "L05"},
                          {"r7", "R07"},
                          {"R99", "R99"},
                          {"cnt", "CNT"},
                          {" prg", "PRG"},
                          {"off", "OFF"},
                          {"L0", nullptr},
                          {"L16", nullptr},
                          {"R16", nullptr},
                          {"X1", nullptr}})
        check(typed_pan_value, pan_text, c);
}

// The octave shown is v / 12 - 1, so values below 12 end in -1. Flats are accepted but come back
// as the sharp of the same key, Db4 as C#4. The note above A# is H, so a plain B is refused while
// Bb is read as A#.
TEST(Typing, Splits) {
    for (const Case& c : {Case{"c4", "C4"},
                          {"C4", "C4"},
                          {"f#3", "F#3"},
                          {"Db4", "C#4"},
                          {"db4", "C#4"},
                          {"Eb-1", "D#-1"},
                          {"Gb3", "F#3"},
                          {"ab2", "G#2"},
                          {"Bb2", "A#2"},
                          {"bb2", "A#2"},
                          {"h2", "H2"},
                          {"\tC-1 ", "C-1"},
                          {"B4", nullptr},
                          {"Cb4", nullptr},
                          {"Fb4", nullptr},
                          {"E#4", nullptr},
                          {"H", nullptr},
                          {"C", nullptr},
                          {"Db", nullptr}})
        check(
            typed_split_value, [](std::uint8_t v) { return note_octave_text(v, -1); }, c);
}

TEST(Typing, StylesAndOutputs) {
    // Numbered styles go eight to a bank: value 10 shows as P23, from (2 - 1) * 8 + (3 - 1). P69
    // therefore names no style.
    for (const Case& c : {Case{"p11", "P11"},
                          {"u2", "U2"},
                          {" c4 ", "C4"},
                          {"d68", "D68"},
                          {"P69", nullptr},
                          {"U5", nullptr}})
        check(
            typed_style_value,
            [](std::uint16_t v) { return style_text(static_cast<std::int16_t>(v)); }, c);
    for (const Case& c : {Case{"ext", "EXT"}, {" Both", "BOTH"}, {"none", "NONE"}, {"IN", nullptr}})
        check(typed_output_value, output_word, c);
}

TEST(Typing, Numbers) {
    EXPECT_EQ(typed_number(" 120", 30, 285), 120);
    // A leading zero does not make the number octal, which would give 80.
    EXPECT_EQ(typed_number("0120 ", 30, 285), 120);
    EXPECT_EQ(typed_number("285", 30, 285), 285);
    // Read leniently, "1e2" and "12 0" would be 100 and 120, both in range, so it is their form
    // that refuses them.
    for (const std::string_view text : {"29", "286", "-5", "+5", "1e2", "12 0", "fast", ""})
        EXPECT_FALSE(typed_number(text, 30, 285)) << text;
}

TEST(Typing, Names) {
    // The name is the text expected back after trimming, given even when a fault is reported.
    struct NameCase {
        std::string_view typed;
        std::string_view name;
        NameFault fault;
    };
    // Trailing blanks go but leading ones stay. The limit is ten characters. The last row passes
    // its length because a view made from the literal alone would end at the NUL and hold just
    // "A".
    for (const NameCase& c :
         {NameCase{"Bossa", "Bossa", NameFault::none},
          {"  Bossa \t", "  Bossa", NameFault::none},
          {"Ten chars!", "Ten chars!", NameFault::none},
          {"a  b", "a  b", NameFault::none},
          {"Eleven char", "Eleven char", NameFault::too_long},
          {"   ", "", NameFault::empty},
          {"", "", NameFault::empty},
          {"Tab\there", "Tab\there", NameFault::not_printable},
          {"Caf\xc3\xa9", "Caf\xc3\xa9", NameFault::not_printable},
          {"Caf\xe9", "Caf\xe9", NameFault::not_printable},
          {std::string_view("A\0B", 3), std::string_view("A\0B", 3), NameFault::not_printable}}) {
        const TypedName typed = typed_name(c.typed);
        EXPECT_EQ(typed.text, c.name);
        EXPECT_EQ(typed.fault, c.fault) << c.typed;
    }
    // The position counts from 0, so the byte after "Caf" is at 3.
    EXPECT_EQ(typed_name("Caf\xe9").at, 3U);
    EXPECT_STREQ(name_fault_text(NameFault::none), "");
}

} // namespace
