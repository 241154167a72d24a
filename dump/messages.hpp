// The lines that report why a file was not read whole, without their line break. The dump and
// arr2json print the same line for the same file, so both take it from here.
#pragma once

#include "instrument/arrangement.hpp"

#include <string>
#include <string_view>

namespace arrdump {

// The line for a read that stopped: the system's message for an I/O error ("PATH: Is a
// directory"), "PATH is not a ZEVA arr file", the name table that cannot be reached (at the
// header's names_offset) or, for a short read, how many of the header's arrangements were read.
std::string failure_line(std::string_view path, const instrument::ReadError& error,
                         const instrument::ArrHeader& header, int records_read);
// "PATH: " and the system's message for error_number.
std::string errno_line(std::string_view path, int error_number);
// An input that cannot seek and holds more than pipe_limit bytes.
std::string too_large_line(std::string_view path);
// Standard output could not be written: "PROGRAM: write error: " and the system's message.
std::string write_error_line(std::string_view program, int error_number);

} // namespace arrdump
