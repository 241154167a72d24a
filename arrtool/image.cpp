// Disk images: addresses into them, their files read and written through the library's volume,
// and the subcommands ls, get, put, rm and mkimage.
#include "arrtool/image.hpp"
#include "cli/input.hpp"
#include "cli/output.hpp"
#include "cli/program.hpp"
#include "cli/text.hpp"
#include "instrument/storage.hpp"
#include "instrument/volume.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>

namespace arrtool {
namespace {

using instrument::Volume;
using instrument::VolumeError;
using Image = std::vector<std::uint8_t>;

int failed(const std::string& line) {
    say(line);
    return cli::exit_failure;
}

std::string shown(const std::string& path) { return cli::shown_path(path); }

// The bytes of a file outside any image, whole: a path, or "-" for standard input.
struct Contents {
    std::string bytes;
    std::string line; // why not
};

Contents read_contents(const std::string& path) {
    Contents read;
    cli::InputFile input(path);
    if (input.stream() == nullptr) {
        read.line = cli::errno_line(shown(path), input.error());
        return read;
    }
    cli::Input held;
    const std::size_t limit = cli::can_seek(input.stream()) ? std::string::npos : cli::pipe_limit;
    read.line = held.read(input.stream(), limit).line(shown(path));
    if (read.line.empty()) read.bytes = held.bytes();
    return read;
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// Reads only.
int open_image(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

// Fills out from offset, as far as the file goes; gives how many bytes it read (fewer where
// the file ends, or fails: errno then says why).
std::size_t read_part(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
    const std::int64_t got = read_at(fd, out, static_cast<std::int64_t>(offset));
    return got < 0 ? 0 : static_cast<std::size_t>(got);
}

// The bytes of the volume that an address lies on, as far as a reader needs them: an image's
// volume (never more than its boot sector counts), or one floppy of a stick.
struct VolumeBytes {
    Image bytes;
    std::string line; // why not
    bool missing = false;
    bool device = false;
    std::uint64_t offset = 0; // where the volume begins in the file
    std::uint64_t file_size = 0;
};

std::uint64_t counted_bytes(std::span<const std::uint8_t> sector) {
    const std::uint64_t per_sector = sector[11] | (std::uint64_t{sector[12]} << 8);
    std::uint64_t total = sector[19] | (std::uint64_t{sector[20]} << 8);
    if (total == 0)
        total = sector[32] | (std::uint64_t{sector[33]} << 8) | (std::uint64_t{sector[34]} << 16) |
                (std::uint64_t{sector[35]} << 24);
    return per_sector * total;
}

// Where the volume lies in the open file: from offset, length bytes; or the line why not.
std::string locate(int fd, const Address& address, VolumeBytes& v, std::uint64_t& length) {
    const auto reader = [fd](std::uint64_t offset, std::span<std::uint8_t> out) {
        return read_part(fd, offset, out);
    };
    if (address.floppy) {
        auto stride = instrument::stick_stride(reader);
        if (!stride) return instrument::message(shown(address.image), stride.error());
        const std::uint64_t floppies = (v.file_size + *stride - 1) / *stride;
        if (*address.floppy >= floppies)
            return shown(address.image) + " has no floppy " + std::to_string(*address.floppy) +
                   ": it holds " + std::to_string(floppies) + " (0 to " +
                   std::to_string(floppies - 1) + ")";
        v.offset = *address.floppy * *stride;
        length = std::min(*stride, v.file_size - v.offset);
    } else {
        v.offset = 0;
        length = v.file_size;
    }
    std::array<std::uint8_t, 512> sector{};
    if (read_part(fd, v.offset, sector) == sector.size() && instrument::is_boot_sector(sector))
        length = std::min(length, counted_bytes(sector));
    else
        length = std::min<std::uint64_t>(length, sector.size());
    return {};
}

VolumeBytes read_volume_fresh(const Address& address) {
    VolumeBytes v;
    const Descriptor file(open_image(address.image));
    if (file.get() < 0) {
        v.missing = errno == ENOENT;
        v.line = cli::errno_line(shown(address.image), errno);
        return v;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        v.line = cli::errno_line(shown(address.image), errno);
        return v;
    }
    if (S_ISDIR(status.st_mode)) {
        v.line = cli::errno_line(shown(address.image), EISDIR);
        return v;
    }
    v.device = S_ISBLK(status.st_mode);
    const off_t end = v.device ? ::lseek(file.get(), 0, SEEK_END) : status.st_size;
    v.file_size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    std::uint64_t length = 0;
    if (v.line = locate(file.get(), address, v, length); !v.line.empty()) return v;
    // Only the parts in use are read: the boot sector, the FATs and the root folder, then the
    // clusters up to the last one in use. The free space behind them stays zeros.
    v.bytes.assign(length, 0);
    std::uint64_t have = 0;
    const auto fill = [&](std::uint64_t to) {
        to = std::min(to, length);
        if (to <= have) return true;
        errno = 0;
        const auto part = std::span<std::uint8_t>(v.bytes).subspan(have, to - have);
        if (read_part(file.get(), v.offset + have, part) != part.size()) {
            v.line = errno != 0 ? cli::errno_line(shown(address.image), errno)
                                : shown(address.image) + ": it shrank while it was read";
            return false;
        }
        have = to;
        return true;
    };
    if (!fill(512) || !fill(instrument::metadata_bytes(v.bytes))) return v;
    fill(instrument::used_bytes(v.bytes));
    return v;
}

// The volume read last, so that a walk reads each image once for all the files in it: one at a
// time, and only while the file is as it was.
struct Cached {
    std::string volume;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    VolumeBytes bytes;
};
Cached cached;

const VolumeBytes& read_volume(const Address& address) {
    struct stat status {};
    const bool known = ::stat(address.image.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    const std::int64_t modified =
        std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    if (known && cached.volume == address.volume() && cached.device == status.st_dev &&
        cached.inode == status.st_ino && cached.size == status.st_size &&
        cached.modified == modified)
        return cached.bytes;
    cached = {};
    cached.bytes = read_volume_fresh(address);
    if (known && cached.bytes.line.empty())
        cached = {address.volume(), status.st_dev, status.st_ino,
                  status.st_size,   modified,      std::move(cached.bytes)};
    return cached.bytes;
}

std::string two(int n) {
    std::string text = std::to_string(n);
    if (n < 10) text.insert(0, 1, '0');
    return text;
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return text;
}

std::string base_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The whole image file read for an edit, and where in it the volume of the address lies.
struct Whole {
    Image bytes;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string line;
};

Whole read_whole(const Address& address) {
    Whole whole;
    const Descriptor file(open_image(address.image));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0) {
        whole.line = cli::errno_line(shown(address.image), errno);
        return whole;
    }
    if (S_ISBLK(status.st_mode)) {
        whole.line =
            address.image + ": a block device is only read: write to an image file instead";
        return whole;
    }
    if (!S_ISREG(status.st_mode)) {
        whole.line = shown(address.image) + ": not a regular file: write to an image file instead";
        return whole;
    }
    VolumeBytes v;
    v.file_size = static_cast<std::uint64_t>(status.st_size);
    if (whole.line = locate(file.get(), address, v, whole.length); !whole.line.empty())
        return whole;
    whole.offset = v.offset;
    whole.bytes.resize(v.file_size);
    errno = 0;
    if (read_part(file.get(), 0, whole.bytes) != v.file_size)
        whole.line = errno != 0 ? cli::errno_line(shown(address.image), errno)
                                : shown(address.image) + ": it shrank while it was read";
    return whole;
}

std::span<std::uint8_t> volume_of(Whole& whole) {
    return std::span<std::uint8_t>(whole.bytes).subspan(whole.offset, whole.length);
}

// The volumes in the file at path: the one image, or each floppy of a stick that has a boot
// sector; empty, with the line why, where it is neither.
std::vector<Address> volumes_in(const std::string& path, std::string& line) {
    std::vector<Address> volumes;
    const Descriptor file(open_image(path));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0) {
        line = cli::errno_line(shown(path), errno);
        return volumes;
    }
    const off_t end = S_ISBLK(status.st_mode) ? ::lseek(file.get(), 0, SEEK_END) : status.st_size;
    const std::uint64_t size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    std::array<std::uint8_t, 512> sector{};
    if (read_part(file.get(), 0, sector) != sector.size() || !instrument::is_boot_sector(sector)) {
        line = shown(path) + " is not a disk image: it begins with no FAT boot sector";
        return volumes;
    }
    const auto reader = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        return read_part(file.get(), offset, out);
    };
    // A file larger than the volume at its start may be a stick.
    std::optional<std::uint64_t> stride;
    if (counted_bytes(sector) < size)
        if (auto found = instrument::stick_stride(reader)) stride = *found;
    if (!stride) {
        volumes.push_back({path, std::nullopt, {}});
        return volumes;
    }
    for (std::uint64_t n = 0; n * *stride < size; ++n)
        if (read_part(file.get(), n * *stride, sector) == sector.size() &&
            instrument::is_boot_sector(sector))
            volumes.push_back({path, n, {}});
    return volumes;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

std::string Address::volume() const {
    return floppy ? image + "@" + std::to_string(*floppy) : image;
}

std::optional<Address> address_of(const std::string& path) {
    if (path.find("::") == std::string::npos || exists(path)) return std::nullopt;
    for (std::size_t at = path.find("::"); at != std::string::npos; at = path.find("::", at + 1)) {
        Address address{path.substr(0, at), std::nullopt, path.substr(at + 2)};
        if (exists(address.image)) return address;
        const std::size_t sign = address.image.rfind('@');
        if (sign == std::string::npos || sign + 1 == address.image.size() ||
            address.image.size() - sign > 10)
            continue;
        const std::string digits = address.image.substr(sign + 1);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        address.image.resize(sign);
        if (!exists(address.image)) continue;
        address.floppy = std::stoull(digits);
        return address;
    }
    return std::nullopt;
}

std::optional<Loaded> load_inside(const std::string& path, Extent extent) {
    const auto address = address_of(path);
    if (!address) return std::nullopt;
    Loaded loaded;
    loaded.kind = Loaded::Kind::trouble;
    const VolumeBytes& v = read_volume(*address);
    if (!v.line.empty()) {
        loaded.line = v.line;
        return loaded;
    }
    auto volume = Volume::open(v.bytes);
    if (!volume) {
        loaded.line = instrument::message(shown(address->volume()), volume.error());
        return loaded;
    }
    auto bytes = volume->read(address->inside);
    if (!bytes) {
        loaded.line = instrument::message(shown(address->volume()), bytes.error());
        if (bytes.error().kind == VolumeError::Kind::no_such_file)
            loaded.kind = Loaded::Kind::missing;
        return loaded;
    }
    loaded.kind = Loaded::Kind::read;
    loaded.bytes = std::move(*bytes);
    if (extent == Extent::bytes) return loaded;
    // As load_at tells them: what is not an arrangement file by its first bytes is other.
    if (loaded.bytes.size() < instrument::header_size ||
        !instrument::has_magic(instrument::decode_header(
            std::span<const std::uint8_t>(loaded.bytes).first<instrument::header_size>()))) {
        Loaded other = parsed(loaded, path, Extent::listing);
        other.kind = Loaded::Kind::other;
        return other;
    }
    // The whole file is in memory already: every extent but the unparsed one parses it whole.
    return parsed(std::move(loaded), path, extent == Extent::records ? extent : Extent::whole);
}

std::string lock_path(const std::string& path) {
    const auto address = address_of(path);
    return address ? address->image : path;
}

std::optional<std::string> save_inside(const std::string& path,
                                       const instrument::ArrangementFile& file) {
    const auto address = address_of(path);
    if (!address) return std::nullopt;
    Whole whole = read_whole(*address);
    if (!whole.line.empty()) return whole.line;
    auto written = instrument::write_file(volume_of(whole), address->inside, file.view(),
                                          instrument::dos_time(std::time(nullptr)));
    if (!written) return instrument::message(shown(address->volume()), written.error());
    cached = {};
    if (auto replaced = instrument::replace_file(address->image, whole.bytes); !replaced)
        return instrument::message(shown(address->image), replaced.error());
    return std::string{};
}

namespace {

// Visits each file inside the image at path; false, visiting nothing, where it is no image.
bool enter_image(const std::string& path, const Visitor& visit, bool& sound) {
    std::string line;
    const std::vector<Address> volumes = volumes_in(path, line);
    if (volumes.empty()) return false;
    for (const Address& address : volumes) {
        const VolumeBytes& v = read_volume(address);
        if (!v.line.empty()) {
            failed(v.line);
            sound = false;
            continue;
        }
        auto volume = Volume::open(v.bytes);
        if (!volume) {
            failed(instrument::message(shown(address.volume()), volume.error()));
            sound = false;
            continue;
        }
        const auto listing = volume->walk();
        for (const VolumeError& damage : listing.damage)
            failed(instrument::message(shown(address.volume()), damage));
        if (!listing.damage.empty()) sound = false;
        for (const auto& entry : listing.entries)
            if (!entry.is_folder() && entry.damage.empty()) {
                const std::string inside = address.volume() + "::" + entry.path;
                visit(FileAt{AT_FDCWD, inside.c_str()}, inside, false);
            }
    }
    return true;
}

} // namespace

void visit_entering(FileAt file, const std::string& path, bool named, const Visitor& visit,
                    bool& sound) {
    if (std::string_view(file.name) == "-") return visit(file, path, named);
    // Opened once for the reader too, where the walk did not open it ahead. An image is a copy
    // of whole sectors: a file of any other size is not looked into.
    const bool opened = file.descriptor >= 0;
    const Descriptor fd(opened ? -1 : open_to_read(file));
    if (fd.get() >= 0 && ::fstat(fd.get(), &file.status) == 0) file.descriptor = fd.get();
    const struct stat& status = file.status;
    const bool sectors =
        !S_ISREG(status.st_mode) || (status.st_size >= 512 && status.st_size % 512 == 0);
    if (file.descriptor >= 0 && sectors && !S_ISDIR(status.st_mode) &&
        enter_image(path, visit, sound))
        return;
    visit(file, path, named);
}

namespace {

// What ls says of a file after its address: size, date, and what it is.
std::string described(const Volume& volume, const instrument::VolumeEntry& entry,
                      const std::string& where) {
    const auto& m = entry.modified;
    std::string text = "  " + std::to_string(entry.size) + "  " + std::to_string(m.year);
    text += "-" + two(m.month) + "-" + two(m.day) + " " + two(m.hour) + ":" + two(m.minute) + "  ";
    auto bytes = volume.read(entry);
    if (!bytes) return text + "damaged: " + bytes.error().what;
    auto file = instrument::ArrangementFile::parse(*bytes);
    if (file)
        return text + "arrangement file, " + std::to_string(file->count()) + " arrangement" +
               (file->count() == 1 ? "" : "s");
    // The reader's line without the address that begins it.
    std::string why = instrument::message(where, file.error());
    if (why.starts_with(where + ": "))
        why.erase(0, where.size() + 2);
    else if (why.starts_with(where + " "))
        why.erase(0, where.size() + 1);
    return text + why;
}

// ls of one volume; false where it could not be read whole.
bool list_volume(const Address& address) {
    const VolumeBytes v = read_volume_fresh(address);
    if (!v.line.empty()) {
        failed(v.line);
        return false;
    }
    auto volume = Volume::open(v.bytes);
    if (!volume) {
        failed(instrument::message(shown(address.volume()), volume.error()));
        return false;
    }
    const auto listing = volume->walk();
    for (const VolumeError& damage : listing.damage)
        failed(instrument::message(shown(address.volume()), damage));
    for (const auto& entry : listing.entries) {
        if (entry.is_folder()) continue;
        const std::string where = address.volume() + "::" + entry.path;
        out_line(where + described(*volume, entry, where));
    }
    return listing.damage.empty();
}

} // namespace

int ls(const Subcommand& command, const Arguments& arguments) {
    if (arguments.operands.empty()) return misuse(command, "give an image");
    int status = cli::exit_success;
    for (const std::string& path : arguments.operands) {
        std::vector<Address> volumes;
        std::string line;
        // STICK@N alone is that floppy: read as STICK@N:: is.
        auto address = address_of(path);
        if (!address && !exists(path)) address = address_of(path + "::");
        if (address) {
            if (!address->inside.empty()) return misuse(command, "give images, not files in them");
            volumes.push_back(*address);
        } else {
            volumes = volumes_in(path, line);
        }
        if (volumes.empty()) status = failed(line);
        for (const Address& volume : volumes)
            if (!list_volume(volume)) status = cli::exit_failure;
    }
    return finish(status);
}

int get(const Subcommand& command, const Arguments& arguments) {
    const auto& operands = arguments.operands;
    if (operands.empty()) return misuse(command, "give a file in an image, IMAGE::NAME");
    std::vector<std::string> sources = operands;
    std::string destination = ".";
    if (operands.size() > 1 && !address_of(operands.back())) {
        destination = operands.back();
        sources.pop_back();
    }
    std::error_code error;
    const bool into_folder = std::filesystem::is_directory(destination, error);
    if (!into_folder && sources.size() > 1)
        return misuse(command, "give a folder to put several files in");
    if (destination == "-" && cli::standard_output() != cli::StandardOutput::usable)
        return failed("standard output is no place for a file's bytes: give a DEST");
    int status = cli::exit_success;
    for (const std::string& source : sources) {
        const auto address = address_of(source);
        if (!address) {
            status = failed(shown(source) + ": not a file in an image (IMAGE::NAME)");
            continue;
        }
        const std::optional<Loaded> read = load_inside(source, Extent::bytes);
        if (read->kind != Loaded::Kind::read) {
            status = failed(read->line);
            continue;
        }
        const std::string_view bytes(reinterpret_cast<const char*>(read->bytes.data()),
                                     read->bytes.size());
        if (destination == "-") {
            out(bytes);
            continue;
        }
        const std::string target =
            into_folder ? destination + "/" + base_name(address->inside) : destination;
        if (const auto written = instrument::replace_file(target, bytes); !written) {
            status = failed(instrument::message(shown(target), written.error()));
            continue;
        }
        out_line(shown(target) + ": " + std::to_string(bytes.size()) + " bytes from " +
                 shown(source));
    }
    return finish(status);
}

namespace {

// The edits of one run on one image, done on a copy and written once, under its lock.
// Each line that edit says is what it did, behind done (or, on a dry run, would).
int edit_image(const Address& image, const Arguments& arguments, std::string_view done,
               std::string_view would,
               const std::function<std::string(std::span<std::uint8_t>, std::string&)>& edit) {
    const bool dry_run = arguments.has("dry-run");
    instrument::EditLock lock;
    const instrument::LockOptions options{!arguments.has("no-wait"), [&image] {
                                              say(instrument::waiting_message(shown(image.image)));
                                          }};
    if (!dry_run)
        if (const auto locked = lock.acquire(image.image, options); !locked)
            return failed(instrument::message(shown(image.image), locked.error()));
    Whole whole = read_whole(image);
    if (!whole.line.empty()) return failed(whole.line);
    std::string said;
    if (const std::string why = edit(volume_of(whole), said); !why.empty()) return failed(why);
    if (!dry_run) {
        cached = {};
        if (const auto written = instrument::replace_file(image.image, whole.bytes); !written)
            return failed(instrument::message(shown(image.image), written.error()));
    }
    std::string lines;
    for (std::size_t from = 0; from < said.size();) {
        const std::size_t end = said.find('\n', from);
        lines += cli::printable(std::string(dry_run ? would : done) + " " +
                                said.substr(from, end - from)) +
                 "\n";
        from = end + 1;
    }
    if (dry_run) {
        out(lines);
        return finish(cli::exit_success);
    }
    return tell_done(image.image, lines);
}

} // namespace

namespace {

// Where put writes each file inside the image: under the NAME given, or under its own name
// in upper case, in the root or in the folder given.
std::vector<std::string> put_names(const Volume& volume, const std::string& given,
                                   const std::vector<std::string>& sources) {
    std::string named = given;
    std::string folder;
    while (!named.empty() && named.back() == '/') {
        named.pop_back();
        folder = named;
    }
    if (folder.empty() && !named.empty()) {
        const auto found = volume.find(named);
        if ((found && found->is_folder()) || sources.size() > 1) folder = named;
    }
    std::vector<std::string> names;
    for (const std::string& source : sources) {
        std::string inside = folder.empty() && !named.empty() ? named : upper(base_name(source));
        if (!folder.empty()) inside.insert(0, folder + "/");
        names.push_back(std::move(inside));
    }
    return names;
}

} // namespace

int put(const Subcommand& command, const Arguments& arguments) {
    const auto& operands = arguments.operands;
    if (operands.size() < 2) return misuse(command, "give files and an image, IMAGE[::NAME]");
    Address target;
    auto address = address_of(operands.back());
    // STICK@N alone is that floppy's root, as STICK@N:: is.
    if (!address && !exists(operands.back())) address = address_of(operands.back() + "::");
    if (address)
        target = *address;
    else
        target = {operands.back(), std::nullopt, {}};
    const std::vector<std::string> sources(operands.begin(), operands.end() - 1);
    std::vector<Contents> contents;
    for (const std::string& source : sources) {
        contents.push_back(read_contents(source));
        if (!contents.back().line.empty()) return failed(contents.back().line);
    }
    return edit_image(
        target, arguments, "put", "would put",
        [&](std::span<std::uint8_t> image, std::string& said) {
            auto volume = Volume::open(image);
            if (!volume) return instrument::message(shown(target.volume()), volume.error());
            const std::vector<std::string> names = put_names(*volume, target.inside, sources);
            const auto when = instrument::dos_time(std::time(nullptr));
            for (std::size_t i = 0; i < sources.size(); ++i) {
                auto written =
                    instrument::write_file(image, names[i], bytes_of(contents[i].bytes), when);
                if (!written) return instrument::message(shown(target.volume()), written.error());
                said += sources[i] + " (" + std::to_string(contents[i].bytes.size());
                said += " bytes) as " + target.volume() + "::" + names[i] + "\n";
            }
            return std::string{};
        });
}

int rm(const Subcommand& command, const Arguments& arguments) {
    if (arguments.operands.empty()) return misuse(command, "give files in an image, IMAGE::NAME");
    // Each image once, its files in the order given.
    std::vector<std::pair<Address, std::vector<std::string>>> images;
    for (const std::string& path : arguments.operands) {
        const auto address = address_of(path);
        if (!address || address->inside.empty())
            return failed(shown(path) + ": not a file in an image (IMAGE::NAME)");
        const auto same = std::find_if(images.begin(), images.end(), [&](const auto& image) {
            return image.first.image == address->image && image.first.floppy == address->floppy;
        });
        if (same == images.end())
            images.push_back({*address, {address->inside}});
        else
            same->second.push_back(address->inside);
    }
    int status = cli::exit_success;
    for (const auto& pending : images) {
        const Address& image = pending.first;
        const int done = edit_image(
            image, arguments, "removed", "would remove",
            [&](std::span<std::uint8_t> bytes, std::string& said) {
                for (const std::string& file : pending.second) {
                    if (auto removed = instrument::remove_file(bytes, file); !removed)
                        return instrument::message(shown(image.volume()), removed.error());
                    said += image.volume() + "::" + file + "\n";
                }
                return std::string{};
            });
        if (done != cli::exit_success) status = done;
    }
    return status;
}

int mkimage(const Subcommand& command, const Arguments& arguments) {
    if (arguments.operands.size() != 1) return misuse(command, "give one image to make");
    const std::string& path = arguments.operands.front();
    int kilobytes = 1440;
    if (const std::string* size = arguments.value("size")) {
        if (*size != "720" && *size != "1440") return misuse(command, "--size is 720 or 1440");
        kilobytes = std::stoi(*size);
    }
    const std::string* label = arguments.value("label");
    const std::time_t now = std::time(nullptr);
    auto image = instrument::make_image(kilobytes, label != nullptr ? *label : std::string{},
                                        instrument::dos_time(now), static_cast<std::uint32_t>(now));
    if (!image) return failed(instrument::message(shown(path), image.error()));
    const bool dry_run = arguments.has("dry-run");
    instrument::EditLock lock;
    const instrument::LockOptions options{
        !arguments.has("no-wait"), [&path] { say(instrument::waiting_message(shown(path))); }};
    if (!dry_run)
        if (const auto locked = lock.acquire(path, options); !locked)
            return failed(instrument::message(shown(path), locked.error()));
    if (exists(path)) return failed(cli::errno_line(shown(path), EEXIST));
    const std::string said = "a blank " + std::to_string(kilobytes) + " KB image " + shown(path);
    if (dry_run) {
        out_line("would make " + said);
        return finish(cli::exit_success);
    }
    if (const auto written = instrument::replace_file(path, *image); !written)
        return failed(instrument::message(shown(path), written.error()));
    return tell_done(path, cli::printable("made " + said) + "\n");
}

} // namespace arrtool
