// The FAT volume's reader and writer on hostile images: a 720 KB volume holding two files, its
// boot sector, FATs, root folder and first clusters patched by the input (or, where the first
// byte is odd, the input itself as the image; where its low bits are 2, the input as a stick to
// probe). Nothing may read outside the image; the volume read at an offset of a larger device
// reads the same, and its files read in one pass as each alone; a write that is done leaves a
// volume that is sound and reads back what was written; a write that is refused changes no byte;
// a stick's floppies lie inside it.
#include "fuzz/support.hpp"
#include "instrument/stick.hpp"
#include "instrument/volume.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using arrdump::fuzz::check;
using Bytes = std::vector<std::uint8_t>;

const Bytes& base() {
    static const Bytes image = [] {
        Bytes bytes = *instrument::make_image(720, "FUZZ", {}, 1);
        const Bytes song(2500, 0x5A);
        check(static_cast<bool>(instrument::write_file(bytes, "GIG.ARR", song, {})), "add GIG");
        check(static_cast<bool>(instrument::write_file(bytes, "B.ARR", Bytes(700, 1), {})),
              "add B");
        return bytes;
    }();
    return image;
}

void exercise(Bytes& image, std::uint8_t choice) {
    auto volume = instrument::Volume::open(image);
    if (!volume) return;
    const auto listing = volume->walk();
    std::size_t reads = 0;
    for (const auto& entry : listing.entries) {
        if (++reads > 64) break;
        if (auto bytes = volume->read(entry)) check(bytes->size() == entry.size, "a read is whole");
        (void)volume->find(entry.path);
    }
    // The walk's files read in one pass read as each alone does.
    {
        const auto some = std::span(listing.entries).first(std::min<std::size_t>(64, reads));
        std::size_t next = 0;
        volume->read_files(some, [&](const instrument::VolumeEntry& entry, const auto& bytes) {
            while (next < some.size() && &some[next] != &entry)
                ++next;
            check(next < some.size(), "one pass visits the files in their order");
            ++next;
            const auto alone = volume->read(entry);
            check(static_cast<bool>(alone) == static_cast<bool>(bytes) &&
                      (!alone ? alone.error() == bytes.error()
                              : std::equal(alone->begin(), alone->end(), bytes->begin(),
                                           bytes->end())),
                  "one pass reads as each file alone");
        });
    }
    // The same volume inside a window of a larger device reads the same.
    {
        Bytes larger(512, 0xA5);
        larger.insert(larger.end(), image.begin(), image.end());
        instrument::MemoryDevice device{std::span<const std::uint8_t>(larger)};
        auto inside = instrument::Volume::open(device, 512, image.size());
        check(static_cast<bool>(inside), "a volume opens at an offset");
        for (std::size_t i = 0; i < listing.entries.size() && i < 64; ++i) {
            auto whole = volume->read(listing.entries[i]);
            auto read = inside->read(listing.entries[i]);
            check(static_cast<bool>(whole) == static_cast<bool>(read) &&
                      (!whole || *whole == *read),
                  "a window reads the same");
        }
    }
    (void)volume->label();
    (void)volume->free_bytes();
    const bool writable = static_cast<bool>(volume->check_writable());

    const Bytes before = image;
    const Bytes written(std::size_t{choice} * 37, choice);
    const char* path = (choice & 1) != 0 ? "GIG.ARR" : "NEW.ARR";
    instrument::VolumeResult<void> done;
    switch (choice % 4) {
    case 0:
    case 1: done = instrument::write_file(image, path, written, {}); break;
    case 2: done = instrument::remove_file(image, "GIG.ARR"); break;
    default: done = instrument::rename_file(image, "GIG.ARR", "OTHER.ARR"); break;
    }
    if (!done) {
        // The writes were given a span of these bytes, which cppcheck does not follow.
        // cppcheck-suppress knownConditionTrueFalse
        check(image == before, "a refused write changes nothing");
        return;
    }
    check(writable, "only a sound volume is written");
    auto after = instrument::Volume::open(image);
    check(static_cast<bool>(after) && static_cast<bool>(after->check_writable()),
          "a write leaves a sound volume");
    if (choice % 4 < 2) {
        auto back = after->read(path);
        check(static_cast<bool>(back) && *back == written, "a write reads back");
    }
}

} // namespace

// A stick's probe of the bytes: every floppy it finds lies inside them and opens or refuses.
void probe(const Bytes& bytes) {
    instrument::MemoryDevice device{std::span<const std::uint8_t>(bytes)};
    auto layout = instrument::probe_stick(device);
    if (!layout) return;
    for (const auto& floppy : layout->floppies) {
        check(floppy.offset <= bytes.size() && floppy.length <= bytes.size() - floppy.offset,
              "a floppy lies inside the stick");
        if (!floppy.formatted) continue;
        if (auto volume = instrument::Volume::open(device, floppy.offset, floppy.length))
            (void)volume->walk();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if ((data[0] & 3) == 2) {
        probe(Bytes(data + 1, data + size));
        return 0;
    }
    if ((data[0] & 1) != 0) {
        // The input as the image, copied so that AddressSanitizer sees a read beyond it.
        Bytes image(data + 1, data + size);
        exercise(image, static_cast<std::uint8_t>(size));
        return 0;
    }
    // Patches of three bytes each: an offset into the first 12 KB (the boot sector, the FATs,
    // the root folder and the first clusters) and the byte to put there.
    Bytes image = base();
    for (std::size_t at = 1; at + 3 <= size; at += 3) {
        const std::size_t offset = (data[at] | (std::size_t{data[at + 1]} << 8)) % 12288;
        image[offset] = data[at + 2];
    }
    exercise(image, data[size - 1]);
    return 0;
}
