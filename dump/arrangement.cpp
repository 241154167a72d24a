#include "dump/arrangement.hpp"

#include "instrument/instrument.hpp"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace arrdump {
namespace {

std::uint16_t u16le(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::int8_t s8(std::uint8_t byte) { return static_cast<std::int8_t>(byte); }

TrackEntry decode_track(const std::uint8_t* p) {
    TrackEntry track{};
    track.program = u16le(p + 0);
    track.volume = p[2];
    track.pan = p[3];
    track.cd_levels = p[4];
    track.oct = s8(p[5]);
    track.track_flags = p[6];
    track.wrap_around = s8(p[7]);
    return track;
}

constexpr const char* output_words[] = {"NONE", "INT", "EXT", "BOTH"};

} // namespace

ArrangementRecord decode_arrangement(const std::uint8_t (&bytes)[record_size]) {
    ArrangementRecord record{};
    std::memcpy(record.name, bytes + 0, name_size);
    record.style = u16le(bytes + 10);
    record.variation = bytes[12];
    record.intro = bytes[13];
    record.tempo = bytes[14];
    record.kbdassign = bytes[15];
    record.split = bytes[16];
    record.octave = bytes[17];
    record.transpose = bytes[18];
    record.drum = bytes[19];
    std::memcpy(record.drum_mapping, bytes + 22, 4);
    std::memcpy(record.reserved, bytes + 26, 4);
    record.fill1_change = u16le(bytes + 30);
    record.fill2_change = u16le(bytes + 32);
    for (std::size_t i = 0; i < track_count; ++i)
        record.tracks[i] = decode_track(bytes + 34 + 8 * i);
    for (std::size_t i = 0; i < 2; ++i)
        record.vel_windows[i] = VelocityWindow{bytes[98 + 2 * i], bytes[99 + 2 * i]};
    return record;
}

const char* fill_change_text(std::uint16_t value) {
    static constexpr const char* changes[] = {"OFF",  "->1",  "->2",  "->3",  "->4", "1->2", "1->3",
                                              "1->4", "2->3", "2->4", "3->4", "UP",  "DOWN"};
    return value < std::size(changes) ? changes[value] : "???";
}

const char* wrap_text(std::int16_t value) {
    // The widest text, -32767, with its terminator.
    static char text[8];
    if (value == -1) return "STY";
    std::snprintf(text, sizeof text, "%02d", value + 1);
    return text;
}

void print_track(const TrackEntry& entry, std::FILE* out) {
    std::fprintf(out, "%-5s V%03d %-6s %s OCT=%d wrap-around=%-3s  ",
                 instrument::slot_text(static_cast<std::int16_t>(entry.program)), entry.volume,
                 instrument::pan_text(entry.pan), instrument::cd_byte_text(entry.cd_levels, 1),
                 entry.oct, wrap_text(entry.wrap_around));
    if ((entry.track_flags & 4) != 0) std::fputs("  MUTE", out);
    std::fprintf(out, "  output=%s\n", output_words[entry.track_flags & 3]);
}

void print_arrangement(const ArrangementRecord& record, std::FILE* out) {
    std::fprintf(out, "STYLE: %s\n", instrument::style_text(static_cast<std::int16_t>(record.style)));
    std::fprintf(out, "variation: %02X\n", record.variation);
    std::fprintf(out, "intro: %02X\n", record.intro);
    std::fprintf(out, "kbdassign: %02X\n", record.kbdassign);
    std::fprintf(out, "split: %02X\n", record.split);
    std::fprintf(out, "octave: %02X\n", record.octave);
    std::fprintf(out, "transpose: %02X\n", record.transpose);
    std::fprintf(out, "DRUM: %d\n", record.drum + 1);
    std::fprintf(out, "TEMPO: %d\n", record.tempo + 30);
    std::fprintf(out, "SPLIT: %s\n", instrument::note_octave_text(record.split, -1));
    std::fputs("Default drum mapping: ", out);
    for (int i = 1; i <= 4; ++i) std::fprintf(out, "Var%d=%d ", i, record.drum_mapping[i - 1] + 1);
    std::fputs("\n", out);
    std::fputs("reserved: ", out);
    for (const std::uint8_t byte : record.reserved) std::fprintf(out, "%02X ", byte);
    std::fputs("\n", out);
    std::fprintf(out, "Variation change on Fill1: %s\n", fill_change_text(record.fill1_change));
    std::fprintf(out, "Variation change on Fill2: %s\n", fill_change_text(record.fill2_change));
    for (std::uint16_t i = 0; i < 6; ++i) {
        std::fprintf(out, "%s: ", instrument::part_text(i));
        print_track(record.tracks[i], out);
    }
    for (int i = 0; i < 2; ++i) {
        std::fprintf(out, "KBD%d: ", i + 1);
        print_track(record.tracks[6 + i], out);
        std::fprintf(out, "  Vel. Window:  %d...%d\n", record.vel_windows[i].bottom,
                     record.vel_windows[i].top);
    }
}

} // namespace arrdump
