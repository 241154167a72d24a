// Places on disk: loose files, standard input, and the volumes of images and sticks, read,
// locked and written through one door (POSIX only).
#include "instrument/place.hpp"

#include "instrument/instrument.hpp"
#include "instrument/source.hpp"
#include "instrument/storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <new>
#include <utility>

namespace instrument {

namespace {

using Bytes = std::vector<std::uint8_t>;

class Descriptor {
  public:
    explicit Descriptor(int number = -1) : number_(number) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : number_(std::exchange(other.number_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(number_, other.number_);
        return *this;
    }
    ~Descriptor() {
        if (number_ >= 0) ::close(number_);
    }
    int get() const { return number_; }

  private:
    int number_;
};

PlaceError file_error(const std::string& path, int error_number) {
    PlaceError error;
    error.path = path;
    error.edit = EditError{EditError::Kind::io_error, {}, std::strerror(error_number)};
    error.edit.error_number = error_number;
    return error;
}

PlaceError file_error(const std::string& path, EditError edit) {
    PlaceError error;
    error.path = path;
    error.edit = std::move(edit);
    return error;
}

PlaceError read_error(const std::string& path, ReadError::Kind kind) {
    return file_error(path, EditError{EditError::Kind::unreadable, ReadError{kind}, {}});
}

PlaceError volume_error(const std::string& path, VolumeError volume) {
    PlaceError error;
    error.kind = PlaceError::Kind::volume;
    error.path = path;
    error.volume = std::move(volume);
    return error;
}

PlaceError refusal(const std::string& path, std::string what) {
    PlaceError error;
    error.kind = PlaceError::Kind::refused;
    error.path = path;
    error.what = std::move(what);
    return error;
}

// Fills out from offset, as far as the file goes: how many bytes, or -1 with errno.
std::int64_t read_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got =
            pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

// Reads from fd's position to its end; a stream no further than stream_limit.
Expected<Bytes, PlaceError> read_rest(int fd, const std::string& path, bool regular,
                                      std::size_t expected) {
    try {
        Bytes bytes(std::max<std::size_t>(expected + 1, 4096));
        std::size_t got = 0;
        for (;;) {
            if (got == bytes.size()) bytes.resize(got + std::max<std::size_t>(65536, got / 2));
            const std::size_t wanted =
                regular ? bytes.size() : std::min(bytes.size(), stream_limit + 1);
            const ssize_t n = ::read(fd, bytes.data() + got, wanted - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return file_error(path, errno);
            got += static_cast<std::size_t>(n);
            if (!regular && got > stream_limit) return read_error(path, ReadError::Kind::too_large);
            if (n == 0) break;
        }
        if (regular && got < expected) return read_error(path, ReadError::Kind::shrank);
        bytes.resize(got);
        return bytes;
    } catch (const std::bad_alloc&) {
        return file_error(path, ENOMEM);
    }
}

Expected<Bytes, PlaceError> read_loose(const Address& place) {
    const bool input = place.kind == Address::Kind::standard_input;
    const Descriptor opened(input ? -1
                                  : ::open(place.path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    const int fd = input ? STDIN_FILENO : opened.get();
    if (fd < 0) return file_error(place.path, errno);
    struct stat status {};
    if (fstat(fd, &status) != 0) return file_error(place.path, errno);
    if (S_ISDIR(status.st_mode)) return file_error(place.path, EISDIR);
    const bool regular = S_ISREG(status.st_mode);
    std::size_t expected = 0;
    if (regular) {
        const off_t at = input ? lseek(fd, 0, SEEK_CUR) : 0;
        const off_t from = at > 0 ? at : 0;
        expected = status.st_size > from ? static_cast<std::size_t>(status.st_size - from) : 0;
    }
    return read_rest(fd, place.path, regular, expected);
}

// --- Images and sticks -------------------------------------------------------------------------

// The file that holds a volume, open, and its size.
struct ImageFile {
    Descriptor fd;
    bool device = false;
    std::uint64_t size = 0;
};

Expected<ImageFile, PlaceError> open_image(const std::string& path) {
    ImageFile image{Descriptor(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC))};
    if (image.fd.get() < 0) return file_error(path, errno);
    struct stat status {};
    if (fstat(image.fd.get(), &status) != 0) return file_error(path, errno);
    if (S_ISDIR(status.st_mode)) return file_error(path, EISDIR);
    image.device = S_ISBLK(status.st_mode);
    const off_t end = image.device ? lseek(image.fd.get(), 0, SEEK_END) : status.st_size;
    image.size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    return image;
}

std::uint64_t counted_bytes(std::span<const std::uint8_t> sector) {
    const std::uint64_t per_sector = sector[11] | (std::uint64_t{sector[12]} << 8);
    std::uint64_t total = sector[19] | (std::uint64_t{sector[20]} << 8);
    if (total == 0)
        total = sector[32] | (std::uint64_t{sector[33]} << 8) | (std::uint64_t{sector[34]} << 16) |
                (std::uint64_t{sector[35]} << 24);
    return per_sector * total;
}

// How the file's volumes lie: one at its start, or a stick's floppies at a stride.
struct Layout {
    std::uint64_t stride = 0; // 0: one volume, an image
    std::uint64_t count = 1;
};

bool boot_sector_at(int fd, std::uint64_t offset) {
    std::array<std::uint8_t, 512> sector{};
    return read_at(fd, sector, offset) == static_cast<std::int64_t>(sector.size()) &&
           is_boot_sector(sector);
}

// A file with no boot sector at its start is one volume, which its reader then refuses in its
// own words.
Expected<Layout, PlaceError> layout_of(const ImageFile& image, const std::string& /*path*/) {
    std::array<std::uint8_t, 512> sector{};
    if (read_at(image.fd.get(), sector, 0) != static_cast<std::int64_t>(sector.size()) ||
        !is_boot_sector(sector) || counted_bytes(sector) >= image.size)
        return Layout{};
    const auto stride = stick_stride([&](std::uint64_t offset, std::span<std::uint8_t> out) {
        const std::int64_t got = read_at(image.fd.get(), out, offset);
        return got < 0 ? std::size_t{0} : static_cast<std::size_t>(got);
    });
    if (!stride) return Layout{};
    return Layout{*stride, (image.size + *stride - 1) / *stride};
}

// Where the volume of place lies in its file.
struct Span {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

Expected<Span, PlaceError> locate(const ImageFile& image, const Address& place,
                                  const Layout& layout) {
    Span span{0, image.size};
    if (!place.floppy.empty()) {
        if (layout.stride == 0) {
            // A file of one volume is floppy 0 of a stick of one.
            if (place.floppy_number() != 0) {
                PlaceError error;
                error.kind = PlaceError::Kind::no_floppy;
                error.path = place.path;
                error.what = place.floppy;
                error.count = 1;
                return error;
            }
        } else {
            const auto n = place.floppy_number();
            if (!n || *n >= layout.count) {
                PlaceError error;
                error.kind = PlaceError::Kind::no_floppy;
                error.path = place.path;
                error.what = place.floppy;
                error.count = layout.count;
                return error;
            }
            span.offset = *n * layout.stride;
            span.length = std::min(layout.stride, image.size - span.offset);
        }
    }
    std::array<std::uint8_t, 512> sector{};
    if (read_at(image.fd.get(), sector, span.offset) == static_cast<std::int64_t>(sector.size()) &&
        is_boot_sector(sector))
        span.length = std::min(span.length, counted_bytes(sector));
    else
        span.length = std::min<std::uint64_t>(span.length, sector.size());
    return span;
}

// The volume's bytes as far as a reader needs them: the boot sector, the FATs and the root
// folder, then the clusters up to the last one in use; the free space behind them stays zeros.
Expected<Bytes, PlaceError> read_volume_bytes(const ImageFile& image, const std::string& path,
                                              const Span& span, bool whole) {
    try {
        Bytes bytes(span.length, 0);
        std::uint64_t have = 0;
        const auto fill = [&](std::uint64_t to) -> Expected<void, PlaceError> {
            to = std::min(to, span.length);
            if (to <= have) return {};
            const auto part = std::span<std::uint8_t>(bytes).subspan(have, to - have);
            const std::int64_t got = read_at(image.fd.get(), part, span.offset + have);
            if (got < 0) return file_error(path, errno);
            if (static_cast<std::size_t>(got) != part.size())
                return read_error(path, ReadError::Kind::shrank);
            have = to;
            return {};
        };
        if (auto read = fill(whole ? span.length : 512); !read) return read.error();
        if (auto read = fill(metadata_bytes(bytes)); !read) return read.error();
        if (auto read = fill(used_bytes(bytes)); !read) return read.error();
        return bytes;
    } catch (const std::bad_alloc&) {
        return file_error(path, ENOMEM);
    }
}

// The volume place lies on, as a place of its own (IMAGE:: or STICK@N).
Address volume_place(const Address& place) {
    return Address{Address::Kind::volume, place.path, place.floppy, {}};
}

// The mount point of a block device, from the system's table of mounts, or "".
std::string mount_point(const std::string& path) {
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0 || !S_ISBLK(device.st_mode)) return {};
    std::ifstream mounts("/proc/self/mounts");
    std::string source;
    std::string target;
    std::string rest;
    while (mounts >> source >> target && std::getline(mounts, rest)) {
        struct stat mounted {};
        if (source.starts_with('/') && ::stat(source.c_str(), &mounted) == 0 &&
            S_ISBLK(mounted.st_mode) && mounted.st_rdev == device.st_rdev)
            return target;
        // A partition of the device is mounted: the stick is in use all the same.
        if (source.starts_with(path) && source.size() > path.size()) return target;
    }
    return {};
}

LockOptions lock_options(const EditOptions& options) { return {options.wait, options.waiting}; }

// The whole image file, for an edit that writes it back.
struct WholeImage {
    Bytes bytes;
    Span span;
};

Expected<WholeImage, PlaceError> read_whole(const Address& place) {
    auto image = open_image(place.path);
    if (!image) return image.error();
    if (image->device) {
        if (const std::string mounted = mount_point(place.path); !mounted.empty())
            return refusal(place.path, "mounted on " + mounted + ": unmount it before writing");
        return refusal(place.path, "a block device is only read: write to an image file instead");
    }
    auto layout = layout_of(*image, place.volume());
    if (!layout) return layout.error();
    auto span = locate(*image, place, *layout);
    if (!span) return span.error();
    WholeImage whole{Bytes(image->size), *span};
    const std::int64_t got = read_at(image->fd.get(), whole.bytes, 0);
    if (got < 0) return file_error(place.path, errno);
    if (static_cast<std::uint64_t>(got) != image->size)
        return read_error(place.path, ReadError::Kind::shrank);
    return whole;
}

class WholeChanges final : public VolumeChanges {
  public:
    WholeChanges(WholeImage& whole, Volume volume) : whole_(whole), volume_(volume) {}
    const Volume& volume() const override { return volume_; }
    VolumeResult<void> write(std::string_view inside,
                             std::span<const std::uint8_t> bytes) override {
        const auto found = volume_.find(inside);
        const std::string name = found ? found->path : stored_name(inside);
        auto written = write_file(image(), name, bytes, dos_time(std::time(nullptr)));
        if (!written) return written;
        return reopen();
    }
    VolumeResult<void> remove(std::string_view inside) override {
        auto removed = remove_file(image(), inside);
        if (!removed) return removed;
        return reopen();
    }

  private:
    std::span<std::uint8_t> image() {
        return std::span<std::uint8_t>(whole_.bytes)
            .subspan(whole_.span.offset, whole_.span.length);
    }
    VolumeResult<void> reopen() {
        auto opened = Volume::open(image());
        if (!opened) return opened.error();
        volume_ = *opened;
        return {};
    }
    WholeImage& whole_;
    Volume volume_;
};

} // namespace

class VolumeAccess {
  public:
    static OpenVolume make() { return OpenVolume(); }
    static void fill(OpenVolume& open, Address place, Bytes bytes, Volume volume) {
        open.place_ = std::move(place);
        open.bytes_ = std::move(bytes);
        open.volume_ = volume;
    }
};

OpenVolume::OpenVolume() = default;
OpenVolume::OpenVolume(OpenVolume&&) noexcept = default;
OpenVolume& OpenVolume::operator=(OpenVolume&&) noexcept = default;
OpenVolume::~OpenVolume() = default;

std::string OpenVolume::address(const VolumeEntry& entry) const {
    return place_.volume() + "::" + entry.path;
}

Expected<Address, PlaceError> parse_place(std::string_view text) {
    return parse_place(text, [](const std::string& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0;
    });
}

Expected<std::vector<HeldVolume>, PlaceError> volumes_in(const std::string& path) {
    auto image = open_image(path);
    if (!image) return image.error();
    if (!boot_sector_at(image->fd.get(), 0))
        return volume_error(
            path,
            VolumeError{VolumeError::Kind::not_a_volume, {}, "it begins with no FAT boot sector"});
    auto layout = layout_of(*image, path);
    if (!layout) return layout.error();
    std::vector<HeldVolume> volumes;
    if (layout->stride == 0) {
        volumes.push_back({Address{Address::Kind::volume, path, {}, {}}, true});
        return volumes;
    }
    for (std::uint64_t n = 0; n < layout->count; ++n)
        volumes.push_back({Address{Address::Kind::volume, path, std::to_string(n), {}},
                           boot_sector_at(image->fd.get(), n * layout->stride)});
    return volumes;
}

Expected<OpenVolume, PlaceError> open_volume(const Address& place) {
    const Address volume = volume_place(place);
    auto image = open_image(place.path);
    if (!image) return image.error();
    auto layout = layout_of(*image, volume.volume());
    if (!layout) return layout.error();
    auto span = locate(*image, place, *layout);
    if (!span) return span.error();
    auto bytes = read_volume_bytes(*image, place.path, *span, false);
    if (!bytes) return bytes.error();
    auto opened = Volume::open(*bytes);
    if (!opened) return volume_error(volume.volume(), opened.error());
    OpenVolume open = VolumeAccess::make();
    const Volume view = *opened;
    VolumeAccess::fill(open, volume, std::move(*bytes), view);
    return open;
}

Expected<std::vector<std::uint8_t>, PlaceError> read_bytes(const Address& place) {
    if (!place.on_volume()) return read_loose(place);
    if (place.kind == Address::Kind::volume)
        return volume_error(place.volume(), VolumeError{VolumeError::Kind::is_folder, "", {}});
    auto volume = open_volume(place);
    if (!volume) return volume.error();
    auto bytes = volume->volume().read(place.inside);
    if (!bytes) return volume_error(place.volume(), bytes.error());
    return std::move(*bytes);
}

Expected<ArrangementFile, PlaceError> open(const Address& place) {
    auto bytes = read_bytes(place);
    if (!bytes) return bytes.error();
    auto file = ArrangementFile::parse(std::move(*bytes));
    if (!file) return file_error(place.text(), file.error());
    return std::move(*file);
}

Expected<void, PlaceError> edit_volume(const Address& place, const VolumeChange& change,
                                       const EditOptions& options) {
    EditLock lock;
    if (!options.dry_run)
        if (auto locked = lock.acquire(place.path, lock_options(options)); !locked)
            return file_error(place.path, locked.error());
    auto whole = read_whole(place);
    if (!whole) {
        // A dry run of a device only reads it.
        if (!options.dry_run || whole.error().kind != PlaceError::Kind::refused)
            return whole.error();
        auto image = open_image(place.path);
        if (!image) return image.error();
        auto layout = layout_of(*image, place.volume());
        if (!layout) return layout.error();
        auto span = locate(*image, place, *layout);
        if (!span) return span.error();
        WholeImage read{Bytes(image->size), *span};
        if (read_at(image->fd.get(), read.bytes, 0) < 0) return file_error(place.path, errno);
        whole = std::move(read);
    }
    const auto view =
        std::span<std::uint8_t>(whole->bytes).subspan(whole->span.offset, whole->span.length);
    auto volume = Volume::open(view);
    if (!volume) return volume_error(place.volume(), volume.error());
    WholeChanges changes(*whole, *volume);
    if (auto changed = change(changes); !changed) return changed;
    if (options.dry_run) return {};
    if (auto written = replace_file(place.path, whole->bytes); !written)
        return file_error(place.path, written.error());
    return {};
}

namespace {

// The file inside a volume, edited: read, changed, written back into its volume.
Expected<void, PlaceError> edit_inside(const Address& place, const Change& change,
                                       const EditOptions& options) {
    return edit_volume(
        place,
        [&](VolumeChanges& changes) -> Expected<void, PlaceError> {
            const auto found = changes.volume().find(place.inside);
            const bool missing = !found && found.error().kind == VolumeError::Kind::no_such_file;
            if (!found && !missing) return volume_error(place.volume(), found.error());
            if (found && found->is_folder())
                return volume_error(place.volume(),
                                    VolumeError{VolumeError::Kind::is_folder, place.inside, {}});
            if (!missing && options.missing == EditOptions::Missing::required)
                return file_error(place.text(), EEXIST);
            if (missing && options.missing == EditOptions::Missing::refuse)
                return volume_error(place.volume(), found.error());
            ArrangementFile file;
            if (!missing) {
                auto bytes = changes.volume().read(*found);
                if (!bytes) return volume_error(place.volume(), bytes.error());
                auto parsed = ArrangementFile::parse(std::move(*bytes));
                if (!parsed) return file_error(place.text(), parsed.error());
                file = std::move(*parsed);
            }
            if (auto changed = change(file); !changed)
                return file_error(place.text(), changed.error());
            if (auto written = changes.write(missing ? place.inside : found->path, file.view());
                !written)
                return volume_error(place.volume(), written.error());
            return {};
        },
        options);
}

// The loose file, edited as storage.hpp edits one, the missing file as options say.
Expected<void, PlaceError> edit_loose(const Address& place, const Change& change,
                                      const EditOptions& options) {
    EditLock lock;
    if (!options.dry_run)
        if (auto locked = lock.acquire(place.path, lock_options(options)); !locked)
            return file_error(place.path, locked.error());
    auto bytes = read_loose(place);
    const bool missing = !bytes && bytes.error().kind == PlaceError::Kind::file &&
                         bytes.error().edit.kind == EditError::Kind::io_error &&
                         bytes.error().edit.error_number == ENOENT;
    if (!bytes && !missing) return bytes.error();
    if (!missing && options.missing == EditOptions::Missing::required)
        return file_error(place.path, EEXIST);
    if (missing && options.missing == EditOptions::Missing::refuse) return bytes.error();
    ArrangementFile file;
    if (!missing) {
        auto parsed = ArrangementFile::parse(std::move(*bytes));
        if (!parsed) return file_error(place.path, parsed.error());
        file = std::move(*parsed);
    }
    if (auto changed = change(file); !changed) return file_error(place.path, changed.error());
    if (options.dry_run) return {};
    if (auto saved = instrument::save(place.path, file, lock); !saved)
        return file_error(place.path, saved.error());
    return {};
}

} // namespace

Expected<void, PlaceError> edit(const Address& place, const Change& change,
                                const EditOptions& options) {
    switch (place.kind) {
    case Address::Kind::standard_input: return refusal("-", "standard input cannot be edited");
    case Address::Kind::volume:
        return volume_error(place.volume(), VolumeError{VolumeError::Kind::is_folder, "", {}});
    case Address::Kind::inside: return edit_inside(place, change, options);
    case Address::Kind::loose: break;
    }
    return edit_loose(place, change, options);
}

Expected<void, PlaceError> save(const Address& place, const ArrangementFile& file,
                                const EditOptions& options) {
    EditOptions create = options;
    create.missing = EditOptions::Missing::create;
    return edit(
        place,
        [&file](ArrangementFile& held) -> Expected<void, EditError> {
            held = file;
            return {};
        },
        create);
}

Expected<void, PlaceError> format(const Address& place, int kilobytes, std::string_view label,
                                  bool replace, const EditOptions& options) {
    const std::time_t now = std::time(nullptr);
    auto blank = make_image(kilobytes, label, dos_time(now), static_cast<std::uint32_t>(now));
    if (!blank) return volume_error(place.volume(), blank.error());
    EditLock lock;
    if (!options.dry_run)
        if (auto locked = lock.acquire(place.path, lock_options(options)); !locked)
            return file_error(place.path, locked.error());
    if (place.floppy.empty()) {
        struct stat status {};
        if (::stat(place.path.c_str(), &status) == 0) return file_error(place.path, EEXIST);
        if (options.dry_run) return {};
        if (auto written = replace_file(place.path, *blank); !written)
            return file_error(place.path, written.error());
        return {};
    }
    // Slot N of a stick: formatted in place, or appended where N is the count.
    auto image = open_image(place.path);
    if (!image) return image.error();
    if (image->device) {
        if (const std::string mounted = mount_point(place.path); !mounted.empty())
            return refusal(place.path, "mounted on " + mounted + ": unmount it before writing");
        return refusal(place.path, "a block device is only read: write to an image file instead");
    }
    auto layout = layout_of(*image, place.volume());
    if (!layout) return layout.error();
    // A lone floppy image is a stick of one, at the stride that most sticks use.
    if (layout->stride == 0) *layout = Layout{stick_strides[0], 1};
    const auto n = place.floppy_number();
    if (!n || *n > layout->count) {
        PlaceError error;
        error.kind = PlaceError::Kind::no_floppy;
        error.path = place.path;
        error.what = place.floppy;
        error.count = layout->count;
        return error;
    }
    const std::uint64_t offset = *n * layout->stride;
    if (*n < layout->count && boot_sector_at(image->fd.get(), offset) && !replace)
        return refusal(place.volume(), "floppy " + place.floppy +
                                           " is formatted already: --replace formats it anew");
    if (options.dry_run) return {};
    Bytes whole(image->size);
    if (read_at(image->fd.get(), whole, 0) != static_cast<std::int64_t>(image->size))
        return file_error(place.path, errno != 0 ? errno : EIO);
    if (whole.size() < offset + layout->stride) whole.resize(offset + layout->stride, 0);
    std::fill(whole.begin() + static_cast<std::ptrdiff_t>(offset),
              whole.begin() + static_cast<std::ptrdiff_t>(offset + layout->stride), 0);
    std::copy(blank->begin(), blank->end(), whole.begin() + static_cast<std::ptrdiff_t>(offset));
    if (auto written = replace_file(place.path, whole); !written)
        return file_error(place.path, written.error());
    return {};
}

} // namespace instrument
