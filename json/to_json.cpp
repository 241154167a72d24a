// From an arrangement file's bytes to its JSON form. The text is put together by hand rather
// than through a JSON library's tree: the largest file gives some 50 MB of JSON, and building
// a tree of it first would take many times longer than the dump of the same file.
#include "instrument/arrangement.hpp"
#include "instrument/fields.hpp"
#include "instrument/instrument.hpp"
#include "instrument/json_form.hpp"
#include "instrument/sha256.hpp"
#include "json/document.hpp"
#include "json/members.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

namespace arrjson {
namespace {

using detail::Member;
using instrument::ArrangementReader;
using instrument::ArrangementRecord;
using instrument::ArrHeader;
using instrument::ReadError;
using instrument::TrackEntry;
using instrument::fields::Field;
using instrument::fields::Kind;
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

Form number_form(long code) {
    Form made{};
    const char* end = std::to_chars(made.data(), made.data() + made.size() - 1, code).ptr;
    made.back() = static_cast<char>(end - made.data());
    return made;
}

// The JSON value of each code of one coded field: its dump text in quotes where that text reads
// back as exactly the stored value, else the number in the field's unit. Every label of these
// fields belongs to a code below 1024 (json_test sweeps every code of each), so the codes from
// 1024 up are numbers. The codes below are each made the first time they are met and kept: a
// file holds few distinct ones, and the converters cost more than a look-up.
class Codes {
  public:
    static constexpr unsigned labelled = 1024;

    Codes() = default;
    explicit Codes(const Field& field)
        : field_(&field), unit_(field.unit),
          forms_(std::min(static_cast<unsigned>(field.high - field.low) + 1, labelled)) {}

    // raw: the field's bits as an unsigned number, stored: its value.
    Form form(unsigned raw, long stored) {
        if (raw >= labelled) return number_form(stored + unit_);
        Form& kept = forms_[raw];
        if (kept.back() == 0) {
            const char* label = instrument::fields::coded_text(*field_, stored);
            // One that did not fit would be written as its number, which reads back as well.
            kept =
                label != nullptr && fits(label) ? quoted_form(label) : number_form(stored + unit_);
        }
        return kept;
    }

  private:
    const Field* field_ = nullptr;
    int unit_ = 0;
    std::vector<Form> forms_;
};

// One table for each codec, made from the first field that uses it.
std::array<Codes, instrument::fields::codec_count> make_codes() {
    std::array<Codes, instrument::fields::codec_count> codes;
    std::array<bool, instrument::fields::codec_count> made{};
    for (const auto list : {std::span<const Field>(instrument::fields::record_list),
                            std::span<const Field>(instrument::fields::track_list)})
        for (const Field& f : list)
            if (f.codec != nullptr && !made[f.codec->id]) {
                codes[f.codec->id] = Codes(f);
                made[f.codec->id] = true;
            }
    return codes;
}

using CodeTables = std::array<Codes, instrument::fields::codec_count>;

// Made once for the whole run; like the converters that fill it, not for more than one thread.
CodeTables& all_codes() {
    static CodeTables codes = make_codes();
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

template <std::size_t N>
constexpr std::array<Key, N> compact_keys_of(const std::array<std::string_view, N>& names) {
    std::array<Key, N> keys{};
    for (std::size_t i = 0; i < N; ++i)
        keys[i] = compact_key(names[i]);
    return keys;
}

template <std::size_t N>
constexpr std::array<Key, N> compact_keys_of(const std::array<Field, N>& fields) {
    std::array<Key, N> keys{};
    for (std::size_t i = 0; i < N; ++i)
        keys[i] = compact_key(fields[i].name);
    return keys;
}

constexpr auto compact_keys = compact_keys_of(detail::member_names);
constexpr Key size_key = compact_key(detail::source_size);
constexpr Key sha256_key = compact_key(detail::source_sha256);

// The first member of an object has no comma before it.
char* put_key(char* at, const Key& key, bool first) {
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

char* put_hex(char* at, std::span<const std::uint8_t> bytes) {
    *at++ = '"';
    at = instrument::put_hex_digits(at, bytes);
    *at++ = '"';
    return at;
}

// Ten bytes of a name, or the four of the magic; the zero bytes at the end are left out.
template <std::size_t N>
char* put_name(char* at, const std::array<char, N>& bytes) {
    std::string_view kept(bytes.data(), N);
    while (!kept.empty() && kept.back() == '\0')
        kept.remove_suffix(1);
    return instrument::json_form::put_bytes_text(at, kept);
}

template <std::size_t N>
constexpr std::size_t name_room() {
    return 2 + instrument::json_form::escaped_size * N;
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
    void member(const Key& key, std::string_view /*name*/) {
        at_ = put_key(at_, key, first_);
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
    void code(Codes& codes, unsigned raw, long stored) {
        at_ = put_form(at_, codes.form(raw, stored));
    }
    template <std::size_t N>
    void hex(const std::array<std::uint8_t, N>& bytes) {
        at_ = put_hex(at_, bytes);
    }
    template <std::size_t N>
    void name(const std::array<char, N>& bytes) {
        at_ = put_name(at_, bytes);
    }
    // A member whose whole text is made ahead in the slot of a key: key and value in one move.
    void whole_member(const Key& text) {
        at_ = put_key(at_, text, first_);
        first_ = false;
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
        this->member(compact_keys[static_cast<std::size_t>(member)], detail::name_of(member));
    }
    void member(const Key& key, std::string_view name) {
        if (!pretty_) {
            advance(put_key(room(std::tuple_size_v<Key>), key, first_));
            first_ = false;
            return;
        }
        next();
        put("\"");
        put(name);
        put("\": ");
    }
    // Begins an element of the array that is being written.
    void element() { next(); }

    void number(long value) { advance(put_number(room(number_room), value)); }
    void boolean(bool value) { put(value ? "true" : "false"); }
    void code(Codes& codes, unsigned raw, long stored) {
        advance(put_form(room(sizeof(Form)), codes.form(raw, stored)));
    }
    // Any number of bytes: a gap or a tail can be as long as a file.
    void hex(std::span<const std::uint8_t> bytes) {
        put("\"");
        for (std::size_t at = 0; at < bytes.size(); at += capacity / 2) {
            const auto piece = bytes.subspan(at, std::min(capacity / 2, bytes.size() - at));
            advance(instrument::put_hex_digits(room(2 * piece.size()), piece));
        }
        put("\"");
    }
    void text(std::string_view text) {
        if (2 + instrument::json_form::escaped_size * text.size() > capacity) {
            flush();
            sink_(instrument::json_form::quoted(text));
            return;
        }
        advance(instrument::json_form::put_text(
            room(2 + instrument::json_form::escaped_size * text.size()), text));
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

template <typename T>
constexpr bool is_structures = false;
template <typename T, std::size_t N>
constexpr bool is_structures<std::array<T, N>> = std::is_class_v<T>;

struct Tables;
const Tables& tables();

template <typename Out, typename Structure>
void write_object(Out& w, const Structure& structure, const Tables& t = tables());

// The value of a field that a whole number holds: its code's form, true or false, or the number.
template <typename Out, typename T>
[[gnu::always_inline]] inline void write_integral(Out& w, const Field& f, T member,
                                                  CodeTables& codes) {
    const long stored = instrument::fields::stored(f, member);
    switch (f.kind) {
    case Kind::coded: {
        const auto raw = static_cast<unsigned>(static_cast<std::make_unsigned_t<T>>(member));
        w.code(codes[f.codec->id], f.mask == 0 ? raw : static_cast<unsigned>(stored), stored);
        return;
    }
    case Kind::flag: w.boolean(stored != 0); return;
    default: w.number(stored + f.unit); return;
    }
}

// The whole member, behind its comma (,"volume":100), that a field of one byte makes of each
// value of that byte; a structure has a table for each such field, by its place in the list.
// Most members of an arrangement are such fields: each is then one move of a slot, made ahead
// by the same code that writes any other member, so that the text is the same.
using ByteMembers = std::array<Key, 256>;
template <std::size_t N>
using ByteTables = std::array<std::unique_ptr<const ByteMembers>, N>;

template <std::size_t N>
struct ByteTableMaker {
    const std::array<Key, N>& keys;
    ByteTables<N>& tables;
    CodeTables& codes;
    std::size_t index = 0;

    template <typename T>
    void operator()(const Field& f, const T& /*member*/) {
        const std::size_t at = index++;
        if constexpr (std::is_integral_v<T> && sizeof(T) == 1) {
            auto made = std::make_unique<ByteMembers>();
            for (unsigned byte = 0; byte < made->size(); ++byte) {
                // Room for the whole slots that the writer copies.
                std::array<char, 2 * std::tuple_size_v<Key>> text{};
                Compact c(put_key(text.data(), keys[at], false));
                write_integral(c, f, static_cast<T>(static_cast<std::uint8_t>(byte)), codes);
                const auto length = static_cast<std::size_t>(c.end() - text.data());
                // One that does not fit a slot is written member by member.
                if (length >= std::tuple_size_v<Key>) return;
                Key& slot = (*made)[byte];
                std::copy_n(text.begin(), length, slot.begin());
                slot.back() = static_cast<char>(length);
            }
            tables[at] = std::move(made);
        }
    }
};

// Writes each field that the library's walk hands it as a member of the object being written.
// Fields come in the order of their structure's list, whose keys are made ahead; a Compact
// writer takes the members of one-byte fields from their tables.
template <typename Out, std::size_t N>
struct FieldWriter {
    Out& w;
    const std::array<Key, N>& keys;
    const Tables& t;
    CodeTables& codes;
    const ByteTables<N>* byte_members = nullptr;
    std::size_t index = 0;

    template <typename T>
    [[gnu::always_inline]] inline void operator()(const Field& f, const T& member) {
        if constexpr (std::is_same_v<Out, Compact> && std::is_integral_v<T> && sizeof(T) == 1) {
            if (const ByteMembers* table = (*byte_members)[index].get(); table != nullptr) {
                ++index;
                w.whole_member((*table)[static_cast<std::uint8_t>(member)]);
                return;
            }
        }
        w.member(keys[index++], f.name);
        if constexpr (std::is_integral_v<T>) {
            write_integral(w, f, member, codes);
        } else if constexpr (is_structures<T>) {
            w.begin_array();
            for (const auto& element : member) {
                w.element();
                write_object(w, element, t);
            }
            w.end_array();
        } else if constexpr (std::is_same_v<typename T::value_type, char>) {
            w.name(member); // a text
        } else if (f.kind == Kind::number) {
            w.begin_array();
            for (const auto value : member) {
                w.element();
                w.number(long{value} + f.unit);
            }
            w.end_array();
        } else {
            w.hex(member);
        }
    }
};

template <typename Structure>
constexpr auto keys_of = compact_keys_of(instrument::fields::window_list);
template <>
constexpr auto keys_of<ArrHeader> = compact_keys_of(instrument::fields::header_list);
template <>
constexpr auto keys_of<ArrangementRecord> = compact_keys_of(instrument::fields::record_list);
template <>
constexpr auto keys_of<TrackEntry> = compact_keys_of(instrument::fields::track_list);

template <typename Structure>
constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(keys_of<Structure>)>>;

// Made once for the whole run, from the code tables, which are not for more than one thread.
template <typename Structure>
const ByteTables<field_count<Structure>>& byte_tables() {
    static const ByteTables<field_count<Structure>> tables = [] {
        ByteTables<field_count<Structure>> made;
        ByteTableMaker<field_count<Structure>> maker{keys_of<Structure>, made, all_codes()};
        const Structure any{};
        instrument::fields::map(maker, any);
        return made;
    }();
    return tables;
}

// What the writers look up, found once for the whole run.
struct Tables {
    CodeTables& codes = all_codes();
    const ByteTables<field_count<ArrHeader>>& header = byte_tables<ArrHeader>();
    const ByteTables<field_count<ArrangementRecord>>& record = byte_tables<ArrangementRecord>();
    const ByteTables<field_count<TrackEntry>>& track = byte_tables<TrackEntry>();
    const ByteTables<field_count<instrument::VelocityWindow>>& window =
        byte_tables<instrument::VelocityWindow>();

    template <typename Structure>
    const ByteTables<field_count<Structure>>& bytes() const {
        if constexpr (std::is_same_v<Structure, ArrHeader>)
            return header;
        else if constexpr (std::is_same_v<Structure, ArrangementRecord>)
            return record;
        else if constexpr (std::is_same_v<Structure, TrackEntry>)
            return track;
        else
            return window;
    }
};

const Tables& tables() {
    static const Tables found;
    return found;
}

// Inlined, so that a Compact's place stays in a register.
template <typename Out, typename Structure>
[[gnu::always_inline]] inline void write_object(Out& w, const Structure& structure,
                                                const Tables& t) {
    constexpr std::size_t count = field_count<Structure>;
    const ByteTables<count>* members = nullptr;
    if constexpr (std::is_same_v<Out, Compact>) members = &t.bytes<Structure>();
    FieldWriter<Out, count> writer{w, keys_of<Structure>, t, t.codes, members};
    w.begin_object();
    instrument::fields::map(writer, structure);
    w.end_object();
}

// The names and records, as far as they can be read; the line of the first failure, if any.
std::optional<std::string> write_table(Writer& w, ArrangementReader& reader,
                                       std::span<const std::uint8_t> bytes, std::string_view path) {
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
    w.member(Member::arrangements);
    w.begin_array();
    // Where the file holds every record, they are decoded where they lie, without the
    // reader's checks of each; else the reader meets the first that falls short, and says so.
    const int count = reader.count();
    const Tables& t = tables();
    if (!failure && count > 0 &&
        instrument::record_offset(reader.header(), count) <=
            static_cast<std::int64_t>(bytes.size())) {
        for (int i = 0; i < count; ++i) {
            const auto at = static_cast<std::size_t>(instrument::record_offset(reader.header(), i));
            const ArrangementRecord record =
                instrument::decode_arrangement(bytes.subspan(at).first<instrument::record_size>());
            w.element();
            if (w.pretty())
                write_object(w, record, t);
            else
                w.compact([&](Compact& c) { write_object(c, record, t); });
        }
    } else if (!failure || failure->kind == ReadError::Kind::cut_short) {
        for (int i = 0; i < count; ++i) {
            const auto record = reader.read_record(i);
            if (!record) {
                failure = record.error();
                break;
            }
            w.element();
            if (w.pretty())
                write_object(w, *record);
            else
                w.compact([&](Compact& c) { write_object(c, *record); });
        }
    }
    w.end_array();
    if (!failure) return std::nullopt;
    return instrument::message(path, *failure);
}

void write_source(Writer& w, const Origin& origin) {
    w.member(Member::source);
    w.begin_object();
    w.member(size_key, detail::source_size);
    w.number(static_cast<long>(origin.size));
    w.member(sha256_key, detail::source_sha256);
    w.text(instrument::sha256_text(origin.sha256));
    w.end_object();
}

void write_error(Writer& w, std::string_view line) {
    w.member(Member::error);
    w.text(line);
}

} // namespace

Origin origin_of(std::span<const std::uint8_t> bytes) {
    return {bytes.size(), instrument::sha256(bytes)};
}

std::string write_json(std::span<const std::uint8_t> bytes, std::string_view path, bool pretty,
                       const Sink& sink, const Settled& settled) {
    // Whether the bytes read so far were the file's: the first line that says otherwise is
    // the document's error, whatever else went wrong, since that may be only its echo.
    const auto cut = [&] { return settled ? settled() : std::string(); };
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
        write_object(w, header);
        const int count = reader.count();
        if (auto found = reader.find_names(); !found) {
            error = instrument::message(path, found.error());
        } else if (auto failure = write_table(w, reader, bytes, path)) {
            error = std::move(*failure);
        } else if (error = cut(); !error.empty()) {
            // Nothing more of the file is written.
        } else if (count > 0 && header.names_offset < static_cast<int>(instrument::header_size)) {
            // Read whole, but its bytes would not be one field's each.
            error = std::string(path) + " cannot be converted: its name table at offset " +
                    std::to_string(header.names_offset) + " lies inside the header";
        } else {
            const instrument::FileParts parts = instrument::file_parts(header, bytes.size());
            w.member(Member::gap);
            w.hex(bytes.subspan(instrument::header_size, parts.gap_size()));
            w.member(Member::tail);
            w.hex(bytes.subspan(parts.tail_begin));
            const Origin origin = origin_of(bytes);
            error = cut();
            if (error.empty()) write_source(w, origin);
        }
    }
    if (!error.empty()) {
        if (std::string line = cut(); !line.empty()) error = std::move(line);
        write_error(w, error);
    }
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
