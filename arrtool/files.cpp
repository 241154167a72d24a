// Reading the files that arrtool is given, walking folders, and standard output.
#include "arrtool/image.hpp"
#include "arrtool/tool.hpp"
#include "cli/input.hpp"
#include "cli/output.hpp"
#include "cli/text.hpp"
#include "instrument/storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace arrtool {

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t read_at(int fd, std::span<std::uint8_t> into, std::int64_t offset) {
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t got = pread(fd, into.data() + done, into.size() - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

namespace {

using instrument::ArrHeader;

Loaded failure(Loaded::Kind kind, std::string line) {
    Loaded loaded;
    loaded.kind = kind;
    loaded.line = std::move(line);
    return loaded;
}

Loaded system_failure(const std::string& path, int error) {
    return failure(error == ENOENT ? Loaded::Kind::missing : Loaded::Kind::trouble,
                   cli::errno_line(cli::shown_path(path), error));
}

// The bytes that a listing needs: the header, then the names and records where the layout says
// they lie, read as if the table followed the header, so that neither the bytes before the
// table nor those behind the records cost memory. A table that cannot lie behind the header is
// read from the start, which bounds it too. first holds the file's first bytes, read already:
// what lies within them is not read again.
std::int64_t listing_bytes(int fd, const ArrHeader& header, std::int64_t size,
                           std::span<const std::uint8_t> first, std::vector<std::uint8_t>& bytes) {
    const std::int16_t count = instrument::arrangement_count(header);
    const std::int64_t table = header.names_offset;
    const std::int64_t end = instrument::records_offset(header) +
                             std::int64_t{instrument::record_size} * (count > 0 ? count : 0);
    if (table < 0) return 0; // the reader says that the table cannot be reached
    const bool behind = table >= static_cast<std::int64_t>(instrument::header_size);
    const std::int64_t from = behind ? table : static_cast<std::int64_t>(instrument::header_size);
    const std::int64_t to = std::min(end, size);
    if (to <= from) return 0;
    std::int64_t got = to - from;
    if (to <= static_cast<std::int64_t>(first.size())) {
        const auto part = first.subspan(static_cast<std::size_t>(from));
        bytes.insert(bytes.end(), part.begin(), part.begin() + got);
    } else {
        bytes.resize(instrument::header_size + static_cast<std::size_t>(to - from));
        got = read_at(fd, std::span(bytes).subspan(instrument::header_size), from);
        if (got < 0) return -1;
        bytes.resize(instrument::header_size + static_cast<std::size_t>(got));
    }
    if (behind) {
        ArrHeader moved = header;
        moved.names_offset = static_cast<std::int32_t>(instrument::header_size);
        const auto encoded = instrument::encode_header(moved);
        std::copy(encoded.begin(), encoded.end(), bytes.begin());
    }
    return got;
}

} // namespace

Loaded loaded_from(std::vector<std::uint8_t> bytes, const std::string& path, Extent extent) {
    Loaded loaded;
    loaded.bytes = std::move(bytes);
    if (loaded.bytes.size() < instrument::header_size ||
        !instrument::has_magic(
            instrument::decode_header(std::span(loaded.bytes).first<instrument::header_size>()))) {
        Loaded other = parsed(loaded, path, Extent::listing);
        other.kind = Loaded::Kind::other;
        other.bytes = std::move(loaded.bytes);
        return other;
    }
    return parsed(std::move(loaded), path, extent);
}

Loaded loaded_in(std::span<const std::uint8_t> bytes, const std::string& path, Extent extent) {
    if ((extent == Extent::records || extent == Extent::bytes) &&
        bytes.size() >= instrument::header_size &&
        instrument::has_magic(instrument::decode_header(bytes.first<instrument::header_size>()))) {
        Loaded loaded;
        loaded.in_place = bytes;
        return loaded;
    }
    try {
        return loaded_from({bytes.begin(), bytes.end()}, path, extent);
    } catch (const std::bad_alloc&) {
        return system_failure(path, ENOMEM);
    }
}

Loaded parsed(Loaded loaded, const std::string& path, Extent extent) {
    if (extent == Extent::bytes || extent == Extent::records) return loaded;
    if (loaded.in_place) {
        loaded.bytes.assign(loaded.in_place->begin(), loaded.in_place->end());
        loaded.in_place.reset();
    }
    auto file = instrument::ArrangementFile::parse(std::move(loaded.bytes));
    if (!file) {
        const instrument::EditError& error = file.error();
        const bool system = error.kind == instrument::EditError::Kind::unreadable &&
                            error.read.kind == instrument::ReadError::Kind::io_error;
        const bool other = error.kind == instrument::EditError::Kind::unreadable &&
                           error.read.kind == instrument::ReadError::Kind::not_recognized;
        return failure(system  ? Loaded::Kind::trouble
                       : other ? Loaded::Kind::other
                               : Loaded::Kind::damaged,
                       instrument::message(cli::shown_path(path), error));
    }
    loaded.bytes = {};
    loaded.file = std::move(*file);
    return loaded;
}

namespace {

// Standard input, a pipe or a device: read whole as a stream, as the dump reads it, through
// the library's one reader.
Loaded load_stream(const std::string& path, Extent extent) {
    const auto address =
        path == "-" ? instrument::Address{instrument::Address::Kind::standard_input, "-", {}, {}}
                    : instrument::Address{instrument::Address::Kind::loose, path, {}, {}};
    auto bytes = instrument::read_bytes(address, say_recovered);
    if (!bytes) {
        const bool missing = bytes.error().edit.kind == instrument::EditError::Kind::io_error &&
                             bytes.error().edit.error_number == ENOENT;
        return failure(missing ? Loaded::Kind::missing : Loaded::Kind::trouble,
                       instrument::message(cli::shown_path(path), bytes.error()));
    }
    return loaded_from(std::move(*bytes), path, extent);
}

// The first bytes at once, as many as a small arrangement file has (one of 64 arrangements has
// 9,056): a walk over a disk's files then reads each once.
using FirstBytes = std::array<std::uint8_t, std::size_t{16} * 1024>;

// The first bytes of the regular file open at fd, of this size, into into: how many, or -1 with
// errno.
std::int64_t read_first(int fd, std::int64_t size, FirstBytes& into) {
    const auto wanted = static_cast<std::size_t>(std::clamp<std::int64_t>(
        size, instrument::header_size, static_cast<std::int64_t>(into.size())));
    return read_at(fd, std::span(into).first(wanted), 0);
}

// The file open at fd, of this status; given, its first bytes where they were read already.
Loaded load_open(int fd, const struct stat& status, const std::string& path, Extent extent,
                 std::optional<std::span<const std::uint8_t>> given) {
    if (S_ISDIR(status.st_mode)) return system_failure(path, EISDIR);
    if (!S_ISREG(status.st_mode)) return load_stream(path, extent);
    try {
        Loaded loaded;
        const std::int64_t size = status.st_size;
        if (!given) {
            static FirstBytes first_bytes;
            const std::int64_t read = read_first(fd, size, first_bytes);
            if (read < 0) return system_failure(path, errno);
            given =
                std::span<const std::uint8_t>(first_bytes).first(static_cast<std::size_t>(read));
        }
        const std::span<const std::uint8_t> first = *given;
        const auto got = static_cast<std::int64_t>(first.size());
        const auto head = first.first(std::min(first.size(), instrument::header_size));
        // Anything else is known by its header.
        if (head.size() < instrument::header_size ||
            !instrument::has_magic(
                instrument::decode_header(head.first<instrument::header_size>()))) {
            loaded.bytes.assign(head.begin(), head.end());
            Loaded other = parsed(loaded, path, Extent::listing);
            other.kind = Loaded::Kind::other;
            other.bytes = std::move(loaded.bytes);
            return other;
        }
        const ArrHeader header = instrument::decode_header(head.first<instrument::header_size>());
        const std::int64_t names = header.names_offset;
        const auto count = static_cast<std::int64_t>(instrument::arrangement_count(header));
        const std::int64_t end =
            instrument::records_offset(header) + std::int64_t{instrument::record_size} * count;
        if (extent == Extent::records &&
            names == static_cast<std::int64_t>(instrument::header_size) && count >= 0 &&
            end <= got) {
            loaded.in_place = first.first(static_cast<std::size_t>(end));
        } else if (extent == Extent::listing || extent == Extent::records) {
            loaded.bytes.assign(head.begin(), head.end());
            if (listing_bytes(fd, header, size, first, loaded.bytes) < 0)
                return system_failure(path, errno);
        } else {
            loaded.bytes.assign(first.begin(), first.end());
            if (size > got) {
                loaded.bytes.resize(static_cast<std::size_t>(size));
                const std::int64_t rest = read_at(
                    fd, std::span(loaded.bytes).subspan(static_cast<std::size_t>(got)), got);
                if (rest < 0) return system_failure(path, errno);
                loaded.bytes.resize(static_cast<std::size_t>(got + rest));
            }
        }
        return parsed(std::move(loaded), path, extent);
    } catch (const std::bad_alloc&) {
        return system_failure(path, ENOMEM);
    }
}

} // namespace

int open_to_read(const FileAt& file) {
    return openat(file.folder, file.name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

Loaded load_at(const FileAt& file, const std::string& path, Extent extent) {
    if (file.contents) return loaded_in(*file.contents, path, extent);
    if (file.folder == AT_FDCWD)
        if (auto inside = load_inside(path, extent)) return std::move(*inside); // IMAGE::NAME
    if (file.descriptor >= 0)
        return load_open(file.descriptor, file.status, path, extent, file.first);
    if (file.folder == AT_FDCWD && std::string_view(file.name) == "-")
        return load_stream(path, extent);
    const Descriptor fd(open_to_read(file));
    if (fd.get() < 0) return system_failure(path, errno);
    struct stat status {};
    if (fstat(fd.get(), &status) != 0) return system_failure(path, errno);
    return load_open(fd.get(), status, path, extent, {});
}

Loaded load(const std::string& path, Extent extent) {
    return load_at(FileAt{AT_FDCWD, path.c_str()}, path, extent);
}

namespace {

// The files of a folder opened, their status taken and their first bytes read on other threads
// while the walk's own thread visits those before them: on a folder of small files most of the
// time goes into these system calls. The files are handed back in the order asked, so the visits,
// their output and their messages are those of a walk without it. Anything that went wrong is
// left to the visit, which opens the file itself again and says why as it always did.
class ReadAhead {
  public:
    // As many files asked ahead as this. The helpers outrun the visits and wait for them: woken
    // once half of the files are to be read again, not for each, as a wake-up is a system call
    // of the walk's thread; the walk, where it waits, is woken once a few are ready.
    static constexpr std::size_t depth = 16;
    static constexpr std::size_t batch = depth / 4;

    explicit ReadAhead(unsigned helpers) : slots_(new Slot[depth]) {
        try {
            for (unsigned h = 0; h < helpers; ++h)
                helpers_.emplace_back([this] { serve(); });
        } catch (...) {
            stop();
            throw;
        }
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() { stop(); }

    bool room() const { return asked_ - handed_ < depth; }

    // Asks for openat(folder, name), which stays open until the visit of the file is done.
    void ask(int folder, const char* name) {
        const std::scoped_lock lock(mutex_);
        Slot& slot = slots_[asked_ % depth];
        slot.folder = folder;
        slot.name = name;
        slot.ready = false;
        ++asked_;
        if (idle_ > 0 && !waking_ && asked_ - claimed_ >= depth / 2) {
            waking_ = true;
            work_.notify_one();
        }
    }

    // The file asked first of those not taken yet, once it is open (or failed to open).
    const FileAt& take() {
        std::unique_lock lock(mutex_);
        if (!slots_[handed_ % depth].ready) {
            wanted_ = std::min(asked_, handed_ + batch);
            if (idle_ > 0 && claimed_ < asked_) {
                waking_ = true;
                work_.notify_all();
            }
            ready_.wait(lock, [this] { return ready_before(wanted_); });
            wanted_ = 0;
        }
        return slots_[handed_ % depth].file;
    }
    // The file that take gave is visited: its slot may be asked for again.
    void done() {
        const std::scoped_lock lock(mutex_); // the helpers read the count too
        ++handed_;
    }

    // Drops what was asked and not taken, once no helper reads on its behalf: the folder that it
    // lies in is about to be closed.
    void forget() {
        std::unique_lock lock(mutex_);
        asked_ = claimed_;
        wanted_ = claimed_;
        ready_.wait(lock, [this] { return ready_before(wanted_); });
        wanted_ = 0;
        handed_ = asked_;
    }

  private:
    struct Slot {
        int folder = AT_FDCWD;
        const char* name = "";
        bool ready = false;
        int fd = -1; // closed by the helper that takes the slot next, or at the end
        FileAt file;
        FirstBytes bytes; // left unset: only the bytes read are ever touched
    };

    // Whether the files from the next to hand up to the end-th asked are ready.
    bool ready_before(std::size_t end) const {
        for (std::size_t n = handed_; n < end; ++n)
            if (!slots_[n % depth].ready) return false;
        return true;
    }

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (!stopping_ && claimed_ == asked_) {
                ++idle_;
                work_.wait(lock);
                waking_ = false;
                --idle_;
            }
            if (stopping_) return;
            Slot& slot = slots_[claimed_++ % depth];
            const int done_with = std::exchange(slot.fd, -1);
            lock.unlock();
            if (done_with >= 0) ::close(done_with);
            open_ahead(slot);
            lock.lock();
            slot.ready = true;
            if (wanted_ != 0 && ready_before(wanted_)) ready_.notify_one();
        }
    }

    // As load_at opens and reads the file; where anything fails, the visit does it again.
    static void open_ahead(Slot& slot) {
        slot.file = FileAt{slot.folder, slot.name};
        slot.fd = open_to_read(slot.file);
        if (slot.fd < 0 || fstat(slot.fd, &slot.file.status) != 0) return;
        slot.file.descriptor = slot.fd;
        if (!S_ISREG(slot.file.status.st_mode)) return;
        const std::int64_t got = read_first(slot.fd, slot.file.status.st_size, slot.bytes);
        if (got >= 0)
            slot.file.first =
                std::span<const std::uint8_t>(slot.bytes).first(static_cast<std::size_t>(got));
    }

    void stop() {
        {
            const std::scoped_lock lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread& helper : helpers_)
            helper.join();
        helpers_.clear();
        for (std::size_t s = 0; s < depth; ++s)
            if (slots_[s].fd >= 0) ::close(std::exchange(slots_[s].fd, -1));
    }

    std::unique_ptr<Slot[]> slots_; // the file asked n-th in slots_[n % depth]
    std::mutex mutex_;
    std::condition_variable work_;  // a helper waits for a file to open
    std::condition_variable ready_; // the walk waits for the files it visits next
    // Counts of the files asked for, taken by a helper and handed to the visit: those between
    // two counts are on their way. The walk's thread alone changes asked_ and handed_, so it
    // reads them without the lock.
    std::size_t asked_ = 0;
    std::size_t claimed_ = 0;
    std::size_t handed_ = 0;
    std::size_t wanted_ = 0; // while the walk waits: the count of files that must be ready
    unsigned idle_ = 0;      // helpers waiting for files to open
    bool waking_ = false;    // one is woken already and has not yet run: no second wake-up
    bool stopping_ = false;
    std::vector<std::thread> helpers_;
};

// The helpers of a walk that meets a folder: two keep ahead of the visits of small files (a
// third gains nothing). None where this process may run on one processor only, as the system
// calls would then wait for the visits all the same; none where few descriptors are allowed, as
// the files held open ahead would take those that a deep walk needs; none where no thread or
// memory is to be had: the walk opens each file itself then.
std::unique_ptr<ReadAhead> read_ahead() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return {};
    struct rlimit descriptors {};
    if (getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur < 256) return {};
    try {
        return std::make_unique<ReadAhead>(CPU_COUNT(&allowed) > 2 ? 2U : 1U);
    } catch (const std::system_error&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

struct Entry {
    std::string key; // the name, and '/' behind a folder's: the order of the whole paths
    bool folder;
};

// The files and folders in the open folder fd, whose path is path: links to files are taken
// as files, links to folders are passed over, so that no loop can hold the walk; only regular
// files are read, as a FIFO or a device in a folder is no arrangement file and reading one could
// wait. Whether the folder could be read whole.
bool entries_of(int fd, const std::string& path, std::vector<Entry>& entries) {
    const int listed = dup(fd);
    DIR* folder = listed < 0 ? nullptr : fdopendir(listed);
    if (folder == nullptr) {
        if (listed >= 0) ::close(listed);
        say(cli::errno_line(cli::shown_path(path), errno));
        return false;
    }
    errno = 0;
    while (const dirent* entry = readdir(folder)) {
        const std::string_view entry_name = entry->d_name;
        bool is_folder = entry->d_type == DT_DIR;
        bool is_file = entry->d_type == DT_REG;
        struct stat status {};
        if (!is_folder && !is_file && fstatat(fd, entry->d_name, &status, 0) == 0) {
            is_folder = S_ISDIR(status.st_mode) && entry->d_type == DT_UNKNOWN;
            is_file = S_ISREG(status.st_mode);
        }
        if (is_folder && entry_name != "." && entry_name != "..")
            entries.push_back({std::string(entry_name) + '/', true});
        else if (is_file)
            entries.push_back({std::string(entry_name), false});
        errno = 0;
    }
    const int failed = errno;
    closedir(folder);
    if (failed == 0) return true;
    say(cli::errno_line(cli::shown_path(path), failed));
    return false;
}

bool walk_folder_at(int at, const char* name, const std::string& path, int flags,
                    const Visitor& visit, ReadAhead* ahead);

// What a save leaves beside a file (its temporary file, a copy of the old content) is no
// arrangement file of the library's.
bool visited(const Entry& entry) {
    return !entry.folder && !instrument::is_scratch_name(entry.key);
}

// The files below the open folder fd, whose path is path, in bytewise order of their paths:
// each folder's entries sorted by name with a '/' behind the folders' give exactly that order.
bool walk_folder(int fd, const std::string& path, const Visitor& visit, ReadAhead* ahead) {
    std::vector<Entry> entries;
    bool whole = entries_of(fd, path, entries);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });
    const std::string prefix = path.ends_with('/') ? path : path + '/';
    // Nothing asked ahead outlives fd, however the walk leaves it.
    struct Forget {
        ReadAhead* ahead;
        ~Forget() {
            if (ahead != nullptr) ahead->forget();
        }
    } forget{ahead};
    // The files before the next folder are asked ahead: the walk into that folder asks its own.
    std::size_t asked = 0;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        Entry& entry = entries[e];
        if (entry.folder) {
            entry.key.pop_back();
            const std::string inner = prefix + entry.key;
            whole = walk_folder_at(fd, entry.key.c_str(), inner, O_NOFOLLOW, visit, ahead) && whole;
            continue;
        }
        if (!visited(entry)) continue;
        if (ahead == nullptr) {
            visit_entering(FileAt{fd, entry.key.c_str()}, prefix + entry.key, false, visit, whole);
            continue;
        }
        for (asked = std::max(asked, e);
             asked < entries.size() && !entries[asked].folder && ahead->room(); ++asked)
            if (visited(entries[asked])) ahead->ask(fd, entries[asked].key.c_str());
        visit_entering(ahead->take(), prefix + entry.key, false, visit, whole);
        ahead->done();
    }
    return whole;
}

// Walks the folder that openat(at, name, flags) opens; false where it cannot, which it says.
bool walk_folder_at(int at, const char* name, const std::string& path, int flags,
                    const Visitor& visit, ReadAhead* ahead) {
    const Descriptor fd(openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags));
    if (fd.get() < 0) {
        say(cli::errno_line(cli::shown_path(path), errno));
        return false;
    }
    return walk_folder(fd.get(), path, visit, ahead);
}

} // namespace

bool walk(const std::vector<std::string>& paths, const Visitor& visit) {
    bool whole = true;
    std::unique_ptr<ReadAhead> ahead;
    bool started = false;
    for (const std::string& path : paths) {
        struct stat status {};
        if (path == "-" || stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            // The reader says what is wrong, if anything.
            visit_entering(FileAt{AT_FDCWD, path.c_str()}, path, true, visit, whole);
            continue;
        }
        if (!std::exchange(started, true)) ahead = read_ahead();
        whole = walk_folder_at(AT_FDCWD, path.c_str(), path, 0, visit, ahead.get()) && whole;
    }
    return whole;
}

void say(std::string_view line) { cli::say(name, line); }

void out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void out_line(std::string_view line) {
    out(cli::printable(line));
    out("\n");
}

int finish(int status, int trouble) {
    const int written = cli::finish_output(name, stdout, stderr);
    return written == cli::exit_success ? status : trouble;
}

} // namespace arrtool
