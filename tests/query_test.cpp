// The query grammar of searches through the library's public header: the page's filter text and
// arrtool find's options read into one query, matched on the bytes of the demo's arrangements.
#include "fixture/fixture.hpp"
#include "instrument/arrangement_file.hpp"
#include "instrument/query.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace fx = arrdump::fixture;
using instrument::ArrangementFile;

ArrangementFile parsed(const fx::Bytes& bytes) {
    auto file = ArrangementFile::parse(bytes);
    if (!file) ADD_FAILURE() << instrument::message("file", file.error());
    return file ? *file : ArrangementFile();
}

// The slots of file at path that answer query.
std::vector<std::string> found(const instrument::Query& query, const ArrangementFile& file,
                               std::string_view path = "lib/demo.arr") {
    std::vector<std::string> slots;
    for (int i = 0; i < file.count(); ++i)
        if (instrument::matches(query,
                                {path, i, file.count(), file.name_bytes(i), file.record_bytes(i)}))
            slots.push_back(instrument::position_label(i, file.count()));
    return slots;
}

using Slots = std::vector<std::string>;

// The demo: A11 Pop Ballad P11 120 C4, A12 Jazz Club D13 140 C-1, A13 Latin U2 285 G9, A14 Rock
// (its record: Card Rock) style?? 120 C5.
TEST(Query, ReadsTheFiltersTextAndMatchesEachColumn) {
    struct Case {
        const char* text;
        Slots slots;
    };
    const ArrangementFile demo = parsed(fx::encode(fx::demo()));
    for (const Case& c : std::initializer_list<Case>{
             {"tempo:130-", {"A12", "A13"}},
             {"tempo:-130", {"A11", "A14"}},
             {"tempo:120", {"A11", "A14"}},
             {"tempo:140-285", {"A12", "A13"}},
             {"tempo:60-80 tempo:280-", {"A13"}},
             {"style:p1", {"A11"}},
             {"style:P", {"A11"}},
             {"style:p11 style:d13", {"A11", "A12"}},
             {"style:U2", {"A13"}},
             {"name:\"jazz club\"", {"A12"}},
             {"name:card", {"A14"}},
             {"name:latin name:rock", {"A13", "A14"}},
             {"split:c-1", {"A12"}},
             {"jazz", {"A12"}},
             {"latin 285", {"A13"}},
             {"a13", {"A13"}},
             {"\"pop ballad\" P11", {"A11"}},
             {"file:DEMO", {"A11", "A12", "A13", "A14"}},
             {"file:other", {}},
             {"tempo: style:", {"A11", "A12", "A13", "A14"}},
             {"abc:def", {}},
             {"", {"A11", "A12", "A13", "A14"}},
         }) {
        const auto query = instrument::parse_query(c.text);
        ASSERT_TRUE(query) << c.text << ": " << query.error().what;
        EXPECT_EQ(found(*query, demo), c.slots) << c.text;
    }
}

TEST(Query, RefusesWhatNoColumnTakes) {
    struct Case {
        const char* text;
        const char* what;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"tempo:fast",
              "tempo:fast: \"fast\" is not a tempo: give beats per minute, N, LOW-HIGH, LOW- or "
              "-HIGH"},
             {"tempo:130-120", "tempo:130-120: \"130-120\": the first tempo is above the second"},
             {"tempo:-", "tempo:-: \"-\" is not a tempo: give beats per minute, N, LOW-HIGH, "
                         "LOW- or -HIGH"},
             {"Tempo:1-2-3", "Tempo:1-2-3: \"1-2-3\" is not a tempo: give beats per minute, N, "
                             "LOW-HIGH, LOW- or -HIGH"},
         }) {
        const auto query = instrument::parse_query(c.text);
        ASSERT_FALSE(query) << c.text;
        EXPECT_EQ(query.error().what, c.what);
    }
    instrument::Query query;
    EXPECT_FALSE(instrument::add_term(query, instrument::Column::style, ""));
    EXPECT_EQ(query, instrument::Query{});
}

// A track's program is a 16-bit field: Dr1 differs from A11 in its high byte alone.
TEST(Query, ReadsEachFieldWhole) {
    fx::ArrangementFile edited = fx::demo();
    edited.records[2].tracks[3].program = 0x200; // Dr1
    edited.records[1].style = 0x100 | 10;        // a style of no text, but for its low byte
    const ArrangementFile file = parsed(fx::encode(edited));
    const auto query = [](const char* text) {
        auto made = instrument::parse_query(text);
        EXPECT_TRUE(made) << text;
        return made ? *made : instrument::Query{};
    };
    // A11 plays a drum kit of its own.
    EXPECT_EQ(found(query("program:dr1"), file), (Slots{"A11", "A13"}));
    EXPECT_EQ(found(query("style:P23"), file), Slots{});
}

// Above 128 arrangements a label that two positions share is no slot's: the position is.
TEST(Query, NamesSlotsByTheOneLabelRule) {
    const ArrangementFile many = parsed(fx::encode(fx::plain_file(200)));
    EXPECT_EQ(instrument::position_label(128, 200), "129");
    EXPECT_EQ(instrument::position_label(0, 200), "1");
    EXPECT_EQ(instrument::position_label(71, 200), "72");
    EXPECT_EQ(instrument::position_label(72, 200), "B21");
    const auto word = instrument::parse_query("129");
    ASSERT_TRUE(word);
    const Slots slots = found(*word, many, "x");
    EXPECT_NE(std::find(slots.begin(), slots.end(), "129"), slots.end());
    EXPECT_EQ(std::find(slots.begin(), slots.end(), "A11"), slots.end());
}

} // namespace
