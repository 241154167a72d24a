// Disk images and sticks on the command line: their files read and written through the
// library's place, and the subcommands ls, get, put, rm and mkimage.
#include "arrtool/image.hpp"
#include "catalog/catalog.hpp"
#include "cli/output.hpp"
#include "cli/program.hpp"
#include "cli/text.hpp"
#include "instrument/source.hpp"
#include "instrument/stick.hpp"
#include "instrument/storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <system_error>

namespace arrtool {
namespace {

using instrument::Address;
using instrument::OpenVolume;
using instrument::PlaceError;
using instrument::Volume;
using instrument::VolumeError;

// Gives the failure code back so that a caller can print and return in one go, or keep it as its
// status. Callers that go on with the next file or volume drop it and note the trouble in a flag
// of their own.
int failed(const std::string& line) {
    say(line);
    return cli::exit_failure;
}

std::string shown(const std::string& path) { return cli::shown_path(path); }

std::string two(int n) {
    std::string text(n < 10 ? 1 : 0, '0');
    return text.append(std::to_string(n));
}

// The part after the last slash: "a/b.arr" gives "b.arr", a path without a slash comes back whole,
// and one ending in a slash gives an empty name.
std::string base_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The volume opened last, so that a walk reads each image once for all the files in it: one at
// a time, and only while the file is as it was.
struct Cached {
    std::string volume;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    std::optional<OpenVolume> open;
};
// Shared by the whole program and handed out by reference. Code that replaces an image empties it
// first.
Cached cached;

std::optional<struct stat> status_of(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

std::int64_t modified_of(const struct stat& status) {
    return std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
}

instrument::Expected<const OpenVolume*, PlaceError> volume_for(const Address& address) {
    const auto status = status_of(address.path);
    const bool known = status && S_ISREG(status->st_mode);
    if (known && cached.open && cached.volume == address.volume() &&
        cached.device == status->st_dev && cached.inode == status->st_ino &&
        cached.size == status->st_size && cached.modified == modified_of(*status))
        return &*cached.open;
    cached = {};
    auto opened = instrument::open_volume(address, say_recovered);
    if (!opened) return opened.error();
    cached.open.emplace(std::move(*opened));
    if (known)
        cached = {address.volume(), status->st_dev,       status->st_ino,
                  status->st_size,  modified_of(*status), std::move(cached.open)};
    return &*cached.open;
}

// Edit options from the command line: -n, --no-wait, and the line said while waiting.
instrument::EditOptions edit_options(const Arguments& arguments, const std::string& path) {
    instrument::EditOptions options;
    options.dry_run = arguments.has("dry-run");
    options.wait = !arguments.has("no-wait");
    options.waiting = [path] { say(instrument::waiting_message(shown(path))); };
    options.recovered = say_recovered;
    return options;
}

} // namespace

void say_recovered(const std::string& path, const instrument::Recovery& recovery) {
    // Once a run: what was found is said once, however often the image is opened.
    static std::set<std::string> said;
    if (said.insert(path).second) say(instrument::recovery_message(shown(path), recovery));
}

std::string line_of(const PlaceError& error) {
    return instrument::message(shown(error.path), error);
}

std::optional<Address> place_of(const std::string& path) {
    auto address = instrument::parse_place(path);
    if (!address) {
        say(line_of(address.error()));
        return std::nullopt;
    }
    return *address;
}

std::optional<Loaded> load_inside(const std::string& path, Extent extent) {
    if (path == "-" || path.find_first_of(":@") == std::string::npos) return std::nullopt;
    auto address = instrument::parse_place(path);
    Loaded loaded;
    loaded.kind = Loaded::Kind::trouble;
    if (!address) {
        loaded.kind = Loaded::Kind::missing;
        loaded.line = line_of(address.error());
        return loaded;
    }
    if (address->kind == Address::Kind::loose) return std::nullopt;
    if (address->kind == Address::Kind::volume) {
        loaded.line = shown(address->text()) + " is a floppy, not a file in it (STICK@N::NAME)";
        return loaded;
    }
    auto volume = volume_for(*address);
    if (!volume) {
        loaded.line = line_of(volume.error());
        return loaded;
    }
    auto bytes = (*volume)->volume().read(address->inside);
    if (!bytes) {
        loaded.line = instrument::message(shown(address->volume()), bytes.error());
        if (bytes.error().kind == VolumeError::Kind::no_such_file)
            loaded.kind = Loaded::Kind::missing;
        return loaded;
    }
    return loaded_from(std::move(*bytes), path, extent);
}

namespace {

// Visits each sound file of one volume; false where it could not be opened.
void enter_volume(const Address& address, const Visitor& visit, bool& sound,
                  const instrument::HeldVolume* held = nullptr) {
    // One that volumes_in gave is read here once: its files' bytes are handed to the visits.
    std::optional<OpenVolume> own;
    instrument::Expected<const OpenVolume*, PlaceError> opened = nullptr;
    if (held != nullptr) {
        auto mine = instrument::open_volume(*held);
        if (mine)
            opened = &own.emplace(std::move(*mine));
        else
            opened = mine.error();
    } else {
        opened = volume_for(address);
    }
    if (!opened) {
        failed(line_of(opened.error()));
        sound = false;
        return;
    }
    const OpenVolume& volume = **opened;
    const auto listing = volume.volume().walk();
    for (const VolumeError& damage : listing.damage)
        failed(instrument::message(shown(address.volume()), damage));
    if (!listing.damage.empty()) sound = false;
    // The files' bytes in one pass over the volume; a file that cannot be read is visited by its
    // address, and its reader says why.
    volume.volume().read_files(listing.entries,
                               [&](const instrument::VolumeEntry& entry, const auto& bytes) {
                                   const std::string inside = volume.address(entry);
                                   FileAt file{AT_FDCWD, inside.c_str()};
                                   if (bytes) file.contents = *bytes;
                                   visit(file, inside, false);
                               });
}

// Visits each file inside the image at path (each formatted floppy's, for a stick); false,
// visiting nothing, where it is no image.
bool enter_image(const std::string& path, const Visitor& visit, bool& sound) {
    const auto volumes = instrument::volumes_in(path, say_recovered);
    if (!volumes) return false;
    for (const instrument::HeldVolume& held : *volumes)
        if (held.formatted) enter_volume(held.place, visit, sound, &held);
    return true;
}

} // namespace

void visit_entering(FileAt file, const std::string& path, bool named, const Visitor& visit,
                    bool& sound) {
    if (std::string_view(file.name) == "-") return visit(file, path, named);
    // Opened once for the reader too, where the walk did not open it ahead.
    const bool opened = file.descriptor >= 0;
    const Descriptor fd(opened ? -1 : open_to_read(file));
    if (fd.get() >= 0 && ::fstat(fd.get(), &file.status) == 0) file.descriptor = fd.get();
    if (file.descriptor < 0 && file.folder == AT_FDCWD && named) {
        // STICK@N (or IMAGE::) names one volume; any other address is the reader's.
        if (auto address = instrument::parse_place(path);
            address && address->kind == Address::Kind::volume)
            return enter_volume(*address, visit, sound);
    }
    const struct stat& status = file.status;
    // The library decides what is a disk image, from the first bytes (read ahead by the walk,
    // or read here); only an image is opened as one.
    bool maybe = false;
    if (file.descriptor >= 0 && !S_ISDIR(status.st_mode)) {
        std::array<std::uint8_t, 512> sector{};
        std::span<const std::uint8_t> first;
        if (file.first && file.first->size() >= sector.size())
            first = *file.first;
        else if (read_at(file.descriptor, sector, 0) == std::int64_t{sector.size()})
            first = sector;
        const auto identity =
            instrument::identify(first, static_cast<std::uint64_t>(status.st_size));
        maybe = identity == instrument::Identity::volume ||
                identity == instrument::Identity::partitioned_stick ||
                identity == instrument::Identity::hfe;
    }
    if (maybe && enter_image(path, visit, sound)) return;
    visit(file, path, named);
}

namespace {

// What ls says of a file after its address: size, date, and what it is.
std::string described(const Volume& volume, const instrument::VolumeEntry& entry,
                      const std::string& where) {
    const auto& m = entry.modified;
    std::string text("  ");
    text.append(std::to_string(entry.size)).append("  ").append(std::to_string(m.year));
    text.append("-").append(two(m.month)).append("-").append(two(m.day)).append(" ");
    text.append(two(m.hour)).append(":").append(two(m.minute)).append("  ");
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

// ls of one volume's files; false where it could not be read whole.
bool list_volume(const Address& address) {
    auto volume = instrument::open_volume(address, say_recovered);
    if (!volume) {
        failed(line_of(volume.error()));
        return false;
    }
    const auto listing = volume->volume().walk();
    for (const VolumeError& damage : listing.damage)
        failed(instrument::message(shown(address.volume()), damage));
    for (const auto& entry : listing.entries) {
        if (entry.is_folder()) continue;
        const std::string where = volume->address(entry);
        out_line(where + described(volume->volume(), entry, where));
    }
    return listing.damage.empty();
}

std::string counted(std::uint64_t count, std::string_view what) {
    return std::to_string(count) + " " + std::string(what) + (count == 1 ? "" : "s");
}

// ls of a stick: a line for each floppy, its label, files, arrangements and free space.
bool list_floppy(const instrument::HeldVolume& held) {
    const std::string floppy = held.place.volume();
    if (!held.formatted) {
        out_line(floppy + "  not formatted");
        return true;
    }
    auto volume = instrument::open_volume(held);
    if (!volume) {
        failed(line_of(volume.error()));
        return false;
    }
    const auto listing = volume->volume().walk();
    std::uint64_t files = 0;
    std::uint64_t arrangements = 0;
    for (const auto& entry : listing.entries) {
        if (entry.is_folder()) continue;
        ++files;
        if (!entry.damage.empty()) continue;
        if (auto bytes = volume->volume().read(entry))
            if (auto file = instrument::ArrangementFile::parse(std::move(*bytes)))
                arrangements += static_cast<std::uint64_t>(file->count());
    }
    const std::string label = volume->volume().label();
    out_line(floppy + "  " + (label.empty() ? "-" : label) + "  " + counted(files, "file") + "  " +
             counted(arrangements, "arrangement") + "  " +
             std::to_string(volume->volume().free_bytes() / 1024) + " KB free");
    for (const VolumeError& damage : listing.damage)
        failed(instrument::message(shown(floppy), damage));
    return listing.damage.empty();
}

} // namespace

int ls(const Subcommand& command, const Arguments& arguments) {
    if (arguments.operands.empty()) return misuse(command, "give an image");
    int status = cli::exit_success;
    for (const std::string& path : arguments.operands) {
        const auto address = place_of(path);
        if (!address) {
            status = cli::exit_failure;
            continue;
        }
        if (address->kind == Address::Kind::inside)
            return misuse(command, "give images, not files in them");
        if (address->kind == Address::Kind::volume) {
            if (!list_volume(*address)) status = cli::exit_failure;
            continue;
        }
        const auto volumes = instrument::volumes_in(address->path, say_recovered);
        if (!volumes) {
            status = failed(line_of(volumes.error()));
            continue;
        }
        const bool stick = volumes->size() != 1 || !volumes->front().place.floppy.empty();
        for (const instrument::HeldVolume& held : *volumes)
            if (!(stick ? list_floppy(held) : list_volume(held.place))) status = cli::exit_failure;
    }
    return finish(status);
}

namespace {

// The file that a path reaches, where it reaches one.
std::optional<std::pair<dev_t, ino_t>> identity_of(const std::string& path) {
    const auto status = status_of(path);
    if (!status) return std::nullopt;
    return std::pair{status->st_dev, status->st_ino};
}

} // namespace

namespace {

// What get copies: each source, and the file it is written to.
struct Copies {
    std::vector<std::string> sources;
    std::vector<std::string> targets;
};

// The target of each source: dest, or its folder and the file's own name on its volume
// (whatever case was typed, so that two sources of one name are seen to meet); nothing, said,
// where a source is no file in an image.
std::optional<Copies> copies_of(const std::vector<std::string>& sources,
                                const std::string& destination, bool into_folder) {
    Copies copies{sources, {}};
    for (const std::string& source : sources) {
        const auto address = place_of(source);
        if (!address) return std::nullopt;
        if (address->kind != Address::Kind::inside) {
            failed(shown(source) + ": not a file in an image (IMAGE::NAME)");
            return std::nullopt;
        }
        std::string file_name = base_name(address->inside);
        if (into_folder)
            if (auto volume = volume_for(*address))
                if (const auto entry = (*volume)->volume().find(address->inside))
                    file_name = entry->name;
        copies.targets.push_back(
            into_folder ? std::string(destination).append("/").append(file_name) : destination);
    }
    return copies;
}

// Why the copies must not be made, checked before a byte is written: a target that is an
// image read from (through any name), or two sources written to one target.
std::optional<std::string> clash(const Copies& copies) {
    std::set<std::pair<dev_t, ino_t>> images;
    for (const std::string& source : copies.sources)
        if (const auto address = instrument::parse_place(source))
            if (const auto image = identity_of(address->path)) images.insert(*image);
    std::set<std::string> names;
    std::set<std::pair<dev_t, ino_t>> reached;
    for (std::size_t i = 0; i < copies.targets.size(); ++i) {
        const std::string& target = copies.targets[i];
        const auto file = identity_of(target);
        if (file && images.contains(*file))
            return shown(target) + ": it is the image that " + shown(copies.sources[i]) +
                   " is read from: give another DEST";
        if (!names.insert(target).second || (file && !reached.insert(*file).second))
            return shown(target) +
                   ": two of the files given would be written there: get them into different "
                   "folders";
    }
    return std::nullopt;
}

// Tells the catalogue of each file written or removed at these addresses.
void note_all(const std::vector<std::string>& addresses) {
    for (const std::string& address : addresses)
        catalog::note_written(address);
}

// Writes one copy: a file that is there already is replaced as every save replaces one; a new
// one is made durable with the others at the end. The line why not, or "".
std::string write_copy(const std::string& target, std::span<const std::uint8_t> bytes,
                       instrument::NewFiles& fresh) {
    if (status_of(target)) {
        if (const auto written = instrument::replace_file(target, bytes); !written)
            return instrument::message(shown(target), written.error());
        return {};
    }
    if (const auto added = fresh.add(target, bytes); !added) return line_of(added.error());
    return {};
}

} // namespace

int get(const Subcommand& command, const Arguments& arguments) {
    const auto& operands = arguments.operands;
    if (operands.empty()) return misuse(command, "give a file in an image, IMAGE::NAME");
    std::vector<std::string> sources = operands;
    std::string destination = ".";
    if (operands.size() > 1) {
        // A DEST that names a missing image is refused, never made a loose file of that name.
        const auto last = place_of(operands.back());
        if (!last) return cli::exit_failure;
        if (last->kind != Address::Kind::inside) {
            destination = operands.back();
            sources.pop_back();
        }
    }
    std::error_code error;
    const bool into_folder = std::filesystem::is_directory(destination, error);
    if (!into_folder && sources.size() > 1)
        return misuse(command, "give a folder to put several files in");
    const bool to_output = destination == "-";
    if (to_output && cli::standard_output() != cli::StandardOutput::usable)
        return failed("standard output is no place for a file's bytes: give a DEST");
    const auto copies = copies_of(sources, destination, into_folder);
    if (!copies) return cli::exit_failure;
    if (const auto why = to_output ? std::nullopt : clash(*copies)) return failed(*why);
    int status = cli::exit_success;
    instrument::NewFiles fresh;
    std::vector<std::string> written;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::optional<Loaded> read = load_inside(sources[i], Extent::bytes);
        if (!read || (read->kind != Loaded::Kind::read && read->kind != Loaded::Kind::other)) {
            status = failed(read ? read->line : shown(sources[i]) + ": not read");
            continue;
        }
        if (to_output) {
            out({reinterpret_cast<const char*>(read->bytes.data()), read->bytes.size()});
            continue;
        }
        if (const std::string why = write_copy(copies->targets[i], read->bytes, fresh);
            !why.empty()) {
            status = failed(why);
            continue;
        }
        out_line(shown(copies->targets[i]) + ": " + std::to_string(read->bytes.size()) +
                 " bytes from " + shown(sources[i]));
        written.push_back(copies->targets[i]);
    }
    if (const auto synced = fresh.sync(); !synced) status = failed(line_of(synced.error()));
    note_all(written);
    return finish(status);
}

namespace {

// Where put writes each file inside the volume: under the NAME given, or under its own name,
// in the root or in the folder given.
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
        const std::size_t mark = source.rfind("::");
        std::string inside =
            folder.empty() && !named.empty()
                ? named
                : base_name(mark == std::string::npos ? source : source.substr(mark + 2));
        if (!folder.empty()) inside.insert(0, folder + "/");
        names.push_back(std::move(inside));
    }
    return names;
}

// The bytes a source holds, as far as its size can be known before it is read.
std::optional<std::uint64_t> size_of(const Address& source) {
    if (source.kind == Address::Kind::loose) {
        const auto status = status_of(source.path);
        if (status && S_ISREG(status->st_mode)) return static_cast<std::uint64_t>(status->st_size);
        return std::nullopt;
    }
    if (source.kind != Address::Kind::inside) return std::nullopt;
    auto volume = volume_for(source);
    if (!volume) return std::nullopt;
    const auto entry = (*volume)->volume().find(source.inside);
    if (!entry) return std::nullopt;
    return entry->size;
}

std::uint64_t clusters_of(std::uint64_t bytes, std::uint64_t cluster) {
    return (bytes + cluster - 1) / cluster * cluster;
}

} // namespace

namespace {

PlaceError on_volume(const Address& volume, VolumeError error) {
    PlaceError place;
    place.kind = PlaceError::Kind::volume;
    place.path = volume.volume();
    place.volume = std::move(error);
    return place;
}

// What put writes: the sources as given and as places, under their names on the volume.
struct Putting {
    const Address& target;
    const std::vector<std::string>& given;
    const std::vector<Address>& sources;
    bool replace;
    bool dry_run;
    std::vector<std::string>& written; // each file's address as the volume stored its name
};

// Room first, from the sizes alone, so that a source too large is refused before it is read;
// a name taken only with --replace. replaced tells which names were taken.
instrument::Expected<void, PlaceError> check_room(const Putting& put, const Volume& volume,
                                                  const std::vector<std::string>& names,
                                                  std::vector<bool>& replaced) {
    const std::uint64_t cluster = volume.geometry().cluster_bytes();
    std::uint64_t needed = 0;
    std::uint64_t freed = 0;
    replaced.assign(names.size(), false);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (const auto old = volume.find(names[i])) {
            if (old->is_folder())
                return on_volume(put.target, {VolumeError::Kind::is_folder, old->path, {}});
            if (!put.replace)
                return on_volume(put.target, {VolumeError::Kind::exists, old->path, {}});
            freed += clusters_of(old->size, cluster);
            replaced[i] = true;
        }
        if (const auto size = size_of(put.sources[i])) needed += clusters_of(*size, cluster);
    }
    if (needed > volume.free_bytes() + freed)
        return on_volume(
            put.target,
            VolumeError{VolumeError::Kind::full, {}, {}, needed, volume.free_bytes() + freed});
    return {};
}

// The writes of put into one volume, and the lines that say them into said.
instrument::Expected<void, PlaceError>
put_into(const Putting& put, instrument::VolumeChanges& changes, std::string& said) {
    const std::vector<std::string> names =
        put_names(changes.volume(), put.target.inside, put.given);
    std::vector<bool> replaced;
    if (auto room = check_room(put, changes.volume(), names, replaced); !room) return room;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto bytes = instrument::read_bytes(put.sources[i], say_recovered);
        if (!bytes) return bytes.error();
        if (auto written = changes.write(names[i], *bytes); !written)
            return on_volume(put.target, written.error());
        // Under the name the volume stored, as ls then shows it.
        const auto stored = changes.volume().find(names[i]);
        said += put.dry_run ? "would put " : "put ";
        said.append(put.given[i]).append(" (").append(std::to_string(bytes->size()));
        said.append(" bytes) as ").append(put.target.volume()).append("::");
        said.append(stored ? stored->path : names[i]);
        if (replaced[i]) said += ", replacing the file there";
        said += '\n';
        put.written.push_back(put.target.volume() + "::" + (stored ? stored->path : names[i]));
    }
    return {};
}

// The lines of said, printable: on a dry run printed, else told as a change that was made
// (tell_done says so where they cannot be written).
int say_lines(const std::string& path, const std::string& said, bool dry_run) {
    std::string lines;
    for (std::size_t from = 0; from < said.size();) {
        const std::size_t end = said.find('\n', from);
        lines += cli::printable(said.substr(from, end - from)) + "\n";
        from = end + 1;
    }
    if (dry_run) {
        out(lines);
        return finish(cli::exit_success);
    }
    return tell_done(path, lines);
}

} // namespace

int put(const Subcommand& command, const Arguments& arguments) {
    const auto& operands = arguments.operands;
    if (operands.size() < 2) return misuse(command, "give files and an image, IMAGE[::NAME]");
    const auto target = place_of(operands.back());
    if (!target) return cli::exit_failure;
    if (target->kind == Address::Kind::standard_input)
        return failed("-: standard input is no image to put files in");
    std::vector<Address> sources;
    for (auto source = operands.begin(); source + 1 != operands.end(); ++source) {
        const auto address = place_of(*source);
        if (!address) return cli::exit_failure;
        if (address->kind == Address::Kind::volume)
            return failed(shown(*source) + " is a floppy, not a file in it (STICK@N::NAME)");
        sources.push_back(*address);
    }
    const std::vector<std::string> given(operands.begin(), operands.end() - 1);
    std::vector<std::string> written;
    const Putting putting{
        *target, given, sources, arguments.has("replace"), arguments.has("dry-run"), written};
    std::string said;
    const auto done = instrument::edit_volume(
        *target,
        [&](instrument::VolumeChanges& changes) { return put_into(putting, changes, said); },
        edit_options(arguments, target->path));
    cached = {};
    if (!done) {
        // A name taken: the option that allows it is named.
        if (done.error().kind == PlaceError::Kind::volume &&
            done.error().volume.kind == VolumeError::Kind::exists)
            return failed(line_of(done.error()) + ": --replace writes over it");
        return failed(line_of(done.error()));
    }
    if (!putting.dry_run) note_all(written);
    return say_lines(target->path, said, putting.dry_run);
}

namespace {

// The files of one volume removed, as rm gives them; its lines told, or printed on a dry run.
int remove_from(const Address& volume, const std::vector<std::string>& files,
                const Arguments& arguments) {
    const bool dry_run = arguments.has("dry-run");
    const char* done_word = dry_run ? "would remove " : "removed ";
    std::string said;
    std::vector<std::string> removed; // as the volume held their names
    const auto removing =
        [&](instrument::VolumeChanges& changes) -> instrument::Expected<void, PlaceError> {
        for (const std::string& file : files) {
            const auto entry = changes.volume().find(file);
            const std::string held = entry ? entry->path : file;
            if (auto gone = changes.remove(file); !gone) return on_volume(volume, gone.error());
            said.append(done_word).append(volume.volume()).append("::").append(file) += '\n';
            removed.push_back(volume.volume() + "::" + held);
        }
        return {};
    };
    const auto done =
        instrument::edit_volume(volume, removing, edit_options(arguments, volume.path));
    cached = {};
    if (!done) return failed(line_of(done.error()));
    if (!dry_run) note_all(removed);
    return say_lines(volume.path, said, dry_run);
}

} // namespace

int rm(const Subcommand& command, const Arguments& arguments) {
    if (arguments.operands.empty()) return misuse(command, "give files in an image, IMAGE::NAME");
    // Each volume once, its files in the order given.
    std::vector<std::pair<Address, std::vector<std::string>>> volumes;
    for (const std::string& path : arguments.operands) {
        const auto address = place_of(path);
        if (!address) return cli::exit_failure;
        if (address->kind != Address::Kind::inside)
            return failed(shown(path) + ": not a file in an image (IMAGE::NAME)");
        const auto same = std::find_if(volumes.begin(), volumes.end(), [&](const auto& volume) {
            return volume.first.path == address->path && volume.first.floppy == address->floppy;
        });
        if (same == volumes.end())
            volumes.push_back({*address, {address->inside}});
        else
            same->second.push_back(address->inside);
    }
    int status = cli::exit_success;
    for (const auto& [volume, files] : volumes)
        if (const int told = remove_from(volume, files, arguments); told != cli::exit_success)
            status = told;
    // Each volume's lines were told, or finished on a dry run, already.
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
    const auto address = place_of(path);
    if (!address) return cli::exit_failure;
    if (address->kind == Address::Kind::inside)
        return misuse(command, "give an image or a floppy of a stick, not a file in it");
    if (address->kind == Address::Kind::standard_input)
        return failed("-: standard input is no place for an image");
    if (address->kind == Address::Kind::volume && address->floppy.empty())
        return failed(cli::errno_line(shown(address->path), EEXIST));
    const std::string* label = arguments.value("label");
    const auto made =
        instrument::format(*address, kilobytes, label != nullptr ? *label : std::string{},
                           arguments.has("replace"), edit_options(arguments, path));
    if (!made) return failed(line_of(made.error()));
    const bool dry_run = arguments.has("dry-run");
    const std::string said =
        address->floppy.empty()
            ? "a blank " + std::to_string(kilobytes) + " KB image " + shown(address->path)
            : "a blank " + std::to_string(kilobytes) + " KB floppy " + shown(address->volume());
    if (dry_run) {
        out_line("would make " + said);
        return finish(cli::exit_success);
    }
    catalog::note_written(path);
    return tell_done(path, cli::printable("made " + said) + "\n");
}

} // namespace arrtool
