// The web page's way into the library: plain C functions over one file held in memory, so that
// the page needs no binding layer. The page writes the file into the buffer web_file gives it,
// then asks for the dump, for names and records (as JSON texts, for the view), and changes
// fields in place; saving hands the same buffer back.
//
// Texts go both ways as bytes: the page writes its input into web_input() and reads every
// answer from web_result() (names and JSON) or web_out()/web_err() (the dump's two streams).
#include "dump/dump.hpp"
#include "instrument/arrangement.hpp"
#include "instrument/instrument.hpp"
#include "json/document.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using instrument::ArrangementReader;
using instrument::ArrangementRecord;

std::vector<std::uint8_t> file;
char input[256];

// The dump's two streams, kept until the next dump.
struct Captured {
    char* data = nullptr;
    std::size_t size = 0;
    void reset() {
        std::free(data);
        data = nullptr;
        size = 0;
    }
};
Captured out_text, err_text;
std::string json_text;

// Answers: a record as JSON needs under 2 KB.
class Result {
  public:
    void clear() { used_ = 0; }
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        std::va_list args;
        va_start(args, format);
        const int written = std::vsnprintf(text_ + used_, sizeof text_ - used_, format, args);
        va_end(args);
        if (written > 0)
            used_ = std::min(used_ + static_cast<std::size_t>(written), sizeof text_ - 1);
    }
    // A JSON string of bytes, each as the character of its code, so the text stays ASCII.
    void add_string(std::string_view bytes) {
        add("\"");
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\')
                add("\\u%04x", byte);
            else
                add("%c", c);
        }
        add("\"");
    }
    const char* data() const { return text_; }
    int size() const { return static_cast<int>(used_); }

  private:
    char text_[4096] = {};
    std::size_t used_ = 0;
};
Result result;

std::span<const std::uint8_t> bytes() { return file; }

// The whole of [offset, offset + size) lies in the file and behind its header: rewriting a
// header byte would change how the rest of the file is read.
bool writable(std::int64_t offset, std::size_t size) {
    return offset >= static_cast<std::int64_t>(instrument::header_size) &&
           static_cast<std::uint64_t>(offset) <= file.size() &&
           file.size() - static_cast<std::uint64_t>(offset) >= size;
}

// A reader past the header, or nothing for a file that is no arrangement file.
std::optional<ArrangementReader> open_file() {
    auto opened = ArrangementReader::open(bytes());
    if (!opened) return std::nullopt;
    return *opened;
}

std::optional<ArrangementRecord> read_record(int index) {
    auto reader = open_file();
    if (!reader || index < 0 || index >= reader->count()) return std::nullopt;
    auto record = reader->read_record(index);
    if (!record) return std::nullopt;
    return *record;
}

// The page's fields; the numbers are part of the page's side of this interface (web/lib.js).
enum class Field : int { name, style, tempo, split, program, volume, pan, mute, output };

std::optional<unsigned> number(std::string_view text, unsigned low, unsigned high) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// A name of one to ten bytes; a zero byte would end it early.
bool valid_name(std::string_view text) {
    return !text.empty() && text.size() <= instrument::name_size &&
           text.find('\0') == std::string_view::npos;
}

// A coded field from a text: the text it shows already changes nothing, so values that share a
// text (A11 is 0 and 128) keep their bytes; else the value of the text, if it has one.
template <typename Stored>
bool set_coded(Stored& field, std::string_view text, std::string_view shown,
               std::optional<Stored> value) {
    if (text == shown) return true;
    if (!value) return false;
    field = *value;
    return true;
}

// Sets field of record (track for the track's fields) from its text; false when the text is
// not one that the field can hold. A text that the value already shows changes nothing, so
// values that share a text (A11 is 0 and 128) keep their bytes.
bool apply(ArrangementRecord& record, Field field, int track, std::string_view text) {
    using namespace instrument;
    TrackEntry& entry = record.tracks[static_cast<std::size_t>(track)];
    switch (field) {
    case Field::name:
        if (!valid_name(text)) return false;
        if (name_text(record.name) != text) {
            record.name.fill(0);
            text.copy(record.name.data(), text.size());
        }
        return true;
    case Field::style:
        return set_coded(record.style, text, style_text(static_cast<std::int16_t>(record.style)),
                         style_value(text));
    case Field::tempo:
        if (const auto bpm = number(text, tempo_offset, 255 + tempo_offset)) {
            record.tempo = static_cast<std::uint8_t>(*bpm - tempo_offset);
            return true;
        }
        return false;
    case Field::split:
        return set_coded(record.split, text, note_octave_text(record.split, -1), split_value(text));
    case Field::program:
        return set_coded(entry.program, text, slot_text(static_cast<std::int16_t>(entry.program)),
                         slot_value(text));
    case Field::volume:
        if (const auto value = number(text, 0, 255)) {
            entry.volume = static_cast<std::uint8_t>(*value);
            return true;
        }
        return false;
    case Field::pan: return set_coded(entry.pan, text, pan_text(entry.pan), pan_value(text));
    case Field::mute:
        if (text != "0" && text != "1") return false;
        entry.track_flags = static_cast<std::uint8_t>((entry.track_flags & ~muted_bit) |
                                                      (text == "1" ? muted_bit : 0));
        return true;
    case Field::output:
        if (const auto value = output_value(text)) {
            entry.track_flags =
                static_cast<std::uint8_t>((entry.track_flags & ~output_mask) | *value);
            return true;
        }
        return false;
    }
    return false;
}

bool is_track_field(Field field) { return field >= Field::program; }

void add_track(const instrument::TrackEntry& entry, const char* part) {
    using namespace instrument;
    result.add("{\"part\":\"%s\",\"program\":", part);
    result.add_string(slot_text(static_cast<std::int16_t>(entry.program)));
    result.add(",\"volume\":%d,\"pan\":", entry.volume);
    result.add_string(pan_text(entry.pan));
    result.add(",\"c\":%d,\"d\":%d,\"oct\":%d,\"wrap\":", entry.cd_levels & 15,
               entry.cd_levels >> 4, entry.oct);
    result.add_string(wrap_text(entry.wrap_around));
    result.add(",\"muted\":%s,\"output\":\"%s\"}",
               (entry.track_flags & instrument::muted_bit) != 0 ? "true" : "false",
               output_word(entry.track_flags));
}

} // namespace

extern "C" {

// Room for a file of size bytes, which the page then fills.
std::uint8_t* web_file(std::size_t size) {
    file.assign(size, 0);
    return file.data();
}
std::uint8_t* web_file_data() { return file.data(); }
std::size_t web_file_size() { return file.size(); }

char* web_input() { return input; }
const char* web_result() { return result.data(); }

// The dump of the file as arrdump prints it for a path of input[0, path_length); its exit status.
int web_dump(std::size_t path_length) {
    out_text.reset();
    err_text.reset();
    char path[sizeof input + 1] = {};
    std::copy_n(input, std::min(path_length, sizeof input), path);
    std::FILE* out = open_memstream(&out_text.data, &out_text.size);
    std::FILE* err = open_memstream(&err_text.data, &err_text.size);
    if (out == nullptr || err == nullptr) return arrdump::exit_failure;
    const int status =
        arrdump::dump_arrangement_file(path, ArrangementReader::open(bytes()), out, err);
    std::fclose(out);
    std::fclose(err);
    return status;
}
// arr2json's document of the file under the name input[0, path_length), as the command writes
// it: one line and its line break. Returns its length; the text is web_json_text().
std::size_t web_json(std::size_t path_length) {
    const std::string_view path(input, std::min(path_length, sizeof input));
    json_text.clear();
    arrjson::write_json(bytes(), path, false, [](std::string_view piece) { json_text += piece; });
    json_text += '\n';
    return json_text.size();
}
const char* web_json_text() { return json_text.data(); }

const char* web_out() { return out_text.data; }
std::size_t web_out_size() { return out_text.size; }
const char* web_err() { return err_text.data; }
std::size_t web_err_size() { return err_text.size; }

// The file at a glance, as JSON: {"count":N,"names":true|false}, or -1 for a file that is not
// an arrangement file. Returns the length of the text in web_result().
int web_summary() {
    auto reader = open_file();
    if (!reader) return -1;
    result.clear();
    result.add("{\"count\":%d,\"names\":%s}", reader->count(),
               reader->find_names() ? "true" : "false");
    return result.size();
}

// The slot label of an index, A11 for 0, as the dump labels names and records.
int web_slot_label(int index) {
    result.clear();
    result.add("%s", instrument::slot_text(static_cast<std::int16_t>(index)));
    return result.size();
}

// The name at index of the table, its bytes up to a zero byte, in web_result(); -1 when it
// cannot be read.
int web_name(int index) {
    auto reader = open_file();
    if (!reader || index < 0 || index >= reader->count() || !reader->find_names()) return -1;
    const auto name = reader->read_name(index);
    if (!name) return -1;
    result.clear();
    const std::string_view text = instrument::name_text(*name);
    for (const char c : text)
        result.add("%c", c);
    return static_cast<int>(text.size());
}

// The record at index as JSON, with the texts the dump shows for its values; -1 when it cannot
// be read. "editable" says whether it and its name lie where the page may rewrite them.
int web_record(int index) {
    const auto record = read_record(index);
    if (!record) return -1;
    const auto reader = open_file();
    using namespace instrument;
    result.clear();
    result.add("{\"label\":\"%s\",\"name\":", slot_text(static_cast<std::int16_t>(index)));
    result.add_string(name_text(record->name));
    result.add(",\"editable\":%s",
               writable(instrument::record_offset(reader->header(), index), record_size) &&
                       writable(instrument::name_offset(reader->header(), index), name_size)
                   ? "true"
                   : "false");
    result.add(",\"style\":");
    result.add_string(style_text(static_cast<std::int16_t>(record->style)));
    result.add(",\"variation\":%d,\"intro\":%d,\"tempo\":%d,\"kbdassign\":%d", record->variation,
               record->intro, record->tempo + tempo_offset, record->kbdassign);
    result.add(",\"split\":%d,\"splitText\":", record->split);
    result.add_string(note_octave_text(record->split, -1));
    result.add(",\"octave\":%d,\"transpose\":%d,\"drum\":%d,\"drumMapping\":[%d,%d,%d,%d]",
               record->octave, record->transpose, record->drum + drum_offset,
               record->drum_mapping[0] + drum_offset, record->drum_mapping[1] + drum_offset,
               record->drum_mapping[2] + drum_offset, record->drum_mapping[3] + drum_offset);
    result.add(",\"fill1\":\"%s\"", fill_change_text(record->fill1_change));
    result.add(",\"fill2\":\"%s\"", fill_change_text(record->fill2_change));
    result.add(",\"tracks\":[");
    for (std::size_t i = 0; i < track_count; ++i) {
        if (i > 0) result.add(",");
        if (i < 6) {
            add_track(record->tracks[i], part_text(static_cast<std::uint16_t>(i)));
        } else {
            char part[8];
            std::snprintf(part, sizeof part, "KBD%d", static_cast<int>(i) - 5);
            add_track(record->tracks[i], part);
        }
    }
    result.add("],\"windows\":[{\"bottom\":%d,\"top\":%d},{\"bottom\":%d,\"top\":%d}]}",
               record->vel_windows[0].bottom, record->vel_windows[0].top,
               record->vel_windows[1].bottom, record->vel_windows[1].top);
    return result.size();
}

// Whether input[0, length) is a text that field can take.
int web_check(int field, std::size_t length) {
    if (field < 0 || field > static_cast<int>(Field::output) || length > sizeof input) return 0;
    ArrangementRecord scratch{};
    return apply(scratch, static_cast<Field>(field), 0, std::string_view(input, length)) ? 1 : 0;
}

// Sets field of the record at index (and of its track, for a track's field) to the value of
// input[0, length), and writes the record, and for the name also the name table's entry, back
// where they were read. 0 when set, -1 for a text the field cannot take, -2 for a record that
// cannot be read or rewritten. Every byte outside what the change touches stays as it was.
int web_set(int index, int field, int track, std::size_t length) {
    if (field < 0 || field > static_cast<int>(Field::output) || length > sizeof input) return -1;
    const auto kind = static_cast<Field>(field);
    if (is_track_field(kind) && (track < 0 || track >= static_cast<int>(instrument::track_count)))
        return -1;
    auto record = read_record(index);
    const auto reader = open_file();
    if (!record ||
        !writable(instrument::record_offset(reader->header(), index), instrument::record_size) ||
        !writable(instrument::name_offset(reader->header(), index), instrument::name_size))
        return -2;
    const std::string_view text(input, length);
    if (!apply(*record, kind, track, text)) return -1;
    const auto encoded = instrument::encode_arrangement(*record);
    std::copy(encoded.begin(), encoded.end(),
              file.begin() + instrument::record_offset(reader->header(), index));
    if (kind == Field::name) {
        const auto entry = file.begin() + instrument::name_offset(reader->header(), index);
        instrument::ArrangementName listed{};
        std::copy_n(entry, listed.size(), listed.begin());
        if (instrument::name_text(listed) != text) {
            std::fill_n(entry, listed.size(), 0);
            std::copy(text.begin(), text.end(), entry);
        }
    }
    return 0;
}

} // extern "C"
