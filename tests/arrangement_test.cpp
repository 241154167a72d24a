// The arrangement file's layout: the codecs against literal bytes, and the reader on files in
// memory and on disk.
#include "instrument/arrangement.hpp"

#include "fixture/fixture.hpp"
#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using instrument::ArrangementReader;
using Kind = instrument::ReadError::Kind;

// Turns two hex digits into each byte. The length check is an EXPECT, so a wrong length is
// recorded and the loop still runs N times: surplus digits are ignored, while a string that is too
// short makes substr or stoi throw.
template <std::size_t N>
std::array<std::uint8_t, N> from_hex(const std::string& hex) {
    std::array<std::uint8_t, N> bytes{};
    EXPECT_EQ(hex.size(), 2 * N);
    for (std::size_t i = 0; i < N; ++i)
        bytes[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return bytes;
}

// Each byte holds its own offset, so a field read from the wrong place shows.
template <std::size_t N>
std::array<std::uint8_t, N> offsets() {
    std::array<std::uint8_t, N> bytes{};
    // The counter is a uint8_t and would wrap to 0 after 255. The sizes used here, 131 and 32,
    // stay below that, so each value names exactly one offset.
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

TEST(Layout, DecodesEveryFieldOfARecordFromItsOffset) {
    const auto r = instrument::decode_arrangement(offsets<131>());
    // The explicit length 10 is needed because the literal begins with a zero byte, which would
    // otherwise end the string at once. The escapes are octal: \10 and \11 are offsets 8 and 9.
    EXPECT_EQ(std::string(r.name.begin(), r.name.end()), std::string("\0\1\2\3\4\5\6\7\10\11", 10));
    // Two-byte fields are little-endian: offset 10 holds 0x0A and offset 11 holds 0x0B, which
    // gives 0x0B0A.
    EXPECT_EQ(r.style, 0x0B0A);
    EXPECT_EQ(r.variation, 12);
    EXPECT_EQ(r.intro, 13);
    EXPECT_EQ(r.tempo, 14);
    EXPECT_EQ(r.kbdassign, 15);
    EXPECT_EQ(r.split, 16);
    EXPECT_EQ(r.octave, 17);
    EXPECT_EQ(r.transpose, 18);
    EXPECT_EQ(r.drum, 19);
    EXPECT_EQ(r.bytes_20, (std::array<std::uint8_t, 2>{20, 21}));
    EXPECT_EQ(r.drum_mapping, (std::array<std::uint8_t, 4>{22, 23, 24, 25}));
    EXPECT_EQ(r.reserved, (std::array<std::uint8_t, 4>{26, 27, 28, 29}));
    EXPECT_EQ(r.fill1_change, 0x1F1E);
    EXPECT_EQ(r.fill2_change, 0x2120);
    EXPECT_EQ(r.tracks[0], (instrument::TrackEntry{0x2322, 36, 37, 38, 39, 40, 41}));
    // Track entries take 8 bytes each from offset 34, so the last starts at 34 + 7 * 8 = 90, or
    // 0x5A, and ends just before the velocity windows at 98.
    EXPECT_EQ(r.tracks[7], (instrument::TrackEntry{0x5B5A, 92, 93, 94, 95, 96, 97}));
    EXPECT_EQ(r.vel_windows[0], (instrument::VelocityWindow{98, 99}));
    EXPECT_EQ(r.vel_windows[1], (instrument::VelocityWindow{100, 101}));
    EXPECT_EQ(r.bytes_102[0], 102);
    // 102 + 28 = 130 is the last byte of the 131-byte record, so the fields checked here reach its
    // end without a gap.
    EXPECT_EQ(r.bytes_102[28], 130);
}

// The offsets test cannot settle this, since its values stay below 0x80 at these places and read
// the same signed or unsigned. 0x80 and 0xFF differ: -128 against 128, and -1 against 255.
TEST(Layout, ReadsSignedBytesAsSigned) {
    std::array<std::uint8_t, 131> bytes{};
    bytes[34 + 5] = 0x80; // the first track's octave
    bytes[34 + 7] = 0xFF; // its wrap-around
    const auto r = instrument::decode_arrangement(bytes);
    EXPECT_EQ(r.tracks[0].oct, -128);
    EXPECT_EQ(r.tracks[0].wrap_around, -1);
}

// The worked example's record as the file holds it.
const std::string pop_ballad_hex = "506f702042616c6c6164000000015a003c00000000000001020300000000"
                                   "000005000002640f000001ff01025a0a210001ff08006e0f00ff010b4000"
                                   "5014300005ff4100500c000001ff42004b12000102ff00007f1f000003ff"
                                   "1000640f110100ff7f017f40000000000000000000000000000000000000"
                                   "0000000000000000000000";

// Checks both directions against fixed bytes. A round trip alone would pass if the encoder and
// decoder shared the same mistake, such as two swapped fields.
TEST(Layout, EncodesTheWorkedExampleAsTheFileHoldsIt) {
    const auto bytes = from_hex<131>(pop_ballad_hex);
    EXPECT_EQ(instrument::encode_arrangement(arrdump::fixture::pop_ballad()), bytes);
    EXPECT_EQ(instrument::decode_arrangement(bytes), arrdump::fixture::pop_ballad());
}

TEST(Layout, EveryRecordAndHeaderByteSurvivesDecodeThenEncode) {
    for (const std::uint8_t fill : {0x00, 0x5A, 0x80, 0xFF}) {
        // The value goes in as an int so that the trace shows a number; a uint8_t would print as a
        // character.
        SCOPED_TRACE(int{fill});
        std::array<std::uint8_t, 131> record{};
        record.fill(fill);
        EXPECT_EQ(instrument::encode_arrangement(instrument::decode_arrangement(record)), record);
        std::array<std::uint8_t, 32> header{};
        header.fill(fill);
        EXPECT_EQ(instrument::encode_header(instrument::decode_header(header)), header);
    }
    // A uniform fill looks the same when bytes change places, so the loop above cannot notice a
    // swap. Distinct bytes can.
    const auto record = offsets<131>();
    EXPECT_EQ(instrument::encode_arrangement(instrument::decode_arrangement(record)), record);
    const auto header = offsets<32>();
    EXPECT_EQ(instrument::encode_header(instrument::decode_header(header)), header);
}

// The 32 bytes are the magic, 12 bytes kept as they are, the names offset at 16, the names size at
// 20, and 8 more kept bytes. Both numbers are signed and little-endian: 30000000 is 48 and
// f6ffffff is -10. Decoding accepts the negative size, and the count follows from it as -10 / 10 =
// -1.
TEST(Layout, DecodesTheHeader) {
    const auto bytes = from_hex<32>("5a455641"
                                    "0102030405060708090a0b0c"
                                    "30000000"
                                    "f6ffffff"
                                    "f0f1f2f3f4f5f6f7");
    const auto header = instrument::decode_header(bytes);
    EXPECT_TRUE(instrument::has_magic(header));
    EXPECT_EQ(header.bytes_4[0], 1);
    EXPECT_EQ(header.bytes_4[11], 12);
    EXPECT_EQ(header.names_offset, 48);
    EXPECT_EQ(header.names_size, -10);
    EXPECT_EQ(header.bytes_24[7], 0xF7);
    EXPECT_EQ(instrument::arrangement_count(header), -1);
    EXPECT_EQ(instrument::encode_header(header), bytes);
}

TEST(Layout, CountsNamesAsTheLow16BitsOfTheTableSizeOverTen) {
    // Division goes toward zero, so -25 gives -2, and the low 16 bits are then read as signed.
    // 327680 / 10 = 32768 becomes -32768, and 655360 / 10 = 65536 becomes 0. The largest size
    // gives 214748364, or 0x0CCCCCCC, whose low half 0xCCCC is 52428 - 65536 = -13108.
    const std::vector<std::pair<std::int32_t, int>> cases = {
        {0, 0},          {9, 0},           {10, 1},     {645, 64},   {-25, -2},
        {327670, 32767}, {327680, -32768}, {655360, 0}, {655370, 1}, {2147483647, -13108}};
    for (const auto& [size, count] : cases) {
        SCOPED_TRACE(size);
        EXPECT_EQ(instrument::arrangement_count(size), count);
    }
}

// --- The reader --------------------------------------------------------------------------

// A reader opened over bytes in memory, or over a file on disk that holds them.
class Source {
  public:
    // A nonzero skip has an effect on disk alone, where it puts that many filler bytes in front of
    // the file; in memory it is ignored.
    Source(const arrdump::fixture::Bytes& bytes, bool on_disk, std::size_t skip = 0)
        : bytes_(bytes), opened_(open(on_disk, skip)) {}
    // The Source closes the stream it opened. This body runs before the members are destroyed, so
    // the stream is closed before the temporary directory goes away.
    ~Source() {
        if (file_ != nullptr) std::fclose(file_);
    }
    // A copy would close the same stream a second time, and its in-memory reader would still refer
    // to the bytes of the object it was copied from.
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    instrument::Expected<ArrangementReader>& opened() { return opened_; }
    // Dereferences without a check, so a test must first assert that opened() holds a reader.
    ArrangementReader& reader() { return *opened_; }

  private:
    instrument::Expected<ArrangementReader> open(bool on_disk, std::size_t skip) {
        if (!on_disk) return ArrangementReader::open(std::span<const std::uint8_t>(bytes_));
        // The filler keeps the header away from the start of the disk file, so a reader that went
        // back to position 0 would meet these bytes instead of the magic.
        arrdump::fixture::Bytes behind(skip, 'Z');
        behind.insert(behind.end(), bytes_.begin(), bytes_.end());
        const std::string path = dir_.write("file.arr", behind);
        file_ = std::fopen(path.c_str(), "rb");
        // Offsets count from where the stream stands.
        std::fseek(file_, static_cast<long>(skip), SEEK_SET);
        return ArrangementReader::open(file_);
    }

    arrdump::fixture::Bytes bytes_;
    arrdump::test::TempDir dir_;
    std::FILE* file_ = nullptr;
    // Must stay the last member. Members are initialised in declaration order, and open() uses
    // bytes_ and dir_ and sets file_. Were this declared earlier, those would not exist yet, and
    // the nullptr initialiser of file_ would run afterwards and lose the stream.
    instrument::Expected<ArrangementReader> opened_;
};

// The parameter goes to Source as on_disk, so each TEST_P body runs against both ways of opening
// and must give the same results.
class Reader : public testing::TestWithParam<bool> {};

TEST_P(Reader, ReadsEveryPartOfAFile) {
    const auto file = arrdump::fixture::demo();
    // With a skip of 5, the table at names_offset 32 stands at byte 37 of the disk file, so this
    // fails if offsets are taken from the start of the file.
    Source source(arrdump::fixture::encode(file), GetParam(), 5);
    ASSERT_TRUE(source.opened());
    ArrangementReader& reader = source.reader();
    EXPECT_EQ(reader.header().names_offset, 32);
    EXPECT_EQ(reader.count(), 4);
    ASSERT_TRUE(reader.find_names());
    // Out of order, as a caller may ask for them.
    for (const int i : {3, 0, 2, 1}) {
        const auto name = reader.read_name(i);
        ASSERT_TRUE(name);
        EXPECT_EQ(instrument::name_text(*name), file.names[i]);
        const auto record = reader.read_record(i);
        ASSERT_TRUE(record);
        EXPECT_EQ(*record, file.records[i]);
    }
}

TEST_P(Reader, FindsTheRecordsBehindAWholeTableOfMoreThan64Names) {
    auto file = arrdump::fixture::plain_file(70);
    // Leaves 8 bytes between the 32-byte header and the table, so a reader that assumed the table
    // follows the header directly would go wrong.
    file.names_offset = 40;
    file.records[69].tempo = 7;
    Source source(arrdump::fixture::encode(file), GetParam());
    ASSERT_TRUE(source.opened());
    ArrangementReader& reader = source.reader();
    // Each name takes 10 bytes, so 70 names take 700 and the records start at 740. Stopping at 64
    // names would give 680 and land inside the table.
    EXPECT_EQ(instrument::records_offset(reader.header()), 40 + 700);
    // No find_names() call comes first: read_name() and read_record() can be used straight after
    // opening.
    const auto name = reader.read_name(69);
    ASSERT_TRUE(name);
    EXPECT_EQ(instrument::name_text(*name), "Arr 69");
    const auto record = reader.read_record(69);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->tempo, 7);
}

// Each error carries what its line needs, so the line comes from the error alone.
TEST_P(Reader, SaysWhyItStoppedWithWhatTheLineNeeds) {
    const auto open_error = [&](const arrdump::fixture::Bytes& bytes) {
        Source source(bytes, GetParam());
        // The word "opened" stands in for a message, so input that is wrongly accepted shows up as
        // a readable mismatch.
        return source.opened() ? std::string("opened")
                               : instrument::message("f.arr", source.opened().error());
    };
    for (const auto* sample : {"short-header", "lower-magic"})
        EXPECT_EQ(open_error(arrdump::fixture::sample(sample)), "f.arr is not a ZEVA arr file")
            << sample;
    EXPECT_EQ(open_error({}), "f.arr is not a ZEVA arr file");

    Source unreachable(arrdump::fixture::sample("offset-negative"), GetParam());
    // Opening succeeds despite the negative offset; the error appears once the table is looked
    // for, through find_names() or read_name() alike.
    ASSERT_TRUE(unreachable.opened());
    EXPECT_EQ(unreachable.reader().find_names().error().kind, Kind::table_unreachable);
    const auto name = unreachable.reader().read_name(0);
    ASSERT_FALSE(name);
    EXPECT_EQ(instrument::message("f.arr", name.error()),
              "f.arr is damaged: the name table at offset " +
                  std::to_string(unreachable.reader().header().names_offset) +
                  " cannot be reached");

    Source cut(arrdump::fixture::sample("cut-in-record"), GetParam());
    ASSERT_TRUE(cut.opened());
    // The table lies in front of the records, so the last name is still readable although the file
    // ends inside record 1.
    EXPECT_TRUE(cut.reader().read_name(2));
    EXPECT_TRUE(cut.reader().read_record(0));
    const auto record = cut.reader().read_record(1);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().kind, Kind::cut_short);
    EXPECT_EQ(instrument::message("f.arr", record.error()),
              "f.arr is truncated: 1 of " + std::to_string(cut.reader().count()) +
                  " arrangements read");
}

// Nothing outside the table is read as a name or a record: not the header's bytes before it,
// not whatever follows the last record.
TEST_P(Reader, RefusesAnIndexOutsideTheTable) {
    auto file = arrdump::fixture::plain_file(3);
    Source source(arrdump::fixture::encode(file), GetParam());
    ASSERT_TRUE(source.opened());
    ArrangementReader& reader = source.reader();
    // Covers both edges, just before the first entry and just after the last, then far values,
    // down to the lowest count 16 bits can give.
    for (const int index : {-1, 3, 1000, -32768}) {
        SCOPED_TRACE(index);
        const auto name = reader.read_name(index);
        const auto record = reader.read_record(index);
        ASSERT_FALSE(name);
        ASSERT_FALSE(record);
        EXPECT_EQ(name.error().kind, Kind::no_such_entry);
        // Compares the whole error, so a name and a record at the same bad index must be refused
        // with identical details.
        EXPECT_EQ(record.error(), name.error());
        EXPECT_EQ(instrument::message("f.arr", record.error()),
                  "f.arr has 3 arrangements: there is none at index " + std::to_string(index));
    }
    // A refused index leaves the reader usable, and the last valid index still works.
    EXPECT_TRUE(reader.read_record(2));
}

INSTANTIATE_TEST_SUITE_P(InMemoryAndOnDisk, Reader, testing::Bool(),
                         [](const auto& info) { return info.param ? "OnDisk" : "InMemory"; });

// A plain TEST, since it needs a particular stream and has no in-memory counterpart. It runs once,
// outside the parameterised instances.
TEST(Reader, ReportsAStreamThatFailsWithTheSystemsCause) {
    const arrdump::test::TempDir dir;
    std::FILE* stream = std::fopen(dir.path().c_str(), "rb"); // a directory: reads fail
    ASSERT_NE(stream, nullptr);
    const auto opened = ArrangementReader::open(stream);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, Kind::io_error);
    EXPECT_EQ(opened.error().error_number, EISDIR);
    EXPECT_EQ(instrument::message("dir", opened.error()), "dir: Is a directory");
    // Closing the stream is left to the caller, also when open() fails.
    std::fclose(stream);
}

TEST(Reader, NeverReadsPastTheBytesItWasGiven) {
    // Only a prefix of the buffer is the file; the rest must stay unread.
    arrdump::fixture::Bytes bytes = arrdump::fixture::encode(arrdump::fixture::plain_file(2));
    // Withholds the last byte of record 1. That byte still exists in the vector, so reading it
    // would not crash; the cut_short result below is what proves that the given size was
    // respected.
    const std::size_t size = bytes.size() - 1;
    bytes.back() = 0xAB;
    auto reader = ArrangementReader::open(std::span<const std::uint8_t>(bytes.data(), size));
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->read_record(0));
    EXPECT_EQ(reader->read_record(1).error().kind, Kind::cut_short);
}

TEST(OutputWord, ComesFromTheLowTwoBitsOfTheFlags) {
    EXPECT_STREQ(instrument::output_word(0), "NONE");
    // 0xFD ends in the bits 01 and 7 ends in 11, so the higher bits set in both must not change
    // the word.
    EXPECT_STREQ(instrument::output_word(0xFD), "INT");
    EXPECT_STREQ(instrument::output_word(2), "EXT");
    EXPECT_STREQ(instrument::output_word(7), "BOTH");
}

} // namespace
