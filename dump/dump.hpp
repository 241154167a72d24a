// The dump of an arrangement file: its header line, name table and records as text.
#pragma once

#include "cli/program.hpp"
#include "instrument/arrangement.hpp"

#include <cstdio>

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

} // namespace arrdump
