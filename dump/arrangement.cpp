#include "dump/arrangement.hpp"

#include "instrument/instrument.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

namespace arrdump {
namespace {

// The printers put their lines together here and hand the stream a whole record in one write:
// with a printf call per field, formatting took most of the time of a large file's dump. Each
// print() call reads as the printf format it replaces, with %02X as hex2(), %-5s as left(),
// %4s as right() and %03d as zero_padded().
struct Hex2 {
    std::uint8_t value;
};
struct Padded {
    std::string_view text;
    std::size_t width;
    bool left; // blanks behind the text instead of before it
};
struct ZeroPadded {
    unsigned value;
    std::size_t width;
};

Hex2 hex2(std::uint8_t value) { return {value}; }
Padded left(std::string_view text, std::size_t width) { return {text, width, true}; }
Padded right(std::string_view text, std::size_t width) { return {text, width, false}; }
ZeroPadded zero_padded(unsigned value, std::size_t width) { return {value, width}; }

class LineBuffer {
  public:
    // Only the first used_ bytes of the buffer are ever read, so it needs no initial contents.
    // cppcheck-suppress uninitMemberVar
    explicit LineBuffer(std::FILE* out) : out_(out) {}
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { flush(); }

    template <typename... Parts>
    void print(const Parts&... parts) {
        (put(parts), ...);
    }

  private:
    // Widest decimal text of an int, "-2147483648".
    static constexpr std::size_t int_digits = 11;

    void flush() {
        if (used_ > 0) std::fwrite(buffer_, 1, used_, out_);
        used_ = 0;
    }
    // Makes room for count more bytes; false when they can never fit.
    bool room(std::size_t count) {
        if (count > sizeof buffer_ - used_) flush();
        return count <= sizeof buffer_;
    }
    void put_blanks(std::size_t count, char fill = ' ') {
        while (count > 0) {
            const std::size_t chunk = std::min(count, sizeof buffer_);
            room(chunk);
            std::memset(buffer_ + used_, fill, chunk);
            used_ += chunk;
            count -= chunk;
        }
    }

    void put(std::string_view text) {
        if (!room(text.size())) {
            std::fwrite(text.data(), 1, text.size(), out_);
            return;
        }
        std::memcpy(buffer_ + used_, text.data(), text.size());
        used_ += text.size();
    }
    void put(const char* text) { put(std::string_view(text)); }
    void put(char) = delete; // would print as a number
    void put(int value) {
        room(int_digits);
        used_ = static_cast<std::size_t>(
            std::to_chars(buffer_ + used_, buffer_ + sizeof buffer_, value).ptr - buffer_);
    }
    void put(Hex2 byte) {
        static constexpr char digits[] = "0123456789ABCDEF";
        room(2);
        buffer_[used_++] = digits[byte.value >> 4];
        buffer_[used_++] = digits[byte.value & 15];
    }
    void put(Padded padded) {
        const std::size_t blanks =
            padded.text.size() < padded.width ? padded.width - padded.text.size() : 0;
        if (!padded.left) put_blanks(blanks);
        put(padded.text);
        if (padded.left) put_blanks(blanks);
    }
    void put(ZeroPadded number) {
        char digits[int_digits];
        const char* end = std::to_chars(digits, digits + sizeof digits, number.value).ptr;
        const auto length = static_cast<std::size_t>(end - digits);
        if (length < number.width) put_blanks(number.width - length, '0');
        put(std::string_view(digits, length));
    }

    std::FILE* out_;
    // Room for a whole record's block, which is under 1000 bytes.
    char buffer_[2048];
    std::size_t used_ = 0;
};

void print_track(LineBuffer& line, const TrackEntry& entry) {
    // "%-5s V%03d %-6s %s OCT=%d wrap-around=%-3s  "
    line.print(left(instrument::slot_text(static_cast<std::int16_t>(entry.program)), 5), " V",
               zero_padded(entry.volume, 3), " ", left(instrument::pan_text(entry.pan), 6), " ",
               instrument::cd_byte_text(entry.cd_levels, 1), " OCT=", int{entry.oct},
               " wrap-around=", left(instrument::wrap_text(entry.wrap_around), 3), "  ");
    if ((entry.track_flags & 4) != 0) line.print("  MUTE");
    line.print("  output=", instrument::output_word(entry.track_flags), "\n");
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
    line.print("STYLE: ", instrument::style_text(static_cast<std::int16_t>(record.style)), "\n");
    line.print("variation: ", hex2(record.variation), "\n");
    line.print("intro: ", hex2(record.intro), "\n");
    line.print("kbdassign: ", hex2(record.kbdassign), "\n");
    line.print("split: ", hex2(record.split), "\n");
    line.print("octave: ", hex2(record.octave), "\n");
    line.print("transpose: ", hex2(record.transpose), "\n");
    line.print("DRUM: ", record.drum + 1, "\n");
    line.print("TEMPO: ", record.tempo + 30, "\n");
    line.print("SPLIT: ", instrument::note_octave_text(record.split, -1), "\n");
    line.print("Default drum mapping: ");
    for (int i = 1; i <= 4; ++i)
        line.print("Var", i, "=", record.drum_mapping[i - 1] + 1, " ");
    line.print("\n");
    line.print("reserved: ");
    for (const std::uint8_t byte : record.reserved)
        line.print(hex2(byte), " ");
    line.print("\n");
    line.print("Variation change on Fill1: ", instrument::fill_change_text(record.fill1_change),
               "\n");
    line.print("Variation change on Fill2: ", instrument::fill_change_text(record.fill2_change),
               "\n");
    for (std::uint16_t i = 0; i < 6; ++i) {
        line.print(instrument::part_text(i), ": ");
        print_track(line, record.tracks[i]);
    }
    for (int i = 0; i < 2; ++i) {
        line.print("KBD", i + 1, ": ");
        print_track(line, record.tracks[6 + i]);
        line.print("  Vel. Window:  ", int{record.vel_windows[i].bottom}, "...",
                   int{record.vel_windows[i].top}, "\n");
    }
}

} // namespace arrdump
