// The dump in parts (web/dump_parts.hpp), natively: put together, the parts are the whole dump
// (web_dump, arrdump's driver) for every file of the catalogue and the largest ones, with the
// same error line and exit status; each part's line count is its own; and after a change the
// records that the change left alone are found at the start and at the end.
#include "fixture/fixture.hpp"
#include "web/dump_parts.hpp"
#include "web/page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using arrdump::fixture::Bytes;

void open(const Bytes& bytes) {
    std::uint8_t* at = web_file(bytes.size());
    std::copy(bytes.begin(), bytes.end(), at);
}

void name(std::string_view path) {
    std::memcpy(web_parts_path(path.size()), path.data(), path.size());
    std::memcpy(web_input(path.size()), path.data(), path.size());
}

std::string text(int length) {
    EXPECT_GE(length, 0);
    return {web_parts_text(), static_cast<std::size_t>(std::max(0, length))};
}

struct Whole {
    int status;
    std::string out, err;
};

Whole whole_dump(std::string_view path) {
    const int status = web_dump(path.size());
    return {status, std::string(web_out(), web_out_size()), std::string(web_err(), web_err_size())};
}

std::vector<std::int32_t> lines(int first, int last) {
    const int count = web_parts_lines(first, last);
    EXPECT_EQ(count, std::max(0, last - first));
    return {web_parts_counts(), web_parts_counts() + std::max(0, count)};
}

// The parts of the held file put together, checked against the whole dump.
void expect_parts_are_the_dump(const std::string& path, const std::string& where) {
    name(path);
    const Whole expected = whole_dump(path);
    const int records = web_parts_extent();
    if (records < 0) {
        EXPECT_TRUE(expected.out.empty()) << where;
        return;
    }
    EXPECT_EQ(web_parts_status(), expected.status) << where;
    EXPECT_EQ(text(static_cast<int>(web_parts_error_size())), expected.err) << where;
    const std::string head = text(web_parts_head());
    std::string made = head;
    made += text(web_parts_records(0, records));
    EXPECT_EQ(made, expected.out) << where;
    // Each record's count is the line breaks of its part alone.
    const auto counts = lines(0, records);
    for (int i = 0; i < records; i += std::max(1, records / 50)) {
        const std::string part = text(web_parts_records(i, i + 1));
        EXPECT_EQ(counts[static_cast<std::size_t>(i)], std::count(part.begin(), part.end(), '\n'))
            << where << " record " << i;
    }
    std::size_t all = static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
    for (const std::int32_t count : counts)
        all += static_cast<std::size_t>(count);
    EXPECT_EQ(all,
              static_cast<std::size_t>(std::count(expected.out.begin(), expected.out.end(), '\n')))
        << where;
}

TEST(WebDumpParts, PutTogetherAreTheWholeDumpOfEveryCatalogueFile) {
    for (const auto& sample : arrdump::fixture::samples()) {
        open(sample.bytes);
        expect_parts_are_the_dump(sample.name, sample.name);
    }
}

TEST(WebDumpParts, PutTogetherAreTheWholeDumpOfTheLargestFiles) {
    open(arrdump::fixture::encode(arrdump::fixture::largest()));
    expect_parts_are_the_dump("largest.arr", "largest");
    open(arrdump::fixture::varied_largest());
    expect_parts_are_the_dump("varied.arr", "varied");
}

TEST(WebDumpParts, AskedOutsideTheRecordsMakeNothing) {
    open(arrdump::fixture::encode(arrdump::fixture::demo()));
    name("demo.arr");
    EXPECT_EQ(web_parts_records(3, 2), 0);
    EXPECT_EQ(web_parts_records(-5, 0), 0);
    EXPECT_EQ(web_parts_records(0, 99), -1); // records the file does not hold
    EXPECT_EQ(web_parts_lines(2, 1), 0);
    EXPECT_EQ(web_parts_lines(0, 99), -1);
    open(Bytes{'n', 'o'});
    EXPECT_EQ(web_parts_head(), -1);
    EXPECT_EQ(web_parts_records(0, 1), -1);
    EXPECT_EQ(web_parts_extent(), -1);
    EXPECT_EQ(web_parts_lines(0, 1), -1);
}

struct Change {
    int same, same_at_end, count, before;
};

Change changed(const Bytes& before, const Bytes& after) {
    open(before);
    web_parts_keep();
    open(after);
    EXPECT_EQ(web_parts_changed(), 0);
    const std::int32_t* counts = web_parts_counts();
    return {counts[0], counts[1], counts[2], counts[3]};
}

TEST(WebDumpParts, AChangeLeavesTheRecordsBeforeAndBehindIt) {
    using arrdump::fixture::encode;
    auto file = arrdump::fixture::plain_file(10);
    const Bytes before = encode(file);
    auto tempo = file;
    tempo.records[4].tempo = 99;
    const auto in_place = changed(before, encode(tempo));
    EXPECT_EQ(in_place.same, 4);
    EXPECT_EQ(in_place.same_at_end, 5);
    EXPECT_EQ(in_place.count, 10);
    EXPECT_EQ(in_place.before, 10);

    auto removed = file;
    removed.records.erase(removed.records.begin() + 2);
    removed.names.erase(removed.names.begin() + 2);
    const auto deleted = changed(before, encode(removed));
    EXPECT_EQ(deleted.same, 2);
    EXPECT_EQ(deleted.same_at_end, 7);
    EXPECT_EQ(deleted.count, 9);

    // Records alike everywhere: the same records are never counted twice.
    const auto alike = changed(encode(arrdump::fixture::plain_file(3)), before);
    EXPECT_LE(alike.same + alike.same_at_end, 3);

    open(before);
    web_parts_keep();
    open(Bytes{'n', 'o'});
    EXPECT_EQ(web_parts_changed(), -1);
}

} // namespace
