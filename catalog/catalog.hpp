// The catalogue of a collection: an SQLite file that records every source scanned (a folder, a
// file, an image, a stick), each volume and file in it with its size, time and SHA-256, each
// arrangement by its content with every place it lies, and when each was seen. It answers
// where an arrangement lives while the sources are unplugged, and which files changed unseen.
// docs/catalogue.md documents the schema, which is the user's to query with sqlite3.
//
// Every value from outside reaches SQL as a bound parameter, never as text of a statement.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

namespace catalog {

// The schema's version, in the file's PRAGMA user_version.
inline constexpr int schema_version = 1;

// What went wrong, as the line a command says after the catalogue's path.
struct Error {
    std::string line;
};

// $XDG_DATA_HOME/arrtool/catalog.sqlite, else ~/.local/share/arrtool/catalog.sqlite.
std::string default_path();

// A file's size and time: where both are as recorded, a rescan need not read it.
struct Stamp {
    std::int64_t size = 0;
    std::int64_t mtime = 0; // nanoseconds since 1970 (a loose or image file); 0 where unknown

    bool operator==(const Stamp&) const = default;
};

// An arrangement as a file holds it.
struct Placement {
    int position = 0;         // from 1
    std::string label;        // "A11"
    std::string name;         // the table's name, trailing blanks dropped, each byte as U+00XX
    std::int64_t content = 0; // the fingerprint of its bytes but its name
    std::string style;
    int tempo = 0;
    std::string split;
};

// A file seen by a scan. address is relative to the source: "songs/gig.arr" in a folder,
// "::GIG.ARR" or "@3::GIG.ARR" in an image or stick scanned as a source, "sub/stick.img@3::A.ARR".
struct SeenFile {
    std::string address;
    std::int64_t volume = 0; // its volume's id (Scan::volume), 0 for a loose file
    Stamp stamp;
    std::string sha256;
    int arrangements = -1; // -1: no arrangement file
    std::vector<Placement> placements;
};

// A volume seen by a scan: an image's, or a floppy of a stick.
struct SeenVolume {
    std::string
        address;       // relative to the source, as SeenFile's, without "::": "sub/disk.img", "@3"
    std::string image; // the image or stick file's address relative to the source ("" for it)
    std::optional<std::uint64_t> floppy;
    std::string label;
    Stamp stamp; // the image or stick file's
};

// What a scan of one source found changed.
struct Tally {
    std::int64_t files = 0;   // files seen
    std::int64_t read = 0;    // files read (new or changed, or all with verify)
    std::int64_t added = 0;   // files not seen before
    std::int64_t changed = 0; // files whose bytes differ from their last sighting
    std::int64_t gone = 0;    // files recorded before and not seen now
    std::int64_t moved = 0;   // of those, files whose bytes were seen at a new address
    std::int64_t volumes = 0;
    std::vector<std::string> lines; // "moved: A -> B", "gone: A"
};

class Catalogue;
void note_written(std::string_view address);

// One source's scan: one transaction, committed by finish(), rolled back where it goes unfinished.
class Scan {
  public:
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;
    Scan(Scan&&) noexcept;
    Scan& operator=(Scan&&) = delete;
    ~Scan();

    // Whether the file or the volume at address was recorded with this stamp and is not gone.
    bool unchanged(std::string_view address, const Stamp& stamp) const;
    bool volume_unchanged(std::string_view address, const Stamp& stamp) const;
    // Marks what was recorded at or inside the volume at address as seen again.
    void seen_volume(std::string_view address);
    void seen(std::string_view address);

    // Records a volume (the id to give its files) and a file, as seen now.
    std::int64_t volume(const SeenVolume& volume);
    void file(const SeenFile& file);

    // Marks what was not seen as gone, and commits.
    std::optional<Error> finish(Tally& tally);

  private:
    friend class Catalogue;
    struct State;
    explicit Scan(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// A source as the catalogue records it.
struct Source {
    std::string path;        // absolute, as given
    std::string kind;        // "folder", "file", "image", "stick", "device"
    std::string label;       // an image's or stick's first label
    std::string fingerprint; // SHA-256 of the first 64 KiB; empty for a folder
};

// The query of where: every field given must hold.
struct Query {
    std::vector<std::string> names;            // any of them inside a place's name, in any case
    std::vector<std::string> styles;           // any of them: a style ("P21") or its family ("P2")
    std::vector<std::pair<long, long>> tempos; // any of these ranges, both ends included
};

struct Place {
    std::string address; // as walks print it: the source's path joined with the file's address
    int position = 0;
    std::string label;
    std::string name;
    std::int64_t last_seen = 0; // Unix seconds
    bool gone = false;
};

struct Found {
    std::int64_t content = 0;
    std::string style;
    int tempo = 0;
    std::string split;
    std::vector<Place> places;
};

// A file whose bytes changed unseen or that is missing.
struct Finding {
    std::string address;
    std::string what; // "changed since 2027-01-04 00:51 (not by these tools)", "missing"
};

class Catalogue {
  public:
    // The catalogue at path, made (with its folder) where it is missing and create is true,
    // migrated to this schema; waiting up to a minute for another scan's lock.
    static std::optional<Error> open(const std::string& path, bool create,
                                     std::unique_ptr<Catalogue>& out);
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // Begins the scan of a source, known again by its fingerprint under another path.
    std::optional<Error> begin(const Source& source, bool verify, std::unique_ptr<Scan>& out);

    std::optional<Error> where(const Query& query, std::vector<Found>& out);
    // The files (sets) that hold an arrangement that query finds: their addresses.
    std::optional<Error> sets(const Query& query, std::vector<std::string>& out);

    // Every file recorded and not gone, under the sources whose paths lie at or below one of
    // paths (all of them where paths is empty): address as shown, and what was recorded.
    struct Known {
        std::int64_t id = 0;
        std::string address;
        std::string sha256;
        std::int64_t last_seen = 0;
        std::string edits;    // the SHA-256 of each edit by these tools since, apart by blanks
        bool removed = false; // these tools removed it since (rm, a floppy formatted anew)
    };
    std::optional<Error> known_files(const std::vector<std::string>& paths,
                                     std::vector<Known>& out);

    // Records that these tools wrote the file at address (as shown) with these bytes, or
    // removed it where sha256 is empty, so that a check does not count the change as unseen;
    // the next scan reads it again.
    std::optional<Error> edited(std::string_view address, const std::string& sha256);

  private:
    friend void note_written(std::string_view address);
    explicit Catalogue(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

// Tells the default catalogue, where there is one, that these tools wrote the file at address
// (as a command names it: "gig.arr", "disk.img::songs/a.arr"), or removed it (a file inside a
// volume, by the name the volume held), or wrote an image or floppy whole ("disk.img",
// "stick.img@3": each file recorded in it), so that a check does not count the change as
// unseen. It waits for another scan no more than a moment, and a catalogue it cannot reach is
// left as it is: the check would then name the file, nothing is lost.
void note_written(std::string_view address);

// "2027-01-04 00:51" in local time.
std::string time_text(std::int64_t seconds);

} // namespace catalog
