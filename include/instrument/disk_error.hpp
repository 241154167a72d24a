// Why a disk's layers (the device, a stick's layout, the journal, the FAT volume) refused or
// stopped: one error for them all, so that a command says any of them in one form.
#pragma once

#include "instrument/standard.hpp"

#include "instrument/expected.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace instrument {

struct VolumeError {
    enum class Kind : std::uint8_t {
        not_a_volume, // no boot sector, or one whose parameters disagree (what: which)
        cut_short,    // the image ends before the volume its boot sector counts
        damaged,      // a chain or folder is unsound (file: which, what: how)
        read_only,    // the FAT copies disagree: read from the first, never written
        no_such_file, // file: the path asked for
        is_folder,    // file: a folder where a file was asked for
        not_a_folder, // file: a file where a folder was asked for
        exists,       // file: the name a rename would take is another file's
        bad_name,     // file: a name that is not 8.3 in upper case (what: why)
        full,         // needed and free in bytes, or what: the root folder's entries
        not_a_stick,  // no layout of a stick fits the device (what: why)
        no_floppy,    // the stick has no floppy of that number (needed: the number, free: count)
        io_error,     // the device failed: error_number holds the errno (what: the operation)
        journal,      // a journal left by a crash could not be applied (file: its path)
    };
    Kind kind;
    std::string file; // the path inside the volume, or the journal's path
    std::string what; // the rest of the reason, without the image's path
    std::uint64_t needed = 0;
    std::uint64_t free = 0;
    int error_number = 0;

    // The device failed as errno says, in what it was doing ("write", "sync").
    static VolumeError io(int error_number, std::string what) {
        VolumeError error{Kind::io_error, {}, std::move(what)};
        error.error_number = error_number;
        return error;
    }

    bool operator==(const VolumeError&) const = default;
};

// The line that says why, for the image at path, without a line break:
// "disk.img is not a FAT volume: 0 bytes per sector", "disk.img::GIG.ARR is damaged: its
// cluster chain loops back to cluster 7", "disk.img is full: 12 KB needed, 4 KB free",
// "stick.img has no floppy 12: it holds 12, numbered 0 to 11", "stick.img: Input/output error".
std::string message(std::string_view path, const VolumeError& error);

template <typename T>
using VolumeResult = Expected<T, VolumeError>;

} // namespace instrument
