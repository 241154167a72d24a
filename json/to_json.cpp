// From an arrangement file's bytes to its JSON form. The text is put together by hand rather
// than through a JSON library's tree: the largest file gives some 50 MB of JSON, and building
// a tree of it first would take many times longer than the dump of the same file.
#include "dump/messages.hpp"
#include "instrument/arrangement.hpp"
#include "instrument/instrument.hpp"
#include "json/document.hpp"
#include "json/members.hpp"
#include "json/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace arrjson {
namespace {

using detail::Member;
using instrument::ArrangementReader;
using instrument::ArrangementRecord;
using instrument::ArrHeader;
using instrument::ReadError;
using instrument::TrackEntry;
using Sink = std::function<void(std::string_view)>;

// The offsets of the values that the dump prints as numbers.
constexpr int tempo_offset = 30; // the byte holds beats per minute - 30
constexpr int drum_offset = 1;   // drum numbers count from 1

// The JSON value of each code of one field: its dump text in quotes where that text reads back
// as exactly this code, else the number. Each is made the first time its code is met: a file
// holds few distinct codes of most fields, and the converters cost more than a look-up.
class Codes {
  public:
    using Text = const char* (*)(unsigned);
    using Value = std::optional<unsigned> (*)(std::string_view);
    // A form in a fixed slot, so that it is copied in one move: the longest is "C#-1" with its
    // quotes, or 65535; the last byte holds the length, 0 while it is not made.
    using Form = std::array<char, 8>;

    Codes(std::size_t domain, Text text, Value value)
        : text_(text), value_(value), forms_(domain) {}

    const Form& form(unsigned code) {
        Form& form = forms_[code];
        if (form.back() == 0) make(code, form);
        return form;
    }

  private:
    void make(unsigned code, Form& form) const {
        const char* text = text_(code);
        std::string made = value_(text) == code ? detail::quoted(text) : std::to_string(code);
        std::copy(made.begin(), made.end(), form.begin());
        form.back() = static_cast<char>(made.size());
    }

    Text text_;
    Value value_;
    std::vector<Form> forms_;
};

template <typename T>
std::optional<unsigned> widen(std::optional<T> value) {
    if (!value) return std::nullopt;
    return *value;
}

struct AllCodes {
    Codes program{65536,
                  [](unsigned v) { return instrument::slot_text(static_cast<std::int16_t>(v)); },
                  [](std::string_view t) { return widen(instrument::slot_value(t)); }};
    Codes pan{256, [](unsigned v) { return instrument::pan_text(static_cast<std::int16_t>(v)); },
              [](std::string_view t) { return widen(instrument::pan_value(t)); }};
    Codes split{
        256,
        [](unsigned v) { return instrument::note_octave_text(static_cast<std::int16_t>(v), -1); },
        [](std::string_view t) { return widen(instrument::split_value(t)); }};
    Codes style{65536,
                [](unsigned v) { return instrument::style_text(static_cast<std::int16_t>(v)); },
                [](std::string_view t) { return widen(instrument::style_value(t)); }};
    Codes fill_change{
        65536,
        [](unsigned v) { return instrument::fill_change_text(static_cast<std::uint16_t>(v)); },
        [](std::string_view t) { return widen(instrument::fill_change_value(t)); }};
    Codes output{4,
                 [](unsigned v) { return instrument::output_word(static_cast<std::uint8_t>(v)); },
                 [](std::string_view t) { return widen(instrument::output_value(t)); }};
};

// Made once for the whole run; like the converters that fill it, not for more than one thread.
AllCodes& all_codes() {
    static AllCodes codes;
    return codes;
}

// The keys of the compact form, each behind its comma and in a slot of its own (,"name":),
// so that it is copied in one move; the last byte holds the length.
using Key = std::array<char, 32>;

constexpr Key compact_key(std::string_view name) {
    Key key{};
    std::size_t length = 0;
    key[length++] = ',';
    key[length++] = '"';
    for (const char c : name)
        key[length++] = c;
    key[length++] = '"';
    key[length++] = ':';
    key.back() = static_cast<char>(length);
    return key;
}

constexpr std::array<Key, detail::member_names.size()> compact_keys_of_all() {
    std::array<Key, detail::member_names.size()> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = compact_key(detail::member_names[i]);
    return keys;
}

constexpr auto compact_keys = compact_keys_of_all();

// Puts the text together in a buffer of its own and hands it on in large pieces: a document
// can be larger than the file many times over, and need never be held whole. Every put makes
// room for itself, so nothing is written past the buffer.
class Writer {
  public:
    Writer(const Sink& sink, bool pretty)
        : sink_(sink), pretty_(pretty), buffer_(std::make_unique<char[]>(capacity)) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() { flush(); }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // Begins a member of the object that is being written; its value follows.
    void member(Member member) {
        if (!pretty_) {
            const Key& key = compact_keys[static_cast<std::size_t>(member)];
            const std::size_t skip = first_ ? 1 : 0;
            std::memcpy(room(key.size()), key.data() + skip, key.size() - skip);
            used_ += static_cast<std::size_t>(key.back()) - skip;
            first_ = false;
            return;
        }
        next();
        put("\"");
        put(detail::name_of(member));
        put("\": ");
    }
    // Begins an element of the array that is being written.
    void element() { next(); }

    void number(long value) {
        char* at = room(digits10);
        used_ =
            static_cast<std::size_t>(std::to_chars(at, at + digits10, value).ptr - buffer_.get());
    }
    void boolean(bool value) { put(value ? "true" : "false"); }
    void code(Codes& codes, unsigned value) {
        const Codes::Form& form = codes.form(value);
        std::memcpy(room(form.size()), form.data(), form.size());
        used_ += static_cast<std::size_t>(form.back());
    }
    void hex(std::span<const std::uint8_t> bytes) {
        static constexpr char digits[] = "0123456789ABCDEF";
        put("\"");
        while (!bytes.empty()) {
            const std::size_t count = std::min(bytes.size(), capacity / 2);
            char* at = room(2 * count);
            for (std::size_t i = 0; i < count; ++i) {
                *at++ = digits[bytes[i] >> 4];
                *at++ = digits[bytes[i] & 15];
            }
            used_ += 2 * count;
            bytes = bytes.subspan(count);
        }
        put("\"");
    }
    void text(std::string_view text) {
        if (2 + detail::escaped_size * text.size() > capacity) {
            flush();
            sink_(detail::quoted(text));
            return;
        }
        char* at = room(2 + detail::escaped_size * text.size());
        used_ = static_cast<std::size_t>(detail::put_text(at, text) - buffer_.get());
    }
    // Ten bytes of a name, or the four of the magic; the zero bytes at the end are left out.
    template <std::size_t N>
    void name(const std::array<char, N>& bytes) {
        std::string_view kept(bytes.data(), N);
        while (!kept.empty() && kept.back() == '\0')
            kept.remove_suffix(1);
        char* at = room(2 + detail::escaped_size * N);
        used_ = static_cast<std::size_t>(detail::put_bytes_text(at, kept) - buffer_.get());
    }

    void flush() {
        if (used_ > 0) sink_(std::string_view(buffer_.get(), used_));
        used_ = 0;
    }

  private:
    static constexpr std::size_t capacity = std::size_t{1} << 16;
    static constexpr std::size_t digits10 = 24; // a long and its sign

    // Room for count more bytes, count being at most the capacity.
    char* room(std::size_t count) {
        if (count > capacity - used_) flush();
        return buffer_.get() + used_;
    }
    void put(std::string_view text) {
        if (text.size() > capacity) {
            flush();
            sink_(text);
            return;
        }
        std::memcpy(room(text.size()), text.data(), text.size());
        used_ += text.size();
    }
    void next() {
        if (!first_) put(",");
        first_ = false;
        if (pretty_) newline();
    }
    void open(char bracket) {
        put(std::string_view(&bracket, 1));
        first_ = true;
        ++depth_;
    }
    void close(char bracket) {
        --depth_;
        if (pretty_ && !first_) newline();
        put(std::string_view(&bracket, 1));
        first_ = false;
    }
    void newline() {
        put("\n");
        for (std::size_t i = 0; i < depth_; ++i)
            put("  ");
    }

    const Sink& sink_;
    bool pretty_;
    bool first_ = true;
    std::size_t depth_ = 0;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

void write_header(Writer& w, const ArrHeader& header) {
    w.begin_object();
    w.member(Member::magic);
    w.name(header.magic);
    w.member(Member::bytes_4);
    w.hex(header.bytes_4);
    w.member(Member::names_offset);
    w.number(header.names_offset);
    w.member(Member::names_size);
    w.number(header.names_size);
    w.member(Member::bytes_24);
    w.hex(header.bytes_24);
    w.end_object();
}

void write_track(Writer& w, const TrackEntry& track) {
    AllCodes& c = all_codes();
    w.begin_object();
    w.member(Member::program);
    w.code(c.program, track.program);
    w.member(Member::volume);
    w.number(track.volume);
    w.member(Member::pan);
    w.code(c.pan, track.pan);
    w.member(Member::c_level);
    w.number(track.cd_levels & 15);
    w.member(Member::d_level);
    w.number(track.cd_levels >> 4);
    w.member(Member::oct);
    w.number(track.oct);
    w.member(Member::muted);
    w.boolean((track.track_flags & detail::muted_bit) != 0);
    w.member(Member::output);
    w.code(c.output, track.track_flags & detail::output_mask);
    w.member(Member::spare_flags);
    w.number(track.track_flags >> detail::spare_shift);
    w.member(Member::wrap_around);
    // The dump shows value + 1, and "STY" for -1.
    if (track.wrap_around == -1)
        w.text(instrument::wrap_text(-1));
    else
        w.number(track.wrap_around + 1);
    w.end_object();
}

void write_arrangement(Writer& w, const ArrangementRecord& record) {
    AllCodes& c = all_codes();
    w.begin_object();
    w.member(Member::name);
    w.name(record.name);
    w.member(Member::style);
    w.code(c.style, record.style);
    w.member(Member::variation);
    w.number(record.variation);
    w.member(Member::intro);
    w.number(record.intro);
    w.member(Member::tempo);
    w.number(record.tempo + tempo_offset);
    w.member(Member::kbdassign);
    w.number(record.kbdassign);
    w.member(Member::split);
    w.code(c.split, record.split);
    w.member(Member::octave);
    w.number(record.octave);
    w.member(Member::transpose);
    w.number(record.transpose);
    w.member(Member::drum);
    w.number(record.drum + drum_offset);
    w.member(Member::bytes_20);
    w.hex(record.bytes_20);
    w.member(Member::drum_mapping);
    w.begin_array();
    for (const std::uint8_t drum : record.drum_mapping) {
        w.element();
        w.number(drum + drum_offset);
    }
    w.end_array();
    w.member(Member::reserved);
    w.hex(record.reserved);
    w.member(Member::fill1_change);
    w.code(c.fill_change, record.fill1_change);
    w.member(Member::fill2_change);
    w.code(c.fill_change, record.fill2_change);
    w.member(Member::tracks);
    w.begin_array();
    for (const TrackEntry& track : record.tracks) {
        w.element();
        write_track(w, track);
    }
    w.end_array();
    w.member(Member::vel_windows);
    w.begin_array();
    for (const instrument::VelocityWindow& window : record.vel_windows) {
        w.element();
        w.begin_object();
        w.member(Member::top);
        w.number(window.top);
        w.member(Member::bottom);
        w.number(window.bottom);
        w.end_object();
    }
    w.end_array();
    w.member(Member::bytes_102);
    w.hex(record.bytes_102);
    w.end_object();
}

// The names and records, as far as they can be read; the line of the first failure, if any.
std::optional<std::string> write_table(Writer& w, ArrangementReader& reader,
                                       std::string_view path) {
    std::optional<ReadError> failure;
    w.member(Member::names);
    w.begin_array();
    for (int i = 0; i < reader.count(); ++i) {
        const auto name = reader.read_name(i);
        if (!name) {
            failure = name.error();
            break;
        }
        w.element();
        w.name(*name);
    }
    w.end_array();
    // As in the dump, the records are read even after a name fell short: they lie behind the
    // whole table, so then none can be read either.
    int records_read = 0;
    w.member(Member::arrangements);
    w.begin_array();
    if (!failure || failure->kind == ReadError::Kind::cut_short) {
        for (; records_read < reader.count(); ++records_read) {
            const auto record = reader.read_record(records_read);
            if (!record) {
                failure = record.error();
                break;
            }
            w.element();
            write_arrangement(w, *record);
        }
    }
    w.end_array();
    if (!failure) return std::nullopt;
    return arrdump::failure_line(path, *failure, reader.header(), records_read);
}

void write_error(Writer& w, std::string_view line) {
    w.member(Member::error);
    w.text(line);
}

} // namespace

std::string write_json(std::span<const std::uint8_t> bytes, std::string_view path, bool pretty,
                       const Sink& sink) {
    std::string error;
    Writer w(sink, pretty);
    w.begin_object();
    w.member(Member::path);
    w.text(path);
    ArrangementReader reader(bytes);
    const auto header = reader.read_header();
    if (!header) {
        error = arrdump::failure_line(path, header.error(), reader.header(), 0);
    } else {
        w.member(Member::header);
        write_header(w, *header);
        const int count = reader.count();
        if (auto found = reader.find_names(); !found) {
            error = arrdump::failure_line(path, found.error(), *header, 0);
        } else if (auto failure = write_table(w, reader, path)) {
            error = std::move(*failure);
        } else if (count > 0 && header->names_offset < static_cast<int>(instrument::header_size)) {
            // Read whole, but its bytes would not be one field's each.
            error = std::string(path) + " cannot be converted: its name table at offset " +
                    std::to_string(header->names_offset) + " lies inside the header";
        } else {
            // Behind a header without names (a count of 0 or less) no field covers any byte.
            std::size_t table = instrument::header_size;
            std::size_t end = instrument::header_size;
            if (count > 0) {
                table = static_cast<std::size_t>(header->names_offset);
                end = static_cast<std::size_t>(instrument::records_offset(*header) +
                                               std::int64_t{instrument::record_size} * count);
            }
            w.member(Member::gap);
            w.hex(bytes.subspan(instrument::header_size, table - instrument::header_size));
            w.member(Member::tail);
            w.hex(bytes.subspan(end));
        }
    }
    if (!error.empty()) write_error(w, error);
    w.end_object();
    return error;
}

Json to_json(std::span<const std::uint8_t> bytes, std::string_view path, bool pretty) {
    Json json;
    // About the size of the largest file's document; the text grows if it must.
    json.text.reserve(bytes.size() * 12 + 256);
    json.error =
        write_json(bytes, path, pretty, [&](std::string_view piece) { json.text += piece; });
    return json;
}

std::string failed_json(std::string_view path, std::string_view error, bool pretty) {
    std::string text;
    {
        const Sink sink = [&](std::string_view piece) { text += piece; };
        Writer w(sink, pretty);
        w.begin_object();
        w.member(Member::path);
        w.text(path);
        write_error(w, error);
        w.end_object();
    }
    return text;
}

} // namespace arrjson
