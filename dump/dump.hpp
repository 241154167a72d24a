// The arrdump command: an arrangement file's header line, name table and records as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace arrdump {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1; // unreadable, not an arrangement file, damaged, output lost
inline constexpr int exit_usage = 2;   // no path given

// Input that cannot seek is read whole into memory, up to this size.
inline constexpr std::size_t pipe_limit = std::size_t{64} << 20;

// Dumps the arrangement file open on stream to out, reports failures on err under the name path,
// and returns the exit status. The stream must be able to seek; it stays open.
int dump_arrangement_file(const char* path, std::FILE* stream, std::FILE* out, std::FILE* err);

// A read-only stream over size bytes that behaves as a regular file holding them: a seek past the
// end succeeds and the reads behind it give nothing; a seek before the start fails. The bytes
// must outlive the stream; fclose releases it.
std::FILE* open_memory_stream(const std::uint8_t* bytes, std::size_t size);

// The whole command line: "arrdump PATH", where a PATH of "-" is standard input.
int run(int argc, char** argv, std::FILE* out = stdout, std::FILE* err = stderr);

} // namespace arrdump
