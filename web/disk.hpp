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
}
