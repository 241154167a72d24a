// Texts of the instrument's style, chord, track and mode parameters.
#include "instrument/instrument.hpp"

#include "instrument/digits.hpp"
#include "instrument/per_thread.hpp"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace instrument {
namespace {

using detail::digit_from;

// Each buffer holds the longest text that any 16-bit input gives, with its terminator.
constexpr std::size_t duration_size = sizeof "683.63";
constexpr std::size_t tension_size = sizeof "b9 9 #9 11 #11 b13 13 ";
constexpr std::size_t chord_size = sizeof "C# Chord??? b9 9 #9 11 #11 b13 13  /C#";
constexpr std::size_t mode_number_size = sizeof "-32768";

} // namespace

const char* keyboard_mode_text(std::uint16_t value) {
    static constexpr const char* modes[] = {"SINGLE", "LAYER", "SPLIT", "M. DRUMS"};
    return value < std::size(modes) ? modes[value] : "???";
}

const char* duration_text(std::uint16_t value, std::uint16_t one_based) {
    INSTRUMENT_PER_THREAD char text[duration_size];
    // 254 is the tie only when counting from 0; 510 is the tie either way.
    if ((one_based == 0 && value == 254) || value == 510) return "TIE";
    // The part behind the point counts 96ths, not hundredths.
    const int whole = value / 96 + (one_based != 0 ? 1 : 0);
    // "%d.%02d"
    char* const end = std::end(text) - 1;
    char* at = detail::put_decimal(text, end, whole);
    if (at != end) *at++ = '.';
    *detail::put_two_digits(at, end, value % 96) = '\0';
    return text;
}

const char* one_based_duration_text(std::uint16_t value) { return duration_text(value, 1); }
const char* zero_based_duration_text(std::uint16_t value) { return duration_text(value, 0); }

const char* style_element_text(std::uint16_t value) {
    static constexpr const char* elements[] = {"Var1",   "Var2",    "Var3",    "Var4",  "Intro1",
                                               "Intro2", "Ending1", "Ending2", "Fill1", "Fill2"};
    return value < std::size(elements) ? elements[value] : "styelement???";
}

const char* chord_type_text(std::uint16_t value) {
    static constexpr const char* types[] = {
        "-",    "Maj", "6", "M7",  "M7b5",  "sus4", "sus2",  "M7sus4", "m",    "m6",   "m7",
        "m7b5", "mM7", "7", "7b5", "7sus4", "dim",  "dimM7", "aug",    "aug7", "augM7"};
    return value < std::size(types) ? types[value] : "Chord???";
}

const char* tension_text(std::uint16_t value) {
    INSTRUMENT_PER_THREAD char text[tension_size];
    static constexpr const char* words[] = {"b9 ", "9 ", "#9 ", "11 ", "#11 ", "b13 ", "13 "};
    text[0] = '\0';
    for (std::size_t bit = 0; bit < std::size(words); ++bit)
        if (((value >> bit) & 1u) != 0) std::strcat(text, words[bit]);
    return text;
}

const char* chord_text(std::uint16_t chord_type, std::uint16_t tensions, std::int16_t bass_note,
                       std::int16_t root_note) {
    INSTRUMENT_PER_THREAD char text[chord_size];
    const char* t = tension_text(tensions);
    const char* c = chord_type_text(chord_type);
    // Both notes pass through note_text's one buffer: the root must be copied out before the
    // bass note is converted.
    std::snprintf(text, sizeof text, "%s %s %s /", note_text(root_note), c, t);
    std::strcat(text, note_text(bass_note));
    return text;
}

const char* digit_pair_text(std::int16_t value) {
    // Unlike a slot label's first digit, this one does not repeat every 64.
    INSTRUMENT_PER_THREAD char text[3];
    text[0] = digit_from('1', value / 8);
    text[1] = detail::place_digit(value);
    text[2] = '\0';
    return text;
}

const char* scan_mode_text(std::uint16_t value) {
    static constexpr const char* modes[] = {"OFF", "LOWER", "UPPER", "FULL"};
    return value < std::size(modes) ? modes[value] : "scan???";
}

const char* two_byte_slot_text(std::uint16_t low, std::uint16_t high) {
    // In 16 bits: the upper byte of high is lost, and a low of 256 or more carries into it.
    return slot_text(static_cast<std::int16_t>(static_cast<std::uint16_t>((high << 8) + low)));
}

const char* song_track_text(std::uint16_t value) {
    static constexpr const char* tracks[] = {
        "KBD TRACK",     "CTRL TRACK",    "CHORD TRACK",   "??? TRACK",     "??? TRACK",
        "??? TRACK",     "??? TRACK",     "??? TRACK",     "EXTRA TRACK 1", "EXTRA TRACK 2",
        "EXTRA TRACK 3", "EXTRA TRACK 4", "EXTRA TRACK 5", "EXTRA TRACK 6", "EXTRA TRACK 7",
        "EXTRA TRACK 8", "TEMPO TRACK"};
    return value < std::size(tracks) ? tracks[value] : "??? TRACK";
}

const char* panel_mode_text(std::int16_t value) {
    INSTRUMENT_PER_THREAD char text[mode_number_size];
    // Modes 2 to 11; 5 and 7 have no name and show as numbers like any other value.
    static constexpr const char* modes[] = {
        "PROGRAM", "EDIT PROGRAM", "GLOBAL",     nullptr,       "SONG",
        nullptr,   "DISK",         "EDIT STYLE", "ARRANGEMENT", "BACKING SEQUENCE"};
    const auto index = static_cast<std::uint16_t>(value - 2);
    if (index < std::size(modes) && modes[index] != nullptr) return modes[index];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

} // namespace instrument
