// The header checks on files that the tests write, and the raw listings captured from a stream.
#include "instrument/instrument.hpp"
#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

using arrdump::fixture::Bytes;
using arrdump::test::TempDir;

// Header checks and hexadecimal listings are called directly on C streams, without starting a
// program. The checks run as a product of two tables, every header case against every kind of
// check, and look at the verdict, the bytes delivered and where the stream stands afterwards. The
// listings print to a stream, so capture hands them a temporary file and returns what they wrote.
// File owns the streams, so an ASSERT that leaves a test early still closes them.
class File {
  public:
    // Takes over the stream, which may be null: callers open and wrap in one step, then test
    // get().
    explicit File(std::FILE* stream) : stream_(stream) {}
    ~File() {
        // fclose must not be given a null pointer, and a failed open leaves one here.
        if (stream_ != nullptr) std::fclose(stream_);
    }
    // A copy would close the same stream a second time.
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    std::FILE* get() const { return stream_; }

  private:
    std::FILE* stream_;
};

// size bytes counting up from 0 (modulo 256).
Bytes counting(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

// Reads from where the stream stands and leaves it at its end with the end-of-file mark set, which
// the header test relies on. The int keeps a byte 0xFF apart from EOF.
std::string read_all(std::FILE* stream) {
    std::string text;
    for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream))
        text += static_cast<char>(c);
    return text;
}

// What print writes to the stream it is given.
template <typename Print>
std::string capture(Print print) {
    const File out(std::tmpfile());
    // An ASSERT works only in a function that returns void, so failure is thrown here.
    if (out.get() == nullptr) throw std::runtime_error("tmpfile failed");
    print(out.get());
    // A stream open for both uses needs a repositioning between writing and reading; this one also
    // brings the text back to its start.
    std::rewind(out.get());
    return read_all(out.get());
}

// --- Header checks ---------------------------------------------------------------------------

using Check = bool (*)(std::FILE*, std::uint8_t*);
// One check together with the number of bytes it reads into the caller's buffer.
struct Kind {
    const char* name;
    Check check;
    std::size_t length;
};
constexpr Kind kinds[] = {
    {"check_header", instrument::check_header, 32},
    {"check_header_88", instrument::check_header_88, 88},
    {"check_header_32", instrument::check_header_32, 32},
    {"check_header_16a", instrument::check_header_16a, 16},
    {"check_header_16b", instrument::check_header_16b, 16},
};

struct HeaderCase {
    const char* start; // the file's first four bytes
    std::size_t size;
    bool passes[std::size(kinds)]; // in the order of kinds
};
// Sizes sit on the lengths' edges: 32 bytes fail only the check that wants 88, 16 satisfy just the
// two short ones, and 15 are one too few for any. The last two rows are long enough but differ
// from the magic in one letter or in case.
constexpr HeaderCase header_cases[] = {
    {"ZEVA", 88, {true, true, true, true, true}},
    {"ZEVA", 32, {true, false, true, true, true}},
    {"ZEVA", 16, {false, false, false, true, true}},
    {"ZEVA", 15, {false, false, false, false, false}},
    {"ZEVB", 88, {false, false, false, false, false}},
    {"zeva", 88, {false, false, false, false, false}},
};

TEST(HeaderChecks, PassOnlyAWholeHeaderThatStartsWithTheMagic) {
    const TempDir dir;
    // The files count up to 87 at most, so 0xEE (238) cannot come from their bytes, and a stray
    // copy behind the header shows.
    constexpr std::uint8_t sentinel = 0xEE;
    for (const HeaderCase& c : header_cases) {
        Bytes bytes = counting(c.size);
        std::copy(c.start, c.start + 4, bytes.begin());
        const std::string path = dir.write("header", bytes);
        for (std::size_t k = 0; k < std::size(kinds); ++k) {
            const Kind& kind = kinds[k];
            SCOPED_TRACE(std::string(c.start) + " " + std::to_string(c.size) + " " + kind.name);
            const File file(std::fopen(path.c_str(), "rb"));
            ASSERT_NE(file.get(), nullptr);
            // Twice: on a fresh stream, then on one that has been read to its end.
            for (const bool read_first : {false, true}) {
                SCOPED_TRACE(read_first ? "read first" : "fresh");
                // The check must go back to the file's start by itself: the stream now stands at
                // its end with the mark set.
                if (read_first) read_all(file.get());
                std::uint8_t buffer[100];
                std::memset(buffer, sentinel, sizeof buffer);
                EXPECT_EQ(kind.check(file.get(), buffer), c.passes[k]);
                // A check reads its whole length even when the magic is wrong, and a short file
                // gives what it has: 15 bytes for a length of 32 leave the stream at 15.
                const std::size_t delivered = std::min(c.size, kind.length);
                EXPECT_EQ(std::ftell(file.get()), static_cast<long>(delivered));
                EXPECT_EQ(Bytes(buffer, buffer + delivered),
                          Bytes(bytes.begin(), bytes.begin() + static_cast<long>(delivered)));
                for (std::size_t i = kind.length; i < sizeof buffer; ++i)
                    ASSERT_EQ(buffer[i], sentinel) << "written behind the header at " << i;
            }
        }
    }
}

TEST(HeaderChecks, NullStreamFailsAndLeavesTheBufferAlone) {
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // 88 bytes are the longest length in kinds, so a check that wrote in spite of the null
        // stream would stay inside the buffer.
        std::uint8_t buffer[88];
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_FALSE(kind.check(nullptr, buffer));
        EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer),
                                [](std::uint8_t b) { return b == 0xEE; }));
    }
}

// --- Listings --------------------------------------------------------------------------------

TEST(Listings, BytesHexPrintsEachByteAndABlank) {
    const std::uint8_t bytes[] = {0x00, 0x7F, 0xFF};
    EXPECT_EQ(capture([&](std::FILE* out) { instrument::print_bytes_hex(bytes, 3, out); }),
              "00 7F FF ");
    EXPECT_EQ(capture([&](std::FILE* out) { instrument::print_bytes_hex(bytes, 2, out); }),
              "00 7F ");
    EXPECT_EQ(capture([&](std::FILE* out) { instrument::print_bytes_hex(bytes, 0, out); }), "");
}

struct StreamCase {
    std::size_t file_size; // the file counts up from 0
    long start;            // where the stream stands before the listing
    std::uint16_t count;
    const char* listing;
};
// A line is ended only once it holds 16 bytes: 20 bytes give a full line and an open one of four.
// Offsets are positions in the file with at least four digits, so 65536 prints as 10000.
constexpr StreamCase stream_cases[] = {
    {20, 0, 0, ""},
    {20, 0, 16, "0000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"},
    {20, 0, 17, "0000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n0010: 10"},
    {20, 0, 20, "0000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n0010: 10 11 12 13"},
    {20, 5, 3, "0005: 05 06 07"},
    {65536 + 20, 65536, 17, "10000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n10010: 10"},
    // Beyond the end: the listing stops with the last byte there is.
    {4, 0, 8, "0000: 00 01 02 03"},
    {16, 0, 32, "0000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"},
    {0, 0, 5, ""},
    {20, 20, 16, ""},
};

TEST(Listings, StreamHexShowsTheOffsetsFromWhereTheStreamStands) {
    const TempDir dir;
    for (const StreamCase& c : stream_cases) {
        SCOPED_TRACE(std::to_string(c.file_size) + " bytes from " + std::to_string(c.start) +
                     ", count " + std::to_string(c.count));
        const File file(std::fopen(dir.write("data", counting(c.file_size)).c_str(), "rb"));
        ASSERT_NE(file.get(), nullptr);
        ASSERT_EQ(std::fseek(file.get(), c.start, SEEK_SET), 0);
        EXPECT_EQ(capture([&](std::FILE* out) {
                      instrument::print_stream_hex(file.get(), c.count, out);
                  }),
                  c.listing);
        // The stream must stop right behind the last byte shown: 5 + 3 gives 8, while a count of 8
        // on a file of 4 bytes ends at 4.
        const long end = std::min(c.start + c.count, static_cast<long>(c.file_size));
        EXPECT_EQ(std::ftell(file.get()), end);
    }
}

// A pipe has no position, so ftell gives -1, whose low 32 bits print as FFFFFFFF.
TEST(Listings, StreamHexShowsAnUntellablePositionAsAllOnes) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "abc", 3), 3);
    // With a writing end still open the listing would wait for the 17 bytes that never come,
    // instead of seeing the end after three.
    close(ends[1]);
    const File pipe_stream(fdopen(ends[0], "rb"));
    ASSERT_NE(pipe_stream.get(), nullptr);
    EXPECT_EQ(
        capture([&](std::FILE* out) { instrument::print_stream_hex(pipe_stream.get(), 20, out); }),
        "FFFFFFFF: 61 62 63");
}

} // namespace
