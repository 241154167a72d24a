// The query grammar of searches, and its match on an arrangement's bytes.
#include "instrument/query.hpp"

#include "instrument/arrangement_file.hpp"
#include "instrument/fields.hpp"
#include "instrument/instrument.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <utility>

namespace instrument {
namespace {

// Turns a typed filter into a Query and tests one arrangement's raw bytes against it. parse_query
// cuts the text into tokens and add_term files each under its column; a token with no known column
// becomes a free word. matches then reads the entry through Columns, which converts stored numbers
// to their labels on demand. Terms for one column are alternatives, while different columns and
// all the free words must hold together. Letter case is ignored throughout.
constexpr std::array<std::pair<std::string_view, Column>, 6> column_names{{
    {"name", Column::name},
    {"style", Column::style},
    {"tempo", Column::tempo},
    {"split", Column::split},
    {"program", Column::program},
    {"file", Column::file},
}};

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(char a, char b) { return folded(a) == folded(b); }

bool holds(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(), same_ignoring_case) !=
           text.end();
}

// The length test must come first: std::equal walks the whole of part and would read past the end
// of a shorter text.
bool begins_with(std::string_view text, std::string_view part) {
    return text.size() >= part.size() &&
           std::equal(part.begin(), part.end(), text.begin(), same_ignoring_case);
}

bool equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && begins_with(a, b);
}

QueryError refusal(std::string what) { return QueryError{std::move(what)}; }

std::string quoted(std::string_view text) {
    std::string out(1, '"');
    out.append(text).push_back('"');
    return out;
}

// A tempo's number: digits alone, or nothing.
std::optional<long> beats(std::string_view text) {
    long value = 0;
    // from_chars accepts a minus sign for a signed type, so the first character is tested here and
    // "-5" gives nothing.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Splits at the first dash only: "100-120-130" leaves "120-130" as the top, which beats() refuses.
// Without a dash both ends are the same text, so "120" becomes 120 to 120.
Expected<TempoRange, QueryError> tempo_range(std::string_view text) {
    const std::size_t dash = text.find('-');
    const std::string_view first = text.substr(0, dash);
    const std::string_view second = dash == std::string_view::npos ? first : text.substr(dash + 1);
    // An end left out is open: "100-" has no top, "-100" no bottom.
    const auto low =
        first.empty() && dash != std::string_view::npos ? std::optional<long>(0) : beats(first);
    // The top is open only when a bottom was given. A lone "-" gets 0 for its bottom, but its
    // empty top goes to beats(), which gives nothing, so it is refused.
    const auto high = second.empty() && dash != std::string_view::npos && !first.empty()
                          ? std::optional<long>(LONG_MAX)
                          : beats(second);
    if (!low || !high)
        return refusal(quoted(text) +
                       " is not a tempo: give beats per minute, N, LOW-HIGH, LOW- or -HIGH");
    if (*low > *high) return refusal(quoted(text) + ": the first tempo is above the second");
    return TempoRange{*low, *high};
}

// A name's text, up to a zero byte.
std::string_view name_text(std::span<const std::uint8_t> bytes) {
    // Reads name_size bytes whatever the span's own size, so the caller must pass at least that
    // many. A name that fills them with no zero byte is taken whole.
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), name_size);
    return all.substr(0, all.find('\0'));
}

namespace f = fields;

// The columns of an entry, each read only once asked for.
class Columns {
  public:
    explicit Columns(const QueryEntry& entry) : entry_(entry) {}

    // The record stores the tempo less its unit, which is added back here so that ranges compare
    // in beats per minute.
    long tempo() const {
        return f::stored_in(entry_.record, f::record::tempo) + f::record::tempo.unit;
    }
    std::string_view style() const {
        if (!style_)
            style_ = style_text(
                static_cast<std::int16_t>(f::stored_in(entry_.record, f::record::style)));
        return *style_;
    }
    std::string_view split() const {
        if (!split_)
            split_ = note_octave_text(
                static_cast<std::int16_t>(f::stored_in(entry_.record, f::record::split)), -1);
        return *split_;
    }
    std::string_view table_name() const { return name_text(entry_.table_name); }
    std::string_view record_name() const {
        return name_text(entry_.record.subspan(f::record::name.offset, name_size));
    }
    bool named(std::string_view text) const {
        return holds(table_name(), text) || holds(record_name(), text);
    }
    // Steps through the tracks in the record's bytes, stride bytes apart, and stops at the first
    // whose program label equals text. Part of a label finds nothing.
    bool has_program(std::string_view text) const {
        const f::Field& tracks = f::record::tracks;
        for (std::size_t t = 0; t < tracks.count; ++t) {
            const auto track = entry_.record.subspan(tracks.offset + t * tracks.stride);
            if (equal(slot_text(static_cast<std::int16_t>(f::stored_in(track, f::track::program))),
                      text))
                return true;
        }
        return false;
    }
    // Tries the path and names first and converts numbers only when those fail. The tempo is
    // compared as digits, so the word "12" finds both 120 and 112.
    bool holds_word(std::string_view word) const {
        if (holds(entry_.path, word) || named(word) || holds(style(), word) || holds(split(), word))
            return true;
        if (!slot_) slot_ = position_label(entry_.index, entry_.count);
        return holds(*slot_, word) || holds(std::to_string(tempo()), word);
    }
    std::string_view path() const { return entry_.path; }

  private:
    const QueryEntry& entry_;
    // The converters' texts live in their own buffers until the next call: kept as strings.
    mutable std::optional<std::string> style_;
    mutable std::optional<std::string> split_;
    mutable std::optional<std::string> slot_;
};

// An empty list sets no condition and passes, so a query with no terms matches every entry.
template <typename T, typename Test>
bool any_or_none(const std::vector<T>& terms, Test test) {
    return terms.empty() || std::any_of(terms.begin(), terms.end(), test);
}

// One word or phrase of a filter, from at on, and where it ends.
struct Token {
    std::string_view column; // before a colon, where one is
    std::string_view value;
    std::string word; // the whole token as a word, quotes taken out
};

bool word_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The value at the start of text: a phrase up to its closing quote (or the end), else the run
// up to a blank. Gives the value and what it took of text.
std::pair<std::string_view, std::size_t> value_at(std::string_view text) {
    if (!text.empty() && text.front() == '"') {
        const std::size_t close = text.find('"', 1);
        if (close == std::string_view::npos) return {text.substr(1), text.size()};
        // Both quotes count as taken though neither is in the value: for "ab" with its quotes,
        // close is 3, the value has 2 characters and 4 are used.
        return {text.substr(1, close - 1), close + 1};
    }
    const std::size_t end = std::min(
        static_cast<std::size_t>(std::find_if(text.begin(), text.end(), blank) - text.begin()),
        text.size());
    return {text.substr(0, end), end};
}

// A column is read only when a colon directly follows the word characters. For tempo:100-120 the
// name ends at 5, the value takes 7 characters from 6 on, and used becomes 13. column and value
// are views into text, so they last only as long as the characters behind it.
Token token_at(std::string_view text, std::size_t& used) {
    Token token;
    std::size_t name_end = 0;
    while (name_end < text.size() && word_character(text[name_end]))
        ++name_end;
    std::string_view rest = text;
    if (name_end > 0 && name_end < text.size() && text[name_end] == ':') {
        token.column = text.substr(0, name_end);
        rest = text.substr(name_end + 1);
    }
    const auto [value, taken] = value_at(rest);
    token.value = value;
    used = static_cast<std::size_t>(rest.data() - text.data()) + taken;
    // The column and colon stay in the word, so that foo:bar, whose column is unknown, is searched
    // for as it was typed.
    for (const char c : text.substr(0, used))
        if (c != '"') token.word += c;
    return token;
}

} // namespace

std::optional<Column> column_named(std::string_view name) {
    for (const auto& [word, column] : column_names)
        if (equal(word, name)) return column;
    return std::nullopt;
}

// On a refusal the query is left as it was. A second term for a column joins the first instead of
// replacing it.
Expected<void, QueryError> add_term(Query& query, Column column, std::string_view value) {
    if (value.empty()) return refusal("give a value");
    switch (column) {
    case Column::tempo: {
        auto range = tempo_range(value);
        if (!range) return range.error();
        query.tempos.push_back(*range);
        return {};
    }
    case Column::name: query.names.emplace_back(value); break;
    case Column::style: query.styles.emplace_back(value); break;
    case Column::split: query.splits.emplace_back(value); break;
    case Column::program: query.programs.emplace_back(value); break;
    case Column::file: query.files.emplace_back(value); break;
    }
    return {};
}

Expected<Query, QueryError> parse_query(std::string_view text) {
    Query query;
    while (true) {
        while (!text.empty() && blank(text.front()))
            text.remove_prefix(1);
        if (text.empty()) break;
        std::size_t used = 0;
        Token token = token_at(text, used);
        // The leading blanks are gone, so token_at() has taken at least one character and the loop
        // comes to an end.
        text.remove_prefix(used);
        const auto column = token.column.empty() ? std::nullopt : column_named(token.column);
        if (!column) {
            if (!token.word.empty()) query.words.push_back(std::move(token.word));
            continue;
        }
        if (token.value.empty()) continue; // "tempo:" while it is being typed
        // The message is led by the term as read: tempo:abc gives tempo:abc: "abc" is not a tempo,
        // and so on.
        if (auto added = add_term(query, *column, token.value); !added)
            return refusal(std::string(token.column).append(":").append(token.value).append(": ") +
                           added.error().what);
    }
    return query;
}

// With tempo:100-120 tempo:140 rock, an entry at 110 or 140 goes on to the word, and one at 130 is
// turned down before any label is converted.
bool matches(const Query& query, const QueryEntry& entry) {
    const Columns columns(entry);
    // The cheapest first: a search by tempo reads one byte of most records.
    if (!any_or_none(query.tempos, [&](const TempoRange& range) {
            const long tempo = columns.tempo();
            return tempo >= range.low && tempo <= range.high;
        }))
        return false;
    // A style's family is the start of its label: P2 for P21 to P28.
    return any_or_none(query.styles,
                       [&](const std::string& s) { return begins_with(columns.style(), s); }) &&
           any_or_none(query.splits,
                       [&](const std::string& s) { return equal(columns.split(), s); }) &&
           any_or_none(query.programs,
                       [&](const std::string& p) { return columns.has_program(p); }) &&
           any_or_none(query.names, [&](const std::string& n) { return columns.named(n); }) &&
           any_or_none(query.files,
                       [&](const std::string& p) { return holds(columns.path(), p); }) &&
           std::all_of(query.words.begin(), query.words.end(),
                       [&](const std::string& w) { return columns.holds_word(w); });
}

} // namespace instrument
