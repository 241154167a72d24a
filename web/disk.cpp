// The page's calls into the library's FAT volume: the same code that arrtool uses, over an
// image that the page holds in memory.
#include "web/disk.hpp"

#include "instrument/json_form.hpp"
#include "instrument/volume.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

namespace {

using instrument::Volume;

std::vector<std::uint8_t> disk;
std::string path;
std::vector<std::uint8_t> bytes;
std::string answer;

// The name that messages give the image; the page puts the image's own name in its place.
constexpr const char* image_name = "disk.img";

int refused(const instrument::VolumeError& error) {
    answer = instrument::message(image_name, error);
    return -1;
}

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

constexpr std::size_t sector_size = 512;
// The most floppies that the page lists of one stick: the largest emulators hold 1,000.
constexpr std::uint64_t most_floppies = 1000;

std::uint64_t whole(double size) {
    return size > 0 && std::isfinite(size) ? static_cast<std::uint64_t>(size) : 0;
}

std::string number(std::uint64_t n) { return std::to_string(n); }

// The volume answer for a boot sector: its size and what a reader needs first.
std::string volume_kind(const instrument::VolumeGeometry& g) {
    return R"({"kind":"volume","size":)" + number(g.volume_bytes()) +
           ",\"metadata\":" + number(g.data_offset()) + "}";
}

// The sectors asked for by the last web_disk_kind: every slot but the first at each stride.
struct Probe {
    std::uint64_t offset;
    std::uint64_t stride;
};
std::vector<Probe> probes;
instrument::VolumeGeometry first_floppy;

// The slots of a stride that fit in the file (the last may be cut short).
std::uint64_t slots_of(std::uint64_t stride, std::uint64_t file_size) {
    return std::min(most_floppies, (file_size + stride - 1) / stride);
}

// The stride at which more slots hold a boot sector wins, as an emulator's own formatter left
// them: the other stride meets only a stale boot sector here and there.
struct Layout {
    std::uint64_t stride = 0;
    std::size_t found = 0;
    bool tie = false;
};

Layout decide(std::span<const std::uint8_t> sectors) {
    Layout best;
    for (const std::uint64_t stride : instrument::stick_strides) {
        std::size_t found = 0;
        for (std::size_t i = 0; i < probes.size(); ++i)
            if (probes[i].stride == stride &&
                instrument::is_boot_sector(sectors.subspan(i * sector_size, sector_size)))
                ++found;
        if (found > best.found)
            best = {stride, found, false};
        else if (found > 0 && found == best.found)
            best.tie = true;
    }
    return best;
}

// The boot sector of slot n at offset at, among those read for the probes.
instrument::VolumeResult<instrument::VolumeGeometry> floppy_at(std::uint64_t n, std::uint64_t at) {
    if (n == 0) return first_floppy;
    const auto index = std::find_if(probes.begin(), probes.end(),
                                    [&](const Probe& probe) { return probe.offset == at; });
    if (index == probes.end())
        return instrument::VolumeError{instrument::VolumeError::Kind::not_a_volume, {}, {}};
    const auto sector = std::span<const std::uint8_t>(bytes).subspan(
        static_cast<std::size_t>(index - probes.begin()) * sector_size, sector_size);
    return instrument::boot_geometry(sector);
}

} // namespace

extern "C" {

std::uint8_t* web_disk(std::size_t size) {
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
    const auto listing = volume->walk();
    std::string text = "{\"label\":" + quoted(volume->label());
    text += ",\"free\":" + std::to_string(volume->free_bytes());
    const auto writable = volume->check_writable();
    text += writable ? ",\"writable\":true,\"why\":\"\"" : ",\"writable\":false,\"why\":";
    if (!writable) text += quoted(instrument::message(image_name, writable.error()));
    text += ",\"files\":[";
    bool first = true;
    for (const auto& entry : listing.entries) {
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

int web_disk_kind(double file_size) {
    const std::uint64_t size = whole(file_size);
    probes.clear();
    auto g = instrument::boot_geometry(bytes);
    if (!g) {
        // A jump to boot code, or the boot signature, with parameters that disagree: a damaged
        // volume, said as such. An arrangement file begins with its magic, never with either.
        const bool jump = !bytes.empty() && (bytes[0] == 0xEB || bytes[0] == 0xE9);
        const bool signature =
            bytes.size() >= sector_size && bytes[510] == 0x55 && bytes[511] == 0xAA;
        if (!jump && !signature) return answered(R"({"kind":"none"})");
        refused(g.error());
        return answered(R"({"kind":"damaged","error":)" +
                        instrument::json_form::quoted(answer) + "}");
    }
    first_floppy = *g;
    const std::uint64_t smallest = instrument::stick_strides.front();
    // A volume that fills the file, or one larger than a floppy's slot, is an image of its own.
    if (g->volume_bytes() > smallest || size < smallest + sector_size)
        return answered(volume_kind(*g));
    for (const std::uint64_t stride : instrument::stick_strides)
        for (std::uint64_t n = 1; n < slots_of(stride, size); ++n)
            if (n * stride + sector_size <= size) probes.push_back({n * stride, stride});
    std::string text = R"({"kind":"stick","probes":[)";
    for (std::size_t i = 0; i < probes.size(); ++i) {
        if (i > 0) text += ',';
        text += number(probes[i].offset);
    }
    return answered(text + "]}");
}

int web_stick_layout(double file_size) {
    const std::uint64_t size = whole(file_size);
    if (bytes.size() < probes.size() * sector_size) {
        answer = "the stick's sectors were not all read";
        return -1;
    }
    const Layout layout = decide(bytes);
    if (layout.tie) {
        answer = "both strides, 1536 KiB and 1600 KiB, hold " + number(layout.found + 1) +
                 " boot sectors: it is not clear where its floppies lie";
        return -1;
    }
    if (layout.found == 0) return answered(volume_kind(first_floppy));
    std::string text = R"({"stride":)" + number(layout.stride) + R"(,"floppies":[)";
    const std::uint64_t slots = slots_of(layout.stride, size);
    for (std::uint64_t n = 0; n < slots; ++n) {
        if (n > 0) text += ',';
        const std::uint64_t at = n * layout.stride;
        text += R"({"at":)" + number(at);
        const auto g = floppy_at(n, at);
        // A slot's volume must fit in it; anything else is what the stick held before.
        if (g && g->volume_bytes() <= layout.stride)
            text += R"(,"size":)" + number(g->volume_bytes()) + R"(,"metadata":)" +
                    number(g->data_offset()) + "}";
        else
            text += R"(,"size":0})";
    }
    return answered(text + "]}");
}

double web_disk_used() {
    return static_cast<double>(instrument::used_bytes(disk));
}

int web_disk_summary() {
    using instrument::json_form::quoted;
    auto volume = Volume::open(disk);
    if (!volume) return refused(volume.error());
    return answered("{\"label\":" + quoted(volume->label()) +
                    ",\"free\":" + number(volume->free_bytes()) + "}");
}

int web_disk_name() {
    using instrument::json_form::quoted;
    auto volume = Volume::open(disk);
    if (!volume) return refused(volume.error());
    // Typed in any case, stored in upper case, as DOS stores a short name.
    std::string stored = path;
    std::transform(stored.begin(), stored.end(), stored.begin(), [](unsigned char c) {
        return static_cast<char>(std::toupper(c));
    });
    const bool exists = static_cast<bool>(volume->find(path));
    return answered("{\"stored\":" + quoted(stored) + ",\"exists\":" +
                    (exists ? "true" : "false") +
                    ",\"problem\":" + quoted(instrument::short_name_problem(stored)) + "}");
}

int web_disk_make(int kilobytes) {
    const std::time_t now = std::time(nullptr);
    auto made = instrument::make_image(kilobytes, path, instrument::dos_time(now),
                                       static_cast<std::uint32_t>(now));
    if (!made) return refused(made.error());
    disk = std::move(*made);
    return static_cast<int>(disk.size());
}

} // extern "C"
