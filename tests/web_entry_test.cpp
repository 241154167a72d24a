// The page's calls (web/entry.hpp), natively, as the page makes them through WebAssembly: the
// field list and the record document in the JSON form's names, edits in place, refusals of
// arguments out of range, and answers that no buffer cuts.
#include "fixture/fixture.hpp"
#include "instrument/arrangement.hpp"
#include "instrument/fields.hpp"
#include "web/entry.hpp"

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
    return Tree::parse(std::string_view(web_result(), static_cast<std::size_t>(length)));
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
        "high":285,"track":false,"hex":false})"));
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
    EXPECT_EQ(std::string_view(web_result(), 5), "Bossa");
    // Texts the fields cannot take change nothing.
    const Bytes before = held();
    EXPECT_EQ(set(0, "tempo", -1, "29"), -1);
    EXPECT_EQ(set(0, "program", 0, "E11"), -1);
    EXPECT_EQ(set(0, "name", -1, "Eleven char"), -1);
    EXPECT_EQ(set(0, "muted", 0, "yes"), -1);
    EXPECT_EQ(held(), before);
    EXPECT_EQ(web_check(field_number("split"), put("H4")), 1);
    EXPECT_EQ(web_check(field_number("split"), put("B4")), 0);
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
    EXPECT_EQ(web_check(fields_count, length), 0);
    EXPECT_EQ(web_set(9, tempo, -1, length), -2);
    EXPECT_EQ(held(), demo);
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
