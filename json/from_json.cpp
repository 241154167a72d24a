// From the JSON form back to the file's bytes. nlohmann's SAX parser hands over one value at a
// time, so the document is never held as a tree: a tree of the largest file's document would
// take several hundred MB. Each value goes straight into its field, checked against the form
// that arr2json writes; the first that does not fit ends the parse with a line naming it.
#include "instrument/arrangement.hpp"
#include "instrument/fields.hpp"
#include "instrument/instrument.hpp"
#include "instrument/json_form.hpp"
#include "json/document.hpp"
#include "json/members.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace arrjson {
namespace {

using detail::Member;
using detail::name_of;
using instrument::fields::Field;
using instrument::fields::Kind;
using instrument::fields::Structure;
using Record = std::array<std::uint8_t, instrument::record_size>;
using Tree = nlohmann::json; // only its types and its SAX parser are used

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
    numbers // a field that is a list of numbers (drum_mapping)
};

// The document's members in the order arr2json writes them; only the path and the error line
// may be left out. Every field of the other objects is required but header.names_size, which
// the names give.
struct Entry {
    Member member;
    bool required;
};
constexpr Entry document_members[] = {{Member::path, false}, {Member::header, true},
                                      {Member::names, true}, {Member::arrangements, true},
                                      {Member::gap, true},   {Member::tail, true},
                                      {Member::error, false}};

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
    case Member::header: return "an object";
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

// The code points of a JSON text, which nlohmann hands over as well-formed UTF-8.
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

// Where the first byte of text that is not white space lies behind offset, as nlohmann counts
// lines and columns (from 1; a column counts the bytes of its line up to and with this one).
std::string line_and_column(std::string_view text, std::size_t offset) {
    const std::size_t before = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
    const std::size_t column =
        before == std::string_view::npos || offset == 0 ? offset + 1 : offset - before;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

class Handler {
  public:
    using number_integer_t = Tree::number_integer_t;
    using number_unsigned_t = Tree::number_unsigned_t;
    using number_float_t = Tree::number_float_t;
    using string_t = Tree::string_t;
    using binary_t = Tree::binary_t;

    // text: the whole input, of which the first parsed bytes are parsed.
    Handler(std::string_view text, std::size_t parsed) : text_(text), parsed_(parsed) {}

    bool null() { return value({}); }
    bool boolean(bool b) {
        Value v;
        v.kind = Value::Kind::boolean;
        v.boolean = b;
        return value(v);
    }
    bool number_integer(number_integer_t n) {
        Value v;
        v.kind = Value::Kind::integer;
        v.integer = n;
        return value(v);
    }
    bool number_unsigned(number_unsigned_t n) {
        Value v;
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            v.kind = Value::Kind::integer;
            v.integer = static_cast<std::int64_t>(n);
        } else {
            v.kind = Value::Kind::big;
            v.big = n;
        }
        return value(v);
    }
    bool number_float(number_float_t number, const string_t& literal) {
        Value v;
        v.kind = std::trunc(number) == number ? Value::Kind::whole : Value::Kind::fraction;
        v.text = literal;
        return value(v);
    }
    bool string(const string_t& text) {
        Value v;
        v.kind = Value::Kind::text;
        v.text = text;
        return value(v);
    }
    static bool binary(binary_t& /*bytes*/) { return false; } // JSON text has none

    bool start_object(std::size_t /*size*/) {
        settle();
        if (stack_.empty()) {
            stack_.push_back({Shape::document});
            return true;
        }
        const Frame& at = stack_.back();
        if (at.shape == Shape::document) {
            if (at.member != Member::header)
                refuse(path() + ": an object is not " + expected(at.member));
            stack_.push_back({Shape::header});
            return true;
        }
        if (is_object(at.shape)) refuse(path() + ": an object is not " + expected(*at.field));
        const Shape shape = element_shape(at);
        Frame frame{shape};
        if (shape == Shape::arrangement) {
            doc_.records.emplace_back();
        } else if (shape == Shape::track || shape == Shape::window) {
            const Field& list = *stack_[stack_.size() - 2].field;
            frame.base = static_cast<std::size_t>(list.offset + list.stride * at.index);
        } else {
            refuse(path() + ": an object is not " + expected(at.shape));
        }
        stack_.push_back(frame);
        return true;
    }

    bool key(const string_t& text) {
        settle();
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
        } else {
            const std::span<const Field> fields = fields_of(at.shape);
            for (std::size_t tried = 0; tried < fields.size(); ++tried) {
                const std::size_t i = (at.hint + tried) % fields.size();
                if (fields[i].name != text) continue;
                if ((at.seen & (std::uint64_t{1} << i)) != 0)
                    refuse(joined(path(stack_.size() - 1), fields[i].name) + ": given twice");
                at.field = &fields[i];
                at.seen |= std::uint64_t{1} << i;
                at.hint = i + 1;
                return true;
            }
        }
        refuse(joined(path(stack_.size() - 1), shown_key(text)) + ": no such member");
    }

    bool end_object() {
        settle();
        const Frame& at = stack_.back();
        if (at.shape == Shape::document) {
            check_document();
        } else {
            const std::span<const Field> fields = fields_of(at.shape);
            for (std::size_t i = 0; i < fields.size(); ++i)
                if ((at.seen & (std::uint64_t{1} << i)) == 0 && !optional_field(fields[i]))
                    refuse(joined(path(stack_.size() - 1), fields[i].name) + ": missing");
        }
        stack_.pop_back();
        if (!stack_.empty() && !is_object(stack_.back().shape)) ++stack_.back().index;
        if (stack_.empty()) done_ = true;
        return true;
    }

    bool start_array(std::size_t /*size*/) {
        settle();
        if (stack_.empty()) refuse("the document: an array is not an object");
        const Frame& at = stack_.back();
        Shape shape = Shape::names;
        if (at.shape == Shape::document) {
            if (at.member == Member::arrangements)
                shape = Shape::arrangements;
            else if (at.member != Member::names)
                refuse(path() + ": an array is not " + expected(at.member));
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
        settle();
        const Frame& at = stack_.back();
        const std::size_t size = fixed_size(at);
        if (size != 0 && at.index != size)
            refuse(path(stack_.size() - 1) + ": " + std::to_string(at.index) + " elements, not " +
                   std::to_string(size));
        stack_.pop_back();
        return true;
    }

    bool parse_error(std::size_t byte, const std::string& token,
                     const nlohmann::detail::exception& e) {
        // A number beyond what a double holds ("1e400") is a number all the same.
        if (e.id == 406) {
            Value v;
            v.kind = Value::Kind::whole;
            v.text = token;
            value(v);
            settle();
        }
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
        const std::string_view what = e.what();
        constexpr auto none = std::string_view::npos;
        const std::size_t at = what.find(" at line ");
        const std::size_t colon = what.find(": ", at == none ? 0 : at);
        if (at == none || colon == none) refuse("not JSON: " + std::string(what));
        const std::string place(what.substr(at + 4, colon - at - 4));
        const std::string_view reason = what.substr(colon + 2);
        if (stack_.empty() && done_)
            refuse(place + ": something other than white space behind the document");
        // The parse stopped at a NUL byte, as at the end of the text.
        if (parsed_ < text_.size() && byte >= parsed_) {
            pending_.reset();
            refuse(line_and_column(text_, parsed_) + ": a NUL byte, which a JSON text cannot hold");
        }
        if (reason.find("unexpected end of input") != none) {
            refuse(place + (stack_.empty() ? ": the text holds no document"
                                           : ": the text ends inside the document"));
        }
        if (reason.find("invalid literal") != none && !stack_.empty())
            refuse_literal(place, reason, byte);
        settle();
        refuse(place + ": not JSON: " + std::string(reason));
    }

    // A value that is no JSON: "0x78", "120x", "fast" unquoted, named by its member. The
    // number before a letter is taken on its own first, so the whole word is read from the text.
    void refuse_literal(const std::string& place, std::string_view reason, std::size_t byte) {
        const std::string_view word = word_at(byte > 0 ? std::min(byte, text_.size()) - 1 : 0);
        const bool numeric =
            !word.empty() &&
            (std::isdigit(static_cast<unsigned char>(word[0])) != 0 || word[0] == '-');
        if (!numeric && reason.find("while parsing value") == std::string_view::npos) return;
        pending_.reset();
        const bool hexadecimal =
            word.size() > 1 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
        refuse(place + ": " + last_value_path() + ": " + std::string(word) +
               (hexadecimal ? " is not a number: JSON numbers are decimal"
                : numeric   ? " is not a number"
                            : " is not a JSON value"));
    }

    // Any refusal still waiting, once the parse is through; then what follows the parsed bytes.
    void finish() {
        settle();
        if (parsed_ < text_.size())
            refuse(line_and_column(text_, parsed_) +
                   ": something other than white space behind the document");
    }

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out;
        out.reserve(instrument::header_size + doc_.gap.size() +
                    doc_.names.size() * instrument::name_size +
                    doc_.records.size() * instrument::record_size + doc_.tail.size());
        const auto append = [&](const auto& more) {
            out.insert(out.end(), more.begin(), more.end());
        };
        append(doc_.header);
        append(doc_.gap);
        for (const instrument::ArrangementName& name : doc_.names)
            append(name);
        for (const Record& each : doc_.records)
            append(each);
        append(doc_.tail);
        return out;
    }

  private:
    struct Frame {
        Shape shape;
        Member member = Member::path; // the document: the member being read
        const Field* field = nullptr; // other objects: the member being read; arrays: theirs
        std::size_t base = 0;         // a track or window: where it lies in its record
        std::size_t index = 0;        // arrays: the element being read
        std::uint64_t seen = 0;       // objects: the members read so far
        std::size_t hint = 0;         // objects: where the next member is looked for first
    };

    struct Document {
        std::array<std::uint8_t, instrument::header_size> header{};
        bool names_size_given = false;
        std::vector<instrument::ArrangementName> names;
        std::vector<Record> records;
        std::vector<std::uint8_t> gap;
        std::vector<std::uint8_t> tail;
        std::string error;
    };

    static bool is_object(Shape shape) { return shape <= Shape::window; }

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

    // A refusal of a value waits for the next event: a value that is followed by letters
    // ("0x78" reads as 0 and then x) is no number at all, which the parser says next.
    void settle() {
        if (pending_) {
            std::string line = std::move(pending_->line);
            pending_.reset();
            refuse(std::move(line));
        }
        last_was_value_ = false;
    }

    // The word of the text around offset, between the marks that end a JSON value.
    std::string_view word_at(std::size_t offset) const {
        const auto ends = [](char c) {
            return c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}' ||
                   c == ' ' || c == '\t' || c == '\n' || c == '\r';
        };
        std::size_t start = std::min(offset, text_.size());
        while (start > 0 && !ends(text_[start - 1]))
            --start;
        std::size_t end = start;
        while (end < text_.size() && !ends(text_[end]))
            ++end;
        constexpr std::size_t longest = 40;
        return text_.substr(start, std::min(end - start, longest));
    }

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
    std::string path(std::size_t frames = std::numeric_limits<std::size_t>::max(),
                     std::size_t back = 0) const {
        std::string out;
        const std::size_t count = std::min(frames, stack_.size());
        for (std::size_t i = 0; i < count; ++i) {
            const Frame& frame = stack_[i];
            if (frame.shape == Shape::document) {
                out = joined(std::move(out), name_of(frame.member));
            } else if (is_object(frame.shape)) {
                out = joined(std::move(out), frame.field != nullptr ? frame.field->name : "");
            } else {
                out += '[';
                out += std::to_string(i + 1 == count ? frame.index - back : frame.index);
                out += ']';
            }
        }
        return out;
    }
    // The path of the value last read, while it is the last event: an element of an array
    // has moved its index on.
    std::string last_value_path() const {
        const bool in_array =
            last_was_value_ && !is_object(stack_.back().shape) && stack_.back().index > 0;
        return path(std::numeric_limits<std::size_t>::max(), in_array ? 1 : 0);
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

    std::vector<std::uint8_t> hex(const Value& v) const {
        const std::string_view digits = text(v, "a text of hexadecimal digits");
        std::vector<std::uint8_t> out(digits.size() / 2);
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            const auto high = hex_digit(digits[i]);
            const auto low = i + 1 < digits.size() ? hex_digit(digits[i + 1]) : std::nullopt;
            if (!high || !low) wrong(v, "a text of hexadecimal digits, two a byte");
            out[i / 2] = static_cast<std::uint8_t>(*high << 4 | *low);
        }
        return out;
    }

    // Up to size code points from U+0000 to U+00FF, one byte each, into the size bytes at into;
    // zero bytes fill the rest.
    void bytes_text(const Value& v, std::uint8_t* into, std::size_t size) const {
        const std::string_view t = text(v);
        std::fill_n(into, size, 0);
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

    // The bytes of the object being read: the header's, or the last record's behind base.
    std::uint8_t* target(const Frame& object) {
        if (object.shape == Shape::header) return doc_.header.data();
        return doc_.records.back().data() + object.base;
    }

    // Puts a stored value into the field's bytes at, little-endian; a field of bits keeps the
    // other bits of its byte.
    static void put(std::uint8_t* at, const Field& f, long stored) {
        if (f.mask != 0) {
            const auto bits = static_cast<unsigned>(stored) << f.shift() & f.mask;
            *at = static_cast<std::uint8_t>((*at & ~unsigned{f.mask}) | bits);
            return;
        }
        const auto bits = static_cast<std::uint32_t>(stored);
        for (std::size_t i = 0; i < f.width; ++i)
            at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }

    bool value(const Value& v) {
        settle();
        if (stack_.empty()) wrong(v, "an object");
        try {
            Frame& at = stack_.back();
            if (!is_object(at.shape)) {
                element(at, v);
                ++at.index;
            } else if (at.shape == Shape::document) {
                member(at.member, v);
            } else {
                field(at, *at.field, v);
            }
        } catch (Refusal& refusal) {
            pending_ = std::move(refusal);
        }
        last_was_value_ = true;
        return true;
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
            put(target(object) + f.offset + std::size_t{f.stride} * array.index, f,
                number(v, f.low, f.high) - f.unit);
            return;
        }
        default: wrong(v, expected(array.shape));
        }
    }

    void member(Member m, const Value& v) {
        switch (m) {
        case Member::path: text(v); return;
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

    void field(const Frame& object, const Field& f, const Value& v) {
        std::uint8_t* at = target(object) + f.offset;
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
            const std::vector<std::uint8_t> given = hex(v);
            if (given.size() != f.width)
                refuse(path() + ": " + std::to_string(given.size()) + " bytes, not " +
                       std::to_string(f.width));
            std::copy(given.begin(), given.end(), at);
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
            if (doc_.records.size() != doc_.names.size())
                refuse("arrangements: " + std::to_string(doc_.records.size()) +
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
        if (doc_.records.size() != wanted)
            refuse("arrangements: " + std::to_string(doc_.records.size()) + " arrangements" +
                   makes);
        const auto table = static_cast<std::int64_t>(instrument::header_size + doc_.gap.size());
        const std::int32_t names_offset = header.names_offset;
        if (count > 0 && names_offset < static_cast<std::int64_t>(instrument::header_size))
            refuse("header.names_offset: " + std::to_string(names_offset) +
                   " puts the name table inside the header");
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

    std::string_view text_;
    std::size_t parsed_;
    std::vector<Frame> stack_;
    Document doc_;
    std::optional<Refusal> pending_;
    bool last_was_value_ = false;
    bool done_ = false; // the document has ended
};

} // namespace

File from_json(std::string_view text) {
    File file;
    // nlohmann's parser takes a NUL byte for the end of its input: it parses up to the first.
    const std::size_t parsed = std::min(text.find('\0'), text.size());
    Handler handler(text, parsed);
    try {
        if (Tree::sax_parse(text.data(), text.data() + parsed, &handler)) {
            handler.finish();
            file.bytes = handler.bytes();
        } else {
            file.error = "not JSON";
        }
    } catch (const Refusal& refusal) {
        file.error = refusal.line;
    }
    return file;
}

} // namespace arrjson
