// Every converter over every 16-bit input (items are calls).
#include "instrument/arrangement.hpp"
#include "instrument/instrument.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

// From -32768 to 32767 there are 32768 + 32767 + 1 = 65536 values. It must agree with the loop
// bounds in sweep, or the reported rate is wrong.
constexpr int inputs = 65536;

// Convert is a template parameter, so each lambda is called directly, without the cost of a
// function pointer or std::function in the measured loop.
template <typename Convert>
void sweep(benchmark::State& state, Convert convert) {
    for (auto _ : state) {
        // The counter is an int because a 16-bit one could never exceed 32767, and the loop would
        // not end. DoNotOptimize keeps each result in use, otherwise the calls could be dropped.
        for (int v = -32768; v <= 32767; ++v)
            benchmark::DoNotOptimize(convert(v));
        benchmark::ClobberMemory(); // the texts land in static buffers
    }
    // One iteration is a full sweep, so 10 iterations count as 655360 calls.
    state.SetItemsProcessed(state.iterations() * inputs);
}

// The sweep stays within the signed range, so this cast changes no value of v itself.
std::int16_t s16(int value) { return static_cast<std::int16_t>(value); }
// Negative values wrap modulo 65536: -1 becomes 65535 and -32768 becomes 32768. One sweep
// therefore meets each unsigned value exactly once too.
std::uint16_t u16(int value) { return static_cast<std::uint16_t>(value); }

using namespace instrument;

// Texts used by the dump.
BENCHMARK_CAPTURE(sweep, note_text, [](int v) { return note_text(s16(v)); });
// Only the first argument is swept. The second is held constant, here and in the other calls with
// a literal, so that one sweep stays at 65536 calls.
BENCHMARK_CAPTURE(sweep, note_octave_text, [](int v) { return note_octave_text(s16(v), -1); });
// ~v equals -v - 1, which stays within 16 bits: 0 is paired with -1 and 32767 with -32768. Both
// arguments take every value in a single sweep, though not every combination.
BENCHMARK_CAPTURE(sweep, cd_pair_text, [](int v) { return cd_pair_text(s16(v), s16(~v), 1); });
BENCHMARK_CAPTURE(sweep, cd_byte_text, [](int v) { return cd_byte_text(s16(v), 1); });
BENCHMARK_CAPTURE(sweep, pan_text, [](int v) { return pan_text(s16(v)); });
BENCHMARK_CAPTURE(sweep, slot_text, [](int v) { return slot_text(s16(v)); });
BENCHMARK_CAPTURE(sweep, part_text, [](int v) { return part_text(u16(v)); });
BENCHMARK_CAPTURE(sweep, style_text, [](int v) { return style_text(s16(v)); });
BENCHMARK_CAPTURE(sweep, fill_change_text, [](int v) { return fill_change_text(u16(v)); });
BENCHMARK_CAPTURE(sweep, wrap_text, [](int v) { return wrap_text(s16(v)); });

// Sound, effect and controller texts.
BENCHMARK_CAPTURE(sweep, multisample_text, [](int v) { return multisample_text(u16(v)); });
BENCHMARK_CAPTURE(sweep, low_high_mode_text, [](int v) { return low_high_mode_text(u16(v), 1); });
// The mask keeps the second argument from 0 to 7, for negative v as well: -1 gives 65535 and 7. It
// steps through all eight for each run of eight inputs.
BENCHMARK_CAPTURE(sweep, flag_pair_char, [](int v) { return flag_pair_char(u16(v), u16(v & 7)); });
BENCHMARK_CAPTURE(sweep, on_off_text, [](int v) { return on_off_text(u16(v)); });
BENCHMARK_CAPTURE(sweep, sync_text, [](int v) { return sync_text(u16(v)); });
BENCHMARK_CAPTURE(sweep, wave_text, [](int v) { return wave_text(u16(v)); });
BENCHMARK_CAPTURE(sweep, effect_type_text, [](int v) { return effect_type_text(u16(v)); });
BENCHMARK_CAPTURE(sweep, mod_source_text, [](int v) { return mod_source_text(u16(v)); });
BENCHMARK_CAPTURE(sweep, ex_number_text, [](int v) { return ex_number_text(s16(v)); });
BENCHMARK_CAPTURE(sweep, output_text, [](int v) { return output_text(u16(v)); });
BENCHMARK_CAPTURE(sweep, time_signature_text, [](int v) { return time_signature_text(s16(v)); });
BENCHMARK_CAPTURE(sweep, low_high_text, [](int v) { return low_high_text(u16(v)); });
BENCHMARK_CAPTURE(sweep, indexed_slot_text, [](int v) { return indexed_slot_text(s16(v), 0); });

// Style, chord, track and mode texts.
BENCHMARK_CAPTURE(sweep, keyboard_mode_text, [](int v) { return keyboard_mode_text(u16(v)); });
BENCHMARK_CAPTURE(sweep, duration_text, [](int v) { return duration_text(u16(v), 1); });
BENCHMARK_CAPTURE(sweep, style_element_text, [](int v) { return style_element_text(u16(v)); });
BENCHMARK_CAPTURE(sweep, chord_type_text, [](int v) { return chord_type_text(u16(v)); });
BENCHMARK_CAPTURE(sweep, tension_text, [](int v) { return tension_text(u16(v)); });
// The second argument moves once in 16 calls while the first moves on each: 0x123 gives 0x123 and
// 0x12. The shift keeps the sign, so -16 gives 65520 and 65535.
BENCHMARK_CAPTURE(sweep, chord_text, [](int v) { return chord_text(u16(v), u16(v >> 4), 0, 5); });
BENCHMARK_CAPTURE(sweep, digit_pair_text, [](int v) { return digit_pair_text(s16(v)); });
BENCHMARK_CAPTURE(sweep, scan_mode_text, [](int v) { return scan_mode_text(u16(v)); });
BENCHMARK_CAPTURE(sweep, two_byte_slot_text, [](int v) { return two_byte_slot_text(u16(v), 1); });
BENCHMARK_CAPTURE(sweep, song_track_text, [](int v) { return song_track_text(u16(v)); });
// Signed converters get negative numbers for half of the sweep, so their handling of these weighs
// as much in the result as the rest.
BENCHMARK_CAPTURE(sweep, panel_mode_text, [](int v) { return panel_mode_text(s16(v)); });

} // namespace
