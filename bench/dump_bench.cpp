// The dump of the largest file the format allows, varied and uniform, of 64 arrangements and of
// one record, written to /dev/null; and the reader alone on the varied largest file.
#include "dump/arrangement.hpp"
#include "dump/dump.hpp"
#include "fixture/fixture.hpp"
#include "instrument/arrangement.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

using instrument::ArrangementReader;

// A file written by the fixture writer once, removed when the benchmarks end.
class FixtureFile {
  public:
    explicit FixtureFile(arrdump::fixture::Bytes bytes)
        : path_(std::filesystem::temp_directory_path() /
                ("arrdump-bench-" + std::to_string(getpid()) + "-" + std::to_string(serial_++))),
          bytes_(std::move(bytes)) {
        arrdump::fixture::write(path_, bytes_);
    }
    explicit FixtureFile(const arrdump::fixture::ArrangementFile& file)
        : FixtureFile(arrdump::fixture::encode(file)) {}
    ~FixtureFile() { std::filesystem::remove(path_); }
    FixtureFile(const FixtureFile&) = delete;
    FixtureFile& operator=(const FixtureFile&) = delete;

    const std::string& path() const { return path_; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }

  private:
    static inline int serial_ = 0;
    std::string path_;
    arrdump::fixture::Bytes bytes_;
};

// 32767 arrangements of random bytes behind a valid header: every field takes all its values,
// as in real collections.
const FixtureFile& varied_largest() {
    static const FixtureFile file(arrdump::fixture::varied_largest());
    return file;
}

// Opens the file, as the command does, and hands use the opened reader; false when it cannot
// be opened (the benchmark is skipped then).
template <typename Use>
bool read_file(benchmark::State& state, const FixtureFile& file, Use use) {
    std::FILE* in = std::fopen(file.path().c_str(), "rb");
    if (in == nullptr) {
        state.SkipWithError("cannot open the file");
        return false;
    }
    use(ArrangementReader::open(in));
    std::fclose(in);
    return true;
}

void dump_file(benchmark::State& state, const FixtureFile& file) {
    std::FILE* out = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        const bool opened =
            read_file(state, file, [&](instrument::Expected<ArrangementReader> reader) {
                if (!arrdump::dump_arrangement_file(file.path().c_str(), reader, out, stderr))
                    state.SkipWithError("the dump failed");
            });
        if (!opened) break;
    }
    std::fclose(out);
    state.SetBytesProcessed(state.iterations() * file.size());
}

void dump_varied_largest(benchmark::State& state) { dump_file(state, varied_largest()); }
BENCHMARK(dump_varied_largest)->Unit(benchmark::kMillisecond);

// Plain records that vary a few fields: most fields keep one value.
void dump_uniform_largest(benchmark::State& state) {
    static const FixtureFile uniform(arrdump::fixture::largest());
    dump_file(state, uniform);
}
BENCHMARK(dump_uniform_largest)->Unit(benchmark::kMillisecond);

void dump_64_arrangements(benchmark::State& state) {
    static const FixtureFile plain(arrdump::fixture::plain_file(64));
    dump_file(state, plain);
}
BENCHMARK(dump_64_arrangements)->Unit(benchmark::kMicrosecond);

void print_one_arrangement(benchmark::State& state) {
    const arrdump::ArrangementRecord record = arrdump::fixture::pop_ballad();
    std::FILE* out = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        arrdump::print_title(0, record, out);
        arrdump::print_arrangement(record, out);
    }
    std::fclose(out);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(print_one_arrangement);

// The reader alone: the header, then every name of the table (not only the 64 that the dump
// lists) and every record. Returns how many it read; items are names and records.
std::int64_t read_everything(benchmark::State& state,
                             instrument::Expected<ArrangementReader> opened) {
    if (!opened) {
        state.SkipWithError("no header");
        return 0;
    }
    ArrangementReader& reader = *opened;
    for (int i = 0; i < reader.count(); ++i) {
        const auto name = reader.read_name(i);
        if (!name) state.SkipWithError("a name is missing");
        benchmark::DoNotOptimize(name);
    }
    for (int i = 0; i < reader.count(); ++i) {
        const auto record = reader.read_record(i);
        if (!record) state.SkipWithError("a record is missing");
        benchmark::DoNotOptimize(record);
    }
    return std::int64_t{2} * reader.count();
}

void read_varied_largest_from_memory(benchmark::State& state) {
    const FixtureFile& file = varied_largest();
    std::int64_t items = 0;
    for (auto _ : state) {
        items += read_everything(state, ArrangementReader::open(file.bytes()));
    }
    state.SetItemsProcessed(items);
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(read_varied_largest_from_memory)->Unit(benchmark::kMillisecond);

void read_varied_largest_from_file(benchmark::State& state) {
    const FixtureFile& file = varied_largest();
    std::int64_t items = 0;
    for (auto _ : state) {
        const bool opened =
            read_file(state, file, [&](instrument::Expected<ArrangementReader> reader) {
                items += read_everything(state, reader);
            });
        if (!opened) break;
    }
    state.SetItemsProcessed(items);
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(read_varied_largest_from_file)->Unit(benchmark::kMillisecond);

} // namespace
