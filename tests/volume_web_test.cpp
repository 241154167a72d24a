// The page's calls into the FAT volume, natively, as the page makes them through WebAssembly.
#include "web/disk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

void put_path(const std::string& text) {
    char* room = web_disk_path(text.size());
    std::copy(text.begin(), text.end(), room);
}

void put_bytes(const std::vector<std::uint8_t>& data) {
    std::uint8_t* room = web_disk_bytes(data.size());
    std::copy(data.begin(), data.end(), room);
}

std::string answer(int length) { return {web_disk_answer(), static_cast<std::size_t>(length)}; }

TEST(WebDisk, MakesListsWritesReadsAndRemoves) {
    put_path("GIGS");
    ASSERT_EQ(web_disk_make(1440), 1474560);
    const std::vector<std::uint8_t> song(3000, 7);
    put_path("SET.ARR");
    put_bytes(song);
    ASSERT_EQ(web_disk_write(), 0);
    put_path("set.arr");
    ASSERT_EQ(web_disk_read(), 3000);
    EXPECT_TRUE(std::equal(song.begin(), song.end(), web_disk_bytes_data()));
    const std::string listed = answer(web_disk_list());
    EXPECT_EQ(listed.find(R"({"label":"GIGS","free":1454592,"writable":true,"why":"")"), 0);
    EXPECT_NE(listed.find(R"({"path":"SET.ARR","size":3000,"modified":")"), std::string::npos);
    put_path("SET.ARR");
    ASSERT_EQ(web_disk_remove(), 0);
    EXPECT_EQ(web_disk_read(), -1);
    EXPECT_STREQ(web_disk_answer(), "disk.img::SET.ARR: no such file in the image");
}

TEST(WebDisk, RefusesWithTheReason) {
    put_path("");
    ASSERT_GT(web_disk_make(720), 0);
    put_path("g+g.arr");
    put_bytes({1, 2, 3});
    EXPECT_EQ(web_disk_write(), -1);
    EXPECT_STREQ(web_disk_answer(),
                 "disk.img::g+g.arr: a new name must be 8.3: '+' cannot stand in an 8.3 name");
    web_disk_data()[12] = 0; // 0 bytes per sector
    EXPECT_EQ(web_disk_list(), -1);
    EXPECT_STREQ(web_disk_answer(), "disk.img is not a FAT volume: 0 bytes per sector");
    std::uint8_t* room = web_disk(10);
    std::memset(room, 0, 10);
    EXPECT_EQ(web_disk_list(), -1);
    EXPECT_STREQ(web_disk_answer(),
                 "disk.img is not a FAT volume: its 10 bytes are less than a boot sector");
}

} // namespace
