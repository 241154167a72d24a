// The JSON form through the library: both directions of arrjson on files of the fixture writer.
#include "dump/dump.hpp"
#include "fixture/fixture.hpp"
#include "instrument/arrangement.hpp"
#include "instrument/instrument.hpp"
#include "instrument/sha256.hpp"
#include "tests/support/run.hpp"
#include "json/document.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using arrdump::fixture::ArrangementFile;
using arrdump::fixture::Bytes;
using arrdump::fixture::encode;
using arrdump::fixture::plain_file;
using Tree = nlohmann::ordered_json;

constexpr const char* path = "test.arr";

arrjson::Json json_of(const Bytes& bytes, bool pretty = false) {
    return arrjson::to_json(bytes, path, pretty);
}

Tree tree_of(const Bytes& bytes) { return Tree::parse(json_of(bytes).text); }

std::string hex(const Bytes& bytes, std::size_t from, std::size_t to) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

Bytes random_bytes(std::size_t count, unsigned seed) {
    std::minstd_rand generator(seed);
    Bytes bytes(count);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(generator() >> 16);
    return bytes;
}

// count records of random bytes behind a valid header: every coded value meets both its forms.
Bytes random_file(std::size_t count, unsigned seed) {
    ArrangementFile file;
    const Bytes noise = random_bytes(count * (10 + instrument::record_size), seed);
    for (std::size_t i = 0; i < count; ++i) {
        const auto at = noise.begin() + static_cast<std::ptrdiff_t>(10 * i);
        file.names.emplace_back(at, at + 10);
        const auto record = std::span(noise)
                                .subspan(10 * count + instrument::record_size * i)
                                .first<instrument::record_size>();
        file.records.push_back(instrument::decode_arrangement(record));
    }
    return encode(file);
}

// A file whose table lies behind a gap of its own bytes, with more bytes behind the records.
Bytes with_gap_and_tail() {
    ArrangementFile file = plain_file(2);
    file.names_offset = 48;
    Bytes bytes = encode(file);
    const Bytes gap = random_bytes(16, 7);
    std::copy(gap.begin(), gap.end(), bytes.begin() + 32);
    const Bytes tail = random_bytes(300, 8);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// Names with zero bytes inside, bytes from 0x80 up, JSON's own special characters and all ten
// bytes used; the records' own names differ from the table's.
Bytes with_odd_names() {
    ArrangementFile file = plain_file(4);
    file.names = {std::string("A\0B", 3), "\xFF\x80\x01\x7F\"\\", "1234567890",
                  std::string("\0\0x", 3)};
    file.records[0].name = arrdump::fixture::name(std::string("\n\0\xE9", 3));
    return encode(file);
}

Bytes sized(int count, std::int32_t names_size) {
    ArrangementFile file = plain_file(count);
    file.names_size = names_size;
    return encode(file);
}

struct Named {
    std::string name;
    Bytes bytes;
};

// Every well-formed kind of file that the layout allows.
std::vector<Named> whole_files() {
    std::vector<Named> files = {
        {"demo", encode(arrdump::fixture::demo())},
        {"largest", encode(arrdump::fixture::largest())},
        {"varied", arrdump::fixture::varied_largest()},
        {"random records", random_file(300, 3)},
        {"gap and tail", with_gap_and_tail()},
        {"odd names", with_odd_names()},
        {"size not a multiple of 10", sized(3, 37)},
        {"count 0, bytes behind the header", sized(3, 0)},
        {"count below 0, bytes behind the header", sized(3, -25)},
        {"header only, count 0", sized(0, 0)},
        {"70 names", encode(plain_file(70))},
    };
    for (arrdump::fixture::Sample& sample : arrdump::fixture::samples())
        if (json_of(sample.bytes).error.empty())
            files.push_back({"sample " + sample.name, std::move(sample.bytes)});
    return files;
}

// The exit status of the dump of bytes.
int dump_status(const Bytes& bytes) {
    std::FILE* null = std::fopen("/dev/null", "w");
    const int status = arrdump::dump_arrangement_file(
                           "test.arr", instrument::ArrangementReader::open(bytes), null, null)
                           ? 0
                           : 1;
    std::fclose(null);
    return status;
}

// Whole for the form are exactly the files that the dump dumps whole, but for those whose name
// table lies inside the header.
TEST(JsonForm, ReadsWholeWhatTheDumpDumpsWhole) {
    std::vector<arrdump::fixture::Sample> files = arrdump::fixture::samples();
    // A table inside the header of a file cut short: the dump's verdict comes first.
    ArrangementFile inside;
    inside.names_offset = 0;
    inside.names_size = 10;
    files.push_back({"table in a header cut short", encode(inside)});
    EXPECT_EQ(json_of(files.back().bytes).error, "test.arr is truncated: 0 of 1 arrangements read");
    for (const arrdump::fixture::Sample& sample : files) {
        SCOPED_TRACE(sample.name);
        const arrjson::Json json = json_of(sample.bytes);
        if (json.error.find("lies inside the header") != std::string::npos)
            EXPECT_EQ(dump_status(sample.bytes), 0);
        else
            EXPECT_EQ(json.error.empty(), dump_status(sample.bytes) == 0) << json.error;
    }
}

TEST(JsonForm, GivesEveryWholeFileBackByteForByte) {
    for (const Named& file : whole_files()) {
        SCOPED_TRACE(file.name);
        // Indenting changes no value; for the two largest files it would only take long.
        const bool small = file.bytes.size() < 100'000;
        for (const bool pretty : small ? std::vector{false, true} : std::vector{false}) {
            const arrjson::Json json = json_of(file.bytes, pretty);
            ASSERT_EQ(json.error, "");
            const arrjson::File back = arrjson::from_json(json.text);
            ASSERT_EQ(back.error, "");
            EXPECT_TRUE(back.bytes == file.bytes);
        }
    }
}

TEST(JsonForm, PutsEveryUncoveredByteInTheGapOrTheTail) {
    const Bytes gapped = with_gap_and_tail();
    const Tree doc = tree_of(gapped);
    EXPECT_EQ(doc["gap"], hex(gapped, 32, 48));
    const std::size_t records_end = 48 + 2 * (10 + 131);
    EXPECT_EQ(doc["tail"], hex(gapped, records_end, gapped.size()));

    // Without names the table covers nothing, and neither do the records behind it.
    for (const std::int32_t names_size : {0, -25, 5, 655360}) {
        SCOPED_TRACE(names_size);
        const Bytes bytes = sized(3, names_size);
        const Tree none = tree_of(bytes);
        EXPECT_EQ(none["names"].size(), 0u);
        EXPECT_EQ(none["arrangements"].size(), 0u);
        EXPECT_EQ(none["gap"], "");
        EXPECT_EQ(none["tail"], hex(bytes, 32, bytes.size()));
    }

    const Tree many = tree_of(encode(plain_file(70)));
    EXPECT_EQ(many["names"].size(), 70u);
    EXPECT_EQ(many["names"][69], "Arr 69");
    EXPECT_EQ(many["arrangements"].size(), 70u);
    EXPECT_EQ(many["tail"], "");
}

TEST(JsonForm, WritesNamesAsCodePointsBelow256WithoutTheirTrailingZeros) {
    const Tree doc = tree_of(with_odd_names());
    EXPECT_EQ(doc["names"][0], std::string("A\0B", 3));
    EXPECT_EQ(doc["names"][1], "\u00FF\u0080\x01\x7F\"\\");
    EXPECT_EQ(doc["names"][2], "1234567890");
    EXPECT_EQ(doc["names"][3], std::string("\0\0x", 3));
    EXPECT_EQ(doc["arrangements"][0]["name"], std::string("\n\0\u00E9", 4));
    EXPECT_EQ(doc["arrangements"][1]["name"], "Arr 1");
    // The text escapes the control characters, so that a document stays on its line.
    EXPECT_EQ(json_of(with_odd_names()).text.find('\n'), std::string::npos);
}

TEST(JsonForm, MatchesTheExample) {
    const Bytes demo = encode(arrdump::fixture::demo());
    EXPECT_EQ(arrjson::to_json(demo, "examples/demo.arr", true).text + "\n",
              arrdump::test::read_file(ARRDUMP_SOURCE_DIR "/examples/demo.json"))
        << "write it anew with: arr2json --pretty examples/demo.arr >examples/demo.json";
    // The compact form is the same document.
    EXPECT_EQ(Tree::parse(arrjson::to_json(demo, "examples/demo.arr").text),
              Tree::parse(arrjson::to_json(demo, "examples/demo.arr", true).text));
}

// A label is written only where it reads back as the stored value; elsewhere the number keeps
// the value from being changed on the way back.
TEST(JsonForm, WritesTheDumpsTextWhereItReadsBackAndTheNumberElsewhere) {
    const Tree doc = tree_of(encode(arrdump::fixture::demo()));
    const Tree& jazz = doc["arrangements"][1];
    const Tree& latin = doc["arrangements"][2];
    const Tree& card = doc["arrangements"][3];
    EXPECT_EQ(doc["arrangements"][0]["tracks"][2]["program"], "A21");
    EXPECT_EQ(jazz["tracks"][7]["program"], 128);   // A11 reads back as 0
    EXPECT_EQ(latin["tracks"][3]["program"], 576);  // 0x240, no bank
    EXPECT_EQ(latin["tracks"][5]["program"], 1024); // A11 too
    EXPECT_EQ(jazz["tracks"][1]["pan"], "R99");
    EXPECT_EQ(jazz["tracks"][3]["pan"], "OFF");
    EXPECT_EQ(jazz["style"], "D13");
    EXPECT_EQ(card["style"], 104); // style??
    EXPECT_EQ(jazz["split"], "C-1");
    EXPECT_EQ(jazz["fill1_change"], 13); // ???
    EXPECT_EQ(latin["fill1_change"], 65535);
    EXPECT_EQ(doc["arrangements"][0]["fill2_change"], "1->2");
    EXPECT_EQ(jazz["tracks"][3]["output"], "EXT");
    // The dump's units: beats per minute, drums counted from 1, wrap-around as value + 1.
    EXPECT_EQ(latin["tempo"], 285);
    EXPECT_EQ(latin["drum"], 256);
    EXPECT_EQ(latin["drum_mapping"][0], 256);
    EXPECT_EQ(jazz["tracks"][0]["wrap_around"], "STY");
    EXPECT_EQ(jazz["tracks"][2]["wrap_around"], -1);
    EXPECT_EQ(jazz["tracks"][7]["wrap_around"], 128);
    // Flags 0xFD: output INT, muted, and bits 3-7 all set.
    EXPECT_EQ(jazz["tracks"][2]["muted"], true);
    EXPECT_EQ(jazz["tracks"][2]["output"], "INT");
    EXPECT_EQ(jazz["tracks"][2]["spare_flags"], 31);
    EXPECT_EQ(jazz["tracks"][1]["c_level"], 10);
    EXPECT_EQ(jazz["tracks"][1]["d_level"], 9);
}

// Every code of each coded field, written as the definition says: the dump's text where it
// reads back as exactly the code, the number elsewhere.
TEST(JsonForm, WritesEveryCodeOfEachFieldInItsForm) {
    ArrangementFile file;
    for (unsigned code = 0; code < 65536; code += 8) {
        instrument::ArrangementRecord record = arrdump::fixture::plain_arrangement("");
        record.style = static_cast<std::uint16_t>(code);
        record.fill1_change = static_cast<std::uint16_t>(code);
        record.split = static_cast<std::uint8_t>(code / 8);
        for (unsigned i = 0; i < instrument::track_count; ++i) {
            record.tracks[i].program = static_cast<std::uint16_t>(code + i);
            record.tracks[i].pan = static_cast<std::uint8_t>(code / 8 + i);
            record.tracks[i].track_flags = static_cast<std::uint8_t>(i);
        }
        file.names.emplace_back();
        file.records.push_back(record);
    }
    const auto expected = [](unsigned code, const char* text, auto value) {
        return value(text) == code ? Tree(text) : Tree(code);
    };
    const Tree doc = tree_of(encode(file));
    for (unsigned code = 0; code < 65536; code += 8) {
        SCOPED_TRACE(code);
        const Tree& arrangement = doc["arrangements"][code / 8];
        const auto s16 = static_cast<std::int16_t>(code);
        ASSERT_EQ(arrangement["style"],
                  expected(code, instrument::style_text(s16), instrument::style_value));
        ASSERT_EQ(arrangement["fill1_change"],
                  expected(code, instrument::fill_change_text(static_cast<std::uint16_t>(code)),
                           instrument::fill_change_value));
        const unsigned split = code / 8 % 256;
        ASSERT_EQ(arrangement["split"],
                  expected(split,
                           instrument::note_octave_text(static_cast<std::int16_t>(split), -1),
                           instrument::split_value));
        for (unsigned i = 0; i < instrument::track_count; ++i) {
            const Tree& track = arrangement["tracks"][i];
            const unsigned program = code + i;
            ASSERT_EQ(track["program"],
                      expected(program, instrument::slot_text(static_cast<std::int16_t>(program)),
                               instrument::slot_value));
            const unsigned pan = (code / 8 + i) % 256;
            ASSERT_EQ(track["pan"],
                      expected(pan, instrument::pan_text(static_cast<std::int16_t>(pan)),
                               instrument::pan_value));
            ASSERT_EQ(track["output"], instrument::output_word(static_cast<std::uint8_t>(i)));
        }
    }
}

// Each text replaced by its number, and hexadecimal digits in small letters, give the same file.
TEST(JsonForm, ReadsEitherFormOfEachValue) {
    for (const Bytes& bytes : {encode(arrdump::fixture::demo()), random_file(300, 4)}) {
        Tree doc = Tree::parse(json_of(bytes).text);
        const auto number = [](Tree& value, auto from_text) {
            if (value.is_string()) value = *from_text(value.get<std::string>());
        };
        for (Tree& arrangement : doc["arrangements"]) {
            number(arrangement["style"], instrument::style_value);
            number(arrangement["split"], instrument::split_value);
            number(arrangement["fill1_change"], instrument::fill_change_value);
            number(arrangement["fill2_change"], instrument::fill_change_value);
            std::string reserved = arrangement["reserved"];
            for (char& c : reserved)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            arrangement["reserved"] = reserved;
            for (Tree& track : arrangement["tracks"]) {
                number(track["program"], instrument::slot_value);
                number(track["pan"], instrument::pan_value);
                number(track["output"], instrument::output_value);
                if (track["wrap_around"] == "STY") track["wrap_around"] = 0;
            }
        }
        const arrjson::File back = arrjson::from_json(doc.dump());
        ASSERT_EQ(back.error, "");
        EXPECT_TRUE(back.bytes == bytes);
    }
}

// Read in pieces on several threads, a document gives what it gives read whole: the same file,
// or the same line, wherever its fault lies and wherever a piece starts, also where text that
// looks like the border between two arrangements stands elsewhere.
TEST(JsonForm, ReadsInPiecesAsWhole) {
    const std::string whole = json_of(random_file(40, 5)).text;
    constexpr std::string_view marks[] = {
        "}", "{", "]", "[", ",", ":", "\"", "0", "x", "\\", "},{\"name\":", " "};
    std::minstd_rand generator(11);
    std::vector<std::string> texts = {whole, whole.substr(0, whole.size() - 300)};
    for (int i = 0; i < 300; ++i) {
        std::string text = whole;
        // Most faults behind the first piece, where the pieces read apart meet them.
        const std::size_t at = whole.size() / 8 + generator() % (whole.size() * 7 / 8);
        const std::string_view mark = marks[generator() % std::size(marks)];
        switch (generator() % 3) {
        case 0: text.erase(at, 1); break;
        case 1: text.replace(at, 1, mark); break;
        default: text.insert(at, mark); break;
        }
        texts.push_back(std::move(text));
    }
    const std::vector<arrjson::Reading> readings = {{2, 1}, {3, 4000}, {8, 1}};
    for (const std::string& text : texts) {
        const arrjson::File expected = arrjson::from_json(text);
        for (const arrjson::Reading& reading : readings) {
            const arrjson::File file = arrjson::from_json(text, reading);
            ASSERT_EQ(file.error, expected.error) << text;
            ASSERT_TRUE(file.bytes == expected.bytes) << text;
        }
    }
    EXPECT_EQ(arrjson::from_json(whole, {8, 1}).error, "");
}

TEST(JsonForm, HoldsWhatADamagedFileGaveAndTheDumpsLine) {
    struct Case {
        const char* sample;
        std::vector<std::string> members;
        std::size_t names;
        std::size_t arrangements;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"empty", {"path", "error"}, 0, 0, "test.arr is not a ZEVA arr file"},
        {"wrong-magic", {"path", "error"}, 0, 0, "test.arr is not a ZEVA arr file"},
        {"offset-negative",
         {"path", "header", "error"},
         0,
         0,
         "test.arr is damaged: the name table at offset -1 cannot be reached"},
        {"cut-in-name",
         {"path", "header", "names", "arrangements", "error"},
         1,
         0,
         "test.arr is truncated: 0 of 3 arrangements read"},
        {"cut-in-record",
         {"path", "header", "names", "arrangements", "error"},
         3,
         1,
         "test.arr is truncated: 1 of 3 arrangements read"},
        {"table-in-header",
         {"path", "header", "names", "arrangements", "error"},
         1,
         1,
         "test.arr cannot be converted: its name table at offset 0 lies inside the header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        const arrjson::Json json = json_of(arrdump::fixture::sample(c.sample));
        EXPECT_EQ(json.error, c.error);
        const Tree doc = Tree::parse(json.text);
        std::vector<std::string> members;
        for (const auto& item : doc.items())
            members.push_back(item.key());
        EXPECT_EQ(members, c.members);
        EXPECT_EQ(doc["error"], c.error);
        EXPECT_EQ(doc.value("names", Tree::array()).size(), c.names);
        EXPECT_EQ(doc.value("arrangements", Tree::array()).size(), c.arrangements);
        // Such a document is not of a whole file.
        EXPECT_TRUE(arrjson::from_json(json.text).error.starts_with("error: "));
    }
    EXPECT_EQ(arrjson::failed_json("x", "x: Is a directory"),
              R"({"path":"x","error":"x: Is a directory"})");
}

// The document of a whole file names the bytes that it was made from, and the reader gives
// them back with the path, as a writer checks them against the file it replaces.
TEST(JsonForm, NamesTheBytesItWasMadeFrom) {
    for (const Named& file : whole_files()) {
        SCOPED_TRACE(file.name);
        const std::string digest = instrument::sha256_text(instrument::sha256(file.bytes));
        for (const bool pretty : {false, true}) {
            const arrjson::File back = arrjson::from_json(json_of(file.bytes, pretty).text);
            ASSERT_EQ(back.error, "");
            EXPECT_EQ(back.path, path);
            ASSERT_TRUE(back.source.has_value());
            EXPECT_EQ(*back.source, arrjson::origin_of(file.bytes));
            EXPECT_EQ(instrument::sha256_text(back.source->sha256), digest);
        }
    }
    const Bytes demo = encode(arrdump::fixture::demo());
    EXPECT_EQ(tree_of(demo)["source"],
              Tree({{"size", demo.size()},
                    {"sha256", instrument::sha256_text(instrument::sha256(demo))}}));
    // Without them, a document gives neither.
    Tree doc = tree_of(encode(plain_file(2)));
    doc.erase("source");
    doc.erase("path");
    const arrjson::File bare = arrjson::from_json(doc.dump());
    EXPECT_EQ(bare.error, "");
    EXPECT_FALSE(bare.path.has_value());
    EXPECT_FALSE(bare.source.has_value());
}

TEST(JsonForm, KeepsThePathsUtf8AndTakesOtherBytesAsCodePoints) {
    const Bytes demo = encode(arrdump::fixture::demo());
    const Tree doc = Tree::parse(arrjson::to_json(demo, "caf\xC3\xA9 \xFF\xC3.arr").text);
    EXPECT_EQ(doc["path"], "caf\u00E9 \u00FF\u00C3.arr");
}

// A text that ends where the memory it lies in ends, at a page that cannot be read: a read of
// one byte beyond it stops the test in every build, not only under the sanitizers.
class AtTheEdge {
  public:
    explicit AtTheEdge(std::string_view text) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        size_ = (text.size() + page - 1) / page * page + page;
        void* base =
            mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::runtime_error("no memory to map");
        base_ = static_cast<char*>(base);
        char* const edge = base_ + size_ - page;
        if (mprotect(edge, page, PROT_NONE) != 0) throw std::runtime_error("no guard page");
        if (!text.empty()) std::memcpy(edge - text.size(), text.data(), text.size());
        text_ = std::string_view(edge - text.size(), text.size());
    }
    AtTheEdge(const AtTheEdge&) = delete;
    AtTheEdge& operator=(const AtTheEdge&) = delete;
    ~AtTheEdge() { munmap(base_, size_); }

    std::string_view text() const { return text_; }

  private:
    char* base_ = nullptr;
    std::size_t size_ = 0;
    std::string_view text_;
};

// The document cut at every byte, each cut ending at the edge of readable memory: each is
// refused, and nothing beyond its last byte is read, whichever member it ends in.
TEST(JsonForm, ReadsNoByteBeyondADocumentCutShort) {
    const std::string whole = json_of(encode(plain_file(1))).text;
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const AtTheEdge cut(std::string_view(whole).substr(0, size));
        ASSERT_NE(arrjson::from_json(cut.text()).error, "") << whole.substr(0, size);
    }
    const AtTheEdge all(whole);
    EXPECT_EQ(arrjson::from_json(all.text()).error, "");
}

// A text's last bytes are read by the same rule as the rest: DEL, printable ASCII and UTF-8
// are JSON wherever the text ends, also within the last word of the document.
TEST(JsonForm, TakesEveryByteOfATextThatEndsTheDocument) {
    const Bytes demo = encode(arrdump::fixture::demo());
    std::string front = json_of(demo).text;
    front.replace(0, front.find(",\"header\"") + 1, "{");
    front.pop_back(); // the closing brace
    for (const std::string last : {"\x7F", "a\x7F", "\x7F\x7F\x7F", "~", "\xC3\xA9", " \x7F"}) {
        for (std::size_t more = 0; more < 10; ++more) {
            std::string text = front;
            text += ",\"path\":\"";
            text.append(more, 'x');
            text += last;
            text += "\"}";
            text.append(more % 3, ' ');
            SCOPED_TRACE(text.substr(text.size() - 16));
            const AtTheEdge edge(text);
            const arrjson::File file = arrjson::from_json(edge.text());
            EXPECT_EQ(file.error, "");
            EXPECT_TRUE(file.bytes == demo);
        }
    }
}

} // namespace
