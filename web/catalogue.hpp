// The page's catalogue (catalogue.js): the catalogue's own code (catalog/schema.hpp,
// catalog/seen.hpp) behind plain C functions, built as a WebAssembly of its own (arrcat.wasm)
// that the page loads with SQLite's only when a catalogue is opened. The page runs the SQL it
// answers through SQLite's WebAssembly: the schema, the questions and what a file's bytes
// record are the commands' own.
//
// Bytes and texts go in through web_catalog_input; every answer is a JSON text in
// web_catalog_answer(), its length returned.
#pragma once

#include <cstddef>

extern "C" {

// Room for an input of size bytes.
char* web_catalog_input(std::size_t size);
const char* web_catalog_answer();

// {"version":N,"migrations":[SQL, ...]}: the step at index N makes version N + 1 of version N.
int web_catalog_schema(void);
// The search typed in input[0, length) (UTF-8), in the library's one query grammar with the
// meaning of `arrtool where`'s options: name:TEXT (and a word or phrase alone) --name,
// style:S --style, tempo:LOW-HIGH --tempo, a column given twice meaning either.
// {"select":SQL,"places":SQL,"values":[...]}: the arrangements' statement with its values in
// order, and that of one arrangement's places (its content bound as ?1); or {"error":why}.
int web_catalog_query(std::size_t length);
// What a scan records of the file whose bytes are input[0, size):
// {"sha256":S,"fingerprint":S,"arrangements":N,"placements":[[position, label, name,
// "content" (the signed 64-bit key in decimal), style, tempo, split], ...]}; arrangements -1
// for no arrangement file. fingerprint is the source's (its first 64 KiB).
int web_catalog_seen(std::size_t size);
}
