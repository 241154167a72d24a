// The library from several threads at once, through its public headers: saves of distinct files
// in one folder, the signal cleanup of every temporary file that they make, new files created
// side by side, the checks and the labels, and the converters' texts. Each thread's results
// must be what the same call gives alone. CI runs these under ThreadSanitizer as well.
#include "instrument/arrangement_file.hpp"
#include "instrument/instrument.hpp"
#include "instrument/storage.hpp"
#include "tests/support/run.hpp"

#include "fixture/fixture.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fx = arrdump::fixture;
using arrdump::test::read_file;
using arrdump::test::TempDir;

constexpr int threads = 8;

// Runs body(0) to body(threads - 1), each on a thread of its own, all started together.
void at_once(const std::function<void(int)>& body) {
    std::atomic<int> waiting{threads};
    std::vector<std::thread> running;
    running.reserve(threads);
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            body(t);
        });
    for (std::thread& thread : running)
        thread.join();
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

instrument::ArrangementFile parsed(const fx::Bytes& bytes) {
    auto file = instrument::ArrangementFile::parse(bytes);
    if (!file) throw std::runtime_error("the fixture does not parse");
    return *std::move(file);
}

std::string as_text(const fx::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(Threads, SavesOfDistinctFilesInOneFolderKeepTheirOwnBytes) {
    const TempDir dir;
    constexpr int rounds = 20;
    // Two contents a thread, so that each round replaces what the one before wrote.
    std::vector<std::vector<fx::Bytes>> contents(threads);
    for (int t = 0; t < threads; ++t)
        for (int version = 0; version < 2; ++version)
            contents[t].push_back(fx::encode(fx::collection_file(2 * t + version, 16)));
    std::vector<std::string> failures(threads);
    at_once([&](int t) {
        const std::string path = dir.file("file" + std::to_string(t) + ".arr");
        for (int round = 0; round < rounds; ++round) {
            const auto saved = instrument::save(path, parsed(contents[t][round % 2]));
            if (!saved && failures[t].empty())
                failures[t] = instrument::message(path, saved.error());
        }
    });
    std::vector<std::string> expected;
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
        const std::string name = "file" + std::to_string(t) + ".arr";
        // Compared as a whole: a mismatch of kilobytes would say nothing more than its name.
        EXPECT_TRUE(read_file(dir.file(name)) == as_text(contents[t][(rounds - 1) % 2]))
            << name << " holds other bytes";
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected) << "a temporary file or a lock was left";
}

// A child whose threads save large files over and over until a signal ends it: whatever
// temporaries exist then, the signal takes all of them away.
TEST(Threads, ASignalTakesAwayTheTemporaryOfEveryThread) {
    // About 280 KB: while eight threads write and sync files of that size, some temporary
    // file nearly always exists.
    const fx::Bytes large = fx::encode(fx::plain_file(2000));
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        const TempDir dir;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            std::vector<std::thread> savers;
            savers.reserve(threads);
            std::atomic<int> started{0};
            for (int t = 0; t < threads; ++t)
                savers.emplace_back([&, t] {
                    const std::string path = dir.file("file" + std::to_string(t) + ".arr");
                    const std::string_view bytes(reinterpret_cast<const char*>(large.data()),
                                                 large.size());
                    for (bool told = false;; told = true) {
                        if (!instrument::replace_file(path, bytes)) _exit(3);
                        if (!told && started.fetch_add(1) + 1 == threads &&
                            write(ready[1], "x", 1) != 1)
                            _exit(4);
                    }
                });
            for (std::thread& saver : savers)
                saver.join();
            _exit(0);
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child's saves failed";
        close(ready[0]);
        usleep(50 * 1000);
        kill(child, signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        for (const std::string& name : names_in(dir.path()))
            EXPECT_FALSE(instrument::is_scratch_name(name)) << name << " was left";
    }
}

TEST(Threads, NewFilesOfDistinctNamesInOneFolderDoNotConflict) {
    const TempDir dir;
    std::vector<instrument::EditLock> locks(threads);
    std::vector<std::string> failures(threads);
    std::atomic<int> holding{0};
    at_once([&](int t) {
        const std::string path = dir.file("NEW" + std::to_string(t) + ".ARR");
        if (auto locked = locks[t].acquire(path, {false, {}}); !locked)
            failures[t] = instrument::message(path, locked.error());
        // Every lock is held at once before any is let go.
        holding.fetch_add(1);
        while (holding.load() < threads)
            std::this_thread::yield();
        if (failures[t].empty()) {
            if (auto saved = instrument::save(path, instrument::ArrangementFile{}, locks[t]);
                !saved)
                failures[t] = instrument::message(path, saved.error());
        }
        locks[t].release();
    });
    std::vector<std::string> expected;
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
        expected.push_back("NEW" + std::to_string(t) + ".ARR");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected) << "a temporary file or a lock was left";
}

// A file whose records go through the converters' texts: styles P11 to P68 and a program
// without a text, each at another slot, so that two such files give different findings.
fx::Bytes coded_file(int count, int shift) {
    fx::ArrangementFile file = fx::plain_file(count);
    for (int i = 0; i < count; ++i) {
        auto& record = file.records[static_cast<std::size_t>(i)];
        record.style = static_cast<std::uint16_t>((i + shift) % 48);
        record.tracks[static_cast<std::size_t>(i % 8)].program =
            static_cast<std::uint16_t>(0x240 + (i + shift) % 64);
        if ((i + shift) % 5 == 0) record.fill1_change = 20;
        if ((i + shift) % 7 == 0) file.names[static_cast<std::size_t>(i)] = "Other";
    }
    return fx::encode(file);
}

std::vector<std::string> findings(const fx::Bytes& bytes) {
    std::vector<std::string> lines;
    for (const instrument::Finding& finding : instrument::verify(bytes))
        lines.push_back(instrument::message("f", finding));
    return lines;
}

TEST(Threads, ChecksAndLabelsGiveEachThreadItsOwnText) {
    // Counts below and above 128, where labels repeat and positions stand in for them.
    std::vector<fx::Bytes> files;
    std::vector<std::vector<std::string>> expected;
    for (int t = 0; t < threads; ++t) {
        files.push_back(coded_file(t % 2 == 0 ? 40 : 200, 3 * t));
        expected.push_back(findings(files.back()));
        ASSERT_FALSE(expected.back().empty());
    }
    std::vector<std::vector<std::string>> labels(threads);
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < 300; ++i)
            labels[t].push_back(instrument::position_label(i, 129 + 50 * t));
    std::vector<int> wrong(threads, 0);
    at_once([&](int t) {
        for (int round = 0; round < 30; ++round) {
            wrong[t] += findings(files[t]) != expected[t] ? 1 : 0;
            for (int i = 0; i < 300; ++i)
                wrong[t] += instrument::position_label(i, 129 + 50 * t) != labels[t][i] ? 1 : 0;
        }
    });
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// A converter's text is its thread's: another thread's call with another value leaves it.
TEST(Threads, ConvertersTextsStayTheirThreads) {
    const struct {
        const char* name;
        std::function<const char*(int)> text;
    } converters[] = {
        {"slot_text", [](int v) { return instrument::slot_text(static_cast<std::int16_t>(v)); }},
        {"style_text", [](int v) { return instrument::style_text(static_cast<std::int16_t>(v)); }},
        {"note_text", [](int v) { return instrument::note_text(static_cast<std::int16_t>(v)); }},
        {"pan_text", [](int v) { return instrument::pan_text(static_cast<std::int16_t>(v)); }},
        {"wrap_text", [](int v) { return instrument::wrap_text(static_cast<std::int16_t>(v)); }},
        {"duration_text",
         [](int v) { return instrument::zero_based_duration_text(static_cast<std::uint16_t>(v)); }},
        {"panel_mode_text",
         [](int v) { return instrument::panel_mode_text(static_cast<std::int16_t>(v)); }},
        {"chord_text",
         [](int v) {
             return instrument::chord_text(
                 static_cast<std::uint16_t>(v % 21), static_cast<std::uint16_t>(v % 128),
                 static_cast<std::int16_t>(v % 12), static_cast<std::int16_t>((v + 5) % 12));
         }},
    };
    for (const auto& converter : converters) {
        // Each thread its own values, 0 to 99 apart from the others'.
        std::vector<std::vector<std::string>> alone(threads);
        for (int t = 0; t < threads; ++t)
            for (int v = 0; v < 100; ++v)
                alone[t].emplace_back(converter.text(100 * t + v));
        std::vector<int> wrong(threads, 0);
        at_once([&](int t) {
            for (int round = 0; round < 200; ++round)
                for (int v = 0; v < 100; ++v)
                    wrong[t] += converter.text(100 * t + v) != alone[t][v] ? 1 : 0;
        });
        for (int t = 0; t < threads; ++t)
            EXPECT_EQ(wrong[t], 0) << converter.name << ", thread " << t;
    }
}

} // namespace
