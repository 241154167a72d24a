// The dump of an arrangement file: its header line, name table and records as text.
#pragma once

#include "cli/program.hpp"
#include "instrument/arrangement.hpp"

#include <cstdio>
#include <optional>

namespace arrdump {

using cli::exit_failure;
using cli::exit_success;
using cli::exit_usage;

// How names are shown: byte for byte, or with their control bytes as '?' for a terminal.
enum class Names : bool { as_stored, for_terminal };

// Dumps the arrangement file that opened reads (or reports why it cannot) to out, reports
// failures on err under the name path, and returns the exit status.
int dump_arrangement_file(const char* path,
                          instrument::Expected<instrument::ArrangementReader> opened,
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
// The error line of a failure, as the dump reports it on err; gives the exit status.
int report(const instrument::ReadError& error, const char* path, std::FILE* err);

} // namespace arrdump
