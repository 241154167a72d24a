// The page's calls over whole files (web/page.hpp), natively: each operation gives the bytes
// of the library's own operation on the same file, a refusal leaves the file and says why, and
// the typed texts, the list and the changed slots answer as the page reads them.
#include "fixture/fixture.hpp"
#include "instrument/arrangement_file.hpp"
#include "web/page.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using arrdump::fixture::Bytes;
using arrdump::fixture::encode;
using instrument::ArrangementFile;
using Tree = nlohmann::json;

// Buffer 0 is the file that the operations change; buffer 1 is the other file, which copies come
// from and changes are measured against.
void put(int which, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), web_buffer(which, bytes.size()));
}
// Returns a copy, so a result can still be compared after later calls have changed the buffer.
Bytes held() { return Bytes(web_buffer_data(0), web_buffer_data(0) + web_buffer_size(0)); }
// Uses the answer's own size and not a call's return value, so the reason behind a -1 can be read
// too.
std::string answer() { return std::string(web_answer(), web_answer_size()); }

// The input holds first, then second; the length of first.
std::size_t texts(std::string_view first, std::string_view second = {}) {
    // Room for both texts is asked for at once, because the calls expect the second directly
    // behind the first. For "plain.arr" and "Gig" this returns 9, and the caller passes the 3
    // itself.
    char* at = web_input(first.size() + second.size());
    std::copy(first.begin(), first.end(), at);
    std::copy(second.begin(), second.end(), at + first.size());
    return first.size();
}

// A field's number: its place in web_fields()'s list.
int field_number(std::string_view name) {
    // The answer is made first: the order in which arguments are evaluated is not fixed.
    const auto size = static_cast<std::size_t>(web_fields());
    const Tree all = Tree::parse(std::string_view(web_answer(), size));
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i]["name"] == name) return static_cast<int>(i);
    // Marks the test as failed but goes on, as ASSERT cannot be used in a function that returns a
    // value; -1 is no place in the list.
    ADD_FAILURE() << "no field " << name;
    return -1;
}
// Keeps the order given, which matters to a copy: {2, 0} takes record 2 first.
std::size_t pick(std::initializer_list<int> chosen) {
    std::copy(chosen.begin(), chosen.end(), web_indexes(chosen.size()));
    return chosen.size();
}

ArrangementFile parsed(const Bytes& bytes) {
    auto file = ArrangementFile::parse(bytes);
    EXPECT_TRUE(file);
    return *file;
}
Bytes bytes_of(const ArrangementFile& file) { return file.bytes(); }

TEST(WebLibrary, TypedTextsAsTheInstrumentShowsThem) {
    struct Case {
        std::string_view field, typed;
        int accepted;
        std::string_view answer;
    };
    // An accepted text is answered in the instrument's spelling: a flat becomes its sharp, l5 is
    // padded to L05, and " Bossa " loses only its trailing blank. A refused one is answered with
    // the reason. G#9 would be note 128, one above G9, the highest at 127.
    for (const Case& c : {Case{"split", "db4", 1, "C#4"},
                          {"pan", "l5", 1, "L05"},
                          {"program", " dr2", 1, "Dr2"},
                          {"tempo", "0140 ", 1, "140"},
                          {"style", "p11", 1, "P11"},
                          {"output", "ext", 1, "EXT"},
                          {"muted", "1", 1, "1"},
                          {"name", " Bossa ", 1, " Bossa"},
                          {"tempo", "fast", 0, "\"fast\" is not a number"},
                          {"tempo", "300", 0, "300 is not in 30..285"},
                          {"split", "B4", 0, "\"B4\" is not a note"},
                          {"split", "G#9", 0, "the highest split point is G9"},
                          {"name", "Caf\xe9", 0,
                           "the instrument shows only letters, digits, blanks and the signs of "
                           "plain ASCII"},
                          {"name", "  ", 0, "a name needs at least one character besides blanks"},
                          {"variation", "1", 1, "1"}}) {
        // Looked up before the typed text is tried, because the field list goes into the same
        // answer that web_typed fills.
        const int field = field_number(c.field);
        EXPECT_EQ(web_typed(field, texts(c.typed)), c.accepted) << c.typed;
        EXPECT_EQ(answer(), c.answer) << c.typed;
    }
    // C4 is note 60, so 61 is one semitone above it, spelt with a sharp.
    web_note_text(61);
    EXPECT_EQ(answer(), "C#4");
}

TEST(WebLibrary, OperationsGiveTheLibrarysBytes) {
    const Bytes demo = encode(arrdump::fixture::demo());
    const Bytes plain = encode(arrdump::fixture::plain_file(3));
    // Each step below is done twice, by the page's call on buffer 0 and by the library on this
    // object, and the bytes of the two are then compared.
    ArrangementFile expected = parsed(plain);

    // A13 and A11 of the demo over plain's A12 on, running past its end.
    put(1, demo);
    put(0, plain);
    // The first 1 is the position, the second chooses writing over the records there; with 0, as
    // in the next copy, they are inserted.
    ASSERT_EQ(web_copy(1, 1, pick({2, 0}), texts("plain.arr")), 0) << answer();
    const ArrangementFile source = parsed(demo);
    const std::vector taken = {source[2], source[0]};
    ASSERT_TRUE(expected.place(1, taken));
    EXPECT_EQ(held(), bytes_of(expected));
    // Two records from position 1 fill positions 1 and 2, so the count stays at three.
    EXPECT_EQ(web_count(0), 3);

    // In before the first, then moved, swapped, renamed, one removed.
    put(1, demo);
    // The insertion makes four records, which is why index 3 can be removed at the end of this
    // sequence.
    ASSERT_EQ(web_copy(0, 0, pick({3}), texts("plain.arr")), 0);
    ASSERT_TRUE(expected.insert(0, source[3]));
    // The page's call takes the target first and the chosen records second, the other way round
    // from the library's move.
    ASSERT_EQ(web_move(2, pick({0}), texts("plain.arr")), 0);
    ASSERT_TRUE(expected.move(std::vector{0}, 2));
    // The last argument is the length of "Gig", which lies in the input behind the file's name.
    ASSERT_EQ(web_rename(1, texts("plain.arr", "Gig"), 3), 0);
    ASSERT_TRUE(expected.rename(1, "Gig"));
    ASSERT_EQ(web_remove(pick({3}), texts("plain.arr")), 0);
    ASSERT_TRUE(expected.remove(std::vector{3}));
    EXPECT_EQ(held(), bytes_of(expected));

    ASSERT_EQ(web_new_file(), 0);
    EXPECT_EQ(held(), bytes_of(ArrangementFile()));
    // Unlike the new file, which has no records, this one starts with a single arrangement named
    // "-" whose other members have their defaults.
    ASSERT_EQ(web_blank_file(), 0);
    ArrangementFile blank;
    ASSERT_TRUE(blank.insert(0, instrument::Arrangement{instrument::make_name("-"), {}}));
    EXPECT_EQ(held(), bytes_of(blank));
}

TEST(WebLibrary, RefusalsLeaveTheFileAndSayWhy) {
    const Bytes plain = encode(arrdump::fixture::plain_file(3));
    put(0, plain);
    // Eleven characters are one more than a name can hold.
    EXPECT_EQ(web_rename(0, texts("plain.arr", "Eleven char"), 11), -1);
    EXPECT_NE(answer().find("plain.arr"), std::string::npos) << answer();
    EXPECT_EQ(web_remove(pick({7}), texts("plain.arr")), -1);
    EXPECT_EQ(held(), plain);
    put(1, plain);
    // The source has three records, so index 3 is the first beyond its end; the target must stay
    // as it was.
    EXPECT_EQ(web_copy(0, 1, pick({3}), texts("plain.arr")), -1);
    EXPECT_EQ(held(), plain);
    const Bytes cut = arrdump::fixture::sample("cut-in-record");
    put(0, cut);
    // Record 0 is the one that could be read, yet removing it is refused because the file as a
    // whole is cut short.
    EXPECT_EQ(web_remove(pick({0}), texts("cut-in-record.arr")), -1);
    EXPECT_EQ(answer(), "cut-in-record.arr is truncated: 1 of 3 arrangements read");
    EXPECT_EQ(held(), cut);
}

// The library view's filter through the library's one query grammar.
TEST(WebLibrary, QueriesByTheLibrarysGrammar) {
    put(0, encode(arrdump::fixture::demo()));
    struct Case {
        std::string_view query;
        std::string_view answer;
    };
    // The answers are record indexes. Case is ignored, a style also matches by its beginning (P1
    // finds P11), a column given twice means either value, and different terms must all hold. The
    // file: term is tested against the path passed in.
    for (const Case& c :
         {Case{"tempo:130-", "[1,2]"},
          {"style:p11 style:D13", "[0,1]"},
          {"style:P1", "[0]"},
          {"file:GIGS jazz", "[1]"},
          {"file:other", "[]"},
          {"tempo:fast", "{\"error\":\"tempo:fast: \\\"fast\\\" is not a tempo: give "
                         "beats per minute, N, LOW-HIGH, LOW- or -HIGH\"}"}}) {
        const std::size_t path = texts("gigs/demo.arr", c.query);
        // A query that cannot be understood still returns the length of its answer, an error
        // object; -1 is kept for a buffer that holds no arrangement file.
        EXPECT_EQ(web_query(0, path, c.query.size()), static_cast<int>(c.answer.size())) << c.query;
        EXPECT_EQ(answer(), c.answer) << c.query;
    }
    put(1, Bytes{1, 2, 3});
    EXPECT_EQ(web_query(1, texts("x"), 0), -1);
}

TEST(WebLibrary, ListChangedCompareAndTake) {
    const Bytes demo = encode(arrdump::fixture::demo());
    put(0, demo);
    const int length = web_list(0, 1);
    ASSERT_GT(length, 0);
    const Tree list = Tree::parse(answer());
    EXPECT_EQ(list["count"], 4);
    EXPECT_EQ(list["names"], true);
    EXPECT_EQ(list["rows"][0][0], "A11");
    EXPECT_EQ(list["rows"][0][1], "Pop Ballad");
    EXPECT_EQ(list["rows"][0][5], 0);
    // Seven columns describe the record, and one entry for each of its eight tracks follows from
    // index 7 on.
    EXPECT_EQ(list["rows"][0].size(), 7U + 8U);
    EXPECT_EQ(list["rows"][0][6].get<std::string>().size(), 16U); // the fingerprint
    // A track's entry is its program, volume and pan.
    EXPECT_EQ(list["rows"][0][7], Tree::parse(R"(["Dr1",100,"CNT"])"));

    // The tempo of A12 taken into A11: one value changes, and the changed slot is A11.
    put(1, demo);
    ASSERT_GT(web_compare(0, 1, texts("demo.arr")), 0);
    const Tree changes = Tree::parse(answer());
    // Looked up by member, so the test does not depend on which other values differ or on their
    // order.
    const auto tempo = std::find_if(changes.begin(), changes.end(),
                                    [](const Tree& c) { return c["member"] == "tempo"; });
    ASSERT_NE(tempo, changes.end());
    EXPECT_EQ((*tempo)["before"], "120");
    EXPECT_EQ((*tempo)["after"], "140");
    // The 5 is the length of "tempo", the member to take, behind the path in the input.
    ASSERT_EQ(web_take(0, 1, texts("demo.arr", "tempo"), 5), 0) << answer();
    Bytes expected = demo;
    // A tempo is stored less 30, the lowest one allowed, so 140 becomes 110 in byte 86. Comparing
    // the whole file shows that no other byte moved.
    expected[32 + 40 + 14] = 140 - 30;
    EXPECT_EQ(held(), expected);
    put(1, demo);
    web_changed(0, 100);
    EXPECT_EQ(answer(), "[0]");
    // Starting from slot 1 leaves out slot 0, the only one changed. The limit of 100 may exceed
    // the four records.
    web_changed(1, 100);
    EXPECT_EQ(answer(), "[]");
    put(0, Bytes{1, 2, 3});
    EXPECT_EQ(web_list(0, 0), -1);
    // No arrangement file gives -1, which keeps it apart from a file with no records.
    EXPECT_EQ(web_count(0), -1);
}

} // namespace
