// The page's calls over whole files (web/library.cpp), declared for the native build, whose
// tests call them as the page does through WebAssembly. Files go in through buffers 0 and 1
// (web_buffer), texts through web_text_in(), indexes of arrangements through web_indexes();
// an answer is a text in web_answer(), a changed file the bytes of buffer 0.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Room for a file of size bytes in buffer which (0 or 1); its bytes and size.
std::uint8_t* web_buffer(int which, std::size_t size);
std::uint8_t* web_buffer_data(int which);
std::size_t web_buffer_size(int which);
// 512 bytes for texts: a field's or a file's name, then the text that goes with it.
char* web_text_in();
const char* web_answer();
std::size_t web_answer_size();
// Room for count indexes of arrangements.
int* web_indexes(std::size_t count);

// The typed text of the field named text_in[0, field_length) as the instrument shows it: 1 and
// that text, or 0 and why not (for a name).
int web_typed(std::size_t field_length, std::size_t length);
// A note number's text (C4 for 60); the length of the answer.
int web_note_text(int value);
// The header's count of arrangements in buffer which; -1 for no arrangement file.
int web_count(int which);
// Every arrangement of buffer which as JSON, with the tracks' program, volume and pan when
// tracks is not 0; the length of the answer, or -1.
int web_list(int which, int tracks);
// The positions from from up to to where buffers 0 and 1 differ, as a JSON array.
int web_changed(int from, int to);

// The operations: 0 when done (buffer 0 holds the changed file), -1 with the message in the
// answer, naming the file by text_in[0, name_length).
int web_copy(int at, int replace, std::size_t count, std::size_t name_length);
int web_move(int at, std::size_t count, std::size_t name_length);
int web_remove(std::size_t count, std::size_t name_length);
int web_swap(int first, int second, std::size_t name_length);
int web_rename(int index, std::size_t name_length, std::size_t length);
int web_new_file(void);
// The difference of arrangement first of buffer 0 and second of buffer 1 as JSON; its length.
int web_compare(int first, int second, std::size_t name_length);
// The value of the member text_in[name_length, name_length + length) of buffer 1's second
// taken into buffer 0's first.
int web_take(int first, int second, std::size_t name_length, std::size_t length);
}
