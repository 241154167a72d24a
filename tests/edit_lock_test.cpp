// cli::EditLock with cli::replace_file, as an editing command uses them: processes that each
// read a file, change it and replace it, all at once, lose none of each other's changes, also
// while the file does not exist yet and through a symbolic link.
#include "cli/output.hpp"
#include "tests/support/run.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using arrdump::test::read_file;
using arrdump::test::TempDir;

constexpr int processes = 6;
constexpr int rounds = 25;

// Adds one to the number that path holds (none: 0), as often as rounds says; the exit status
// tells whether every step went well.
[[noreturn]] void count(const std::string& path) {
    for (int round = 0; round < rounds; ++round) {
        cli::EditLock lock;
        if (!lock.acquire(path)) _exit(1);
        const std::string text = read_file(path);
        const int value = text.empty() ? 0 : std::stoi(text);
        usleep(200); // room for another run to come between the reading and the writing
        if (!cli::replace_file(path, std::to_string(value + 1))) _exit(2);
    }
    _exit(0);
}

void count_at_once(const std::string& path) {
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) count(path);
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

TEST(EditLock, LosesNoChangeOfRunsAtOnce) {
    const TempDir dir;
    const std::string path = dir.file("count");
    count_at_once(path); // made by the first run that gets the lock
    EXPECT_EQ(read_file(path), std::to_string(processes * rounds));
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink("count", link.c_str()), 0);
    count_at_once(link);
    EXPECT_EQ(read_file(path), std::to_string(2 * processes * rounds));
}

TEST(EditLock, RefusesWhatItCannotLock) {
    const TempDir dir;
    cli::EditLock lock;
    const std::string missing_folder = dir.file("none/file");
    EXPECT_EQ(lock.acquire(missing_folder).error, missing_folder + ": No such file or directory");
    EXPECT_FALSE(lock.held());
    const std::string loop = dir.file("loop");
    ASSERT_EQ(symlink("loop", loop.c_str()), 0);
    EXPECT_EQ(lock.acquire(loop).error, loop + ": the symbolic links lead round in a loop");
    EXPECT_TRUE(lock.acquire(dir.file("new")));
    EXPECT_TRUE(lock.held());
}

} // namespace
