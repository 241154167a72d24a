// From the JSON form back to the file's bytes. A reader of JSON's grammar made for this one
// document hands over one value at a time, so the document is never held as a tree (a tree of
// the largest file's document would take several hundred MB), and texts without escapes are
// never copied. Each value goes straight into its field, checked against the form that
// arr2json writes; the first that does not fit ends the parse with a line naming it, unless the
// text is not JSON at all, which is said first: a document cut short is cut short, whatever
// its last member. The compact form is read fast where it stands as arr2json writes it: the
// member that an object has next is taken as a word, and the values that follow it at once
// (short integers, texts, true and false) go straight into their fields; anything else takes
// the whole grammar's way and the checks' own, so that every message stays the same.
#include "cli/text.hpp"
#include "instrument/arrangement.hpp"
#include "instrument/fields.hpp"
#include "instrument/instrument.hpp"
#include "instrument/json_form.hpp"
#include "json/document.hpp"
#include "json/members.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>

namespace arrjson {
namespace {

using detail::Member;
using detail::name_of;
using instrument::fields::Field;
using instrument::fields::Kind;
using instrument::fields::Structure;

// Thrown from the parser's callbacks with the whole line; caught around the parse.
struct Refusal {
    std::string line;
};

enum class Shape : std::uint8_t {
    document,
    header,
    arrangement,
    track,
    window,
    names,
    arrangements,
    tracks,
    windows,
    numbers, // a field that is a list of numbers (drum_mapping)
    source   // the document's member of that name, whose members are not a structure's fields
};

// The document's members in the order arr2json writes them; only the path and the error line
// may be left out. Every field of the other objects is required but header.names_size, which
// the names give.
struct Entry {
    Member member;
    bool required;
};
constexpr Entry document_members[] = {{Member::path, false},   {Member::header, true},
                                      {Member::names, true},   {Member::arrangements, true},
                                      {Member::gap, true},     {Member::tail, true},
                                      {Member::source, false}, {Member::error, false}};

constexpr std::array<std::string_view, 2> source_members = {detail::source_size,
                                                            detail::source_sha256};

// An object's members read so far are bits of one word.
static_assert(instrument::fields::record_list.size() <= 64);

bool optional_field(const Field& f) {
    return f.name == instrument::fields::header::names_size.name;
}

std::span<const Field> fields_of(Shape shape) {
    switch (shape) {
    case Shape::header: return instrument::fields::header_list;
    case Shape::arrangement: return instrument::fields::record_list;
    case Shape::track: return instrument::fields::track_list;
    case Shape::window: return instrument::fields::window_list;
    default: return {};
    }
}

// What a member or an array's element holds, for the messages.
const char* expected(Member member) {
    switch (member) {
    case Member::header:
    case Member::source: return "an object";
    case Member::names:
    case Member::arrangements: return "an array";
    case Member::gap:
    case Member::tail: return "a text of hexadecimal digits";
    default: return "a text";
    }
}

const char* expected(const Field& f) {
    if (f.is_list()) return "an array";
    switch (f.kind) {
    case Kind::text: return "a text";
    case Kind::bytes: return "a text of hexadecimal digits";
    case Kind::coded: return "a text or a number";
    case Kind::flag: return "true or false";
    default: return "a number";
    }
}

const char* expected(Shape array) {
    switch (array) {
    case Shape::names: return "a text";
    case Shape::numbers: return "a number";
    default: return "an object";
    }
}

struct Value {
    // whole: a number written with a fraction or an exponent, or too large for an integer,
    // whose value is whole (or beyond any range); fraction: one whose value is not.
    enum class Kind : std::uint8_t { null, boolean, integer, big, whole, fraction, text };
    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t big = 0; // an integer above what int64 holds
    std::string_view text; // a text, or a number as it was written
};

// A value as a message shows it: texts quoted and cut to a readable length.
std::string shown(const Value& v) {
    switch (v.kind) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return v.boolean ? "true" : "false";
    case Value::Kind::integer: return std::to_string(v.integer);
    case Value::Kind::big: return std::to_string(v.big);
    case Value::Kind::whole:
    case Value::Kind::fraction: return std::string(v.text);
    case Value::Kind::text: break;
    }
    constexpr std::size_t longest = 40;
    std::string out = instrument::json_form::quoted(v.text.substr(0, longest));
    if (v.text.size() > longest) out.insert(out.size() - 1, "...");
    return out;
}

// The code points of a JSON text, which the reader hands over as well-formed UTF-8.
template <typename Each>
void for_each_code_point(std::string_view text, Each each) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        unsigned code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        each(code);
        i += length;
    }
}

std::optional<int> hex_digit(char c) {
    const int value = instrument::hex_value(c);
    return value < 0 ? std::nullopt : std::optional<int>(value);
}

// The library's hexadecimal digits by byte, 0x10 for a byte that is none: a record has 70 of
// them, read a byte at a time.
constexpr std::array<std::uint8_t, 256> hex_values = [] {
    std::array<std::uint8_t, 256> values{};
    for (int c = 0; c < 256; ++c) {
        const int value = instrument::hex_value(static_cast<char>(c));
        values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(value < 0 ? 0x10 : value);
    }
    return values;
}();

// Where the byte at offset lies, in lines and columns from 1 (a column counts the bytes of its
// line up to and with this one).
std::string line_and_column(std::string_view text, std::size_t offset) {
    const std::size_t before = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
    const std::size_t column =
        before == std::string_view::npos || offset == 0 ? offset + 1 : offset - before;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The 8 bytes at at as one word, the first the lowest: one load where the machine is
// little-endian, for scanning a text 8 bytes at a time.
std::uint64_t word_at(const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// Two short names alike, compared in place: the names of members are a few bytes, and a call
// of memcmp for each would take longer than the comparison.
bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// A member's name with its quotes and colon, "name":, as the compact form writes it: up to 16
// bytes, compared as two words put together little-endian.
struct Pattern {
    static constexpr std::size_t most = 16;
    std::array<std::uint64_t, 2> word{};
    std::array<std::uint64_t, 2> mask{};
    std::size_t size = 0; // none: the name is too long for a pattern

    static Pattern of(std::string_view name) {
        Pattern p;
        if (name.size() + 3 > most) return p;
        std::array<char, most> written{};
        written[0] = '"';
        std::copy(name.begin(), name.end(), written.begin() + 1);
        written[name.size() + 1] = '"';
        written[name.size() + 2] = ':';
        p.size = name.size() + 3;
        for (std::size_t i = 0; i < p.size; ++i) {
            const unsigned shift = 8 * (i % 8);
            p.word[i / 8] |= std::uint64_t{static_cast<unsigned char>(written[i])} << shift;
            p.mask[i / 8] |= std::uint64_t{0xFF} << shift;
        }
        return p;
    }

    // Whether the 16 bytes at begin with the pattern.
    bool starts(const char* at) const {
        return size != 0 && (word_at(at) & mask[0]) == word[0] &&
               (word_at(at + 8) & mask[1]) == word[1];
    }
};

// The patterns of each object's members, by its shape, in the order of its fields.
using Patterns = std::array<std::vector<Pattern>, 5>;
Patterns make_patterns() {
    Patterns all;
    for (const Shape shape : {Shape::header, Shape::arrangement, Shape::track, Shape::window})
        for (const Field& f : fields_of(shape))
            all[static_cast<std::size_t>(shape)].push_back(Pattern::of(f.name));
    return all;
}

// Digits as bytes, into digits.size() / 2 bytes at out, if all are digits; false if not.
bool put_hex_checked(std::string_view digits, std::uint8_t* out) {
    unsigned none = 0;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        const unsigned high = hex_values[static_cast<unsigned char>(digits[i])];
        const unsigned low = hex_values[static_cast<unsigned char>(digits[i + 1])];
        none |= high | low;
        out[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return (none & 0x10) == 0;
}

// The code points of a text that fits, each below U+0100, into its bytes at into: one byte
// of UTF-8 or a lead of C2 or C3 and one more, told apart without a branch, as a name's
// bytes are either. False for any other text, which bytes_text then tells of.
bool put_latin1(std::string_view t, std::uint8_t* into, std::size_t size) {
    std::size_t length = 0;
    std::size_t i = 0;
    while (i < t.size() && length < size) {
        const auto lead = static_cast<unsigned char>(t[i]);
        if (lead >= 0xC4) return false;
        // A lead from 0x80 up is C2 or C3 in well-formed UTF-8, and has a byte behind it.
        const unsigned pair = lead >> 7;
        const auto next = static_cast<unsigned char>(t[std::min(i + 1, t.size() - 1)]);
        into[length++] =
            static_cast<std::uint8_t>(pair != 0 ? (lead & 0x03) << 6 | (next & 0x3F) : lead);
        i += 1 + pair;
    }
    return i == t.size();
}

// Puts a stored value into the field's bytes at, little-endian; a field of bits keeps the
// other bits of its byte.
void put(std::uint8_t* at, const Field& f, long stored) {
    if (f.mask != 0) {
        const auto bits = static_cast<unsigned>(stored) << f.shift() & f.mask;
        *at = static_cast<std::uint8_t>((*at & ~unsigned{f.mask}) | bits);
        return;
    }
    const auto bits = static_cast<std::uint32_t>(stored);
    for (std::size_t i = 0; i < f.width; ++i)
        at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

class Handler {
  public:
    bool null() { return value({}); }
    bool boolean(bool b) {
        if (const Field* f = record_field(); f != nullptr && f->kind == Kind::flag) {
            put(stack_.back().bytes + f->offset, *f, b ? 1 : 0);
            return true;
        }
        Value v;
        v.kind = Value::Kind::boolean;
        v.boolean = b;
        return value(v);
    }
    bool number_integer(std::int64_t n) {
        if (put_number(n)) return true;
        Value v;
        v.kind = Value::Kind::integer;
        v.integer = n;
        return value(v);
    }
    bool number_unsigned(std::uint64_t n) {
        Value v;
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            if (put_number(static_cast<std::int64_t>(n))) return true;
            v.kind = Value::Kind::integer;
            v.integer = static_cast<std::int64_t>(n);
        } else {
            v.kind = Value::Kind::big;
            v.big = n;
        }
        return value(v);
    }
    bool number_float(double number, std::string_view literal) {
        Value v;
        v.kind = std::trunc(number) == number ? Value::Kind::whole : Value::Kind::fraction;
        v.text = literal;
        return value(v);
    }
    bool string(std::string_view text) {
        if (put_text(text)) return true;
        Value v;
        v.kind = Value::Kind::text;
        v.text = text;
        return value(v);
    }
    bool start_object(std::size_t /*size*/) {
        if (stack_.empty()) {
            stack_.push_back({Shape::document});
            return true;
        }
        const Frame& at = stack_.back();
        if (at.shape == Shape::document) {
            if (at.member == Member::source) {
                stack_.push_back({Shape::source});
                return true;
            }
            if (at.member != Member::header)
                refuse(path() + ": an object is not " + expected(at.member));
            push_object(Shape::header, doc_.header.data());
            return true;
        }
        if (at.shape == Shape::source) refuse(path() + ": an object is not " + source_expected(at));
        if (is_object(at.shape)) refuse(path() + ": an object is not " + expected(*at.field));
        const Shape shape = element_shape(at);
        if (shape == Shape::arrangement) {
            push_object(shape, new_record());
        } else if (shape == Shape::track || shape == Shape::window) {
            const Frame& record = stack_[stack_.size() - 2];
            const Field& list = *record.field;
            push_object(shape, record.bytes + list.offset + list.stride * at.index);
        } else {
            refuse(path() + ": an object is not " + expected(at.shape));
        }
        return true;
    }

    // A text, or a member's name when in_name, that holds the lone surrogate escape
    // (\uD800), which is JSON but no Unicode text: refused, named as its member.
    [[noreturn]] void lone_surrogate(std::string_view escape, bool in_name) const {
        const bool first = escape.size() == 6 && (escape[2] == 'd' || escape[2] == 'D') &&
                           std::string_view("89abAB").find(escape[3]) != std::string_view::npos;
        std::string named = in_name ? path(stack_.size() - 1) : path();
        if (named.empty()) named = "the document";
        refuse(named + ": " + std::string(escape) + (in_name ? " in a member's name" : "") +
               " is a lone surrogate: the " + (first ? "first" : "second") +
               " half of a UTF-16 pair without the " + (first ? "second" : "first"));
    }

    bool key(std::string_view text) {
        Frame& at = stack_.back();
        if (at.shape == Shape::document) {
            for (const Entry& entry : document_members) {
                if (name_of(entry.member) != text) continue;
                const std::uint64_t bit = std::uint64_t{1} << static_cast<unsigned>(entry.member);
                if ((at.seen & bit) != 0)
                    refuse(joined(path(stack_.size() - 1), entry.member) + ": given twice");
                at.member = entry.member;
                at.seen |= bit;
                return true;
            }
        } else if (at.shape == Shape::source) {
            if (source_key(at, text)) return true;
        } else {
            std::size_t i = at.hint;
            for (std::size_t tried = 0; tried < at.fields.size(); ++tried, ++i) {
                if (i == at.fields.size()) i = 0;
                if (!same(at.fields[i].name, text)) continue;
                take(at, i);
                return true;
            }
        }
        refuse(joined(path(stack_.size() - 1), shown_key(text)) + ": no such member");
    }

    // The member that an object's members in the form's order have next, as the compact form
    // writes it with its colon; none for the document and for arrays.
    const Pattern* next_member() const {
        const Frame& at = stack_.back();
        return at.patterns == nullptr ? nullptr : &at.patterns[at.hint];
    }
    // The member that next_member gave has been read, with its colon.
    void next_member_read() {
        Frame& at = stack_.back();
        take(at, at.hint);
    }

    bool end_object() {
        const Frame& at = stack_.back();
        if (at.shape == Shape::document) {
            check_document();
        } else if (at.shape == Shape::source) {
            for (std::size_t i = 0; i < source_members.size(); ++i)
                if ((at.seen & (std::uint64_t{1} << i)) == 0)
                    refuse(joined(path(stack_.size() - 1), source_members[i]) + ": missing");
            doc_.source = source_;
        } else if (at.seen != (std::uint64_t{1} << at.fields.size()) - 1) {
            for (std::size_t i = 0; i < at.fields.size(); ++i)
                if ((at.seen & (std::uint64_t{1} << i)) == 0 && !optional_field(at.fields[i]))
                    refuse(joined(path(stack_.size() - 1), at.fields[i].name) + ": missing");
        }
        stack_.pop_back();
        if (!stack_.empty() && !is_object(stack_.back().shape)) ++stack_.back().index;
        return true;
    }

    bool start_array(std::size_t /*size*/) {
        if (stack_.empty()) refuse("the document: an array is not an object");
        const Frame& at = stack_.back();
        Shape shape = Shape::names;
        if (at.shape == Shape::document) {
            if (at.member == Member::arrangements)
                shape = Shape::arrangements;
            else if (at.member != Member::names)
                refuse(path() + ": an array is not " + expected(at.member));
        } else if (at.shape == Shape::source) {
            refuse(path() + ": an array is not " + source_expected(at));
        } else if (is_object(at.shape)) {
            const Field& f = *at.field;
            if (!f.is_list()) refuse(path() + ": an array is not " + expected(f));
            shape = f.kind != Kind::list            ? Shape::numbers
                    : f.element == Structure::track ? Shape::tracks
                                                    : Shape::windows;
        } else {
            refuse(path() + ": an array is not " + expected(at.shape));
        }
        Frame frame{shape};
        if (is_object(at.shape)) frame.field = at.field;
        stack_.push_back(frame);
        return true;
    }

    bool end_array() {
        const Frame& at = stack_.back();
        const std::size_t size = fixed_size(at);
        if (size != 0 && at.index != size)
            refuse(path(stack_.size() - 1) + ": " + std::to_string(at.index) + " elements, not " +
                   std::to_string(size));
        stack_.pop_back();
        return true;
    }

    // Where the value being read lies, for the reader's messages; empty before the document.
    std::string where() const { return path(); }

    // A piece of the arrangements read apart: the handler stands inside their array, as after
    // a comma there, with room for about records of them.
    void resume_in_arrangements(std::size_t records) {
        Frame& document = stack_.emplace_back(Frame{Shape::document});
        document.member = Member::arrangements;
        stack_.push_back({Shape::arrangements});
        doc_.records.reserve(records * instrument::record_size);
    }
    // Whether the value due is an arrangement, as at the start of a piece read apart.
    bool in_arrangements() const {
        return stack_.size() == 2 && stack_.back().shape == Shape::arrangements;
    }
    // The records of a piece read apart, taken as if read here.
    void append_records(const std::vector<std::uint8_t>& records) {
        reserve_records();
        doc_.records.insert(doc_.records.end(), records.begin(), records.end());
        stack_.back().index += records.size() / instrument::record_size;
    }
    std::vector<std::uint8_t> take_records() { return std::move(doc_.records); }

    const std::optional<std::string>& document_path() const { return doc_.path; }
    const std::optional<Origin>& source() const { return doc_.source; }

    // The next arrangement's bytes, zero until its values are put there; the reader's fast way
    // then has it read (record_read) or drops it, to be read the whole grammar's way.
    std::uint8_t* new_record() {
        reserve_records();
        doc_.records.resize(doc_.records.size() + instrument::record_size);
        return doc_.records.data() + doc_.records.size() - instrument::record_size;
    }
    void record_read() { ++stack_.back().index; }
    void drop_record() { doc_.records.resize(doc_.records.size() - instrument::record_size); }
    const Pattern* patterns(Shape shape) const {
        return patterns_[static_cast<std::size_t>(shape)].data();
    }

    // The file, once: the records' bytes become it, the parts before them put in front in
    // the room that was made for them, so that the largest part is neither copied nor given
    // new pages a second time.
    std::vector<std::uint8_t> bytes() {
        std::vector<std::uint8_t> front;
        front.reserve(front_size());
        const auto append = [](std::vector<std::uint8_t>& out, const auto& more) {
            out.insert(out.end(), more.begin(), more.end());
        };
        append(front, doc_.header);
        append(front, doc_.gap);
        for (const instrument::ArrangementName& name : doc_.names)
            append(front, name);
        std::vector<std::uint8_t> out = std::move(doc_.records);
        out.insert(out.begin(), front.begin(), front.end());
        append(out, doc_.tail);
        return out;
    }

  private:
    struct Frame {
        Shape shape;
        Member member = Member::path; // the document: the member being read
        const Field* field = nullptr; // other objects: the member being read; arrays: theirs
        std::size_t index = 0;        // arrays: the element being read
        // The other objects: their fields, where their bytes lie, the members read so far, the
        // field where the next member is looked for first, and the patterns of the fields.
        std::span<const Field> fields{};
        std::uint8_t* bytes = nullptr;
        std::uint64_t seen = 0;
        std::size_t hint = 0;
        const Pattern* patterns = nullptr;
    };

    // Made in place: a frame made apart and copied in is read back before its bytes settle.
    void push_object(Shape shape, std::uint8_t* bytes) {
        Frame& frame = stack_.emplace_back();
        frame.shape = shape;
        frame.fields = fields_of(shape);
        frame.bytes = bytes;
        frame.patterns = patterns_[static_cast<std::size_t>(shape)].data();
    }

    // One of source's members, taken, or false when text names none.
    bool source_key(Frame& at, std::string_view text) {
        for (std::size_t i = 0; i < source_members.size(); ++i) {
            if (source_members[i] != text) continue;
            if ((at.seen & (std::uint64_t{1} << i)) != 0)
                refuse(joined(path(stack_.size() - 1), text) + ": given twice");
            at.index = i;
            at.seen |= std::uint64_t{1} << i;
            return true;
        }
        return false;
    }

    void take(Frame& at, std::size_t i) {
        if ((at.seen & (std::uint64_t{1} << i)) != 0)
            refuse(joined(path(stack_.size() - 1), at.fields[i].name) + ": given twice");
        at.field = &at.fields[i];
        at.seen |= std::uint64_t{1} << i;
        at.hint = i + 1 == at.fields.size() ? 0 : i + 1;
    }

    struct Document {
        std::array<std::uint8_t, instrument::header_size> header{};
        bool names_size_given = false;
        std::vector<instrument::ArrangementName> names;
        std::vector<std::uint8_t> records; // one after another, record_size bytes each
        std::vector<std::uint8_t> gap;
        std::vector<std::uint8_t> tail;
        std::string error;
        std::optional<std::string> path;
        std::optional<Origin> source;
    };

    static bool is_object(Shape shape) { return shape <= Shape::window; }

    // Room for every record the names count and for the parts that bytes() puts in front,
    // made with the first record.
    void reserve_records() {
        if (doc_.records.empty())
            doc_.records.reserve(front_size() + doc_.names.size() * instrument::record_size);
    }

    std::size_t record_count() const { return doc_.records.size() / instrument::record_size; }
    // The bytes before the records: the header, the gap and the names.
    std::size_t front_size() const {
        return instrument::header_size + doc_.gap.size() +
               doc_.names.size() * instrument::name_size;
    }

    static std::size_t fixed_size(const Frame& array) {
        switch (array.shape) {
        case Shape::tracks:
        case Shape::windows:
        case Shape::numbers: return array.field->count;
        default: return 0;
        }
    }

    Shape element_shape(const Frame& array) const {
        const std::size_t size = fixed_size(array);
        if (size != 0 && array.index >= size)
            refuse(path(stack_.size() - 1) + ": more than " + std::to_string(size) + " elements");
        switch (array.shape) {
        case Shape::arrangements: return Shape::arrangement;
        case Shape::tracks: return Shape::track;
        case Shape::windows: return Shape::window;
        default: return array.shape;
        }
    }

    [[noreturn]] static void refuse(std::string line) { throw Refusal{std::move(line)}; }

    static std::string joined(std::string path, Member member) {
        return joined(std::move(path), name_of(member));
    }
    // A key as it was written if it reads as a name, else quoted.
    static std::string shown_key(std::string_view key) {
        const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_';
        });
        if (plain) return std::string(key);
        return instrument::json_form::quoted(key);
    }
    static std::string joined(std::string path, std::string_view member) {
        if (!path.empty()) path += '.';
        path += member;
        return path;
    }

    // Where the value being read lies ("arrangements[2].tracks[4].volume"), through the first
    // frames of the stack only if frames is given.
    std::string path(std::size_t frames = std::numeric_limits<std::size_t>::max()) const {
        std::string out;
        const std::size_t count = std::min(frames, stack_.size());
        for (std::size_t i = 0; i < count; ++i) {
            const Frame& frame = stack_[i];
            if (frame.shape == Shape::document) {
                out = joined(std::move(out), name_of(frame.member));
            } else if (frame.shape == Shape::source) {
                out = joined(std::move(out), source_members[frame.index]);
            } else if (is_object(frame.shape)) {
                out = joined(std::move(out), frame.field != nullptr ? frame.field->name : "");
            } else {
                out += '[';
                out += std::to_string(frame.index);
                out += ']';
            }
        }
        return out;
    }
    [[noreturn]] void wrong(const Value& v, const char* what) const {
        refuse((stack_.empty() ? std::string("the document") : path()) + ": " + shown(v) +
               " is not " + what);
    }

    long number(const Value& v, std::int64_t low, std::int64_t high,
                const char* what = "a number") const {
        if (v.kind == Value::Kind::integer && v.integer >= low && v.integer <= high)
            return static_cast<long>(v.integer);
        if (v.kind == Value::Kind::whole) {
            // Whole, but not written as an integer: "100.0", "1e2".
            const double given = std::strtod(std::string(v.text).c_str(), nullptr);
            if (given >= static_cast<double>(low) && given <= static_cast<double>(high))
                wrong(v, "written as a whole number");
        }
        if (v.kind == Value::Kind::integer || v.kind == Value::Kind::big ||
            v.kind == Value::Kind::whole)
            refuse(path() + ": " + shown(v) + " is not in " + std::to_string(low) + ".." +
                   std::to_string(high));
        wrong(v, v.kind == Value::Kind::fraction ? "a whole number" : what);
    }

    static bool is_number(const Value& v) {
        return v.kind == Value::Kind::integer || v.kind == Value::Kind::big ||
               v.kind == Value::Kind::whole || v.kind == Value::Kind::fraction;
    }

    std::string_view text(const Value& v, const char* what = "a text") const {
        if (v.kind != Value::Kind::text) wrong(v, what);
        return v.text;
    }

    // The hexadecimal digits of a text of bytes, two a byte, checked.
    std::string_view hex_digits(const Value& v) const {
        const std::string_view digits = text(v, "a text of hexadecimal digits");
        for (std::size_t i = 0; i < digits.size(); i += 2)
            if (!hex_digit(digits[i]) || i + 1 == digits.size() || !hex_digit(digits[i + 1]))
                wrong(v, "a text of hexadecimal digits, two a byte");
        return digits;
    }

    // Checked digits as bytes, into digits.size() / 2 bytes at out.
    static void put_hex(std::string_view digits, std::uint8_t* out) {
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
            out[i / 2] = static_cast<std::uint8_t>(hex_digit(digits[i]).value_or(0) << 4 |
                                                   hex_digit(digits[i + 1]).value_or(0));
    }

    std::vector<std::uint8_t> hex(const Value& v) const {
        const std::string_view digits = hex_digits(v);
        std::vector<std::uint8_t> out(digits.size() / 2);
        put_hex(digits, out.data());
        return out;
    }

    // Up to size code points from U+0000 to U+00FF, one byte each, into the size bytes at into;
    // zero bytes fill the rest.
    void bytes_text(const Value& v, std::uint8_t* into, std::size_t size) const {
        const std::string_view t = text(v);
        std::fill_n(into, size, 0);
        if (put_latin1(t, into, size)) return;
        std::size_t length = 0;
        for_each_code_point(t, [&](unsigned code) {
            if (code > 0xFF) {
                char name[16];
                std::snprintf(name, sizeof name, "U+%04X", code);
                refuse(path() + ": " + shown(v) + " holds " + name + ", which is above U+00FF");
            }
            if (length == size)
                refuse(path() + ": " + shown(v) + " is longer than " + std::to_string(size) +
                       " bytes");
            into[length++] = static_cast<std::uint8_t>(code);
        });
    }

    bool value(const Value& v) {
        if (stack_.empty()) wrong(v, "an object");
        Frame& at = stack_.back();
        if (at.shape == Shape::source) {
            source_member(at, v);
        } else if (!is_object(at.shape)) {
            element(at, v);
            ++at.index;
        } else if (at.shape == Shape::document) {
            member(at.member, v);
        } else {
            field(at, *at.field, v);
        }
        return true;
    }

    static const char* source_expected(const Frame& source) {
        return source.index == 0 ? "a number" : "a text of 64 hexadecimal digits";
    }

    void source_member(const Frame& source, const Value& v) {
        if (source.index == 0) {
            source_.size =
                static_cast<std::uint64_t>(number(v, 0, std::numeric_limits<std::int64_t>::max()));
            return;
        }
        const std::string_view digits = text(v, source_expected(source));
        if (digits.size() != 2 * source_.sha256.size() ||
            !put_hex_checked(digits, source_.sha256.data()))
            wrong(v, source_expected(source));
    }

    void element(const Frame& array, const Value& v) {
        switch (element_shape(array)) {
        case Shape::names: {
            instrument::ArrangementName name{};
            std::array<std::uint8_t, instrument::name_size> given{};
            bytes_text(v, given.data(), given.size());
            std::copy(given.begin(), given.end(), name.begin());
            doc_.names.push_back(name);
            return;
        }
        case Shape::numbers: {
            const Field& f = *array.field;
            const Frame& object = stack_[stack_.size() - 2];
            put(object.bytes + f.offset + std::size_t{f.stride} * array.index, f,
                number(v, f.low, f.high) - f.unit);
            return;
        }
        default: wrong(v, expected(array.shape));
        }
    }

    void member(Member m, const Value& v) {
        switch (m) {
        case Member::path: doc_.path = std::string(text(v)); return;
        case Member::error:
            text(v);
            doc_.error =
                instrument::json_form::quoted(v.text); // whole, unlike other values in messages
            return;
        case Member::gap: doc_.gap = hex(v); return;
        case Member::tail: doc_.tail = hex(v); return;
        default: wrong(v, expected(m)); // the header, the names, the arrangements
        }
    }

    // An integer for a number or coded field of a record, a track or a window, in range: the
    // most common value of all, put without a turn through value. False for any other.
    bool put_number(std::int64_t n) {
        const Field* f = record_field();
        // A coded field takes a number in its range as a number field does.
        if (f == nullptr || (f->kind != Kind::number && f->kind != Kind::coded) || n < f->low ||
            n > f->high)
            return false;
        put(stack_.back().bytes + f->offset, *f, n - f->unit);
        return true;
    }

    // A text for a coded field, or hexadecimal digits of its width for a bytes field, of a
    // record, a track or a window, that reads as one: put at once, as put_number.
    bool put_text(std::string_view text) {
        const Field* f = record_field();
        if (f == nullptr) return false;
        std::uint8_t* at = stack_.back().bytes + f->offset;
        if (f->kind == Kind::coded) {
            const std::optional<long> code = f->codec->value(text);
            if (!code) return false;
            put(at, *f, *code);
            return true;
        }
        return f->kind == Kind::bytes && text.size() == 2 * std::size_t{f->width} &&
               put_hex_checked(text, at);
    }

    // The field being read where it belongs to a record, a track or a window and holds one
    // value; else none.
    const Field* record_field() const {
        if (stack_.empty()) return nullptr;
        const Frame& at = stack_.back();
        if (at.shape < Shape::arrangement || at.shape > Shape::window) return nullptr;
        return at.field->count == 1 ? at.field : nullptr;
    }

    void field(const Frame& object, const Field& f, const Value& v) {
        std::uint8_t* at = object.bytes + f.offset;
        if (f.is_list()) wrong(v, "an array");
        switch (f.kind) {
        case Kind::number: put(at, f, number(v, f.low, f.high) - f.unit); break;
        case Kind::coded:
            if (v.kind == Value::Kind::text) {
                const std::optional<long> code = f.codec->value(v.text);
                if (!code) wrong(v, f.codec->what);
                put(at, f, *code);
            } else {
                if (!is_number(v)) wrong(v, "a text or a number");
                put(at, f, number(v, f.low, f.high) - f.unit);
            }
            break;
        case Kind::flag:
            if (v.kind != Value::Kind::boolean) wrong(v, "true or false");
            put(at, f, v.boolean ? 1 : 0);
            break;
        case Kind::text:
            if (!f.only.empty() && text(v) != f.only)
                wrong(v, instrument::json_form::quoted(f.only).c_str());
            bytes_text(v, at, f.width);
            break;
        case Kind::bytes: {
            // Straight into the field: a record has three of these. Digits of the right count
            // are taken in one pass, the checks and their messages only for those that are not.
            if (v.kind == Value::Kind::text && v.text.size() == 2 * std::size_t{f.width} &&
                put_hex_checked(v.text, at))
                break;
            const std::string_view digits = hex_digits(v);
            if (digits.size() / 2 != f.width)
                refuse(path() + ": " + std::to_string(digits.size() / 2) + " bytes, not " +
                       std::to_string(f.width));
            put_hex(digits, at);
            break;
        }
        case Kind::list: wrong(v, "an array");
        }
        if (object.shape == Shape::header && optional_field(f)) doc_.names_size_given = true;
    }

    // What the members say of each other, once all are read.
    void check_document() {
        if (!doc_.error.empty())
            refuse("error: " + doc_.error +
                   ": the document is of a file that was not read whole; take the member out "
                   "to write what it holds");
        const Frame& at = stack_.back();
        for (const Entry& entry : document_members)
            if (entry.required &&
                (at.seen & (std::uint64_t{1} << static_cast<unsigned>(entry.member))) == 0)
                refuse(std::string(name_of(entry.member)) + ": missing");
        instrument::ArrHeader header = instrument::decode_header(doc_.header);
        if (!doc_.names_size_given) {
            // Made from the names, as many as a file can count.
            constexpr std::size_t most = std::numeric_limits<std::int16_t>::max();
            if (doc_.names.size() > most)
                refuse("names: " + std::to_string(doc_.names.size()) +
                       " names, more than a file holds (" + std::to_string(most) + ")");
            if (record_count() != doc_.names.size())
                refuse("arrangements: " + std::to_string(record_count()) +
                       " arrangements, but there are " + std::to_string(doc_.names.size()) +
                       " names");
            header.names_size =
                static_cast<std::int32_t>(instrument::name_size * doc_.names.size());
            doc_.header = instrument::encode_header(header);
        }
        const std::int32_t names_size = header.names_size;
        const int count = instrument::arrangement_count(names_size);
        const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
        const std::string makes = ", but header.names_size " + std::to_string(names_size) +
                                  " makes " + std::to_string(wanted);
        if (doc_.names.size() != wanted)
            refuse("names: " + std::to_string(doc_.names.size()) + " names" + makes);
        if (record_count() != wanted)
            refuse("arrangements: " + std::to_string(record_count()) + " arrangements" + makes);
        const auto table = static_cast<std::int64_t>(instrument::header_size + doc_.gap.size());
        const std::int32_t names_offset = header.names_offset;
        if (count > 0 && names_offset < static_cast<std::int64_t>(instrument::header_size))
            refuse("header.names_offset: " + std::to_string(names_offset) +
                   " puts the name table inside the header");
        // With no names and no records the file is the header, the gap and the tail back to
        // back, wherever a document puts the border: so one that an earlier arr2json wrote
        // (all of it tail) still gives its file back.
        if (count <= 0) return;
        // The gap as the library's one model of the file's parts has it.
        const std::uint64_t size = static_cast<std::uint64_t>(table) +
                                   wanted * (instrument::name_size + instrument::record_size) +
                                   doc_.tail.size();
        if (instrument::file_parts(header, size).gap_size() == doc_.gap.size()) return;
        const std::int64_t behind = names_offset - std::int64_t{instrument::header_size};
        refuse("gap: " + std::to_string(doc_.gap.size()) + " bytes, but header.names_offset " +
               std::to_string(names_offset) +
               (behind > 0
                    ? " puts the name table " + std::to_string(behind) + " bytes behind the header"
                    : std::string(" leaves no room for one")));
    }

    std::vector<Frame> stack_;
    Document doc_;
    Origin source_; // the members of source read so far
    Patterns patterns_ = make_patterns();
};

// Thrown with the whole line when the text is not JSON; caught around the read.
struct NotJson {
    std::string line;
};

// A piece of the arrangements read on a thread of its own, from the first byte of one of them
// on: when the whole read comes to that byte, at that place in the document, what follows is
// what the piece's read found, and is taken as it stands. Otherwise, or where the piece's read
// found anything wrong, the whole read reads the piece itself, so that a message is the same.
struct Piece {
    std::size_t start = 0;
    std::size_t end = 0;  // where its read stopped: at the next piece or at the array's end
    bool closing = false; // stopped before the array's ]
    bool read = false;    // nothing wrong in it
    std::vector<std::uint8_t> records;
    std::jthread thread;

    void wait() {
        if (thread.joinable()) thread.join();
    }
};

// A mark in the high bit of each byte of word that a text does not hold as it stands: a quote,
// a backslash, a control byte or one above ASCII. A borrow can mark a byte behind a marked one
// too, never one before it, so the first mark is always right.
std::uint64_t plain_stops(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    const auto zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    return zero_byte(word ^ (ones * '"')) | zero_byte(word ^ (ones * '\\')) |
           ((word - ones * 0x20) & ~word & highs) | (word & highs);
}

// The byte of the first mark: the word is put together little-endian, its lowest byte first.
std::size_t first_marked(std::uint64_t marks) {
    return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A byte that goes on a word: a number or a literal followed by one is no value at all.
bool continues_word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' ||
           c == '.' || c == '+' || c == '-';
}

// JSON's white space. Any byte above the blank is none, which the compact form always has next.
bool is_space(char c) {
    return static_cast<unsigned char>(c) <= ' ' &&
           (c == ' ' || c == '\n' || c == '\r' || c == '\t');
}

// A byte that ends a word in a message.
bool ends_word(char c) {
    return c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}' || c == '"' ||
           c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void put_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// JSON's grammar (RFC 8259) over the whole text in one pass, each value handed to the handler
// as soon as it is read. Once the handler has refused a value the rest is read for its grammar
// only: a text that is not JSON, or is cut short, is told as such before any member is blamed.
class Reader {
  public:
    Reader(std::string_view text, Handler& handler, std::span<Piece> pieces = {})
        : text_(text), handler_(&handler), pieces_(pieces) {
        if (!pieces_.empty()) mark_ = pieces_.front().start;
    }

    // A piece from its start to the first arrangement from stop on, or to the array's end;
    // throws where anything is wrong.
    void read_piece(Piece& piece, std::size_t stop) {
        piece_reader_ = true;
        open_ = "{[";
        at_ = piece.start;
        mark_ = stop;
        run();
        piece.end = at_;
        piece.closing = state_ == State::next;
    }

    // What is wrong, in one line; empty when the text is one document that the handler took.
    std::string read() {
        std::string refused;
        for (;;) {
            try {
                run();
                return refused;
            } catch (NotJson& not_json) {
                return std::move(not_json.line);
            } catch (Refusal& refusal) {
                // The state is already past the refused event: the read goes on without it.
                refused = std::move(refusal.line);
                handler_ = nullptr;
            }
        }
    }

  private:
    enum class State : std::uint8_t {
        value,       // a value is due
        first_value, // behind [: a value or ]
        first_key,   // behind {: a member's name or }
        key,         // behind a comma in an object
        colon,       // behind a member's name
        next,        // behind a value in an object or array: a comma or its end
        done         // behind the document
    };

    void run() {
        for (;;) {
            skip_space();
            switch (state_) {
            case State::done:
                if (at_ < text_.size())
                    fail(at_, "something other than white space behind the document");
                return;
            case State::first_key:
                if (closes('}')) break;
                [[fallthrough]];
            case State::key: member_name(); break;
            case State::colon:
                if (byte() != ':') wrong_byte("a colon");
                ++at_;
                state_ = State::value;
                break;
            case State::next:
                if (piece_ends()) return;
                comma_or_end();
                break;
            case State::first_value:
                if (closes(']')) break;
                if (!arrangement()) value();
                break;
            case State::value:
                if (!value_due()) return;
                break;
            }
        }
    }

    // The value that is due, read; false where a piece's read ends before it.
    bool value_due() {
        if (at_ >= mark_) {
            if (piece_reader_ && open_.size() == 2) return false;
            if (!piece_reader_ && take_piece()) return true;
        }
        if (!arrangement()) value();
        return true;
    }

    // A piece's read at the end of the arrangements' array, which the whole read closes.
    bool piece_ends() const {
        return piece_reader_ && open_.size() == 2 && at_ < text_.size() && text_[at_] == ']';
    }

    // An arrangement as arr2json writes it, if one is due and this is one: read straight into
    // its record, each member in the form's order with a value that the whole grammar's way
    // would take as well; false, having read nothing, where anything differs, and that way
    // reads it, with its messages.
    bool arrangement() {
        if (handler_ == nullptr || open_.size() != 2 || at_ == text_.size() || text_[at_] != '{' ||
            !handler_->in_arrangements())
            return false;
        const std::size_t start = at_;
        if (!compact_object(Shape::arrangement, handler_->new_record())) {
            handler_->drop_record();
            at_ = start;
            return false;
        }
        after_value();
        handler_->record_read();
        return true;
    }

    bool mark_at(char c) {
        if (at_ == text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }

    // {"member":value,...} with every field of the shape in order, into bytes.
    bool compact_object(Shape shape, std::uint8_t* bytes) {
        const std::span<const Field> fields = fields_of(shape);
        const Pattern* patterns = handler_->patterns(shape);
        if (!mark_at('{')) return false;
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (k != 0 && !mark_at(',')) return false;
            if (at_ + Pattern::most > text_.size() || !patterns[k].starts(text_.data() + at_))
                return false;
            at_ += patterns[k].size;
            if (!compact_value(fields[k], bytes)) return false;
        }
        return mark_at('}');
    }

    bool compact_value(const Field& f, std::uint8_t* bytes) {
        std::uint8_t* const at = bytes + f.offset;
        if (f.is_list()) return compact_list(f, at);
        switch (f.kind) {
        case Kind::number: return compact_number(f, at);
        case Kind::coded: return compact_code(f, at);
        case Kind::flag: {
            bool is_true = false;
            if (!truth_value(is_true)) return false;
            put(at, f, is_true ? 1 : 0);
            return true;
        }
        case Kind::text: {
            if (!f.only.empty() || at_ == text_.size() || text_[at_] != '"') return false;
            // What is not JSON here is not JSON on the whole grammar's way either.
            const std::string_view text = string();
            return lone_ == std::string_view::npos && put_latin1(text, at, f.width);
        }
        case Kind::bytes: {
            const std::optional<std::string_view> hex_text = plain_text();
            return hex_text && hex_text->size() == 2 * std::size_t{f.width} &&
                   put_hex_checked(*hex_text, at);
        }
        case Kind::list: break;
        }
        return false;
    }

    // [element,...] with as many elements as the field has, each at its place from at.
    bool compact_list(const Field& f, std::uint8_t* first) {
        if (!mark_at('[')) return false;
        const Shape shape = f.element == Structure::track ? Shape::track : Shape::window;
        for (std::size_t k = 0; k < f.count; ++k) {
            if (k != 0 && !mark_at(',')) return false;
            if (!compact_element(f, shape, first + std::size_t{f.stride} * k)) return false;
        }
        return mark_at(']');
    }

    bool compact_element(const Field& list, Shape shape, std::uint8_t* at) {
        return list.kind == Kind::list ? compact_object(shape, at) : compact_number(list, at);
    }

    // A coded field's text, or its number.
    bool compact_code(const Field& f, std::uint8_t* at) {
        if (at_ == text_.size() || text_[at_] != '"') return compact_number(f, at);
        const std::optional<std::string_view> text = plain_text();
        if (!text) return false;
        const std::optional<long> code = f.codec->value(*text);
        if (!code) return false;
        put(at, f, *code);
        return true;
    }

    // An integer in the field's range, into at.
    bool compact_number(const Field& f, std::uint8_t* at) {
        std::int64_t n = 0;
        if (!integer(n) || n < f.low || n > f.high) return false;
        put(at, f, n - f.unit);
        return true;
    }

    // A text of printable ASCII without escapes, its quotes read.
    std::optional<std::string_view> plain_text() {
        if (at_ == text_.size() || text_[at_] != '"') return std::nullopt;
        const std::size_t end = plain_run(at_ + 1);
        if (end == text_.size() || text_[end] != '"') return std::nullopt;
        const std::string_view text = text_.substr(at_ + 1, end - at_ - 1);
        at_ = end + 1;
        return text;
    }

    // The piece that starts at the reading place, if the read stands where it was read from,
    // taken; false when it does not, or the piece has something wrong in it.
    bool take_piece() {
        Piece* found = nullptr;
        for (; piece_ < pieces_.size() && pieces_[piece_].start <= at_; ++piece_)
            if (pieces_[piece_].start == at_) found = &pieces_[piece_];
        mark_ = next_mark();
        if (found == nullptr || handler_ == nullptr || open_ != "{[" ||
            !handler_->in_arrangements())
            return false;
        found->wait();
        if (!found->read) return false;
        handler_->append_records(found->records);
        found->records = {};
        at_ = found->end;
        state_ = found->closing ? State::next : State::value;
        // Pieces that its read went past were read from no arrangement's start.
        while (piece_ < pieces_.size() && pieces_[piece_].start < at_)
            ++piece_;
        mark_ = next_mark();
        return true;
    }

    std::size_t next_mark() const {
        return piece_ < pieces_.size() ? pieces_[piece_].start : std::string_view::npos;
    }

    // Closes the object or array that is open if its closing mark comes next.
    bool closes(char mark) {
        if (at_ == text_.size() || text_[at_] != mark) return false;
        close();
        return true;
    }

    void member_name() {
        if (handler_ != nullptr && members_in_order()) return;
        if (byte() != '"') wrong_byte("a member's name in double quotes");
        const std::string_view name = string();
        state_ = State::colon;
        if (handler_ == nullptr) return;
        if (lone_ != std::string_view::npos) handler_->lone_surrogate(lone_surrogate(), true);
        handler_->key(name);
    }

    // The members that the form has next, as its compact form writes them, one after another
    // without a turn through the states for each: the name with its colon is taken as a word,
    // a value that follows at once is read, and so is a comma behind it. False when the next
    // name is not the one that the form has next, and nothing was read; else the state is what
    // the last thing read left.
    bool members_in_order() {
        bool taken = false;
        for (;;) {
            const Pattern* next = handler_->next_member();
            if (next == nullptr || at_ + Pattern::most > text_.size() ||
                !next->starts(text_.data() + at_))
                return taken;
            at_ += next->size;
            state_ = State::value;
            taken = true;
            handler_->next_member_read();
            if (at_ == text_.size() || is_space(text_[at_])) return true;
            // The most common values, numbers and texts, without the turn through value's cases.
            const char c = text_[at_];
            if (c == '-' || is_digit(c)) {
                if (!short_integer()) number();
            } else if (c == '"') {
                const std::string_view text = string();
                after_value();
                text_value(text);
            } else if (!truth()) {
                value();
            }
            if (state_ != State::next || at_ == text_.size() || text_[at_] != ',') return true;
            ++at_;
            state_ = State::key;
        }
    }

    void comma_or_end() {
        const bool object = open_.back() == '{';
        const char c = byte();
        if (c == ',') {
            ++at_;
            state_ = object ? State::key : State::value;
        } else if (c == (object ? '}' : ']')) {
            close();
        } else {
            wrong_byte(object ? "a comma or }" : "a comma or ]");
        }
    }

    void skip_space() {
        while (at_ < text_.size() && is_space(text_[at_]))
            ++at_;
    }

    // The byte at the reading place, which the text must still have.
    char byte() const {
        if (at_ == text_.size()) ends();
        return text_[at_];
    }

    void after_value() { state_ = open_.empty() ? State::done : State::next; }

    void open(bool object) {
        ++at_;
        open_.push_back(object ? '{' : '[');
        state_ = object ? State::first_key : State::first_value;
        if (handler_ == nullptr) return;
        if (object)
            handler_->start_object(0);
        else
            handler_->start_array(0);
    }

    void close() {
        ++at_;
        const bool object = open_.back() == '{';
        open_.pop_back();
        after_value();
        if (handler_ == nullptr) return;
        if (object)
            handler_->end_object();
        else
            handler_->end_array();
    }

    void value() {
        switch (byte()) {
        case '{': open(true); return;
        case '[': open(false); return;
        case '"': {
            const std::string_view text = string();
            after_value();
            text_value(text);
            return;
        }
        case 't': literal("true"); return;
        case 'f': literal("false"); return;
        case 'n': literal("null"); return;
        case ',':
        case ':':
        case ']':
        case '}': wrong_byte("a value");
        default: break;
        }
        if (text_[at_] == '-' || is_digit(text_[at_])) {
            if (!short_integer()) number();
            return;
        }
        if (text_[at_] == '\0' || !continues_word(text_[at_])) wrong_byte("a value");
        not_a_value(at_, at_, " is not a JSON value");
    }

    // true or false as a value, handed over.
    bool truth() {
        bool is_true = false;
        if (!truth_value(is_true)) return false;
        after_value();
        handler_->boolean(is_true);
        return true;
    }

    // true or false with a comma or closing mark behind it, told apart without a branch: a
    // track's flag is either as often. False, having read nothing, for anything else.
    bool truth_value(bool& value) {
        if (at_ + 8 > text_.size()) return false;
        const std::uint64_t word = word_at(text_.data() + at_);
        constexpr std::uint64_t four = 0xFFFFFFFF;
        constexpr std::uint64_t five = 0xFFFFFFFFFF;
        const bool is_true = (word & four) == (word_at("true    ") & four);
        const bool is_false = (word & five) == (word_at("false   ") & five);
        const std::size_t end = at_ + 4 + static_cast<std::size_t>(is_false);
        if (!(is_true || is_false) || (text_[end] != ',' && text_[end] != '}' && text_[end] != ']'))
            return false;
        at_ = end;
        value = is_true;
        return true;
    }

    void literal(std::string_view word) {
        const std::string_view rest = text_.substr(at_);
        const std::size_t end = at_ + word.size();
        if (rest.starts_with(word) && (end == text_.size() || !continues_word(text_[end]))) {
            at_ = end;
            after_value();
            if (handler_ == nullptr) return;
            if (word == "null")
                handler_->null();
            else
                handler_->boolean(word == "true");
            return;
        }
        if (rest.size() < word.size() && word.starts_with(rest)) ends();
        std::size_t wrong = at_;
        while (wrong < end && text_[wrong] == word[wrong - at_])
            ++wrong;
        not_a_value(at_, wrong, " is not a JSON value");
    }

    // A number as the grammar reads it: where it ends and, if it is an integer, its magnitude.
    struct Scanned {
        std::size_t end;
        bool negative;
        bool integer; // no fraction and no exponent
        bool fits;    // an integer whose magnitude fits 64 bits
        std::uint64_t magnitude;
    };

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, and then no more of a word.
    Scanned scan_number() const {
        const std::size_t start = at_;
        const std::size_t size = text_.size();
        const bool negative = text_[start] == '-';
        const std::size_t integer_start = negative ? start + 1 : start;
        std::uint64_t magnitude = 0;
        const std::size_t integer_end = integer_digits(start, integer_start, magnitude);
        std::size_t i = integer_end;
        if (i < size && text_[i] == '.') i = digits(start, i + 1);
        if (i < size && (text_[i] == 'e' || text_[i] == 'E')) {
            ++i;
            if (i < size && (text_[i] == '+' || text_[i] == '-')) ++i;
            i = digits(start, i);
        }
        if (i < size && continues_word(text_[i])) bad_number(start, i);
        constexpr std::size_t always_fit = 19;
        const bool fits = integer_end - integer_start <= always_fit ||
                          checked_magnitude(integer_start, integer_end, magnitude);
        return {i, negative, i == integer_end, fits, magnitude};
    }

    // The integer part of the number at start, from i on: its end, and its digits added up as
    // they are read (up to 19 of them always fit).
    std::size_t integer_digits(std::size_t start, std::size_t i, std::uint64_t& magnitude) const {
        const std::size_t size = text_.size();
        if (i < size && text_[i] == '0') return i + 1;
        if (i == size) ends();
        if (!is_digit(text_[i])) bad_number(start, i);
        for (; i < size && is_digit(text_[i]); ++i)
            magnitude = magnitude * 10 + static_cast<unsigned>(text_[i] - '0');
        return i;
    }

    // The digits of a fraction or an exponent of the number at start, from i on: at least one.
    std::size_t digits(std::size_t start, std::size_t i) const {
        if (i == text_.size()) ends();
        if (!is_digit(text_[i])) bad_number(start, i);
        while (i < text_.size() && is_digit(text_[i]))
            ++i;
        return i;
    }

    // The magnitude of the digits from start to end, added up again with a check: false when
    // it does not fit 64 bits.
    bool checked_magnitude(std::size_t start, std::size_t end, std::uint64_t& magnitude) const {
        magnitude = 0;
        for (std::size_t k = start; k < end; ++k) {
            const auto digit = static_cast<unsigned>(text_[k] - '0');
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
            magnitude = magnitude * 10 + digit;
        }
        return true;
    }

    // Apart from the short integers, whose way it would slow with its room on the stack.
    [[gnu::noinline]] void number() {
        const std::size_t start = at_;
        const Scanned n = scan_number();
        at_ = n.end;
        after_value();
        if (handler_ == nullptr) return;
        const std::string_view written = text_.substr(start, n.end - start);
        constexpr std::uint64_t lowest = std::uint64_t{1} << 63; // the magnitude of int64's
        if (n.integer && n.fits && !n.negative) {
            handler_->number_unsigned(n.magnitude);
        } else if (n.integer && n.fits && n.magnitude <= lowest) {
            handler_->number_integer(n.magnitude == lowest
                                         ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(n.magnitude));
        } else {
            // Beyond any integer, or with a fraction or an exponent; beyond a double, infinite.
            handler_->number_float(std::strtod(std::string(written).c_str(), nullptr), written);
        }
    }

    // The most common value of all at once: an integer of up to 18 digits with the comma or
    // the closing mark behind it that the compact form has there. False, having read nothing,
    // for any other number, which the grammar's whole rule reads.
    bool short_integer() {
        std::int64_t n = 0;
        if (!integer(n)) return false;
        after_value();
        if (handler_ != nullptr) handler_->number_integer(n);
        return true;
    }

    // The short integer that short_integer reads, read into n; false, having read nothing,
    // where there is none.
    bool integer(std::int64_t& n) {
        constexpr std::size_t most = 18; // within int64 whatever the digits
        const std::size_t size = text_.size();
        if (at_ == size) return false; // the compact form's way may stand at the end
        const bool negative = text_[at_] == '-';
        const std::size_t first = negative ? at_ + 1 : at_;
        std::size_t i = first;
        std::uint64_t magnitude = 0;
        if (first + 8 < size) {
            magnitude = digits_at(first, i);
        } else {
            for (; i < size && i - first < most && is_digit(text_[i]); ++i)
                magnitude = magnitude * 10 + static_cast<unsigned>(text_[i] - '0');
        }
        if (i == first || i == size || (text_[first] == '0' && i != first + 1) ||
            (text_[i] != ',' && text_[i] != '}' && text_[i] != ']'))
            return false;
        at_ = i;
        // The sign without a branch: it varies from value to value.
        const auto magnitude_n = static_cast<std::int64_t>(magnitude);
        n = negative ? -magnitude_n : magnitude_n;
        return true;
    }

    // The digits from first on, the next 8 bytes there, as a number; sets end behind them.
    // Eight bytes at a time, without a branch on the count of digits, which varies from value
    // to value; eight digits or more, the rest a byte at a time.
    std::uint64_t digits_at(std::size_t first, std::size_t& end) const {
        constexpr std::uint64_t ones = 0x0101010101010101;
        const std::uint64_t word = word_at(text_.data() + first);
        // Less '0', a digit's byte is 0 to 9: its high half clear, and still so plus 6. A carry
        // from a byte that is no digit goes only into the bytes behind it.
        const std::uint64_t values = word ^ (ones * '0');
        const std::uint64_t others = (values | (values + ones * 6)) & (ones * 0xF0);
        if (others == 0) {
            std::uint64_t magnitude = 0;
            end = first;
            for (; end < text_.size() && end - first < 18 && is_digit(text_[end]); ++end)
                magnitude = magnitude * 10 + static_cast<unsigned>(text_[end] - '0');
            return magnitude;
        }
        const auto count = static_cast<unsigned>(std::countr_zero(others)) / 8;
        end = first + count;
        if (count == 0) return 0;
        // The digits moved to the top, the first the lowest: then pairs, fours and the eight
        // added up in three multiplications.
        std::uint64_t v = values << (8 * (8 - count));
        v = (v * (10 * 256 + 1)) >> 8 & 0x00FF00FF00FF00FF;
        v = (v * (100 * 65536 + 1)) >> 16 & 0x0000FFFF0000FFFF;
        return (v * (10000 * (std::uint64_t{1} << 32) + 1)) >> 32;
    }

    [[noreturn]] void bad_number(std::size_t start, std::size_t wrong) const {
        if (wrong == text_.size()) ends();
        const bool hexadecimal = wrong == start + 1 && text_[start] == '0' &&
                                 (text_[wrong] == 'x' || text_[wrong] == 'X');
        not_a_value(start, wrong,
                    hexadecimal ? " is not a number: JSON numbers are decimal"
                                : " is not a number");
    }

    // A text, the reading place at its opening quote; a view of the input unless it holds an
    // escape, else of the decoded text, which the next text replaces.
    std::string_view string() {
        lone_ = std::string_view::npos;
        const std::size_t start = ++at_;
        const std::size_t size = text_.size();
        std::size_t i = start;
        std::size_t copied = start; // with an escape: where the bytes not yet decoded begin
        bool escaped = false;
        for (;;) {
            i = plain_run(i);
            if (i == size) fail(size, "the document ends inside a text");
            const auto c = static_cast<unsigned char>(text_[i]);
            if (c == '"') {
                at_ = i + 1;
                if (!escaped) return text_.substr(start, i - start);
                decoded_.append(text_.substr(copied, i - copied));
                return decoded_;
            }
            if (c == '\\') {
                if (!escaped) decoded_.clear();
                escaped = true;
                decoded_.append(text_.substr(copied, i - copied));
                i = escape(i);
                copied = i;
            } else if (c < 0x20) {
                if (c == 0) fail(i, "a NUL byte, which a JSON text cannot hold");
                fail(i, "not JSON: the control character " + cli::printable(text_.substr(i, 1)) +
                            " in a text, where JSON has it only as an escape");
            } else {
                i = utf8(i);
            }
        }
    }

    // Where the bytes that a text holds as they stand end, from i on: eight at a time, the
    // bytes of a word each tested at once for a quote, a backslash, a control byte or one
    // above ASCII. The last few bytes go through the same test, padded with quotes, so that
    // every byte meets one rule wherever it lies.
    std::size_t plain_run(std::size_t i) const {
        const std::size_t size = text_.size();
        for (; i + 8 <= size; i += 8)
            if (const std::uint64_t stops = plain_stops(word_at(text_.data() + i)); stops != 0)
                return i + first_marked(stops);
        if (i == size) return i;
        std::array<char, 8> last{};
        last.fill('"');
        std::memcpy(last.data(), text_.data() + i, size - i);
        return i + first_marked(plain_stops(word_at(last.data())));
    }

    // The escape at i, decoded onto decoded_; gives where the text goes on behind it.
    std::size_t escape(std::size_t i) {
        if (i + 1 == text_.size()) fail(text_.size(), "the document ends inside a text");
        const char c = text_[i + 1];
        constexpr std::string_view from = "\"\\/bfnrt";
        constexpr std::string_view to = "\"\\/\b\f\n\r\t";
        if (const std::size_t k = from.find(c); k != std::string_view::npos) {
            decoded_ += to[k];
            return i + 2;
        }
        if (c != 'u')
            fail(i, "not JSON: \\" + cli::printable(text_.substr(i + 1, 1)) + " is not an escape");
        unsigned code = hex4(i);
        std::size_t behind = i + 6;
        if (code >= 0xD800 && code <= 0xDBFF && text_.substr(behind, 2) == "\\u") {
            if (const unsigned low = hex4(behind); low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                behind += 6;
            }
        }
        if (code >= 0xD800 && code <= 0xDFFF) {
            // JSON's grammar takes a lone surrogate; no text of the form can hold one, which
            // the handler says for the member, once the text is read.
            if (lone_ == std::string_view::npos) lone_ = i;
            code = 0xFFFD;
        }
        put_utf8(decoded_, code);
        return behind;
    }

    // A text read as a value, handed over; one that holds a lone surrogate, refused.
    void text_value(std::string_view text) {
        if (handler_ == nullptr) return;
        if (lone_ != std::string_view::npos) handler_->lone_surrogate(lone_surrogate(), false);
        handler_->string(text);
    }

    // The first lone surrogate of the last text read, as it was written: \uD800.
    std::string_view lone_surrogate() const { return text_.substr(lone_, 6); }

    // The four hexadecimal digits of the \u at i.
    unsigned hex4(std::size_t i) const {
        unsigned code = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            if (k >= text_.size()) fail(text_.size(), "the document ends inside a text");
            const std::optional<int> digit = hex_digit(text_[k]);
            if (!digit) fail(i, "not JSON: \\u without four hexadecimal digits behind it");
            code = code << 4 | static_cast<unsigned>(*digit);
        }
        return code;
    }

    // The UTF-8 sequence at i, checked as RFC 3629 has it; gives where it ends.
    std::size_t utf8(std::size_t i) const {
        const auto at = [&](std::size_t k) {
            return k < text_.size() ? static_cast<unsigned char>(text_[k]) : 0U;
        };
        const unsigned lead = at(i);
        unsigned low = 0x80;
        unsigned high = 0xBF;
        std::size_t length = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        bool valid = length != 0;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned next = at(i + k);
            valid = next >= (k == 1 ? low : 0x80) && next <= (k == 1 ? high : 0xBF);
        }
        if (!valid) fail(i, "not JSON: a text holds bytes that are not UTF-8");
        return i + length;
    }

    // The text cut short: before the document or inside it.
    [[noreturn]] void ends() const {
        fail(text_.size(), open_.empty() && state_ == State::value
                               ? "the text holds no document"
                               : "the text ends inside the document");
    }

    // The byte at the reading place where something else is due.
    [[noreturn]] void wrong_byte(const char* due) const {
        const char c = byte();
        if (c == '\0') fail(at_, "a NUL byte, which a JSON text cannot hold");
        byte_order_mark(due);
        std::size_t end = at_ + 1;
        if (c == '"') {
            // A text, shown whole up to its closing quote if that comes soon.
            const std::size_t quote = text_.find('"', end);
            if (quote != std::string_view::npos && quote - at_ < longest_word) end = quote + 1;
        } else if (continues_word(c)) {
            while (end < text_.size() && !ends_word(text_[end]) && end - at_ < longest_word)
                ++end;
        }
        fail(at_, "not JSON: " + cli::printable(text_.substr(at_, end - at_)) + " where " + due +
                      " belongs");
    }

    // A byte order mark at the reading place, said as such: at the start, where an editor
    // may have put it, and elsewhere.
    void byte_order_mark(const char* due) const {
        const std::string_view rest = text_.substr(at_);
        if (rest.starts_with("\xEF\xBB\xBF")) {
            if (at_ == 0) fail(at_, "a byte order mark is not allowed at the start of a JSON text");
            fail(at_, std::string("not JSON: a byte order mark where ") + due + " belongs");
        }
        if (at_ == 0 && (rest.starts_with("\xFE\xFF") || rest.starts_with("\xFF\xFE")))
            fail(at_, "a byte order mark of UTF-16 is not allowed at the start of a JSON text, "
                      "which is UTF-8");
    }

    // A word where a value is due, which the grammar stops taking at wrong.
    [[noreturn]] void not_a_value(std::size_t start, std::size_t wrong, const char* why) const {
        std::size_t end = start;
        while (end < text_.size() && !ends_word(text_[end]) && end - start < longest_word)
            ++end;
        std::string line = cli::printable(text_.substr(start, end - start)) + why;
        const std::string path = handler_ != nullptr ? handler_->where() : std::string();
        if (!path.empty()) line = path + ": " + line;
        fail(wrong, line);
    }

    [[noreturn]] void fail(std::size_t at, const std::string& what) const {
        throw NotJson{line_and_column(text_, at) + ": " + what};
    }

    static constexpr std::size_t longest_word = 40;

    std::string_view text_;
    Handler* handler_; // none once it has refused a value
    std::size_t at_ = 0;
    State state_ = State::value;
    std::string open_;    // the objects ({) and arrays ([) that are open, innermost last
    std::string decoded_; // the last text that held an escape
    std::size_t lone_ = std::string_view::npos; // the first lone surrogate of the last text
    // The whole read: the pieces read apart, the next that may be taken and where it starts.
    // A piece's read: where the next piece starts, at which it stops.
    std::span<Piece> pieces_;
    std::size_t piece_ = 0;
    std::size_t mark_ = std::string_view::npos;
    bool piece_reader_ = false;
};

// Where arr2json's compact form has one arrangement behind another.
constexpr std::string_view between_arrangements = R"(},{"name":)";

// The pieces of a large document's arrangements, each from the start of one of them, at about
// even distances; none where the document is small or not in the compact form.
std::vector<Piece> pieces_of(std::string_view text, const Reading& reading) {
    const std::size_t count = std::min<std::size_t>(
        reading.threads, text.size() / std::max<std::size_t>(reading.least, 1));
    std::vector<Piece> pieces;
    if (count < 2) return pieces;
    pieces.reserve(count - 1);
    for (std::size_t k = 1; k < count; ++k) {
        const std::size_t from =
            std::max(text.size() / count * k, pieces.empty() ? 0 : pieces.back().start);
        const std::size_t found = text.find(between_arrangements, from);
        if (found == std::string_view::npos) break;
        pieces.emplace_back().start = found + 2;
    }
    return pieces;
}

void read_piece(std::string_view text, Piece& piece, std::size_t stop) {
    try {
        Handler handler;
        // A record's document is about 1,500 bytes.
        handler.resume_in_arrangements((std::min(stop, text.size()) - piece.start) / 1024 + 1);
        Reader(text, handler).read_piece(piece, stop);
        piece.records = handler.take_records();
        piece.read = true;
    } catch (...) {
        // Whatever it was, the whole read meets it again and says it.
        piece.read = false;
    }
}

} // namespace

File from_json(std::string_view text, const Reading& reading) {
    std::vector<Piece> pieces = pieces_of(text, reading);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::size_t stop =
            k + 1 < pieces.size() ? pieces[k + 1].start : std::string_view::npos;
        try {
            pieces[k].thread = std::jthread(read_piece, text, std::ref(pieces[k]), stop);
        } catch (const std::system_error&) {
            // No thread to be had: the whole read reads the piece.
        }
    }
    File file;
    Handler handler;
    file.error = Reader(text, handler, pieces).read();
    if (file.error.empty()) {
        file.bytes = handler.bytes();
        file.path = handler.document_path();
        file.source = handler.source();
    }
    return file;
}

} // namespace arrjson
