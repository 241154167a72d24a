// The whole dump on arbitrary bytes, through the code that the command runs, with the bytes
// served both from memory (as a pipe's are) and from a real file. Aborts when a run breaks one
// of these rules:
// - the exit status is success or failure, and the error stream holds one line exactly when
//   the status is failure;
// - every record that is begun is printed whole, and a successful dump prints every record;
// - bytes in memory, a regular file holding them, and a file holding them behind other bytes
//   that were read already give the same dump;
// - the dump of the input cut short is a prefix of the dump of the whole input.
#include "dump/dump.hpp"
#include "fuzz/support.hpp"
#include "instrument/arrangement.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace {

using arrdump::fuzz::check;
using arrdump::fuzz::contents;
using arrdump::fuzz::memory_file;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// The path that the dump names, and the lines that begin its output.
constexpr const char* path = "input.arr";
constexpr std::string_view head = "\nZEVA ARRANGEMENT file input.arr\n\n";

Result dump(instrument::Expected<instrument::ArrangementReader> opened) {
    std::FILE* out = memory_file();
    std::FILE* err = memory_file();
    Result result;
    result.status = arrdump::dump_arrangement_file(path, opened, out, err) ? 0 : 1;
    result.out = contents(out);
    result.err = contents(err);
    return result;
}

Result dump_from_memory(const std::uint8_t* data, std::size_t size) {
    return dump(instrument::ArrangementReader::open(std::span<const std::uint8_t>(data, size)));
}

// The file starts with skip bytes of its own, already read when the dump begins.
Result dump_from_file(const std::uint8_t* data, std::size_t size, std::size_t skip) {
    std::FILE* file = memory_file();
    for (std::size_t i = 0; i < skip; ++i)
        check(std::fputc('Z', file) != EOF, "the bytes in front can be written");
    check(std::fwrite(data, 1, size, file) == size, "the input can be written to a file");
    check(std::fflush(file) == 0, "the input file can be flushed");
    check(std::fseek(file, static_cast<long>(skip), SEEK_SET) == 0, "the file can seek");
    Result result = dump(instrument::ArrangementReader::open(file));
    std::fclose(file);
    return result;
}

std::size_t count(std::string_view text, std::string_view line_start) {
    std::size_t found = 0;
    for (std::size_t at = 0; (at = text.find(line_start, at)) != std::string_view::npos; ++at)
        found += at == 0 || text[at - 1] == '\n' ? 1 : 0;
    return found;
}

// The count line follows the head.
long arrangement_count(const std::string& out) {
    return out.size() > head.size() ? std::strtol(out.c_str() + head.size(), nullptr, 10) : 0;
}

void check_result(const Result& r) {
    check(r.status == 0 || r.status == 1, "the status is success or failure");
    const bool one_line = !r.err.empty() && r.err.find('\n') == r.err.size() - 1;
    check(r.status == 0 ? r.err.empty() : one_line,
          "the error stream holds one line exactly when the dump fails");
    // A name is ten bytes, too short to hold either line start, so only the printer makes them.
    const std::size_t titles = count(r.out, "ARRANGMENT  ");
    const std::size_t windows = count(r.out, "  Vel. Window:  ");
    check(windows == 2 * titles, "every record begun is printed whole");
    if (titles > 0) check(r.out.back() == '\n', "the last record ends its last line");
    if (r.status == 0) {
        const long expected = arrangement_count(r.out);
        check(titles == static_cast<std::size_t>(expected > 0 ? expected : 0),
              "a successful dump prints every record");
    }
}

// The point to cut at depends on all the bytes, so every mutation may move it.
std::size_t cut_point(const std::uint8_t* data, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return hash % (size + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Result whole = dump_from_memory(data, size);
    check_result(whole);

    for (const std::size_t skip : {std::size_t{0}, size % 40}) {
        const Result file = dump_from_file(data, size, skip);
        check(file.status == whole.status && file.out == whole.out && file.err == whole.err,
              "a file and memory with the same bytes dump alike");
    }

    const std::size_t cut = cut_point(data, size);
    if (cut < size) {
        const Result part = dump_from_memory(data, cut);
        check_result(part);
        check(whole.out.compare(0, part.out.size(), part.out) == 0,
              "the dump of the input cut short is a prefix of the whole dump");
    }
    return 0;
}
