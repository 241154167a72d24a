// The page's calls into the library's disks (web/disk.cpp): a file the page reads a sector at a
// time (an image, an emulator's stick, or an HFE disk, whose tracks decode into the sectors
// that the volume sees), its layout by the library's probe, each floppy's
// label and room, its files listed and read, files written into it as the sectors that change,
// and a blank image made. Declared for the native build, whose tests call them as the page does
// through WebAssembly.
//
// A file is a device of the library whose sectors the page puts in as it reads them. A call
// that meets a sector not read yet goes on as if it held zeros and answers
// {"missing":[[OFFSET,LENGTH],...]} instead: the page reads those and calls again, until the
// call needs nothing more. So the library alone decides what is read: the boot sectors at every
// slot of a stick, a floppy's FATs and folders, the clusters of its files; an HFE file whole.
//
// Sizes and offsets are doubles: a stick of 1,000 floppies passes 2 GiB, and a double holds
// every offset up to 2^53 exactly. A path goes into web_disk_path(size), bytes into
// web_disk_bytes(size). Each call gives 0 or a length when it did what it says, else -1 with
// the line that says why in web_disk_answer() (for the image named "disk.img" there; the page
// puts its own name in its place).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Room for a path inside a volume ("SONGS/GIG.ARR"), and for bytes; the bytes an answer left.
char* web_disk_path(std::size_t size);
std::uint8_t* web_disk_bytes(std::size_t size);
std::uint8_t* web_disk_bytes_data();
std::size_t web_disk_bytes_size();
// The answer of the last call: a JSON document or the line why not.
const char* web_disk_answer();

// A new device for a file of size bytes, none of them read yet: its number.
int web_device(double size);
// The bytes in web_disk_bytes() are those of the device's file at offset (sectors it holds
// already are kept: they may hold writes since).
int web_device_put(int device, double offset);
// The device's bytes from offset, length of them, into web_disk_bytes() (all read before).
int web_device_get(int device, double offset, double length);
void web_device_drop(int device);
// The size of the device's file, grown where a save wrote behind its end.
double web_device_size(int device);

// What the device holds, as the library's probe tells it: {"kind":"volume"|"raw"|"mbr"|"gpt",
// "hfe":true|false,"stride":BYTES,"floppies":[{"at":OFFSET,"size":BYTES,"formatted":true|false},
// ...]}, offsets and sizes those of the sectors (an HFE disk's: its raw image's);
// {"kind":"damaged","error":TEXT} for a first sector that is a boot sector's but no volume's, and
// for an HFE disk whose tracks or first sector cannot be read;
// {"kind":"none"} for anything else.
int web_disk_kind(int device);
// Of each floppy the last web_disk_kind found formatted: {"floppies":[{"label":TEXT,"free":BYTES}
// or {"error":TEXT},...]}, in their order.
int web_disk_summaries(int device);
// The volume at offset, length bytes: {"label":TEXT,"free":BYTES,"writable":true|false,
// "why":TEXT,"files":[{"path":TEXT,"size":N,"modified":"YYYY-MM-DD HH:MM:SS","damage":TEXT,
// "at":N},...],"damage":[TEXT,...]}, each sound file's bytes in web_disk_bytes() from at on (at
// -1 and its damage said for a file that cannot be read, as one on a sector that fails its CRC).
int web_disk_files(int device, double offset, double length);
// How the name in web_disk_path() would be stored on that volume, and whether a file already
// answers to it as the volume matches names (any case, long or 8.3): {"stored":"SET.ARR",
// "exists":true|false,"problem":TEXT}, problem empty for a name it takes.
int web_disk_name(int device, double offset, double length);
// Writes count files into that volume: their paths in web_disk_path() one a line, their bytes
// one after another in web_disk_bytes(), their lengths in web_disk_lengths(count); the local
// time as their modification time. {"changes":[[OFFSET,LENGTH],...]}: the sectors that change,
// their bytes one after another in web_disk_bytes(); for an HFE disk the file's bytes that
// change instead (the tracks that hold those sectors, re-encoded), with "tracks":N, how many
// sides of a cylinder they are. Nothing is changed on the device until web_disk_commit(device)
// says they are written.
std::uint32_t* web_disk_lengths(std::size_t count);
int web_disk_save(int device, double offset, double length, int count);
int web_disk_commit(int device);
// A blank image of 720 or 1440 KB, its label from web_disk_path() (empty for none), as a new
// device whose bytes are all known: its number.
int web_disk_make(int kilobytes);
}
