// Texts quoted as the JSON form of arrangement files writes them, for every program that
// writes that form or values in it.
#pragma once

#include "instrument/standard.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace instrument::json_form {

// The room that one byte of input takes in a quoted text: "\u0000" is 6 bytes, and each is
// copied in a slot of 8.
inline constexpr std::size_t escaped_size = 8;

// Writes bytes as a quoted JSON text, each byte as the code point of its value (U+0000 to
// U+00FF), as names and the magic are written. out has room for 2 + escaped_size * size bytes;
// gives the end of what was written.
char* put_bytes_text(char* out, std::string_view bytes);
// The same for a text whose UTF-8 is kept, any byte outside a UTF-8 sequence taken as the code
// point of its value: paths and messages.
char* put_text(char* out, std::string_view text);
// Bytes as UTF-8 text, each byte the character of its code, as a quoted name holds them but
// unquoted and unescaped: a name's text for CSV, SQL and the like.
std::string bytes_as_text(std::string_view bytes);
// put_text and put_bytes_text into a string of their own.
std::string quoted(std::string_view text);
std::string quoted_bytes(std::string_view bytes);

} // namespace instrument::json_form
