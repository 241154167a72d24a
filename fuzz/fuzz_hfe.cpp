// The HFE reader on hostile disks: a sound two-cylinder disk patched by the input (or, where the
// first byte is odd, the input itself as the file). Nothing may read outside the file; a sector
// handed out is one the disk calls sound; a rewrite gives a file that reads back as exactly the
// image written.
#include "fuzz/support.hpp"
#include "instrument/hfe.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using arrdump::fuzz::check;
using Bytes = std::vector<std::uint8_t>;

// The first two cylinders of a 720 KB disk, the header counting only those.
const Bytes& base() {
    static const Bytes file = [] {
        Bytes image(737'280);
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<std::uint8_t>(i * 7);
        Bytes whole = *instrument::encode_hfe(image);
        constexpr std::size_t blocks = 2 + 2 * 49;
        Bytes two(whole.begin(), whole.begin() + blocks * 512);
        two[0x09] = 2;
        return two;
    }();
    return file;
}

void exercise(std::span<const std::uint8_t> file) {
    auto disk = instrument::HfeDisk::open(file);
    if (!disk) return;
    const auto& geometry = disk->geometry();
    const std::uint64_t sectors = geometry.image_bytes() / instrument::HfeGeometry::sector_bytes;
    for (std::uint64_t i = 0; i < sectors; ++i)
        if (auto sector = disk->sector(i)) check(sector->size() == 512, "a sector is whole");
    const bool sound = disk->damage().empty();
    const auto image = disk->image();
    check(static_cast<bool>(image) == sound, "the image is whole only on a sound disk");
    if (geometry.image_bytes() > (std::uint64_t{4} << 20)) return;
    Bytes written(geometry.image_bytes());
    for (std::size_t i = 0; i < written.size(); ++i)
        written[i] = static_cast<std::uint8_t>(i >> 9);
    if (!disk->rewrite(written)) return;
    const Bytes after(disk->file().begin(), disk->file().end());
    auto again = instrument::HfeDisk::open(after);
    check(static_cast<bool>(again), "a rewritten disk opens");
    const auto back = again->image();
    check(back && *back == written, "a rewritten disk reads back what was written");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    if (!input.empty() && (input[0] & 1) != 0) {
        exercise(input.subspan(1));
        return 0;
    }
    // Pairs of a 16-bit offset (scaled over the file) and a byte.
    Bytes file = base();
    for (std::size_t i = 1; i + 2 < input.size(); i += 3) {
        const std::size_t at =
            (std::size_t{input[i]} | std::size_t{input[i + 1]} << 8) * file.size() / 65536;
        file[at] = input[i + 2];
    }
    exercise(file);
    return 0;
}
