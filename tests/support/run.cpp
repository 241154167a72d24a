/*
 * Runs a program as a child process and gathers what it wrote and how it ended into a Run.
 * run_program lists the redirections as spawn actions, spawns the child, feeds the pipe if there
 * is one, empties the terminal if there is one, waits, and reads the other output back from files
 * in its own TempDir. A terminal is emptied before the wait, because a child blocked on a full one
 * could not exit. A child that cannot be started throws; one that fails shows it in status.
 */
#include "tests/support/run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX has us declare it

namespace arrdump::test {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/arrdump-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const fixture::Bytes& bytes) const {
    std::string written = file(name);
    fixture::write(written, bytes);
    return written;
}

Run run_arrdump(const std::vector<std::string>& args, const RunOptions& options) {
    return run_program(ARRDUMP_BINARY, args, options);
}

namespace {

// A pseudo-terminal whose other end the child writes to: raw, so that out holds the bytes as
// they were written, line breaks untranslated.
struct Terminal {
    int master = -1;
    int slave = -1;

    Terminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode{};
        if (slave < 0 || tcgetattr(slave, &mode) != 0) throw std::runtime_error("no terminal");
        cfmakeraw(&mode);
        tcsetattr(slave, TCSANOW, &mode);
    }
    ~Terminal() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Everything written until the child's end closes (read gives EIO then).
    std::string drain() {
        // Call this after the spawn: while this process holds the slave open, the master never
        // reports the end and read would block. The -1 keeps the destructor from closing the same
        // number again.
        close(slave);
        slave = -1;
        std::string text;
        char buffer[4096];
        // An interrupted read leaves n at -1, so nothing is appended and the loop tries again; 0
        // or another error ends it.
        for (ssize_t n = 0;
             (n = read(master, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
            if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
};

} // namespace

Run run_program(const std::string& program, const std::vector<std::string>& args,
                const RunOptions& options) {
    const TempDir dir;
    const std::string out_path =
        options.stdout_file.empty() ? dir.file("out") : options.stdout_file;
    const std::string err_path = dir.file("err");

    std::vector<std::string> words{program};
    // The shell takes the word after its script as $0 and the rest as $@, and the quotes keep
    // arguments with spaces whole. exec puts the program in the shell's place, so the pid waited
    // for and the signal that ends it are the program's own.
    if (options.memory_limit_kib > 0)
        words = {"/bin/sh", "-c",
                 "ulimit -v " + std::to_string(options.memory_limit_kib) + " && exec \"$0\" \"$@\"",
                 program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here until the spawn;
    // the extra place is for the closing null.
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int feed[2] = {-1, -1};
    int input = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdin_pipe) {
        if (pipe(feed) != 0) throw std::runtime_error("pipe failed");
        // The child must close feed[1] as well, or it would hold a writer to its own input open
        // and never see the end.
        posix_spawn_file_actions_adddup2(&actions, feed[0], 0);
        posix_spawn_file_actions_addclose(&actions, feed[0]);
        posix_spawn_file_actions_addclose(&actions, feed[1]);
    } else {
        // Opened here, so that the child inherits the position.
        input = open(options.stdin_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (input < 0 || lseek(input, static_cast<off_t>(options.stdin_offset), SEEK_SET) < 0)
            throw std::runtime_error("cannot open " + options.stdin_file);
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    }
    // Actions run in the order they were added, so a relative stdout_file is opened inside this
    // directory, whereas stdin_file was already opened from this process's own.
    if (!options.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
    std::optional<Terminal> terminal;
    if (options.stdout_terminal) {
        terminal.emplace();
        posix_spawn_file_actions_adddup2(&actions, terminal->slave, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The child gets the default SIGPIPE even though this process ignores it while feeding.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without this flag the signal set has no effect, and a SIGPIPE ignored here would stay
    // ignored across exec.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (input >= 0) close(input);
    if (spawned != 0) throw std::runtime_error("cannot start " + words[0]);

    if (options.stdin_pipe) {
        // With this copy left open, a write to a child that has gone would not fail, and could
        // block once the pipe is full.
        close(feed[0]);
        const auto previous = std::signal(SIGPIPE, SIG_IGN);
        const fixture::Bytes& bytes = *options.stdin_pipe;
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::write(feed[1], bytes.data() + sent, bytes.size() - sent);
            if (n <= 0) break; // the reader gave up
            sent += static_cast<std::size_t>(n);
        }
        close(feed[1]);
        std::signal(SIGPIPE, previous);
    }

    Run run;
    if (terminal) run.out = terminal->drain();
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    if (options.stdout_file.empty() && !terminal) run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

} // namespace arrdump::test
