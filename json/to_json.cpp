// From an arrangement file's bytes to its JSON form. The text is put together by hand rather
// than through a JSON library's tree: the largest file gives some 50 MB of JSON, and building
// a tree of it first would take many times longer than the dump of the same file.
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
#include <tuple>

namespace arrjson {
namespace {

using detail::drum_offset;
using detail::Member;
using detail::tempo_offset;
using instrument::ArrangementReader;
using instrument::ArrangementRecord;
using instrument::ArrHeader;
using instrument::ReadError;
using instrument::TrackEntry;
using Sink = std::function<void(std::string_view)>;

// A code's JSON value in a fixed slot, so that it is copied in one move: the longest is "C#-1"
// with its quotes, or 65535; the last byte holds the length, 0 while it is not made.
using Form = std::array<char, 8>;

// The labels are short and plain (A21, C#-1, 1->2): nothing in them needs escaping.
bool fits(std::string_view label) {
    return label.size() + 2 < std::tuple_size_v<Form> &&
           label.find_first_of("\"\\") == std::string_view::npos;
}

Form quoted_form(std::string_view label) {
    Form made{};
    char* end = made.data();
    *end++ = '"';
    end = std::copy(label.begin(), label.end(), end);
    *end++ = '"';
    made.back() = static_cast<char>(end - made.data());
    return made;
}

Form number_form(unsigned code) {
    Form made{};
    const char* end = std::to_chars(made.data(), made.data() + made.size() - 1, code).ptr;
    made.back() = static_cast<char>(end - made.data());
    return made;
}

// The JSON value of each code of one field: its dump text in quotes where that text reads back
// as exactly this code, else the number. Every label of these fields belongs to a code below
// 1024 (json_test sweeps every code of each), so the codes from 1024 up are numbers. The codes
// below are each made the first time they are met and kept: a file holds few distinct ones,
// and the converters cost more than a look-up.
class Codes {
  public:
    using Text = const char* (*)(unsigned);
    using Value = std::optional<unsigned> (*)(std::string_view);

    static constexpr unsigned labelled = 1024;

    Codes(unsigned domain, Text text, Value value)
        : text_(text), value_(value), forms_(std::min(domain, labelled)) {}

    Form form(unsigned code) {
        if (code >= labelled) return number_form(code);
        Form& kept = forms_[code];
        if (kept.back() == 0) {
            const std::string_view label = text_(code);
            // One that did not fit would be written as its number, which reads back as well.
            kept = fits(label) && value_(label) == code ? quoted_form(label) : number_form(code);
        }
        return kept;
    }

  private:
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

// --- Pieces of text ----------------------------------------------------------------------------
// Each put_ writes at at, which has room for it, and gives the end of what it wrote. Keys,
// numbers and codes sit in fixed slots whose last byte holds the length, so that each is
// copied in one move of the whole slot; the room for a piece counts the whole slot.

// The keys of the compact form, each behind its comma: ,"name":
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

// The first member of an object has no comma before it.
char* put_key(char* at, Member member, bool first) {
    const Key& key = compact_keys[static_cast<std::size_t>(member)];
    const std::size_t skip = first ? 1 : 0;
    std::memcpy(at, key.data() + skip, key.size() - 1);
    return at + static_cast<std::size_t>(key.back()) - skip;
}

// The digits of 0 to 999.
using SmallNumber = std::array<char, 4>;
constexpr std::array<SmallNumber, 1000> small_numbers_of_all() {
    std::array<SmallNumber, 1000> all{};
    for (std::size_t n = 0; n < all.size(); ++n) {
        std::size_t length = 0;
        if (n >= 100) all[n][length++] = static_cast<char>('0' + n / 100);
        if (n >= 10) all[n][length++] = static_cast<char>('0' + n / 10 % 10);
        all[n][length++] = static_cast<char>('0' + n % 10);
        all[n].back() = static_cast<char>(length);
    }
    return all;
}

constexpr auto small_numbers = small_numbers_of_all();
constexpr std::size_t number_room = 24; // a long and its sign, or a slot of small_numbers

// Most numbers are bytes: their digits come from the table.
char* put_number(char* at, long value) {
    if (value >= 0 && value < static_cast<long>(small_numbers.size())) {
        const SmallNumber& digits = small_numbers[static_cast<std::size_t>(value)];
        std::memcpy(at, digits.data(), digits.size());
        return at + digits.back();
    }
    return std::to_chars(at, at + number_room, value).ptr;
}

char* put_form(char* at, Form form) {
    std::memcpy(at, form.data(), form.size());
    return at + form.back();
}

// Hexadecimal digits, two a byte, in capitals as the dump prints them.
char* put_hex_digits(char* at, std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const std::uint8_t b : bytes) {
        *at++ = digits[b >> 4];
        *at++ = digits[b & 15];
    }
    return at;
}

char* put_hex(char* at, std::span<const std::uint8_t> bytes) {
    *at++ = '"';
    at = put_hex_digits(at, bytes);
    *at++ = '"';
    return at;
}

// Ten bytes of a name, or the four of the magic; the zero bytes at the end are left out.
template <std::size_t N>
char* put_name(char* at, const std::array<char, N>& bytes) {
    std::string_view kept(bytes.data(), N);
    while (!kept.empty() && kept.back() == '\0')
        kept.remove_suffix(1);
    return detail::put_bytes_text(at, kept);
}

template <std::size_t N>
constexpr std::size_t name_room() {
    return 2 + detail::escaped_size * N;
}

// "STY", the wrap-around of a track that follows the style.
const Form& follows_style() {
    static const Form form = quoted_form(instrument::wrap_text(-1));
    return form;
}

// --- Two writers of one form -----------------------------------------------------------------
// The document is written through Writer, which makes room for every piece and indents when
// asked to. An arrangement in the compact form, by far the bulk of a large document, goes
// through Compact instead: it writes into room made for a whole arrangement at once.

// Writes at the room that it is given: at most max_arrangement bytes for one arrangement.
class Compact {
  public:
    explicit Compact(char* at) : at_(at) {}
    char* end() const { return at_; }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void member(Member member) {
        at_ = put_key(at_, member, first_);
        first_ = false;
    }
    void element() {
        if (!first_) *at_++ = ',';
        first_ = false;
    }
    void number(long value) { at_ = put_number(at_, value); }
    void boolean(bool value) {
        // Both words are copied whole; the room counts the longer.
        std::memcpy(at_, value ? "true " : "false", 5);
        at_ += value ? 4 : 5;
    }
    void code(Codes& codes, unsigned value) { at_ = put_form(at_, codes.form(value)); }
    void form(const Form& form) { at_ = put_form(at_, form); }
    template <std::size_t N>
    void hex(const std::array<std::uint8_t, N>& bytes) {
        at_ = put_hex(at_, bytes);
    }
    template <std::size_t N>
    void name(const std::array<char, N>& bytes) {
        at_ = put_name(at_, bytes);
    }

  private:
    void open(char bracket) {
        *at_++ = bracket;
        first_ = true;
    }
    void close(char bracket) {
        *at_++ = bracket;
        first_ = false;
    }

    char* at_;
    bool first_ = true;
};

// The most that one arrangement takes in the compact form: 18 keys and 8 tracks of 10 keys
// (each key at most 17 bytes and a copied slot of 32), the name in escapes, 3 hexadecimal
// fields, and numbers and codes of at most 8 bytes a slot, are under 3000 bytes.
constexpr std::size_t max_arrangement = 4096;

// Hands the text on in large pieces: a document can be larger than the file many times over,
// and need never be held whole. Every piece makes room for itself first.
class Writer {
  public:
    Writer(const Sink& sink, bool pretty)
        : sink_(sink), pretty_(pretty), buffer_(std::make_unique<char[]>(capacity)) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() { flush(); }

    bool pretty() const { return pretty_; }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // Begins a member of the object that is being written; its value follows.
    void member(Member member) {
        if (!pretty_) {
            advance(put_key(room(std::tuple_size_v<Key>), member, first_));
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

    void number(long value) { advance(put_number(room(number_room), value)); }
    void boolean(bool value) { put(value ? "true" : "false"); }
    void code(Codes& codes, unsigned value) {
        advance(put_form(room(sizeof(Form)), codes.form(value)));
    }
    void form(const Form& form) { advance(put_form(room(sizeof form), form)); }
    // Any number of bytes: a gap or a tail can be as long as a file.
    void hex(std::span<const std::uint8_t> bytes) {
        put("\"");
        for (std::size_t at = 0; at < bytes.size(); at += capacity / 2) {
            const auto piece = bytes.subspan(at, std::min(capacity / 2, bytes.size() - at));
            advance(put_hex_digits(room(2 * piece.size()), piece));
        }
        put("\"");
    }
    void text(std::string_view text) {
        if (2 + detail::escaped_size * text.size() > capacity) {
            flush();
            sink_(detail::quoted(text));
            return;
        }
        advance(detail::put_text(room(2 + detail::escaped_size * text.size()), text));
    }
    template <std::size_t N>
    void name(const std::array<char, N>& bytes) {
        advance(put_name(room(name_room<N>()), bytes));
    }
    // An arrangement in the compact form, written by write through a Compact.
    template <typename Write>
    void compact(Write write) {
        Compact c(room(max_arrangement));
        write(c);
        advance(c.end());
        first_ = false;
    }

    void flush() {
        if (used_ > 0) sink_(std::string_view(buffer_.get(), used_));
        used_ = 0;
    }

  private:
    static constexpr std::size_t capacity = std::size_t{1} << 16;

    // Room for count more bytes, count being at most the capacity.
    char* room(std::size_t count) {
        if (count > capacity - used_) flush();
        return buffer_.get() + used_;
    }
    void advance(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.get()); }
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

// Inlined, so that a Compact's place stays in a register.
template <typename Out>
[[gnu::always_inline]] inline void write_track(Out& w, const TrackEntry& track, AllCodes& c) {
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
        w.form(follows_style());
    else
        w.number(track.wrap_around + 1);
    w.end_object();
}

template <typename Out>
[[gnu::always_inline]] inline void write_arrangement(Out& w, const ArrangementRecord& record) {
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
        write_track(w, track, c);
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
            if (w.pretty())
                write_arrangement(w, *record);
            else
                w.compact([&](Compact& c) { write_arrangement(c, *record); });
        }
    }
    w.end_array();
    if (!failure) return std::nullopt;
    return instrument::message(path, *failure);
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
    auto opened = ArrangementReader::open(bytes);
    if (!opened) {
        error = instrument::message(path, opened.error());
    } else {
        ArrangementReader& reader = *opened;
        const instrument::ArrHeader& header = reader.header();
        w.member(Member::header);
        write_header(w, header);
        const int count = reader.count();
        if (auto found = reader.find_names(); !found) {
            error = instrument::message(path, found.error());
        } else if (auto failure = write_table(w, reader, path)) {
            error = std::move(*failure);
        } else if (count > 0 && header.names_offset < static_cast<int>(instrument::header_size)) {
            // Read whole, but its bytes would not be one field's each.
            error = std::string(path) + " cannot be converted: its name table at offset " +
                    std::to_string(header.names_offset) + " lies inside the header";
        } else {
            // Behind a header without names (a count of 0 or less) no field covers any byte.
            std::size_t table = instrument::header_size;
            std::size_t end = instrument::header_size;
            if (count > 0) {
                table = static_cast<std::size_t>(header.names_offset);
                end = static_cast<std::size_t>(instrument::record_offset(header, count));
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
