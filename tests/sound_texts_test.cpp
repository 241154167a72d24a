/*
 * Checks converters that turn 16-bit sound parameters into short display texts, or into one sign
 * character, by comparing each result with a literal expected value. Plain value-to-text tables go
 * through one shared helper, while converters with a second argument or a computed text loop over
 * their own rows and trace the inputs, so a failure names its row. Further tests keep a returned
 * pointer across later calls, because what it then reads shows which calls write to the same
 * storage.
 */
#include "instrument/instrument.hpp"

#include "tests/support/text_cases.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using arrdump::test::Case;
using arrdump::test::expect_tables;
using arrdump::test::s16;
using arrdump::test::u16;

using namespace instrument;

// Each converter that takes one value and compares it whole, over its table and its neighbours.
TEST(SoundTexts, OneValueTables) {
    // Trailing spaces in "ON " and "OFF " are part of the text. Effect numbers have gaps, so 2
    // falls back although 1 and 17 are named. The last two tables look at selected bits instead of
    // the whole value: output takes the low three, so 0xFFF9 gives 1, "INT", and 4 and 7 both give
    // "MUTE"; low/high takes bit 7 alone, so 0x180 is "Low" and 0xFF7F "High".
    expect_tables({
        {multisample_text,
         {{0, "A.Piano 1"},
          {11, "PianoPad 1"},
          {16, "HarpsicdLP"},
          {222, "Tap 1"},
          {1, "Multi???"},
          {256, "Multi???"},
          {267, "Multi???"}, // all 16 bits count
          {0xFFFF, "Multi???"}}},
        {on_off_text, {{0, "OFF"}, {1, "ON "}, {256, "ON "}, {0x8000, "ON "}, {0xFFFF, "ON "}}},
        {sync_text, {{0, "OFF "}, {1, "SYNC"}, {256, "SYNC"}, {0xFFFF, "SYNC"}}},
        {wave_text,
         {{0, "TRIANGLE"},
          {1, "SAW UP"},
          {2, "SAW DOWN"},
          {3, "RANDOM"},
          {4, "WAVE???"},
          {256, "WAVE???"},
          {0x8000, "WAVE???"},
          {0xFFFF, "WAVE???"}}},
        {effect_type_text,
         {{1, "Hall"},
          {17, "MultiTap Dly2"},
          {28, "Exiter"},
          {34, "Rotary Speaker"},
          {38, "Chorus-Delay"},
          {0, "FX???"},
          {2, "FX???"},
          {257, "FX???"},
          {0xFFFF, "FX???"}}},
        {mod_source_text,
         {{0, "NONE"},
          {1, "JS UP"},
          {2, "JS DWN"},
          {3, "AFTT"},
          {4, "PEDAL1"},
          {5, "PEDAL2"},
          {6, "VDA EG"},
          {7, "MOD???"},
          {256, "MOD???"},
          {0xFFFF, "MOD???"}}},
        {output_text,
         {{0, "OFF"},
          {1, "INT"},
          {2, "EXT"},
          {3, "BOTH"},
          {4, "MUTE"},
          {7, "MUTE"},
          {8, "OFF"}, // bits 3 to 15 are ignored
          {0xFFF9, "INT"},
          {0xFFFF, "MUTE"}}},
        {low_high_text,
         {{0, "High"},
          {0x7F, "High"},
          {0x100, "High"},
          {0x80, "Low"},
          {0x180, "Low"},
          {0xFF7F, "High"},
          {0xFFFF, "Low"}}},
    });
}

// 0x31 tells the two fields apart: bits 0 to 1 hold 1, "LOW", and bits 4 to 5 hold 3, "ALL".
// Selectors 0x100 and 0x8000 have an empty low byte and still choose the high field, so the
// selector is tested as a whole 16-bit value.
TEST(SoundTexts, LowHighModeTakesBitsZeroToOneOrFourToFive) {
    const struct {
        int value;
        int use_high_field;
        const char* text;
    } cases[] = {
        {0, 0, "OFF"},      {1, 0, "LOW"},      {2, 0, "HIGH"},        {3, 0, "ALL"},
        {0x00, 1, "OFF"},   {0x10, 1, "LOW"},   {0x20, 1, "HIGH"},     {0x30, 1, "ALL"},
        {0x31, 0, "LOW"},   {0x31, 1, "ALL"},   {0x31, 0x100, "ALL"},  {0x31, 0xFFFF, "ALL"},
        {0xFFCC, 0, "OFF"}, {0xFFCC, 1, "OFF"}, {0x0C, 0x8000, "OFF"}, {0xFFFF, 0, "ALL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << ", " << c.use_high_field);
        EXPECT_STREQ(low_high_mode_text(u16(c.value), u16(c.use_high_field)), c.text);
    }
}

// The lower bit weighs 1 and the upper one 2, and the sum 0 to 3 picks '0', '+', '?' or '-'. For
// index 4 the upper bit would be bit 8, outside the byte, so 0xFF gives '+' and not '-'. From
// index 8 on both bits lie outside and the result is '0'.
TEST(SoundTexts, FlagPairCharWeighsBitIndexAndBitIndexPlusFour) {
    const struct {
        int value;
        int index;
        char sign;
    } cases[] = {
        {0x00, 0, '0'},       {0x01, 0, '+'},  {0x10, 0, '?'},   {0x11, 0, '-'},
        {0x88, 3, '-'},       {0x08, 3, '+'},  {0x80, 3, '?'},   {0x77, 3, '0'},
        {0x10, 4, '+'},       {0x80, 7, '+'},  {0xFF, 4, '+'},   {0xEF, 4, '0'},
        {0x100, 0, '0'},    // only the low byte of the value counts
        {0x11, 0x100, '-'}, // and of the index
        {0xFF, 8, '0'},       {0xFF, 15, '0'}, {0xFF, 255, '0'}, {0xFFFF, 0xFF, '0'},
        {0xFFFF, 0x1FF, '0'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << ", " << c.index);
        EXPECT_EQ(flag_pair_char(u16(c.value), u16(c.index)), c.sign);
    }
}

TEST(SoundTexts, ExNumber) {
    // 257 and -256 have the low bytes 1 and 0, so they would pass for "EX1" and "---" if the
    // number were cut to a byte.
    const Case cases[] = {{0, "---"},     {1, "EX1"},      {2, "EX2"},   {3, "EX3"},   {4, "EX4"},
                          {5, "EX5"},     {6, "EX6"},      {7, "SLF"},   {8, "???"},   {-1, "???"},
                          {32767, "???"}, {-32768, "???"}, {257, "???"}, {-256, "???"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(ex_number_text(s16(c.value)), c.text);
    }
}

// The pointer from the first call must still read "EX3" after the three fixed texts have been
// returned.
TEST(SoundTexts, ExNumberConstantsLeaveTheBufferAlone) {
    const char* ex3 = ex_number_text(3);
    EXPECT_STREQ(ex_number_text(0), "---");
    EXPECT_STREQ(ex_number_text(7), "SLF");
    EXPECT_STREQ(ex_number_text(-1), "???");
    EXPECT_STREQ(ex3, "EX3");
}

TEST(SoundTexts, TimeSignature) {
    // Three ranges set the denominator and the offset into the range gives the numerator: 16 to 24
    // are quarters, 32 to 47 eighths, 48 to 63 sixteenths. Thus 38 - 31 = 7 gives "7/8" and 57 -
    // 47 = 10 gives "10/16". Quarters stop at 9, which leaves 25 to 31 without a text. 272 and
    // -32752 both have the low byte 16 and must still be rejected.
    const Case cases[] = {
        {16, "1/4"},  {19, "4/4"},    {24, "9/4"},     {32, "1/8"},     {38, "7/8"},
        {47, "16/8"}, {48, "1/16"},   {57, "10/16"},   {63, "16/16"},   {0, "?/?"},
        {15, "?/?"},  {25, "?/?"},    {31, "?/?"},     {64, "?/?"},     {-1, "?/?"},
        {272, "?/?"}, {32767, "?/?"}, {-32768, "?/?"}, {-32752, "?/?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(time_signature_text(s16(c.value)), c.text);
    }
}

TEST(SoundTexts, TimeSignatureOutOfRangeNeverShowsAnEarlierText) {
    EXPECT_STREQ(time_signature_text(63), "16/16");
    EXPECT_STREQ(time_signature_text(0), "?/?");
    EXPECT_STREQ(time_signature_text(19), "4/4");
    EXPECT_STREQ(time_signature_text(-1), "?/?");
}

// Digits come from the offset within the range, taken modulo 64: 198 - 134 = 64 wraps to "C11".
// The remainder keeps its sign, so -32767 leaves -63, which splits into -7 and -7, and '1' - 7 is
// '*' twice.
TEST(SoundTexts, IndexedSlot) {
    const struct {
        int value;
        int flags;
        const char* text;
    } cases[] = {
        // Bit 7 set: the A, B, Dr and C ranges, in the order they are tested.
        {0, 0x80, "A11"},
        {63, 0x80, "A88"},
        {64, 0x80, "B11"},
        {127, 0x80, "B88"},
        {128, 0x80, "Dr1"},
        {133, 0x80, "Dr6"},
        {134, 0x80, "C11"},
        {197, 0x80, "C88"},
        {198, 0x80, "C11"},
        {32767, 0x80, "C82"},
        // Negative numbers go to A with digits below '1'.
        {-1, 0x80, "A10"},
        {-9, 0x80, "A00"},
        {-32768, 0x80, "A11"},
        {-32767, 0x80, "A**"},
        // Bit 7 clear: D, except the two drum labels.
        {0, 0, "D11"},
        {63, 0, "D88"},
        {64, 0, "Dr7"},
        {65, 0, "Dr8"},
        {66, 0, "D13"},
        {128, 0, "D11"},
        {-1, 0, "D10"},
        {32767, 0, "D88"},
        // Only bit 7 of the flags counts.
        {64, 0x7F, "Dr7"},
        {64, 0x100, "Dr7"},
        {64, 0x180, "B11"},
        {64, 0xFFFF, "B11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << ", " << c.flags);
        EXPECT_STREQ(indexed_slot_text(s16(c.value), u16(c.flags)), c.text);
    }
}

// Both pointers are taken before either is checked; with a common buffer the second call would
// turn the first text into "A11".
TEST(SoundTexts, IndexedSlotHasABufferApartFromSlotText) {
    const char* slot = slot_text(0x208);
    const char* indexed = indexed_slot_text(0, 0x80);
    EXPECT_STREQ(slot, "Dr1");
    EXPECT_STREQ(indexed, "A11");
}

} // namespace
