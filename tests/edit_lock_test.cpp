// instrument/storage.hpp as a program uses it: processes that each lock, read, change and replace
// a file, all at once, lose none of each other's changes, also while the file does not exist yet
// and through a symbolic link; the lock refuses at once or says that it waits; a new name locks
// only itself; a FIFO is written as cat writes it; load, edit and save of arrangement files, and
// the names that walks pass over.
#include "instrument/storage.hpp"
#include "tests/support/run.hpp"

#include "fixture/fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace {

namespace fx = arrdump::fixture;
using arrdump::test::read_file;
using arrdump::test::TempDir;

constexpr int processes = 6;
constexpr int rounds = 25;

// Adds one to the number that path holds (none: 0), as often as rounds says; the exit status
// tells whether every step went well.
[[noreturn]] void count(const std::string& path) {
    for (int round = 0; round < rounds; ++round) {
        instrument::EditLock lock;
        if (!lock.acquire(path)) _exit(1);
        const std::string text = read_file(path);
        const int value = text.empty() ? 0 : std::stoi(text);
        usleep(200); // room for another run to come between the reading and the writing
        if (!instrument::replace_file(path, std::to_string(value + 1))) _exit(2);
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
    instrument::EditLock lock;
    const std::string missing_folder = dir.file("none/file");
    EXPECT_EQ(instrument::message(missing_folder, lock.acquire(missing_folder).error()),
              missing_folder + ": No such file or directory");
    EXPECT_FALSE(lock.held());
    const std::string loop = dir.file("loop");
    ASSERT_EQ(symlink("loop", loop.c_str()), 0);
    EXPECT_EQ(instrument::message(loop, lock.acquire(loop).error()),
              loop + ": the symbolic links lead round in a loop");
    EXPECT_TRUE(lock.acquire(dir.file("new")));
    EXPECT_TRUE(lock.held());
}

// A child that holds the lock on path for a while; returns once it holds it.
pid_t hold_lock(const std::string& path, int milliseconds) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        instrument::EditLock lock;
        if (!lock.acquire(path)) _exit(1);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        usleep(static_cast<useconds_t>(milliseconds) * 1000);
        _exit(0);
    }
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) return -1;
    close(ready[0]);
    close(ready[1]);
    return child;
}

TEST(EditLock, RefusesAtOnceOrSaysOnceThatItWaits) {
    const TempDir dir;
    const std::string path = dir.write("gig.arr", {1});
    pid_t child = hold_lock(path, 300);
    ASSERT_GT(child, 0);
    instrument::EditLock lock;
    const auto refused = lock.acquire(path, {false, {}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, instrument::EditError::Kind::busy);
    EXPECT_EQ(instrument::message(path, refused.error()),
              path + ": another edit of it has not finished");
    EXPECT_FALSE(lock.held());
    int told = 0;
    EXPECT_TRUE(lock.acquire(path, {true, [&] { ++told; }}));
    EXPECT_EQ(told, 0) << "said that it waited for less than a second";
    lock.release();
    waitpid(child, nullptr, 0);

    child = hold_lock(path, 1500);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(lock.acquire(path, {true, [&] { ++told; }}));
    EXPECT_EQ(told, 1);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(instrument::waiting_message("gig.arr"),
              "waiting for another edit of gig.arr to finish");
}

// Like count, but the file is taken away at 3, and done counts how often: so that runs keep
// meeting a name that does not exist, while others wait on the file that was there.
[[noreturn]] void count_and_clear(const std::string& path, const std::string& done) {
    for (int round = 0; round < rounds; ++round) {
        instrument::EditLock lock;
        if (!lock.acquire(path)) _exit(1);
        const std::string text = read_file(path);
        const int value = (text.empty() ? 0 : std::stoi(text)) + 1;
        usleep(200);
        if (value < 3) {
            if (!instrument::replace_file(path, std::to_string(value))) _exit(2);
            continue;
        }
        // The file goes last: from then on its name is free for the next run.
        const std::string cleared = read_file(done);
        if (!instrument::replace_file(done, std::to_string(std::stoi(cleared) + 1)) ||
            unlink(path.c_str()) != 0)
            _exit(3);
    }
    _exit(0);
}

// Creating a file locks its name alone: another name of the folder is free meanwhile, the same
// one is refused in words of its own (or waited for), and nothing is left behind; a lock file
// that a killed edit left is used again, and one taken away while others wait for it sends
// them on to the file or to the next lock file, so that no two hold the name at once.
TEST(EditLock, ANewNameLocksOnlyItself) {
    const TempDir dir;
    const std::string path = dir.file("NEW.ARR");
    pid_t child = hold_lock(path, 1500);
    ASSERT_GT(child, 0);
    instrument::EditLock other;
    EXPECT_TRUE(other.acquire(dir.file("OTHER.ARR"), {false, {}}));
    other.release();
    instrument::EditLock lock;
    const auto refused = lock.acquire(path, {false, {}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, instrument::EditError::Kind::busy);
    EXPECT_EQ(instrument::message(path, refused.error()),
              path + ": another edit is creating NEW.ARR");
    int told = 0;
    EXPECT_TRUE(lock.acquire(path, {true, [&] { ++told; }}));
    EXPECT_EQ(told, 1);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(instrument::save(path, instrument::ArrangementFile{}, lock));
    lock.release();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"NEW.ARR"});
    // The name's lock is the file's own once it exists.
    child = hold_lock(path, 300);
    ASSERT_GT(child, 0);
    EXPECT_EQ(instrument::message(path, lock.acquire(path, {false, {}}).error()),
              path + ": another edit of it has not finished");
    waitpid(child, nullptr, 0);

    const std::string left = dir.write(".LEFT.ARR.lock~", {}); // as a SIGKILL leaves it
    EXPECT_TRUE(lock.acquire(dir.file("LEFT.ARR"), {false, {}}));
    lock.release();
    EXPECT_FALSE(std::filesystem::exists(left));

    const std::string counted = dir.file("count");
    const std::string done = dir.file("done");
    fx::write(done, {'0'});
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        const pid_t counter = fork();
        ASSERT_GE(counter, 0);
        if (counter == 0) count_and_clear(counted, done);
        children.push_back(counter);
    }
    for (const pid_t counter : children) {
        int status = 0;
        ASSERT_EQ(waitpid(counter, &status, 0), counter);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::string rest = read_file(counted);
    EXPECT_EQ(3 * std::stoi(read_file(done)) + (rest.empty() ? 0 : std::stoi(rest)),
              processes * rounds);
    EXPECT_FALSE(std::filesystem::exists(dir.file(".count.lock~")));
}

// The bytes that a reader of the FIFO gets, opened once the save has waited a while.
void save_to_fifo(const std::string& fifo, const fx::Bytes& bytes) {
    const auto file = instrument::ArrangementFile::parse(bytes);
    ASSERT_TRUE(file);
    auto saved = std::async(std::launch::async, [&] { return instrument::save(fifo, *file); });
    // Made the process its own reader, the save would end at once, its bytes thrown away.
    ASSERT_EQ(saved.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "saved with no reader";
    const int reader = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string got;
    char chunk[4096];
    for (ssize_t n = 0; (n = read(reader, chunk, sizeof chunk)) > 0;)
        got.append(chunk, static_cast<std::size_t>(n));
    close(reader);
    const auto result = saved.get();
    EXPECT_TRUE(result) << instrument::message(fifo, result.error());
    EXPECT_TRUE(got == std::string(bytes.begin(), bytes.end()))
        << "the reader got " << got.size() << " of " << bytes.size() << " bytes";
}

TEST(Storage, AFifoIsWrittenAsCatWritesItWithNoLockOfItsOwn) {
    const TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Within a pipe's buffer and well beyond it.
    save_to_fifo(fifo, fx::encode(fx::demo()));
    save_to_fifo(fifo, fx::encode(fx::plain_file(600)));
    instrument::EditLock lock;
    instrument::EditLock second;
    EXPECT_TRUE(lock.acquire(fifo, {false, {}}));
    EXPECT_TRUE(lock.held());
    EXPECT_TRUE(second.acquire(fifo, {false, {}}));
}

TEST(Storage, LoadsEditsAndSavesAllOrNothing) {
    const TempDir dir;
    const std::string path =
        dir.write("gig.arr", arrdump::fixture::encode(arrdump::fixture::demo()));
    const auto changed = instrument::edit(
        path, [](instrument::ArrangementFile& file) { return file.set(0, "tempo", "126"); });
    ASSERT_TRUE(changed) << instrument::message(path, changed.error());
    const auto loaded = instrument::load(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)[0].record.tempo + instrument::tempo_offset, 126);
    const std::string before = read_file(path);
    const auto refused = instrument::edit(path, [](instrument::ArrangementFile& file) {
        if (auto set = file.set(0, "tempo", "100"); !set) return set;
        return file.set(1, "tempo", "300"); // the first change goes with the refusal
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(instrument::message(path, refused.error()), path + ": tempo: 300 is not in 30..285");
    EXPECT_EQ(read_file(path), before);

    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const auto protected_file = instrument::save(path, *loaded);
    ASSERT_FALSE(protected_file);
    EXPECT_EQ(instrument::message(path, protected_file.error()), path + " is write-protected");
    EXPECT_EQ(
        instrument::message(dir.file("none.arr"), instrument::load(dir.file("none.arr")).error()),
        dir.file("none.arr") + ": No such file or directory");
    const std::string text = dir.write("README.txt", {'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(instrument::message(text, instrument::load(text).error()),
              text + " is not a ZEVA arr file");
}

TEST(Storage, ScratchNamesAreTheOnesASaveMakesBeside) {
    for (const char* name : {".arrdump-123-0~", "gig.arr~", "gig.arr.~2~", ".gig.arr.lock~"})
        EXPECT_TRUE(instrument::is_scratch_name(name)) << name;
    for (const char* name : {"gig.arr", "", ".arrdump-123-0", "~gig.arr"})
        EXPECT_FALSE(instrument::is_scratch_name(name)) << name;
}

} // namespace
