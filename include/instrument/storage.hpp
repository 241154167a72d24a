// Arrangement files on disk: loading one, and saving one whole or not at all under the edit lock
// that every command of this project takes, so that no two edits of a file lose each other's
// changes. POSIX only (this part is not in the WebAssembly build of the library).
//
//   instrument::EditLock lock;
//   if (auto locked = lock.acquire("gig.arr"); !locked) ...  // before reading
//   auto file = instrument::load("gig.arr");       // Expected<ArrangementFile, EditError>
//   if (auto set = file->set(0, "tempo", "126"); !set) ...
//   if (auto saved = instrument::save("gig.arr", *file, lock); !saved)
//       std::puts(instrument::message("gig.arr", saved.error()).c_str());
//
// or the same in one call: instrument::edit("gig.arr", [](ArrangementFile& f) { ... }).
//
// Every file that a save makes beside the one it replaces has a name that ends in '~': the
// temporary file (".arrdump-PID-N~"), which a killed save may leave, the copy of the previous
// content that an in-place write keeps until it is whole ("NAME~"), and the lock file of a name
// being created (".NAME.lock~"). is_scratch_name() tells such names, so that a walk over folders
// passes over them.
//
// Threads: every function here (and of the whole library) may be called from several threads
// at once on distinct objects and files; two threads that edit one file keep each other out
// through their EditLocks, as two processes do.
#pragma once

#include "instrument/standard.hpp"

#include "instrument/arrangement_file.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace instrument {

// How to wait for another edit's lock.
struct LockOptions {
    // false: refuse at once (EditError::Kind::busy) instead of waiting.
    bool wait = true;
    // Called once when the lock has been waited for one second, for a command to say so
    // (waiting_message), then the wait goes on.
    std::function<void()> waiting;
};

// "waiting for another edit of PATH to finish": what a command says when LockOptions::waiting
// is called.
std::string waiting_message(std::string_view path);

// Keeps other edits from changing a file between this one's reading and replacing it: acquire()
// before reading, save() or replace_file() the new content, then release() (or let it go).
//
// The lock is flock(2) on the file itself (the one the path's symbolic links lead to), taken
// from a descriptor of its own. A replacement renames a new file over that one, which the lock
// does not follow; so whoever acquires it next checks that the path still names the file it
// locked and, if the file was replaced meanwhile, locks the new one and checks again. An edit
// that waited therefore reads what the one before it wrote.
//
// A path that does not exist yet locks its name until the file appears, through a lock file
// beside it (".NAME.lock~", which walks pass over as scratch: see is_scratch_name), made by
// acquire and taken away by release; so edits that create different files of one folder never
// wait for each other, and two that create the same one do ("another edit is creating NAME").
// Where no such file can be made (a folder this process may not write), the folder is locked.
//
// A FIFO, a terminal or another character device, or a socket, is not locked: held() is true
// at once, and a save writes it as `cat >` would (opening a FIFO waits for its reader).
//
// The lock is advisory: it keeps out only other EditLocks, in any process and any thread; the
// system drops it when the process ends, however it ends (a lock file may stay, unlocked, and
// is used again by the next edit of that name).
class EditLock {
  public:
    EditLock() = default;
    EditLock(const EditLock&) = delete;
    EditLock& operator=(const EditLock&) = delete;
    EditLock(EditLock&& other) noexcept;
    EditLock& operator=(EditLock&& other) noexcept;
    ~EditLock() { release(); }

    // Holds the file at path once no other EditLock holds it: io_error, or busy when options
    // say not to wait.
    Expected<void, EditError> acquire(const std::filesystem::path& path,
                                      const LockOptions& options = {});
    void release();
    bool held() const { return descriptor_ >= 0 || unlocked_; }

  private:
    // One try at the lock of path, whose links lead to end: held() after it, or neither held
    // nor refused when the file came, went or was replaced meanwhile.
    Expected<void, EditError> acquire_existing(const std::string& path, const std::string& end,
                                               unsigned mode, const LockOptions& options,
                                               bool& told);
    Expected<void, EditError> acquire_new(const std::string& path, const std::string& end,
                                          const LockOptions& options, bool& told);

    int descriptor_ = -1;   // the locked file, lock file or folder
    int folder_ = -1;       // where lock_name_ lies
    std::string lock_name_; // the lock file of a new name, taken away by release
    bool unlocked_ = false; // held with nothing to lock: a FIFO or a device
};

// The arrangement file at path, read whole (its header first: a file that is not one is refused
// before it is read whole): unreadable with the reader's error (the system's errno for a file
// that cannot be opened or read, ENOENT for a missing one), or table_in_header.
Expected<ArrangementFile, EditError> load(const std::filesystem::path& path);

// Makes the file at path hold bytes, whole or not at all, and durable before it returns: the
// data and the folder's entry are synced. It takes no lock: an edit holds an EditLock around it.
//
// A new file, or one that a rename can replace without losing anything, is written beside it
// under a short temporary name (".arrdump-PID-N~", so that any name the system allows works)
// and renamed over it. The new file gets the old one's owner and group, extended attributes
// (its ACL among them) and mode, in that order, so that a setuid or setgid bit is set only on
// a file of the owner it had. SIGINT, SIGTERM and SIGHUP meanwhile take the temporary files of
// every save under way in the process away before they end it (the handlers are in place only
// while a save runs; a signal that the process ignores stays ignored); SIGKILL may leave them,
// but never a part-written path. A folder
// sync that fails after the rename is replaced_unsynced: the file holds the new bytes already.
//
// Where a rename would lose something (more than one hard link, an owner or group that this
// process cannot give, an attribute it cannot copy, a folder it cannot create a file in), the
// file is written in place instead, from bytes already whole in memory: room is reserved first,
// so that a full disk refuses before a byte changes; its previous content is copied beside it
// as "NAME~" (or "NAME.~N~" when that name is taken) where the folder allows; the signals above,
// on whatever thread they arrive, wait until it is done; it is then written, cut to size and
// synced, each step checked, and the copy removed. A failure after the first byte is damaged, and
// says where the copy is.
//
// A file without any write bit is refused (write_protected): its owner keeps it as it is. A
// symbolic link stays one: the file at its end is written, created when the link dangles. A
// loop of links is refused. A device or FIFO is written as it stands, as `cat >` writes it (the
// open of a FIFO waits for a reader), but never a terminal.
Expected<void, EditError> replace_file(const std::filesystem::path& path,
                                       std::span<const std::uint8_t> bytes);
Expected<void, EditError> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Replaces the file at path with file's bytes, as replace_file, under the edit lock: held is
// the caller's own lock on path, taken before it read the file; without one, save takes the
// lock for the replacement alone (waiting as options say).
Expected<void, EditError> save(const std::filesystem::path& path, const ArrangementFile& file,
                               const EditLock& held);
Expected<void, EditError> save(const std::filesystem::path& path, const ArrangementFile& file,
                               const LockOptions& options = {});

// Locks, loads, changes and saves the file at path, all or nothing: change returns a refusal
// to leave the file as it was.
Expected<void, EditError>
edit(const std::filesystem::path& path,
     const std::function<Expected<void, EditError>(ArrangementFile&)>& change,
     const LockOptions& options = {});

// Whether a file name (the last part of a path) is one that a save makes beside the file it
// replaces, or another scratch or backup file of that kind: it ends in '~'.
bool is_scratch_name(std::string_view file_name);

} // namespace instrument
