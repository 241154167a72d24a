// The dump's text as the tests expect it: the head, the count line, labels, and the listing and
// records of fixture::plain_file.
#pragma once

#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace arrdump::test {

inline std::string head(const std::string& path) {
    return "\nZEVA ARRANGEMENT file " + path + "\n\n";
}

inline std::string count_line(int count) {
    return std::to_string(count) + " ARRANGEMENT NAMES: \n";
}

// The label of the record at index, as the title line gives it: bits 6 and 8 pick the bank,
// bit 9 the drums (with bit 6 or 8 as well, no bank at all), and the low six bits the group
// of eight and the place in it. Index 128 is A11 again.
inline std::string label(int index) {
    const std::string group = std::to_string(index / 8 % 8 + 1);
    const std::string place = std::to_string(index % 8 + 1);
    switch (index & 0x340) {
    case 0x000: return "A" + group + place;
    case 0x040: return "B" + group + place;
    case 0x100: return "C" + group + place;
    case 0x140: return "D" + group + place;
    case 0x200: return "Dr" + place;
    default: return "??" + place;
    }
}

inline std::string right_aligned(const std::string& text, std::size_t width) {
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

// The body that every record of fixture::plain_file prints below its title line.
inline const std::string plain_body = R"(STYLE: P11
variation: 00
intro: 00
kbdassign: 00
split: 3C
octave: 00
transpose: 00
DRUM: 1
TEMPO: 120
SPLIT: C4
Default drum mapping: Var1=1 Var2=2 Var3=3 Var4=4 
reserved: 00 00 00 00 
Variation change on Fill1: OFF
Variation change on Fill2: OFF
DRUM: A11   V100 CNT    C=0  D=0 OCT=0 wrap-around=STY    output=INT
PERC: A11   V100 CNT    C=0  D=0 OCT=0 wrap-around=STY    output=INT
BASS: A11   V100 CNT    C=0  D=0 OCT=0 wrap-around=STY    output=INT
ACC1: A11   V100 CNT    C=0  D=0 OCT=0 wrap-around=STY    output=INT
ACC2: A11   V100 CNT    C=0  D=0 OCT=0 wrap-around=STY    output=INT
ACC3: A11   V100 CNT    C=0  D=0 OCT=0 wrap-around=STY    output=INT
KBD1: A11   V100 CNT    C=0  D=0 OCT=0 wrap-around=STY    output=INT
  Vel. Window:  1...127
KBD2: A11   V100 CNT    C=0  D=0 OCT=0 wrap-around=STY    output=INT
  Vel. Window:  1...127
)";

// The count line and the listing of fixture::plain_file's names "Arr 0", "Arr 1" ...: at most
// 64, four a line, without the closing line break.
inline std::string plain_listing(int count, int listed) {
    std::string text = count_line(count);
    for (int i = 0; i < listed; ++i) {
        text += "  " + right_aligned(label(i), 4) + "  " +
                right_aligned("Arr " + std::to_string(i), 10);
        if (i % 4 == 3) text += "\n";
    }
    return text;
}

inline std::string plain_records(int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i)
        text += "ARRANGMENT  " + right_aligned(label(i), 4) + "  " +
                right_aligned("Arr " + std::to_string(i), 10) + "\n" + plain_body;
    return text;
}

// What a run must print on each stream, and its exit status.
struct Expected {
    std::string out;
    std::string err;
    int status;
};

inline void expect_result(const Run& run, const Expected& expected) {
    EXPECT_EQ(run.out, expected.out);
    EXPECT_EQ(run.err, expected.err);
    EXPECT_EQ(run.status, expected.status);
}

inline Expected rejected(const std::string& path) {
    return {"", path + " is not a ZEVA arr file\n", 1};
}

inline Expected dumped(const std::string& path, const std::string& listing_and_records) {
    return {head(path) + listing_and_records, "", 0};
}

inline Expected truncated(const std::string& path, const std::string& printed, int read,
                          int count) {
    return {head(path) + printed,
            path + " is truncated: " + std::to_string(read) + " of " + std::to_string(count) +
                " arrangements read\n",
            1};
}

inline Expected unreachable(const std::string& path, int count, const std::string& offset) {
    return {head(path) + count_line(count),
            path + " is damaged: the name table at offset " + offset + " cannot be reached\n", 1};
}

} // namespace arrdump::test
