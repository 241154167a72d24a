/*
 * Turns catalogue requests into JSON text for a caller that works through plain C functions and
 * one shared input buffer. The caller sizes the buffer, fills it, calls the query or the file
 * function with the length to read, then fetches the answer; the schema call needs no input. A
 * search is not run here: the answer carries the select texts and, apart from them, the values
 * that go with them. Input and answer are single globals, so each new request overwrites the last
 * answer.
 */
#include "web/catalogue.hpp"

#include "catalog/schema.hpp"
#include "catalog/seen.hpp"
#include "instrument/arrangement_file.hpp"
#include "instrument/query.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<char> input;
std::string answer;

int answered() { return static_cast<int>(answer.size()); }

std::string_view input_text(std::size_t length) {
    // A length beyond the buffer is cut to it: 10 asked of a 4-byte input reads 4.
    return {input.data(), std::min(length, input.size())};
}

void add_list(const std::vector<std::string>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) answer += ',';
        answer += instrument::json_text(texts[i]);
    }
}

// A column that where cannot ask: the line why.
std::string unasked(const instrument::Query& query) {
    if (!query.splits.empty()) return "split: is not in the catalogue";
    if (!query.programs.empty()) return "program: is not in the catalogue";
    if (!query.files.empty()) return "file: is not searched in the catalogue";
    return {};
}

} // namespace

extern "C" {

char* web_catalog_input(std::size_t size) {
    // May reallocate, so a pointer from an earlier call must not be used after this one.
    input.assign(size, '\0');
    return input.data();
}

const char* web_catalog_answer() { return answer.data(); }

int web_catalog_schema() {
    answer = "{\"version\":" + std::to_string(catalog::schema_version) + ",\"migrations\":[";
    const auto steps = catalog::migrations();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i > 0) answer += ',';
        answer += instrument::json_text(steps[i]);
    }
    answer += "]}";
    return answered();
}

int web_catalog_query(std::size_t length) {
    const auto parsed = instrument::parse_query(input_text(length));
    // A refused query still returns the answer's length, not a negative code; the caller tells it
    // by the "error" key.
    if (!parsed) {
        answer = "{\"error\":" + instrument::json_text(parsed.error().what) + "}";
        return answered();
    }
    // Refused rather than dropped, since a search without the condition would find more than was
    // asked.
    if (const std::string why = unasked(*parsed); !why.empty()) {
        answer =
            "{\"error\":" + instrument::json_text(why + ": name:, style: and tempo: are") + "}";
        return answered();
    }
    // A word alone is a name, as where's --name; several names, any of them.
    catalog::Query query{parsed->names, parsed->styles, {}};
    query.names.insert(query.names.end(), parsed->words.begin(), parsed->words.end());
    for (const auto& range : parsed->tempos)
        query.tempos.emplace_back(range.low, range.high);
    const catalog::Clauses clauses = catalog::clauses_of(query);
    answer = "{\"select\":" + instrument::json_text(catalog::where_select(clauses)) +
             ",\"places\":" + instrument::json_text(catalog::places_select) + ",\"values\":[";
    add_list(clauses.texts);
    for (std::size_t i = 0; i < clauses.numbers.size(); ++i) {
        // The texts come first, then the numbers, in one array: after two texts even number 0
        // needs a comma, but with no texts it opens the array.
        if (i > 0 || !clauses.texts.empty()) answer += ',';
        answer += std::to_string(clauses.numbers[i]);
    }
    answer += "]}";
    return answered();
}

int web_catalog_seen(std::size_t size) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(input.data()),
                                              std::min(size, input.size()));
    const catalog::SeenFile seen = catalog::seen_file({}, 0, {}, bytes);
    answer = "{\"sha256\":\"" + seen.sha256 + "\",\"fingerprint\":\"" +
             catalog::source_fingerprint(bytes) +
             "\",\"arrangements\":" + std::to_string(seen.arrangements) + ",\"placements\":[";
    // Each placement is an array without keys, so the order of these appends is what its reader
    // relies on.
    for (std::size_t i = 0; i < seen.placements.size(); ++i) {
        const catalog::Placement& p = seen.placements[i];
        if (i > 0) answer += ',';
        // Appended piece by piece: g++ 12 warns of a chain of + on a temporary.
        answer += '[';
        answer += std::to_string(p.position);
        answer += ',';
        answer += instrument::json_text(p.label);
        answer += ',';
        answer += instrument::json_text(p.name);
        // Quoted, because a reader that holds JSON numbers as doubles loses digits of integers
        // above 2^53.
        answer += ",\"";
        answer += std::to_string(p.content);
        answer += "\",";
        answer += instrument::json_text(p.style);
        answer += ',';
        answer += std::to_string(p.tempo);
        answer += ',';
        answer += instrument::json_text(p.split);
        answer += ']';
    }
    answer += "]}";
    return answered();
}
}
