// What a search asks of arrangements: one grammar for the page's library filter and for
// arrtool find's options, read and matched here.
//
// A query is terms; an arrangement answers it when it answers every column that the query names
// and holds every word:
//
//   WORD, "a phrase"   a column holds it: the path, the slot, the name, the style, the tempo or
//                      the split
//   name:TEXT          the name in the table or in the record holds TEXT (name:"slow dance")
//   style:S            the style is S, or of the family S: P2 is P21 to P28, P is every P style
//   tempo:N            the tempo is N beats per minute; tempo:LOW-HIGH, tempo:LOW- and
//                      tempo:-HIGH are ranges, their ends included
//   split:NOTE         the split is NOTE (C4)
//   program:P          a track's program is P (A21, Dr1)
//   file:TEXT          the path holds TEXT
//
// Case never matters. A column given twice means either (style:P21 style:P22 keeps both); a
// column with nothing behind it counts for nothing, as while one types it; a word before a
// colon that names no column is a word of its own (abc:d). A column's value may be a quoted
// phrase, and a quote is never part of a word.
#pragma once

#include "instrument/standard.hpp"

#include "instrument/arrangement.hpp"
#include "instrument/expected.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace instrument {

enum class Column : std::uint8_t { name, style, tempo, split, program, file };

// The column of that name (any case), or nothing.
std::optional<Column> column_named(std::string_view name);

// Beats per minute, both ends included.
struct TempoRange {
    long low = 0;
    long high = 0;

    bool operator==(const TempoRange&) const = default;
};

struct Query {
    std::vector<std::string> words;
    // Each column's terms, any one of which answers it; an empty list asks nothing.
    std::vector<std::string> names;
    std::vector<std::string> styles;
    std::vector<TempoRange> tempos;
    std::vector<std::string> splits;
    std::vector<std::string> programs;
    std::vector<std::string> files;

    bool operator==(const Query&) const = default;
};

// Why a text is no query: "tempo:fast: "fast" is not beats per minute ...".
struct QueryError {
    std::string what;

    bool operator==(const QueryError&) const = default;
};

// The query of a filter's text.
Expected<Query, QueryError> parse_query(std::string_view text);
// Adds one term of column, its value as the grammar takes it behind "column:" (as an option
// gives it, "--tempo 100-"); refused, with the words that say why without the column's name,
// where the value is not of the column or is empty.
Expected<void, QueryError> add_term(Query& query, Column column, std::string_view value);

// An arrangement as a query sees it: its bytes as a file holds them, so that only the fields a
// query asks about are read, and its place.
struct QueryEntry {
    std::string_view path; // the file's, as listings show it
    int index = 0;         // from 0, in a file of count arrangements (its slot's label)
    int count = 0;
    std::span<const std::uint8_t, name_size> table_name;
    std::span<const std::uint8_t, record_size> record;
};

bool matches(const Query& query, const QueryEntry& entry);

} // namespace instrument
