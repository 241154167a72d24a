// The dump of an arrangement file: its header line, name table and records as text.
#pragma once

#include "instrument/arrangement.hpp"

#include <cstdio>
#include <optional>
#include <span>

namespace arrdump {

// How names are shown: byte for byte, or with their control bytes as '?' for a terminal.
enum class Names : bool { as_stored, for_terminal };

// A byte that a terminal may take as part of a command: 0x00-0x1F but the line break, 0x7F
// and 0x80-0x9F (C1, which some terminals act on as the 8-bit form of ESC sequences).
constexpr bool is_control(unsigned char byte) {
    return (byte < 0x20 && byte != '\n') || (byte >= 0x7F && byte <= 0x9F);
}
// Shows each control byte of text as '?', as ls shows a file name on a terminal.
void mask_controls(std::span<char> text);

// Why a dump did not end whole; both may hold.
struct DumpFailure {
    std::optional<instrument::ReadError> read; // the file: not one, damaged, cut short, unreadable
    int write_error = 0;                       // the errno of output that was not written
};

// Dumps the arrangement file that opened reads (or says why it cannot) to out, and flushes it;
// the lines that say what failed go to err, the reader's under the name path ("PATH is
// truncated: 1 of 3 arrangements read"), lost output as "arrdump: write error: ...". Whatever
// was decoded before a fault stays printed.
instrument::Expected<void, DumpFailure>
dump_arrangement_file(const char* path, instrument::Expected<instrument::ArrangementReader> opened,
                      std::FILE* out, std::FILE* err, Names names = Names::as_stored);

// The same dump in parts, for a reader that shows only the lines in view (the page): the
// parts that dump_arrangement_file prints, one by one.

// The lines before the records: the header line and the names' listing. What ends the dump
// there, if anything.
std::optional<instrument::ReadError> print_head(const char* path,
                                                instrument::ArrangementReader& reader,
                                                std::FILE* out, Names names = Names::as_stored);
// The part of the record at index: its title line and its block. Prints nothing and gives the
// read error when the record cannot be read.
std::optional<instrument::ReadError> print_record(instrument::ArrangementReader& reader, int index,
                                                  std::FILE* out, Names names = Names::as_stored);

// How far the dump goes behind print_head's answer: the records it prints, from the first,
// and the failure reported behind them, if any.
struct Extent {
    int records;
    std::optional<instrument::ReadError> failure;
};
Extent dump_extent(instrument::ArrangementReader& reader,
                   const std::optional<instrument::ReadError>& head);
// The error line of a failure, as the dump reports it on err.
void report(const instrument::ReadError& error, const char* path, std::FILE* err);

} // namespace arrdump
