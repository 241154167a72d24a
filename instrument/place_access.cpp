// Places on disk: loose files, standard input, and the volumes of images and sticks, read,
// locked and written through one door (POSIX only).
#include "instrument/place.hpp"

#include "instrument/hfe.hpp"
#include "instrument/instrument.hpp"
#include "instrument/journal.hpp"
#include "instrument/source.hpp"
#include "instrument/stick.hpp"
#include "instrument/storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// The file of an image or stick as its volumes see it: its bytes, or, for an HFE disk, the
// sectors that its tracks hold. A commit reaches the file through the journal either way: an
// HFE disk's sector writes become the re-encoded tracks that hold them.
class DiskFile final : public Device {
  public:
    explicit DiskFile(std::unique_ptr<FileDevice> file) : file_(std::move(file)) {}
    // The file's first sector, read once: what it is, the layout of a stick and an image's boot
    // sector are all read from there.
    VolumeResult<std::span<const std::uint8_t>> start() {
        // Read from the file itself and not through top(), so an HFE disk shows its own header
        // here. A file shorter than 512 bytes gives a shorter span, and the span points into this
        // object.
        auto got = file_->read_at(0, start_);
        if (!got) return got.error();
        start_size_ = *got;
        return std::span<const std::uint8_t>(start_).first(start_size_);
    }
    // An HFE disk's file, its sectors read whole once.
    VolumeResult<void> open_hfe() {
        start_size_ = 0; // the file's, not the disk's
        // Once hfe_ is set, top() leads size, read_at and write_at to the disk's sectors, and
        // offsets no longer count bytes of the file.
        auto hfe = HfeDevice::open(*file_);
        if (!hfe) return hfe.error();
        hfe_ = std::move(*hfe);
        return {};
    }

    std::uint64_t size() const override { return top().size(); }
    VolumeResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        // Served from start_ only where the whole range lies within it. The offset is compared
        // first so that the subtraction cannot wrap. With 512 bytes held, 512 bytes at 0 come from
        // memory, and one byte at 512 goes to the device.
        if (offset <= start_size_ && out.size() <= start_size_ - offset) {
            std::copy_n(start_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(),
                        out.begin());
            return out.size();
        }
        return top().read_at(offset, out);
    }
    VolumeResult<void> write_at(std::uint64_t offset,
                                std::span<const std::uint8_t> bytes) override {
        // The write may touch the first sector, so the copy is dropped before it, even if the
        // write then fails.
        start_size_ = 0;
        return top().write_at(offset, bytes);
    }
    VolumeResult<void> sync() override { return file_->sync(); }
    std::string identity() const override { return file_->identity(); }

    bool is_block_device() const { return file_->is_block_device(); }
    bool is_hfe() const { return hfe_ != nullptr; }
    // Makes the writes durable through the journal at journal.
    VolumeResult<void> commit(const std::string& journal, std::span<const DeviceWrite> writes) {
        // Commits do not pass through this class's write_at, so the copy of the first sector has
        // to be dropped here as well.
        start_size_ = 0;
        if (!hfe_) return instrument::commit(*file_, journal, writes);
        // For an HFE disk the offsets are those of sectors. They are first applied to hfe_, which
        // then yields the tracks as writes at offsets of the file; those are what the journal
        // covers.
        for (const DeviceWrite& write : writes)
            if (auto written = hfe_->write_at(write.offset, write.bytes); !written) return written;
        auto tracks = hfe_->file_writes();
        if (!tracks) return tracks.error();
        // With no track to write, the journal is not started at all.
        if (tracks->empty()) return {};
        return instrument::commit(*file_, journal, *tracks);
    }

  private:
    // The device that offsets refer to: the sectors of an HFE disk once open_hfe has succeeded,
    // the file itself before that or otherwise.
    const Device& top() const {
        if (hfe_) return *hfe_;
        return *file_;
    }
    Device& top() {
        if (hfe_) return *hfe_;
        return *file_;
    }
    // Declared before hfe_, which is opened on it, so it is destroyed after hfe_.
    std::unique_ptr<FileDevice> file_;
    std::unique_ptr<HfeDevice> hfe_;
    std::array<std::uint8_t, 512> start_{};
    std::size_t start_size_ = 0; // 0 once anything is written
};

namespace {

using Bytes = std::vector<std::uint8_t>;

// Owns a file descriptor and closes it once, at its end. A negative number means that it holds
// none.
class Descriptor {
  public:
    explicit Descriptor(int number = -1) : number_(number) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : number_(std::exchange(other.number_, -1)) {}
    // The swap hands the old descriptor to other, whose destructor closes it.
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

// The number is kept beside its text because callers decide by it: edit_loose takes ENOENT to mean
// that the file may be made.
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

// what is worded to follow the place and a colon, as message() puts them together.
PlaceError refusal(const std::string& path, std::string what) {
    PlaceError error;
    error.kind = PlaceError::Kind::refused;
    error.path = path;
    error.what = std::move(what);
    return error;
}

// Reads from fd's position to its end; a stream no further than stream_limit.
Expected<Bytes, PlaceError> read_rest(int fd, const std::string& path, bool regular,
                                      std::size_t expected) {
    try {
        // One byte more than expected, so that the end is seen without growing the buffer: for
        // 10000 bytes, the first read can fill 10000 of 10001 and the next asks for one byte and
        // gets 0.
        Bytes bytes(std::max<std::size_t>(expected + 1, 4096));
        std::size_t got = 0;
        for (;;) {
            // A full buffer must grow before the next read: a request for 0 bytes would return 0
            // and pass for the end of the file.
            if (got == bytes.size()) bytes.resize(got + std::max<std::size_t>(65536, got / 2));
            // A stream is asked for one byte beyond the limit, which tells a stream of exactly
            // stream_limit bytes from a longer one.
            const std::size_t wanted =
                regular ? bytes.size() : std::min(bytes.size(), stream_limit + 1);
            const ssize_t n = ::read(fd, bytes.data() + got, wanted - got);
            // A signal interrupted the call before it read anything, so it is simply repeated.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return file_error(path, errno);
            got += static_cast<std::size_t>(n);
            if (!regular && got > stream_limit) return read_error(path, ReadError::Kind::too_large);
            if (n == 0) break;
        }
        // Fewer bytes than fstat promised means that the file was cut while it was read. One that
        // grew is accepted with its added bytes.
        if (regular && got < expected) return read_error(path, ReadError::Kind::shrank);
        bytes.resize(got);
        return bytes;
    } catch (const std::bad_alloc&) {
        // Running out of memory becomes an ordinary error of this path, so that it does not leave
        // as an exception.
        return file_error(path, ENOMEM);
    }
}

Expected<Bytes, PlaceError> read_loose(const Address& place) {
    const bool input = place.kind == Address::Kind::standard_input;
    // For standard input this holds -1, so its destructor leaves STDIN_FILENO open. O_NOCTTY keeps
    // a terminal named as the path from becoming the controlling terminal.
    const Descriptor opened(input ? -1
                                  : ::open(place.path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    const int fd = input ? STDIN_FILENO : opened.get();
    if (fd < 0) return file_error(place.path, errno);
    struct stat status {};
    if (fstat(fd, &status) != 0) return file_error(place.path, errno);
    // Opening a directory to read succeeds, so it has to be refused here to be named as one.
    if (S_ISDIR(status.st_mode)) return file_error(place.path, EISDIR);
    const bool regular = S_ISREG(status.st_mode);
    std::size_t expected = 0;
    if (regular) {
        // Standard input may be a redirected file already read in part: at position 100 of 300
        // bytes, 200 are expected. A failed lseek counts as position 0.
        const off_t at = input ? lseek(fd, 0, SEEK_CUR) : 0;
        const off_t from = at > 0 ? at : 0;
        expected = status.st_size > from ? static_cast<std::size_t>(status.st_size - from) : 0;
    }
    return read_rest(fd, place.path, regular, expected);
}

// --- Images and sticks -------------------------------------------------------------------------

// A device's failure to open or read, in the system's words where it has them.
PlaceError device_error(const std::string& path, const VolumeError& error) {
    if (error.kind == VolumeError::Kind::io_error && error.error_number != 0)
        return file_error(path, error.error_number);
    return volume_error(path, error);
}

// The mount point of a block device or of a partition of it, from the system's table of
// mounts, or "".
std::string mount_point(const std::string& path) {
    // Anything but a block device gets "", so image files are not looked up. A partition also
    // matches when the whole device is named: with sdb at minor 16, sdb1 at 17 lies 1 above it and
    // its path begins with that of sdb.
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0 || !S_ISBLK(device.st_mode)) return {};
    std::ifstream mounts("/proc/self/mounts");
    std::string source;
    std::string target;
    std::string rest;
    while (mounts >> source >> target && std::getline(mounts, rest)) {
        // Sources such as "proc" or "tmpfs" are no paths and are skipped, as are those that cannot
        // be examined or are not block devices.
        struct stat mounted {};
        if (!source.starts_with('/') || ::stat(source.c_str(), &mounted) != 0 ||
            !S_ISBLK(mounted.st_mode))
            continue;
        // The device itself, or one of its partitions (sdb1 of sdb: the same major number,
        // a minor number within the device's 16).
        if (mounted.st_rdev == device.st_rdev ||
            (major(mounted.st_rdev) == major(device.st_rdev) &&
             minor(mounted.st_rdev) > minor(device.st_rdev) &&
             minor(mounted.st_rdev) - minor(device.st_rdev) < 16 && source.starts_with(path)))
            return target;
    }
    return {};
}

// The image or stick at path, opened after any journal left by an edit cut short has been
// dealt with (and said through recovered).
Expected<std::unique_ptr<DiskFile>, PlaceError> open_device(const std::string& path, bool writable,
                                                            const Recovered& recovered) {
    // Examined before recovery, so a path that is missing or a directory is reported as such and
    // no journal is looked at for it.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return file_error(path, errno);
    if (S_ISDIR(status.st_mode)) return file_error(path, EISDIR);
    // Only writing is refused: a mounted device can still be read.
    if (writable && S_ISBLK(status.st_mode))
        if (const std::string mounted = mount_point(path); !mounted.empty())
            return refusal(path, "it is mounted on " + mounted + ": unmount it before writing");
    // Only an edit, which holds the image's lock, opens it to write: a read leaves the journal of
    // an edit still running to that edit.
    auto recovery = recover(path, writable);
    // A failed recovery ends here. Since recovery comes before FileDevice::open, the first sector
    // read below is the one that recovery left.
    if (!recovery) return device_error(path, recovery.error());
    // A busy journal belongs to an edit still running, so the caller is not told of it. recovered
    // may be an empty function, hence the test for it.
    if (recovery->done != Recovery::Done::nothing && recovery->done != Recovery::Done::busy &&
        recovered)
        recovered(path, *recovery);
    auto file = FileDevice::open(path, writable);
    if (!file) return device_error(path, file.error());
    auto device = std::make_unique<DiskFile>(std::move(*file));
    // A failed read of the first sector is not reported here: the file is then treated as a plain
    // image, and later reads go to the device again.
    if (auto start = device->start(); start && is_hfe(*start))
        if (auto opened = device->open_hfe(); !opened) return device_error(path, opened.error());
    return device;
}

// Where the volume of place lies on its device: an image's whole, or floppy N of a stick.
Expected<Floppy, PlaceError> locate(Device& device, const Address& place) {
    // A failed probe counts only for STICK@N. Without @N the whole device is taken as the volume,
    // and Volume::open decides whether it is one.
    auto layout = probe_stick(device);
    if (place.floppy.empty()) {
        // A stick named without @N is read as its first floppy, as a computer mounts it.
        if (layout && !layout->floppies.empty()) return layout->floppies.front();
        return Floppy{0, 0, device.size(), true};
    }
    if (!layout) return volume_error(place.path, layout.error());
    // The number is missing for a text such as "-1" or one too large for 64 bits, so the error
    // carries the text as typed and the count of floppies.
    const auto n = place.floppy_number();
    if (!n) {
        PlaceError error;
        error.kind = PlaceError::Kind::no_floppy;
        error.path = place.path;
        error.what = place.floppy;
        error.count = layout->floppies.size();
        return error;
    }
    auto floppy = floppy_of(*layout, *n);
    if (!floppy) return volume_error(place.path, floppy.error());
    // Refused here with a hint, before Volume::open meets a slot that holds no file system.
    if (!floppy->formatted)
        return refusal(place.volume(), "it is not formatted (mkimage formats it)");
    return *floppy;
}

// The volume place lies on, as a place of its own (IMAGE:: or STICK@N).
Address volume_place(const Address& place) {
    return Address{Address::Kind::volume, place.path, place.floppy, {}};
}

LockOptions lock_options(const EditOptions& options) { return {options.wait, options.waiting}; }

// What a VolumeChange works through. Writes and removals go to the Volume, whose changed sectors
// edit_volume commits afterwards, so a change that stops halfway leaves the device as it was. The
// volume is held by reference and must outlive this object.
class DeviceChanges final : public VolumeChanges {
  public:
    explicit DeviceChanges(Volume& volume) : volume_(volume) {}
    const Volume& volume() const override { return volume_; }
    VolumeResult<void> write(std::string_view inside,
                             std::span<const std::uint8_t> bytes) override {
        // Each file written is stamped with the time of its writing.
        return volume_.write_file(inside, bytes, dos_time(std::time(nullptr)));
    }
    VolumeResult<void> remove(std::string_view inside) override {
        return volume_.remove_file(inside);
    }

  private:
    Volume& volume_;
};

} // namespace

// Puts an OpenVolume together from its parts, for both forms of open_volume. The shared device
// stays alive for as long as the volume that reads through it.
class VolumeAccess {
  public:
    static OpenVolume make() { return OpenVolume(); }
    static void fill(OpenVolume& into, Address place, std::shared_ptr<DiskFile> device,
                     Volume volume) {
        into.place_ = std::move(place);
        into.device_ = std::move(device);
        into.volume_.emplace(std::move(volume));
    }
};

OpenVolume::OpenVolume() = default;
OpenVolume::OpenVolume(OpenVolume&&) noexcept = default;
OpenVolume& OpenVolume::operator=(OpenVolume&&) noexcept = default;
OpenVolume::~OpenVolume() = default;

// For an entry with the path A.MID, floppy 3 of stick.img gives "stick.img@3::A.MID", and a plain
// image gives "disk.img::A.MID".
std::string OpenVolume::address(const VolumeEntry& entry) const {
    return place_.volume() + "::" + entry.path;
}

// Supplies the other parse_place with the real file system. Symbolic links are followed,
// directories count as existing, and any failure of stat counts as not there.
Expected<Address, PlaceError> parse_place(std::string_view text) {
    return parse_place(text, [](const std::string& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0;
    });
}

// Lists the volumes without opening them. Each one shares the one open device, so open_volume can
// go on from it with no second probe or recovery.
Expected<std::vector<HeldVolume>, PlaceError> volumes_in(const std::string& path,
                                                         const Recovered& recovered) {
    auto device = open_device(path, false, recovered);
    if (!device) return device.error();
    auto layout = probe_stick(**device);
    if (!layout) return volume_error(path, layout.error());
    std::vector<HeldVolume> volumes;
    // Shared by every HeldVolume returned, so the device closes when the last user of it is gone.
    const std::shared_ptr<DiskFile> shared = std::move(*device);
    if (layout->kind == StickLayout::Kind::volume) {
        std::array<std::uint8_t, 512> sector{};
        const auto got = shared->read_at(0, sector);
        // The layout alone does not settle it: the device must also yield 512 whole bytes that
        // form a boot sector.
        if (!got || *got != sector.size() || !is_boot_sector(sector))
            return volume_error(path, VolumeError{VolumeError::Kind::not_a_volume,
                                                  {},
                                                  "it begins with no FAT boot sector"});
        volumes.push_back({Address{Address::Kind::volume, path, {}, {}}, true,
                           Floppy{0, 0, shared->size(), true}, shared});
        return volumes;
    }
    // Unformatted slots are listed too, marked by their flag.
    for (const Floppy& floppy : layout->floppies)
        volumes.push_back({Address{Address::Kind::volume, path, std::to_string(floppy.number), {}},
                           floppy.formatted, floppy, shared});
    return volumes;
}

Expected<OpenVolume, PlaceError> open_volume(const HeldVolume& held) {
    // An entry without a device is opened afresh from its address.
    if (!held.device) return open_volume(held.place);
    // Offset and length come from the layout already probed, so the device is not searched again.
    auto opened = Volume::open(*held.device, held.floppy.offset, held.floppy.length);
    if (!opened) return volume_error(held.place.volume(), opened.error());
    OpenVolume result = VolumeAccess::make();
    VolumeAccess::fill(result, held.place, held.device, std::move(*opened));
    return result;
}

Expected<OpenVolume, PlaceError> open_volume(const Address& place, const Recovered& recovered) {
    const Address volume = volume_place(place);
    auto device = open_device(place.path, false, recovered);
    if (!device) return device.error();
    auto floppy = locate(**device, place);
    if (!floppy) return floppy.error();
    // Opened on the DiskFile while device still owns it. The move into the shared pointer below
    // passes on ownership only; the object stays at its address, so a reference to it remains
    // valid.
    auto opened = Volume::open(**device, floppy->offset, floppy->length);
    if (!opened) return volume_error(volume.volume(), opened.error());
    OpenVolume result = VolumeAccess::make();
    VolumeAccess::fill(result, volume, std::move(*device), std::move(*opened));
    return result;
}

Expected<std::vector<std::uint8_t>, PlaceError> read_bytes(const Address& place,
                                                           const Recovered& recovered) {
    // Loose files and standard input take the plain path; what lies on a volume is read through
    // that volume.
    if (!place.on_volume()) return read_loose(place);
    // A volume as a whole has no bytes of a file to give. It is refused like a folder before the
    // device is opened.
    if (place.kind == Address::Kind::volume)
        return volume_error(place.volume(), VolumeError{VolumeError::Kind::is_folder, "", {}});
    auto volume = open_volume(place, recovered);
    if (!volume) return volume.error();
    auto bytes = volume->volume().read(place.inside);
    if (!bytes) return volume_error(place.volume(), bytes.error());
    return std::move(*bytes);
}

Expected<ArrangementFile, PlaceError> open(const Address& place, const Recovered& recovered) {
    auto bytes = read_bytes(place, recovered);
    if (!bytes) return bytes.error();
    auto file = ArrangementFile::parse(std::move(*bytes));
    if (!file) return file_error(place.text(), file.error());
    return std::move(*file);
}

// Runs change on the volume in memory and commits the result as one journaled step. The order
// matters: the lock first, then recovery and opening, then the change, then the commit.
Expected<void, PlaceError> edit_volume(const Address& place, const VolumeChange& change,
                                       const EditOptions& options) {
    // Declared before the device, so it is released after the device has closed. A dry run takes
    // no lock.
    EditLock lock;
    if (!options.dry_run)
        if (auto locked = lock.acquire(place.path, lock_options(options)); !locked)
            return file_error(place.path, locked.error());
    // Opened to write only where it will be written: a dry run reads a device it may not write.
    auto device = open_device(place.path, !options.dry_run, options.recovered);
    if (!device) return device.error();
    auto floppy = locate(**device, place);
    if (!floppy) return floppy.error();
    auto volume = Volume::open(**device, floppy->offset, floppy->length);
    if (!volume) return volume_error(place.volume(), volume.error());
    DeviceChanges changes(*volume);
    // A change that fails returns before the commit, so none of its writes reach the device.
    if (auto changed = change(changes); !changed) return changed;
    // By now the whole change has run in memory, so a dry run reports the same errors from it as a
    // real edit would.
    if (options.dry_run) return {};
    // Only the sectors that changed, after their old bytes are safe in the journal.
    const auto writes = volume->changes();
    if (auto done =
            (*device)->commit(journal_path(place.path, (*device)->is_block_device()), writes);
        !done)
        return device_error(place.path, done.error());
    // Said only after the commit has succeeded; after a failure the volume does not count its
    // changes as stored.
    volume->committed();
    return {};
}

namespace {

// The arrangement file at place inside the volume as options say of a missing one: read, or
// empty where it is missing and may be made.
Expected<ArrangementFile, PlaceError> file_inside(const Address& place, const Volume& volume,
                                                  const EditOptions& options) {
    const auto found = volume.find(place.inside);
    // Only no_such_file counts as missing. Any other failure is returned, so a damaged folder is
    // not taken for leave to make a new file.
    const bool missing = !found && found.error().kind == VolumeError::Kind::no_such_file;
    if (!found && !missing) return volume_error(place.volume(), found.error());
    if (missing) {
        // Of the settings for a missing file, refuse alone returns the error; otherwise the edit
        // starts from an empty arrangement.
        if (options.missing == EditOptions::Missing::refuse)
            return volume_error(place.volume(), found.error());
        return ArrangementFile{};
    }
    if (found->is_folder())
        return volume_error(place.volume(),
                            VolumeError{VolumeError::Kind::is_folder, place.inside, {}});
    // required means that the file must not exist yet, so finding it is the error.
    if (options.missing == EditOptions::Missing::required) return file_error(place.text(), EEXIST);
    auto bytes = volume.read(*found);
    if (!bytes) return volume_error(place.volume(), bytes.error());
    auto parsed = ArrangementFile::parse(std::move(*bytes));
    if (!parsed) return file_error(place.text(), parsed.error());
    return std::move(*parsed);
}

// The file inside a volume, edited: read, changed, written back into its volume.
Expected<void, PlaceError> edit_inside(const Address& place, const Change& change,
                                       const EditOptions& options) {
    return edit_volume(
        place,
        [&](VolumeChanges& changes) -> Expected<void, PlaceError> {
            // Read through the same Volume that is written below, under the lock that edit_volume
            // holds, so no other edit that takes the lock can come between the two.
            auto file = file_inside(place, changes.volume(), options);
            if (!file) return file.error();
            // change works on the parsed file in memory; if it refuses, nothing is written to the
            // volume.
            if (auto changed = change(*file); !changed)
                return file_error(place.text(), changed.error());
            if (auto written = changes.write(place.inside, file->view()); !written)
                return volume_error(place.volume(), written.error());
            return {};
        },
        options);
}

// The loose file, edited as storage.hpp edits one, the missing file as options say.
Expected<void, PlaceError> edit_loose(const Address& place, const Change& change,
                                      const EditOptions& options) {
    // Taken before the file is read and held until it is saved. Otherwise two edits could read the
    // same state, and the later save would lose the earlier one's change.
    EditLock lock;
    if (!options.dry_run)
        if (auto locked = lock.acquire(place.path, lock_options(options)); !locked)
            return file_error(place.path, locked.error());
    auto bytes = read_loose(place);
    // Missing means exactly ENOENT. Other failures, such as a denied permission, are returned
    // below and do not lead to an empty file being made.
    const bool missing = !bytes && bytes.error().kind == PlaceError::Kind::file &&
                         bytes.error().edit.kind == EditError::Kind::io_error &&
                         bytes.error().edit.error_number == ENOENT;
    if (!bytes && !missing) return bytes.error();
    if (!missing && options.missing == EditOptions::Missing::required)
        return file_error(place.path, EEXIST);
    if (missing && options.missing == EditOptions::Missing::refuse) return bytes.error();
    // Stays empty where the file is missing, and change then fills it.
    ArrangementFile file;
    if (!missing) {
        auto parsed = ArrangementFile::parse(std::move(*bytes));
        if (!parsed) return file_error(place.path, parsed.error());
        file = std::move(*parsed);
    }
    if (auto changed = change(file); !changed) return file_error(place.path, changed.error());
    if (options.dry_run) return {};
    // This form of save is given the lock already held, so the lock is not requested a second
    // time.
    if (auto saved = instrument::save(place.path, file, lock); !saved)
        return file_error(place.path, saved.error());
    return {};
}

} // namespace

// Sends each kind of place to its own way of editing. Standard input and whole volumes are refused
// before a lock is taken or a device opened.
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
    // Whatever the place held is replaced unread: a damaged file too.
    if (place.kind == Address::Kind::inside)
        return edit_volume(
            place,
            [&](VolumeChanges& changes) -> Expected<void, PlaceError> {
                // Nothing is read or parsed first; the new bytes take the place of whatever stood
                // under that name.
                if (auto written = changes.write(place.inside, file.view()); !written)
                    return volume_error(place.volume(), written.error());
                return {};
            },
            options);
    if (place.kind == Address::Kind::standard_input)
        return refusal("-", "standard input cannot be written");
    if (place.kind == Address::Kind::volume)
        return volume_error(place.volume(), VolumeError{VolumeError::Kind::is_folder, "", {}});
    if (options.dry_run) return {};
    // No lock is held here, so this form of save gets the options for taking one.
    if (auto saved = instrument::save(place.path, file, lock_options(options)); !saved)
        return file_error(place.path, saved.error());
    return {};
}

namespace {

// Slot N of a stick formatted in place with blank, or appended where N is the count.
Expected<void, PlaceError> format_slot(const Address& place, const std::vector<std::uint8_t>& blank,
                                       int kilobytes, bool replace, const EditOptions& options) {
    // format already holds the lock, except in a dry run, which opens the device for reading only.
    auto device = open_device(place.path, !options.dry_run, options.recovered);
    if (!device) return device.error();
    // Its tracks hold one floppy of their geometry: there are no slots to add or lay anew.
    if ((*device)->is_hfe())
        return refusal(place.path,
                       "an HFE disk holds one floppy: convert a blank image to make one");
    auto layout = probe_stick(**device);
    if (!layout) return volume_error(place.path, layout.error());
    // A lone floppy image is a stick of one, at the stride that most sticks use.
    std::uint64_t stride = layout->stride;
    // Slot N begins at base + N * stride. Slots already in the layout use their own offset and
    // length instead.
    std::uint64_t base = layout->base;
    if (layout->kind == StickLayout::Kind::volume) stride = stick_strides[0];
    const auto n = place.floppy_number();
    const std::uint64_t count = layout->floppies.size();
    // N may equal the count only on a raw stick or a lone image. With 3 floppies on a raw stick, 0
    // to 2 name slots there, 3 appends one and 4 is refused; on a partitioned stick, 3 is refused
    // too.
    if (!n || *n > count ||
        (*n == count && layout->kind != StickLayout::Kind::raw &&
         layout->kind != StickLayout::Kind::volume)) {
        PlaceError error;
        error.kind = PlaceError::Kind::no_floppy;
        error.path = place.path;
        error.what = place.floppy;
        error.count = count;
        return error;
    }
    std::uint64_t offset = base + *n * stride;
    std::uint64_t length = stride;
    // The slot is there already: its recorded place and length replace the computed ones, and a
    // formatted one needs replace.
    if (*n < count) {
        const Floppy& floppy = layout->floppies[*n];
        if (floppy.formatted && !replace)
            return refusal(place.volume(), "it is formatted already: --replace formats it anew");
        offset = floppy.offset;
        length = floppy.length;
    }
    if (blank.size() > length)
        return refusal(place.volume(), "its slot holds " + std::to_string(length / 1024) +
                                           " KB, too few for a " + std::to_string(kilobytes) +
                                           " KB floppy");
    if (options.dry_run) return {};
    // The floppy whole; the rest of a slot appended is zeros, as a new slot of a stick holds.
    std::vector<DeviceWrite> writes;
    // In a slot that is there already, only the bytes of blank are written; whatever lies behind
    // them in the slot stays.
    writes.push_back(DeviceWrite{offset, blank});
    if (*n == count) {
        // A block device cannot grow as a file can, so the whole slot has to fit within its size.
        if ((*device)->is_block_device() && offset + length > (*device)->size())
            return refusal(place.path, "the device holds no room for another floppy");
        writes.front().bytes.resize(length, 0);
    }
    // Every write over bytes that are already there goes through the journal. That includes each
    // write to a block device, whose appended slot also lies on existing sectors.
    if ((*device)->is_block_device() || *n < count) {
        if (auto done =
                (*device)->commit(journal_path(place.path, (*device)->is_block_device()), writes);
            !done)
            return device_error(place.path, done.error());
        return {};
    }
    // Appended to an image file: what lies behind its end holds nothing to keep, so the bytes
    // go there directly and are synced.
    if (auto done = apply_writes(**device, writes); !done)
        return device_error(place.path, done.error());
    // This path has no journal to make the bytes durable, so a failed sync is a failed format.
    if (auto synced = (*device)->sync(); !synced) return device_error(place.path, synced.error());
    return {};
}

} // namespace

Expected<void, PlaceError> format(const Address& place, int kilobytes, std::string_view label,
                                  bool replace, const EditOptions& options) {
    const std::time_t now = std::time(nullptr);
    // Made before the lock is taken, so a size or label that make_image refuses is reported with
    // the place untouched.
    auto blank = make_image(kilobytes, label, dos_time(now), static_cast<std::uint32_t>(now));
    if (!blank) return volume_error(place.volume(), blank.error());
    EditLock lock;
    if (!options.dry_run)
        if (auto locked = lock.acquire(place.path, lock_options(options)); !locked)
            return file_error(place.path, locked.error());
    // Without @N a new image file is made. A path that exists is refused whatever replace says:
    // replace concerns slots only.
    if (place.floppy.empty()) {
        struct stat status {};
        if (::stat(place.path.c_str(), &status) == 0) return file_error(place.path, EEXIST);
        if (options.dry_run) return {};
        if (auto written = replace_file(place.path, *blank); !written)
            return file_error(place.path, written.error());
        return {};
    }
    return format_slot(place, *blank, kilobytes, replace, options);
}

namespace {

// "x/y/a.mid" gives "x/y", "/a.mid" gives "/" and "a.mid" gives ".".
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

// Writes a new file whole before giving it its name, and leaves durability to sync(), so that many
// files can share one sync.
Expected<void, PlaceError> NewFiles::add(const std::string& path,
                                         std::span<const std::uint8_t> bytes) {
    struct stat status {};
    // lstat does not follow links, so even a symbolic link that leads nowhere counts as taken.
    if (::lstat(path.c_str(), &status) == 0) return file_error(path, EEXIST);
    const std::string folder = folder_of(path);
    // An unnamed file in the target folder, so it lies on the file system where linkat will name
    // it. If it is closed before that, the system discards it.
    const Descriptor file(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        // These are the errors of a kernel or file system without O_TMPFILE; there the file goes
        // through replace_file. Any other error is final.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return file_error(path, errno);
        if (auto written = replace_file(path, bytes); !written)
            return file_error(path, written.error());
        return {};
    }
    // write may take only part of the bytes, so the loop goes on from where it stopped.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing and sets no error is reported as EIO; otherwise the loop
        // could turn forever.
        if (n <= 0) return file_error(path, n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    // Named only once whole: a kill before this leaves nothing behind.
    const std::string unnamed = "/proc/self/fd/" + std::to_string(file.get());
    // AT_SYMLINK_FOLLOW leads through the /proc entry to the open file itself. linkat fails if
    // path has come to exist since the check above, so it overwrites nothing.
    if (::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return file_error(path, errno);
    // Each folder is remembered once, however many files go into it, so sync() opens it once.
    if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end())
        folders_.push_back(folder);
    return {};
}

// Must follow the last add: until it succeeds, the named files may not survive a power loss.
Expected<void, PlaceError> NewFiles::sync() {
    for (const std::string& folder : folders_) {
        const Descriptor at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // One call makes the files' data and their entries durable together.
        if (at.get() < 0 || ::syncfs(at.get()) != 0) return file_error(folder, errno);
    }
    // Reached only when every folder has been synced. After a failure the list stays, so another
    // call covers all of them again.
    folders_.clear();
    return {};
}

} // namespace instrument
