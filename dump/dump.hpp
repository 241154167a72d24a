// The arrdump command: an arrangement file's header line, name table and records as text.
#pragma once

#include "instrument/arrangement.hpp"

#include <cstddef>
#include <cstdio>

namespace arrdump {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1; // unreadable, not an arrangement file, damaged, output lost
inline constexpr int exit_usage = 2;   // no path given

// Input that cannot seek is read whole into memory, up to this size.
inline constexpr std::size_t pipe_limit = std::size_t{64} << 20;

// Dumps the arrangement file that reader reads to out, reports failures on err under the name
// path, and returns the exit status.
int dump_arrangement_file(const char* path, instrument::ArrangementReader& reader, std::FILE* out,
                          std::FILE* err);

// The whole command line: "arrdump PATH", where a PATH of "-" is standard input.
int run(int argc, char** argv, std::FILE* out = stdout, std::FILE* err = stderr);

} // namespace arrdump
