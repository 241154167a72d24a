// The dump of the largest file the format allows, and of one record, written to /dev/null.
#include "dump/arrangement.hpp"
#include "dump/dump.hpp"
#include "fixture/fixture.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// A file written by the fixture writer once, removed when the benchmarks end.
class FixtureFile {
  public:
    explicit FixtureFile(const arrdump::fixture::ArrangementFile& file)
        : path_(std::filesystem::temp_directory_path() /
                ("arrdump-bench-" + std::to_string(getpid()) + "-" + std::to_string(serial_++))),
          bytes_(arrdump::fixture::encode(file)) {
        arrdump::fixture::write(path_, bytes_);
    }
    ~FixtureFile() { std::filesystem::remove(path_); }
    FixtureFile(const FixtureFile&) = delete;
    FixtureFile& operator=(const FixtureFile&) = delete;

    const std::string& path() const { return path_; }
    std::size_t size() const { return bytes_.size(); }

  private:
    static inline int serial_ = 0;
    std::string path_;
    arrdump::fixture::Bytes bytes_;
};

void dump_file(benchmark::State& state, const FixtureFile& file) {
    std::FILE* out = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        std::FILE* in = std::fopen(file.path().c_str(), "rb");
        if (in == nullptr ||
            arrdump::dump_arrangement_file(file.path().c_str(), in, out, stderr) != 0)
            state.SkipWithError("the dump failed");
        if (in != nullptr) std::fclose(in);
    }
    std::fclose(out);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}

void dump_largest(benchmark::State& state) {
    static const FixtureFile largest(arrdump::fixture::largest());
    dump_file(state, largest);
}
BENCHMARK(dump_largest)->Unit(benchmark::kMillisecond);

void dump_64_arrangements(benchmark::State& state) {
    static const FixtureFile plain(arrdump::fixture::plain_file(64));
    dump_file(state, plain);
}
BENCHMARK(dump_64_arrangements)->Unit(benchmark::kMicrosecond);

void print_one_arrangement(benchmark::State& state) {
    const arrdump::fixture::Bytes bytes =
        arrdump::fixture::encode_record(arrdump::fixture::pop_ballad());
    std::uint8_t raw[arrdump::record_size];
    std::copy(bytes.begin(), bytes.end(), raw);
    const arrdump::ArrangementRecord record = arrdump::decode_arrangement(raw);
    std::FILE* out = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        arrdump::print_title(0, record, out);
        arrdump::print_arrangement(record, out);
    }
    std::fclose(out);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(print_one_arrangement);

} // namespace
