/*
 * Builds each report as one string without a line break, choosing the wording by the kind of read
 * error and leaving the printing to the caller.
 */
#include "dump/messages.hpp"

#include <cstring>

namespace arrdump {

using instrument::ReadError;

// header matters only to the name table and truncation lines, records_read only to the latter;
// with 3 records read of 10 it ends "3 of 10 arrangements read".
std::string failure_line(std::string_view path, const ReadError& error,
                         const instrument::ArrHeader& header, int records_read) {
    std::string line(path);
    switch (error.kind) {
    case ReadError::Kind::not_arrangement_file: return line + " is not a ZEVA arr file";
    case ReadError::Kind::table_unreachable:
        return line + " is damaged: the name table at offset " +
               std::to_string(header.names_offset) + " cannot be reached";
    case ReadError::Kind::cut_short:
        return line + " is truncated: " + std::to_string(records_read) + " of " +
               std::to_string(instrument::arrangement_count(header)) + " arrangements read";
    // Leaves the switch for the errno line below, the one case that uses error_number.
    case ReadError::Kind::io_error: break;
    }
    return errno_line(path, error.error_number);
}

std::string errno_line(std::string_view path, int error_number) {
    // The text is copied at once, since a later strerror call may overwrite it.
    return std::string(path) + ": " + std::strerror(error_number);
}

std::string too_large_line(std::string_view path) {
    return std::string(path) + " is too large to read from a pipe";
}

std::string write_error_line(std::string_view program, int error_number) {
    return std::string(program) + ": write error: " + std::strerror(error_number);
}

} // namespace arrdump
