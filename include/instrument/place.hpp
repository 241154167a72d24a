// Where a file lies, and the one door to it: a loose path, "-" for standard input, a file inside
// a disk image (IMAGE::NAME, folders with '/': disk.img::SONGS/A.ARR), a floppy of an emulator's
// stick as a whole (STICK@N, N from 0) or a file on it (STICK@N::NAME).
//
//   auto place = instrument::parse_place("stick.img@3::GIG.ARR");   // no such image: refused
//   auto file = instrument::open(*place);                           // no such floppy: refused
//   instrument::edit(*place, [](ArrangementFile& f) { return f.set(0, "tempo", "126"); });
//
// An address is parsed once, its image opened once (only the sectors needed are read), locked
// once and written once, through the rollback journal; no command knows how a stick is laid out. An
// address whose image, stick or floppy does not exist is refused and nothing is created. Names
// typed for a volume are matched without regard to case and stored as DOS stores them, 8.3 in upper
// case.
//
// parse_place's syntax and the words of refusals are in every build; opening, saving and
// editing are POSIX only (not in the WebAssembly build, which works on bytes in memory).
#pragma once

#include "instrument/standard.hpp"

#include "instrument/arrangement_file.hpp"
#include "instrument/journal.hpp"
#include "instrument/stick.hpp"
#include "instrument/volume.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace instrument {

// --- Addresses -----------------------------------------------------------------------------------

struct Address {
    enum class Kind : std::uint8_t {
        loose,          // a path on disk (which may itself hold an image)
        standard_input, // "-"
        volume,         // STICK@N, or IMAGE:: : a volume as a whole, its root
        inside,         // IMAGE::NAME, STICK@N::NAME
    };
    Kind kind = Kind::loose;
    std::string path;   // the loose file, or the image or stick that holds the volume
    std::string floppy; // N of STICK@N as typed ("12", "-1"); empty for an image's one volume
    std::string inside; // the path inside the volume, '/' between folders; "" for its root

    bool on_volume() const { return kind == Kind::volume || kind == Kind::inside; }
    // N, where it can name a floppy at all (not negative, not beyond 64 bits).
    std::optional<std::uint64_t> floppy_number() const;
    // "stick.img@3", or the image's path.
    std::string volume() const;
    // The address as typed back: what parse_place takes again ("disk.img::SONGS/A.ARR").
    std::string text() const;

    bool operator==(const Address&) const = default;
};

// Why a place cannot be reached, read or written. path is what the line is about: the loose
// file, the image, the floppy ("stick.img@3") or the address.
struct PlaceError {
    enum class Kind : std::uint8_t {
        file,      // the loose file or the image file: edit says why (io_error, busy, ...)
        volume,    // the volume: volume says why
        no_floppy, // floppy N is not on the stick: count says how many it holds
        refused,   // what says why ("a block device mounted on /media/x is not written")
    };
    Kind kind = Kind::file;
    std::string path;
    EditError edit{EditError::Kind::io_error, {}, {}};
    VolumeError volume{VolumeError::Kind::not_a_volume, {}, {}};
    std::uint64_t count = 0;
    std::string what;

    bool operator==(const PlaceError&) const = default;
};

// The line that says why, shown being path as the caller shows it: "flopy.img: No such file or
// directory", "stick.img has no floppy 12: it holds 12, numbered 0 to 11".
std::string message(std::string_view shown, const PlaceError& error);

// How text names a place. exists tells whether a path names an existing file: "::" splits only
// where the whole text is not one and the part before it is (the first such "::"); a text
// ending in "@N" (or "@N::...") names floppy N where the part before "@" is an existing file.
// An address whose image is missing is refused with ENOENT for the image's path, so that no
// command makes a loose file of a mistyped address.
using Exists = std::function<bool(const std::string& path)>;
Expected<Address, PlaceError> parse_place(std::string_view text, const Exists& exists);
// The same, asking the file system (POSIX builds).
Expected<Address, PlaceError> parse_place(std::string_view text);

// --- Opening, saving and editing (POSIX) ---------------------------------------------------------

#ifndef __EMSCRIPTEN__
class DiskFile;

// Told, for the image or stick at path, that a journal left by an edit cut short was dealt
// with before it was read (recovery_message says it in one line).
using Recovered = std::function<void(const std::string& path, const Recovery& recovery)>;

// The bytes of the file at place, whole: a loose file, standard input (no further than
// stream_limit), or a file inside a volume.
Expected<std::vector<std::uint8_t>, PlaceError> read_bytes(const Address& place,
                                                           const Recovered& recovered = {});
// The arrangement file at place.
Expected<ArrangementFile, PlaceError> open(const Address& place, const Recovered& recovered = {});

// What an edit does where the file is missing, and whether it writes.
struct EditOptions {
    enum class Missing : std::uint8_t {
        refuse,   // the file must exist
        create,   // a missing file starts empty (no arrangements)
        required, // the file must not exist yet (EEXIST otherwise)
    };
    Missing missing = Missing::refuse;
    bool wait = true;              // for another edit's lock; false: refuse at once (busy)
    std::function<void()> waiting; // called once after a second of waiting
    bool dry_run = false;          // change the file in memory, take no lock, write nothing
    Recovered recovered;           // told of a journal dealt with before the image was read
};

// The change an edit makes; a refusal leaves the file as it was.
using Change = std::function<Expected<void, EditError>(ArrangementFile&)>;

// Locks, reads, changes and writes the file at place, all or nothing: a loose file is replaced
// whole (storage.hpp's replace_file); a file inside a volume is written into it, the image
// locked from its reading to its writing.
Expected<void, PlaceError> edit(const Address& place, const Change& change,
                                const EditOptions& options = {});
// Makes the file at place hold file, under the edit lock.
Expected<void, PlaceError> save(const Address& place, const ArrangementFile& file,
                                const EditOptions& options = {});

// --- Volumes (POSIX) -----------------------------------------------------------------------------

// One volume that a file holds, as ls lists it: place is IMAGE:: or STICK@N.
struct HeldVolume {
    Address place;
    bool formatted = true; // a stick's slot that holds no boot sector is not
    // Where it lies, on the device that volumes_in opened (shared by the volumes it gave), so
    // that opening each of them probes the stick no more.
    Floppy floppy;
    std::shared_ptr<DiskFile> device;
};

// The volumes in the file at path: an image's one, or each floppy of a stick in order, those
// not formatted among them; refused (PlaceError::Kind::volume, not_a_volume) where the file is
// no disk image. This is the one answer to "is this a disk image?".
Expected<std::vector<HeldVolume>, PlaceError> volumes_in(const std::string& path,
                                                         const Recovered& recovered = {});

// A volume open to read. place is the volume's (IMAGE:: or STICK@N).
class OpenVolume {
  public:
    const Volume& volume() const { return *volume_; }
    const Address& place() const { return place_; }
    // The volume's own address for an entry of it ("stick.img@3::SONGS/A.ARR").
    std::string address(const VolumeEntry& entry) const;

    OpenVolume(OpenVolume&& other) noexcept;
    OpenVolume& operator=(OpenVolume&& other) noexcept;
    OpenVolume(const OpenVolume&) = delete;
    OpenVolume& operator=(const OpenVolume&) = delete;
    ~OpenVolume();

  private:
    friend class VolumeAccess;
    OpenVolume();
    Address place_;
    std::shared_ptr<DiskFile> device_;
    std::optional<Volume> volume_;
};

// The volume that place lies on (or, for a loose path, the image it is), its sectors read as
// they are needed.
Expected<OpenVolume, PlaceError> open_volume(const Address& place, const Recovered& recovered = {});
// A volume that volumes_in gave, on the device that it opened.
Expected<OpenVolume, PlaceError> open_volume(const HeldVolume& held);

// The writes of one edit of a volume, each on the volume as the ones before it left it.
class VolumeChanges {
  public:
    virtual ~VolumeChanges() = default;
    virtual const Volume& volume() const = 0;
    // The file at inside (an existing one matched as DOS matches names; a new one stored 8.3
    // and upper case) made to hold bytes.
    virtual VolumeResult<void> write(std::string_view inside,
                                     std::span<const std::uint8_t> bytes) = 0;
    virtual VolumeResult<void> remove(std::string_view inside) = 0;
};

// Locks the image or stick that place lies on, opens its volume, lets change write into it,
// and writes the result once (nothing on a dry run or a refusal).
using VolumeChange = std::function<Expected<void, PlaceError>(VolumeChanges&)>;
Expected<void, PlaceError> edit_volume(const Address& place, const VolumeChange& change,
                                       const EditOptions& options = {});

// Makes a blank formatted volume of kilobytes (720 or 1440) at place: a new image file (which
// must not exist), or slot N of a stick (N up to the count, which appends one; a formatted
// floppy only with replace).
Expected<void, PlaceError> format(const Address& place, int kilobytes, std::string_view label,
                                  bool replace, const EditOptions& options = {});

// New files written out of volumes (get), made durable together: each is whole under its name
// or absent (written unnamed, then linked in; a name that exists already is refused with
// EEXIST), and sync() makes them all durable with one sync of each folder's file system, not
// two for each file. Where the file system cannot hold an unnamed file, add() writes through
// replace_file, which syncs it at once.
class NewFiles {
  public:
    Expected<void, PlaceError> add(const std::string& path, std::span<const std::uint8_t> bytes);
    Expected<void, PlaceError> sync();

  private:
    std::vector<std::string> folders_;
};
#endif

} // namespace instrument
