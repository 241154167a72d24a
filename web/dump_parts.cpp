// The dump in parts for the page's dump pane (web/dump_parts.hpp): the pane makes the lines in
// view on demand, and after a change only the changed records' parts are made again.
#include "web/dump_parts.hpp"

#include "dump/dump.hpp"
#include "instrument/arrangement.hpp"
#include "web/page.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using instrument::ArrangementReader;

std::string path;
// Shared by the head, the records and the extent, each replacing the last, so the caller must take
// the text before the next of these calls.
std::string text;
std::vector<std::int32_t> counts;
std::vector<std::uint8_t> kept;
std::size_t error_size = 0;
int status = 0;

// A view and not a copy: it holds only until the held file's storage is replaced.
std::span<const std::uint8_t> held() { return {web_file_data(), web_file_size()}; }

// The default argument is evaluated at each call, so it gives the file held at that moment.
std::optional<ArrangementReader> open_held(std::span<const std::uint8_t> bytes = held()) {
    auto opened = ArrangementReader::open(bytes);
    if (!opened) return std::nullopt;
    return *opened;
}

// A stream into memory whose bytes the caller takes as they are flushed.
class Memory {
  public:
    Memory() : stream_(open_memstream(&data_, &size_)) {}
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    ~Memory() {
        // The stream must be closed before the buffer is freed, as closing still flushes into it.
        // The buffer belongs to the caller of open_memstream, hence the free.
        if (stream_ != nullptr) std::fclose(stream_);
        std::free(data_);
    }
    std::FILE* stream() const { return stream_; }
    // What was written so far.
    std::string_view flushed() {
        // data_ and size_ are current only after a flush, and the next write may move the buffer,
        // so use the view before printing more.
        if (stream_ == nullptr || std::fflush(stream_) != 0) return {};
        return {data_, size_};
    }

  private:
    // These two must stay declared before stream_: members are initialised in this order, and
    // their initialisers would otherwise wipe what open_memstream stored.
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

int answered() { return static_cast<int>(text.size()); }

} // namespace

extern "C" {

char* web_parts_path(std::size_t size) {
    path.assign(size, '\0');
    return path.data();
}

const char* web_parts_text() { return text.data(); }
const std::int32_t* web_parts_counts() { return counts.data(); }
std::size_t web_parts_error_size() { return error_size; }
int web_parts_status() { return status; }

int web_parts_head() {
    auto reader = open_held();
    if (!reader) return -1;
    Memory out;
    if (out.stream() == nullptr) return -1;
    arrdump::print_head(path.c_str(), *reader, out.stream());
    text = out.flushed();
    return answered();
}

int web_parts_records(int first, int last) {
    auto reader = open_held();
    if (!reader) return -1;
    Memory out;
    if (out.stream() == nullptr) return -1;
    // A negative first starts at 0, and an empty range gives an empty text and 0. On a failure the
    // earlier text stays.
    for (int i = std::max(0, first); i < last; ++i)
        if (arrdump::print_record(*reader, i, out.stream())) return -1;
    text = out.flushed();
    return answered();
}

int web_parts_extent() {
    auto reader = open_held();
    if (!reader) return -1;
    Memory head;
    Memory err;
    if (head.stream() == nullptr || err.stream() == nullptr) return -1;
    // The head is printed only for its result, which dump_extent needs; its text is dropped.
    const auto extent =
        arrdump::dump_extent(*reader, arrdump::print_head(path.c_str(), *reader, head.stream()));
    // arrdump's exit status for the same file.
    status = 0;
    if (extent.failure) {
        arrdump::report(*extent.failure, path.c_str(), err.stream());
        status = 1;
    }
    text = err.flushed();
    error_size = text.size();
    return extent.records;
}

int web_parts_lines(int first, int last) {
    auto reader = open_held();
    if (!reader) return -1;
    counts.clear();
    // A fresh stream every few thousand parts, so that the text of all of them is never held.
    constexpr int per_stream = 4096;
    // For 0 to 10000 the streams cover 0 to 4095, 4096 to 8191 and 8192 to 9999.
    for (int from = std::max(0, first); from < last; from += per_stream) {
        Memory out;
        if (out.stream() == nullptr) return -1;
        std::size_t done = 0;
        for (int i = from; i < std::min(last, from + per_stream); ++i) {
            if (arrdump::print_record(*reader, i, out.stream())) return -1;
            // The stream holds every part since it was opened, so done marks where this one
            // begins: after a first part of 500 bytes, the second starts at 500.
            const std::string_view part = out.flushed().substr(done);
            counts.push_back(static_cast<std::int32_t>(std::count(part.begin(), part.end(), '\n')));
            done += part.size();
        }
    }
    return static_cast<int>(counts.size());
}

void web_parts_keep() { kept.assign(web_file_data(), web_file_data() + web_file_size()); }

int web_parts_changed() {
    auto now = open_held();
    auto was = open_held(kept);
    if (!now || !was) return -1;
    const int count = std::max(0, static_cast<int>(now->count()));
    const int before = std::max(0, static_cast<int>(was->count()));
    // Takes an index now and an index before. A record that cannot be read on either side counts
    // as different.
    const auto same = [&](int a, int b) {
        const auto x = now->read_record(a);
        const auto y = was->read_record(b);
        return x && y && *x == *y;
    };
    int head = 0;
    while (head < std::min(count, before) && same(head, head))
        ++head;
    int tail = 0;
    // The tail may use only what the head left, so no record is counted twice. With one record
    // inserted at index 1 of three different ones, head is 1 and tail is 2, leaving just the new
    // one between.
    while (tail < std::min(count, before) - head && same(count - 1 - tail, before - 1 - tail))
        ++tail;
    // Overwrites the line counts from web_parts_lines(), which share this vector.
    counts.assign({head, tail, count, before});
    return 0;
}

} // extern "C"
