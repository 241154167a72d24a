// The page's calls on the held file (web/page.hpp), natively, as the page makes them through
// WebAssembly: the field list and the record document in the JSON form's names, values set
// through the library's set (the same bytes as the library's own call), refusals of arguments out
// of range, and answers that no buffer cuts.
#include "fixture/fixture.hpp"
#include "instrument/arrangement.hpp"
#include "instrument/arrangement_file.hpp"
#include "instrument/fields.hpp"
#include "web/page.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using arrdump::fixture::Bytes;
using arrdump::fixture::encode;
using Tree = nlohmann::json;

void open(const Bytes& bytes) {
    std::uint8_t* at = web_file(bytes.size());
    std::copy(bytes.begin(), bytes.end(), at);
}

Bytes held() { return Bytes(web_file_data(), web_file_data() + web_file_size()); }

std::size_t put(std::string_view text) {
    std::memcpy(web_input(text.size()), text.data(), text.size());
    return text.size();
}

Tree answer(int length) {
    EXPECT_GE(length, 0);
    return Tree::parse(std::string_view(web_answer(), static_cast<std::size_t>(length)));
}

Tree fields() { return answer(web_fields()); }

int field_number(const std::string& name) {
    const Tree all = fields();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i]["name"] == name) return static_cast<int>(i);
    ADD_FAILURE() << "no field " << name;
    return -1;
}

int set(int index, const std::string& name, int track, std::string_view text) {
    const int field = field_number(name);
    const std::size_t length = put(text);
    return web_set(index, field, track, length);
}

TEST(WebEntry, ListsTheFieldsOfTheLibrarysTable) {
    const Tree all = fields();
    std::vector<std::string> names;
    for (const Tree& f : all)
        names.push_back(f["name"]);
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  "name",    "style",  "variation",   "intro",      "tempo",        "kbdassign",
                  "split",   "octave", "transpose",   "drum",       "fill1_change", "fill2_change",
                  "program", "volume", "pan",         "c_level",    "d_level",      "oct",
                  "muted",   "output", "spare_flags", "wrap_around"}));
    const Tree& tempo = all[4];
    EXPECT_EQ(tempo, Tree::parse(R"({"name":"tempo","label":"Tempo","kind":"number","low":30,
        "high":285,"hint":"30 to 285","track":false,"hex":false})"));
    // Hints in the instrument's texts, upper case, from the field table; a split on the keys.
    EXPECT_EQ(all[1]["hint"], "P11 to P68, U1 to U4, C1 to C4, D11 to D68");
    EXPECT_EQ(all[6]["hint"], "C-1 to G9");
    EXPECT_EQ(all[6]["high"], 127);
    EXPECT_EQ(all[12]["hint"], "A11 to D88, Dr1 to Dr8");
    EXPECT_EQ(all[14]["kind"], "coded");
    EXPECT_EQ(all[14]["track"], true);
    EXPECT_EQ(all[18]["kind"], "flag");
}

TEST(WebEntry, ShowsARecordInTheJsonFormsNames) {
    open(encode(arrdump::fixture::demo()));
    const Tree record = answer(web_record(0));
    EXPECT_EQ(record["label"], "A11");
    EXPECT_EQ(record["editable"], true);
    EXPECT_EQ(record["name"], "Pop Ballad");
    EXPECT_EQ(record["style"], "P11");
    EXPECT_EQ(record["tempo"], 120);
    EXPECT_EQ(record["split"], "C4");
    EXPECT_EQ(record["values"]["split"], 60);
    EXPECT_EQ(record["drum_mapping"].size(), 4u);
    EXPECT_TRUE(record["fill1_change"].is_string());
    EXPECT_EQ(record["vel_windows"].size(), 2u);
    EXPECT_TRUE(record["vel_windows"][1].contains("bottom"));
    const Tree& bass = record["tracks"][2];
    EXPECT_EQ(bass["part"], "BASS");
    EXPECT_EQ(bass["program"], "A21");
    EXPECT_EQ(bass["pan"], "CNT");
    for (const char* member : {"c_level", "d_level", "oct", "muted", "output", "wrap_around"})
        EXPECT_TRUE(bass.contains(member)) << member;
    EXPECT_EQ(record["tracks"][7]["part"], "KBD2");
    EXPECT_EQ(web_record(4), -1);
    EXPECT_EQ(web_record(-1), -1);
}

TEST(WebEntry, SetsAFieldAndOnlyItsBytes) {
    const Bytes demo = encode(arrdump::fixture::demo());
    open(demo);
    EXPECT_EQ(set(0, "tempo", -1, "140"), 0);
    EXPECT_EQ(set(0, "pan", 2, "L07"), 0);
    EXPECT_EQ(set(1, "muted", 4, "1"), 0);
    EXPECT_EQ(set(1, "name", -1, "Bossa"), 0);
    const Tree first = answer(web_record(0));
    EXPECT_EQ(first["tempo"], 140);
    EXPECT_EQ(first["tracks"][2]["pan"], "L07");
    const Tree second = answer(web_record(1));
    EXPECT_EQ(second["tracks"][4]["muted"], true);
    EXPECT_EQ(second["name"], "Bossa");
    ASSERT_EQ(web_name(1), 5);
    EXPECT_EQ(std::string_view(web_answer(), 5), "Bossa");
    // Texts the fields cannot take change nothing.
    const Bytes before = held();
    EXPECT_EQ(set(0, "tempo", -1, "29"), -1);
    EXPECT_EQ(set(0, "program", 0, "E11"), -1);
    EXPECT_EQ(set(0, "name", -1, "Eleven char"), -1);
    EXPECT_EQ(set(0, "muted", 0, "yes"), -1);
    EXPECT_EQ(held(), before);
    EXPECT_EQ(web_typed(field_number("split"), put("H4")), 1);
    EXPECT_EQ(web_typed(field_number("split"), put("B4")), 0);
}

// A field or track that does not exist is refused before anything is read: a track given
// for a record's field, a track beyond the eighth, a field number beyond the list.
TEST(WebEntry, RefusesArgumentsOutOfRange) {
    const Bytes demo = encode(arrdump::fixture::demo());
    open(demo);
    const int fields_count = static_cast<int>(fields().size());
    const int tempo = field_number("tempo");
    const int volume = field_number("volume");
    const std::size_t length = put("100");
    struct Case {
        int field, track;
    };
    for (const Case c :
         {Case{tempo, 1000}, Case{tempo, 0}, Case{volume, 8}, Case{volume, -1}, Case{volume, 1000},
          Case{fields_count, 0}, Case{-1, 0}, Case{1 << 30, -1}}) {
        SCOPED_TRACE(std::to_string(c.field) + " " + std::to_string(c.track));
        EXPECT_EQ(web_set(0, c.field, c.track, length), -3);
    }
    EXPECT_EQ(web_set(0, tempo, -1, length + 1), -1); // longer than the input
    EXPECT_EQ(web_typed(fields_count, length), 0);
    EXPECT_EQ(web_set(9, tempo, -1, length), -2);
    EXPECT_EQ(held(), demo);
}

// The page's setter and the library's set, fed the same texts, give the same bytes: a table of
// members as a musician types them, each on a fresh copy of the file.
TEST(WebEntry, SetsAsTheLibrarysSetDoes) {
    const Bytes demo = encode(arrdump::fixture::demo());
    struct Case {
        int index;
        std::string field;
        int track;
        std::string text;
    };
    for (const Case& c :
         {Case{0, "tempo", -1, " 126"}, Case{1, "split", -1, "db4"}, Case{2, "style", -1, "p11"},
          Case{3, "name", -1, "Bossa"}, Case{0, "program", 2, "dr5"}, Case{1, "pan", 4, "l5"},
          Case{2, "pan", 7, "cnt"}, Case{3, "volume", 1, "90"}, Case{0, "muted", 6, "1"},
          Case{1, "output", 3, "ext"}, Case{2, "tempo", -1, "300"}, Case{3, "split", -1, "G#9"}}) {
        const std::string member =
            c.track < 0 ? c.field : "tracks[" + std::to_string(c.track) + "]." + c.field;
        SCOPED_TRACE(member + "=" + c.text);
        open(demo);
        const int status = set(c.index, c.field, c.track, c.text);
        auto file = instrument::ArrangementFile::parse(demo);
        ASSERT_TRUE(file);
        const auto library = file->set(c.index, member, c.text);
        EXPECT_EQ(status == 0, static_cast<bool>(library));
        EXPECT_EQ(held(), status == 0 ? file->bytes() : demo);
        if (!library) {
            EXPECT_EQ(std::string(web_answer(), web_answer_size()), library.error().what);
        }
    }
}

// Names of ten control bytes, each written as a six-byte escape, and a long path: the answers
// come whole.
TEST(WebEntry, NoAnswerIsCut) {
    arrdump::fixture::ArrangementFile file = arrdump::fixture::plain_file(3);
    for (auto& record : file.records)
        std::fill(record.name.begin(), record.name.end(), '\x01');
    open(encode(file));
    const Tree record = answer(web_record(2));
    EXPECT_EQ(record["name"], std::string(10, '\x01'));
    const std::string path(5000, 'p');
    const std::size_t length = web_json(put(path));
    const Tree document = Tree::parse(std::string_view(web_json_text(), length));
    EXPECT_EQ(document["path"], path);
    EXPECT_EQ(web_dump(put(path)), 0);
    const std::string_view out(web_out(), web_out_size());
    EXPECT_NE(out.find("ZEVA ARRANGEMENT file " + path + "\n"), std::string_view::npos);
}

} // namespace
