// From the JSON form back to the file's bytes. nlohmann's SAX parser hands over one value at a
// time, so the document is never held as a tree: a tree of the largest file's document would
// take several hundred MB. Each value goes straight into its field, checked against the form
// that arr2json writes; the first that does not fit ends the parse with a line naming it.
#include "instrument/arrangement.hpp"
#include "instrument/instrument.hpp"
#include "json/document.hpp"
#include "json/members.hpp"
#include "json/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace arrjson {
namespace {

using detail::drum_offset;
using detail::Member;
using detail::name_of;
using detail::tempo_offset;
using instrument::ArrangementRecord;
using instrument::ArrHeader;
using instrument::TrackEntry;
using Tree = nlohmann::json; // only its types and its SAX parser are used

constexpr long int32_min = std::numeric_limits<std::int32_t>::min();
constexpr long int32_max = std::numeric_limits<std::int32_t>::max();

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
    drum_mapping
};

struct Entry {
    Member member;
    bool required;
};

// Each object's members in the order arr2json writes them; only the path and the error line
// may be left out.
constexpr Entry document_members[] = {{Member::path, false}, {Member::header, true},
                                      {Member::names, true}, {Member::arrangements, true},
                                      {Member::gap, true},   {Member::tail, true},
                                      {Member::error, false}};
constexpr Entry header_members[] = {{Member::magic, true},
                                    {Member::bytes_4, true},
                                    {Member::names_offset, true},
                                    {Member::names_size, true},
                                    {Member::bytes_24, true}};
constexpr Entry arrangement_members[] = {
    {Member::name, true},     {Member::style, true},        {Member::variation, true},
    {Member::intro, true},    {Member::tempo, true},        {Member::kbdassign, true},
    {Member::split, true},    {Member::octave, true},       {Member::transpose, true},
    {Member::drum, true},     {Member::bytes_20, true},     {Member::drum_mapping, true},
    {Member::reserved, true}, {Member::fill1_change, true}, {Member::fill2_change, true},
    {Member::tracks, true},   {Member::vel_windows, true},  {Member::bytes_102, true}};
constexpr Entry track_members[] = {{Member::program, true},     {Member::volume, true},
                                   {Member::pan, true},         {Member::c_level, true},
                                   {Member::d_level, true},     {Member::oct, true},
                                   {Member::muted, true},       {Member::output, true},
                                   {Member::spare_flags, true}, {Member::wrap_around, true}};
constexpr Entry window_members[] = {{Member::top, true}, {Member::bottom, true}};

std::span<const Entry> members_of(Shape shape) {
    switch (shape) {
    case Shape::document: return document_members;
    case Shape::header: return header_members;
    case Shape::arrangement: return arrangement_members;
    case Shape::track: return track_members;
    case Shape::window: return window_members;
    default: return {};
    }
}

constexpr std::uint64_t bit(Member member) {
    return std::uint64_t{1} << static_cast<unsigned>(member);
}

// What a member or an array's element holds, for the messages.
const char* expected(Member member) {
    switch (member) {
    case Member::header: return "an object";
    case Member::names:
    case Member::arrangements:
    case Member::drum_mapping:
    case Member::tracks:
    case Member::vel_windows: return "an array";
    case Member::path:
    case Member::error:
    case Member::magic:
    case Member::name: return "a text";
    case Member::gap:
    case Member::tail:
    case Member::bytes_4:
    case Member::bytes_24:
    case Member::bytes_20:
    case Member::reserved:
    case Member::bytes_102: return "a text of hexadecimal digits";
    case Member::style:
    case Member::split:
    case Member::fill1_change:
    case Member::fill2_change:
    case Member::program:
    case Member::pan:
    case Member::output:
    case Member::wrap_around: return "a text or a number";
    case Member::muted: return "true or false";
    default: return "a number";
    }
}

const char* expected(Shape array) {
    switch (array) {
    case Shape::names: return "a text";
    case Shape::drum_mapping: return "a number";
    default: return "an object";
    }
}

struct Value {
    enum class Kind : std::uint8_t { null, boolean, integer, big, fraction, text };
    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t big = 0; // an integer above what int64 holds
    std::string_view text; // a text, or a fraction as it was written
};

// A value as a message shows it: texts quoted and cut to a readable length.
std::string shown(const Value& v) {
    switch (v.kind) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return v.boolean ? "true" : "false";
    case Value::Kind::integer: return std::to_string(v.integer);
    case Value::Kind::big: return std::to_string(v.big);
    case Value::Kind::fraction: return std::string(v.text);
    case Value::Kind::text: break;
    }
    constexpr std::size_t longest = 40;
    std::string out = detail::quoted(v.text.substr(0, longest));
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
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return std::nullopt;
}

class Handler {
  public:
    using number_integer_t = Tree::number_integer_t;
    using number_unsigned_t = Tree::number_unsigned_t;
    using number_float_t = Tree::number_float_t;
    using string_t = Tree::string_t;
    using binary_t = Tree::binary_t;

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
    bool number_float(number_float_t /*value*/, const string_t& literal) {
        Value v;
        v.kind = Value::Kind::fraction;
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
        if (stack_.empty()) {
            stack_.push_back({Shape::document});
            return true;
        }
        const Frame& at = stack_.back();
        if (is_object(at.shape)) {
            if (at.member != Member::header)
                refuse(path() + ": an object is not " + expected(at.member));
            stack_.push_back({Shape::header});
            return true;
        }
        const Shape shape = element_shape(at);
        if (shape == Shape::arrangement) {
            doc_.records.emplace_back();
        } else if (shape == Shape::track) {
            record().tracks[at.index] = {};
        } else if (shape == Shape::window) {
            record().vel_windows[at.index] = {};
        } else {
            refuse(path() + ": an object is not " + expected(at.shape));
        }
        stack_.push_back({shape});
        return true;
    }

    bool key(const string_t& text) {
        Frame& at = stack_.back();
        const std::span<const Entry> entries = members_of(at.shape);
        for (std::size_t tried = 0; tried < entries.size(); ++tried) {
            const std::size_t i = (at.hint + tried) % entries.size();
            if (name_of(entries[i].member) != text) continue;
            if ((at.seen & bit(entries[i].member)) != 0)
                refuse(joined(path(stack_.size() - 1), entries[i].member) + ": given twice");
            at.member = entries[i].member;
            at.seen |= bit(at.member);
            at.hint = i + 1;
            return true;
        }
        refuse(joined(path(stack_.size() - 1), shown_key(text)) + ": no such member");
    }

    bool end_object() {
        const Frame& at = stack_.back();
        if (at.shape == Shape::document) check_document();
        for (const Entry& entry : members_of(at.shape))
            if (entry.required && (at.seen & bit(entry.member)) == 0)
                refuse(joined(path(stack_.size() - 1), entry.member) + ": missing");
        stack_.pop_back();
        if (!stack_.empty() && !is_object(stack_.back().shape)) ++stack_.back().index;
        return true;
    }

    bool start_array(std::size_t /*size*/) {
        if (stack_.empty()) refuse("the document: an array is not an object");
        const Frame& at = stack_.back();
        Shape shape = Shape::names;
        switch (is_object(at.shape) ? at.member : Member::path) {
        case Member::names: break;
        case Member::arrangements: shape = Shape::arrangements; break;
        case Member::tracks: shape = Shape::tracks; break;
        case Member::vel_windows: shape = Shape::windows; break;
        case Member::drum_mapping: shape = Shape::drum_mapping; break;
        default:
            refuse(path() + ": an array is not " +
                   (is_object(at.shape) ? expected(at.member) : expected(at.shape)));
        }
        stack_.push_back({shape});
        return true;
    }

    bool end_array() {
        const Frame& at = stack_.back();
        const std::size_t size = fixed_size(at.shape);
        if (size != 0 && at.index != size)
            refuse(path(stack_.size() - 1) + ": " + std::to_string(at.index) + " elements, not " +
                   std::to_string(size));
        stack_.pop_back();
        return true;
    }

    static bool parse_error(std::size_t /*byte*/, const std::string& /*token*/,
                            const nlohmann::detail::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
        const std::string_view what = e.what();
        constexpr auto none = std::string_view::npos;
        const std::size_t at = what.find(" at line ");
        const std::size_t colon = what.find(": ", at == none ? 0 : at);
        if (at == none || colon == none) refuse("not JSON: " + std::string(what));
        refuse(std::string(what.substr(at + 4, colon - at - 4)) +
               ": not JSON: " + std::string(what.substr(colon + 2)));
    }

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out;
        out.reserve(instrument::header_size + doc_.gap.size() +
                    doc_.names.size() * instrument::name_size +
                    doc_.records.size() * instrument::record_size + doc_.tail.size());
        const auto append = [&](const auto& more) {
            out.insert(out.end(), more.begin(), more.end());
        };
        append(instrument::encode_header(doc_.header));
        append(doc_.gap);
        for (const instrument::ArrangementName& name : doc_.names)
            append(name);
        for (const ArrangementRecord& each : doc_.records)
            append(instrument::encode_arrangement(each));
        append(doc_.tail);
        return out;
    }

  private:
    struct Frame {
        Shape shape;
        Member member = Member::path; // objects: the member being read
        std::size_t index = 0;        // arrays: the element being read
        std::uint64_t seen = 0;       // objects: the members read so far
        std::size_t hint = 0;         // objects: where the next member is looked for first
    };

    struct Document {
        ArrHeader header{};
        std::vector<instrument::ArrangementName> names;
        std::vector<ArrangementRecord> records;
        std::vector<std::uint8_t> gap;
        std::vector<std::uint8_t> tail;
        std::string error;
    };

    static bool is_object(Shape shape) { return shape <= Shape::window; }

    static std::size_t fixed_size(Shape array) {
        switch (array) {
        case Shape::tracks: return instrument::track_count;
        case Shape::windows: return std::tuple_size_v<decltype(ArrangementRecord::vel_windows)>;
        case Shape::drum_mapping:
            return std::tuple_size_v<decltype(ArrangementRecord::drum_mapping)>;
        default: return 0;
        }
    }

    Shape element_shape(const Frame& array) const {
        const std::size_t size = fixed_size(array.shape);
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
        return detail::quoted(key);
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
        for (std::size_t i = 0; i < std::min(frames, stack_.size()); ++i) {
            const Frame& frame = stack_[i];
            if (is_object(frame.shape)) {
                out = joined(std::move(out), name_of(frame.member));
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

    long number(const Value& v, long low, long high) const {
        if (v.kind == Value::Kind::integer && v.integer >= low && v.integer <= high)
            return static_cast<long>(v.integer);
        if (v.kind == Value::Kind::integer || v.kind == Value::Kind::big)
            refuse(path() + ": " + shown(v) + " is not in " + std::to_string(low) + ".." +
                   std::to_string(high));
        wrong(v, v.kind == Value::Kind::fraction ? "a whole number" : "a number");
    }

    std::string_view text(const Value& v, const char* what = "a text") const {
        if (v.kind != Value::Kind::text) wrong(v, what);
        return v.text;
    }

    // A value that is either the dump's text for it or the number.
    template <typename T>
    long coded(const Value& v, std::optional<T> (*from_text)(std::string_view), long low, long high,
               const char* what) const {
        if (v.kind != Value::Kind::text) {
            if (v.kind != Value::Kind::integer && v.kind != Value::Kind::big)
                wrong(v, "a text or a number");
            return number(v, low, high);
        }
        const std::optional<T> code = from_text(v.text);
        if (!code) wrong(v, what);
        return *code;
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

    template <typename T, std::size_t N>
    void hex(const Value& v, std::array<T, N>& into) const {
        const std::vector<std::uint8_t> given = hex(v);
        if (given.size() != N)
            refuse(path() + ": " + std::to_string(given.size()) + " bytes, not " +
                   std::to_string(N));
        std::copy(given.begin(), given.end(), into.begin());
    }

    // Up to N code points from U+0000 to U+00FF, one byte each; zero bytes fill the rest.
    template <std::size_t N>
    std::array<char, N> bytes_text(const Value& v) const {
        const std::string_view t = text(v);
        std::array<char, N> out{};
        std::size_t length = 0;
        for_each_code_point(t, [&](unsigned code) {
            if (code > 0xFF) {
                char name[16];
                std::snprintf(name, sizeof name, "U+%04X", code);
                refuse(path() + ": " + shown(v) + " holds " + name + ", which is above U+00FF");
            }
            if (length == N)
                refuse(path() + ": " + shown(v) + " is longer than " + std::to_string(N) +
                       " bytes");
            out[length++] = static_cast<char>(code);
        });
        return out;
    }

    ArrangementRecord& record() { return doc_.records.back(); }
    TrackEntry& track() { return record().tracks[stack_[stack_.size() - 2].index]; }
    instrument::VelocityWindow& window() {
        return record().vel_windows[stack_[stack_.size() - 2].index];
    }

    bool value(const Value& v) {
        if (stack_.empty()) wrong(v, "an object");
        Frame& at = stack_.back();
        if (!is_object(at.shape)) {
            element(at, v);
            ++at.index;
        } else {
            member(at.member, v);
        }
        return true;
    }

    void element(const Frame& array, const Value& v) {
        switch (element_shape(array)) {
        case Shape::names: doc_.names.push_back(bytes_text<instrument::name_size>(v)); return;
        case Shape::drum_mapping:
            record().drum_mapping[array.index] =
                static_cast<std::uint8_t>(number(v, drum_offset, 255 + drum_offset) - drum_offset);
            return;
        default: wrong(v, expected(array.shape));
        }
    }

    void member(Member m, const Value& v) {
        using namespace instrument;
        const auto byte = [&] { return static_cast<std::uint8_t>(number(v, 0, 255)); };
        switch (m) {
        case Member::path: text(v); return;
        case Member::error:
            text(v);
            doc_.error = detail::quoted(v.text); // whole, unlike other values in messages
            return;
        case Member::gap: doc_.gap = hex(v); return;
        case Member::tail: doc_.tail = hex(v); return;

        case Member::magic:
            if (text(v) != std::string_view(instrument::magic)) wrong(v, "\"ZEVA\"");
            std::copy(v.text.begin(), v.text.end(), doc_.header.magic.begin());
            return;
        case Member::bytes_4: hex(v, doc_.header.bytes_4); return;
        case Member::names_offset:
            doc_.header.names_offset = static_cast<std::int32_t>(number(v, int32_min, int32_max));
            return;
        case Member::names_size:
            doc_.header.names_size = static_cast<std::int32_t>(number(v, int32_min, int32_max));
            return;
        case Member::bytes_24: hex(v, doc_.header.bytes_24); return;

        case Member::name: record().name = bytes_text<name_size>(v); return;
        case Member::style:
            record().style =
                static_cast<std::uint16_t>(coded(v, style_value, 0, 65535, "a style label"));
            return;
        case Member::variation: record().variation = byte(); return;
        case Member::intro: record().intro = byte(); return;
        case Member::tempo:
            record().tempo = static_cast<std::uint8_t>(number(v, tempo_offset, 255 + tempo_offset) -
                                                       tempo_offset);
            return;
        case Member::kbdassign: record().kbdassign = byte(); return;
        case Member::split:
            record().split = static_cast<std::uint8_t>(coded(v, split_value, 0, 255, "a note"));
            return;
        case Member::octave: record().octave = byte(); return;
        case Member::transpose: record().transpose = byte(); return;
        case Member::drum:
            record().drum =
                static_cast<std::uint8_t>(number(v, drum_offset, 255 + drum_offset) - drum_offset);
            return;
        case Member::bytes_20: hex(v, record().bytes_20); return;
        case Member::reserved: hex(v, record().reserved); return;
        case Member::fill1_change:
            record().fill1_change = static_cast<std::uint16_t>(
                coded(v, fill_change_value, 0, 65535, "a variation change"));
            return;
        case Member::fill2_change:
            record().fill2_change = static_cast<std::uint16_t>(
                coded(v, fill_change_value, 0, 65535, "a variation change"));
            return;
        case Member::bytes_102: hex(v, record().bytes_102); return;

        case Member::program:
            track().program =
                static_cast<std::uint16_t>(coded(v, slot_value, 0, 65535, "a program label"));
            return;
        case Member::volume: track().volume = byte(); return;
        case Member::pan:
            track().pan = static_cast<std::uint8_t>(coded(v, pan_value, 0, 255, "a pan position"));
            return;
        case Member::c_level:
            track().cd_levels =
                static_cast<std::uint8_t>((track().cd_levels & 0xF0) | number(v, 0, 15));
            return;
        case Member::d_level:
            track().cd_levels =
                static_cast<std::uint8_t>((track().cd_levels & 0x0F) | number(v, 0, 15) << 4);
            return;
        case Member::oct: track().oct = static_cast<std::int8_t>(number(v, -128, 127)); return;
        case Member::muted:
            if (v.kind != Value::Kind::boolean) wrong(v, "true or false");
            track().track_flags = static_cast<std::uint8_t>(
                (track().track_flags & ~detail::muted_bit) | (v.boolean ? detail::muted_bit : 0));
            return;
        case Member::output:
            track().track_flags = static_cast<std::uint8_t>(
                (track().track_flags & ~detail::output_mask) |
                coded(v, output_value, 0, detail::output_mask, "an output word"));
            return;
        case Member::spare_flags:
            track().track_flags = static_cast<std::uint8_t>(
                (track().track_flags & ((1 << detail::spare_shift) - 1)) |
                number(v, 0, 0xFF >> detail::spare_shift) << detail::spare_shift);
            return;
        case Member::wrap_around: {
            // The dump shows value + 1, and "STY" for -1 (whose number is therefore 0).
            if (v.kind == Value::Kind::text) {
                if (v.text != wrap_text(-1)) wrong(v, "\"STY\" or a number");
                track().wrap_around = -1;
            } else {
                if (v.kind != Value::Kind::integer && v.kind != Value::Kind::big)
                    wrong(v, "a text or a number");
                track().wrap_around = static_cast<std::int8_t>(number(v, -127, 128) - 1);
            }
            return;
        }
        case Member::top: window().top = byte(); return;
        case Member::bottom: window().bottom = byte(); return;

        default: wrong(v, expected(m)); // the members that hold an object or an array
        }
    }

    // What the members say of each other, once all are read.
    void check_document() const {
        if (!doc_.error.empty())
            refuse("error: " + doc_.error +
                   ": the document is of a file that was not read whole; take the member out "
                   "to write what it holds");
        const Frame& at = stack_.back();
        for (const Entry& entry : document_members)
            if (entry.required && (at.seen & bit(entry.member)) == 0)
                refuse(std::string(name_of(entry.member)) + ": missing");
        const ArrHeader& header = doc_.header;
        const int count = instrument::arrangement_count(header);
        const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
        const std::string makes = ", but header.names_size " + std::to_string(header.names_size) +
                                  " makes " + std::to_string(wanted);
        if (doc_.names.size() != wanted)
            refuse("names: " + std::to_string(doc_.names.size()) + " names" + makes);
        if (doc_.records.size() != wanted)
            refuse("arrangements: " + std::to_string(doc_.records.size()) + " arrangements" +
                   makes);
        if (count <= 0) return;
        const auto table = static_cast<std::int64_t>(instrument::header_size + doc_.gap.size());
        if (header.names_offset < static_cast<std::int64_t>(instrument::header_size))
            refuse("header.names_offset: " + std::to_string(header.names_offset) +
                   " puts the name table inside the header");
        if (header.names_offset != table)
            refuse("gap: " + std::to_string(doc_.gap.size()) + " bytes, but header.names_offset " +
                   std::to_string(header.names_offset) + " puts the name table " +
                   std::to_string(header.names_offset -
                                  static_cast<std::int64_t>(instrument::header_size)) +
                   " bytes behind the header");
    }

    std::vector<Frame> stack_;
    Document doc_;
};

} // namespace

File from_json(std::string_view text) {
    File file;
    Handler handler;
    try {
        if (Tree::sax_parse(text.data(), text.data() + text.size(), &handler))
            file.bytes = handler.bytes();
        else
            file.error = "not JSON";
    } catch (const Refusal& refusal) {
        file.error = refusal.line;
    }
    return file;
}

} // namespace arrjson
