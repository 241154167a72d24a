// arrtool catalog and where: the collection scanned into its catalogue, asked where an
// arrangement lives, and checked for files that changed unseen.
#include "catalog/catalog.hpp"
#include "arrtool/image.hpp"
#include "arrtool/tool.hpp"
#include "catalog/seen.hpp"
#include "cli/input.hpp"
#include "cli/text.hpp"
#include "instrument/arrangement_file.hpp"
#include "instrument/instrument.hpp"
#include "instrument/place.hpp"
#include "instrument/query.hpp"
#include "instrument/sha256.hpp"
#include "instrument/source.hpp"
#include "instrument/storage.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace arrtool {
namespace {

using Clock = std::chrono::steady_clock;

// The exit code is there for a caller that returns at once; files_below and scan_source call it
// for the message alone and report trouble through their own bool.
int failed(const std::string& line) {
    say(line);
    return cli::exit_failure;
}

// Each caller returns this before it has put out any rows, so it does not go through finish.
int trouble_line(const Subcommand& command, const std::string& line) {
    say(line);
    return command.trouble;
}

std::string database_of(const Arguments& arguments) {
    const std::string* db = arguments.value("db");
    return db != nullptr ? *db : catalog::default_path();
}

// error.line does not name the database, so its path is put in front here.
std::string catalogue_line(const std::string& db, const catalog::Error& error) {
    return cli::shown_path(db) + ": " + error.line;
}

// A name in UTF-8 (instrument::json_form::bytes_as_text) back to its bytes.
std::string bytes_of(std::string_view text) {
    // Undoes the two-byte form of the bytes 0x80 to 0xFF, whose lead byte is C2 or C3. C3 A9 gives
    // (3 << 6) | 0x29, which is E9; C2 A0 gives (2 << 6) | 0x20, which is A0. Other bytes, and a
    // lead byte that ends the text, are copied as they stand.
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b == 0xC2 || b == 0xC3) && i + 1 < text.size()) {
            // The ++i takes the second byte here, so the loop does not meet it again as a
            // character of its own.
            bytes += static_cast<char>(((b & 0x03) << 6) |
                                       (static_cast<unsigned char>(text[++i]) & 0x3F));
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

std::int64_t nanoseconds(const struct timespec& t) {
    // The seconds are widened before the multiplication, so the product is formed in 64 bits
    // whatever the width of time_t.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A folder entry's time as one number: its fields in decimal, so that it reads as it is.
std::int64_t entry_time(const instrument::DosTime& t) {
    // Each step shifts by two decimal digits: 1998-03-07 14:05:30 becomes 19980307140530. Later
    // times give larger numbers, but differences between them are not durations.
    return ((((std::int64_t{t.year} * 100 + t.month) * 100 + t.day) * 100 + t.hour) * 100 +
            t.minute) *
               100 +
           t.second;
}

// Says how far a scan has come, on a terminal, once it has run a second.
class Progress {
  public:
    Progress() : terminal_(::isatty(STDERR_FILENO) != 0), start_(Clock::now()) {}
    ~Progress() {
        // Wipes the progress line, so that whatever the terminal shows next starts on an empty
        // one; where no line was drawn, nothing is written.
        if (shown_) std::fputs("\r\033[K", stderr);
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void step(bool image) {
        // Counted before the terminal and time checks, so that a line drawn later covers the steps
        // that passed in silence.
        ++(image ? images_ : files_);
        if (!terminal_) return;
        const auto now = Clock::now();
        // Nothing is drawn in the first second, so the rate below divides by at least 1; after
        // that the line is redrawn at most five times a second.
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200))
            return;
        last_ = now;
        shown_ = true;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        std::fprintf(stderr, "\r\033[Kscanning: %lld files, %lld images, %.0f files/s",
                     static_cast<long long>(files_), static_cast<long long>(images_),
                     static_cast<double>(files_) / seconds);
        std::fflush(stderr);
    }

  private:
    bool terminal_;
    bool shown_ = false;
    Clock::time_point start_, last_{};
    std::int64_t files_ = 0, images_ = 0;
};

// A file's record, or the line why it could not be read.
struct Digest {
    // With both members empty the file is passed over: the recording callback in scan_source then
    // does nothing.
    std::optional<catalog::SeenFile> file;
    std::string trouble;
};

// Reads, hashes and decodes files on a helper thread while the catalogue records the ones
// before them, which is the scan's longer half; each is recorded in the order given, on the
// thread that gave it. At most a few megabytes of files wait at once. Where no thread is to
// be had, each is done as it is given.
class Digests {
  public:
    explicit Digests(std::function<void(Digest&&)> record) : record_(std::move(record)) {
        try {
            // Started in the constructor's body, when the mutex, condition and queue that serve
            // uses have all been constructed.
            helper_ = std::thread([this] { serve(); });
        } catch (const std::system_error&) {
            // A helper that is not joinable is the sign by which add does the work itself and the
            // destructor skips the join.
            helper_ = std::thread();
        }
    }
    ~Digests() {
        {
            // Set under the lock, so that the helper cannot test its condition, miss the change
            // and then sleep through the notification. The join below waits for the task in hand,
            // not for the rest of the queue.
            const std::scoped_lock lock(mutex_);
            stopping_ = true;
        }
        work_.notify_one();
        if (helper_.joinable()) helper_.join();
    }
    Digests(const Digests&) = delete;
    Digests& operator=(const Digests&) = delete;

    // work reads no more than about bytes.
    void add(std::function<Digest()> work, std::int64_t bytes) {
        // Without a helper, pending_ stays empty and finish has nothing to do.
        if (!helper_.joinable()) return record_(work());
        std::packaged_task<Digest()> task(std::move(work));
        // The future is taken before the task is moved into the queue. pending_ and queue_ are
        // filled in the same order, which is what lets the results be recorded in the order given.
        pending_.push_back({task.get_future(), bytes});
        waiting_ += bytes;
        {
            const std::scoped_lock lock(mutex_);
            queue_.push_back(std::move(task));
        }
        work_.notify_one();
        // Holds the giver back once more than 64 files or 8 MiB (8 << 20 = 8388608 bytes) wait. A
        // single file above that size is recorded before add returns. The loop cannot reach an
        // empty pending_, since both totals are then 0.
        while (pending_.size() > 64 || waiting_ > (std::int64_t{8} << 20))
            record_front();
    }
    // Records every file given.
    void finish() {
        // Has to run before the destructor, which drops what the helper has not begun and records
        // none of what is still pending.
        while (!pending_.empty())
            record_front();
    }

  private:
    void record_front() {
        // Moved out before the pop destroys the element.
        auto [done, bytes] = std::move(pending_.front());
        pending_.pop_front();
        waiting_ -= bytes;
        // get waits until the helper has done this file, even if later ones wait behind it, and
        // throws here whatever the work threw there.
        record_(done.get());
    }
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The condition is tested under the lock and again after each wake, so a wake without
            // work goes back to sleep.
            work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Stopped before finish: what is left is never recorded.
            if (stopping_) return;
            std::packaged_task<Digest()> task = std::move(queue_.front());
            queue_.pop_front();
            // The lock is let go while the file is read and hashed; held through the task, it
            // would make add wait for each file and the two threads would take turns.
            lock.unlock();
            task();
            lock.lock();
        }
    }

    // Called on the giving thread alone, from add or record_front, so the callback may touch the
    // scan without a lock.
    std::function<void(Digest&&)> record_;
    // The giving thread's alone: the files given and not yet recorded, and their bytes.
    std::deque<std::pair<std::future<Digest>, std::int64_t>> pending_;
    std::int64_t waiting_ = 0;
    // Guards queue_ and stopping_, the two members both threads use.
    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<std::packaged_task<Digest()>> queue_;
    bool stopping_ = false;
    std::thread helper_;
};

// Takes one source's files to its scan: file sorts out what a path is and sends images on to
// volumes. What is unchanged is marked as seen, and the rest is read or handed to digests. The
// calls on scan are made on the scanning thread; the lambdas given to digests own their data and
// do not touch it.
struct Scanner {
    catalog::Scan& scan;
    Progress& progress;
    Digests& digests;
    // Volumes that could not be opened; trouble in reading loose files comes through the digests'
    // callback and is kept by scan_source.
    bool trouble = false;

    // The volumes of the image or stick at path (address rel in the source).
    void volumes(const std::string& path, const std::string& rel,
                 const std::vector<instrument::HeldVolume>& held, const catalog::Stamp& stamp) {
        for (const instrument::HeldVolume& one : held) {
            if (!one.formatted) continue;
            // With rel "box.img" and floppy "3" this is "box.img@3", and an entry in it
            // "box.img@3::" and its path. An image scanned as the source itself has an empty rel,
            // so its addresses begin at the "@" or the "::".
            const std::string address =
                rel + (one.place.floppy.empty() ? "" : "@" + one.place.floppy);
            progress.step(true);
            // The stamp is that of the whole image, so a change anywhere in it has all its volumes
            // asked about with the new stamp.
            if (scan.volume_unchanged(address, stamp)) {
                scan.seen_volume(address);
                continue;
            }
            auto opened = instrument::open_volume(one);
            if (!opened) {
                say(line_of(opened.error()));
                // One volume that does not open does not end the image: the others are still
                // scanned, and the trouble shows in the scan's result.
                trouble = true;
                continue;
            }
            const instrument::Volume& volume = opened->volume();
            const auto listing = volume.walk();
            // Damage found on the walk is told but is not trouble; the entries outside it are
            // still recorded.
            for (const auto& damage : listing.damage)
                say(instrument::message(cli::shown_path(one.place.volume()), damage));
            // Recorded before its files, because each of them carries the id given here.
            const std::int64_t id =
                scan.volume({address, rel, one.place.floppy_number(), volume.label(), stamp});
            for (const auto& entry : listing.entries) {
                if (entry.is_folder() || !entry.damage.empty()) continue;
                auto bytes = volume.read(entry);
                if (!bytes) continue;
                progress.step(false);
                // Measured before the call: the lambda moves the bytes away, and the order in
                // which arguments are evaluated is not fixed.
                const std::int64_t size = static_cast<std::int64_t>(bytes->size());
                // The lambda owns the bytes and copies of the rest, since the opened volume and
                // the entry may be gone by the time the helper runs it.
                digests.add(
                    [seen = address + "::" + entry.path, id,
                     stamp = catalog::Stamp{entry.size, entry_time(entry.modified)},
                     bytes = std::move(*bytes)] {
                        return Digest{catalog::seen_file(seen, id, stamp, bytes), {}};
                    },
                    size);
            }
            (void)path;
        }
    }

    // A file met in the source: an image or stick, an arrangement file, or something passed over.
    void file(const std::string& path, const std::string& rel) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) return;
        const bool device = S_ISBLK(status.st_mode);
        // Decided before the open below, as a plain open of a pipe can wait for a writer.
        if (!S_ISREG(status.st_mode) && !device) return;
        const catalog::Stamp stamp{static_cast<std::int64_t>(status.st_size),
                                   device ? 0 : nanoseconds(status.st_mtim)};
        // The first sector tells an image from an arrangement file, and a file of another kind
        // costs no more than it.
        cli::InputFile input(path);
        if (input.stream() == nullptr) return;
        std::uint8_t head[512] = {};
        const std::size_t got = std::fread(head, 1, sizeof head, input.stream());
        // Nothing further needs this stream: volumes_in and the helper's read both start from the
        // path.
        input.close();
        // A file shorter than a sector cannot be an image. One that looks like an image but holds
        // no readable volumes falls through and is judged as a loose file.
        if (got == sizeof head && instrument::is_boot_sector(head))
            if (auto held = instrument::volumes_in(path)) return volumes(path, rel, *held, stamp);
        // Asked after the image test, because images are tracked volume by volume and not under
        // rel alone.
        if (scan.unchanged(rel, stamp)) {
            scan.seen(rel);
            return;
        }
        // Only arrangement files, damaged ones among them, are recorded loose.
        if (instrument::identify(std::span(head, got),
                                 static_cast<std::uint64_t>(status.st_size)) ==
            instrument::Identity::foreign)
            return;
        progress.step(false);
        // The file is read on the helper, so path, rel and stamp are copied in. The 0 given to
        // seen_file stands where a file inside a volume gives its volume's id.
        digests.add(
            [path, rel, stamp] {
                auto place = instrument::parse_place(path);
                if (!place) return Digest{};
                auto bytes = instrument::read_bytes(*place);
                if (!bytes) return Digest{std::nullopt, line_of(bytes.error())};
                return Digest{catalog::seen_file(rel, 0, stamp, *bytes), {}};
            },
            stamp.size);
    }
};

std::string fingerprint_of(const std::string& path) {
    cli::InputFile input(path);
    if (input.stream() == nullptr) return {};
    std::vector<std::uint8_t> first(catalog::fingerprint_size);
    // A file shorter than fingerprint_size shrinks the buffer to what was read, so no padding
    // enters the fingerprint.
    first.resize(std::fread(first.data(), 1, first.size(), input.stream()));
    return catalog::source_fingerprint(first);
}

// The source at path as the catalogue records it, or the line why it cannot be scanned.
std::string source_of(const std::string& path, catalog::Source& source) {
    // An empty string returned means success, with source filled in.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return cli::errno_line(cli::shown_path(path), errno);
    source.path = path;
    if (S_ISDIR(status.st_mode)) {
        // A folder has no bytes of its own to read, so it is left without fingerprint and label.
        source.kind = "folder";
        return {};
    }
    source.fingerprint = fingerprint_of(path);
    const auto held = instrument::volumes_in(path);
    if (!held) {
        source.kind = "file";
        return {};
    }
    // The block device test comes first, so a device is a "device" however many volumes it holds.
    // Several volumes, or a single one with a floppy name, make a "stick"; one volume without such
    // a name is an "image".
    source.kind = S_ISBLK(status.st_mode)                                   ? "device"
                  : held->size() > 1 || !held->front().place.floppy.empty() ? "stick"
                                                                            : "image";
    // The label is that of the first formatted volume that opens; if none does, it stays unset and
    // the source is scanned all the same.
    for (const auto& one : *held)
        if (one.formatted)
            if (auto volume = instrument::open_volume(one)) {
                source.label = volume->volume().label();
                break;
            }
    return {};
}

std::string absolute(const std::string& path) {
    // Works on the text alone, so symbolic links stay as written: from /data, "sets/../old/"
    // becomes /data/old. The trailing slash has to go because scan_source cuts each file's path at
    // the folder's length plus one.
    std::string whole = std::filesystem::absolute(path).lexically_normal().string();
    while (whole.size() > 1 && whole.back() == '/')
        whole.pop_back();
    return whole;
}

void say_tally(const std::string& path, const catalog::Tally& tally) {
    // Reads, for example, "/sets: 1 file, 2 volumes (1 new, 0 changed, 0 gone, 0 moved)"; the
    // volumes are left out when there are none.
    std::string line = cli::printable(path) + ": " + std::to_string(tally.files) + " file" +
                       (tally.files == 1 ? "" : "s");
    if (tally.volumes > 0)
        line += ", " + std::to_string(tally.volumes) + " volume" + (tally.volumes == 1 ? "" : "s");
    line += " (" + std::to_string(tally.added) + " new, " + std::to_string(tally.changed) +
            " changed, " + std::to_string(tally.gone) + " gone, " + std::to_string(tally.moved) +
            " moved)";
    out_line(line);
    for (const auto& said : tally.lines)
        out_line("  " + said);
}

int check(const Subcommand& command, const Arguments& arguments, const std::string& db) {
    std::unique_ptr<catalog::Catalogue> opened;
    if (auto error = catalog::Catalogue::open(db, false, opened))
        return trouble_line(command, catalogue_line(db, *error));
    std::vector<std::string> paths;
    // Made absolute in the same way as for a scan, so that they compare with the paths recorded
    // then.
    for (const auto& operand : arguments.operands)
        paths.push_back(absolute(operand));
    std::vector<catalog::Catalogue::Known> known;
    if (auto error = opened->known_files(paths, known))
        return trouble_line(command, catalogue_line(db, *error));
    bool findings = false;
    for (const auto& file : known) {
        const auto place = instrument::parse_place(file.address);
        // An address that does not parse is turned into the same error type as a failed read, so
        // that both take the one branch below.
        auto bytes = place
                         ? instrument::read_bytes(*place)
                         : instrument::Expected<std::vector<std::uint8_t>, instrument::PlaceError>(
                               place.error());
        if (!bytes) {
            // A file already marked as removed is expected to be absent; if it can be read after
            // all, it is compared like the others.
            if (file.removed) continue;
            findings = true;
            out_line(cli::printable(file.address) + ": missing (last seen " +
                     catalog::time_text(file.last_seen) + ")");
            continue;
        }
        const std::string digest = instrument::sha256_text(instrument::sha256(*bytes));
        // edits is one string that is searched for the digest's text: finding it there means the
        // new contents are accounted for, and the file is no finding.
        if (digest == file.sha256 || file.edits.find(digest) != std::string::npos) continue;
        findings = true;
        out_line(cli::printable(file.address) + ": changed since " +
                 catalog::time_text(file.last_seen) + " without an edit by these tools");
    }
    return finish(findings ? cli::exit_failure : cli::exit_success, command.trouble);
}

void put_found(std::string& rows, bool json, const catalog::Found& found) {
    if (json) {
        // Sixteen hex digits and the closing zero. The content goes out as a string because many
        // JSON readers hold numbers as doubles, which are exact only up to 2^53.
        char content[17];
        std::snprintf(content, sizeof content, "%016llx",
                      static_cast<unsigned long long>(found.content));
        rows += "{\"content\":\"" + std::string(content) +
                "\",\"style\":" + instrument::json_text(found.style) +
                ",\"tempo\":" + std::to_string(found.tempo) +
                ",\"split\":" + instrument::json_text(found.split) + ",\"places\":[";
        for (std::size_t i = 0; i < found.places.size(); ++i) {
            const auto& place = found.places[i];
            if (i > 0) rows += ',';
            rows += "{\"path\":" + instrument::json_text(place.address) +
                    ",\"position\":" + std::to_string(place.position) + ",\"slot\":\"" +
                    place.label + "\",\"name\":" + instrument::json_text(place.name) +
                    ",\"last_seen\":" + std::to_string(place.last_seen) +
                    ",\"gone\":" + (place.gone ? "true" : "false") + "}";
        }
        rows += "]}\n";
        return;
    }
    rows += found.style + "  " + std::to_string(found.tempo) + "  " + found.split + "\n";
    // The names are held as UTF-8; bytes_of brings back the raw bytes, so that printable sees the
    // name as the file has it.
    for (const auto& place : found.places)
        rows += "  " + cli::printable(place.address) + "  " + place.label + "  " +
                cli::printable(bytes_of(place.name)) + "  " +
                (place.gone ? "gone since " : "seen ") + catalog::time_text(place.last_seen) + "\n";
}

} // namespace

namespace {

// Every file below the folder at path, in bytewise order, the scratch files of a save passed
// over; false where the folder could not be walked whole (said).
bool files_below(const std::string& path, std::vector<std::string>& below) {
    std::error_code failure;
    // Folders that may not be read are skipped and are no failure. Any other error ends the walk,
    // but what was gathered stays in below, and scan_source still scans it before it reports the
    // source as not whole.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, failure);
         !failure && it != std::filesystem::recursive_directory_iterator(); it.increment(failure)) {
        if (instrument::is_scratch_name(it->path().filename().string())) continue;
        if (!it->is_directory(failure)) below.push_back(it->path().string());
    }
    // A directory is listed in no fixed order; sorting makes scans of the same folder record and
    // report alike.
    std::sort(below.begin(), below.end());
    if (!failure) return true;
    failed(cli::shown_path(path) + ": " + failure.message());
    return false;
}

// One source scanned in its own transaction; false on trouble (said).
bool scan_source(catalog::Catalogue& catalogue, const std::string& db, const std::string& path,
                 bool verify, Progress& progress) {
    catalog::Source source;
    if (const std::string why = source_of(path, source); !why.empty()) {
        failed(why);
        return false;
    }
    std::unique_ptr<catalog::Scan> scan;
    if (auto error = catalogue.begin(source, verify, scan)) {
        failed(catalogue_line(db, *error));
        return false;
    }
    bool trouble = false;
    // Runs on this thread, within add or finish, so scan and trouble need no lock. digests is
    // declared after both and so is destroyed, its helper joined, before they go.
    Digests digests([&scan, &trouble](Digest&& digest) {
        if (digest.file) scan->file(*digest.file);
        if (digest.trouble.empty()) return;
        say(digest.trouble);
        trouble = true;
    });
    Scanner scanner{*scan, progress, digests};
    bool whole = true;
    if (source.kind == "folder") {
        std::vector<std::string> below;
        whole = files_below(path, below);
        // The folder and its slash are cut off: in /sets, the file /sets/a/b.arr has the address
        // a/b.arr.
        for (const auto& file : below)
            scanner.file(file, file.substr(path.size() + 1));
    } else {
        // The source is itself the file, so its address within the source is empty.
        scanner.file(path, "");
    }
    // Must come before scan->finish: files still waiting would otherwise miss the scan and its
    // tally.
    digests.finish();
    catalog::Tally tally;
    if (auto error = scan->finish(tally)) {
        failed(catalogue_line(db, *error));
        return false;
    }
    say_tally(path, tally);
    // Trouble with single files makes the result false but takes nothing back: the scan was
    // finished above with the files that could be read.
    return whole && !scanner.trouble && !trouble;
}

} // namespace

int catalog_scan(const Subcommand& command, const Arguments& arguments) {
    const std::string db = database_of(arguments);
    // Comes before the test for operands, since a check may be asked for without a PATH.
    if (arguments.has("check")) return check(command, arguments, db);
    if (arguments.operands.empty()) return misuse(command, "no PATH given");
    std::unique_ptr<catalog::Catalogue> opened;
    if (auto error = catalog::Catalogue::open(db, true, opened))
        return trouble_line(command, catalogue_line(db, *error));
    bool trouble = false;
    // Shared by all the operands, so its counts and rate run on from one source to the next.
    Progress progress;
    // Each operand is a scan of its own; one that fails is remembered in the exit code and the
    // next still runs.
    for (const auto& operand : arguments.operands)
        if (!scan_source(*opened, db, absolute(operand), arguments.has("verify"), progress))
            trouble = true;
    return finish(trouble ? command.trouble : cli::exit_success, command.trouble);
}

namespace {

// where's options in find's grammar, a column given twice meaning either; the line why not.
std::string query_of(const Arguments& arguments, catalog::Query& query) {
    // The terms are parsed by the same add_term that find uses and then carried over into the
    // catalogue's query. The value of --sets is a name term like that of --name; locate looks at
    // the option again to choose what is listed.
    instrument::Query terms;
    for (const auto& [option, column] : {std::pair{"name", instrument::Column::name},
                                         std::pair{"style", instrument::Column::style},
                                         std::pair{"tempo", instrument::Column::tempo},
                                         std::pair{"sets", instrument::Column::name}})
        for (const std::string& value : arguments.values(option))
            if (auto added = instrument::add_term(terms, column, value); !added)
                return "--" + std::string(option) + " " + value + ": " + added.error().what;
    // The tempos start empty because the catalogue takes them as pairs of low and high, filled in
    // below.
    query = {terms.names, terms.styles, {}};
    for (const auto& range : terms.tempos)
        query.tempos.emplace_back(range.low, range.high);
    return {};
}

std::string content_text(std::int64_t content) {
    char text[17];
    // The cast prints a negative number by its bits, so -1 gives sixteen f's; 1 gives
    // 0000000000000001.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(content));
    return text;
}

void put_csv(std::string& rows, const catalog::Found& found) {
    // One row for each place, with the arrangement's own columns repeated, so that every row can
    // be read alone.
    for (const auto& place : found.places)
        rows += content_text(found.content) + "," + cli::csv_field(found.style) + "," +
                std::to_string(found.tempo) + "," + found.split + "," +
                cli::csv_field(place.address) + "," + std::to_string(place.position) + "," +
                place.label + "," + cli::csv_field(place.name) + "," +
                catalog::time_text(place.last_seen) + "," + (place.gone ? "1" : "0") + "\r\n";
}

// The rows of where in the format asked, written as they fill.
void put_rows(const Arguments& arguments, const std::vector<catalog::Found>& found) {
    const bool json = arguments.has("json");
    const bool csv = arguments.has("csv");
    std::string rows;
    // Written even when nothing was found, so the output is then a table with no rows.
    if (csv) rows += "content,style,tempo,split,path,position,slot,name,last_seen,gone\r\n";
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (csv) {
            put_csv(rows, found[i]);
        } else {
            // The blank line goes between paragraphs, not before the first; JSON objects follow
            // each other line by line.
            if (!json && i > 0) rows += '\n';
            put_found(rows, json, found[i]);
        }
        // Keeps the text held in memory to about this size plus one arrangement's rows.
        if (rows.size() > 60'000) {
            out(rows);
            rows.clear();
        }
    }
    out(rows);
}

} // namespace

int locate(const Subcommand& command, const Arguments& arguments) {
    if (!arguments.operands.empty())
        return misuse(command, "where takes no PATH: it asks the catalogue");
    catalog::Query query;
    // Checked before the catalogue is opened, so a mistyped option is reported as misuse even
    // where there is no database.
    if (const std::string why = query_of(arguments, query); !why.empty())
        return misuse(command, why);
    const std::string db = database_of(arguments);
    std::unique_ptr<catalog::Catalogue> opened;
    if (auto error = catalog::Catalogue::open(db, false, opened))
        return trouble_line(command, catalogue_line(db, *error));
    // Lists files instead of arrangements, as plain lines whatever format was asked for.
    if (arguments.has("sets")) {
        std::vector<std::string> files;
        if (auto error = opened->sets(query, files))
            return trouble_line(command, catalogue_line(db, *error));
        for (const auto& file : files)
            out_line(cli::printable(file));
        // Finding nothing is exit_failure, apart from the subcommand's trouble code, so a script
        // can tell the two apart where they differ.
        return finish(files.empty() ? cli::exit_failure : cli::exit_success, command.trouble);
    }
    std::vector<catalog::Found> found;
    if (auto error = opened->where(query, found))
        return trouble_line(command, catalogue_line(db, *error));
    put_rows(arguments, found);
    return finish(found.empty() ? cli::exit_failure : cli::exit_success, command.trouble);
}

} // namespace arrtool
