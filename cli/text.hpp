// Text lines for people: names, paths and messages shown so that a line stays one line and no
// byte of a file's name reaches a terminal raw, and CSV cells that a spreadsheet cannot run.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// Every byte outside printable ASCII (0x20-0x7E) as \xNN, in pipes and on terminals alike. Its
// result holds only printable ASCII, so showing it again changes nothing.
std::string printable(std::string_view text);
// The same put behind to.
void append_printable(std::string& to, std::string_view text);

// A path as a message names it: printable, and in single quotes when it holds a blank, a quote
// inside written '\'' as a shell reads it back.
std::string shown_path(std::string_view path);

// line with the path that it begins with (as a reader's line does) shown as shown_path shows it.
std::string with_shown_path(std::string_view line, std::string_view path);

// "PROGRAM: LINE" and a line break on standard error, printable.
void say(std::string_view program, std::string_view line);

// A CSV field (RFC 4180): quoted where it holds a comma, a quote or a line break, and with a
// leading ' where it begins with = + - @, Tab or CR, which a spreadsheet would take for a
// formula.
std::string csv_field(std::string_view text);

} // namespace cli
