// The page's calls into the library's disks, natively, as the page makes them through
// WebAssembly: a device filled as the calls ask, a blank image made, files written as the
// sectors that change, a stick's layout by the library's probe, an HFE disk's tracks.
#include "web/disk.hpp"

#include "instrument/hfe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The room is asked for with the size of each text and filled at once, so no pointer is kept from
// an earlier call.
void put_path(const std::string& text) {
    char* room = web_disk_path(text.size());
    std::copy(text.begin(), text.end(), room);
}

void put_bytes(const std::vector<std::uint8_t>& data) {
    std::uint8_t* room = web_disk_bytes(data.size());
    std::copy(data.begin(), data.end(), room);
}

std::string answer(int length) {
    return length < 0 ? std::string(web_disk_answer())
                      : std::string(web_disk_answer(), static_cast<std::size_t>(length));
}

std::vector<std::uint8_t> device_bytes(int device, double offset, double length) {
    EXPECT_GE(web_device_get(device, offset, length), 0);
    return {web_disk_bytes_data(), web_disk_bytes_data() + web_disk_bytes_size()};
}

// Writes one file into the volume of device at offset: the sectors that change, committed.
std::string save(int device, double offset, double length, const std::string& name,
                 const std::vector<std::uint8_t>& data) {
    put_path(name);
    put_bytes(data);
    web_disk_lengths(1)[0] = static_cast<std::uint32_t>(data.size());
    std::string changes = answer(web_disk_save(device, offset, length, 1));
    if (changes.find("\"changes\"") != std::string::npos) web_disk_commit(device);
    return changes;
}

TEST(WebDisk, MakesListsWritesAndReads) {
    put_path("GIGS");
    const int disk = web_disk_make(1440);
    ASSERT_GT(disk, 0);
    const std::vector<std::uint8_t> song(3000, 7);
    EXPECT_EQ(save(disk, 0, 1474560, "SET.ARR", song).find(R"({"changes":[[)"), 0);
    const std::string listed = answer(web_disk_files(disk, 0, 1474560));
    EXPECT_EQ(listed.find(R"({"label":"GIGS","free":1454592,"writable":true,"why":"")"), 0)
        << listed;
    EXPECT_TRUE(listed.ends_with(R"(}],"damage":[]})")) << listed;
    EXPECT_NE(listed.find(R"({"path":"SET.ARR","size":3000,"modified":")"), std::string::npos);
    EXPECT_TRUE(std::equal(song.begin(), song.end(), web_disk_bytes_data()));
    put_path("set.arr");
    EXPECT_NE(answer(web_disk_name(disk, 0, 1474560)).find(R"("stored":"SET.ARR","exists":true)"),
              std::string::npos);
    web_device_drop(disk);
}

TEST(WebDisk, AsksForTheSectorsItNeedsAndRefusesWithTheReason) {
    put_path("");
    const int made = web_disk_make(720);
    ASSERT_GT(made, 0);
    const std::vector<std::uint8_t> image = device_bytes(made, 0, 737280);
    // The same image as a file of which nothing is read yet: the calls ask until they have it.
    const int disk = web_device(static_cast<double>(image.size()));
    int asked = 0;
    for (std::string kind = answer(web_disk_kind(disk)); kind.find("missing") != std::string::npos;
         kind = answer(web_disk_kind(disk))) {
        put_bytes(std::vector<std::uint8_t>(image.begin(), image.begin() + 512));
        web_device_put(disk, 0);
        ASSERT_LT(++asked, 3) << kind;
    }
    EXPECT_EQ(
        answer(web_disk_kind(disk)),
        R"({"kind":"volume","hfe":false,"stride":0,"floppies":[{"at":0,"size":737280,"formatted":true}]})");
    EXPECT_EQ(answer(web_disk_summaries(disk)).find(R"({"missing":[[512,)"), 0);
    put_bytes(image);
    web_device_put(disk, 0);
    EXPECT_EQ(answer(web_disk_summaries(disk)), R"({"floppies":[{"label":"","free":730112}]})");

    EXPECT_EQ(save(disk, 0, 737280, "g+g.arr", {1, 2, 3}),
              "disk.img::g+g.arr: a new name must be 8.3: '+' cannot stand in an 8.3 name");
    std::vector<std::uint8_t> broken = image;
    broken[12] = 0; // 0 bytes per sector
    const int bad = web_device(static_cast<double>(broken.size()));
    put_bytes(broken);
    web_device_put(bad, 0);
    EXPECT_EQ(answer(web_disk_kind(bad)),
              R"({"kind":"damaged","error":"disk.img is not a FAT volume: 0 bytes per sector"})");
    for (const int device : {made, disk, bad})
        web_device_drop(device);
}

TEST(WebDisk, AnHfeDiskIsReadWholeAndSavedAsTheTracksThatChange) {
    put_path("GIGS");
    const int made = web_disk_make(720);
    ASSERT_GT(made, 0);
    const auto hfe = instrument::encode_hfe(device_bytes(made, 0, 737280));
    ASSERT_TRUE(hfe);
    const auto size = static_cast<double>(hfe->size());
    const int disk = web_device(size);
    put_bytes(std::vector<std::uint8_t>(hfe->begin(), hfe->begin() + 512));
    web_device_put(disk, 0);
    // Told by its first sector, the file is asked for whole: its tracks decode from it.
    EXPECT_EQ(answer(web_disk_kind(disk)),
              R"({"missing":[[512,)" + std::to_string(hfe->size() - 512) + "]]}");
    put_bytes(*hfe);
    web_device_put(disk, 0);
    EXPECT_EQ(answer(web_disk_kind(disk)),
              R"({"kind":"volume","hfe":true,"stride":0,"floppies":[{"at":0,"size":737280,)"
              R"("formatted":true}]})");

    // A save not yet written changes nothing; written, only the tracks that hold the changed
    // sectors differ, and the disk lists the file from them.
    const std::vector<std::uint8_t> song(3000, 7);
    put_path("SET.ARR");
    put_bytes(song);
    web_disk_lengths(1)[0] = static_cast<std::uint32_t>(song.size());
    const std::string changes = answer(web_disk_save(disk, 0, 737280, 1));
    EXPECT_NE(changes.find(R"(],"tracks":)"), std::string::npos) << changes;
    EXPECT_EQ(answer(web_disk_files(disk, 0, 737280)).find("SET.ARR"), std::string::npos);
    EXPECT_EQ(save(disk, 0, 737280, "SET.ARR", song).find(R"({"changes":[[)"), 0);
    const std::vector<std::uint8_t> file = device_bytes(disk, 0, web_device_size(disk));
    ASSERT_EQ(file.size(), hfe->size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < file.size(); ++i)
        differ += file[i] != (*hfe)[i] ? 1 : 0;
    EXPECT_GT(differ, 0u);
    const auto decoded = instrument::HfeDisk::open(file);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->damage().empty());
    const std::string listed = answer(web_disk_files(disk, 0, 737280));
    EXPECT_NE(listed.find(R"({"path":"SET.ARR","size":3000,)"), std::string::npos) << listed;
    EXPECT_TRUE(std::equal(song.begin(), song.end(), web_disk_bytes_data()));

    // A track list behind the file's end: the HFE reader's words, as a damaged disk.
    std::vector<std::uint8_t> cut = *hfe;
    cut[0x12] = 0xFF;
    cut[0x13] = 0x7F;
    const int bad = web_device(size);
    put_bytes(cut);
    web_device_put(bad, 0);
    EXPECT_EQ(answer(web_disk_kind(bad)),
              R"({"kind":"damaged","error":"disk.img is damaged: its track list lies past the end )"
              R"(of the file"})");
    for (const int device : {made, disk, bad})
        web_device_drop(device);
}

} // namespace
