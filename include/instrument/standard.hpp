// The language standard that the library's headers are written in, checked before anything of
// them is read: an older one gets the line that says so, not a cascade of errors from inside.
#pragma once

// MSVC keeps __cplusplus at 199711L unless /Zc:__cplusplus is given; _MSVC_LANG tells its standard.
#if defined(_MSVC_LANG) ? _MSVC_LANG < 202002L : __cplusplus < 202002L
#error "the instrument library needs C++20: compile with -std=c++20 (MSVC: /std:c++20)"
// GCC and Clang go on behind #error; a missing header stops them there.
#include <instrument-needs-cxx20>
#endif
