// The page's calls into the library (web/entry.cpp), declared for the native build: its tests
// and its fuzzer call them as the page does through WebAssembly. Texts go both ways as bytes:
// the caller writes its input into web_input(size) and reads each answer from web_result()
// (names and JSON), web_json_text() or web_out()/web_err() (the dump's two streams).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The file held in memory: room for size bytes, which the caller then fills.
std::uint8_t* web_file(std::size_t size);
std::uint8_t* web_file_data();
std::size_t web_file_size();

// Room for an input of size bytes (a path, a typed value), which the caller then fills.
char* web_input(std::size_t size);
const char* web_result();

// The dump as arrdump prints it for the path in input[0, path_length); its exit status.
int web_dump(std::size_t path_length);
const char* web_out();
std::size_t web_out_size();
const char* web_err();
std::size_t web_err_size();
// arr2json's document under the path in input[0, path_length), with its line break; its length.
std::size_t web_json(std::size_t path_length);
const char* web_json_text();

// The rest answer in web_result() and return the length of the answer, or -1 when there is
// none. {"count":N,"names":true|false}; -1 for a file that is not an arrangement file.
int web_summary();
// The slot label of an index: A11 for 0.
int web_slot_label(int index);
// The name at index of the table, its bytes up to a zero byte.
int web_name(int index);
// The fields that web_set takes, as a JSON array; a field's number is its position there.
int web_fields();
// The record at index as JSON, in the JSON form's names, with the texts the dump shows.
int web_record(int index);

// Whether input[0, length) is a text that field can take: 1 or 0.
int web_check(int field, std::size_t length);
// Sets field of the record at index (of its track, 0 to 7, for a track's field; track -1 for
// any other) from input[0, length), in place. 0 when set, -1 for a text the field cannot
// take, -2 for a record that cannot be read or rewritten, -3 for a field or track that does
// not exist.
int web_set(int index, int field, int track, std::size_t length);
}
