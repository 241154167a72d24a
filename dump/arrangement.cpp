#include "dump/arrangement.hpp"

#include "dump/lines.hpp"
#include "instrument/fields.hpp"
#include "instrument/instrument.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string_view>

namespace arrdump {
namespace {

namespace record_field = instrument::fields::record;
namespace track_field = instrument::fields::track;

// The dump's text of a coded field's stored value, from the field table.
const char* text_of(const instrument::fields::Field& field, long stored) {
    return field.codec->text(stored);
}

// Every field of a track line but the program is one byte, so the line takes each field's text
// from a table of its texts for all 256 values, made once by the converters, padded as the line
// pads them and followed by the literal text behind it. With varied records, formatting field by
// field (the converters' branches, texts of every length) took most of a large file's dump.
struct TrackTexts {
    using Table = std::array<FieldText<16>, 256>;
    Table volume;                       // " V%03d "
    Table pan;                          // "%-6s "
    Table cd_levels;                    // "%s OCT="
    std::array<FieldText<32>, 256> oct; // "%d wrap-around=" of the signed byte
    Table wrap_around;                  // "%-3s  " of the signed byte
    // From the muting to the line break: "  MUTE" when muted, then "  output=%s\n".
    std::array<FieldText<32>, 256> flags;
    std::array<FieldText<8>, instrument::track_count> labels; // "%s: "
};

TrackTexts make_track_texts() {
    TrackTexts texts;
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<std::uint8_t>(value);
        const auto signed_byte = static_cast<std::int8_t>(byte);
        char digits[4];
        const char* end = std::to_chars(digits, std::end(digits), value).ptr;
        const std::string_view decimal(digits, static_cast<std::size_t>(end - digits));
        texts.volume[byte]
            .append(" V")
            .append(std::string_view("000", 3 - decimal.size()))
            .append(decimal)
            .append(" ");
        texts.pan[byte].append(text_of(track_field::pan, byte)).pad_to(6).append(" ");
        texts.cd_levels[byte].append(instrument::cd_byte_text(byte, 1)).append(" OCT=");
        end = std::to_chars(digits, std::end(digits), int{signed_byte}).ptr;
        texts.oct[byte]
            .append(std::string_view(digits, static_cast<std::size_t>(end - digits)))
            .append(" wrap-around=");
        texts.wrap_around[byte]
            .append(text_of(track_field::wrap_around, signed_byte))
            .pad_to(3)
            .append("  ");
        texts.flags[byte]
            .append((byte & instrument::muted_bit) != 0 ? "  MUTE" : "")
            .append("  output=")
            .append(
                text_of(track_field::output, instrument::fields::stored(track_field::output, byte)))
            .append("\n");
    }
    for (std::size_t track = 0; track < instrument::track_count; ++track)
        texts.labels[track].append(instrument::fields::track_labels[track]).append(": ");
    return texts;
}

// The line of the track at index in the record.
void print_track(LineBuffer& line, std::size_t index, const TrackEntry& entry) {
    static const TrackTexts texts = make_track_texts();
    // "%s: %-5s V%03d %-6s %s OCT=%d wrap-around=%-3s  ", the muting and the output
    line.print(texts.labels[index], left<5>(text_of(track_field::program, entry.program)),
               texts.volume[entry.volume], texts.pan[entry.pan], texts.cd_levels[entry.cd_levels],
               texts.oct[static_cast<std::uint8_t>(entry.oct)],
               texts.wrap_around[static_cast<std::uint8_t>(entry.wrap_around)],
               texts.flags[entry.track_flags]);
}

} // namespace

void print_title(std::int16_t index, const ArrangementRecord& record, Output& output) {
    LineBuffer line(output);
    // The name has no terminator of its own: "%10.10s" stops at the tenth byte or a zero byte.
    line.print("ARRANGMENT  ", right<4>(instrument::slot_text(index)), "  ", right(record.name),
               "\n");
}

void print_arrangement(const ArrangementRecord& record, Output& output) {
    LineBuffer line(output);
    const auto& mapping = record.drum_mapping;
    constexpr int mapping_unit = record_field::drum_mapping.unit;
    const auto& reserved = record.reserved;
    line.print(
        "STYLE: ", text_of(record_field::style, record.style),
        "\nvariation: ", hex2(record.variation), "\nintro: ", hex2(record.intro),
        "\nkbdassign: ", hex2(record.kbdassign), "\nsplit: ", hex2(record.split),
        "\noctave: ", hex2(record.octave), "\ntranspose: ", hex2(record.transpose),
        "\nDRUM: ", record.drum + record_field::drum.unit,
        "\nTEMPO: ", record.tempo + record_field::tempo.unit,
        "\nSPLIT: ", text_of(record_field::split, record.split),
        "\nDefault drum mapping: Var1=", mapping[0] + mapping_unit,
        " Var2=", mapping[1] + mapping_unit, " Var3=", mapping[2] + mapping_unit,
        " Var4=", mapping[3] + mapping_unit, " \nreserved: ", hex2(reserved[0]), " ",
        hex2(reserved[1]), " ", hex2(reserved[2]), " ", hex2(reserved[3]),
        " \nVariation change on Fill1: ", text_of(record_field::fill1_change, record.fill1_change),
        "\nVariation change on Fill2: ", text_of(record_field::fill2_change, record.fill2_change),
        "\n");
    for (std::size_t i = 0; i < instrument::track_count; ++i) {
        print_track(line, i, record.tracks[i]);
        if (const int w = instrument::fields::velocity_window_of(static_cast<int>(i)); w >= 0) {
            const auto& window = record.vel_windows[static_cast<std::size_t>(w)];
            line.print("  Vel. Window:  ", int{window.bottom}, "...", int{window.top}, "\n");
        }
    }
}

void print_title(std::int16_t index, const ArrangementRecord& record, std::FILE* out) {
    RecordOutput output(out);
    print_title(index, record, output);
}

void print_arrangement(const ArrangementRecord& record, std::FILE* out) {
    RecordOutput output(out);
    print_arrangement(record, output);
}

} // namespace arrdump
