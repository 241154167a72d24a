// Tables of converter cases.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace arrdump::test {

struct Case {
    int value;
    const char* text;
};

inline std::int16_t s16(int value) { return static_cast<std::int16_t>(value); }
inline std::uint16_t u16(int value) { return static_cast<std::uint16_t>(value); }

// Runs a one-argument converter over a table, the value taken as the converter's argument type.
template <typename Arg, typename Converter>
void expect_texts(Converter convert, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(convert(static_cast<Arg>(c.value)), c.text);
    }
}

// Several unsigned one-argument converters, each with its own table.
struct Table {
    const char* (*convert)(std::uint16_t);
    std::vector<Case> cases;
};

inline void expect_tables(const std::vector<Table>& tables) {
    for (const Table& table : tables)
        for (const Case& c : table.cases) {
            SCOPED_TRACE(c.value);
            EXPECT_STREQ(table.convert(u16(c.value)), c.text);
        }
}

} // namespace arrdump::test
