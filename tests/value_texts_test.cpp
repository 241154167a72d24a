// The converters read backwards, each over the whole domain of its field.
#include "instrument/arrangement.hpp"
#include "instrument/instrument.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace instrument;
using namespace std::literals;

// One row drives the whole check of a field. The columns are plain function pointers, so the
// lambdas in the table must stay without captures.
struct Inverse {
    const char* name;
    int last;                                      // the domain is 0 to last
    std::string (*text)(int);                      // the forward converter
    std::optional<int> (*value)(std::string_view); // its inverse
    bool (*is_label)(std::string_view);            // false for a fallback text
    int labels;                                    // how many distinct labels the domain has
};

// Brings the readers' different integer types to one, so that a single column can hold them. The
// braces in int{*value} refuse a narrowing conversion, so a reader whose type does not fit an int
// would not compile.
template <typename T>
std::optional<int> widen(std::optional<T> value) {
    if (!value) return std::nullopt;
    return int{*value};
}

// For fields in which every value has a real label; their rows never reach the fallback branch.
bool always(std::string_view /*text*/) { return true; }
bool no_question_mark(std::string_view text) { return text.find('?') == std::string_view::npos; }

// Values above 32767 turn negative in the cast to std::int16_t, 65535 becoming -1, so the 65535
// rows also feed negative numbers to the slot and style converters. Pan and split have 256 labels
// for 256 values, so no two values share a text there. Output has 4 for 256, so many values do.
const std::vector<Inverse> inverses = {
    {"slot", 65535, [](int v) -> std::string { return slot_text(static_cast<std::int16_t>(v)); },
     [](std::string_view t) { return widen(slot_value(t)); },
     // Negative numbers give digits below '1', like "A1*": no label of the instrument's.
     [](std::string_view t) {
         // The listed characters are the ASCII run from '1' minus 7, which is '*', up to '1' minus
         // 1, which is '0'.
         return no_question_mark(t) && t.find_first_of("*+,-./0") == std::string_view::npos;
     },
     4 * 64 + 8},
    {"pan", 255, [](int v) -> std::string { return pan_text(static_cast<std::int16_t>(v)); },
     [](std::string_view t) { return widen(pan_value(t)); }, always, 256},
    {"split", 255,
     [](int v) -> std::string { return note_octave_text(static_cast<std::int16_t>(v), -1); },
     [](std::string_view t) { return widen(split_value(t)); }, always, 256},
    {"style", 65535, [](int v) -> std::string { return style_text(static_cast<std::int16_t>(v)); },
     [](std::string_view t) { return widen(style_value(t)); }, no_question_mark, 104},
    {"fill change", 65535,
     [](int v) -> std::string { return fill_change_text(static_cast<std::uint16_t>(v)); },
     [](std::string_view t) { return widen(fill_change_value(t)); }, no_question_mark, 13},
    {"output", 255, [](int v) -> std::string { return output_word(static_cast<std::uint8_t>(v)); },
     [](std::string_view t) { return widen(output_value(t)); }, always, 4},
};

// Every text of the domain: a label gives back the smallest value that shows it, a fallback
// nothing. So a value is written as its text exactly when value(text(v)) == v, once per label.
TEST(ValueTexts, InvertEveryTextOfTheDomain) {
    for (const Inverse& inverse : inverses) {
        SCOPED_TRACE(inverse.name);
        std::map<std::string, int> smallest;
        // v rises and try_emplace leaves an existing key alone, so each text keeps the first, and
        // therefore smallest, value that gave it.
        for (int v = 0; v <= inverse.last; ++v)
            smallest.try_emplace(inverse.text(v), v);
        int labels = 0;
        for (const auto& [text, v] : smallest) {
            SCOPED_TRACE(text);
            if (inverse.is_label(text)) {
                EXPECT_EQ(inverse.value(text), v);
                ++labels;
            } else {
                EXPECT_EQ(inverse.value(text), std::nullopt);
            }
        }
        // Without this count, an is_label that turned real labels away, or a converter that merged
        // two of them, could go unnoticed.
        EXPECT_EQ(labels, inverse.labels);
        int round_trips = 0;
        for (int v = 0; v <= inverse.last; ++v)
            if (inverse.value(inverse.text(v)) == v) ++round_trips;
        EXPECT_EQ(round_trips, inverse.labels);
    }
}

// Written-out pairs hold the numbering itself in place: the test above would still pass if a
// converter and its inverse changed together.
TEST(ValueTexts, ReadTheExamples) {
    EXPECT_EQ(slot_value("A21"), 8);
    EXPECT_EQ(slot_value("Dr1"), 512);
    // The numbering has gaps: D88 is 383 and Dr1 is 512, although there are only 264 labels.
    EXPECT_EQ(slot_value("D88"), 383);
    // Pan counts from the centre at 15: L05 is 15 - 5 = 10, R05 is 15 + 5 = 20 and R239 is 15 +
    // 239 = 254.
    EXPECT_EQ(pan_value("L05"), 10);
    EXPECT_EQ(pan_value("CNT"), 15);
    EXPECT_EQ(pan_value("R05"), 20);
    // PRG stands at 31, where R16 would be (15 + 16), and OFF at 255, where R240 would be; both of
    // those texts are refused below.
    EXPECT_EQ(pan_value("PRG"), 31);
    EXPECT_EQ(pan_value("R239"), 254);
    EXPECT_EQ(pan_value("OFF"), 255);
    // The value is (octave + 1) * 12 plus the note: C4 is 5 * 12 = 60, and D#20 is 21 * 12 + 3 =
    // 255, the last of the domain.
    EXPECT_EQ(split_value("C4"), 60);
    EXPECT_EQ(split_value("C-1"), 0);
    EXPECT_EQ(split_value("D#20"), 255);
    EXPECT_EQ(style_value("P11"), 0);
    EXPECT_EQ(style_value("U2"), 49);
    EXPECT_EQ(style_value("D13"), 58);
    EXPECT_EQ(fill_change_value("1->2"), 5);
    EXPECT_EQ(fill_change_value("DOWN"), 12);
    EXPECT_EQ(output_value("NONE"), 0);
    EXPECT_EQ(output_value("BOTH"), 3);
}

TEST(ValueTexts, RefuseMalformedTexts) {
    struct Malformed {
        const char* name;
        bool (*reads)(std::string_view);
        std::vector<std::string_view> texts;
    };
    // Most texts are one step from a label: other case, a blank at an end, a digit too many or out
    // of range. The sv suffix keeps an embedded NUL, so "A11\0"sv has four characters and a reader
    // that stopped at the NUL would fail here. E20 would be 21 * 12 + 4 = 256, one past the
    // domain.
    const std::vector<Malformed> table = {
        {"slot",
         [](std::string_view t) { return slot_value(t).has_value(); },
         {""sv, "a11"sv, "dr1"sv, "DR1"sv, "A91"sv, "A19"sv, "A01"sv, "Dr9"sv, "Dr0"sv, "E11"sv,
          " A11"sv, "A11 "sv, "A1"sv, "A111"sv, "Dr11"sv, "A11\0"sv, "??1"sv, "A1*"sv}},
        {"pan",
         [](std::string_view t) { return pan_value(t).has_value(); },
         {""sv, "cnt"sv, "l05"sv, "L"sv, "L5"sv, "L00"sv, "L16"sv, "L005"sv, "R00"sv, "R16"sv,
          "R240"sv, "R099"sv, "R+5"sv, "R-1"sv, " CNT"sv, "CNT "sv, "OFFF"sv, "???"sv}},
        {"split",
         [](std::string_view t) { return split_value(t).has_value(); },
         {""sv, "c4"sv, "C"sv, "B4"sv, "E#4"sv, "C##4"sv, "C04"sv, "C+4"sv, "C 4"sv, " C4"sv,
          "C4 "sv, "C-2"sv, "C-0"sv, "C--1"sv, "E20"sv, "D#21"sv, "C99999"sv, "?-1"sv}},
        {"style",
         [](std::string_view t) { return style_value(t).has_value(); },
         {""sv, "p11"sv, "P"sv, "P1"sv, "P10"sv, "P19"sv, "P71"sv, "D71"sv, "P111"sv, "U0"sv,
          "U5"sv, "C5"sv, "U11"sv, " P11"sv, "P11 "sv, "style??"sv}},
        {"fill change",
         [](std::string_view t) { return fill_change_value(t).has_value(); },
         {""sv, "off"sv, "up"sv, "1->5"sv, "->0"sv, "1-> 2"sv, " UP"sv, "UP "sv, "???"sv}},
        {"output",
         [](std::string_view t) { return output_value(t).has_value(); },
         {""sv, "none"sv, "Int"sv, "BOTH "sv, " EXT"sv, "INT\0"sv, "MUTE"sv}},
    };
    for (const Malformed& m : table)
        for (const std::string_view text : m.texts) {
            // The quotes make blanks at either end of a text visible in a failure message.
            SCOPED_TRACE(std::string(m.name) + " \"" + std::string(text) + "\"");
            EXPECT_FALSE(m.reads(text));
        }
}

// A writer asks for the value while it still holds the forward converter's text.
TEST(ValueTexts, LeaveTheConvertersBuffersAlone) {
    // These pointers lead to the converters' own storage, so a reader that searched by calling the
    // forward converter would overwrite the text held here.
    const char* slot = slot_text(8);
    const char* pan = pan_text(10);
    const char* split = note_octave_text(60, -1);
    const char* style = style_text(9);
    for (const std::string_view text : {"Dr1"sv, "R05"sv, "G9"sv, "D13"sv, "B88"sv, "L15"sv}) {
        (void)slot_value(text);
        (void)pan_value(text);
        (void)split_value(text);
        (void)style_value(text);
    }
    // EXPECT_STREQ compares the characters and not the pointers, which would stay equal even if
    // the buffer were overwritten.
    EXPECT_STREQ(slot, "A21");
    EXPECT_STREQ(pan, "L05");
    EXPECT_STREQ(split, "C4");
    EXPECT_STREQ(style, "P22");
}

} // namespace
