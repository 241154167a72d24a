// The catalogue's schema and the SQL of its questions, apart from SQLite itself: the one text
// that the commands' catalogue (catalog.cpp) and the page (web/page_catalog.cpp, which runs it
// through SQLite's own WebAssembly) both run, so that the page makes a catalogue as arrtool
// does and answers a search with the rows of `arrtool where`.
#pragma once

#include "catalog/catalog.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace catalog {

// One step a version: the step at index N makes version N + 1 of version N. A new version adds
// a step and never changes an old one, so every earlier file migrates.
std::span<const char* const> migrations();

// The clauses of a query over arrangement a, with the values to bind in order: texts, then
// numbers.
struct Clauses {
    std::string sql;
    std::vector<std::string> texts;
    std::vector<std::int64_t> numbers;
};
Clauses clauses_of(const Query& query);

// where's arrangements: content, content again, style, tempo, split, in where's order.
std::string where_select(const Clauses& clauses);
// The places of arrangement ?1: the address as walks print it, position, label, name, last
// seen, gone (0 or 1), those still there first.
extern const char* const places_select;
// The addresses of the files, not gone, that hold an arrangement the clauses find.
std::string sets_select(const Clauses& clauses);

// A LIKE pattern that finds text as it stands, '\' escaping the pattern's own characters.
std::string like_escaped(std::string_view text);

} // namespace catalog
