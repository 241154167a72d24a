// Every converter over every 16-bit input: each text is NUL-terminated within its bounds. Under
// the sanitizers this also shows that no input writes past a buffer.
#include "dump/arrangement.hpp"
#include "instrument/instrument.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr int first = -32768;
constexpr int last = 32767;

std::int16_t s16(int value) { return static_cast<std::int16_t>(value); }
std::uint16_t u16(int value) { return static_cast<std::uint16_t>(value); }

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
        ASSERT_TRUE(within(arrdump::fill_change_text(u16(v)), 4));
        ASSERT_TRUE(within(arrdump::wrap_text(s16(v)), 6));
    }
}

// Converters with a buffer of their own must not disturb each other's texts.
TEST(Sweep, DumpTextsKeepTheirBuffersApart) {
    using namespace instrument;
    for (int v = first; v <= last; ++v) {
        SCOPED_TRACE(v);
        const char* style = style_text(10); // P23, held in a buffer
        const char* wrap = arrdump::wrap_text(s16(v));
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

} // namespace
