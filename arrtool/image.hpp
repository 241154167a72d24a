// Files inside disk images: addresses (disk.img::GIG.ARR, stick.img@17::SONGS/A.ARR), reading
// and writing through them, and the walk's entry into images and the floppies of a stick.
#pragma once

#include "arrtool/tool.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace arrtool {

// A file inside an image: the image's path, the floppy of a stick, the path inside.
struct Address {
    std::string image;
    std::optional<std::uint64_t> floppy;
    std::string inside;

    std::string volume() const; // "stick.img@17", or the image's path
};

// The address that path is, where the whole path is not an existing file and the part before a
// "::" (or before its "@N") is.
std::optional<Address> address_of(const std::string& path);

// The file at path where path is an address, read as load_at reads one, else nothing.
std::optional<Loaded> load_inside(const std::string& path, Extent extent);

// What an edit of path locks: the image where path is an address, else path.
std::string lock_path(const std::string& path);

// Makes the file at path hold file's bytes inside its image where path is an address, the image
// replaced whole or not at all (its lock held by the caller): "" when done, else the line why
// not; nothing where path is no address. The bytes are made only for an address: a large file's
// are 4.6 MB.
std::optional<std::string> save_inside(const std::string& path,
                                       const instrument::ArrangementFile& file);

// Visits the file at path (openat(file.folder, file.name) opens it, unless it is open already),
// or, where it is a disk image, each sound file inside it (each floppy's, for a stick) by its
// address, reporting the damage met on standard error and clearing sound then.
void visit_entering(FileAt file, const std::string& path, bool named, const Visitor& visit,
                    bool& sound);

int ls(const Subcommand& command, const Arguments& arguments);
int get(const Subcommand& command, const Arguments& arguments);
int put(const Subcommand& command, const Arguments& arguments);
int rm(const Subcommand& command, const Arguments& arguments);
int mkimage(const Subcommand& command, const Arguments& arguments);

} // namespace arrtool
