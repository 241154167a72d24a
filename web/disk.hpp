// The page's calls into the library's FAT volume (web/disk.cpp): a disk image held in memory,
// its files listed, read, written and removed, and a blank image made. Declared for the native
// build, whose tests call them as the page does through WebAssembly.
//
// The caller puts the image into web_disk(size), a path inside it into web_disk_path(size)
// and a file's bytes into web_disk_bytes(size). Each call gives 0 or a length when it did what
// it says, else -1 with the line that says why in web_disk_answer() (for the image named
// "disk.img" there; the page puts its own name in its place).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The image: room for size bytes, which the caller then fills; its bytes after an edit.
std::uint8_t* web_disk(std::size_t size);
std::uint8_t* web_disk_data();
std::size_t web_disk_size();
// Room for a path inside the image ("SONGS/GIG.ARR"), and for a file's bytes.
char* web_disk_path(std::size_t size);
std::uint8_t* web_disk_bytes(std::size_t size);
std::uint8_t* web_disk_bytes_data();
std::size_t web_disk_bytes_size();
// The answer of the last call: a JSON document or the line why not.
const char* web_disk_answer();

// The image's files as JSON, its length: {"label":TEXT,"free":BYTES,"writable":true|false,
// "why":TEXT,"files":[{"path":TEXT,"size":N,"modified":"YYYY-MM-DD HH:MM:SS",
// "damage":TEXT},...],"damage":[TEXT,...]}; -1 for an image that is no FAT volume.
int web_disk_list();
// The bytes of the file at the path, into web_disk_bytes(); their number.
int web_disk_read();
// Makes the file at the path hold the bytes in web_disk_bytes(), replacing it or adding it,
// with the local time as its modification time; 0 when done.
int web_disk_write();
// Removes the file at the path; 0 when done.
int web_disk_remove();
// A blank image of 720 or 1440 KB into web_disk(), its label from web_disk_path() (empty for
// none); its size.
int web_disk_make(int kilobytes);

// --- What a file holds, read a sector at a time ----------------------------------------------
// Sizes and offsets are doubles: a stick of 1,000 floppies passes 2 GiB, and a double holds
// every offset up to 2^53 exactly.

// What a file of file_size bytes is, from its first sector in web_disk_bytes(): {"kind":"volume",
// "size":BYTES,"metadata":BYTES} for one FAT volume (its size as its boot sector counts it, and
// the bytes up to its first cluster), {"kind":"stick","probes":[OFFSET,...]} where floppy 0 may
// have others behind it (the offsets whose first sectors decide the layout), else
// {"kind":"none"}. Its length.
int web_disk_kind(double file_size);
// The layout of the stick asked about last, from the sectors at its probes, one after another
// in web_disk_bytes(): {"stride":BYTES,"floppies":[{"at":OFFSET,"size":BYTES,"metadata":BYTES}
// or {"at":OFFSET,"size":0} for a slot not formatted,...]}, or {"kind":"volume",...} as above
// where no other slot holds a boot sector; -1 with the reason where the strides tie.
int web_stick_layout(double file_size);
// Of the volume in web_disk() whose metadata (its first metadata bytes) is read: the bytes up
// to the end of its last cluster in use, which is all a reader of it needs.
double web_disk_used();
// Of the same: {"label":TEXT,"free":BYTES}, read from the metadata alone.
int web_disk_summary();
// How the name in web_disk_path() would be stored on the volume in web_disk(), and whether a
// file already answers to it as the volume matches names (any case, long or 8.3):
// {"stored":"SET.ARR","exists":true|false,"problem":TEXT}, problem empty for a name it takes.
int web_disk_name();
}
