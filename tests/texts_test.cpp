// The texts that the arrangement dump prints.
#include "instrument/arrangement.hpp"
#include "instrument/instrument.hpp"

#include "tests/support/text_cases.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using arrdump::test::Case;
using arrdump::test::expect_texts;

using namespace instrument;

TEST(NoteText, NamesNotesAndFallsBackForNegativeRemainders) {
    // The name follows value % 12, which in C++ keeps the sign of the value: 255 leaves 3, a D#,
    // and -12 leaves 0, a C, but -1 and -13 leave -1, which has no name.
    const std::vector<Case> cases = {{0, "C"},   {1, "C#"},  {2, "D"},     {3, "D#"},    {4, "E"},
                                     {5, "F"},   {6, "F#"},  {7, "G"},     {8, "G#"},    {9, "A"},
                                     {10, "A#"}, {11, "H"},  {12, "C"},    {255, "D#"},  {-12, "C"},
                                     {-1, "?"},  {-13, "?"}, {32767, "G"}, {-32768, "?"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto value = static_cast<std::int16_t>(c.value);
        EXPECT_STREQ(note_text(value), c.text);
        EXPECT_EQ(note_letter(value), c.text[0]);
        // For a one-letter name text[1] is the terminating NUL, so this reads within the string
        // and expects false.
        EXPECT_EQ(note_is_sharp(value), c.text[1] == '#');
    }
}

TEST(NoteOctaveText, AppendsTheOctaveWholeWhateverItsWidth) {
    struct OctaveCase {
        int value;
        int offset;
        const char* text;
    };
    // The octave is value / 12 + offset, and the division rounds towards zero: -1 / 12 is 0,
    // giving -1, while -13 / 12 is -1, giving -2. The last case, 2730 + 32767 = 35497, shows that
    // the sum must not be cut to 16 bits.
    const std::vector<OctaveCase> cases = {
        {0, -1, "C-1"},          {1, -1, "C#-1"},         {11, -1, "H-1"},
        {12, -1, "C0"},          {59, -1, "H3"},          {60, -1, "C4"},
        {61, -1, "C#4"},         {69, -1, "A4"},          {127, -1, "G9"},
        {128, -1, "G#9"},        {255, -1, "D#20"},       {-1, -1, "?-1"},
        {-12, -1, "C-2"},        {-13, -1, "?-2"},        {60, 1, "C6"},
        {32767, -1, "G2729"},    {-32768, -1, "?-2731"},  {1225, 0, "C#102"},
        {1, -32768, "C#-32768"}, {32767, 32767, "G35497"}};
    for (const OctaveCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(note_octave_text(static_cast<std::int16_t>(c.value),
                                      static_cast<std::int16_t>(c.offset)),
                     c.text);
    }
}

TEST(NoteOctaveText, RewritesTheNoteBuffer) {
    note_text(2);
    const char* note = note_text(0);
    // 61 % 12 is 1, so the old pointer now reads C#. A caller that needs the note text after this
    // call has to copy it first.
    note_octave_text(61, -1);
    EXPECT_STREQ(note, "C#");
}

TEST(CdTexts, PlaceOneCharacterPerNibble) {
    struct PairCase {
        int first;
        int second;
        int flag;
        const char* text;
    };
    // Each character is '0' plus the low four bits, so 10 gives ':', 15 gives '?' and 0x25 gives
    // 5. A flag of 0 puts the first value at C; the others here, 1, 2 and -1, swap the two, so a
    // flag is tested as a whole and not by its lowest bit.
    const std::vector<PairCase> pairs = {{0, 0, 0, "C=0  D=0"},   {1, 2, 0, "C=1  D=2"},
                                         {1, 2, 1, "C=2  D=1"},   {3, 0x25, 2, "C=5  D=3"},
                                         {10, 15, 0, "C=:  D=?"}, {-1, 16, -1, "C=0  D=?"}};
    for (const PairCase& c : pairs) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(cd_pair_text(static_cast<std::int16_t>(c.first),
                                  static_cast<std::int16_t>(c.second),
                                  static_cast<std::int16_t>(c.flag)),
                     c.text);
    }
    // Here second is the flag and the field flag goes unused. With 1 the low nibble goes to C, so
    // 0x12 gives C=2 and D=1; with 0 the nibbles change places.
    const std::vector<PairCase> bytes = {{0x00, 1, 0, "C=0  D=0"}, {0x12, 1, 0, "C=2  D=1"},
                                         {0x12, 0, 0, "C=1  D=2"}, {0x9A, 1, 0, "C=:  D=9"},
                                         {0x80, 1, 0, "C=0  D=8"}, {0xFF, 1, 0, "C=?  D=?"},
                                         {0xAB, 1, 0, "C=;  D=:"}, {-1, 1, 0, "C=?  D=?"}};
    for (const PairCase& c : bytes) {
        SCOPED_TRACE(c.first);
        EXPECT_STREQ(
            cd_byte_text(static_cast<std::int16_t>(c.first), static_cast<std::int16_t>(c.second)),
            c.text);
    }
    // EXPECT_EQ compares the pointers, not the characters, so a later call of either converter
    // replaces the text of an earlier one.
    EXPECT_EQ(cd_byte_text(0x12, 1), cd_pair_text(1, 2, 0)); // one buffer
}

TEST(PanText, NamesEveryPosition) {
    // Below 15 the number is 15 - value, above it value - 15: 7 gives L08 and 115 gives R100, with
    // a third digit. 31 and 255 are words in the middle of the R range, which goes on after them,
    // and negative values have no name.
    const std::vector<Case> cases = {
        {0, "L15"},    {7, "L08"},        {14, "L01"},  {15, "CNT"},    {16, "R01"},   {30, "R15"},
        {31, "PRG"},   {32, "R17"},       {114, "R99"}, {115, "R100"},  {254, "R239"}, {255, "OFF"},
        {256, "R241"}, {32767, "R32752"}, {-1, "???"},  {-32768, "???"}};
    expect_texts<std::int16_t>(pan_text, cases);
}

TEST(SlotText, LabelsBanksAndDrumKits) {
    // Within a bank the two digits are value / 8 % 8 + 1 and value % 8 + 1, so 8 gives A21 and 63
    // gives A88. 128 gives A11 again, as 0 does, and a drum kit is numbered by the low three bits
    // alone, so 520 is Dr1 like 512.
    const std::vector<Case> cases = {
        {0, "A11"},    {7, "A18"},     {8, "A21"},      {63, "A88"},    {64, "B11"},
        {127, "B88"},  {128, "A11"},   {192, "B11"},    {256, "C11"},   {319, "C88"},
        {320, "D11"},  {383, "D88"},   {512, "Dr1"},    {519, "Dr8"},   {520, "Dr1"},
        {1024, "A11"}, {0x240, "??1"}, {0x300, "??1"},  {0x347, "??8"}, {-1, "??0"},
        {-8, "??1"},   {-1023, "A**"}, {-32768, "A11"}, {32767, "??8"}};
    expect_texts<std::int16_t>(slot_text, cases);
}

TEST(SlotText, LabelWithoutBankIsTheSameAfterAnyEarlierLabel) {
    // These make A11, Dr1 and A88 first; nothing of them may show in the label that follows.
    for (const int earlier : {0, 512, 63}) {
        SCOPED_TRACE(earlier);
        slot_text(static_cast<std::int16_t>(earlier));
        EXPECT_STREQ(slot_text(0x240), "??1");
    }
}

TEST(PartText, NamesSixPartsAndFallsBack) {
    const std::vector<Case> cases = {{0, "DRUM"}, {1, "PERC"}, {2, "BASS"}, {3, "ACC1"},
                                     {4, "ACC2"}, {5, "ACC3"}, {6, "Tr??"}, {65535, "Tr??"}};
    expect_texts<std::uint16_t>(part_text, cases);
}

TEST(StyleText, LabelsEachStyleBank) {
    // P and D have eight styles to a row: 9 gives P22, and 103 - 56 = 47 gives D68, just as 47
    // gives P68. U and C count only to 4, and 104 is the first value past the end.
    const std::vector<Case> cases = {
        {0, "P11"},         {9, "P22"},      {47, "P68"},     {48, "U1"},         {51, "U4"},
        {52, "C1"},         {55, "C4"},      {56, "D11"},     {103, "D68"},       {104, "style??"},
        {32767, "style??"}, {-1, "style??"}, {-2, "style??"}, {-32768, "style??"}};
    expect_texts<std::int16_t>(style_text, cases);
}

TEST(FillChangeText, NamesEveryChangeAndFallsBack) {
    const std::vector<Case> cases = {{0, "OFF"},   {1, "->1"},  {4, "->4"},      {5, "1->2"},
                                     {7, "1->4"},  {8, "2->3"}, {10, "3->4"},    {11, "UP"},
                                     {12, "DOWN"}, {13, "???"}, {0x8000, "???"}, {65535, "???"}};
    expect_texts<std::uint16_t>(instrument::fill_change_text, cases);
}

TEST(WrapText, ShowsTheNextValueWhole) {
    // The text is value + 1 with at least two digits when positive, so 0 gives 01 and 99 gives
    // 100. -1 gives STY in place of a zero, and 32767 gives 32768, which no longer fits in 16
    // bits.
    const std::vector<Case> cases = {{-1, "STY"},    {0, "01"},        {15, "16"},
                                     {98, "99"},     {99, "100"},      {127, "128"},
                                     {-2, "-1"},     {-10, "-9"},      {-11, "-10"},
                                     {-128, "-127"}, {32767, "32768"}, {-32768, "-32767"}};
    expect_texts<std::int16_t>(instrument::wrap_text, cases);
}

TEST(WrapText, LongTextLeavesTheStyleLabelAlone) {
    const char* style = style_text(58);
    instrument::wrap_text(127);
    instrument::wrap_text(-128);
    EXPECT_STREQ(style, "D13");
}

} // namespace
