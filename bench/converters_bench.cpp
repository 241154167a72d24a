// The converters over every 16-bit input, the way the sweep tests call them.
#include "dump/arrangement.hpp"
#include "instrument/instrument.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

constexpr int inputs = 65536;

template <typename Convert>
void sweep(benchmark::State& state, Convert convert) {
    for (auto _ : state) {
        for (int v = -32768; v <= 32767; ++v)
            benchmark::DoNotOptimize(convert(v));
        benchmark::ClobberMemory(); // the texts land in static buffers
    }
    state.SetItemsProcessed(state.iterations() * inputs);
}

std::int16_t s16(int value) { return static_cast<std::int16_t>(value); }
std::uint16_t u16(int value) { return static_cast<std::uint16_t>(value); }

using namespace instrument;

BENCHMARK_CAPTURE(sweep, note_text, [](int v) { return note_text(s16(v)); });
BENCHMARK_CAPTURE(sweep, note_octave_text, [](int v) { return note_octave_text(s16(v), -1); });
BENCHMARK_CAPTURE(sweep, cd_byte_text, [](int v) { return cd_byte_text(s16(v), 1); });
BENCHMARK_CAPTURE(sweep, pan_text, [](int v) { return pan_text(s16(v)); });
BENCHMARK_CAPTURE(sweep, slot_text, [](int v) { return slot_text(s16(v)); });
BENCHMARK_CAPTURE(sweep, part_text, [](int v) { return part_text(u16(v)); });
BENCHMARK_CAPTURE(sweep, style_text, [](int v) { return style_text(s16(v)); });
BENCHMARK_CAPTURE(sweep, fill_change_text, [](int v) { return arrdump::fill_change_text(u16(v)); });
BENCHMARK_CAPTURE(sweep, wrap_text, [](int v) { return arrdump::wrap_text(s16(v)); });

} // namespace
