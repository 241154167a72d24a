// The page's catalogue calls (web/catalogue.hpp), natively: the schema is the commands' own,
// a search asks the SQL of where with its values in where's order (and refuses what where cannot
// ask), and a file's record is the scan's for the same bytes.
#include "catalog/schema.hpp"
#include "catalog/seen.hpp"
#include "fixture/fixture.hpp"
#include "instrument/sha256.hpp"
#include "web/catalogue.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

using arrdump::fixture::Bytes;
using arrdump::fixture::encode;
using Tree = nlohmann::json;

// The call that makes the answer runs as the argument, so the text is read only once that call has
// filled it. The length must not be negative: turned into a size it would be enormous.
Tree answer(int length) {
    return Tree::parse(std::string(web_catalog_answer(), static_cast<std::size_t>(length)));
}

// Takes file bytes and text alike, and returns the length so that the call needing the input can
// be wrapped straight around it.
template <typename Range>
std::size_t put(const Range& bytes) {
    std::copy(bytes.begin(), bytes.end(), web_catalog_input(bytes.size()));
    return bytes.size();
}

TEST(WebCatalog, TheSchemaIsTheCommands) {
    const Tree schema = answer(web_catalog_schema());
    EXPECT_EQ(schema["version"], catalog::schema_version);
    const auto steps = catalog::migrations();
    // Ends the test on a different count, since the loop below indexes the constant JSON array
    // without a bounds check.
    ASSERT_EQ(schema["migrations"].size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(schema["migrations"][i], steps[i]);
}

TEST(WebCatalog, ASearchIsWheresQuery) {
    struct Case {
        std::string_view text;
        catalog::Query query; // as where's options give it
    };
    // A query's three lists are names, styles and tempo ranges. An open low end becomes 0, so
    // tempo:-90 is {0, 90}. In the last case the name: text comes before the bare words although
    // it was typed between them, giving x, ballad, 100%.
    const Case cases[] = {
        {"", {}},
        {"ballad", {{"ballad"}, {}, {}}},
        {"name:\"pop ballad\" tempo:100-130", {{"pop ballad"}, {}, {{100, 130}}}},
        {"style:p1 style:P22 tempo:-90", {{}, {"p1", "P22"}, {{0, 90}}}},
        {"ballad name:x 100%", {{"x", "ballad", "100%"}, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const Tree asked = answer(web_catalog_query(put(c.text)));
        // An error answer has no select, places or values to compare, so the case stops here and
        // shows the answer.
        ASSERT_FALSE(asked.contains("error")) << asked.dump();
        const catalog::Clauses clauses = catalog::clauses_of(c.query);
        EXPECT_EQ(asked["select"], catalog::where_select(clauses));
        EXPECT_EQ(asked["places"], catalog::places_select);
        // One flat array holds the texts first and the numbers behind them; a different order
        // would bind values to the wrong placeholders of the statement.
        Tree values = Tree::array();
        for (const auto& text : clauses.texts)
            values.push_back(text);
        for (const auto number : clauses.numbers)
            values.push_back(number);
        EXPECT_EQ(asked["values"], values);
    }
    // The first three name columns that where has no option for; the last names a known column
    // with a value that is no tempo.
    for (const std::string_view refused : {"split:c4", "program:A21", "file:gig", "tempo:fast"}) {
        SCOPED_TRACE(std::string(refused));
        EXPECT_TRUE(answer(web_catalog_query(put(refused))).contains("error"));
    }
}

TEST(WebCatalog, AFilesRecordIsTheScans) {
    const Bytes demo = encode(arrdump::fixture::demo());
    const catalog::SeenFile scanned = catalog::seen_file({}, 0, {}, demo);
    const Tree seen = answer(web_catalog_seen(put(demo)));
    EXPECT_EQ(seen["sha256"], scanned.sha256);
    EXPECT_EQ(seen["fingerprint"], catalog::source_fingerprint(demo));
    EXPECT_EQ(seen["arrangements"], scanned.arrangements);
    ASSERT_EQ(seen["placements"].size(), scanned.placements.size());
    for (std::size_t i = 0; i < scanned.placements.size(); ++i) {
        const catalog::Placement& p = scanned.placements[i];
        // The content key is compared as decimal text: a JavaScript number holds integers exactly
        // only up to 2^53, and the key has 64 bits.
        EXPECT_EQ(seen["placements"][i],
                  Tree::array({p.position, p.label, p.name, std::to_string(p.content), p.style,
                               p.tempo, p.split}));
    }
    // Bytes of another kind: their digest, and no arrangements.
    const std::string other = "not an arrangement file\n";
    const Tree foreign = answer(web_catalog_seen(put(other)));
    // The answer is still a full record and not an error; only the count of -1 tells that the
    // bytes are no arrangement file.
    EXPECT_EQ(foreign["arrangements"], -1);
    EXPECT_TRUE(foreign["placements"].empty());
    EXPECT_EQ(foreign["sha256"],
              instrument::sha256_text(instrument::sha256(
                  std::span(reinterpret_cast<const std::uint8_t*>(other.data()), other.size()))));
}

} // namespace
