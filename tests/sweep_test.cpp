// Every converter over every 16-bit input: each text is NUL-terminated within its bounds. Under
// the sanitizers this also shows that no input writes past a buffer.
#include "instrument/arrangement.hpp"
#include "instrument/instrument.hpp"

#include "tests/support/text_cases.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

namespace {

using arrdump::test::s16;
using arrdump::test::u16;

constexpr int first = -32768;
constexpr int last = 32767;

// strnlen stops at the bound, so a missing terminator fails instead of reading on.
::testing::AssertionResult within(const char* text, std::size_t longest) {
    if (text == nullptr) return ::testing::AssertionFailure() << "null text";
    const std::size_t length = strnlen(text, longest + 1);
    if (length > longest)
        return ::testing::AssertionFailure() << "longer than " << longest << " characters";
    return ::testing::AssertionSuccess();
}

TEST(Sweep, DumpTexts) {
    using namespace instrument;
    for (int v = first; v <= last; ++v) {
        SCOPED_TRACE(v);
        ASSERT_TRUE(within(note_text(s16(v)), 2));
        ASSERT_TRUE(within(note_octave_text(s16(v), -1), 8));
        ASSERT_TRUE(within(note_octave_text(s16(v), s16(v)), 8));
        ASSERT_TRUE(within(note_octave_text(0, s16(v)), 8));
        ASSERT_TRUE(within(cd_pair_text(s16(v), s16(~v), s16(v & 1)), 8));
        ASSERT_TRUE(within(cd_byte_text(s16(v), s16(v >> 8)), 8));
        ASSERT_TRUE(within(pan_text(s16(v)), 6));
        ASSERT_TRUE(within(slot_text(s16(v)), 3));
        ASSERT_TRUE(within(part_text(u16(v)), 4));
        ASSERT_TRUE(within(style_text(s16(v)), 7));
        ASSERT_TRUE(within(instrument::fill_change_text(u16(v)), 4));
        ASSERT_TRUE(within(instrument::wrap_text(s16(v)), 6));
    }
}

// Converters with a buffer of their own must not disturb each other's texts.
TEST(Sweep, DumpTextsKeepTheirBuffersApart) {
    using namespace instrument;
    for (int v = first; v <= last; ++v) {
        SCOPED_TRACE(v);
        const char* style = style_text(10); // P23, held in a buffer
        const char* wrap = instrument::wrap_text(s16(v));
        const char* pan = pan_text(s16(v));
        const char* slot = slot_text(s16(v));
        const char* pair = cd_byte_text(s16(v), 1);
        ASSERT_STREQ(style, "P23");
        ASSERT_NE(wrap, pan);
        ASSERT_NE(pan, slot);
        ASSERT_NE(slot, pair);
        ASSERT_NE(wrap, style);
    }
}

// The flag and index words that the two-argument converters are crossed with: clear, each low
// bit, bit 7 and its neighbours, a high byte alone, and every bit.
constexpr int flag_words[] = {0, 1, 2, 3, 4, 7, 8, 0x7F, 0x80, 0xFF, 0x100, 0x180, 0xFFFF};

bool is_sign(char c) { return c == '0' || c == '+' || c == '?' || c == '-'; }

TEST(Sweep, SoundTexts) {
    using namespace instrument;
    for (int v = first; v <= last; ++v) {
        SCOPED_TRACE(v);
        ASSERT_TRUE(within(multisample_text(u16(v)), 10));
        ASSERT_TRUE(within(on_off_text(u16(v)), 3));
        ASSERT_TRUE(within(sync_text(u16(v)), 4));
        ASSERT_TRUE(within(wave_text(u16(v)), 8));
        ASSERT_TRUE(within(effect_type_text(u16(v)), 14));
        ASSERT_TRUE(within(mod_source_text(u16(v)), 6));
        ASSERT_TRUE(within(ex_number_text(s16(v)), 3));
        ASSERT_TRUE(within(output_text(u16(v)), 4));
        ASSERT_TRUE(within(time_signature_text(s16(v)), 5));
        ASSERT_TRUE(within(low_high_text(u16(v)), 4));
        for (const int flags : flag_words) {
            ASSERT_TRUE(within(low_high_mode_text(u16(v), u16(flags)), 4));
            ASSERT_TRUE(within(low_high_mode_text(u16(flags), u16(v)), 4));
            ASSERT_TRUE(is_sign(flag_pair_char(u16(v), u16(flags))));
            ASSERT_TRUE(is_sign(flag_pair_char(u16(flags), u16(v))));
            ASSERT_TRUE(within(indexed_slot_text(s16(v), u16(flags)), 3));
            ASSERT_TRUE(within(indexed_slot_text(s16(flags), u16(v)), 3));
        }
    }
}

TEST(Sweep, StyleTexts) {
    using namespace instrument;
    for (int v = first; v <= last; ++v) {
        SCOPED_TRACE(v);
        ASSERT_TRUE(within(keyboard_mode_text(u16(v)), 8));
        ASSERT_TRUE(within(one_based_duration_text(u16(v)), 6));
        ASSERT_TRUE(within(zero_based_duration_text(u16(v)), 6));
        ASSERT_TRUE(within(style_element_text(u16(v)), 13));
        ASSERT_TRUE(within(chord_type_text(u16(v)), 8));
        ASSERT_TRUE(within(tension_text(u16(v)), 22));
        ASSERT_TRUE(within(digit_pair_text(s16(v)), 2));
        ASSERT_TRUE(within(scan_mode_text(u16(v)), 7));
        ASSERT_TRUE(within(song_track_text(u16(v)), 13));
        ASSERT_TRUE(within(panel_mode_text(s16(v)), 16));
        // Each argument of the chord symbol in turn, the others at their longest texts.
        ASSERT_TRUE(within(chord_text(u16(v), 0x7F, 1, 1), 38));
        ASSERT_TRUE(within(chord_text(0xFFFF, u16(v), 1, 1), 38));
        ASSERT_TRUE(within(chord_text(0xFFFF, 0x7F, s16(v), 1), 38));
        ASSERT_TRUE(within(chord_text(0xFFFF, 0x7F, 1, s16(v)), 38));
        for (const int flags : flag_words) {
            ASSERT_TRUE(within(duration_text(u16(v), u16(flags)), 6));
            ASSERT_TRUE(within(two_byte_slot_text(u16(v), u16(flags)), 3));
            ASSERT_TRUE(within(two_byte_slot_text(u16(flags), u16(v)), 3));
        }
    }
}

// Every buffered text of the parameter converters, each copied as soon as it is made, must be
// unchanged after all the others were made: no converter writes into another one's buffer.
TEST(Sweep, ParameterTextsKeepTheirBuffersApart) {
    using namespace instrument;
    constexpr std::size_t room = 40;
    for (int v = first; v <= last; ++v) {
        SCOPED_TRACE(v);
        char copies[12][room];
        std::size_t kept = 0;
        const auto keep = [&](const char* text) {
            std::snprintf(copies[kept++], room, "%s", text);
            return text;
        };
        // chord_text also writes the tension list and the note, so those are made after it.
        const char* texts[] = {
            keep(chord_text(u16(v), u16(v >> 3), s16(v), s16(~v))),
            keep(tension_text(u16(~v))),
            keep(note_text(s16(v >> 4))),
            keep(ex_number_text(s16(1 + (v & 7) % 6))),
            keep(time_signature_text(s16(v))),
            keep(indexed_slot_text(s16(v), u16(v >> 8))),
            keep(duration_text(u16(v), u16(v & 1))),
            keep(digit_pair_text(s16(v))),
            keep(panel_mode_text(s16(v))),
            keep(two_byte_slot_text(u16(v), u16(v >> 8))),
            keep(style_text(s16(v & 127))),
            keep(pan_text(s16(v))),
        };
        ASSERT_EQ(kept, std::size(texts));
        for (std::size_t i = 0; i < kept; ++i)
            ASSERT_STREQ(texts[i], copies[i]) << "text " << i;
    }
}

// The converters that format numbers by hand, against printf's formatting of the same format
// over the whole domain; a second argument is crossed with its extremes and its usual values.
class MatchesPrintf {
  public:
    template <typename... Args>
    ::testing::AssertionResult operator()(const char* text, const char* format, Args... args) {
        std::snprintf(expected_, sizeof expected_, format, args...);
        if (std::strcmp(text, expected_) == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << '"' << text << "\" where " << format << " gives \"" << expected_ << '"';
    }

  private:
    char expected_[32]{};
};

constexpr int octave_offsets[] = {-32768, -32767, -1000, -2, -1, 0, 1, 2, 1000, 32767};

TEST(Sweep, FormattedTextsMatchPrintf) {
    using namespace instrument;
    MatchesPrintf matches;
    for (int v = first; v <= last; ++v) {
        SCOPED_TRACE(v);
        if (v >= 0 && v < 15) {
            ASSERT_TRUE(matches(pan_text(s16(v)), "L%02d", 15 - v));
        } else if (v > 15 && v != 31 && v != 255) {
            ASSERT_TRUE(matches(pan_text(s16(v)), "R%02d", v - 15));
        }

        // The note text is copied before note_octave_text rewrites the note buffer.
        for (const int offset : octave_offsets) {
            char note[3];
            std::snprintf(note, sizeof note, "%s", note_text(s16(v)));
            ASSERT_TRUE(
                matches(note_octave_text(s16(v), s16(offset)), "%s%d", note, s16(v) / 12 + offset));
            std::snprintf(note, sizeof note, "%s", note_text(s16(offset)));
            ASSERT_TRUE(
                matches(note_octave_text(s16(offset), s16(v)), "%s%d", note, s16(offset) / 12 + v));
        }

        for (const int one_based : {0, 1}) {
            if (v == 510 || (one_based == 0 && v == 254)) continue; // the tie
            const unsigned value = u16(v);
            ASSERT_TRUE(matches(duration_text(u16(v), u16(one_based)), "%d.%02d",
                                static_cast<int>(value / 96) + one_based,
                                static_cast<int>(value % 96)));
        }
    }
}

} // namespace
