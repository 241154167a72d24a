// Whether a command writes to a terminal (which a binary file must not reach, and whose
// control sequences a file's bytes must not send).
#pragma once

#include <cstdio>

namespace cli {

// Whether what is written to stream reaches a terminal.
bool is_terminal(std::FILE* stream);

} // namespace cli
