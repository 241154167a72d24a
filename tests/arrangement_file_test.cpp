// The editable whole file through its public header: parsing and writing back, the operations
// against files that the fixture writer makes for the expected result, slots, differences,
// fingerprints and checks.
#include "instrument/arrangement_file.hpp"
#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fx = arrdump::fixture;
using fx::Bytes;
using instrument::Arrangement;
using instrument::ArrangementFile;
using instrument::EditError;
using instrument::Finding;
using instrument::SlotChange;

ArrangementFile parsed(const Bytes& bytes) {
    auto file = ArrangementFile::parse(bytes);
    if (!file) ADD_FAILURE() << instrument::message("file", file.error());
    return file ? *file : ArrangementFile();
}

// A file of plain arrangements named after the letters of names ("ABC": "A", "B", "C"), each
// with a tempo of its own, and gap and tail bytes of its own that the operations must keep.
fx::ArrangementFile model(const std::string& names) {
    fx::ArrangementFile file;
    file.names_offset = 40;
    for (const char c : names) {
        file.names.emplace_back(1, c);
        file.records.push_back(fx::plain_arrangement(std::string(1, c)));
        file.records.back().tempo = static_cast<std::uint8_t>(c);
    }
    return file;
}

Bytes encoded(const fx::ArrangementFile& file) {
    Bytes bytes = fx::encode(file);
    // The gap and a tail, unlike the zeros that the fixture writer pads with.
    for (std::size_t i = instrument::header_size; i < 40; ++i)
        bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    bytes.insert(bytes.end(), {0xEE, 0x01, 0x02});
    // Header bytes that no field explains.
    bytes[5] = 0x55;
    bytes[30] = 0x77;
    return bytes;
}

Bytes model_bytes(const std::string& names) { return encoded(model(names)); }

TEST(ArrangementFile, ParsesAndWritesBackEveryFileItAccepts) {
    for (const fx::Sample& sample : fx::samples()) {
        const auto file = ArrangementFile::parse(sample.bytes);
        if (file) {
            EXPECT_EQ(file->bytes(), sample.bytes) << sample.name;
        }
    }
    EXPECT_EQ(parsed(model_bytes("ABCD")).bytes(), model_bytes("ABCD"));
}

TEST(ArrangementFile, RefusesDamageWithTheDumpsLine) {
    const struct {
        const char* sample;
        const char* line;
    } cases[] = {
        {"empty", "f is not a ZEVA arr file"},
        {"cut-in-record", "f is truncated: 1 of 3 arrangements read"},
        {"cut-in-name", "f is truncated: 0 of 3 arrangements read"},
        {"offset-negative", "f is damaged: the name table at offset -1 cannot be reached"},
        {"table-in-header",
         "f cannot be edited: its name table at offset 0 lies inside the header"},
    };
    for (const auto& c : cases) {
        const auto file = ArrangementFile::parse(fx::sample(c.sample));
        ASSERT_FALSE(file) << c.sample;
        EXPECT_EQ(instrument::message("f", file.error()), c.line);
    }
}

TEST(ArrangementFile, NewFileHoldsTheMagicAndAnEmptyTableBehindTheHeader) {
    const ArrangementFile file;
    fx::ArrangementFile empty;
    EXPECT_EQ(file.bytes(), fx::encode(empty));
    EXPECT_EQ(file.header().names_offset, 32);
    EXPECT_EQ(file.header().names_size, 0);
}

// Each operation on ABCD against the file that the fixture writer makes of the expected names.
TEST(ArrangementFile, OperationsGiveTheModelsBytes) {
    const ArrangementFile other = parsed(model_bytes("XY"));
    const std::vector<Arrangement> xy(other.arrangements().begin(), other.arrangements().end());
    const struct {
        const char* what;
        std::function<instrument::Result<void>(ArrangementFile&)> run;
        const char* expected;
    } cases[] = {
        {"remove first", [](auto& f) { return f.remove(std::vector{0}); }, "BCD"},
        {"remove some",
         [](auto& f) {
             return f.remove(std::vector{3, 1});
         },
         "AC"},
        {"remove all",
         [](auto& f) {
             return f.remove(std::vector{0, 1, 2, 3});
         },
         ""},
        {"insert front", [&](auto& f) { return f.insert(0, xy); }, "XYABCD"},
        {"insert end", [&](auto& f) { return f.insert(4, xy); }, "ABCDXY"},
        {"insert self", [](auto& f) { return f.insert(1, f.arrangements().subspan(2, 2)); },
         "ACDBCD"},
        {"place middle", [&](auto& f) { return f.place(1, xy); }, "AXYD"},
        {"place past end", [&](auto& f) { return f.place(3, xy); }, "ABCXY"},
        {"place at end", [&](auto& f) { return f.place(4, xy); }, "ABCDXY"},
        {"move forward", [](auto& f) { return f.move(std::vector{0}, 2); }, "BCAD"},
        {"move to end",
         [](auto& f) {
             return f.move(std::vector{0, 1}, 2);
         },
         "CDAB"},
        {"move in order given",
         [](auto& f) {
             return f.move(std::vector{3, 0}, 0);
         },
         "DABC"},
        {"swap", [](auto& f) { return f.swap(0, 3); }, "DBCA"},
        {"swap itself", [](auto& f) { return f.swap(2, 2); }, "ABCD"},
    };
    for (const auto& c : cases) {
        ArrangementFile file = parsed(model_bytes("ABCD"));
        const auto done = c.run(file);
        ASSERT_TRUE(done) << c.what << ": " << instrument::message("f", done.error());
        fx::ArrangementFile expected = model(c.expected);
        for (std::size_t i = 0; i < expected.names.size(); ++i)
            if (expected.names[i] == "X" || expected.names[i] == "Y")
                expected.records[i].tempo = static_cast<std::uint8_t>(expected.names[i][0]);
        EXPECT_EQ(file.bytes(), encoded(expected)) << c.what;
    }
}

TEST(ArrangementFile, RenameWritesTheTableAndTheRecord) {
    ArrangementFile file = parsed(model_bytes("ABC"));
    ASSERT_TRUE(file.rename(1, "Bossa Nova"));
    fx::ArrangementFile expected = model("ABC");
    expected.names[1] = "Bossa Nova";
    expected.records[1].name = fx::name("Bossa Nova");
    EXPECT_EQ(file.bytes(), encoded(expected));
    for (const char* bad : {"", "Eleven char", "Caf\xc3\xa9", "tab\there"}) {
        const auto refused = file.rename(0, bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().kind, EditError::Kind::bad_name);
    }
    EXPECT_EQ(file.bytes(), encoded(expected));
}

TEST(ArrangementFile, NamesSizeFollowsTheCountAndKeepsItsRemainder) {
    // 35 counts 3 arrangements: one fewer is 25, one more 45.
    ArrangementFile odd = parsed(fx::sample("size-odd"));
    ASSERT_TRUE(odd.remove(std::vector{0}));
    EXPECT_EQ(odd.header().names_size, 25);
    ASSERT_TRUE(odd.insert(0, odd.arrangements().subspan(0, 2)));
    EXPECT_EQ(odd.header().names_size, 45);
    EXPECT_EQ(parsed(odd.bytes()).bytes(), odd.bytes());
}

TEST(ArrangementFile, RefusalsLeaveTheFileAsItWas) {
    ArrangementFile file = parsed(model_bytes("ABCD"));
    const Bytes before = file.bytes();
    const struct {
        const char* what;
        std::function<instrument::Result<void>(ArrangementFile&)> run;
        EditError::Kind kind;
    } cases[] = {
        {"remove twice",
         [](auto& f) {
             return f.remove(std::vector{1, 1});
         },
         EditError::Kind::bad_slots},
        {"remove outside", [](auto& f) { return f.remove(std::vector{4}); },
         EditError::Kind::no_such_slot},
        {"move past",
         [](auto& f) {
             return f.move(std::vector{0, 1}, 3);
         },
         EditError::Kind::no_such_slot},
        {"swap outside", [](auto& f) { return f.swap(0, -1); }, EditError::Kind::no_such_slot},
        {"insert outside", [](auto& f) { return f.insert(5, f.arrangements()); },
         EditError::Kind::no_such_slot},
    };
    for (const auto& c : cases) {
        const auto done = c.run(file);
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error().kind, c.kind) << c.what;
        EXPECT_EQ(file.bytes(), before) << c.what;
    }
    // A header whose count has wrapped cannot count one more; nor one past the largest.
    ArrangementFile negative = parsed(fx::sample("size-negative"));
    const auto refused = negative.insert(0, file.arrangements().subspan(0, 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(instrument::message("f", refused.error()),
              "f: its header's names_size -25 cannot count 1 arrangements");
    ArrangementFile largest = parsed(fx::encode(fx::largest()));
    EXPECT_FALSE(largest.insert(0, file.arrangements().subspan(0, 1)));
}

TEST(Slots, PositionsAndLabels) {
    const struct {
        const char* text;
        int positions;
        int index; // -1: refused
        const char* why;
    } cases[] = {
        {"1", 4, 0, ""},
        {"4", 4, 3, ""},
        {"5", 4, -1, "5: there is no such slot; the positions run 1 to 4"},
        {"0", 4, -1, "0: there is no such slot; the positions run 1 to 4"},
        {"A11", 4, 0, ""},
        {"a14", 4, 3, ""},
        {"b23", 100, 74, ""},
        {"A15", 4, -1, "A15: there is no such slot in 4 positions"},
        {"A11", 200, -1, "A11 names positions 1 and 129: give the position"},
        {"A11", 1000, -1, "A11 names positions 1 and 129: give the position"},
        {"dr1", 600, -1, "dr1 names positions 513, 521, 529 and 5 more: give the position"},
        {"129", 200, 128, ""},
        {"Z9", 4, -1, "\"Z9\" is not a slot: a position from 1 or a label such as A11"},
        {"", 4, -1, "\"\" is not a slot: a position from 1 or a label such as A11"},
    };
    for (const auto& c : cases) {
        const auto slot = instrument::parse_slot(c.text, c.positions);
        if (c.index >= 0) {
            ASSERT_TRUE(slot) << c.text;
            EXPECT_EQ(*slot, c.index) << c.text;
        } else {
            ASSERT_FALSE(slot) << c.text;
            EXPECT_EQ(slot.error().what, c.why);
        }
    }
    const auto list = instrument::parse_slots("A12-A14,1,3-4", 8);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector{1, 2, 3, 0, 2, 3}));
    EXPECT_FALSE(instrument::parse_slots("A14-A12", 8));
    EXPECT_FALSE(instrument::parse_slots("1,", 8));
    EXPECT_EQ(instrument::slot_name(128, 129), "129");
    EXPECT_EQ(instrument::slot_name(64, 129), "B11");
}

TEST(Fingerprint, LeavesOutTheName) {
    const auto a = fx::plain_arrangement("One");
    auto b = fx::plain_arrangement("Two");
    EXPECT_EQ(instrument::fingerprint(a), instrument::fingerprint(b));
    EXPECT_EQ(instrument::unnamed_bytes(a), instrument::unnamed_bytes(b));
    b.tempo = 1;
    EXPECT_NE(instrument::fingerprint(a), instrument::fingerprint(b));
}

std::vector<std::string> findings(const Bytes& bytes) {
    std::vector<std::string> lines;
    for (const Finding& finding : instrument::verify(bytes))
        lines.push_back(instrument::message("f", finding));
    return lines;
}

TEST(Verify, FindsWhatNoInstrumentWrites) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(findings(fx::encode(fx::plain_file(64))), Lines{});
    // The bundled example holds values of every kind that has no text.
    EXPECT_EQ(findings(fx::encode(fx::demo())),
              (Lines{"f: A12 Jazz Club: fill1_change 13 has no text (the dump shows \?\?\?)",
                     "f: A13 Latin: fill1_change 65535 has no text (the dump shows \?\?\?)",
                     "f: A13 Latin: tracks[3].program 576 has no text (the dump shows ??1)",
                     "f: A14: the name table says \"Rock\", the record \"Card Rock\"",
                     "f: A14 Card Rock: style 104 has no text (the dump shows style\?\?)"}));
    fx::ArrangementFile renamed = fx::plain_file(3);
    renamed.names[0] = "X";
    renamed.records[1].fill2_change = 20;
    EXPECT_EQ(findings(fx::encode(renamed)),
              (Lines{"f: A11: the name table says \"X\", the record \"Arr 0\"",
                     "f: A12 Arr 1: fill2_change 20 has no text (the dump shows \?\?\?)"}));
    const struct {
        const char* sample;
        Lines lines;
    } cases[] = {
        {"empty", {"f is not a ZEVA arr file"}},
        {"cut-in-record", {"f is truncated: 1 of 3 arrangements read"}},
        {"offset-negative", {"f is damaged: the name table at offset -1 cannot be reached"}},
        {"size-odd", {"f: header: names_size 35 is no multiple of 10"}},
        {"size-negative",
         {"f: header: names_size -25 is negative", "f: 423 bytes behind the header"}},
        {"size-wraps-to-1", {"f: header: names_size 655370 counts 1 arrangements, not 65537"}},
        {"more-than-64-names", {"f: 16 bytes between the header and the name table"}},
        {"table-in-header", {"f: header: names_offset 0 puts the name table inside the header"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findings(fx::sample(c.sample)), c.lines) << c.sample;
    // Every file of the catalogue but the sound ones is flagged.
    for (const fx::Sample& sample : fx::samples())
        if (sample.name != "demo" && sample.name != "size-640") {
            EXPECT_FALSE(instrument::verify(sample.bytes).empty()) << sample.name;
        }
}

} // namespace
