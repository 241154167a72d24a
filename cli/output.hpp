// The commands' standard output: open, and no terminal where a binary file would go. Files are
// written through the library (instrument/storage.hpp), which every writer shares.
#pragma once

namespace cli {

// Call first in a command that writes to standard output, before it opens anything: any of
// descriptors 0 to 2 that it was started without gets /dev/null, so that no file opened later
// takes that number and is taken for the stream; standard_output() tells that it was missing.
void hold_standard_descriptors();

// Whether standard output can take a binary file: not when the command was started without it
// (or it is closed now), nor when it is a terminal.
enum class StandardOutput { usable, closed, terminal };
StandardOutput standard_output();

} // namespace cli
