// Every converter of the library and of the dump on arbitrary arguments, called in an arbitrary
// order. Aborts when a text is null, not NUL-terminated within its converter's width, or not
// the same when the same arguments are converted again after other calls: a text depends only
// on its arguments, whatever the shared buffers held before.
#include "instrument/arrangement.hpp"
#include "instrument/instrument.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Args {
    std::uint16_t word[4];
};

std::int16_t s(std::uint16_t value) { return static_cast<std::int16_t>(value); }

// The two converters that give one character give it here as a text.
const char* as_text(char c) {
    static char text[2];
    text[0] = c;
    return text;
}

bool is_one_of(const char* text, const char* allowed) {
    return text[0] != '\0' && text[1] == '\0' && std::strchr(allowed, text[0]) != nullptr;
}

struct Converter {
    const char* name;
    std::size_t width; // the longest text
    const char* (*convert)(const Args&);
    const char* characters = nullptr; // for the single-character converters
};

// clang-format off
constexpr Converter converters[] = {
    {"note_letter", 1, [](const Args& a) { return as_text(instrument::note_letter(s(a.word[0]))); }, "CDEFGAH?"},
    {"note_is_sharp", 1, [](const Args& a) { return as_text(instrument::note_is_sharp(s(a.word[0])) ? '#' : '-'); }, "#-"},
    {"note_text", 2, [](const Args& a) { return instrument::note_text(s(a.word[0])); }},
    {"note_octave_text", 8, [](const Args& a) { return instrument::note_octave_text(s(a.word[0]), s(a.word[1])); }},
    {"cd_pair_text", 8, [](const Args& a) { return instrument::cd_pair_text(s(a.word[0]), s(a.word[1]), s(a.word[2])); }},
    {"cd_byte_text", 8, [](const Args& a) { return instrument::cd_byte_text(s(a.word[0]), s(a.word[1])); }},
    {"pan_text", 6, [](const Args& a) { return instrument::pan_text(s(a.word[0])); }},
    {"slot_text", 3, [](const Args& a) { return instrument::slot_text(s(a.word[0])); }},
    {"part_text", 4, [](const Args& a) { return instrument::part_text(a.word[0]); }},
    {"style_text", 7, [](const Args& a) { return instrument::style_text(s(a.word[0])); }},
    {"fill_change_text", 4, [](const Args& a) { return instrument::fill_change_text(a.word[0]); }},
    {"wrap_text", 6, [](const Args& a) { return instrument::wrap_text(s(a.word[0])); }},
    {"multisample_text", 10, [](const Args& a) { return instrument::multisample_text(a.word[0]); }},
    {"low_high_mode_text", 4, [](const Args& a) { return instrument::low_high_mode_text(a.word[0], a.word[1]); }},
    {"flag_pair_char", 1, [](const Args& a) { return as_text(instrument::flag_pair_char(a.word[0], a.word[1])); }, "0+?-"},
    {"on_off_text", 3, [](const Args& a) { return instrument::on_off_text(a.word[0]); }},
    {"sync_text", 4, [](const Args& a) { return instrument::sync_text(a.word[0]); }},
    {"wave_text", 8, [](const Args& a) { return instrument::wave_text(a.word[0]); }},
    {"effect_type_text", 14, [](const Args& a) { return instrument::effect_type_text(a.word[0]); }},
    {"mod_source_text", 6, [](const Args& a) { return instrument::mod_source_text(a.word[0]); }},
    {"ex_number_text", 3, [](const Args& a) { return instrument::ex_number_text(s(a.word[0])); }},
    {"output_text", 4, [](const Args& a) { return instrument::output_text(a.word[0]); }},
    {"time_signature_text", 5, [](const Args& a) { return instrument::time_signature_text(s(a.word[0])); }},
    {"low_high_text", 4, [](const Args& a) { return instrument::low_high_text(a.word[0]); }},
    {"indexed_slot_text", 3, [](const Args& a) { return instrument::indexed_slot_text(s(a.word[0]), a.word[1]); }},
    {"keyboard_mode_text", 8, [](const Args& a) { return instrument::keyboard_mode_text(a.word[0]); }},
    {"duration_text", 6, [](const Args& a) { return instrument::duration_text(a.word[0], a.word[1]); }},
    {"one_based_duration_text", 6, [](const Args& a) { return instrument::one_based_duration_text(a.word[0]); }},
    {"zero_based_duration_text", 6, [](const Args& a) { return instrument::zero_based_duration_text(a.word[0]); }},
    {"style_element_text", 13, [](const Args& a) { return instrument::style_element_text(a.word[0]); }},
    {"chord_type_text", 8, [](const Args& a) { return instrument::chord_type_text(a.word[0]); }},
    {"tension_text", 22, [](const Args& a) { return instrument::tension_text(a.word[0]); }},
    {"chord_text", 38, [](const Args& a) { return instrument::chord_text(a.word[0], a.word[1], s(a.word[2]), s(a.word[3])); }},
    {"digit_pair_text", 2, [](const Args& a) { return instrument::digit_pair_text(s(a.word[0])); }},
    {"scan_mode_text", 7, [](const Args& a) { return instrument::scan_mode_text(a.word[0]); }},
    {"two_byte_slot_text", 3, [](const Args& a) { return instrument::two_byte_slot_text(a.word[0], a.word[1]); }},
    {"song_track_text", 13, [](const Args& a) { return instrument::song_track_text(a.word[0]); }},
    {"panel_mode_text", 16, [](const Args& a) { return instrument::panel_mode_text(s(a.word[0])); }},
};
// clang-format on

struct Call {
    const Converter* converter;
    Args args;
    std::string text;
};

[[noreturn]] void broken(const Call& call, const char* what) {
    std::fprintf(stderr, "%s(%d, %d, %d, %d): %s\n", call.converter->name, call.args.word[0],
                 call.args.word[1], call.args.word[2], call.args.word[3], what);
    std::abort();
}

// The text of one call, checked against its converter's width.
std::string convert(const Call& call) {
    const char* text = call.converter->convert(call.args);
    if (text == nullptr) broken(call, "null text");
    // strnlen stops at the bound, so a missing terminator is found without reading on.
    if (strnlen(text, call.converter->width + 1) > call.converter->width)
        broken(call, "text wider than its converter's width");
    if (call.converter->characters != nullptr && !is_one_of(text, call.converter->characters))
        broken(call, "character out of its set");
    return text;
}

} // namespace

// Each call takes one byte that picks the converter and four 16-bit little-endian arguments.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t call_size = 1 + 4 * 2;
    std::vector<Call> calls;
    for (std::size_t at = 0; at + call_size <= size; at += call_size) {
        Call call{&converters[data[at] % std::size(converters)], {}, {}};
        for (std::size_t i = 0; i < 4; ++i)
            call.args.word[i] =
                static_cast<std::uint16_t>(data[at + 1 + 2 * i] | data[at + 2 + 2 * i] << 8);
        call.text = convert(call);
        calls.push_back(call);
    }
    // Again in reverse order, so that each call follows other calls than the first time.
    for (auto call = calls.rbegin(); call != calls.rend(); ++call)
        if (convert(*call) != call->text) broken(*call, "text changed by the calls before it");
    return 0;
}
