#include "dump/arrangement.hpp"

#include "instrument/fields.hpp"
#include "instrument/instrument.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstdio>
#include <cstring>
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

// The printers put their lines together here and hand the stream a whole record in one write:
// with a printf call per field, formatting took most of the time of a large file's dump. Each
// print() call reads as the printf format it replaces, with %02X as hex2(), %-5s as left() and
// %4s as right().
struct Hex2 {
    std::uint8_t value;
};
struct LeftPadded {
    const char* text; // a converter's text
    std::size_t width;
};
struct RightPadded {
    std::string_view text;
    std::size_t width;
};

Hex2 hex2(std::uint8_t value) { return {value}; }
LeftPadded left(const char* text, std::size_t width) { return {text, width}; }
RightPadded right(std::string_view text, std::size_t width) { return {text, width}; }

// A field's text made ahead, copied whole: all Capacity bytes go into the line, which then
// moves on by the size of the text alone.
template <std::size_t Capacity>
struct FieldText {
    std::array<char, Capacity> chars{};
    std::uint8_t size = 0;

    // Appends text, or as much of it as fits: every text that the tables hold fits.
    FieldText& append(std::string_view text) {
        const std::size_t count = std::min(text.size(), Capacity - size);
        std::memcpy(chars.data() + size, text.data(), count);
        size = static_cast<std::uint8_t>(size + count);
        return *this;
    }
    // Blanks behind the text up to width characters, as "%-*s" pads.
    FieldText& pad_to(std::size_t width) {
        while (size < width && size < Capacity)
            chars[size++] = ' ';
        return *this;
    }
};

class LineBuffer {
  public:
    // Only the bytes before used_ are ever read, so the buffer needs no initial contents.
    // cppcheck-suppress uninitMemberVar
    explicit LineBuffer(std::FILE* out) : out_(out) {}
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { std::fwrite(buffer_, 1, used_, out_); }

    // The position travels from part to part in a local: kept in a member, it would be read
    // again behind every byte stored, since a char store may change any object.
    template <typename... Parts>
    void print(const Parts&... parts) {
        char* at = buffer_ + used_;
        ((at = put(at, parts)), ...);
        used_ = static_cast<std::size_t>(at - buffer_);
    }

  private:
    // Widest decimal text of an int, "-2147483648".
    static constexpr std::size_t int_digits = 11;

    // Writes out the bytes before at; the position is then the start of the buffer.
    char* flush(const char* at) {
        std::fwrite(buffer_, 1, static_cast<std::size_t>(at - buffer_), out_);
        return buffer_;
    }
    // The position, after a flush if count more bytes would not fit; count is at most the
    // buffer's size.
    char* room(char* at, std::size_t count) {
        return count > static_cast<std::size_t>(std::end(buffer_) - at) ? flush(at) : at;
    }
    char* put_blanks(char* at, std::size_t count, char fill = ' ') {
        while (count > 0) {
            const std::size_t chunk = std::min(count, sizeof buffer_);
            at = room(at, chunk);
            std::memset(at, fill, chunk);
            at += chunk;
            count -= chunk;
        }
        return at;
    }

    char* put(char* at, std::string_view text) {
        if (text.size() > sizeof buffer_) {
            at = flush(at);
            std::fwrite(text.data(), 1, text.size(), out_);
            return at;
        }
        at = room(at, text.size());
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }
    // A literal's length is known when it is compiled, so its copy takes a few moves. Only
    // literals are printed from arrays: the template below takes every other text.
    template <std::size_t size>
    char* put(char* at, const char (&text)[size]) {
        return put(at, std::string_view(text, size - 1));
    }
    // A converter's text is a few characters: copying up to its terminator beats strlen and
    // memcpy.
    template <std::same_as<const char*> Text>
    char* put(char* at, Text text) {
        for (; *text != '\0'; ++text) {
            if (at == std::end(buffer_)) at = flush(at);
            *at++ = *text;
        }
        return at;
    }
    char* put(char*, char) = delete; // would print as a number
    char* put(char* at, int value) {
        at = room(at, int_digits);
        return std::to_chars(at, std::end(buffer_), value).ptr;
    }
    char* put(char* at, Hex2 byte) { return instrument::put_hex_digits(room(at, 2), byte.value); }
    char* put(char* at, LeftPadded padded) {
        // Counted as it is copied: a flush in between moves the position.
        std::size_t length = 0;
        for (const char* text = padded.text; *text != '\0'; ++text, ++length) {
            if (at == std::end(buffer_)) at = flush(at);
            *at++ = *text;
        }
        return length < padded.width ? put_blanks(at, padded.width - length) : at;
    }
    char* put(char* at, RightPadded padded) {
        if (padded.text.size() < padded.width)
            at = put_blanks(at, padded.width - padded.text.size());
        return put(at, padded.text);
    }
    template <std::size_t Capacity>
    char* put(char* at, const FieldText<Capacity>& text) {
        at = room(at, Capacity);
        std::memcpy(at, text.chars.data(), Capacity);
        return at + text.size;
    }

    std::FILE* out_;
    // Room for a whole record's block, which is under 1000 bytes.
    char buffer_[2048];
    std::size_t used_ = 0;
};

// Every field of a track line but the program is one byte, so the line takes each field's text
// from a table of its texts for all 256 values, made once by the converters and padded as the
// line pads them. With varied records, formatting field by field (the converters' branches,
// texts of every length) took most of a large file's dump.
struct TrackTexts {
    using Table = std::array<FieldText<16>, 256>;
    Table volume;      // "%03d"
    Table pan;         // "%-6s"
    Table cd_levels;   // "%s"
    Table oct;         // "%d" of the signed byte
    Table wrap_around; // "%-3s" of the signed byte
    // From the muting to the line break: "  MUTE" when muted, then "  output=%s\n".
    std::array<FieldText<24>, 256> flags;
};

TrackTexts make_track_texts() {
    TrackTexts texts;
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<std::uint8_t>(value);
        const auto signed_byte = static_cast<std::int8_t>(byte);
        char digits[4];
        const char* end = std::to_chars(digits, std::end(digits), value).ptr;
        const std::string_view decimal(digits, static_cast<std::size_t>(end - digits));
        texts.volume[byte].append(std::string_view("000", 3 - decimal.size())).append(decimal);
        texts.pan[byte].append(text_of(track_field::pan, byte)).pad_to(6);
        texts.cd_levels[byte].append(instrument::cd_byte_text(byte, 1));
        end = std::to_chars(digits, std::end(digits), int{signed_byte}).ptr;
        texts.oct[byte].append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
        texts.wrap_around[byte].append(text_of(track_field::wrap_around, signed_byte)).pad_to(3);
        texts.flags[byte]
            .append((byte & instrument::muted_bit) != 0 ? "  MUTE" : "")
            .append("  output=")
            .append(
                text_of(track_field::output, instrument::fields::stored(track_field::output, byte)))
            .append("\n");
    }
    return texts;
}

void print_track(LineBuffer& line, const TrackEntry& entry) {
    static const TrackTexts texts = make_track_texts();
    // "%-5s V%03d %-6s %s OCT=%d wrap-around=%-3s  ", the muting and the output
    line.print(left(text_of(track_field::program, entry.program), 5), " V",
               texts.volume[entry.volume], " ", texts.pan[entry.pan], " ",
               texts.cd_levels[entry.cd_levels],
               " OCT=", texts.oct[static_cast<std::uint8_t>(entry.oct)],
               " wrap-around=", texts.wrap_around[static_cast<std::uint8_t>(entry.wrap_around)],
               "  ", texts.flags[entry.track_flags]);
}

} // namespace

void print_track(const TrackEntry& entry, std::FILE* out) {
    LineBuffer line(out);
    print_track(line, entry);
}

void print_title(std::int16_t index, const ArrangementRecord& record, std::FILE* out) {
    LineBuffer line(out);
    // The name has no terminator of its own: "%10.10s" stops at the tenth byte or a zero byte.
    line.print("ARRANGMENT  ", right(instrument::slot_text(index), 4), "  ",
               right(instrument::name_text(record.name), 10), "\n");
}

void print_arrangement(const ArrangementRecord& record, std::FILE* out) {
    LineBuffer line(out);
    line.print("STYLE: ", text_of(record_field::style, record.style), "\n");
    line.print("variation: ", hex2(record.variation), "\n");
    line.print("intro: ", hex2(record.intro), "\n");
    line.print("kbdassign: ", hex2(record.kbdassign), "\n");
    line.print("split: ", hex2(record.split), "\n");
    line.print("octave: ", hex2(record.octave), "\n");
    line.print("transpose: ", hex2(record.transpose), "\n");
    line.print("DRUM: ", record.drum + record_field::drum.unit, "\n");
    line.print("TEMPO: ", record.tempo + record_field::tempo.unit, "\n");
    line.print("SPLIT: ", text_of(record_field::split, record.split), "\n");
    line.print("Default drum mapping: ");
    for (int i = 1; i <= 4; ++i)
        line.print("Var", i, "=", record.drum_mapping[i - 1] + record_field::drum_mapping.unit,
                   " ");
    line.print("\n");
    line.print("reserved: ");
    for (const std::uint8_t byte : record.reserved)
        line.print(hex2(byte), " ");
    line.print("\n");
    line.print("Variation change on Fill1: ",
               text_of(record_field::fill1_change, record.fill1_change), "\n");
    line.print("Variation change on Fill2: ",
               text_of(record_field::fill2_change, record.fill2_change), "\n");
    for (std::size_t i = 0; i < instrument::track_count; ++i) {
        line.print(instrument::fields::track_labels[i], ": ");
        print_track(line, record.tracks[i]);
        if (const int w = instrument::fields::velocity_window_of(static_cast<int>(i)); w >= 0) {
            const auto& window = record.vel_windows[static_cast<std::size_t>(w)];
            line.print("  Vel. Window:  ", int{window.bottom}, "...", int{window.top}, "\n");
        }
    }
}

} // namespace arrdump
