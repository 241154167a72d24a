// SHA-256 through the library's header: the standard's examples, any split of the bytes into
// pieces, both ways through the rounds alike, and sha256sum's digests of the fixture's files.
#include "fixture/fixture.hpp"
#include "instrument/sha256.hpp"
#include "instrument/sha256_rounds.hpp"
#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using arrdump::fixture::Bytes;

// A view, not a copy: the text must outlive the span. The length comes from the string_view, so a
// zero byte inside the text would count as data.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string digest_of(std::span<const std::uint8_t> bytes) {
    return instrument::sha256_text(instrument::sha256(bytes));
}

// The C++ standard fixes what minstd_rand yields, so a seed gives the same bytes on each run and a
// failure can be repeated. Bits 16 to 23 of each output become one byte.
Bytes random_bytes(std::size_t count, unsigned seed) {
    std::minstd_rand generator(seed);
    Bytes bytes(count);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(generator() >> 16);
    return bytes;
}

TEST(Sha256, GivesTheStandardsDigests) {
    // Declared before the table, which holds views into it. Its 1,000,000 bytes are exactly 15,625
    // blocks of 64, so the padding needs a block of its own.
    const std::string million(1'000'000, 'a');
    const std::vector<std::pair<std::string_view, std::string_view>> table = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [text, digest] : table) {
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_EQ(digest_of(bytes_of(text)), digest);
    }
}

// Every length around the block and its padding, split at every place: the digest of the
// whole, as one piece.
TEST(Sha256, GivesTheSameDigestWhateverThePieces) {
    // 200 bytes are three whole blocks and 8 bytes more, so the lengths pass 55 to 56, where
    // padding spills into a second block, and 63 to 64, where a block fills.
    const Bytes bytes = random_bytes(200, 1);
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
        const auto whole = std::span(bytes).first(size);
        const std::string expected = digest_of(whole);
        // The step is 1 below 16 and grows with the cut: 15, 16, 18 ... 32, 35. Small cuts are
        // tried one by one, larger ones thinned out. Cut 0 leaves the first piece empty.
        for (std::size_t cut = 0; cut <= size; cut += 1 + cut / 16) {
            instrument::Sha256 pieces;
            // The empty piece in the middle must change neither the bytes held so far nor their
            // count.
            pieces.add(whole.first(cut)).add({}).add(whole.subspan(cut));
            ASSERT_EQ(instrument::sha256_text(pieces.finish()), expected) << size << " " << cut;
        }
    }
}

// The processor's rounds, where it has them, give the standard's.
TEST(Sha256, TakesBothWaysThroughTheRoundsAlike) {
    const Bytes bytes = random_bytes(64 * 300, 2);
    for (const std::size_t count : {1, 2, 3, 300}) {
        // Each call takes the state in and leaves the result in it, so both need the same start.
        // The last word is at its maximum, so adding anything but zero to it must wrap modulo
        // 2^32.
        instrument::detail::Sha256State portable = {1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFF};
        instrument::detail::Sha256State processor = portable;
        instrument::detail::sha256_portable_blocks(portable, bytes.data(), count);
        if (!instrument::detail::sha256_processor_blocks(processor, bytes.data(), count))
            GTEST_SKIP() << "this processor has no SHA instructions";
        EXPECT_EQ(processor, portable) << count;
    }
}

// sha256sum's digest of each of the fixture writer's files.
TEST(Sha256, GivesSha256sumsDigests) {
    const arrdump::test::TempDir dir;
    std::vector<std::pair<std::string, Bytes>> files = {
        {"largest", arrdump::fixture::encode(arrdump::fixture::largest())},
        {"varied", arrdump::fixture::varied_largest()}};
    for (arrdump::fixture::Sample& sample : arrdump::fixture::samples())
        files.emplace_back(sample.name, std::move(sample.bytes));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const std::string file = dir.write(name + ".arr", bytes);
        // env finds sha256sum through PATH. Without it env exits with 127, which the status check
        // reports.
        const arrdump::test::Run run =
            arrdump::test::run_program("/usr/bin/env", {"sha256sum", file});
        ASSERT_EQ(run.status, 0) << run.err;
        // sha256sum prints the digest, two spaces and the path as it was given.
        EXPECT_EQ(run.out, digest_of(bytes) + "  " + file + "\n");
    }
}

} // namespace
