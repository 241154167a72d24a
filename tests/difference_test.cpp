// The difference of two files through the library's public header: what each operation is told
// as (one line for one operation), that applying it gives the second file byte for byte, and the
// JSON values that arrtool apply reads back.
#include "fixture/fixture.hpp"
#include "instrument/arrangement_file.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fx = arrdump::fixture;
using fx::Bytes;
using instrument::ArrangementFile;
using instrument::EditError;
using instrument::JsonValue;
using Lines = std::vector<std::string>;

// ADD_FAILURE records the failure without returning, as a function with a result has to; the
// caller then goes on with an empty file, so a parse error may be followed by further failures
// that stem from it.
ArrangementFile parsed(const Bytes& bytes) {
    auto file = ArrangementFile::parse(bytes);
    if (!file) ADD_FAILURE() << instrument::message("file", file.error());
    return file ? *file : ArrangementFile();
}

// Encodes and parses anew on each call, so a test may edit what it gets and still call this again
// for the unedited file.
ArrangementFile demo() { return parsed(fx::encode(fx::demo())); }

// The lines of the difference, after checking that it applies back to b.
Lines lines_of(const ArrangementFile& a, const ArrangementFile& b) {
    // The way back is checked on each call, so a test that only compares lines also proves that
    // the difference carries enough to rebuild b from a.
    const auto difference = instrument::difference(a, b);
    const auto made = instrument::apply(a, difference);
    // The streamed message is evaluated only when the expectation fails, so error() is not asked
    // of a result that holds a file. The expectation does not return either, hence the separate
    // test of made before its bytes are read.
    EXPECT_TRUE(made) << instrument::message("a", made.error());
    if (made) {
        EXPECT_EQ(made->bytes(), b.bytes());
    }
    return instrument::describe(difference, a, b);
}

// Turns a braced list into a vector, returned by value: the temporary lives until the end of the
// full expression, which covers the call of remove or move it is passed to.
std::vector<int> at(std::initializer_list<int> indexes) { return indexes; }

// The demo: A11 Pop Ballad, A12 Jazz Club, A13 Latin, A14 Rock (its record says Card Rock).
TEST(Difference, TellsEachOperationInOneLine) {
    // The edit is run on a fresh demo, and lines must match in number, order and wording; what
    // only labels a failure.
    struct Case {
        const char* what;
        std::function<void(ArrangementFile&)> edit;
        Lines lines;
    };
    // ASSERT_TRUE returns from this lambda alone, so after a refused edit the case still runs on
    // to the comparison of its lines.
    const auto ok = [](const instrument::Expected<void, instrument::EditError>& done) {
        ASSERT_TRUE(done);
    };
    const std::vector<Case> cases = {
        {"delete", [&](auto& f) { ok(f.remove(at({1}))); }, {"- A12 Jazz Club"}},
        {"delete two",
         [&](auto& f) {
             // Both indexes count in the file as it was before the call: 0 and 2 take Pop Ballad
             // and Latin, not Pop Ballad and whatever stands at 2 once it is gone.
             ok(f.remove(at({0, 2})));
         },
         {"- A11 Pop Ballad", "- A13 Latin"}},
        {"delete, then rename what moved up",
         [&](auto& f) {
             // With index 0 gone, Jazz Club moves up from A12 to A11, so the rename below has to
             // use index 0. The expected line gives the new slot with the old name, and the shift
             // itself is not told as a move.
             ok(f.remove(at({0})));
             ok(f.rename(0, "Jazz"));
         },
         {"- A11 Pop Ballad", "A11 Jazz Club renamed Jazz"}},
        {"rename", [&](auto& f) { ok(f.rename(2, "Bossa")); }, {"A13 Latin renamed Bossa"}},
        {"rename where the names differed",
         [&](auto& f) { ok(f.rename(3, "Hard Rock")); },
         {"A14 Rock renamed Hard Rock"}},
        {"move one", [&](auto& f) { ok(f.move(at({1}), 3)); }, {"A12 -> A14 moved"}},
        {"move a block",
         [&](auto& f) {
             // Taking the last two to the front gives the same order as taking the first two to
             // the end; the one expected line tells it the second way.
             ok(f.move(at({2, 3}), 0));
         },
         {"A11-A12 -> A13-A14 moved"}},
        {"swap neighbours", [&](auto& f) { ok(f.swap(0, 1)); }, {"A11 <-> A12 moved"}},
        {"swap", [&](auto& f) { ok(f.swap(0, 3)); }, {"A11 <-> A14 moved"}},

        {"copy to the end",
         [&](auto& f) { ok(f.insert(4, f.arrangements(1, 1))); },
         {"A12 -> A15 copied"}},
        {"copy a block in front",
         [&](auto& f) { ok(f.insert(0, f.arrangements(2, f.count() - 2))); },
         {"A13-A14 -> A11-A12 copied"}},
        {"copy over one",
         [&](auto& f) { ok(f.place(3, f.arrangements(0, 1))); },
         {"- A14 Rock", "A11 -> A14 copied"}},
        {"move, then change what moved",
         [&](auto& f) {
             // After the swap Jazz Club stands at index 0, so the copy taken from there is Jazz
             // Club, and place puts it back over itself with the tempo changed. The stored tempo
             // 20 is shown as 50, since tempos are told with 30 added.
             ok(f.swap(0, 1));
             auto record = f[0];
             record.record.tempo = 20;
             ok(f.place(0, std::span(&record, 1)));
         },
         {"A12 -> A11 moved", "A11 Jazz Club: tempo 140 -> 50"}},
    };
    for (const Case& c : cases) {
        ArrangementFile edited = demo();
        c.edit(edited);
        EXPECT_EQ(lines_of(demo(), edited), c.lines) << c.what;
    }
}

TEST(Difference, TellsChangesInPlaceFieldByField) {
    fx::ArrangementFile faster = fx::demo();
    // Stored tempos are told with 30 added: 70 reads as 100, and the 285 it replaces is a stored
    // 255.
    faster.records[2].tempo = 70;
    EXPECT_EQ(lines_of(demo(), parsed(fx::encode(faster))), Lines{"A13 Latin: tempo 285 -> 100"});

    fx::ArrangementFile edited = fx::demo();
    edited.records[0].tracks[3].volume = 7;
    // The exclusive or flips the muted bit and leaves the other flags alone; the bit is set in the
    // demo, hence true -> false below.
    edited.records[0].tracks[3].track_flags ^= instrument::muted_bit;
    edited.names[1] = "Jazz";
    const ArrangementFile b = parsed(fx::encode(edited));
    EXPECT_EQ(lines_of(demo(), b), (Lines{"A11 Pop Ballad: tracks[3].volume 80 -> 7",
                                          "A11 Pop Ballad: tracks[3].muted true -> false",
                                          "A12 Jazz Club renamed Jazz"}));
    // The table's name alone changed: the record keeps its own, and says so.
    const auto difference = instrument::difference(demo(), b);
    // Changes are grouped by arrangement: the volume and the muted flag share slots[0], the rename
    // is slots[1]. Paths count from 0 where the lines say A11 and A12, and only the text value
    // carries quotes in its JSON form.
    ASSERT_EQ(difference.slots.size(), 2U);
    const auto& volume = difference.slots[0].fields[0];
    EXPECT_EQ(volume.path, "arrangements[0].tracks[3].volume");
    EXPECT_EQ(volume.json_before, "80");
    EXPECT_EQ(volume.json_after, "7");
    EXPECT_EQ(difference.slots[0].fields[1].json_after, "false");
    EXPECT_EQ(difference.slots[1].fields[0].path, "names[1]");
    EXPECT_EQ(difference.slots[1].fields[0].json_after, "\"Jazz\"");
    EXPECT_TRUE(instrument::difference(demo(), demo()).empty());
}

// Moves are told among the arrangements that stayed: a swap with a delete between the two is a
// swap and a delete, though the delete shifted one of them.
TEST(Difference, TellsMovesAmongThoseThatStayed) {
    fx::ArrangementFile plain = fx::plain_file(8);
    // A tempo of its own, 0 to 7, sets each record apart from the others, so that none can be
    // paired with the wrong one.
    for (std::size_t i = 0; i < plain.records.size(); ++i)
        plain.records[i].tempo = static_cast<std::uint8_t>(i);
    const ArrangementFile first = parsed(fx::encode(plain));
    ArrangementFile edited = first;
    // The order becomes 0 6 2 3 4 5 1 7, and taking out index 3 gives 0 6 2 4 5 1 7. Arrangement 1
    // now stands at index 5, yet the line must say A17, its slot before the delete closed the gap.
    ASSERT_TRUE(edited.swap(1, 6));
    ASSERT_TRUE(edited.remove(at({3})));
    EXPECT_EQ(lines_of(first, edited), (Lines{"A12 <-> A17 moved", "- A14 Arr 3"}));
}

// Duplicates: the common order is kept, so taking one of two equal arrangements out is one line
// however they stand, and a swap of two equal ones is no change at all.
TEST(Difference, PairsDuplicatesInTheirOrder) {
    ArrangementFile twice = demo();
    // Pop Ballad now stands at both 0 and 4, with the other three between the two.
    ASSERT_TRUE(twice.insert(4, twice.arrangements(0, 1)));
    for (const int taken : {0, 4}) {
        ArrangementFile fewer = twice;
        ASSERT_TRUE(fewer.remove(at({taken})));
        const Lines lines = lines_of(twice, fewer);
        ASSERT_EQ(lines.size(), 1U) << taken;
        // Only the start and the end of the line are compared: which of the two equal arrangements
        // is named as the one taken is left open.
        EXPECT_TRUE(lines[0].starts_with("- ")) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(" Pop Ballad")) << lines[0];
    }
    ArrangementFile swapped = twice;
    // Trading two equal arrangements leaves the bytes as they were, so there is nothing to tell.
    ASSERT_TRUE(swapped.swap(0, 4));
    EXPECT_TRUE(lines_of(twice, swapped).empty());
}

// 60 random operations on a file of 40 arrangements, each told in one line of its own kind, and
// the difference of the whole sequence applied gives the last file.
TEST(Difference, SixtyRandomOperationsEachInOneLine) {
    // The fixed seed makes each run draw the same operations, so a failing round can be repeated.
    std::minstd_rand random(21);
    // Gives 0 to n - 1; n must be above 0, as the remainder by zero is undefined.
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Arrangements of records of their own; the copies then make duplicates.
    fx::ArrangementFile plain = fx::plain_file(40);
    for (std::size_t i = 0; i < plain.records.size(); ++i)
        plain.records[i].tempo = static_cast<std::uint8_t>(i);
    const ArrangementFile first = parsed(fx::encode(plain));
    ArrangementFile file = first;
    int done = 0;
    // Rounds that change nothing are not counted in done, so there may be more than 60 of them;
    // the limit of 1000 keeps the loop from running on for ever.
    for (int round = 0; done < 60; ++round) {
        ASSERT_LT(round, 1000);
        ArrangementFile next = file;
        const int n = file.count();
        const int x = below(n);
        std::string word;
        switch (below(5)) {
        case 0:
            ASSERT_TRUE(next.remove(at({x})));
            word = "- ";
            break;
        case 1: {
            // The block has 1 to 4 arrangements and never runs past the end: with n = 40 and x =
            // 38 the size is 1 or 2. As x is at most n - 1, below gets at least 1.
            const int size = 1 + below(std::min(4, n - x));
            std::vector<int> block(static_cast<std::size_t>(size));
            std::iota(block.begin(), block.end(), x);
            // The target is where the block starts in the result, so its highest value is n -
            // size: 36 for a block of 4 among 40.
            ASSERT_TRUE(next.move(block, below(n - size + 1)));
            word = " moved";
            break;
        }
        case 2:
            ASSERT_TRUE(next.swap(x, below(n)));
            word = " moved";
            break;
        case 3:
            // The copy is taken from file, which next still equals here. The target may be n
            // itself, which appends.
            ASSERT_TRUE(next.insert(below(n + 1), file.arrangements(x, 1)));
            word = " copied";
            break;
        default:
            // The round number makes each new name differ from those given before, so a rename is
            // a real change each time.
            ASSERT_TRUE(next.rename(x, "R" + std::to_string(round)));
            word = " renamed ";
            break;
        }
        const Lines lines = lines_of(file, next);
        // A swap of x with itself, a swap of equal duplicates or a move to where the block already
        // stands changes no byte. Such a round must be told in no lines and is drawn again.
        if (next.bytes() == file.bytes()) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        // Stops the test when the count is wrong, as the check below reads lines[0].
        ASSERT_EQ(lines.size(), 1U) << round << word << ": " << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(word), std::string::npos) << lines[0] << " for" << word;
        file = next;
        ++done;
    }
    // The sixty changes together may be told in any number of lines; what counts is the check
    // inside lines_of that they lead from the first file to the last.
    EXPECT_FALSE(lines_of(first, file).empty());
}

// Random files and random edits of them: the difference applied gives the second file.
TEST(Difference, AppliedGivesTheSecondFileByteForByte) {
    std::minstd_rand random(17);
    const auto byte = [&] { return static_cast<std::uint8_t>(random() >> 8); };
    const auto random_file = [&](int count) {
        fx::ArrangementFile file = fx::plain_file(count);
        // The names start at 32, 36 or 40, so two random files can differ in their layout as well
        // as in their contents.
        file.names_offset = 32 + static_cast<int>(random() % 3) * 4;
        Bytes bytes = fx::encode(file);
        // The header and the 20 bytes after it stay as encoded; beyond them about one byte in
        // three is overwritten, whatever field it belongs to. A file that no longer parsed would
        // be reported by parsed.
        for (std::size_t i = instrument::header_size + 20; i < bytes.size(); ++i)
            if (random() % 3 == 0) bytes[i] = byte();
        return parsed(bytes);
    };
    for (int round = 0; round < 200; ++round) {
        // Counts run from 0 to 5, so empty files are compared too.
        const ArrangementFile a = random_file(static_cast<int>(random() % 6));
        // One time in four b is a file unrelated to a; otherwise it starts as a copy that the
        // edits below change.
        ArrangementFile b = random() % 4 == 0 ? random_file(static_cast<int>(random() % 6)) : a;
        // Up to three edits, ended early once a single arrangement is left, so that a remove
        // cannot empty the file.
        for (int edits = static_cast<int>(random() % 4); edits > 0 && b.count() > 1; --edits) {
            const int i = static_cast<int>(random() % static_cast<unsigned>(b.count()));
            switch (random() % 3) {
            case 0: ASSERT_TRUE(b.swap(0, i)); break;
            case 1: ASSERT_TRUE(b.remove(at({i}))); break;
            default: {
                Bytes changed = b.bytes();
                // Hits one of the last 200 bytes. Setting the lowest bit of the mask keeps it from
                // being 0, so the exclusive or always changes the byte.
                changed[changed.size() - 1 - random() % 200] ^= byte() | 1;
                b = parsed(changed);
            }
            }
        }
        // The checks happen inside lines_of; the wording for random data is not fixed, so the
        // lines are dropped on purpose.
        static_cast<void>(lines_of(a, b));
    }
}

TEST(Difference, AppliesOnlyToTheFileItWasMadeFrom) {
    ArrangementFile faster = demo();
    auto one = faster[2];
    one.record.tempo = 70;
    ASSERT_TRUE(faster.place(2, std::span(&one, 1)));
    const auto difference = instrument::difference(demo(), faster);
    // Three arrangements where the origin had four: refused with the kind that callers can test
    // for.
    ArrangementFile other = demo();
    ASSERT_TRUE(other.remove(at({3})));
    const auto shorter = instrument::apply(other, difference);
    ASSERT_FALSE(shorter);
    EXPECT_EQ(shorter.error().kind, EditError::Kind::not_the_origin);
    ArrangementFile slower = demo();
    // Stored 60 makes A13 read 90, which is neither the 285 of the origin nor the 100 of the
    // result, while the count of four still fits.
    one.record.tempo = 60;
    ASSERT_TRUE(slower.place(2, std::span(&one, 1)));
    const auto refused = instrument::apply(slower, difference);
    ASSERT_FALSE(refused);
    // rfind with position 0 finds the text only at the very start, so this compares the beginning
    // and leaves the fingerprints that follow open.
    EXPECT_EQ(refused.error().what.rfind("the difference was made from another file (of 4 "
                                         "arrangements, fingerprint ",
                                         0),
              0U)
        << refused.error().what;
    // Without the fingerprints, the old values tell it.
    auto unmarked = difference;
    // With both fingerprints gone, apply still refuses, now because the recorded old value 285 is
    // not the 90 found there.
    unmarked.fingerprint_before.reset();
    unmarked.fingerprint_after.reset();
    const auto by_value = instrument::apply(slower, unmarked);
    ASSERT_FALSE(by_value);
    EXPECT_EQ(by_value.error().what, "arrangements[2].tempo does not hold 285");
}

// A slot change that names what no file has is refused with its true reason, whatever the
// index; a file that already is the second is kept as it stands.
TEST(Difference, SaysWhyASlotChangeDoesNotFit) {
    using Kind = instrument::SlotChange::Kind;
    const ArrangementFile a = demo();
    // A file's difference from itself holds no changes, so the slot changes added below are the
    // only ones to judge; without fingerprints the reason must come from them and the counts.
    const auto base = [&] {
        auto d = instrument::difference(a, a);
        d.fingerprint_before.reset();
        d.fingerprint_after.reset();
        return d;
    };
    struct Case {
        instrument::SlotChange slot;
        int count_after;
        const char* what;
    };
    // In a slot change -1 stands for the side that does not exist: a removed one has no target, an
    // added one no source. Messages count from 1, so -5 is told as -4, and INT_MAX as 2147483648,
    // a number that an int cannot hold.
    for (const Case& c : std::initializer_list<Case>{
             {{Kind::removed, INT_MAX, -1, {}, {}},
              3,
              "no arrangement 2147483648 to take: the file has 4"},
             {{Kind::moved, -5, 0, {}, {}}, 4, "no arrangement -4 to take: the file has 4"},
             {{Kind::added, -1, INT_MAX, {}, a[0]},
              5,
              "no slot 2147483648: the difference makes 5 arrangements"},
             {{Kind::added, -1, 7, {}, a[0]}, 5, "no slot 8: the difference makes 5 arrangements"},
             {{Kind::copied, 0, 1, {}, {}}, 5, "two arrangements for slot 2"},
         }) {
        auto d = base();
        d.count_after = c.count_after;
        // The case of two for one slot needs a first claim on it: the same copy to index 1 goes in
        // beforehand, so that the one under test collides with it.
        if (std::string(c.what).starts_with("two")) d.slots.push_back({Kind::copied, 0, 1, {}, {}});
        d.slots.push_back(c.slot);
        const auto applied = instrument::apply(a, d);
        ASSERT_FALSE(applied) << c.what;
        EXPECT_EQ(applied.error().what, c.what);
    }
    ArrangementFile b = demo();
    ASSERT_TRUE(b.remove(at({1})));
    const auto difference = instrument::difference(a, b);
    const auto once = instrument::apply(a, difference);
    ASSERT_TRUE(once);
    // The second time, the file given is already the result; taking index 1 out again would lose
    // Latin, so the bytes must stay those of b.
    const auto twice = instrument::apply(*once, difference);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->bytes(), b.bytes());
    // A difference of a file with itself, a line added to it by hand: the file is its origin
    // and its result alike, and the line is applied, not passed over as done already.
    auto edited = instrument::difference(a, a);
    edited.slots.push_back({Kind::removed, 1, -1, {}, {}});
    // The count has to follow the line added by hand: four arrangements less one.
    edited.count_after = 3;
    const auto removed = instrument::apply(a, edited);
    ASSERT_TRUE(removed) << removed.error().what;
    EXPECT_EQ(removed->bytes(), b.bytes());
    // The value uses all 64 bits' width with a zero as its top hex digit, so the way to text and
    // back must not depend on that digit being set.
    EXPECT_EQ(instrument::fingerprint_value(instrument::fingerprint_text(0x0123456789abcdefULL)),
              0x0123456789abcdefULL);
    // The same digits in capitals are refused, not read as the same value.
    EXPECT_FALSE(instrument::fingerprint_value("0123456789ABCDEF"));
}

// An arrangement read from its members names each one missing.
TEST(Difference, NamesTheMembersARecordLacks) {
    std::vector<std::pair<std::string, JsonValue>> members;
    const auto none = instrument::read_record(members);
    ASSERT_FALSE(none);
    // Four missing members are named before the "and", in a fixed order. Only this beginning is
    // compared. Once name is given below, style leads the list and tempo becomes the fourth.
    EXPECT_EQ(none.error().what.rfind("arrangement: missing name, style, variation, intro and ", 0),
              0U)
        << none.error().what;
    members.emplace_back("name", JsonValue{JsonValue::Kind::text, 0, false, "Pop Ballad"});
    const auto fewer = instrument::read_record(members);
    ASSERT_FALSE(fewer);
    EXPECT_EQ(
        fewer.error().what.rfind("arrangement: missing style, variation, intro, tempo and ", 0), 0U)
        << fewer.error().what;
}

// The parts are the kind, the number, the truth value and the text; those that do not belong to
// the kind are left at zero, false or empty.
JsonValue number(std::int64_t n) { return {JsonValue::Kind::number, n, false, {}}; }
JsonValue text(std::string t) { return {JsonValue::Kind::text, 0, false, std::move(t)}; }

// The JSON values of a difference read back into the same change, and refused with the member's
// words where they cannot be the field's.
TEST(Difference, ReadsItsJsonValuesBack) {
    fx::ArrangementFile edited = fx::demo();
    edited.records[1].split = 61;
    edited.records[1].tracks[2].pan = 3;
    edited.records[1].tracks[5].track_flags ^= instrument::muted_bit;
    edited.names[0] = "Pop \xE9";
    // Moves the names table, a change that belongs to no arrangement and so is found in
    // difference.file, which is why the list below starts from there.
    edited.names_offset = 36;
    const ArrangementFile b = parsed(fx::encode(edited));
    const auto difference = instrument::difference(demo(), b);
    std::vector<instrument::FieldChange> changes = difference.file;
    for (const auto& slot : difference.slots)
        changes.insert(changes.end(), slot.fields.begin(), slot.fields.end());
    ASSERT_GE(changes.size(), 4U);
    for (const auto& change : changes) {
        // The JSON text of each value, as a JSON reader hands it over.
        const auto value = [](const std::string& json) {
            // Booleans are picked out first, as what has no opening quote after this is handed to
            // stoll as a number.
            if (json == "true" || json == "false")
                return JsonValue{JsonValue::Kind::boolean, 0, json == "true", {}};
            if (json.front() != '"') return number(std::stoll(json));
            std::string t;
            // Runs from behind the opening quote to before the closing one.
            for (std::size_t i = 1; i + 1 < json.size(); ++i) {
                if (json.compare(i, 2, "\\u") == 0) {
                    const auto code = std::stoi(json.substr(i + 2, 4), nullptr, 16);
                    t += static_cast<char>(0xC0 | code >> 6);
                    t += static_cast<char>(0x80 | (code & 0x3F));
                    // Five here and one from the loop pass the six characters of the escape.
                    i += 5;
                } else {
                    t += json[i];
                }
            }
            return text(t);
        };
        const JsonValue before = value(change.json_before);
        // The old value is handed over by address since it may be left out, as the refusals
        // further down do with nullptr.
        const auto read = instrument::read_change(change.path, &before, value(change.json_after));
        ASSERT_TRUE(read) << change.path << ": " << read.error().what;
        EXPECT_EQ(read->change.place, change.place) << change.path;
        EXPECT_EQ(read->change.after, change.after) << change.path;
    }
    struct Refusal {
        const char* path;
        JsonValue value;
        const char* why;
    };
    // Each entry fails for one reason: a value out of range, a text that is no note, an index or
    // name that does not exist, or a value of the wrong kind. "eleven long" is 11 characters, one
    // more than a name takes.
    const Refusal refusals[] = {
        {"arrangements[0].tempo", number(300), "arrangements[0].tempo: 300 is not in 30..285"},
        {"arrangements[0].split", text("Q4"), "arrangements[0].split: \"Q4\" is not a note"},
        {"arrangements[0].tracks[8].volume", number(1),
         "arrangements[0].tracks[8].volume: no such member"},
        {"arrangements[0].tracks[1].muted", number(1),
         "arrangements[0].tracks[1].muted: give true or false"},
        {"names[0]", text("eleven long"),
         "names[0]: \"eleven long\" is not a text of up to 10 characters U+0000 to U+00FF"},
        {"header.names_offset", text("x"), "header.names_offset: \"x\" is not a number"},
        {"gap", number(1), "gap: give hex digits"},
        {"tempo", number(1), "tempo: no such member"},
    };
    for (const Refusal& r : refusals) {
        const auto read = instrument::read_change(r.path, nullptr, r.value);
        // read-> is reached only when the value was wrongly accepted, so it then holds a change to
        // print.
        ASSERT_FALSE(read) << r.path << " " << read->change.json_after;
        EXPECT_EQ(read.error().what, r.why);
    }
}

} // namespace
