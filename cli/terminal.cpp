/*
 * Asks the system about the descriptor behind a stdio stream.
 */
#include "cli/terminal.hpp"

#include <unistd.h>

namespace cli {

// A bad descriptor gives 0 too, so counts as no terminal.
bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

} // namespace cli
