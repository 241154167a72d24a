// Loading and saving arrangement files: the whole-or-nothing replacement and the edit lock.
#include "instrument/storage.hpp"

#include "instrument/instrument.hpp"
#include "instrument/source.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace instrument {

namespace {

using Outcome = Expected<void, EditError>;

EditError failure(int error_number) {
    EditError error{EditError::Kind::io_error, {}, std::strerror(error_number)};
    error.error_number = error_number;
    return error;
}

// A descriptor that closes itself.
class Descriptor {
  public:
    explicit Descriptor(int number = -1) : number_(number) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : number_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            close();
            number_ = other.release();
        }
        return *this;
    }
    ~Descriptor() { close(); }
    int get() const { return number_; }
    // Gives the number up, open, to the caller.
    int release() { return std::exchange(number_, -1); }
    // Closes it: 0, or the errno of a close that failed (a write that the system reports late).
    int close() {
        const int number = std::exchange(number_, -1);
        return number < 0 || ::close(number) == 0 ? 0 : errno;
    }

  private:
    int number_;
};

// --- Symbolic links ------------------------------------------------------------------------

// The kernel's own limit for following links.
constexpr std::size_t max_links = 40;

struct Followed {
    std::string path;  // the end: a name that is no link, or that does not exist
    int error = 0;     // why the end was not found; ELOOP for a loop or a chain too long
    bool loop = false; // a link was met twice
};

// What a link holds.
int read_link(const std::string& path, std::size_t size_hint, std::string& target) {
    std::size_t size = std::max<std::size_t>(size_hint + 1, 256);
    for (;;) {
        target.resize(size);
        const ssize_t length = readlink(path.c_str(), target.data(), size);
        if (length < 0) return errno;
        if (static_cast<std::size_t>(length) < size) {
            target.resize(static_cast<std::size_t>(length));
            return 0;
        }
        size *= 2;
    }
}

// Where path's symbolic links lead, followed one at a time as the kernel follows them, so that
// the end of a dangling link is found too.
Followed follow_links(std::string path) {
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (;;) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) return {path, errno == ENOENT ? 0 : errno};
        if (!S_ISLNK(status.st_mode)) return {path};
        const std::pair<dev_t, ino_t> link{status.st_dev, status.st_ino};
        if (std::find(seen.begin(), seen.end(), link) != seen.end()) return {path, ELOOP, true};
        if (seen.size() == max_links) return {path, ELOOP};
        seen.push_back(link);
        std::string target;
        if (const int error = read_link(path, static_cast<std::size_t>(status.st_size), target);
            error != 0)
            return {path, error};
        if (target.empty()) return {path, ENOENT};
        // A relative target is read from the link's own folder.
        if (const std::size_t slash = path.rfind('/');
            target.front() != '/' && slash != std::string::npos)
            target.insert(0, path, 0, slash + 1);
        path = std::move(target);
    }
}

EditError loop_error() {
    EditError error{EditError::Kind::io_error, {}, "the symbolic links lead round in a loop"};
    error.error_number = ELOOP;
    return error;
}

// A path's folder and last name.
struct Place {
    std::string folder;
    std::string name;
};

Place place_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// --- Signals -------------------------------------------------------------------------------
//
// While a save runs, SIGHUP, SIGINT and SIGTERM take every temporary file of the process away
// before they end it, and wait for an in-place write to finish. The handler may run on any
// thread, at any moment of any save: what it reads is a fixed table of slots, claimed and given
// up through atomic states alone, so that it needs no lock and no allocation.

constexpr std::array<int, 3> caught_signals{SIGHUP, SIGINT, SIGTERM};

// free -> filling (the owner writes folder and name) -> ready -> free (the owner gives it up),
// or ready -> taken (the handler, before it reads them; the process is ending then).
enum class Slot : int { free, filling, ready, taken };

struct TemporarySlot {
    std::atomic<Slot> state{Slot::free};
    int folder = -1;
    std::array<char, 32> name{};
};

static_assert(std::atomic<Slot>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "a signal handler may use only lock-free atomics");

// More saves at once than this wait for a slot.
constexpr std::size_t slot_count = 64;

struct Cleanup {
    std::array<TemporarySlot, slot_count> slots;
    // Creations of a temporary file under way: between claiming its slot and the file's
    // existence, which the handler waits out, else a file made just after it looked would stay.
    std::atomic<int> creating{0};
    std::atomic<bool> ending{false};
    // In-place writes under way, and a signal that arrived during one, to be raised after it.
    std::atomic<int> writing_in_place{0};
    std::atomic<int> deferred{0};
    // The handlers are in place while anything above needs them (users), guarded by mutex; the
    // dispositions that they replaced are put back after the last.
    std::mutex mutex;
    int users = 0;
    std::array<struct sigaction, caught_signals.size()> before{};
    std::array<bool, caught_signals.size()> installed{};
};

constinit Cleanup cleanup_table;

Cleanup& cleanup() { return cleanup_table; }

// A caught signal is ending the process, which has taken this thread's temporary file away:
// what the thread would do next (report a failure, say) must not happen first.
[[noreturn]] void wait_for_the_end() {
    for (;;)
        pause();
}

// Ends the process as the signal would have without the handler.
void end_by(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    // The signal is held while its handler runs; it takes effect once the handler returns.
    raise(signal_number);
}

extern "C" void take_temporaries_away(int signal_number) {
    const int saved_errno = errno;
    Cleanup& table = cleanup();
    table.ending.store(true);
    // Creations on other threads (this one holds the signals meanwhile) take a system call or
    // two; waited for up to a second.
    for (int round = 0; round < 1000 && table.creating.load() > 0; ++round) {
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    for (TemporarySlot& slot : table.slots) {
        Slot ready = Slot::ready;
        if (slot.state.compare_exchange_strong(ready, Slot::taken))
            unlinkat(slot.folder, slot.name.data(), 0);
    }
    // A file half rewritten in place would be lost: its writer raises the signal once done.
    table.deferred.store(signal_number);
    if (table.writing_in_place.load() == 0 && table.deferred.exchange(0) != 0)
        end_by(signal_number);
    errno = saved_errno;
}

sigset_t caught_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : caught_signals)
        sigaddset(&set, signal_number);
    return set;
}

// Keeps the handlers in place while it lives.
class Handlers {
  public:
    Handlers() {
        Cleanup& table = cleanup();
        const std::lock_guard<std::mutex> guard(table.mutex);
        if (table.users++ > 0) return;
        for (std::size_t i = 0; i < caught_signals.size(); ++i) {
            table.installed[i] = false;
            sigaction(caught_signals[i], nullptr, &table.before[i]);
            // A signal that the command was started to ignore stays ignored.
            if ((table.before[i].sa_flags & SA_SIGINFO) == 0 &&
                table.before[i].sa_handler == SIG_IGN)
                continue;
            struct sigaction action {};
            action.sa_handler = take_temporaries_away;
            action.sa_mask = caught_set();
            action.sa_flags = SA_RESTART;
            table.installed[i] = sigaction(caught_signals[i], &action, nullptr) == 0;
        }
    }
    Handlers(const Handlers&) = delete;
    Handlers& operator=(const Handlers&) = delete;
    ~Handlers() {
        Cleanup& table = cleanup();
        const std::lock_guard<std::mutex> guard(table.mutex);
        if (--table.users > 0) return;
        for (std::size_t i = 0; i < caught_signals.size(); ++i)
            if (table.installed[i]) sigaction(caught_signals[i], &table.before[i], nullptr);
    }
};

// An in-place write under way: a caught signal waits until it is done.
class InPlace {
  public:
    InPlace() { cleanup().writing_in_place.fetch_add(1); }
    InPlace(const InPlace&) = delete;
    InPlace& operator=(const InPlace&) = delete;
    ~InPlace() {
        Cleanup& table = cleanup();
        if (table.writing_in_place.fetch_sub(1) == 1)
            if (const int signal_number = table.deferred.exchange(0); signal_number != 0)
                end_by(signal_number);
    }

  private:
    Handlers handlers_;
};

// Temporary names differ across the threads of a process by this number.
std::atomic<unsigned long> temporaries_made{0};

// A new file beside the one it replaces, taken away by the caught signals, by a failure and by
// the end of its scope unless it was renamed.
class Temporary {
  public:
    // Creates it in folder with mode (before the umask): check descriptor() >= 0, else errno.
    Temporary(int folder, mode_t mode) {
        for (int attempt = 0; attempt < 100 && file_.get() < 0; ++attempt) {
            error_ = create(folder, mode);
            if (error_ != EEXIST) break;
        }
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() {
        if (slot_ == nullptr) return;
        unlinkat(slot_->folder, slot_->name.data(), 0);
        give_up_slot();
    }

    int descriptor() const { return file_.get(); }
    int error() const { return error_; }
    int close() { return file_.close(); }

    // Renames it to name: 0 or the errno.
    int rename_to(const std::string& name) {
        if (renameat(slot_->folder, slot_->name.data(), slot_->folder, name.c_str()) != 0) {
            if (cleanup().ending.load()) wait_for_the_end();
            return errno;
        }
        // A signal from here until the slot is free finds no file of its name.
        give_up_slot();
        return 0;
    }

  private:
    // One try under a new name: 0 or the errno.
    int create(int folder, mode_t mode) {
        Cleanup& table = cleanup();
        {
            const Creating creating(table);
            if (!table.ending.load()) return create_file(table, folder, mode);
        }
        wait_for_the_end();
    }

    int create_file(Cleanup& table, int folder, mode_t mode) {
        slot_ = claim_slot(table);
        slot_->folder = folder;
        // The '~' at its end tells walks to pass over one that SIGKILL left behind.
        std::snprintf(slot_->name.data(), slot_->name.size(), ".arrdump-%ld-%lu~",
                      static_cast<long>(getpid()), temporaries_made.fetch_add(1));
        // Published before the file exists, so that a signal from now on finds it.
        slot_->state.store(Slot::ready);
        file_ = Descriptor(openat(folder, slot_->name.data(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (file_.get() >= 0) return 0;
        const int refused = errno;
        give_up_slot();
        return refused;
    }

    // Counts a creation under way, for a handler on another thread to wait out, and holds
    // the caught signals on this one meanwhile, so that no handler waits for what it stopped.
    class Creating {
      public:
        explicit Creating(Cleanup& table) : table_(table) {
            const sigset_t set = caught_set();
            pthread_sigmask(SIG_BLOCK, &set, &before_);
            table_.creating.fetch_add(1);
        }
        Creating(const Creating&) = delete;
        Creating& operator=(const Creating&) = delete;
        ~Creating() {
            table_.creating.fetch_sub(1);
            pthread_sigmask(SIG_SETMASK, &before_, nullptr);
        }

      private:
        Cleanup& table_;
        sigset_t before_{};
    };

    static TemporarySlot* claim_slot(Cleanup& table) {
        for (;;) {
            for (TemporarySlot& slot : table.slots) {
                Slot free = Slot::free;
                if (slot.state.compare_exchange_strong(free, Slot::filling)) return &slot;
            }
            // Every slot is some other save's: one of them ends soon.
            std::this_thread::yield();
        }
    }

    void give_up_slot() {
        Slot ready = Slot::ready;
        // Taken by the handler instead, the slot stays its: the process is ending.
        slot_->state.compare_exchange_strong(ready, Slot::free);
        slot_ = nullptr;
    }

    Handlers handlers_;
    Descriptor file_;
    TemporarySlot* slot_ = nullptr;
    int error_ = 0;
};

// --- Writing -------------------------------------------------------------------------------

int write_all(int file, std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(file, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        at += static_cast<std::size_t>(n);
    }
    return 0;
}

// From the file's start; written tells how many bytes went in before a failure.
int write_all_at_start(int file, std::string_view bytes, std::size_t& written) {
    for (written = 0; written < bytes.size();) {
        const ssize_t n = pwrite(file, bytes.data() + written, bytes.size() - written,
                                 static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

// Reads into bytes from got on, up to until or the end: 0 or the errno; got tells how far.
int read_into(int file, std::vector<std::uint8_t>& bytes, std::size_t& got, std::size_t until) {
    while (got < until) {
        const ssize_t n = read(file, bytes.data() + got, until - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

// The rest up to the end, which may lie beyond where fstat saw it (bytes then grow); a stream
// no further than stream_limit.
int read_rest(int file, bool regular, std::vector<std::uint8_t>& bytes, std::size_t& got) {
    for (;;) {
        if (got == bytes.size()) bytes.resize(got + std::max<std::size_t>(65536, got / 2));
        const std::size_t wanted =
            regular ? bytes.size() : std::min(bytes.size(), stream_limit + 1);
        if (const int error = read_into(file, bytes, got, wanted); error != 0) return error;
        if (!regular && got > stream_limit) return EFBIG;
        if (got < wanted) return 0;
    }
}

EditError terminal_error() { return EditError{EditError::Kind::terminal, {}, {}}; }
EditError write_protected_error() { return EditError{EditError::Kind::write_protected, {}, {}}; }

// The owner keeps a file without any write bit as it is, as the instrument's users
// write-protect a disk.
bool write_protected(const struct stat& status) {
    return S_ISREG(status.st_mode) && (status.st_mode & 0222) == 0;
}

// A device or a FIFO, written as it stands: a rename would replace the device itself.
Outcome write_as_it_stands(const std::string& path, std::string_view bytes) {
    Descriptor file(open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return failure(errno);
    if (isatty(file.get()) != 0) return terminal_error();
    int error = write_all(file.get(), bytes);
    if (const int closed = file.close(); error == 0) error = closed;
    return error == 0 ? Outcome{} : failure(error);
}

// The copy of a file's previous content that an in-place write keeps beside it until the new
// content is whole: "NAME~", or "NAME.~N~" when that is taken (a copy left by an earlier
// failure is never written over).
class KeptCopy {
  public:
    // Copies what source holds into a new file of folder; made() says whether it could.
    KeptCopy(int folder, const std::string& name, int source, mode_t mode) : folder_(folder) {
        std::vector<std::uint8_t> old;
        std::size_t got = 0;
        if (folder < 0 || source < 0 || read_rest(source, true, old, got) != 0) return;
        old.resize(got);
        for (int number = 0; number < 100; ++number) {
            const std::string candidate =
                number == 0 ? name + "~" : name + ".~" + std::to_string(number) + "~";
            Descriptor copy(openat(folder, candidate.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
            if (copy.get() < 0) {
                if (errno == EEXIST) continue;
                return;
            }
            name_ = candidate;
            const std::string_view bytes(reinterpret_cast<const char*>(old.data()), old.size());
            if (write_all(copy.get(), bytes) != 0 || fsync(copy.get()) != 0 || copy.close() != 0) {
                remove();
                return;
            }
            // Its entry durable too, before the file it keeps is changed.
            fsync(folder);
            return;
        }
    }
    KeptCopy(const KeptCopy&) = delete;
    KeptCopy& operator=(const KeptCopy&) = delete;

    bool made() const { return !name_.empty(); }
    const std::string& name() const { return name_; }
    // Takes it away: the write it kept a copy for is whole.
    void remove() {
        if (name_.empty()) return;
        unlinkat(folder_, name_.c_str(), 0);
        name_.clear();
    }

  private:
    int folder_;
    std::string name_;
};

// What a failure of an in-place write says once bytes may have changed.
EditError damaged(int error_number, const KeptCopy& copy, const std::string& shown_folder) {
    std::string what = std::string(std::strerror(error_number)) + ": the file may now be damaged; ";
    what += copy.made() ? "its previous content is kept in " + shown_folder + copy.name()
                        : std::string("its previous content could not be kept beside it");
    EditError error{EditError::Kind::damaged, {}, std::move(what)};
    error.error_number = error_number;
    return error;
}

// The file itself, rewritten from its start: for a file that a rename would not keep. name is
// no link, unless links is follow. shown_folder is how a message names its folder ("" for the
// current one, else ending in '/').
enum class Links { stay, follow };
Outcome write_in_place(int folder, const std::string& name, std::string_view bytes,
                       const std::string& shown_folder, Links links = Links::stay) {
    const int no_link = links == Links::stay ? O_NOFOLLOW : 0;
    Descriptor file(openat(folder, name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | no_link));
    if (file.get() < 0) return failure(errno);
    struct stat status {};
    if (fstat(file.get(), &status) != 0) return failure(errno);
    if (write_protected(status)) return write_protected_error();
    // Room first, so that a full disk refuses the write before it changes a byte. A file system
    // that cannot reserve room is written all the same.
    if (!bytes.empty() &&
        fallocate(file.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        return failure(errno);
    const Descriptor source(
        openat(folder, name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | no_link));
    const InPlace in_place;
    KeptCopy copy(links == Links::stay ? folder : -1, name, source.get(), status.st_mode & 0666);
    std::size_t written = 0;
    int error = write_all_at_start(file.get(), bytes, written);
    // What stood behind the new content goes, else the file would hold old bytes there.
    if (error == 0 && ftruncate(file.get(), static_cast<off_t>(bytes.size())) != 0) error = errno;
    if (error == 0 && fsync(file.get()) != 0) error = errno;
    if (const int closed = file.close(); error == 0) error = closed;
    if (error != 0 && written > 0) return damaged(error, copy, shown_folder);
    const bool kept = copy.made();
    copy.remove();
    if (kept) fsync(folder);
    return error == 0 ? Outcome{} : failure(error);
}

// The names in a list of extended attributes: each ends in a NUL.
std::vector<std::string> split_names(const std::vector<char>& list) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        const std::string name(list.data() + at);
        at += name.size() + 1;
        names.push_back(name);
    }
    return names;
}

// Calls read(buffer, size) with room enough for what it reads: 0 or the errno. A file system
// without extended attributes has none.
template <typename Read>
int read_sized(std::vector<char>& buffer, Read read) {
    for (;;) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0) {
            buffer.clear();
            return errno == ENOTSUP ? 0 : errno;
        }
        buffer.resize(static_cast<std::size_t>(size));
        const ssize_t length = read(buffer.data(), buffer.size());
        if (length >= 0) {
            buffer.resize(static_cast<std::size_t>(length));
            return 0;
        }
        if (errno != ERANGE) return errno; // else it grew meanwhile
    }
}

// Gives file the extended attributes of the file at from, the ACL among them, and no others.
int copy_attributes(const std::string& from, int file) {
    std::vector<char> list;
    if (const int error = read_sized(
            list, [&](char* b, std::size_t n) { return llistxattr(from.c_str(), b, n); });
        error != 0)
        return error;
    const std::vector<std::string> wanted = split_names(list);
    std::vector<char> value;
    for (const std::string& name : wanted) {
        if (const int error = read_sized(value,
                                         [&](char* b, std::size_t n) {
                                             return lgetxattr(from.c_str(), name.c_str(), b, n);
                                         });
            error != 0)
            return error;
        if (fsetxattr(file, name.c_str(), value.data(), value.size(), 0) != 0) return errno;
    }
    // Any that the new file took from its folder (a default ACL) and the old one lacks.
    if (const int error =
            read_sized(list, [&](char* b, std::size_t n) { return flistxattr(file, b, n); });
        error != 0)
        return error;
    for (const std::string& name : split_names(list))
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
            fremovexattr(file, name.c_str()) != 0)
            return errno;
    return 0;
}

// Makes file what old is but for its bytes: owner and group, attributes, then mode, since a
// change of owner clears the setuid and setgid bits. 0, or the errno of what could not be given.
int take_over(int file, const struct stat& old, const std::string& old_path) {
    struct stat made {};
    if (fstat(file, &made) != 0) return errno;
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        fchown(file, old.st_uid, old.st_gid) != 0)
        return errno;
    if (const int error = copy_attributes(old_path, file); error != 0) return error;
    return fchmod(file, old.st_mode & 07777) != 0 ? errno : 0;
}

// A folder, for making a file in it and syncing its entries.
struct Folder {
    Descriptor descriptor;
    bool syncable = true;
};

int sync_folder(const Folder& folder) {
    // Some file systems cannot sync a folder; there is nothing more to do on those.
    if (!folder.syncable || fsync(folder.descriptor.get()) == 0 || errno == EINVAL) return 0;
    return errno;
}

enum class Renamed { done, failed, not_kept };

// Writes bytes to a new file in folder, gives it what old has (when there is an old one) and
// renames it over name.
Renamed rename_over(const Folder& folder, const Place& place, const struct stat* old,
                    std::string_view bytes, Outcome& outcome) {
    // A replacement stays private until it has the old file's owner and mode.
    Temporary temporary(folder.descriptor.get(), old != nullptr ? 0600 : 0666);
    if (temporary.descriptor() < 0) {
        const int error = temporary.error();
        if (old != nullptr && (error == EACCES || error == EPERM || error == EROFS))
            return Renamed::not_kept;
        outcome = failure(error);
        return Renamed::failed;
    }
    if (const int error = write_all(temporary.descriptor(), bytes); error != 0) {
        outcome = failure(error);
        return Renamed::failed;
    }
    const std::string old_path = place.folder + "/" + place.name;
    if (old != nullptr && take_over(temporary.descriptor(), *old, old_path) != 0)
        return Renamed::not_kept;
    int error = fsync(temporary.descriptor()) != 0 ? errno : 0;
    if (const int closed = temporary.close(); error == 0) error = closed;
    if (error == 0) error = temporary.rename_to(place.name);
    if (error != 0) {
        outcome = failure(error);
        return Renamed::failed;
    }
    if (const int unsynced = sync_folder(folder); unsynced != 0) {
        // The path names the new file already: saying only that it failed would mislead.
        EditError replaced{EditError::Kind::replaced_unsynced,
                           {},
                           std::string("replaced, but its folder could not be synced, so the "
                                       "replacement may not last a crash: ") +
                               std::strerror(unsynced)};
        replaced.error_number = unsynced;
        outcome = replaced;
        return Renamed::failed;
    }
    return Renamed::done;
}

Outcome replace_bytes(const std::string& path, std::string_view bytes) {
    struct stat reached {};
    const bool exists = stat(path.c_str(), &reached) == 0;
    if (exists && !S_ISREG(reached.st_mode)) return write_as_it_stands(path, bytes);
    if (exists && write_protected(reached)) return write_protected_error();

    const Followed end = follow_links(path);
    if (end.loop) return loop_error();
    if (end.error != 0) return failure(end.error);
    const Place place = place_of(end.path);
    // A name that ends in a slash names a folder, which would be written as it stands if it
    // existed.
    if (place.name.empty()) return failure(ENOENT);
    const std::size_t slash = end.path.rfind('/');
    const std::string shown_folder =
        slash == std::string::npos ? "" : end.path.substr(0, slash + 1);

    Folder folder{Descriptor(open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))};
    if (folder.descriptor.get() < 0 && errno == EACCES) {
        // A folder that may be written but not listed: its entry cannot be synced.
        folder = {Descriptor(open(place.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), false};
    }
    if (folder.descriptor.get() < 0) return failure(errno);

    struct stat old {};
    if (fstatat(folder.descriptor.get(), place.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return failure(errno);
        // What the system reaches but the links' text does not name (a link in /proc to a file
        // that was deleted) can only be written as it stands.
        if (exists) return write_in_place(AT_FDCWD, path, bytes, "", Links::follow);
        Outcome outcome;
        rename_over(folder, place, nullptr, bytes, outcome);
        return outcome;
    }
    // Changed since it was looked at: a link or a device now.
    if (!S_ISREG(old.st_mode)) return write_as_it_stands(path, bytes);
    if (write_protected(old)) return write_protected_error();
    if (old.st_nlink == 1) {
        Outcome outcome;
        if (rename_over(folder, place, &old, bytes, outcome) != Renamed::not_kept) return outcome;
    }
    return write_in_place(folder.descriptor.get(), place.name, bytes, shown_folder);
}

// Sleeps for a while, as a wait for a lock does between its tries.
void pause_for(std::chrono::milliseconds span) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(span - seconds);
    timespec wanted{static_cast<time_t>(seconds.count()), static_cast<long>(rest.count())};
    while (nanosleep(&wanted, &wanted) != 0 && errno == EINTR) {
    }
}

// Locks descriptor, waiting as options say; told says whether waiting was said already. busy
// is what a refusal says.
Outcome lock_descriptor(int descriptor, const LockOptions& options, bool& told,
                        std::string_view busy = "another edit of it has not finished") {
    if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK && errno != EINTR) return failure(errno);
    if (!options.wait) return EditError{EditError::Kind::busy, {}, std::string(busy)};
    if (!told) {
        // Tries for a second before it says that it waits: most edits take far less.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < until) {
            pause_for(std::chrono::milliseconds(10));
            if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) return {};
            if (errno != EWOULDBLOCK && errno != EINTR) return failure(errno);
        }
        told = true;
        if (options.waiting) options.waiting();
    }
    while (flock(descriptor, LOCK_EX) != 0)
        if (errno != EINTR) return failure(errno);
    return {};
}

// A FIFO, a terminal or another character device, or a socket, is written as `cat >` writes
// it, with no lock of its own: opening it to lock it would make this process a reader of the
// FIFO (which then takes the bytes written for another) or could act on the device.
bool lockable(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode) || S_ISBLK(mode); }

// The lock file of a name that does not exist yet: the name's own, so that edits creating
// other files of its folder go on beside it, and ending in '~', so that walks pass over it.
std::string lock_file_name(const std::string& name) {
    constexpr std::size_t longest = 255; // NAME_MAX of the common file systems
    std::string lock = "." + name + ".lock~";
    if (lock.size() <= longest) return lock;
    // Too long a name gives way to its hash: two such names of one folder may share a lock.
    std::uint64_t hash = 14695981039346656037ULL; // FNV-1a
    for (const char c : name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    std::array<char, 40> text{};
    std::snprintf(text.data(), text.size(), ".arrdump-%016llx.lock~",
                  static_cast<unsigned long long>(hash));
    return text.data();
}

EditError unreadable(int error_number) {
    return EditError{EditError::Kind::unreadable,
                     ReadError{ReadError::Kind::io_error, &arrangement_file, error_number},
                     {}};
}

} // namespace

std::string waiting_message(std::string_view path) {
    return "waiting for another edit of " + std::string(path) + " to finish";
}

bool is_scratch_name(std::string_view file_name) {
    return !file_name.empty() && file_name.back() == '~';
}

Outcome replace_file(const std::filesystem::path& path, std::string_view bytes) {
    return replace_bytes(path.string(), bytes);
}

Outcome replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    return replace_bytes(
        path.string(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Expected<ArrangementFile, EditError> load(const std::filesystem::path& path) {
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return unreadable(errno);
    struct stat status {};
    if (fstat(file.get(), &status) != 0) return unreadable(errno);
    const bool regular = S_ISREG(status.st_mode);
    // Read into the buffer that the file then keeps: the header first, so that what is not an
    // arrangement file is refused before it is read whole, then the rest; a byte of room past
    // the size that fstat gave lets the end show without the buffer growing.
    std::vector<std::uint8_t> bytes(
        regular ? std::max<std::size_t>(static_cast<std::size_t>(status.st_size), header_size) + 1
                : header_size);
    std::size_t got = 0;
    if (const int error = read_into(file.get(), bytes, got, header_size); error != 0)
        return unreadable(error);
    if (got == header_size && std::memcmp(bytes.data(), magic, std::strlen(magic)) == 0)
        if (const int error = read_rest(file.get(), regular, bytes, got); error != 0)
            return !regular && error == EFBIG
                       ? EditError{EditError::Kind::unreadable,
                                   ReadError{ReadError::Kind::too_large, &arrangement_file},
                                   {}}
                       : unreadable(error);
    bytes.resize(got);
    return ArrangementFile::parse(std::move(bytes));
}

Outcome save(const std::filesystem::path& path, const ArrangementFile& file, const EditLock& held) {
    if (!held.held()) return save(path, file);
    return replace_file(path, file.view());
}

Outcome save(const std::filesystem::path& path, const ArrangementFile& file,
             const LockOptions& options) {
    EditLock lock;
    if (auto locked = lock.acquire(path, options); !locked) return locked;
    return replace_file(path, file.view());
}

Outcome edit(const std::filesystem::path& path,
             const std::function<Expected<void, EditError>(ArrangementFile&)>& change,
             const LockOptions& options) {
    EditLock lock;
    if (auto locked = lock.acquire(path, options); !locked) return locked;
    auto file = load(path);
    if (!file) return file.error();
    if (auto changed = change(*file); !changed) return changed;
    return save(path, *file, lock);
}

EditLock::EditLock(EditLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), folder_(std::exchange(other.folder_, -1)),
      lock_name_(std::move(other.lock_name_)), unlocked_(std::exchange(other.unlocked_, false)) {
    other.lock_name_.clear();
}

EditLock& EditLock::operator=(EditLock&& other) noexcept {
    if (this != &other) {
        release();
        descriptor_ = std::exchange(other.descriptor_, -1);
        folder_ = std::exchange(other.folder_, -1);
        lock_name_ = std::move(other.lock_name_);
        other.lock_name_.clear();
        unlocked_ = std::exchange(other.unlocked_, false);
    }
    return *this;
}

void EditLock::release() {
    // The lock file goes while it is still locked: whoever opened it meanwhile finds, once it
    // has the lock, that the name no longer leads to it, and starts again.
    if (!lock_name_.empty()) unlinkat(folder_, lock_name_.c_str(), 0);
    lock_name_.clear();
    if (folder_ >= 0) close(std::exchange(folder_, -1));
    if (descriptor_ >= 0) close(std::exchange(descriptor_, -1));
    unlocked_ = false;
}

Outcome EditLock::acquire(const std::filesystem::path& named_path, const LockOptions& options) {
    release();
    const std::string path = named_path.string();
    bool told = false;
    for (;;) {
        const Followed end = follow_links(path);
        if (end.loop) return loop_error();
        if (end.error != 0) return failure(end.error);
        struct stat found {};
        const bool exists = stat(end.path.c_str(), &found) == 0;
        if (!exists && errno != ENOENT) return failure(errno);
        auto got = exists ? acquire_existing(path, end.path, found.st_mode, options, told)
                          : acquire_new(path, end.path, options, told);
        // Neither held nor refused: the file was made, replaced or taken away meanwhile, and
        // the path's own lock is another one now.
        if (!got || held()) return got;
    }
}

Outcome EditLock::acquire_existing(const std::string& path, const std::string& end, unsigned mode,
                                   const LockOptions& options, bool& told) {
    if (!lockable(static_cast<mode_t>(mode))) {
        unlocked_ = true;
        return {};
    }
    Descriptor locked(open(end.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (locked.get() < 0) return errno == ENOENT ? Outcome{} : failure(errno);
    struct stat opened {};
    if (fstat(locked.get(), &opened) != 0) return failure(errno);
    if (!lockable(opened.st_mode)) {
        unlocked_ = true;
        return {};
    }
    if (auto got = lock_descriptor(locked.get(), options, told); !got) return got;
    // The run that held it may have replaced the file: then the path names another file,
    // which is the one to lock.
    struct stat named {};
    if (stat(path.c_str(), &named) == 0 && same_file(named, opened)) descriptor_ = locked.release();
    return {};
}

Outcome EditLock::acquire_new(const std::string& path, const std::string& end,
                              const LockOptions& options, bool& told) {
    const auto place = place_of(end);
    // A name that ends in a slash names a folder, and this one does not exist.
    if (place.name.empty()) return failure(ENOENT);
    Descriptor folder(open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return failure(errno);
    const auto missing = [&] {
        struct stat named {};
        return stat(path.c_str(), &named) != 0 && errno == ENOENT;
    };
    const std::string name = lock_file_name(place.name);
    Descriptor lock(openat(folder.get(), name.c_str(),
                           O_RDONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                           0666));
    struct stat opened {};
    if (lock.get() < 0 || fstat(lock.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        // No lock file can be made here (a folder that this process may not write, say, where
        // the save will be refused anyway): the folder's own lock stands in for it.
        if (lock.get() < 0 && errno != EACCES && errno != EPERM && errno != EROFS &&
            errno != ELOOP && errno != ENAMETOOLONG)
            return failure(errno);
        if (auto got = lock_descriptor(folder.get(), options, told); !got) return got;
        if (missing()) descriptor_ = folder.release();
        return {};
    }
    if (auto got =
            lock_descriptor(lock.get(), options, told, "another edit is creating " + place.name);
        !got)
        return got;
    // The edit that held it took it away when it ended: this lock is of a file that no name
    // leads to, and no other edit would wait for it.
    struct stat named {};
    if (fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(named, opened))
        return {};
    if (!missing()) {
        // That edit made the file: this lock file is no longer needed.
        unlinkat(folder.get(), name.c_str(), 0);
        return {};
    }
    descriptor_ = lock.release();
    folder_ = folder.release();
    lock_name_ = name;
    return {};
}

} // namespace instrument
