/*
 * Checks the converters for style, chord, duration, slot and panel values, including the results
 * they build from several parts. Simple tables go to a shared helper, and the rest run through
 * local rows chosen around limits, sign changes and 16-bit wrap. Returned pointers may refer to
 * storage that a later call rewrites, so several tests hold one across other calls to pin down
 * which converters share a buffer and which leave it untouched.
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

// The table converters that compare unsigned: every row, the first value past the table, and
// the negative numbers, which are large values and fall back too.
TEST(StyleTexts, UnsignedTables) {
    // Song tracks have a hole between two named ranges: 3 to 7 fall back, and 8 to 15 are numbered
    // from 1, so 8 is "EXTRA TRACK 1". Rows such as 256 and 257 would hit a valid entry if only
    // the low byte were compared.
    expect_tables({
        {keyboard_mode_text,
         {{0, "SINGLE"},
          {1, "LAYER"},
          {2, "SPLIT"},
          {3, "M. DRUMS"},
          {4, "???"},
          {256, "???"},
          {0xFFFF, "???"}}},
        {style_element_text,
         {{0, "Var1"},
          {1, "Var2"},
          {2, "Var3"},
          {3, "Var4"},
          {4, "Intro1"},
          {5, "Intro2"},
          {6, "Ending1"},
          {7, "Ending2"},
          {8, "Fill1"},
          {9, "Fill2"},
          {10, "styelement???"},
          {0x8000, "styelement???"},
          {0xFFFF, "styelement???"}}},
        {chord_type_text,
         {{0, "-"},      {1, "Maj"},       {2, "6"},          {3, "M7"},
          {4, "M7b5"},   {5, "sus4"},      {6, "sus2"},       {7, "M7sus4"},
          {8, "m"},      {9, "m6"},        {10, "m7"},        {11, "m7b5"},
          {12, "mM7"},   {13, "7"},        {14, "7b5"},       {15, "7sus4"},
          {16, "dim"},   {17, "dimM7"},    {18, "aug"},       {19, "aug7"},
          {20, "augM7"}, {21, "Chord???"}, {257, "Chord???"}, {0xFFFF, "Chord???"}}},
        {scan_mode_text,
         {{0, "OFF"},
          {1, "LOWER"},
          {2, "UPPER"},
          {3, "FULL"},
          {4, "scan???"},
          {0xFFFF, "scan???"}}},
        {song_track_text,
         {{0, "KBD TRACK"},
          {1, "CTRL TRACK"},
          {2, "CHORD TRACK"},
          {3, "??? TRACK"},
          {7, "??? TRACK"},
          {8, "EXTRA TRACK 1"},
          {9, "EXTRA TRACK 2"},
          {10, "EXTRA TRACK 3"},
          {11, "EXTRA TRACK 4"},
          {12, "EXTRA TRACK 5"},
          {13, "EXTRA TRACK 6"},
          {14, "EXTRA TRACK 7"},
          {15, "EXTRA TRACK 8"},
          {16, "TEMPO TRACK"},
          {17, "??? TRACK"},
          {256, "??? TRACK"},
          {0xFFFF, "??? TRACK"}}},
    });
}

// The part before the point is value / 96, plus one in the one-based form, and the part after it
// is value % 96 in two digits: 255 = 2 * 96 + 63 gives "2.63" and "3.63". Two values are special:
// 510 is "TIE" in both forms, but 254 only in the zero-based one, and reads "3.62" in the other.
TEST(StyleTexts, DurationsCountNinetySixths) {
    const struct {
        int value;
        const char* zero_based;
        const char* one_based;
    } cases[] = {
        {0, "0.00", "1.00"},          {1, "0.01", "1.01"},          {95, "0.95", "1.95"},
        {96, "1.00", "2.00"},         {254, "TIE", "3.62"},         {255, "2.63", "3.63"},
        {510, "TIE", "TIE"},          {511, "5.31", "6.31"},        {959, "9.95", "10.95"},
        {9503, "98.95", "99.95"},     {9504, "99.00", "100.00"},    {9599, "99.95", "100.95"},
        {9600, "100.00", "101.00"},   {0x7FFF, "341.31", "342.31"}, {0x8000, "341.32", "342.32"},
        {0xFFFF, "682.63", "683.63"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(zero_based_duration_text(u16(c.value)), c.zero_based);
        // The general converter must agree with both fixed forms, special values included.
        EXPECT_STREQ(duration_text(u16(c.value), 0), c.zero_based);
        EXPECT_STREQ(one_based_duration_text(u16(c.value)), c.one_based);
        // Any non-zero flag counts as set.
        for (const int flag : {1, 2, 0x100, 0xFFFF})
            EXPECT_STREQ(duration_text(u16(c.value), u16(flag)), c.one_based) << flag;
    }
}

// "TIE" is returned without writing to the buffer, so a duration fetched earlier stays readable.
TEST(StyleTexts, TieLeavesTheDurationBufferAlone) {
    const char* duration = zero_based_duration_text(255);
    EXPECT_STREQ(zero_based_duration_text(254), "TIE");
    EXPECT_STREQ(one_based_duration_text(510), "TIE");
    EXPECT_STREQ(duration, "2.63");
}

// Bits 0 to 6 each add one name, lowest bit first, with a space after it: 0x22 has bits 1 and 5
// and gives "9 b13 ". Higher bits add nothing, so 0xFF80 gives an empty text.
TEST(StyleTexts, Tensions) {
    const Case cases[] = {
        {0, ""},
        {1, "b9 "},
        {2, "9 "},
        {4, "#9 "},
        {8, "11 "},
        {0x10, "#11 "},
        {0x20, "b13 "},
        {0x40, "13 "},
        {0x22, "9 b13 "},
        {0x41, "b9 13 "},
        {0x7F, "b9 9 #9 11 #11 b13 13 "},
        {0xFF, "b9 9 #9 11 #11 b13 13 "},
        {0x80, ""},
        {0xFF80, ""},
        {0xFFFF, "b9 9 #9 11 #11 b13 13 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(tension_text(u16(c.value)), c.text);
    }
}

// Every tension brings its own trailing space, which is why two spaces stand before the slash even
// when there are none. A negative note shows as "?", while a large one wraps by twelve: 32767 % 12
// = 7, "G".
TEST(StyleTexts, ChordSymbols) {
    const struct {
        int chord_type;
        int tensions;
        int bass_note;
        int root_note;
        const char* text;
    } cases[] = {
        {1, 0, 4, 0, "C Maj  /E"},
        {8, 2, 7, 9, "A m 9  /G"},
        {13, 0x22, 11, 10, "A# 7 9 b13  /H"},
        {0, 0, 0, 0, "C -  /C"},
        {13, 0x22, -1, -1, "? 7 9 b13  /?"},
        // The longest symbol: sharp notes, the fallback type and every tension.
        {0xFFFF, 0x7F, 1, 1, "C# Chord??? b9 9 #9 11 #11 b13 13  /C#"},
        {21, 0xFF80, 32767, -32768, "? Chord???  /G"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(
            chord_text(u16(c.chord_type), u16(c.tensions), s16(c.bass_note), s16(c.root_note)),
            c.text);
    }
}

// Building a symbol rewrites the buffers of the tension and note converters, so pointers taken
// before the call show its parts afterwards. The note buffer ends with the bass, not the root, so
// the root's text has to be in the symbol before the bass is converted.
TEST(StyleTexts, ChordSymbolLeavesTheTensionsAndTheBassNote) {
    const char* tensions = tension_text(0);
    const char* note = note_text(0);
    EXPECT_STREQ(chord_text(13, 0x22, 11, 10), "A# 7 9 b13  /H");
    EXPECT_STREQ(tensions, "9 b13 ");
    EXPECT_STREQ(note, "H");
    EXPECT_STREQ(chord_text(1, 0, 4, 0), "C Maj  /E");
    EXPECT_STREQ(tensions, "");
    EXPECT_STREQ(note, "E");
}

// The characters are '1' + value / 8 and '1' + value % 8, with division rounding toward zero. So
// 72 gives '1' + 9, which is ':', and -9 gives -1 twice, "00". For 32767 the quotient 4095 added
// to 49 is 4144, whose low byte is 48, '0'.
TEST(StyleTexts, DigitPair) {
    const Case cases[] = {
        {0, "11"},
        {1, "12"},
        {7, "18"},
        {8, "21"},
        {9, "22"},
        {56, "81"},
        {63, "88"},
        {64, "91"},
        {72, ":1"},
        {-1, "10"},
        {-8, "01"},
        {-9, "00"},
        // The first digit does not wrap at 64; each character keeps the low 8 bits of its sum.
        {32767, "08"},
        {-32768, "11"},
        {2048, "11"},
        {-16, "/1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(digit_pair_text(s16(c.value)), c.text);
    }
}

// The high byte moves up by eight bits and anything above bit 15 is lost, so 0x101 acts like 1. A
// low value of 256 reaches the same bit and also gives "C11".
TEST(StyleTexts, TwoByteSlotJoinsHighAndLowInSixteenBits) {
    const struct {
        int low;
        int high;
        const char* text;
    } cases[] = {
        {0, 0, "A11"},           {63, 0, "A88"},   {64, 0, "B11"},    {127, 0, "B88"},
        {0, 1, "C11"},           {63, 1, "C88"},   {64, 1, "D11"},    {127, 1, "D88"},
        {0, 2, "Dr1"},           {7, 2, "Dr8"},    {8, 2, "Dr1"},     {63, 2, "Dr8"},
        {64, 2, "??1"},          {127, 2, "??8"},  {0, 0x101, "C11"}, {256, 0, "C11"},
        {0xFFFF, 0xFFFF, "??0"}, {0, 0x80, "A11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.low << ", " << c.high);
        EXPECT_STREQ(two_byte_slot_text(u16(c.low), u16(c.high)), c.text);
        // Compares addresses, not texts: both converters return the same buffer. It follows the
        // text check because slot_text(0) may replace the contents.
        EXPECT_EQ(two_byte_slot_text(u16(c.low), u16(c.high)), slot_text(0));
    }
}

// Modes without a name are printed as signed decimals, up to the six characters of "-32768".
TEST(StyleTexts, PanelModes) {
    const Case cases[] = {
        {2, "PROGRAM"},
        {3, "EDIT PROGRAM"},
        {4, "GLOBAL"},
        {6, "SONG"},
        {8, "DISK"},
        {9, "EDIT STYLE"},
        {10, "ARRANGEMENT"},
        {11, "BACKING SEQUENCE"},
        {5, "5"},
        {7, "7"},
        {0, "0"},
        {1, "1"},
        {12, "12"},
        {-1, "-1"},
        {-999, "-999"},
        {9999, "9999"},
        {10000, "10000"},
        {-1000, "-1000"},
        {32767, "32767"},
        {-32768, "-32768"},
        {-32767, "-32767"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(panel_mode_text(s16(c.value)), c.text);
    }
}

// A named mode must not disturb a number that the caller still holds.
TEST(StyleTexts, ModeNamesLeaveTheNumberBufferAlone) {
    const char* number = panel_mode_text(-32768);
    EXPECT_STREQ(panel_mode_text(11), "BACKING SEQUENCE");
    EXPECT_STREQ(number, "-32768");
}

} // namespace
