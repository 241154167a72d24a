// The words of the disk layers' refusals.
// The layer's whole header, as its users include it (cppcheck misreads expected.hpp alone).
#include "instrument/device.hpp"

#include <cstring>

namespace instrument {

// Words a VolumeError as one line of text that begins with the image's path. A fault of one file
// inside the image is named image::file, and without a file name the image stands alone. The kind
// decides which other fields count: what, needed and free, or error_number. For a full image
// needed and free are bytes, while for a missing floppy they are its number and the count of
// floppies held.
std::string message(std::string_view path, const VolumeError& error) {
    using Kind = VolumeError::Kind;
    std::string image(path);
    const std::string file = error.file.empty() ? image : image + "::" + error.file;
    switch (error.kind) {
    case Kind::not_a_volume: return image + " is not a FAT volume: " + error.what;
    case Kind::cut_short: return image + " is cut short: " + error.what;
    case Kind::damaged: return file + " is damaged: " + error.what;
    case Kind::read_only: return image + " cannot be written: " + error.what;
    case Kind::no_such_file: return file + ": no such file in the image";
    case Kind::is_folder: return file + " is a folder";
    case Kind::not_a_folder: return file + " is not a folder";
    case Kind::exists: return file + " already exists";
    case Kind::bad_name: return file + ": " + error.what;
    case Kind::full:
        if (!error.what.empty()) return image + " is full: " + error.what;
        // Needed bytes round up and free bytes round down, so a shortage never reads as enough
        // room: 1025 needed with 1024 free gives "2 KB needed, 1 KB free".
        return image + " is full: " + std::to_string((error.needed + 1023) / 1024) +
               " KB needed, " + std::to_string(error.free / 1024) + " KB free";
    case Kind::not_a_stick: return image + " is not a stick: " + error.what;
    case Kind::no_floppy:
        // With a count of 0 there is no last number to name, as count less one would fall below 0.
        if (error.free == 0)
            return image + " has no floppy " + std::to_string(error.needed) + ": it holds none";
        return image + " has no floppy " + std::to_string(error.needed) + ": it holds " +
               std::to_string(error.free) + ", numbered 0 to " + std::to_string(error.free - 1);
    case Kind::io_error: return image + ": " + std::strerror(error.error_number);
    case Kind::journal: return image + ": " + error.what;
    }
    // Reached only by a kind that no case names, since each case returns.
    return image;
}

} // namespace instrument
