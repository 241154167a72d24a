// The page's calls into the library's disks (web/disk.hpp): the same probe, FAT volume and
// writes that arrtool uses, over a device whose sectors the page reads as the library asks.
#include "web/disk.hpp"

#include "instrument/device.hpp"
#include "instrument/hfe.hpp"
#include "instrument/json_form.hpp"
#include "instrument/stick.hpp"
#include "instrument/volume.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using instrument::Volume;
using instrument::VolumeError;
using instrument::VolumeResult;
using instrument::json_form::quoted;

constexpr std::uint64_t sector = 512;
// How far into a file an HFE track list reaches: 16-bit block numbers and track lengths.
constexpr std::uint64_t hfe_reach = 0xFFFF * sector + 0x10000;

// A file as far as the page has read it. A read of a sector not read yet gives zeros and is
// noted, so that one call finds every sector it needs at once (a stick's boot sectors, a
// floppy's FATs) rather than one a call.
class PageDevice final : public instrument::Device {
  public:
    explicit PageDevice(std::uint64_t size) : size_(size) {}

    std::uint64_t size() const override { return size_; }

    VolumeResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        const std::size_t count =
            offset >= size_
                ? 0
                : static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
        for (std::size_t done = 0; done < count;) {
            const std::uint64_t at = offset + done;
            const std::uint64_t index = at / sector;
            const std::size_t within = static_cast<std::size_t>(at % sector);
            const std::size_t piece = std::min<std::size_t>(count - done, sector - within);
            const auto known = sectors_.find(index);
            if (known == sectors_.end()) {
                missing_.push_back(index);
                std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(done), piece, 0);
            } else {
                std::copy_n(known->second.begin() + static_cast<std::ptrdiff_t>(within), piece,
                            out.begin() + static_cast<std::ptrdiff_t>(done));
            }
            done += piece;
        }
        return count;
    }

    VolumeResult<void> write_at(std::uint64_t offset,
                                std::span<const std::uint8_t> bytes) override {
        put(offset, bytes);
        return {};
    }
    VolumeResult<void> sync() override { return {}; }

    // Bytes of the file at offset, as read, over the sectors that do not hold them yet (those
    // that do may hold the page's own writes since); a sector is whole but at the file's end.
    void fill(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        for (std::uint64_t at = offset; at < offset + bytes.size();) {
            const std::uint64_t end =
                std::min<std::uint64_t>(offset + bytes.size(), (at / sector + 1) * sector);
            if (sectors_.find(at / sector) == sectors_.end())
                put(at, bytes.subspan(static_cast<std::size_t>(at - offset),
                                      static_cast<std::size_t>(end - at)));
            at = end;
        }
    }

    // Bytes at offset, over whatever the sectors held.
    void put(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const std::uint64_t at = offset + done;
            const std::size_t within = static_cast<std::size_t>(at % sector);
            const std::size_t piece = std::min<std::size_t>(bytes.size() - done, sector - within);
            auto& held = sectors_[at / sector];
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(done), piece,
                        held.begin() + static_cast<std::ptrdiff_t>(within));
            done += piece;
        }
    }

    // The sectors that calls since the last asked for and did not find, as runs; cleared.
    std::string missing() {
        std::string text = R"({"missing":[)";
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        bool first = true;
        const auto run = [&] {
            if (end == start) return;
            text += first ? "[" : ",[";
            first = false;
            const std::uint64_t to = std::min(end * sector, size_);
            text += std::to_string(start * sector);
            text += ',';
            text += std::to_string(to - start * sector);
            text += ']';
        };
        std::sort(missing_.begin(), missing_.end());
        for (const std::uint64_t index : missing_) {
            if (index + 1 == end) continue; // asked for twice
            if (index != end) {
                run();
                start = index;
            }
            end = index + 1;
        }
        run();
        missing_.clear();
        return text + "]}";
    }
    bool missed() const { return !missing_.empty(); }

    // Whether every sector of [offset, offset + length) is read; those that are not are noted.
    bool holds(std::uint64_t offset, std::uint64_t length) {
        const std::uint64_t end = std::min(size_, offset + length);
        for (std::uint64_t index = offset / sector; index * sector < end; ++index)
            if (sectors_.find(index) == sectors_.end()) missing_.push_back(index);
        return !missed();
    }

    // Makes the file hold the writes, its size grown to take any behind its end.
    void commit(const std::vector<instrument::DeviceWrite>& writes) {
        for (const auto& write : writes) {
            size_ = std::max<std::uint64_t>(size_, write.offset + write.bytes.size());
            put(write.offset, write.bytes);
        }
    }

    instrument::StickLayout layout;
    // Whether the first sector has told the file's kind, and for an HFE file the sectors its
    // tracks hold, which the volumes see in place of the file's bytes.
    bool layered = false;
    std::unique_ptr<instrument::HfeDevice> hfe;
    // A save's writes of the file, until the page has written them; for an HFE file, the disk
    // that holds them (the one in use stays as the file is until then).
    std::vector<instrument::DeviceWrite> pending;
    std::unique_ptr<instrument::HfeDevice> pending_hfe;

  private:
    std::uint64_t size_;
    std::map<std::uint64_t, std::array<std::uint8_t, sector>> sectors_;
    std::vector<std::uint64_t> missing_;
};

std::map<int, std::unique_ptr<PageDevice>> devices;
int next_device = 1;
std::string path;
std::vector<std::uint8_t> bytes;
std::vector<std::uint32_t> lengths;
// Set by a listing or a refusal only. A successful read, write, removal or make leaves the earlier
// text, so look at the result first.
std::string answer;

// The name that messages give the image; the page puts the image's own name in its place.
constexpr const char* image_name = "disk.img";

int answered(std::string text) {
    answer = std::move(text);
    return static_cast<int>(answer.size());
}

int refused(const VolumeError& error) {
    answer = instrument::message(image_name, error);
    return -1;
}

PageDevice* device_of(int device) {
    const auto found = devices.find(device);
    return found == devices.end() ? nullptr : found->second.get();
}

std::uint64_t whole(double size) {
    return size > 0 && std::isfinite(size) ? static_cast<std::uint64_t>(size) : 0;
}

// The device that the volumes read: the file itself, or the sectors of an HFE file's tracks,
// which decode from the whole file (a few MB), read first. Null while the first sector, or the
// HFE file, is not read yet: the call answers with what it missed.
VolumeResult<instrument::Device*> sectors_of(PageDevice& d) {
    if (d.layered) return d.hfe ? static_cast<instrument::Device*>(d.hfe.get()) : &d;
    std::array<std::uint8_t, sector> first{};
    const auto got = d.read_at(0, first);
    if (d.missed()) return nullptr;
    if (!got || !instrument::is_hfe(std::span<const std::uint8_t>(first).first(*got))) {
        d.layered = true;
        return &d;
    }
    if (!d.holds(0, hfe_reach)) return nullptr;
    auto hfe = instrument::HfeDevice::open(d);
    if (!hfe) return hfe.error();
    d.hfe = std::move(*hfe);
    d.layered = true;
    return d.hfe.get();
}

// The sectors for a call, or null with the call's answer made: the sectors it missed, or why an
// HFE file's tracks cannot be read.
instrument::Device* layer(PageDevice& d, int& status) {
    auto top = sectors_of(d);
    if (!top) {
        status = refused(top.error());
        return nullptr;
    }
    if (*top == nullptr) status = answered(d.missing());
    return *top;
}

// What a call answers: the sectors it missed, where it missed any, else its own answer.
int settled(PageDevice& device, int status) {
    if (!device.missed()) return status;
    return answered(device.missing());
}

// The volume at [offset, offset + length) for a call, or nothing with the call's answer made.
std::optional<Volume> volume_at(PageDevice& d, double offset, double length, int& status) {
    instrument::Device* top = layer(d, status);
    if (top == nullptr) return std::nullopt;
    auto volume = Volume::open(*top, whole(offset), whole(length));
    if (!volume) {
        status = settled(d, refused(volume.error()));
        return std::nullopt;
    }
    return std::move(*volume);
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

const char* kind_word(instrument::StickLayout::Kind kind) {
    switch (kind) {
    case instrument::StickLayout::Kind::raw: return "raw";
    case instrument::StickLayout::Kind::mbr: return "mbr";
    case instrument::StickLayout::Kind::gpt: return "gpt";
    default: return "volume";
    }
}

// A first sector that jumps to boot code or ends in the boot signature, but whose parameters
// are no volume's: a damaged volume, said as the library says it. An arrangement file begins
// with its magic, never with either.
bool looks_booted(std::span<const std::uint8_t> first) {
    return first.size() >= sector &&
           (first[0] == 0xEB || first[0] == 0xE9 || (first[510] == 0x55 && first[511] == 0xAA));
}

// The files of a listing for web_disk_files, from ,"files" on, each sound file's bytes put in
// bytes: the walk's damage said, and a sound entry's sector that cannot be read (an HFE disk's
// CRC) too.
std::string files_of(const Volume& volume, const instrument::VolumeListing& listing) {
    std::string text = R"(,"files":[)";
    bytes.clear();
    std::vector<VolumeError> damage = listing.damage;
    bool first = true;
    for (const auto& entry : listing.entries) {
        if (entry.is_folder()) continue;
        auto read = entry.damage.empty()
                        ? volume.read(entry)
                        : VolumeResult<std::vector<std::uint8_t>>(
                              VolumeError{VolumeError::Kind::damaged, entry.path, entry.damage});
        if (!read && entry.damage.empty()) {
            damage.push_back(read.error());
            if (damage.back().file.empty()) damage.back().file = entry.path;
        }
        text += first ? R"({"path":)" : R"(,{"path":)";
        first = false;
        text += quoted(entry.path) + R"(,"size":)" + std::to_string(entry.size) +
                R"(,"modified":")" + stamp(entry.modified) + R"(","damage":)" +
                quoted(read ? std::string() : read.error().what) + R"(,"at":)";
        if (read) {
            text += std::to_string(bytes.size()) + "}";
            bytes.insert(bytes.end(), read->begin(), read->end());
        } else {
            text += "-1}";
        }
    }
    text += R"(],"damage":[)";
    for (std::size_t i = 0; i < damage.size(); ++i) {
        if (i > 0) text += ',';
        text += quoted(instrument::message(image_name, damage[i]));
    }
    return text + "]";
}

// The writes of an HFE file that make its tracks hold the sectors' writes, re-encoded on a disk of
// their own (pending_hfe), so that the one in use stays as the file is until the page has
// written; sides counts the sides of a cylinder they re-encode.
VolumeResult<std::vector<instrument::DeviceWrite>>
track_writes(PageDevice& d, const std::vector<instrument::DeviceWrite>& writes,
             std::size_t& sides) {
    auto disk = instrument::HfeDevice::open(d);
    if (!disk) return disk.error();
    const std::uint64_t side = std::uint64_t{(*disk)->disk().geometry().sectors} * sector;
    std::set<std::uint64_t> touched;
    for (const auto& write : writes) {
        for (std::uint64_t at = write.offset / side; at * side < write.offset + write.bytes.size();
             ++at)
            touched.insert(at);
        if (auto put = (*disk)->write_at(write.offset, write.bytes); !put) return put.error();
    }
    auto file = (*disk)->file_writes();
    if (!file) return file.error();
    d.pending_hfe = std::move(*disk);
    sides = touched.size();
    return file;
}

} // namespace

extern "C" {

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

int web_device(double size) {
    const int id = next_device++;
    devices[id] = std::make_unique<PageDevice>(whole(size));
    return id;
}

int web_device_put(int device, double offset) {
    PageDevice* d = device_of(device);
    if (d == nullptr) return -1;
    d->fill(whole(offset), bytes);
    return 0;
}

int web_device_get(int device, double offset, double length) {
    PageDevice* d = device_of(device);
    if (d == nullptr) return -1;
    bytes.assign(static_cast<std::size_t>(whole(length)), 0);
    auto got = d->read_at(whole(offset), bytes);
    if (!got) return refused(got.error());
    bytes.resize(*got);
    return settled(*d, static_cast<int>(bytes.size()));
}

void web_device_drop(int device) { devices.erase(device); }

double web_device_size(int device) {
    PageDevice* d = device_of(device);
    return d == nullptr ? -1 : static_cast<double>(d->size());
}

int web_disk_kind(int device) {
    PageDevice* d = device_of(device);
    if (d == nullptr) return -1;
    const auto damaged = [](const VolumeError& why) {
        return answered(R"({"kind":"damaged","error":)" +
                        quoted(instrument::message(image_name, why)) + "}");
    };
    auto top = sectors_of(*d);
    if (!top) return damaged(top.error());
    if (*top == nullptr) return answered(d->missing());
    instrument::Device& sectors = **top;
    auto layout = instrument::probe_stick(sectors);
    if (d->missed()) return answered(d->missing());
    if (!layout) {
        std::array<std::uint8_t, sector> first{};
        if (auto read = sectors.read_at(0, first); !read) return damaged(read.error());
        // An HFE file is a disk whatever its first sector holds.
        if (!d->hfe && !looks_booted(first)) return answered(R"({"kind":"none"})");
        auto volume = Volume::open(std::span<const std::uint8_t>(first));
        return damaged(volume ? layout.error() : volume.error());
    }
    d->layout = *layout;
    std::string text = R"({"kind":")" + std::string(kind_word(layout->kind)) + R"(","hfe":)" +
                       (d->hfe ? "true" : "false") + R"(,"stride":)" +
                       std::to_string(layout->stride) + R"(,"floppies":[)";
    for (std::size_t i = 0; i < layout->floppies.size(); ++i) {
        const auto& floppy = layout->floppies[i];
        if (i > 0) text += ',';
        text += R"({"at":)" + std::to_string(floppy.offset) + R"(,"size":)" +
                std::to_string(floppy.length) + R"(,"formatted":)" +
                (floppy.formatted ? "true" : "false") + "}";
    }
    return answered(text + "]}");
}

int web_disk_summaries(int device) {
    PageDevice* d = device_of(device);
    if (d == nullptr) return -1;
    int status = 0;
    instrument::Device* top = layer(*d, status);
    if (top == nullptr) return status;
    std::string text = R"({"floppies":[)";
    bool first = true;
    for (const auto& floppy : d->layout.floppies) {
        if (!floppy.formatted) continue;
        text += first ? "" : ",";
        first = false;
        auto volume = Volume::open(*top, floppy.offset, floppy.length);
        if (!volume) {
            text += R"({"error":)" + quoted(instrument::message(image_name, volume.error())) + "}";
            continue;
        }
        text += R"({"label":)" + quoted(volume->label()) + R"(,"free":)" +
                std::to_string(volume->free_bytes()) + "}";
    }
    return settled(*d, answered(text + "]}"));
}

int web_disk_files(int device, double offset, double length) {
    PageDevice* d = device_of(device);
    if (d == nullptr) return -1;
    int status = 0;
    auto volume = volume_at(*d, offset, length, status);
    if (!volume) return status;
    const auto writable = volume->check_writable();
    std::string text = R"({"label":)" + quoted(volume->label()) + R"(,"free":)" +
                       std::to_string(volume->free_bytes());
    text += writable ? R"(,"writable":true,"why":"")" : R"(,"writable":false,"why":)";
    if (!writable) text += quoted(instrument::message(image_name, writable.error()));
    text += files_of(*volume, volume->walk());
    return settled(*d, answered(text + "}"));
}

int web_disk_name(int device, double offset, double length) {
    PageDevice* d = device_of(device);
    if (d == nullptr) return -1;
    int status = 0;
    auto volume = volume_at(*d, offset, length, status);
    if (!volume) return status;
    const std::string stored = instrument::stored_short_name(path);
    const bool exists = static_cast<bool>(volume->find(path));
    return settled(*d, answered(R"({"stored":)" + quoted(stored) + R"(,"exists":)" +
                                (exists ? "true" : "false") + R"(,"problem":)" +
                                quoted(instrument::short_name_problem(stored)) + "}"));
}

std::uint32_t* web_disk_lengths(std::size_t count) {
    lengths.assign(count, 0);
    return lengths.data();
}

int web_disk_save(int device, double offset, double length, int count) {
    PageDevice* d = device_of(device);
    if (d == nullptr || count < 0 || static_cast<std::size_t>(count) > lengths.size()) return -1;
    d->pending.clear();
    d->pending_hfe.reset();
    int status = 0;
    auto volume = volume_at(*d, offset, length, status);
    if (!volume) return status;
    if (auto writable = volume->check_writable(); !writable)
        return settled(*d, refused(writable.error()));
    const std::vector<std::uint8_t> files = bytes;
    const instrument::DosTime when = instrument::dos_time(std::time(nullptr));
    std::size_t at = 0;
    std::string_view names = path;
    for (int i = 0; i < count; ++i) {
        const std::size_t line = names.find('\n');
        const std::string_view name = names.substr(0, line);
        names = line == std::string_view::npos ? std::string_view{} : names.substr(line + 1);
        const std::size_t size = lengths[static_cast<std::size_t>(i)];
        if (at > files.size() || size > files.size() - at) return -1;
        auto written =
            volume->write_file(name, std::span<const std::uint8_t>(files).subspan(at, size), when);
        if (!written) return settled(*d, refused(written.error()));
        at += size;
    }
    if (d->missed()) return answered(d->missing());
    std::vector<instrument::DeviceWrite> writes = volume->changes();
    std::string tracks;
    if (d->hfe) {
        std::size_t sides = 0;
        auto file = track_writes(*d, writes, sides);
        if (!file) return refused(file.error());
        writes = std::move(*file);
        tracks = R"(,"tracks":)" + std::to_string(sides);
    }
    d->pending = std::move(writes);
    std::string text(R"({"changes":[)");
    bytes.clear();
    for (std::size_t i = 0; i < d->pending.size(); ++i) {
        const auto& change = d->pending[i];
        if (i > 0) text += ',';
        text += '[';
        text += std::to_string(change.offset);
        text += ',';
        text += std::to_string(change.bytes.size());
        text += ']';
        bytes.insert(bytes.end(), change.bytes.begin(), change.bytes.end());
    }
    return answered(text + "]" + tracks + "}");
}

int web_disk_commit(int device) {
    PageDevice* d = device_of(device);
    if (d == nullptr) return -1;
    d->commit(d->pending);
    d->pending.clear();
    if (d->pending_hfe) d->hfe = std::move(d->pending_hfe);
    return 0;
}

int web_disk_make(int kilobytes) {
    const std::time_t now = std::time(nullptr);
    auto made = instrument::make_image(kilobytes, path, instrument::dos_time(now),
                                       static_cast<std::uint32_t>(now));
    if (!made) return refused(made.error());
    const int id = next_device++;
    devices[id] = std::make_unique<PageDevice>(made->size());
    devices[id]->put(0, *made);
    return id;
}

} // extern "C"
