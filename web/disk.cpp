// The page's calls into the library's FAT volume: the same code that arrtool uses, over an
// image that the page holds in memory.
#include "web/disk.hpp"

#include "instrument/json_form.hpp"
#include "instrument/volume.hpp"

#include <ctime>
#include <string>
#include <vector>

namespace {

using instrument::Volume;

// The image stays here between calls. A pointer from web_disk() or web_disk_data() must be fetched
// again once the image is replaced, since its storage may have moved.
std::vector<std::uint8_t> disk;
// Names the file for reading, writing and removing, but gives the label when an image is made. It
// keeps its value until web_disk_path() is called again.
std::string path;
// Serves both directions: a successful read replaces bytes that were put here for a write.
std::vector<std::uint8_t> bytes;
// Set by a listing or a refusal only. A successful read, write, removal or make leaves the earlier
// text, so look at the result first.
std::string answer;

// The name that messages give the image; the page puts the image's own name in its place.
constexpr const char* image_name = "disk.img";

int refused(const instrument::VolumeError& error) {
    answer = instrument::message(image_name, error);
    return -1;
}

// Pads to two digits: 5 gives "05" and 12 stays "12".
std::string two(int n) {
    std::string text = std::to_string(n);
    if (n < 10) text.insert(0, 1, '0');
    return text;
}

std::string stamp(const instrument::DosTime& t) {
    return std::to_string(t.year) + "-" + two(t.month) + "-" + two(t.day) + " " + two(t.hour) +
           ":" + two(t.minute) + ":" + two(t.second);
}

int answered(std::string text) {
    answer = std::move(text);
    return static_cast<int>(answer.size());
}

} // namespace

extern "C" {

std::uint8_t* web_disk(std::size_t size) {
    // Zeroes every byte, so nothing of the previous image remains if the caller fills less than
    // size.
    disk.assign(size, 0);
    return disk.data();
}
std::uint8_t* web_disk_data() { return disk.data(); }
std::size_t web_disk_size() { return disk.size(); }

char* web_disk_path(std::size_t size) {
    path.assign(size, '\0');
    return path.data();
}
std::uint8_t* web_disk_bytes(std::size_t size) {
    bytes.assign(size, 0);
    return bytes.data();
}
std::uint8_t* web_disk_bytes_data() { return bytes.data(); }
std::size_t web_disk_bytes_size() { return bytes.size(); }
const char* web_disk_answer() { return answer.c_str(); }

int web_disk_list() {
    using instrument::json_form::quoted;
    auto volume = Volume::open(disk);
    if (!volume) return refused(volume.error());
    // Damage found on the walk goes into the document and does not make the call fail.
    const auto listing = volume->walk();
    std::string text = "{\"label\":" + quoted(volume->label());
    text += ",\"free\":" + std::to_string(volume->free_bytes());
    const auto writable = volume->check_writable();
    // An image that cannot be written is still listed, with the reason in "why".
    text += writable ? ",\"writable\":true,\"why\":\"\"" : ",\"writable\":false,\"why\":";
    if (!writable) text += quoted(instrument::message(image_name, writable.error()));
    text += ",\"files\":[";
    bool first = true;
    for (const auto& entry : listing.entries) {
        // Skipped folders are why the comma depends on a flag and not on the position: a folder in
        // first place would otherwise leave a comma before the first file.
        if (entry.is_folder()) continue;
        text += first ? "{\"path\":" : ",{\"path\":";
        first = false;
        text += quoted(entry.path);
        text += ",\"size\":" + std::to_string(entry.size);
        text += ",\"modified\":\"" + stamp(entry.modified);
        text += "\",\"damage\":" + quoted(entry.damage) + "}";
    }
    text += "],\"damage\":[";
    for (std::size_t i = 0; i < listing.damage.size(); ++i) {
        if (i > 0) text += ',';
        text += quoted(instrument::message(image_name, listing.damage[i]));
    }
    return answered(text + "]}");
}

int web_disk_read() {
    auto volume = Volume::open(disk);
    if (!volume) return refused(volume.error());
    auto read = volume->read(path);
    if (!read) return refused(read.error());
    // Reached only on success, so a refused read keeps the earlier bytes.
    bytes = std::move(*read);
    return static_cast<int>(bytes.size());
}

int web_disk_write() {
    auto written =
        instrument::write_file(disk, path, bytes, instrument::dos_time(std::time(nullptr)));
    return written ? 0 : refused(written.error());
}

int web_disk_remove() {
    auto removed = instrument::remove_file(disk, path);
    return removed ? 0 : refused(removed.error());
}

int web_disk_make(int kilobytes) {
    // The clock is read once, so both arguments made from it agree.
    const std::time_t now = std::time(nullptr);
    auto made = instrument::make_image(kilobytes, path, instrument::dos_time(now),
                                       static_cast<std::uint32_t>(now));
    if (!made) return refused(made.error());
    // A refused size or label returns before this, and the image already held stays.
    disk = std::move(*made);
    return static_cast<int>(disk.size());
}

} // extern "C"
