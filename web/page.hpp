// The page's one way into the library (web/page.cpp): plain C functions, so that the page needs
// no binding layer, declared here once. The build exports every web_ function this header (and
// web/dump_parts.hpp) declares; natively its tests, the sanitizers, fuzz_web and the static
// checks call them as the page does through WebAssembly.
//
// Bytes go in through web_file (the file the page reads records of, sets values in and dumps),
// web_buffer (the files of an operation), web_input (texts) and web_indexes (positions); answers
// come back as a text in web_answer() (JSON, a name, a message), or as the changed file in
// buffer 0. Every field comes from the library's table (instrument/fields.hpp) under the JSON
// form's name, and every change is the library's editable file's (ArrangementFile).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// --- Where bytes go in and answers come out ------------------------------------------------------

// The file held: room for size bytes, which the caller then fills; its bytes as they stand.
std::uint8_t* web_file(std::size_t size);
std::uint8_t* web_file_data();
std::size_t web_file_size();
// Room for a file of size bytes in buffer which (0 or 1); its bytes and size.
std::uint8_t* web_buffer(int which, std::size_t size);
std::uint8_t* web_buffer_data(int which);
std::size_t web_buffer_size(int which);
// Room for an input of size bytes (a path, a file's name and a typed text behind it).
char* web_input(std::size_t size);
// Room for count positions of arrangements.
int* web_indexes(std::size_t count);
// The last answer; the functions that give one return its length (-1 for none).
const char* web_answer();
std::size_t web_answer_size();

// --- The held file -------------------------------------------------------------------------------

// The dump as arrdump prints it for the path in input[0, path_length); 0 when whole, else 1.
int web_dump(std::size_t path_length);
const char* web_out();
std::size_t web_out_size();
const char* web_err();
std::size_t web_err_size();
// arr2json's document under the path in input[0, path_length), with its line break; its length.
std::size_t web_json(std::size_t path_length);
const char* web_json_text();
// {"count":N,"names":true|false}; -1 for a file that is not an arrangement file.
int web_summary();
// How the place at index of a file of count arrangements is named (the library's
// position_label): A11 for 0; above 128 arrangements the position from 1 where the label names
// more than one place.
int web_slot_label(int index, int count);
// The name at index of the table, without the blanks that pad it.
int web_name(int index);
// The record at index as JSON, in the JSON form's names, with the texts the dump shows, and
// whether the page may change it ("editable").
int web_record(int index);
// The fields that web_set takes, as a JSON array: a field's number is its place there. Each
// with its name, label, kind, range (low, high: what a person may set), hint, whether it is a
// track's, whether it is shown in hex, and for a coded field of a few values their words.
int web_fields();
// The text typed in input[0, length) for field (of a track, for a track's field) as the
// instrument shows it: 1 and that text, or 0 and why not.
int web_typed(int field, std::size_t length);
// A note's text (C4 for 60).
int web_note_text(int value);
// Sets field of the arrangement at index (of its track, 0 to 7, for a track's field; track -1
// for any other) from input[0, length), through the library's set. 0 when set, -1 with the
// reason for a text the field cannot take, -2 for a file the library cannot change, -3 for a
// field or track that does not exist.
int web_set(int index, int field, int track, std::size_t length);

// --- Whole files, in buffers 0 and 1 -------------------------------------------------------------

// The header's count of arrangements in buffer which; -1 for no arrangement file.
int web_count(int which);
// Every arrangement of buffer which as JSON (the library view, the print), with the tracks'
// program, volume and pan when tracks is not 0.
int web_list(int which, int tracks);
// The positions (from 0) of buffer which's arrangements that answer the query in
// input[path_length, path_length + length), read by the library's one grammar
// (instrument/query.hpp), for the file whose path is input[0, path_length): a JSON array, or
// {"error":why} for a query that cannot be read; -1 for no arrangement file.
int web_query(int which, std::size_t path_length, std::size_t length);
// The positions from from up to to where buffers 0 and 1 differ, as a JSON array.
int web_changed(int from, int to);

// The operations: 0 when done (buffer 0 holds the changed file), -1 with the message in the
// answer, naming the file by input[0, name_length).
int web_copy(int at, int replace, std::size_t count, std::size_t name_length);
int web_move(int at, std::size_t count, std::size_t name_length);
int web_remove(std::size_t count, std::size_t name_length);
// The name is input[name_length, name_length + length).
int web_rename(int index, std::size_t name_length, std::size_t length);
int web_new_file(void);
// A file of one new arrangement, the one web_typed tries texts on: the page draws its view on it
// while it waits for the first file.
int web_blank_file(void);
// The difference of arrangement first of buffer 0 and second of buffer 1 as JSON; its length.
int web_compare(int first, int second, std::size_t name_length);
// The value of the member input[name_length, name_length + length) of buffer 1's second taken
// into buffer 0's first.
int web_take(int first, int second, std::size_t name_length, std::size_t length);
}
