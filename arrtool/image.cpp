// Disk images: addresses into them, their files read and written through the library's volume,
// and the subcommands ls, get, put, rm and mkimage.
#include "arrtool/image.hpp"
#include "cli/input.hpp"
#include "cli/output.hpp"
#include "cli/program.hpp"
#include "cli/text.hpp"
#include "instrument/journal.hpp"
#include "instrument/stick.hpp"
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
#include <set>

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

// An image, or one floppy of a stick, opened: its device and the volume on it, or the line why
// not. A journal left by an edit cut short is dealt with first, and what was done is said.
struct Opened {
    std::unique_ptr<instrument::FileDevice> device;
    std::optional<Volume> volume;
    std::string line;
    bool missing = false;
};

std::string recover_first(const std::string& image) {
    // Once a run: what was found is said once, however often the image is opened.
    static std::set<std::string> recovered_images;
    if (!recovered_images.insert(image).second) return {};
    auto recovered = instrument::recover(image);
    if (!recovered) return instrument::message(shown(image), recovered.error());
    if (recovered->done != instrument::Recovery::Done::nothing)
        say(instrument::recovery_message(shown(image), *recovered));
    return {};
}

Opened open_volume(const Address& address, bool writable) {
    Opened opened;
    if (exists(address.image))
        if (opened.line = recover_first(address.image); !opened.line.empty()) return opened;
    auto device = instrument::FileDevice::open(address.image, writable);
    if (!device) {
        opened.missing = device.error().error_number == ENOENT;
        opened.line = device.error().kind == VolumeError::Kind::io_error
                          ? cli::errno_line(shown(address.image), device.error().error_number)
                          : instrument::message(shown(address.image), device.error());
        return opened;
    }
    opened.device = std::move(*device);
    auto layout = instrument::probe_stick(*opened.device);
    std::uint64_t offset = 0;
    std::uint64_t length = opened.device->size();
    if (address.floppy) {
        if (!layout) {
            opened.line = instrument::message(shown(address.image), layout.error());
            return opened;
        }
        if (layout->kind == instrument::StickLayout::Kind::volume) {
            opened.line = shown(address.image) + " is not a stick: it holds one volume";
            return opened;
        }
        auto floppy = instrument::floppy_of(*layout, *address.floppy);
        if (!floppy) {
            opened.line = instrument::message(shown(address.image), floppy.error());
            return opened;
        }
        if (!floppy->formatted) {
            opened.line = shown(address.volume()) + " is not formatted";
            return opened;
        }
        offset = floppy->offset;
        length = floppy->length;
    } else if (layout && !layout->floppies.empty()) {
        // A stick named without @N is read as its first floppy, as a computer mounts it.
        offset = layout->floppies.front().offset;
        length = layout->floppies.front().length;
    }
    auto volume = Volume::open(*opened.device, offset, length);
    if (!volume) {
        opened.line = instrument::message(shown(address.volume()), volume.error());
        return opened;
    }
    opened.volume.emplace(std::move(*volume));
    return opened;
}

// The volume opened last, so that a walk opens each image once for all the files in it: one at
// a time, and only while the file is as it was.
struct Cached {
    std::string volume;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    Opened opened;
};
Cached cached;

Opened& read_volume(const Address& address) {
    struct stat status {};
    const bool known = ::stat(address.image.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    const std::int64_t modified =
        std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    if (known && cached.volume == address.volume() && cached.device == status.st_dev &&
        cached.inode == status.st_ino && cached.size == status.st_size &&
        cached.modified == modified)
        return cached.opened;
    cached = {};
    cached.opened = open_volume(address, false);
    if (known && cached.opened.line.empty()) {
        cached.volume = address.volume();
        cached.device = status.st_dev;
        cached.inode = status.st_ino;
        cached.size = status.st_size;
        cached.modified = modified;
    }
    return cached.opened;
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

// The edits of a volume written through the journal, once.
std::string commit_volume(Opened& opened, const Address& address) {
    const auto writes = opened.volume->changes();
    auto done = instrument::commit(
        *opened.device, instrument::journal_path(address.image, opened.device->is_block_device()),
        writes);
    if (!done) return instrument::message(shown(address.image), done.error());
    opened.volume->committed();
    return {};
}

// The volumes in the file at path: the one image, or each formatted floppy of a stick; empty,
// with the line why, where it is neither.
std::vector<Address> volumes_in(const std::string& path, std::string& line) {
    std::vector<Address> volumes;
    if (line = recover_first(path); !line.empty()) return volumes;
    auto device = instrument::FileDevice::open(path, false);
    if (!device) {
        line = device.error().kind == VolumeError::Kind::io_error
                   ? cli::errno_line(shown(path), device.error().error_number)
                   : instrument::message(shown(path), device.error());
        return volumes;
    }
    auto layout = instrument::probe_stick(**device);
    if (!layout) {
        line = shown(path) + " is not a disk image: " +
               instrument::message(shown(path), layout.error()).substr(shown(path).size() + 1);
        return volumes;
    }
    if (layout->kind == instrument::StickLayout::Kind::volume) {
        volumes.push_back({path, std::nullopt, {}});
        return volumes;
    }
    for (const instrument::Floppy& floppy : layout->floppies)
        if (floppy.formatted) volumes.push_back({path, floppy.number, {}});
    if (volumes.empty()) line = shown(path) + " is a stick with no floppy formatted";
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
    Opened& opened = read_volume(*address);
    if (!opened.line.empty()) {
        loaded.line = opened.line;
        return loaded;
    }
    auto bytes = opened.volume->read(address->inside);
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
    cached = {};
    Opened opened = open_volume(*address, true);
    if (!opened.line.empty()) return opened.line;
    auto written = opened.volume->write_file(address->inside, file.view(),
                                             instrument::dos_time(std::time(nullptr)));
    if (!written) return instrument::message(shown(address->volume()), written.error());
    return commit_volume(opened, *address);
}

namespace {

// Visits each file inside the image at path; false, visiting nothing, where it is no image.
bool enter_image(const std::string& path, const Visitor& visit, bool& sound) {
    std::string line;
    const std::vector<Address> volumes = volumes_in(path, line);
    if (volumes.empty()) return false;
    for (const Address& address : volumes) {
        Opened& opened = read_volume(address);
        if (!opened.line.empty()) {
            failed(opened.line);
            sound = false;
            continue;
        }
        // The files' addresses first, then each visited: a visit reads the volume again.
        std::vector<std::string> files;
        std::vector<VolumeError> damage;
        opened.volume->walk(
            [&](const instrument::VolumeEntry& entry) {
                if (!entry.is_folder() && entry.damage.empty())
                    files.push_back(address.volume() + "::" + entry.path);
            },
            damage);
        for (const VolumeError& d : damage)
            failed(instrument::message(shown(address.volume()), d));
        if (!damage.empty()) sound = false;
        for (const std::string& inside : files)
            visit(FileAt{AT_FDCWD, inside.c_str()}, inside, false);
    }
    return true;
}

} // namespace

void visit_entering(FileAt file, const std::string& path, bool named, const Visitor& visit,
                    bool& sound) {
    if (std::string_view(file.name) == "-") return visit(file, path, named);
    // Opened once for the reader too, where the walk did not open it ahead. Only a file that
    // begins with a boot sector or a partition table is looked into as an image or a stick.
    const bool opened = file.descriptor >= 0;
    const Descriptor fd(opened ? -1 : open_to_read(file));
    if (fd.get() >= 0 && ::fstat(fd.get(), &file.status) == 0) file.descriptor = fd.get();
    const struct stat& status = file.status;
    std::array<std::uint8_t, 512> sector{};
    const bool disk =
        file.descriptor >= 0 && !S_ISDIR(status.st_mode) &&
        read_at(file.descriptor, sector, 0) == std::int64_t{sector.size()} &&
        (instrument::is_boot_sector(sector) || (sector[510] == 0x55 && sector[511] == 0xAA));
    if (disk && enter_image(path, visit, sound)) return;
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
    cached = {};
    const Opened opened = open_volume(address, false);
    if (!opened.line.empty()) {
        failed(opened.line);
        return false;
    }
    std::vector<VolumeError> damage;
    opened.volume->walk(
        [&](const instrument::VolumeEntry& entry) {
            if (entry.is_folder()) return;
            const std::string where = address.volume() + "::" + entry.path;
            out_line(where + described(*opened.volume, entry, where));
        },
        damage);
    for (const VolumeError& d : damage)
        failed(instrument::message(shown(address.volume()), d));
    return damage.empty();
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
               const std::function<std::string(Volume&, std::string&)>& edit) {
    const bool dry_run = arguments.has("dry-run");
    instrument::EditLock lock;
    const instrument::LockOptions options{!arguments.has("no-wait"), [&image] {
                                              say(instrument::waiting_message(shown(image.image)));
                                          }};
    if (!dry_run)
        if (const auto locked = lock.acquire(image.image, options); !locked)
            return failed(instrument::message(shown(image.image), locked.error()));
    cached = {};
    Opened opened = open_volume(image, !dry_run);
    if (!opened.line.empty()) return failed(opened.line);
    std::string said;
    if (const std::string why = edit(*opened.volume, said); !why.empty()) return failed(why);
    if (!dry_run)
        if (const std::string why = commit_volume(opened, image); !why.empty()) return failed(why);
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
        target, arguments, "put", "would put", [&](Volume& volume, std::string& said) {
            const std::vector<std::string> names = put_names(volume, target.inside, sources);
            const auto when = instrument::dos_time(std::time(nullptr));
            for (std::size_t i = 0; i < sources.size(); ++i) {
                auto written = volume.write_file(names[i], bytes_of(contents[i].bytes), when);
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
            image, arguments, "removed", "would remove", [&](Volume& volume, std::string& said) {
                for (const std::string& file : pending.second) {
                    if (auto removed = volume.remove_file(file); !removed)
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
