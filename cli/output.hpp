// The commands' one way out: a file replaced whole or not at all, keeping what makes it the file
// it was; standard output that is open and no terminal; and a lock for editing a file in place of
// another run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cli {

// How a write or a lock came out: empty when it went well, else the one line (without its line
// break) that says why not. The line names the path that the caller gave, never a temporary file.
struct [[nodiscard]] Outcome {
    std::string error;
    explicit operator bool() const { return error.empty(); }
};

// Makes the file at path hold bytes, whole or not at all, and durable before it returns: the data
// and the folder's entry are synced.
//
// A new file, or one that a rename can replace without losing anything, is written beside it
// under a short temporary name (".arrdump-PID-N", so that any name the system allows works) and
// renamed over it. The new file gets the old one's owner and group, extended attributes (its ACL
// among them) and mode, in that order, so that a setuid or setgid bit is set only on a file of
// the owner it had. SIGINT, SIGTERM and SIGHUP meanwhile take the temporary file away before
// they end the process; SIGKILL may leave it, but never a part-written path.
//
// Where a rename would lose something (more than one hard link, an owner or group that this
// process cannot give, an attribute it cannot copy, a folder it cannot create a file in), the
// file is written in place instead, from bytes already whole in memory: room is reserved first,
// so that a full disk refuses before a byte changes, the signals above wait until it is done, and
// the file is then cut to size and synced. Only a crash or SIGKILL in the middle of that can
// leave it mixed; a file that this process cannot open for writing is refused.
//
// A symbolic link stays one: the file at its end is written, created when the link dangles. A
// loop of links is refused. A device or FIFO is written as it stands, but never a terminal.
// One replacement at a time in a process: the signal handlers know of one temporary file.
Outcome replace_file(const std::string& path, std::string_view bytes);
inline Outcome replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    return replace_file(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Call first in a command that writes to standard output, before it opens anything: any of
// descriptors 0 to 2 that it was started without gets /dev/null, so that no file opened later
// takes that number and is taken for the stream; standard_output() tells that it was missing.
void hold_standard_descriptors();

// Whether standard output can take a binary file: not when the command was started without it
// (or it is closed now), nor when it is a terminal.
enum class StandardOutput { usable, closed, terminal };
StandardOutput standard_output();

// Keeps other runs from editing a file between this one's reading and replacing it: acquire()
// before reading, replace_file() the new content, then release() (or let the lock go).
//
// The lock is flock(2) on the file itself (the one the path's symbolic links lead to), taken
// from a descriptor of its own. replace_file() renames a new file over that one, which the lock
// does not follow; so whoever acquires it next checks that the path still names the file it
// locked and, if the file was replaced meanwhile, locks the new one and checks again. A run that
// waited therefore reads what the one before it wrote. A path that does not exist yet locks its
// folder until the file appears. The lock is advisory: it keeps out only other EditLocks, in any
// process; the system drops it when the process ends, however it ends.
class EditLock {
  public:
    EditLock() = default;
    EditLock(const EditLock&) = delete;
    EditLock& operator=(const EditLock&) = delete;
    EditLock(EditLock&& other) noexcept;
    EditLock& operator=(EditLock&& other) noexcept;
    ~EditLock() { release(); }

    // Waits until no other EditLock holds the file at path, then holds it.
    Outcome acquire(const std::string& path);
    void release();
    bool held() const { return descriptor_ >= 0; }

  private:
    int descriptor_ = -1;
};

} // namespace cli
