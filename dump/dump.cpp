#include "dump/dump.hpp"

#include "dump/arrangement.hpp"
#include "instrument/instrument.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace arrdump {
namespace {

constexpr std::size_t header_size = 32;
// The listing shows the labels A11 to A88 only, whatever the count.
constexpr int listed_names = 64;

std::int32_t s32le(const std::uint8_t* p) {
    const auto bits = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                      static_cast<std::uint32_t>(p[2]) << 16 |
                      static_cast<std::uint32_t>(p[3]) << 24;
    return static_cast<std::int32_t>(bits);
}

// The state of one run over one file.
struct DumpState {
    const char* arr_path;
    std::FILE* arr_stream;
    std::FILE* out;
    std::FILE* err;
    std::uint8_t arr_header[header_size];
    std::int16_t arrangement_count;
    std::int16_t arrangement_index;
    int read_errno;  // non-zero once a read failed for another reason than the end of the file
    int write_errno; // the cause of the first failed write that the record loop saw

    std::int32_t names_offset() const { return s32le(arr_header + 16); }
    std::int32_t names_size() const { return s32le(arr_header + 20); }
};

// Reads one element of size bytes; a short read that is not the end of the file is noted.
bool read_element(DumpState& s, void* buffer, std::size_t size) {
    if (std::fread(buffer, size, 1, s.arr_stream) == 1) return true;
    if (std::ferror(s.arr_stream) != 0) s.read_errno = errno != 0 ? errno : EIO;
    return false;
}

bool read_arrangement_name(DumpState& s, char (&name)[name_size + 1]) {
    if (!read_element(s, name, name_size)) return false;
    name[name_size] = '\0';
    return true;
}

enum class Listing { complete, cut_short, unreachable };

Listing list_arrangement_names(DumpState& s) {
    // Only the low 16 bits of the quotient count: a table of 655360 bytes holds no names.
    s.arrangement_count = static_cast<std::int16_t>(s.names_size() / 10);
    std::fprintf(s.out, "%d ARRANGEMENT NAMES: \n", s.arrangement_count);
    if (std::fseek(s.arr_stream, s.names_offset(), SEEK_SET) != 0) return Listing::unreachable;
    for (int i = 0; i < s.arrangement_count && i < listed_names; ++i) {
        char name[name_size + 1];
        if (!read_arrangement_name(s, name)) return Listing::cut_short;
        std::fprintf(s.out, "  %4s  %10s", instrument::slot_text(static_cast<std::int16_t>(i)),
                     name);
        if (i % 4 == 3) std::fputs("\n", s.out);
    }
    std::fputs("\n", s.out);
    return Listing::complete;
}

void print_records(DumpState& s) {
    // No header field points at the records: they follow the whole name table. The listing
    // leaves the stream there unless it stopped at the 64th name.
    if (s.arrangement_count > listed_names) {
        const long records_offset = static_cast<long>(s.names_offset()) + 10L * s.arrangement_count;
        if (std::fseek(s.arr_stream, records_offset, SEEK_SET) != 0) return;
    }
    for (s.arrangement_index = 0; s.arrangement_index < s.arrangement_count;
         ++s.arrangement_index) {
        std::uint8_t bytes[record_size];
        if (!read_element(s, bytes, record_size)) return;
        const ArrangementRecord record = decode_arrangement(bytes);
        print_title(s.arrangement_index, record, s.out);
        print_arrangement(record, s.out);
        if (std::ferror(s.out) != 0) { // reported by the caller
            s.write_errno = errno;
            return;
        }
    }
}

int report_read_error(const DumpState& s) {
    std::fprintf(s.err, "%s: %s\n", s.arr_path, std::strerror(s.read_errno));
    return exit_failure;
}

// Output that never arrived must not pass for a complete dump. A write that failed earlier names
// the cause: the stream drops the bytes it could not write, so the flush may have none to fail on.
int finish_output(std::FILE* out, std::FILE* err, int write_errno = 0) {
    errno = 0;
    if (std::fflush(out) == 0 && std::ferror(out) == 0) return exit_success;
    const int cause = write_errno != 0 ? write_errno : errno != 0 ? errno : EIO;
    std::fprintf(err, "arrdump: write error: %s\n", std::strerror(cause));
    return exit_failure;
}

int dump(DumpState& s) {
    errno = 0;
    if (!instrument::check_header(s.arr_stream, s.arr_header)) {
        if (std::ferror(s.arr_stream) != 0) {
            s.read_errno = errno != 0 ? errno : EIO;
            return report_read_error(s);
        }
        std::fprintf(s.err, "%s is not a ZEVA arr file\n", s.arr_path);
        return exit_failure;
    }
    std::fprintf(s.out, "\nZEVA ARRANGEMENT file %s\n\n", s.arr_path);
    if (list_arrangement_names(s) == Listing::unreachable) {
        std::fprintf(s.err, "%s is damaged: the name table at offset %ld cannot be reached\n",
                     s.arr_path, static_cast<long>(s.names_offset()));
        finish_output(s.out, s.err);
        return exit_failure;
    }
    if (s.read_errno == 0) print_records(s);
    if (finish_output(s.out, s.err, s.write_errno) != exit_success) return exit_failure;
    if (s.read_errno != 0) return report_read_error(s);
    if (s.arrangement_index < s.arrangement_count) {
        std::fprintf(s.err, "%s is truncated: %d of %d arrangements read\n", s.arr_path,
                     s.arrangement_index, s.arrangement_count);
        return exit_failure;
    }
    return exit_success;
}

// --- Memory streams --------------------------------------------------------------------------

struct MemoryFile {
    const std::uint8_t* bytes;
    std::size_t size;
    off64_t position;
};

ssize_t memory_read(void* cookie, char* buffer, std::size_t size) {
    auto* file = static_cast<MemoryFile*>(cookie);
    if (file->position < 0 || static_cast<std::size_t>(file->position) >= file->size) return 0;
    const std::size_t left = file->size - static_cast<std::size_t>(file->position);
    const std::size_t count =
        std::min({size, left, std::size_t{std::numeric_limits<ssize_t>::max()}});
    std::memcpy(buffer, file->bytes + file->position, count);
    file->position += static_cast<off64_t>(count);
    return static_cast<ssize_t>(count);
}

int memory_seek(void* cookie, off64_t* offset, int whence) {
    auto* file = static_cast<MemoryFile*>(cookie);
    off64_t base = 0;
    if (whence == SEEK_CUR)
        base = file->position;
    else if (whence == SEEK_END)
        base = static_cast<off64_t>(file->size);
    else if (whence != SEEK_SET)
        return errno = EINVAL, -1;
    if ((*offset > 0 && base > std::numeric_limits<off64_t>::max() - *offset) || base + *offset < 0)
        return errno = EINVAL, -1;
    file->position = base + *offset;
    *offset = file->position;
    return 0;
}

int memory_close(void* cookie) {
    delete static_cast<MemoryFile*>(cookie);
    return 0;
}

// --- Input -----------------------------------------------------------------------------------

bool can_seek(std::FILE* stream) {
    struct stat status {};
    return fstat(fileno(stream), &status) == 0 &&
           (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
}

// Reads all of stream into bytes; false (errno set) on a read error, true with more than
// pipe_limit bytes when the input is too large.
bool slurp(std::FILE* stream, std::vector<std::uint8_t>& bytes) {
    std::uint8_t chunk[1 << 16];
    while (bytes.size() <= pipe_limit) {
        const std::size_t count = std::fread(chunk, 1, sizeof chunk, stream);
        bytes.insert(bytes.end(), chunk, chunk + count);
        if (count < sizeof chunk) return std::ferror(stream) == 0;
    }
    return true;
}

int dump_unseekable(const char* path, std::FILE* input, std::FILE* out, std::FILE* err) {
    std::vector<std::uint8_t> bytes;
    errno = 0;
    if (!slurp(input, bytes)) {
        std::fprintf(err, "%s: %s\n", path, std::strerror(errno != 0 ? errno : EIO));
        return exit_failure;
    }
    if (bytes.size() > pipe_limit) {
        std::fprintf(err, "%s is too large to read from a pipe\n", path);
        return exit_failure;
    }
    std::FILE* stream = open_memory_stream(bytes.data(), bytes.size());
    if (stream == nullptr) {
        std::fprintf(err, "%s: %s\n", path, std::strerror(errno));
        return exit_failure;
    }
    const int status = dump_arrangement_file(path, stream, out, err);
    std::fclose(stream);
    return status;
}

} // namespace

int dump_arrangement_file(const char* path, std::FILE* stream, std::FILE* out, std::FILE* err) {
    DumpState state{};
    state.arr_path = path;
    state.arr_stream = stream;
    state.out = out;
    state.err = err;
    return dump(state);
}

std::FILE* open_memory_stream(const std::uint8_t* bytes, std::size_t size) {
    auto* file = new MemoryFile{bytes, size, 0};
    std::FILE* stream = fopencookie(file, "rb", {memory_read, nullptr, memory_seek, memory_close});
    if (stream == nullptr) delete file;
    return stream;
}

int run(int argc, char** argv, std::FILE* out, std::FILE* err) {
    if (argc < 2) return exit_usage;
    const char* path = argv[1];
    const bool from_stdin = std::strcmp(path, "-") == 0;
    std::FILE* input = from_stdin ? stdin : std::fopen(path, "rb");
    if (input == nullptr) {
        std::fprintf(err, "%s: %s\n", path, std::strerror(errno));
        return exit_failure;
    }
    const int status = can_seek(input) ? dump_arrangement_file(path, input, out, err)
                                       : dump_unseekable(path, input, out, err);
    if (!from_stdin) std::fclose(input);
    return status;
}

} // namespace arrdump
