// The bundled example: its bytes come from the fixture writer, its text is its exact dump.
#include "fixture/fixture.hpp"
#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string source_dir = ARRDUMP_SOURCE_DIR;

TEST(Example, IsWhatTheFixtureWriterWrites) {
    const auto bytes = arrdump::fixture::encode(arrdump::fixture::demo());
    EXPECT_EQ(arrdump::test::read_file(source_dir + "/examples/demo.arr"),
              std::string(bytes.begin(), bytes.end()))
        << "write it anew with: make_fixture demo examples/demo.arr";
}

TEST(Example, DumpsAsItsText) {
    arrdump::test::RunOptions options;
    options.directory = source_dir;
    const auto run = arrdump::test::run_arrdump({"examples/demo.arr"}, options);
    EXPECT_EQ(run.out, arrdump::test::read_file(source_dir + "/examples/demo.txt"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

} // namespace
