#include "cli/output.hpp"

#include "cli/terminal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace cli {

namespace {

bool output_was_closed = false;

} // namespace

void hold_standard_descriptors() {
    for (int number = 0; number <= 2; ++number) {
        if (fcntl(number, F_GETFD) != -1 || errno != EBADF) continue;
        if (number == STDOUT_FILENO) output_was_closed = true;
        // The lowest free number: this one, since those below it are open by now.
        const int null = open("/dev/null", number == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != number) {
            dup2(null, number);
            close(null);
        }
    }
}

StandardOutput standard_output() {
    if (output_was_closed || fcntl(STDOUT_FILENO, F_GETFD) == -1) return StandardOutput::closed;
    return is_terminal(stdout) ? StandardOutput::terminal : StandardOutput::usable;
}

} // namespace cli
