// The web page's way into the library: plain C functions over one file held in memory, so that
// the page needs no binding layer (web/entry.hpp lists them). The page writes the file into the
// buffer web_file gives it, then asks for the dump, for names and records (as JSON texts, for
// the view), and changes fields in place; saving hands the same buffer back. Every field that
// the page shows or sets is the library's (instrument/fields.hpp), under its JSON form's name.
#include "web/entry.hpp"

#include "dump/dump.hpp"
#include "instrument/arrangement.hpp"
#include "instrument/fields.hpp"
#include "instrument/instrument.hpp"
#include "json/document.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

using instrument::ArrangementReader;
using instrument::ArrangementRecord;
using instrument::TrackEntry;
using instrument::fields::Field;
using instrument::fields::Kind;

std::vector<std::uint8_t> file;
std::string input;
std::string result;
std::string json_text;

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

int answer() { return static_cast<int>(result.size()); }

// --- JSON pieces -----------------------------------------------------------------------------

// A JSON string of bytes, each as the character of its code, so the text stays ASCII.
void add_string(std::string& out, std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    out += '"';
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            out += "\\u00";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

void add_number(std::string& out, std::int64_t value) {
    char digits[24];
    const char* end = std::to_chars(digits, std::end(digits), value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

void add_key(std::string& out, std::string_view name, bool& first) {
    if (!first) out += ',';
    first = false;
    add_string(out, name);
    out += ':';
}

// --- The file --------------------------------------------------------------------------------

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

// The record at index, where it lies, and whether the page may rewrite it and its name.
struct Located {
    ArrangementRecord record; // cppcheck-suppress unusedStructMember
    std::int64_t record_at;
    std::int64_t name_at;
    bool editable; // cppcheck-suppress unusedStructMember
};

std::optional<Located> locate(int index) {
    auto reader = open_file();
    if (!reader || index < 0 || index >= reader->count()) return std::nullopt;
    const auto record = reader->read_record(index);
    if (!record) return std::nullopt;
    const std::int64_t record_at = instrument::record_offset(reader->header(), index);
    const std::int64_t name_at = instrument::name_offset(reader->header(), index);
    return Located{*record, record_at, name_at,
                   writable(record_at, instrument::record_size) &&
                       writable(name_at, instrument::name_size)};
}

// --- The fields the page sets: the record's and the tracks' single values --------------------

struct Settable {
    const Field* field;
    bool track;
};

bool settable(const Field& f) {
    return !f.is_list() && (f.kind == Kind::number || f.kind == Kind::coded ||
                            f.kind == Kind::flag || f.kind == Kind::text);
}

const std::vector<Settable>& settables() {
    static const std::vector<Settable> all = [] {
        std::vector<Settable> made;
        for (const Field& f : instrument::fields::record_list)
            if (settable(f)) made.push_back({&f, false});
        for (const Field& f : instrument::fields::track_list)
            if (settable(f)) made.push_back({&f, true});
        return made;
    }();
    return all;
}

// The letters before a text's digits: "P" of P11, "Dr" of Dr1, all of CNT.
std::string_view letters(std::string_view text) {
    return text.substr(0, std::min(text.size(), text.find_first_of("0123456789")));
}

// The texts that a coded field takes, as runs from the first to the last of each: "P11 to P68,
// U1 to U4, ...". A run is stored values in a row whose texts stand for them and share their
// letters; runs of letters that follow in the alphabet, alike but for them, are one ("A11 to
// D88"). Notes are one run.
std::string runs_of(const Field& f, std::int64_t high) {
    struct Run {
        std::string first;
        std::string last;
    };
    std::vector<Run> runs;
    bool open = false;
    for (std::int64_t v = f.low; v <= high; ++v) {
        const std::string_view text = f.codec->text(static_cast<long>(v));
        const auto back = f.codec->value(text);
        if (!back || *back != v) {
            open = false;
            continue;
        }
        // Notes run on through their letters (C-1 to G9).
        const bool notes = f.codec == &instrument::fields::split_codec;
        if (open && (notes || letters(runs.back().last) == letters(text))) {
            runs.back().last = text;
            continue;
        }
        runs.push_back({std::string(text), std::string(text)});
        open = true;
    }
    // A11 to A88 and B11 to B88 are A11 to B88.
    const auto follows = [](const Run& a, const Run& b) {
        return letters(a.first).size() == 1 && letters(b.first).size() == 1 &&
               letters(a.last).size() == 1 && letters(b.last).size() == 1 &&
               b.first[0] == a.last[0] + 1 && b.last[0] == b.first[0] &&
               a.first.substr(1) == b.first.substr(1) && a.last.substr(1) == b.last.substr(1);
    };
    std::vector<Run> merged;
    for (const Run& run : runs) {
        if (!merged.empty() && follows(merged.back(), run))
            merged.back().last = run.last;
        else
            merged.push_back(run);
    }
    std::string made;
    for (const Run& run : merged) {
        if (!made.empty()) made += ", ";
        made += run.first;
        if (run.last != run.first) made += " to " + run.last;
    }
    return made;
}

// The highest value the page takes for a field: a split point lies on the 128 keys.
std::int64_t highest(const Field& f) {
    return f.name == instrument::fields::record::split.name ? 127 : f.high;
}

// What a field takes, in the instrument's texts: "30 to 285", "P11 to P68, U1 to U4, ...".
std::string hint_of(const Field& f) {
    switch (f.kind) {
    case Kind::coded: return runs_of(f, highest(f));
    case Kind::flag: return "on or off";
    case Kind::text:
        return std::to_string(f.low) + " to " + std::to_string(f.high) +
               " characters of plain ASCII";
    default: return std::to_string(f.low) + " to " + std::to_string(f.high);
    }
}

const char* kind_word(Kind kind) {
    switch (kind) {
    case Kind::coded: return "coded";
    case Kind::flag: return "flag";
    case Kind::text: return "text";
    default: return "number";
    }
}

std::optional<long> whole_number(std::string_view text, std::int64_t low, std::int64_t high) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return static_cast<long>(value);
}

// A name of one to ten bytes; a zero byte would end it early.
bool valid_name(std::string_view text) {
    return !text.empty() && text.size() <= instrument::name_size &&
           text.find('\0') == std::string_view::npos;
}

// Sets the field named target.name, wherever the walk meets it, from text. A coded text that
// the value already shows changes nothing, so values that share a text (A11 is 0 and 128) keep
// their bytes.
struct Setter {
    const Field& target;
    std::string_view text;
    bool ok = false;

    template <typename T>
    void operator()(const Field& f, T& member) {
        if (f.name != target.name) return;
        if constexpr (std::is_integral_v<T>) {
            switch (f.kind) {
            case Kind::coded: {
                if (text == f.codec->text(instrument::fields::stored(f, member))) {
                    ok = true;
                } else if (const auto value = f.codec->value(text); value && *value <= highest(f)) {
                    instrument::fields::store(f, member, *value);
                    ok = true;
                }
                return;
            }
            case Kind::flag:
                if (text == "0" || text == "1") {
                    instrument::fields::store(f, member, text == "1" ? 1 : 0);
                    ok = true;
                }
                return;
            default:
                if (const auto value = whole_number(text, f.low, f.high)) {
                    instrument::fields::store(f, member, *value - f.unit);
                    ok = true;
                }
                return;
            }
        } else if constexpr (std::is_same_v<typename T::value_type, char>) {
            if (!valid_name(text)) return;
            if (instrument::name_text(member) != text) {
                member.fill(0);
                std::copy(text.begin(), text.end(), member.begin());
            }
            ok = true;
        }
    }
};

bool apply(ArrangementRecord& record, const Settable& s, int track, std::string_view text) {
    Setter setter{*s.field, text};
    if (s.track)
        instrument::fields::map(setter, record.tracks[static_cast<std::size_t>(track)]);
    else
        instrument::fields::map(setter, record);
    return setter.ok;
}

// --- The record as the page shows it -----------------------------------------------------------

template <typename T>
constexpr bool is_structures = false;
template <typename T, std::size_t N>
constexpr bool is_structures<std::array<T, N>> = std::is_class_v<T>;

// Each field under its JSON form's name, as the dump shows it: a coded field as its text (and
// its stored number in the object's "values"), a number in the instrument's unit.
struct PageWriter {
    // first: whether the object has no member yet.
    explicit PageWriter(std::string& into, bool first_member = true)
        : out(into), first(first_member) {}

    std::string& out;
    bool first;
    std::string values;
    bool first_value = true;

    template <typename T>
    void operator()(const Field& f, const T& member) {
        add_key(out, f.name, first);
        if constexpr (std::is_integral_v<T>) {
            const long stored = instrument::fields::stored(f, member);
            switch (f.kind) {
            case Kind::coded:
                add_string(out, f.codec->text(stored));
                add_key(values, f.name, first_value);
                add_number(values, stored);
                return;
            case Kind::flag: out += stored != 0 ? "true" : "false"; return;
            default: add_number(out, stored + f.unit); return;
            }
        } else if constexpr (is_structures<T>) {
            out += '[';
            for (std::size_t i = 0; i < member.size(); ++i) {
                if (i > 0) out += ',';
                write(member[i], i);
            }
            out += ']';
        } else if constexpr (std::is_same_v<typename T::value_type, char>) {
            add_string(out, instrument::name_text(member));
        } else if (f.kind == Kind::number) {
            out += '[';
            for (std::size_t i = 0; i < member.size(); ++i) {
                if (i > 0) out += ',';
                add_number(out, long{member[i]} + f.unit);
            }
            out += ']';
        } else {
            static constexpr char digits[] = "0123456789ABCDEF";
            out += '"';
            for (const std::uint8_t byte : member) {
                out += digits[byte >> 4];
                out += digits[byte & 15];
            }
            out += '"';
        }
    }

    // A track, with the part it plays; a velocity window.
    void write(const TrackEntry& track, std::size_t index) {
        std::string part = index < 6 ? instrument::part_text(static_cast<std::uint16_t>(index))
                                     : "KBD" + std::to_string(index - 5);
        out += "{\"part\":";
        add_string(out, part);
        PageWriter inner{out, false};
        instrument::fields::map(inner, track);
        inner.close();
    }
    void write(const instrument::VelocityWindow& window, std::size_t /*index*/) {
        out += '{';
        PageWriter inner{out};
        instrument::fields::map(inner, window);
        inner.close();
    }

    // The values of the coded fields, and the end of the object.
    void close() {
        if (!first_value) {
            out += ",\"values\":{";
            out += values;
            out += '}';
        }
        out += '}';
    }
};

} // namespace

extern "C" {

std::uint8_t* web_file(std::size_t size) {
    file.assign(size, 0);
    return file.data();
}
std::uint8_t* web_file_data() { return file.data(); }
std::size_t web_file_size() { return file.size(); }

char* web_input(std::size_t size) {
    input.assign(size, '\0');
    return input.data();
}
const char* web_result() { return result.data(); }

int web_dump(std::size_t path_length) {
    out_text.reset();
    err_text.reset();
    const std::string path = input.substr(0, path_length);
    std::FILE* out = open_memstream(&out_text.data, &out_text.size);
    std::FILE* err = open_memstream(&err_text.data, &err_text.size);
    if (out == nullptr || err == nullptr) {
        if (out != nullptr) std::fclose(out);
        if (err != nullptr) std::fclose(err);
        return 1;
    }
    // 0 for a whole dump, 1 otherwise, as arrdump exits.
    const int status =
        arrdump::dump_arrangement_file(path.c_str(), ArrangementReader::open(bytes()), out, err)
            ? 0
            : 1;
    std::fclose(out);
    std::fclose(err);
    return status;
}
const char* web_out() { return out_text.data; }
std::size_t web_out_size() { return out_text.size; }
const char* web_err() { return err_text.data; }
std::size_t web_err_size() { return err_text.size; }

std::size_t web_json(std::size_t path_length) {
    const std::string_view path = std::string_view(input).substr(0, path_length);
    json_text.clear();
    arrjson::write_json(bytes(), path, false, [](std::string_view piece) { json_text += piece; });
    json_text += '\n';
    return json_text.size();
}
const char* web_json_text() { return json_text.data(); }

int web_summary() {
    auto reader = open_file();
    if (!reader) return -1;
    result.clear();
    result += "{\"count\":";
    add_number(result, reader->count());
    result += ",\"names\":";
    result += reader->find_names() ? "true" : "false";
    result += '}';
    return answer();
}

int web_slot_label(int index) {
    result = instrument::slot_text(static_cast<std::int16_t>(index));
    return answer();
}

int web_name(int index) {
    auto reader = open_file();
    if (!reader || index < 0 || index >= reader->count() || !reader->find_names()) return -1;
    const auto name = reader->read_name(index);
    if (!name) return -1;
    result = instrument::name_text(*name);
    return answer();
}

// [{"name":"tempo","label":"Tempo","kind":"number","low":30,"high":285,"track":false,
//   "hex":false}, ...]: for a text field, low and high bound its length.
int web_fields() {
    result.clear();
    result += '[';
    for (const Settable& s : settables()) {
        const Field& f = *s.field;
        if (result.size() > 1) result += ',';
        bool first = true;
        result += '{';
        add_key(result, "name", first);
        add_string(result, f.name);
        add_key(result, "label", first);
        add_string(result, f.label);
        add_key(result, "kind", first);
        add_string(result, kind_word(f.kind));
        add_key(result, "low", first);
        add_number(result, f.low);
        add_key(result, "high", first);
        add_number(result, highest(f));
        add_key(result, "hint", first);
        add_string(result, hint_of(f));
        add_key(result, "track", first);
        result += s.track ? "true" : "false";
        add_key(result, "hex", first);
        result += f.hex ? "true" : "false";
        result += '}';
    }
    result += ']';
    return answer();
}

// {"label":"A11","editable":true,"name":...,"style":"P11",...,"tracks":[{"part":"DRUM",
// "program":"A11",...,"values":{"program":0,...}},...],"vel_windows":[...],
// "values":{"style":0,"split":60,...}}. "editable" says whether the record and its name lie
// where the page may rewrite them.
int web_record(int index) {
    const auto located = locate(index);
    if (!located) return -1;
    result.clear();
    result += "{\"label\":";
    add_string(result, instrument::slot_text(static_cast<std::int16_t>(index)));
    result += ",\"editable\":";
    result += located->editable ? "true" : "false";
    PageWriter writer{result, false};
    instrument::fields::map(writer, located->record);
    writer.close();
    return answer();
}

int web_check(int field, std::size_t length) {
    const auto& all = settables();
    if (field < 0 || static_cast<std::size_t>(field) >= all.size() || length > input.size())
        return 0;
    ArrangementRecord scratch{};
    const Settable& s = all[static_cast<std::size_t>(field)];
    return apply(scratch, s, s.track ? 0 : -1, std::string_view(input).substr(0, length)) ? 1 : 0;
}

int web_set(int index, int field, int track, std::size_t length) {
    const auto& all = settables();
    if (field < 0 || static_cast<std::size_t>(field) >= all.size()) return -3;
    const Settable& s = all[static_cast<std::size_t>(field)];
    if (s.track ? track < 0 || track >= static_cast<int>(instrument::track_count) : track != -1)
        return -3;
    if (length > input.size()) return -1;
    auto located = locate(index);
    if (!located || !located->editable) return -2;
    const std::string_view text = std::string_view(input).substr(0, length);
    if (!apply(located->record, s, track, text)) return -1;
    const auto encoded = instrument::encode_arrangement(located->record);
    std::copy(encoded.begin(), encoded.end(), file.begin() + located->record_at);
    if (s.field->name == instrument::fields::record::name.name) {
        // The name table's entry follows the record's name.
        const auto entry = file.begin() + located->name_at;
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
