// The editable whole file through its public header: parsing and writing back, the operations
// against files that the fixture writer makes for the expected result, slots, differences,
// fingerprints and checks.
#include "instrument/arrangement_file.hpp"
#include "instrument/instrument.hpp"
#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <span>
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

// On a refusal this records a failure and hands back an empty file, so the calling test runs on to
// its own checks. Dereferencing the refused result instead would throw BadExpectedAccess and hide
// the reason, which the failure text gives.
ArrangementFile parsed(const Bytes& bytes) {
    auto file = ArrangementFile::parse(bytes);
    if (!file) ADD_FAILURE() << instrument::message("file", file.error());
    return file ? *file : ArrangementFile();
}

// A file of plain arrangements named after the letters of names ("ABC": "A", "B", "C"), each
// with a tempo of its own, and gap and tail bytes of its own that the operations must keep.
fx::ArrangementFile model(const std::string& names) {
    // The table is put at 40 where the header ends at 32, which leaves a gap of 8 bytes. encoded()
    // fills exactly that stretch, so its loop bound and this offset have to change together.
    fx::ArrangementFile file;
    file.names_offset = 40;
    for (const char c : names) {
        file.names.emplace_back(1, c);
        file.records.push_back(fx::plain_arrangement(std::string(1, c)));
        // The tempo is the letter's character code, 65 for "A" and 66 for "B". A record that ends
        // up under the wrong name after an edit then shows in the bytes, even if its name was
        // carried along correctly.
        file.records.back().tempo = static_cast<std::uint8_t>(c);
    }
    return file;
}

// Turns a model into the bytes that the tests compare whole. Expected results go through here as
// well as inputs, so an operation passes only if it keeps the gap, the tail and the unexplained
// header bytes besides getting the arrangements right.
Bytes encoded(const fx::ArrangementFile& file) {
    // The gap runs over bytes 32 to 39 and gets 0xC0 to 0xC7, a different value in each, so that a
    // shifted or shortened gap is noticed as well as a zeroed one.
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
    // Samples that parse refuses are passed over here; the promise is that whatever it accepts
    // comes back byte for byte, odd sizes and stray bytes included.
    for (const fx::Sample& sample : fx::samples()) {
        const auto file = ArrangementFile::parse(sample.bytes);
        if (file) {
            EXPECT_EQ(file->bytes(), sample.bytes) << sample.name;
        }
    }
    // The one case that must be accepted: with a refusal, parsed() fails the test, so the loop
    // above cannot pass merely because parse refused everything.
    EXPECT_EQ(parsed(model_bytes("ABCD")).bytes(), model_bytes("ABCD"));
}

TEST(ArrangementFile, RefusesDamageWithTheDumpsLine) {
    // Two kinds of bad offset are kept apart: -1 cannot be reached at all, while a table at 0
    // could be read but overlaps the header, so it is refused for editing. verify() reports that
    // second file as a finding of its own.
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
        // This has to stop the test on a success, because the next line asks for the error, and
        // error() throws on a result that holds a value.
        ASSERT_FALSE(file) << c.sample;
        EXPECT_EQ(instrument::message("f", file.error()), c.line);
    }
}

TEST(ArrangementFile, NewFileHoldsTheMagicAndAnEmptyTableBehindTheHeader) {
    const ArrangementFile file;
    fx::ArrangementFile empty;
    EXPECT_EQ(file.bytes(), fx::encode(empty));
    // 32 is the header's own size, so a new file has no gap, and with names_size 0 it ends right
    // there.
    EXPECT_EQ(file.header().names_offset, 32);
    EXPECT_EQ(file.header().names_size, 0);
}

// Each operation on ABCD against the file that the fixture writer makes of the expected names.
TEST(ArrangementFile, OperationsGiveTheModelsBytes) {
    // The donor arrangements come from a second file, so inserting and placing them also shows
    // that records keep their content when they cross from one file to another.
    const ArrangementFile other = parsed(model_bytes("XY"));
    // The operations below capture this vector by reference, so it must live as long as the table
    // of cases. Their letters X and Y occur nowhere in ABCD, which makes each result readable as a
    // name string.
    const std::vector<Arrangement> xy = other.arrangements();
    // Positions count from 0. place() overwrites from its position and grows the file when it runs
    // out: XY at 3 turns ABCD into ABCXY. The target of move() counts in the list without the
    // moved ones: taking A out leaves BCD, and position 2 there gives BCAD. Moved arrangements
    // land in the order given, so 3 and 0 moved to the front give DABC.
    const struct {
        const char* what;
        std::function<instrument::Expected<void, EditError>(ArrangementFile&)> run;
        const char* expected;
    } cases[] = {
        {"remove first", [](auto& f) { return f.remove(std::vector{0}); }, "BCD"},
        {"remove some",
         [](auto& f) {
             // The positions come in falling order on purpose: B and D must go, whichever is named
             // first. Removing one at a time without adjusting the later position would go wrong
             // for some orders.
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
        {"insert self", [](auto& f) { return f.insert(1, f.arrangements(2, 2)); }, "ACDBCD"},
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
        {"replace one", [&](auto& f) { return f.replace(2, xy[0]); }, "ABXD"},
        {"insert one", [&](auto& f) { return f.insert(1, xy[1]); }, "AYBCD"},
    };
    for (const auto& c : cases) {
        // A fresh file for each case, so that a failing operation cannot spoil the start of the
        // next.
        ArrangementFile file = parsed(model_bytes("ABCD"));
        const auto done = c.run(file);
        // The text behind the assertion is evaluated only when it fails. That matters, since
        // asking a successful result for its error throws.
        ASSERT_TRUE(done) << c.what << ": " << instrument::message("f", done.error());
        fx::ArrangementFile expected = model(c.expected);
        for (std::size_t i = 0; i < expected.names.size(); ++i)
            if (expected.names[i] == "X" || expected.names[i] == "Y")
                expected.records[i].tempo = static_cast<std::uint8_t>(expected.names[i][0]);
        // Comparing the whole file also covers the header's names_size, which has to follow the
        // new count. For the case that removes all, the gap and the tail must still be there with
        // nothing between them.
        EXPECT_EQ(file.bytes(), encoded(expected)) << c.what;
    }
}

// An arrangement that an edit does not touch is written as it was read; one that changed, in
// whatever way, is written as it now is: the bytes read back as the file holds them.
TEST(ArrangementFile, WritesEveryChangedRecordAsItNowIs) {
    // A copy taken from another file and altered through its plain member, with no call that could
    // note the change. Its tempo was 65, so a writer that reused the bytes as read would give 65
    // back where 99 is expected.
    Arrangement changed = parsed(model_bytes("A"))[0];
    changed.record.tempo = 99;
    // The cases reach a changed record by different routes: through rename() and set(), by handing
    // in an altered copy, and by building a whole file from altered copies. Each route must lead
    // to the same writing rule.
    const struct {
        const char* what;
        std::function<instrument::Expected<void, EditError>(ArrangementFile&)> run;
    } cases[] = {
        {"rename", [](auto& f) { return f.rename(1, "New"); }},
        {"set tempo", [](auto& f) { return f.set(2, "tempo", "126"); }},
        {"set a track", [](auto& f) { return f.set(0, "tracks[1].volume", "3"); }},
        {"insert a changed copy", [&](auto& f) { return f.insert(1, changed); }},
        {"replace with a changed copy", [&](auto& f) { return f.replace(3, changed); }},
        {"place a changed copy",
         [&](auto& f) { return f.place(0, std::span<const Arrangement>(&changed, 1)); }},
        {"a changed copy of its own",
         [](auto& f) {
             // The copy goes back to the very place it came from, so matching by position or name
             // would wrongly take it for the untouched original.
             Arrangement own = f[2];
             own.record.transpose = 7;
             return f.replace(2, own);
         }},
        {"make of changed copies",
         [&](auto& f) {
             // make() takes the four parts of a file: header, gap, arrangements and tail. The
             // count stays the same here, so the header taken from f still fits the list it is
             // given.
             std::vector<Arrangement> all = f.arrangements();
             all[1].record.tempo = 42;
             auto made = ArrangementFile::make(f.header(), {f.gap().begin(), f.gap().end()}, all,
                                               {f.tail().begin(), f.tail().end()});
             if (made) f = *made;
             // Both branches become an Expected without a value: an empty one for success, or one
             // that takes over the error from make(). The error is asked for only when there is
             // one.
             return made ? instrument::Expected<void, EditError>{} : made.error();
         }},
    };
    for (const auto& c : cases) {
        ArrangementFile file = parsed(model_bytes("ABCD"));
        const auto done = c.run(file);
        ASSERT_TRUE(done) << c.what << ": " << instrument::message("f", done.error());
        // Reading back is the real check: file holds the changed values in memory either way, and
        // only its bytes tell whether they were written.
        const ArrangementFile back = parsed(file.bytes());
        // The counts have to agree before the loop indexes both files with the same i.
        ASSERT_EQ(back.count(), file.count()) << c.what;
        for (int i = 0; i < file.count(); ++i)
            EXPECT_TRUE(back[i] == file[i]) << c.what << ", arrangement " << i;
    }
}

TEST(ArrangementFile, RenameWritesTheTableAndTheRecord) {
    ArrangementFile file = parsed(model_bytes("ABC"));
    // "Bossa Nova" is exactly ten characters, the full width of a name, so this first case needs
    // no padding.
    ASSERT_TRUE(file.rename(1, "Bossa Nova"));
    fx::ArrangementFile expected = model("ABC");
    // A name is stored twice, in the table and in the record, and both copies have to change. The
    // model sets them separately, so a rename that reached just one of them would fail the
    // comparison.
    expected.names[1] = "Bossa Nova";
    expected.records[1].name = fx::name("Bossa Nova");
    EXPECT_EQ(file.bytes(), encoded(expected));
    ASSERT_TRUE(file.rename(2, "Jazz"));
    EXPECT_EQ(instrument::name_text(file[2].name), "Jazz      ") << "padded with blanks";
    EXPECT_EQ(instrument::shown_name(file[2].name), "Jazz") << "listed without them";
    EXPECT_EQ(file[2].record.name, file[2].name);
    ASSERT_TRUE(file.rename(2, "C"));
    // Renaming writes the padded form, so the expected entry is spelled out with its nine blanks
    // and not left as the model's bare "C".
    expected.names[2] = "C         ";
    expected.records[2].name = fx::name("C         ");
    // The refused names are an empty one, one of blanks alone, one of eleven characters, one with
    // a letter outside ASCII and one with a control character.
    for (const char* bad : {"", "   ", "Eleven char", "Caf\xc3\xa9", "tab\there"}) {
        const auto refused = file.rename(0, bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().kind, EditError::Kind::bad_name);
    }
    // Compared after all refusals, against the state the last good rename left: a refused name may
    // change neither the table nor the record.
    EXPECT_EQ(file.bytes(), encoded(expected));
}

// The one answer for where the gap ends and the tail begins, which parse, the checks, the JSON
// form and the difference all take.
TEST(FileParts, TheTablesPlaceEndsTheGapWhateverTheCount) {
    // The gap ends at names_offset, held between the header's end at 32 and the file's size: -5
    // gives 32, and 1000 in a file of 52 bytes gives 52. Each arrangement then takes 141 bytes, 10
    // for its table entry and 131 for its record. With 20 bytes of names at 40 the tail begins at
    // 40 + 2 * 141 = 322; with 10 at 32 it would be 173, cut to the size of 100.
    const struct {
        std::int32_t names_offset;
        std::int32_t names_size;
        std::uint64_t size;
        std::uint64_t gap_end;
        std::uint64_t tail_begin;
    } cases[] = {
        {32, 0, 32, 32, 32},    {32, 0, 52, 32, 32},    {40, 0, 52, 40, 40},
        {1000, 0, 52, 52, 52},  {0, 0, 52, 32, 32},     {-5, 0, 52, 32, 32},
        {40, 20, 400, 40, 322}, {32, 10, 100, 32, 100}, // cut short: clamped to the size
    };
    for (const auto& c : cases) {
        instrument::ArrHeader header{};
        header.names_offset = c.names_offset;
        header.names_size = c.names_size;
        const instrument::FileParts parts = instrument::file_parts(header, c.size);
        EXPECT_EQ(parts.gap_end, c.gap_end) << c.names_offset << " " << c.size;
        EXPECT_EQ(parts.tail_begin, c.tail_begin) << c.names_offset << " " << c.size;
    }
    // The same sums through a parsed file: 32 bytes of header, 8 of gap and 12 of tail make 52, as
    // in the row with the table at 40 and no names.
    const ArrangementFile file = parsed(fx::sample("gap-without-names"));
    EXPECT_EQ(file.gap().size(), 8U);
    EXPECT_EQ(file.tail().size(), 12U);
}

// What a walk can tell from a file's first bytes and its size.
TEST(Identify, TellsArrangementFilesOtherKindsAndForeignFiles) {
    using instrument::Identity;
    // foreign means that the start is not recognized, as with a wrong or lower-case magic. A file
    // with the right start whose numbers do not fit its size, such as one cut inside a record,
    // counts as instrument and not as arrangement.
    const std::map<std::string, Identity> kinds = {
        {"demo", Identity::arrangement},
        {"empty", Identity::foreign},
        {"one-byte", Identity::foreign},
        {"short-header", Identity::instrument},
        {"wrong-magic", Identity::foreign},
        {"lower-magic", Identity::foreign},
        {"header-only", Identity::instrument},
        {"cut-in-record", Identity::instrument},
        {"size-negative", Identity::arrangement},
        {"offset-negative", Identity::instrument},
        {"offset-past-end", Identity::instrument},
        {"gap-without-names", Identity::arrangement},
        {"more-than-64-names", Identity::arrangement},
        {"random-tail", Identity::instrument},
    };
    for (const auto& [name, kind] : kinds) {
        // The whole file is given first; the same answer must then come from its start alone.
        const Bytes bytes = fx::sample(name);
        EXPECT_EQ(instrument::identify(bytes), kind) << name;
        // The header and the size are enough.
        const std::span<const std::uint8_t> start(bytes.data(),
                                                  std::min(bytes.size(), instrument::header_size));
        // The full size is passed beside the short span, because the span's own length would make
        // every longer file look cut off.
        EXPECT_EQ(instrument::identify(start, bytes.size()), kind) << name;
    }
    instrument::FileHeader16 other{};
    instrument::init_file_header16(other);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&other);
    // A header of the other form, just initialized and with nothing behind it, is already enough
    // to be recognized; the next line cuts the same bytes to 15.
    EXPECT_EQ(instrument::identify(std::span(raw, sizeof other)), Identity::instrument);
    EXPECT_EQ(instrument::identify(std::span(raw, 15)), Identity::foreign) << "below any header";
    const std::string text = "a README, not the instrument's";
    EXPECT_EQ(instrument::identify(
                  std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
              Identity::foreign);
}

// set() through the field table: typed as the page takes texts, refused with the member's words.
TEST(ArrangementFile, SetTakesTypedTextsWithinTheFieldsRange) {
    using Record = instrument::ArrangementRecord;
    // Letters are taken in either case, so "p12" is P12 and "l5" is L05. Blanks around a number
    // are dropped, but a name keeps its leading blank and is padded to ten. A split point may be a
    // note or a number: Db4 is 61 and G9 is 127, so G#9 would be 128 and is refused just as "128"
    // is.
    const struct {
        const char* member;
        const char* text;
        std::function<bool(const Record&)> holds; // null: refused with the line below
        const char* refusal;
    } cases[] = {
        {"tempo", "126", [](const Record& r) { return r.tempo + instrument::tempo_offset == 126; },
         ""},
        {"tempo", " 300 ", nullptr, "f: tempo: 300 is not in 30..285"},
        {"tempo", "fast", nullptr, "f: tempo: \"fast\" is not a number"},
        {"split", "Db4", [](const Record& r) { return r.split == 61; }, ""},
        {"split", "60", [](const Record& r) { return r.split == 60; }, ""},
        {"split", "G9", [](const Record& r) { return r.split == 127; }, ""},
        {"split", "G#9", nullptr, "f: split: the highest split point is G9"},
        {"split", "128", nullptr, "f: split: the highest split point is G9"},
        {"style", "p12", [](const Record& r) { return r.style == instrument::style_value("P12"); },
         ""},
        {"style", "P99", nullptr, "f: style: \"P99\" is not a style label"},
        {"tracks[1].volume", "90", [](const Record& r) { return r.tracks[1].volume == 90; }, ""},
        {"tracks[7].pan", "l5",
         [](const Record& r) { return r.tracks[7].pan == instrument::pan_value("L05"); }, ""},
        {"tracks[2].program", "b21",
         [](const Record& r) { return r.tracks[2].program == instrument::slot_value("B21"); }, ""},
        {"tracks[0].muted", "true",
         [](const Record& r) { return (r.tracks[0].track_flags & instrument::muted_bit) != 0; },
         ""},
        {"tracks[0].oct", "-2", [](const Record& r) { return r.tracks[0].oct == -2; }, ""},
        {"tracks[3].wrap_around", "sty",
         [](const Record& r) { return r.tracks[3].wrap_around == -1; }, ""},
        {"vel_windows[1].top", "100", [](const Record& r) { return r.vel_windows[1].top == 100; },
         ""},
        {"drum_mapping[2]", "5",
         [](const Record& r) { return r.drum_mapping[2] + instrument::drum_offset == 5; }, ""},
        {"bytes_20", "0a0B",
         [](const Record& r) { return r.bytes_20[0] == 0x0A && r.bytes_20[1] == 0x0B; }, ""},
        {"name", " Bossa ",
         [](const Record& r) { return instrument::name_text(r.name) == " Bossa    "; }, ""},
        {"name", "   ", nullptr, "f: name: a name needs at least one character besides blanks"},
        {"tracks[8].volume", "1", nullptr, "f: tracks[8].volume: there are tracks[0] to tracks[7]"},
        {"tracks", "1", nullptr, "f: tracks: give one of tracks[0] to tracks[7]"},
        {"tracks[1].loudness", "1", nullptr, "f: tracks[1].loudness: tracks have no such member"},
        {"speed", "1", nullptr, "f: speed: an arrangement has no such member"},
    };
    for (const auto& c : cases) {
        // Two arrangements, so that a change to the second can be told from one that spills over
        // to the first.
        ArrangementFile file = parsed(model_bytes("AB"));
        const Bytes before = file.bytes();
        const auto set = file.set(1, c.member, c.text);
        // An empty function marks a case that must be refused. It is tested before holds is
        // called, since calling an empty std::function throws.
        if (c.holds == nullptr) {
            ASSERT_FALSE(set) << c.member << " " << c.text;
            EXPECT_EQ(instrument::message("f", set.error()), c.refusal);
            // A refused text must leave no trace: the bytes are compared whole, so a value stored
            // before its range was checked would show.
            EXPECT_EQ(file.bytes(), before) << c.member << " " << c.text;
            continue;
        }
        ASSERT_TRUE(set) << c.member << " " << c.text << ": "
                         << instrument::message("f", set.error());
        // The check looks at the stored member and not at a shown text, so offsets count: the
        // tempo 126 is stored less tempo_offset, and muting is a single bit of track_flags.
        EXPECT_TRUE(c.holds(file[1].record)) << c.member << " " << c.text;
        EXPECT_EQ(file[0], parsed(before)[0]) << c.member << ": another arrangement changed";
    }
    ArrangementFile file = parsed(model_bytes("AB"));
    EXPECT_EQ(file.set(1, "name", "Bossa").has_value(), true);
    EXPECT_EQ(instrument::listed_name(file[1].name), "Bossa") << "the table's name follows";
    // With two arrangements the positions are 0 and 1, so 2 is the first one outside.
    EXPECT_EQ(file.set(2, "tempo", "120").error().kind, EditError::Kind::no_such_position);
    // A text that shows the stored value keeps it: 128 is shown as A11, as 0 is.
    ASSERT_TRUE(file.set(1, "tracks[0].program", "128"));
    ASSERT_TRUE(file.set(1, "tracks[0].program", "a11"));
    // Reading the raw number is what tells the two apart; the shown label would be A11 for 0 as
    // well.
    EXPECT_EQ(file[1].record.tracks[0].program, 128);
}

// Using an error as a value throws BadExpectedAccess, which a program can catch.
TEST(Expected, HasValueValueOrAndADefinedMisuse) {
    const instrument::Expected<int, EditError> good = 5;
    const instrument::Expected<int, EditError> bad = EditError{EditError::Kind::bad_value, {}, "x"};
    EXPECT_TRUE(good.has_value());
    EXPECT_FALSE(bad.has_value());
    EXPECT_EQ(good.value_or(7), 5);
    EXPECT_EQ(bad.value_or(7), 7);
    // The cast to void discards the result openly: these lines are about the throw, and the value
    // is of no use.
    EXPECT_THROW((void)*bad, instrument::BadExpectedAccess);
    EXPECT_THROW((void)bad.value(), instrument::BadExpectedAccess);
    EXPECT_THROW((void)good.error(), instrument::BadExpectedAccess);
    // An error moves from a result of one type to one of another, here from int to void.
    // Operations that pass on the refusal of an inner step rely on this.
    const instrument::Expected<void, EditError> failed = bad.error();
    EXPECT_THROW(failed.value(), instrument::BadExpectedAccess);
    const instrument::Expected<void, EditError> done;
    EXPECT_THROW((void)done.error(), instrument::BadExpectedAccess);
}

TEST(ArrangementFile, NamesSizeFollowsTheCountAndKeepsItsRemainder) {
    // 35 counts 3 arrangements: one fewer is 25, one more 45.
    ArrangementFile odd = parsed(fx::sample("size-odd"));
    ASSERT_TRUE(odd.remove(std::vector{0}));
    EXPECT_EQ(odd.header().names_size, 25);
    // The two arrangements left are inserted again in front of themselves, so the count goes from
    // 2 to 4 and names_size from 25 to 45. The 5 left over stays, which a size computed as count
    // times 10 would lose.
    ASSERT_TRUE(odd.insert(0, odd.arrangements(0, 2)));
    EXPECT_EQ(odd.header().names_size, 45);
    // The uneven size must still be accepted when read again and lead to the same count and tail.
    EXPECT_EQ(parsed(odd.bytes()).bytes(), odd.bytes());
}

TEST(ArrangementFile, RefusalsLeaveTheFileAsItWas) {
    // One file serves all the cases, unlike in the tests of successful operations: since each must
    // leave it untouched, a case that changed it is caught by its own comparison.
    ArrangementFile file = parsed(model_bytes("ABCD"));
    const Bytes before = file.bytes();
    // These sit right at the borders. In a file of four, inserting at 4 appends but 5 is refused.
    // Moving two leaves two, so 2 is the last target and 3 is refused. A position named twice is a
    // different kind of error from one that does not exist.
    const struct {
        const char* what;
        std::function<instrument::Expected<void, EditError>(ArrangementFile&)> run;
        EditError::Kind kind;
    } cases[] = {
        {"remove twice",
         [](auto& f) {
             return f.remove(std::vector{1, 1});
         },
         EditError::Kind::bad_positions},
        {"remove outside", [](auto& f) { return f.remove(std::vector{4}); },
         EditError::Kind::no_such_position},
        {"move past",
         [](auto& f) {
             return f.move(std::vector{0, 1}, 3);
         },
         EditError::Kind::no_such_position},
        {"swap outside", [](auto& f) { return f.swap(0, -1); }, EditError::Kind::no_such_position},
        {"insert outside", [](auto& f) { return f.insert(5, f.arrangements()); },
         EditError::Kind::no_such_position},
    };
    for (const auto& c : cases) {
        const auto done = c.run(file);
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error().kind, c.kind) << c.what;
        EXPECT_EQ(file.bytes(), before) << c.what;
    }
    // A header whose count has wrapped cannot count one more; nor one past the largest.
    ArrangementFile negative = parsed(fx::sample("size-negative"));
    // The file counts no arrangements with its names_size of -25, so the message speaks of the 1
    // it would hold after the insert.
    const auto refused = negative.insert(0, file.arrangements(0, 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(instrument::message("f", refused.error()),
              "f: its header's names_size -25 cannot count 1 arrangements");
    ArrangementFile largest = parsed(fx::encode(fx::largest()));
    EXPECT_FALSE(largest.insert(0, file.arrangements(0, 1)));
}

TEST(Slots, PositionsAndLabels) {
    // Positions in texts run from 1, the index returned from 0. A label's letter counts 64 and its
    // first digit 8, so b23 is 64 + 8 + 2 = 74. Labels repeat: in a file of 200, A11 is both 1 and
    // 129 and is refused as unclear, while "129" is taken. dr1 fits eight positions in a file of
    // 600, of which the message lists three and counts five.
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
        {"A15", 4, -1, "A15: there is no such slot; the positions run 1 to 4"},
        {"A11", 0, -1, "A11: there is no such slot; the file has no arrangements"},
        {"A20", 4, -1, "\"A20\" is not a slot: each digit of a label runs 1 to 8 (A11 to D88)"},
        {"E11", 4, -1, "\"E11\" is not a slot: a label's letter runs A to D (A11 to D88)"},
        {"dr9", 600, -1, "\"dr9\" is not a slot: the drum kits' labels run Dr1 to Dr8"},
        {"A11", 200, -1, "A11 names positions 1 and 129: give the position"},
        {"A11", 1000, -1, "A11 names positions 1 and 129: give the position"},
        {"dr1", 600, -1, "dr1 names positions 513, 521, 529 and 5 more: give the position"},
        {"129", 200, 128, ""},
        {"Z9", 4, -1, "\"Z9\" is not a slot: a position from 1 or a label such as A11"},
        {"", 4, -1, "\"\" is not a slot: a position from 1 or a label such as A11"},
    };
    for (const auto& c : cases) {
        const auto slot = instrument::parse_position(c.text, c.positions);
        if (c.index >= 0) {
            ASSERT_TRUE(slot) << c.text;
            EXPECT_EQ(*slot, c.index) << c.text;
        } else {
            ASSERT_FALSE(slot) << c.text;
            EXPECT_EQ(slot.error().what, c.why);
        }
    }
    // The order of the text is kept and not sorted: A12 to A14 give 1, 2 and 3, then position 1
    // gives 0, and 5-6 gives 4 and 5.
    const auto list = instrument::parse_positions("A12-A14,1,5-6", 8);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector{1, 2, 3, 0, 4, 5}));
    // Checked range by range: named twice however long the list, without expanding it first.
    for (const char* twice : {"A12-A14,1,3-4", "2,2", "1-5,5"}) {
        const auto refused = instrument::parse_positions(twice, 8);
        ASSERT_FALSE(refused) << twice;
        EXPECT_TRUE(refused.error().what.ends_with(" is named twice")) << refused.error().what;
    }
    // With repeats allowed, the list keeps each mention: 2, 2 and 1-2 give 1, 1, 0, 1.
    const auto repeated = instrument::parse_positions("2,2,1-2", 8, instrument::Repeats::allowed);
    ASSERT_TRUE(repeated);
    EXPECT_EQ(*repeated, (std::vector{1, 1, 0, 1}));
    // Doubling 13 times gives 2^13 = 8192 copies of the full range, about 64 KB of text that names
    // 8192 * 32767 = 268427264 positions. Expanded to ints, that would take about a gigabyte.
    std::string many = "1-32767";
    for (int i = 0; i < 13; ++i)
        many += "," + many; // 8192 times
    // The steady clock cannot be set back or forward while the test runs, so the limit measures
    // elapsed time alone.
    const auto start = std::chrono::steady_clock::now();
    const auto refused = instrument::parse_positions(many, instrument::max_arrangements);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().what, "1 is named twice");
    // Allowing repeats lifts the check for duplicates but not the limit on the total, which again
    // has to be summed from the ranges before anything is expanded.
    const auto too_many = instrument::parse_positions(many, instrument::max_arrangements,
                                                      instrument::Repeats::allowed);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().what,
              "the slots name 268427264 arrangements; a file holds at most 32767");
    // A range has to run upwards; A14-A12 is refused and not turned round.
    EXPECT_FALSE(instrument::parse_positions("A14-A12", 8));
    // A comma at the end leaves an empty item behind it, which is refused like an empty text.
    EXPECT_FALSE(instrument::parse_positions("1,", 8));
    // In a file of 129, index 128 would share the label A11 with index 0, so its position is given
    // instead; index 64 has B11 to itself. A text made this way can be read back by
    // parse_position().
    EXPECT_EQ(instrument::position_label(128, 129), "129");
    EXPECT_EQ(instrument::position_label(64, 129), "B11");
}

TEST(Fingerprint, LeavesOutTheName) {
    const auto a = fx::plain_arrangement("One");
    auto b = fx::plain_arrangement("Two");
    EXPECT_EQ(instrument::fingerprint(a), instrument::fingerprint(b));
    // Comparing the bytes too shows that the fingerprints agree because what they cover is equal,
    // and not by a chance match.
    EXPECT_EQ(instrument::unnamed_bytes(a), instrument::unnamed_bytes(b));
    b.tempo = 1;
    EXPECT_NE(instrument::fingerprint(a), instrument::fingerprint(b));
    // A file's bytes give what their record gives.
    const auto bytes = instrument::encode_arrangement(b);
    EXPECT_EQ(instrument::fingerprint(bytes), instrument::fingerprint(b));
    EXPECT_EQ(instrument::unnamed_bytes(bytes), instrument::unnamed_bytes(b));
}

// Turns the findings into the lines a user reads, in the order verify() gives them, so the tests
// below fix both the wording and the order.
std::vector<std::string> findings(const Bytes& bytes) {
    std::vector<std::string> lines;
    for (const Finding& finding : instrument::verify(bytes))
        lines.push_back(instrument::message("f", finding));
    return lines;
}

TEST(Verify, FindsWhatNoInstrumentWrites) {
    using Lines = std::vector<std::string>;
    // A file with nothing odd in it must give no line at all; without this, a check that
    // complained about everything could pass unnoticed.
    EXPECT_EQ(findings(fx::encode(fx::plain_file(64))), Lines{});
    // The bundled example holds values of every kind that has no text.
    EXPECT_EQ(findings(fx::encode(fx::demo())),
              (Lines{"f: A12 Jazz Club: fill1_change 13 has no text (the dump shows \?\?\?)",
                     "f: A13 Latin: fill1_change 65535 has no text (the dump shows \?\?\?)",
                     "f: A13 Latin: tracks[3].program 576 has no text (the dump shows ??1)",
                     "f: A14: the name table says \"Rock\", the record \"Card Rock\"",
                     "f: A14 Card Rock: style 104 has no text (the dump shows style\?\?)"}));
    fx::ArrangementFile renamed = fx::plain_file(3);
    // Changing the table alone makes the two stored names disagree. The arrangement with the bad
    // fill is another one, so each finding has to carry the right label.
    renamed.names[0] = "X";
    renamed.records[1].fill2_change = 20;
    EXPECT_EQ(findings(fx::encode(renamed)),
              (Lines{"f: A11: the name table says \"X\", the record \"Arr 0\"",
                     "f: A12 Arr 1: fill2_change 20 has no text (the dump shows \?\?\?)"}));
    // A file that cannot be read gives a single line. With names_size -25 no arrangement is
    // counted, so the 3 * 141 = 423 bytes of records and names are reported as lying behind the
    // header. The count is kept in 16 bits: 655370 stands for 65537 names, and 65537 - 65536
    // leaves 1.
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
            // The wording is not checked here, just that something is reported, so a damaged
            // sample added to the catalogue is covered without a row of its own.
            EXPECT_FALSE(instrument::verify(sample.bytes).empty()) << sample.name;
        }
}

} // namespace
