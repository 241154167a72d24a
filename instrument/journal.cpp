// The rollback journal: the old bytes of a commit's sectors, synced before the device is
// written, removed once the device is synced; put back by the next access after a crash.
#include "instrument/journal.hpp"

#include "instrument/storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace instrument {

namespace {

// Commit assembles the whole journal in memory, writes and syncs it with its folder, and only then
// writes the device; recover reads the file back and lets parse's verdict choose between
// restoring, discarding and leaving it alone. The layout is the magic, a 4-byte identity length
// and the identity, a 4-byte count, then for each write an 8-byte offset, a 4-byte length and the
// old bytes, and last a checksum over all before it. Commit and parse each spell out this layout,
// so a change to one needs the same change in the other.
constexpr std::string_view magic = "ARRJRNL1";
constexpr std::size_t checksum_size = 8;
// A journal holds old bytes of one edit's sectors: far less than this, however large the stick.
constexpr std::uint64_t largest_journal = std::uint64_t{256} << 20;

VolumeError journal_error(const std::string& journal, std::string what) {
    return {VolumeError::Kind::journal, journal, std::move(what)};
}

// Puts the lowest byte first, so 0x1234 in 4 bytes becomes 34 12 00 00. Bits beyond the given
// width are dropped, so a value must fit its field.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
}

// FNV-1a over the bytes: a torn or stray write changes it.
std::uint64_t checksum(std::span<const std::uint8_t> bytes) {
    std::uint64_t sum = 0xCBF29CE484222325u;
    for (const std::uint8_t b : bytes)
        sum = (sum ^ b) * 0x100000001B3u;
    return sum;
}

// Reads numbers little-endian from bytes, refusing to run past their end.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool number(std::uint64_t& value, std::size_t size) {
        // Compared with what is left, not as at_ + size, which could wrap for a huge size. at_
        // never passes the end, so the subtraction cannot wrap.
        if (size > bytes_.size() - at_) return false;
        value = 0;
        // Goes from the last byte down, as the highest one is stored last: 34 12 gives 0x12, then
        // 0x1234.
        for (std::size_t i = size; i-- > 0;)
            value = (value << 8) | bytes_[at_ + i];
        at_ += size;
        return true;
    }
    // Hands out a view into the reader's bytes, not a copy, so it is good only while that buffer
    // lives.
    bool take(std::span<const std::uint8_t>& out, std::uint64_t size) {
        if (size > bytes_.size() - at_) return false;
        out = bytes_.subspan(at_, static_cast<std::size_t>(size));
        at_ += static_cast<std::size_t>(size);
        return true;
    }
    std::size_t at() const { return at_; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

std::string folder_of(const std::string& path) {
    // "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can always be opened
    // as a folder.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Syncing a file does not by itself make its entry in the folder durable; this does, for a journal
// just created or just removed.
VolumeResult<void> sync_folder(const std::string& path) {
    const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return VolumeError::io(errno, "sync");
    const int synced = ::fsync(fd);
    // Kept before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (synced != 0) return VolumeError::io(error, "sync");
    return {};
}

VolumeResult<void> write_all(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pwrite may take fewer bytes than asked, so each round goes on from what is already done.
        const ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                     static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return VolumeError::io(errno, "write");
        done += static_cast<std::size_t>(put);
    }
    return {};
}

// Makes each folder of path that is missing.
void make_folders(const std::string& path) {
    // The search starts at 1 to pass over a leading slash, and the last component is never made:
    // "/a/b/c" makes "/a" and "/a/b". Results of mkdir are ignored because a folder is often there
    // already; a real failure shows when commit opens the journal.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
}

struct Parsed {
    std::string identity;
    std::vector<DeviceWrite> old;
};

// The verdict decides the file's fate in recover: sound is put back, torn is deleted, foreign is
// left untouched. So torn may be given only to a file that begins as a journal does.
enum class Verdict : std::uint8_t { sound, torn, foreign };

// Fills parsed as it goes, so its contents count only when the verdict is sound.
Verdict parse(std::span<const std::uint8_t> bytes, Parsed& parsed) {
    // A file shorter than the magic is torn if it matches as far as it goes: "ARRJ" or an empty
    // file is torn, "ABC" is foreign.
    if (bytes.size() < magic.size() ||
        std::string_view(reinterpret_cast<const char*>(bytes.data()), magic.size()) != magic)
        return bytes.size() < magic.size() &&
                       std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                        bytes.size()) == magic.substr(0, bytes.size())
                   ? Verdict::torn
                   : Verdict::foreign;
    // Keeps the subtraction below from wrapping: a 12-byte file has no room for both magic and
    // checksum.
    if (bytes.size() < magic.size() + checksum_size) return Verdict::torn;
    const auto body = bytes.first(bytes.size() - checksum_size);
    Reader tail(bytes.subspan(body.size()));
    std::uint64_t sum = 0;
    // The sum is checked before any length or count in the body is used.
    if (!tail.number(sum, checksum_size) || sum != checksum(body)) return Verdict::torn;
    Reader r(body.subspan(magic.size()));
    std::uint64_t length = 0;
    std::span<const std::uint8_t> text;
    if (!r.number(length, 4) || !r.take(text, length)) return Verdict::torn;
    parsed.identity.assign(text.begin(), text.end());
    std::uint64_t count = 0;
    if (!r.number(count, 4)) return Verdict::torn;
    for (std::uint64_t i = 0; i < count; ++i) {
        DeviceWrite w;
        std::span<const std::uint8_t> old;
        if (!r.number(w.offset, 8) || !r.number(length, 4) || !r.take(old, length))
            return Verdict::torn;
        w.bytes.assign(old.begin(), old.end());
        parsed.old.push_back(std::move(w));
    }
    // Bytes left over after the last entry also make the journal torn, even under a matching
    // checksum.
    return r.at() == body.size() - magic.size() ? Verdict::sound : Verdict::torn;
}

// An absent file and an empty one both give no bytes; found tells them apart, since the empty one
// is a torn journal to be removed.
VolumeResult<std::vector<std::uint8_t>> read_journal(const std::string& journal, bool& found) {
    found = false;
    const int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return std::vector<std::uint8_t>{};
        return VolumeError::io(errno, "open");
    }
    found = true;
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 65536> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return VolumeError::io(error, "read");
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
        // Checked after each chunk, so memory use stops at most one chunk past the limit.
        if (bytes.size() > largest_journal) {
            ::close(fd);
            return journal_error(journal, "the journal " + journal + " is too large to be one");
        }
    }
    ::close(fd);
    return bytes;
}

} // namespace

// An image file "disk.img" gets "disk.img.journal~" beside it. A block device's journal goes to a
// state folder with its slashes turned to '%': with HOME=/home/u and no absolute XDG_STATE_HOME,
// "/dev/sdb" gives "/home/u/.local/state/arrtool/%dev%sdb.journal~".
std::string journal_path(std::string_view path, bool block_device) {
    if (!block_device) return std::string(path) + ".journal~";
    std::string folder;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/')
        folder = state;
    else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        folder = std::string(home) + "/.local/state";
    else
        folder = "/tmp";
    std::string name;
    for (const char c : path)
        name += c == '/' ? '%' : c;
    return folder + "/arrtool/" + name + ".journal~";
}

VolumeResult<void> commit(Device& device, const std::string& journal,
                          std::span<const DeviceWrite> writes) {
    if (writes.empty()) return {};
    std::vector<std::uint8_t> bytes(magic.begin(), magic.end());
    const std::string identity = device.identity();
    put_le(bytes, identity.size(), 4);
    bytes.insert(bytes.end(), identity.begin(), identity.end());
    put_le(bytes, writes.size(), 4);
    // Each sector's old bytes, as far as the device holds it (a write may extend it).
    std::vector<std::size_t> ends;
    // All old bytes are read before the first device write, so even overlapping writes record what
    // was there before the edit.
    for (const DeviceWrite& w : writes) {
        std::vector<std::uint8_t> old(w.bytes.size());
        auto got = device.read_at(w.offset, old);
        if (!got) return got.error();
        // A 512-byte write where the device holds only 100 bytes records an entry of 100.
        old.resize(*got);
        put_le(bytes, w.offset, 8);
        put_le(bytes, old.size(), 4);
        bytes.insert(bytes.end(), old.begin(), old.end());
        ends.push_back(bytes.size());
    }
    put_le(bytes, checksum(bytes), checksum_size);
    // The checksum is a piece of its own and goes last, after every entry.
    ends.push_back(bytes.size());

    make_folders(journal);
    // O_EXCL refuses a journal that already exists: it may hold the only copy of an earlier edit's
    // old bytes.
    const int fd =
        ::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return journal_error(journal, "the journal " + journal +
                                              " of an earlier edit is still there: nothing was "
                                              "written");
        return VolumeError::io(errno, "open " + journal);
    }
    // Written a sector's entry at a time, so that a crash between them leaves a journal that
    // its checksum calls torn.
    VolumeResult<void> done;
    std::size_t from = 0;
    for (const std::size_t end : ends) {
        // from serves as both the index into bytes and the file offset, as the file starts empty.
        done = write_all(fd, std::span<const std::uint8_t>(bytes).subspan(from, end - from), from);
        if (!done) break;
        from = end;
    }
    if (done && ::fsync(fd) != 0) done = VolumeError::io(errno, "sync " + journal);
    ::close(fd);
    if (done) done = sync_folder(journal);
    // The device has not been touched yet, so the incomplete journal can go.
    if (!done) {
        ::unlink(journal.c_str());
        return done;
    }
    std::size_t written = 0;
    for (const DeviceWrite& w : writes) {
        if (done = device.write_at(w.offset, w.bytes); !done) break;
        ++written;
    }
    if (done) done = device.sync();
    if (!done) {
        // Undone at once where the device lets it be (nothing written, or the old bytes put
        // back); else the journal stays for the next access.
        Parsed parsed;
        if (written == 0 ||
            (parse(bytes, parsed) == Verdict::sound && apply_writes(device, parsed.old))) {
            ::unlink(journal.c_str());
            (void)sync_folder(journal);
        }
        // Still the error that stopped the edit, even when the undo succeeded, so the caller
        // learns that the edit did not happen.
        return done;
    }
    // A journal left behind here is still sound, and the next recover would undo the finished
    // edit; so a failed removal is reported.
    if (::unlink(journal.c_str()) != 0) return VolumeError::io(errno, "remove " + journal);
    return sync_folder(journal);
}

VolumeResult<Recovery> recover(const std::string& path, bool caller_holds_lock) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return VolumeError::io(errno, "open");
    Recovery recovery;
    recovery.journal = journal_path(path, S_ISBLK(status.st_mode));
    if (::access(recovery.journal.c_str(), F_OK) != 0) return recovery;
    // Declared outside the if so that it lasts until recover returns, over both the reading and
    // the restoring.
    EditLock lock;
    if (!caller_holds_lock)
        if (auto locked = lock.acquire(path, LockOptions{false, {}}); !locked) {
            // A busy lock is an outcome, not an error: the journal may belong to an edit still
            // running, so it is not touched.
            if (locked.error().kind != EditError::Kind::busy)
                return VolumeError::io(locked.error().error_number, "lock");
            recovery.done = Recovery::Done::busy;
            return recovery;
        }
    bool found = false;
    auto bytes = read_journal(recovery.journal, found);
    if (!bytes) return bytes.error();
    // The journal may have been removed between the first check and the taking of the lock.
    if (!found) return recovery;
    Parsed parsed;
    const Verdict verdict = parse(*bytes, parsed);
    if (verdict == Verdict::foreign) {
        recovery.done = Recovery::Done::foreign;
        return recovery;
    }
    if (verdict == Verdict::torn) {
        // Its writing was cut short, and the device is written only after the journal is
        // whole and synced: the device is as it was.
        if (::unlink(recovery.journal.c_str()) != 0) return VolumeError::io(errno, "remove");
        if (auto synced = sync_folder(recovery.journal); !synced) return synced.error();
        recovery.done = Recovery::Done::discarded;
        return recovery;
    }
    auto device = FileDevice::open(path, true);
    if (!device) return device.error();
    // The journal is found by path alone, and another device may now sit at that path; its sectors
    // must not be overwritten with these old bytes.
    if ((*device)->identity() != parsed.identity) {
        recovery.done = Recovery::Done::foreign;
        return recovery;
    }
    // On failure the journal stays, and a later access can put the same bytes back again.
    if (auto put = apply_writes(**device, parsed.old); !put) return put.error();
    if (::unlink(recovery.journal.c_str()) != 0) return VolumeError::io(errno, "remove");
    if (auto synced = sync_folder(recovery.journal); !synced) return synced.error();
    recovery.done = Recovery::Done::restored;
    // Counts journal entries, one for each write of the edit, whatever their length.
    recovery.sectors = parsed.old.size();
    return recovery;
}

// An empty text means there is nothing to tell the user, which includes a journal skipped because
// the lock was busy.
std::string recovery_message(std::string_view path, const Recovery& recovery) {
    const std::string image(path);
    switch (recovery.done) {
    case Recovery::Done::nothing:
    case Recovery::Done::busy: return {};
    case Recovery::Done::restored:
        return image + ": an edit cut short was undone from " + recovery.journal + " (" +
               std::to_string(recovery.sectors) + (recovery.sectors == 1 ? " write)" : " writes)");
    case Recovery::Done::discarded:
        return image + ": the torn journal " + recovery.journal +
               " of an edit that never began writing was removed";
    case Recovery::Done::foreign:
        return image + ": " + recovery.journal +
               " is not a journal of this image and was left as it is";
    }
    return {};
}

} // namespace instrument
