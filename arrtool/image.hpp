// Files inside disk images and on the floppies of sticks, through the library's place: the
// walk's entry into them, and the subcommands ls, get, put, rm and mkimage.
#pragma once

#include "arrtool/tool.hpp"
#include "instrument/place.hpp"

#include <optional>
#include <string>

namespace arrtool {

// The place that a command line's path names, or the line that says why it names none (its
// image or stick missing), said on standard error.
std::optional<instrument::Address> place_of(const std::string& path);

// Says, once a run for each image, that a journal left by an edit cut short was dealt with.
void say_recovered(const std::string& path, const instrument::Recovery& recovery);

// The line of a place's refusal, its path shown as messages show paths.
std::string line_of(const instrument::PlaceError& error);

// The file at path where path lies on a volume (or its image or stick is missing), read as
// load_at reads one, else nothing.
std::optional<Loaded> load_inside(const std::string& path, Extent extent);

// Visits the file at path (openat(file.folder, file.name) opens it, unless it is open already),
// or, where it is a disk image, each sound file inside it (each floppy's, for a stick; one
// floppy's for STICK@N) by its address, reporting the damage met on standard error and
// clearing sound then.
void visit_entering(FileAt file, const std::string& path, bool named, const Visitor& visit,
                    bool& sound);

int ls(const Subcommand& command, const Arguments& arguments);
int get(const Subcommand& command, const Arguments& arguments);
int put(const Subcommand& command, const Arguments& arguments);
int rm(const Subcommand& command, const Arguments& arguments);
int mkimage(const Subcommand& command, const Arguments& arguments);

} // namespace arrtool
