// arrdump PATH: the dump of the arrangement file at PATH, where a PATH of "-" is standard input.
#include "cli/input.hpp"
#include "cli/program.hpp"
#include "cli/terminal.hpp"
#include "dump/dump.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace {

using instrument::ArrangementReader;

// A name's control bytes would reach a terminal as commands; anywhere else the dump is exact.
arrdump::Names names() {
    return cli::is_terminal(stdout) ? arrdump::Names::for_terminal : arrdump::Names::as_stored;
}

// Whole, or a file not dumped whole or output lost: the lines that say so are out already.
int exit_status(const instrument::Expected<void, arrdump::DumpFailure>& dumped) {
    return dumped ? cli::exit_success : cli::exit_failure;
}

// Input that cannot seek is dumped from memory, exactly as the same bytes in a file would be.
int dump_unseekable(const char* path, std::FILE* input) {
    cli::Input bytes;
    if (const std::string line = bytes.read(input, cli::pipe_limit).line(path); !line.empty())
        return cli::fail(line);
    const std::string_view held = bytes.bytes();
    return exit_status(arrdump::dump_arrangement_file(
        path,
        ArrangementReader::open(
            std::span(reinterpret_cast<const std::uint8_t*>(held.data()), held.size())),
        stdout, stderr, names()));
}

constexpr std::size_t input_buffer_size = std::size_t{64} * 1024;

int run(int argc, char** argv) {
    // The dump hands the stream writes of 64 KiB of its own: through stdio's buffer every byte
    // would be copied once more (and through its 4 KiB, a large file's 30 MB took 7,479 writes).
    // A terminal keeps its line buffering.
    if (!cli::is_terminal(stdout)) std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) return cli::exit_usage;
    const char* path = argv[1];
    const cli::InputFile input(path);
    if (input.stream() == nullptr) return cli::fail(cli::errno_line(path, input.error()));
    if (!cli::can_seek(input.stream())) return dump_unseekable(path, input.stream());
    // Records are read one at a time: through stdio's 4 KiB, a large file took 1,050 reads.
    static char input_buffer[input_buffer_size];
    std::setvbuf(input.stream(), input_buffer, _IOFBF, input_buffer_size);
    return exit_status(arrdump::dump_arrangement_file(path, ArrangementReader::open(input.stream()),
                                                      stdout, stderr, names()));
}

} // namespace

int main(int argc, char** argv) { return cli::guarded("arrdump", run, argc, argv); }
