#include "dump/dump.hpp"

#include "dump/arrangement.hpp"
#include "dump/lines.hpp"
#include "instrument/instrument.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace arrdump {
namespace {

using instrument::ArrangementReader;
using instrument::ArrangementRecord;
using instrument::ReadError;

// The listing shows the labels A11 to A88 only, whatever the count.
constexpr int listed_names = 64;

// The name as it is printed: its text ends at a zero byte, which stays.
instrument::ArrangementName shown(instrument::ArrangementName name, Names names) {
    if (names == Names::for_terminal)
        mask_controls(std::span(name.data(), instrument::name_text(name).size()));
    return name;
}

// Nothing when the listing ended whole or at the end of the input; else a read error or an
// unreachable table.
std::optional<ReadError> list_arrangement_names(ArrangementReader& reader, Output& output,
                                                Names names) {
    LineBuffer line(output);
    const int count = reader.count();
    line.print(count, " ARRANGEMENT NAMES: \n");
    if (auto found = reader.find_names(); !found) return found.error();
    for (int i = 0; i < count && i < listed_names; ++i) {
        const auto read = reader.read_name(i);
        if (!read) {
            if (read.error().kind == ReadError::Kind::cut_short) return std::nullopt;
            return read.error();
        }
        const instrument::ArrangementName name = shown(*read, names);
        // "  %4s  %10s"
        line.print("  ", right<4>(instrument::slot_text(static_cast<std::int16_t>(i))), "  ",
                   right(name));
        if (i % 4 == 3) line.print("\n");
    }
    line.print("\n");
    return std::nullopt;
}

std::optional<ReadError> print_head(const char* path, ArrangementReader& reader, Output& output,
                                    Names names) {
    // A file's own name can hold the bytes that clear a screen, as any name in it can.
    std::string shown_path = path;
    if (names == Names::for_terminal) mask_controls(shown_path);
    LineBuffer(output).print("\nZEVA ARRANGEMENT file ", shown_path.c_str(), "\n\n");
    return list_arrangement_names(reader, output, names);
}

struct Records {
    std::optional<ReadError> failure; // why the records stopped before the last one
    int write_errno;                  // the cause of a failed write, 0 if none
};

// A whole dump's text goes out in writes of this size: as large as a pipe holds, since writes
// larger than that took longer into a pipe.
constexpr std::size_t dump_buffer = std::size_t{64} * 1024;

std::optional<ReadError> print_record(ArrangementReader& reader, int index, Output& output,
                                      Names names) {
    const auto record = reader.read_record(index);
    if (!record) return record.error();
    if (names == Names::as_stored) {
        print_title(static_cast<std::int16_t>(index), *record, output);
    } else {
        ArrangementRecord titled = *record;
        titled.name = shown(titled.name, names);
        print_title(static_cast<std::int16_t>(index), titled, output);
    }
    print_arrangement(*record, output);
    return std::nullopt;
}

Records print_records(ArrangementReader& reader, Output& output, Names names) {
    Records result{std::nullopt, 0};
    for (int i = 0; i < reader.count(); ++i) {
        if (auto failure = print_record(reader, i, output, names)) {
            result.failure = failure;
            return result;
        }
        if (std::ferror(output.stream) != 0) { // reported by the caller
            result.write_errno = errno;
            return result;
        }
    }
    return result;
}

using Dumped = instrument::Expected<void, DumpFailure>;

// Flushes out: 0, or the errno of this or an earlier write that failed (write_errno: the stream
// drops the bytes it could not write, so the flush may have none left to fail on), said on err.
int flush_output(Output& output, std::FILE* err, int write_errno = 0) {
    std::FILE* out = output.stream;
    errno = 0;
    output.flush();
    if (std::fflush(out) == 0 && std::ferror(out) == 0) return 0;
    const int cause = write_errno != 0 ? write_errno : errno != 0 ? errno : EIO;
    std::fprintf(err, "arrdump: write error: %s\n", std::strerror(cause));
    return cause;
}

} // namespace

void report(const ReadError& error, const char* path, std::FILE* err) {
    std::fprintf(err, "%s\n", instrument::message(path, error).c_str());
}

std::optional<ReadError> print_head(const char* path, ArrangementReader& reader, std::FILE* out,
                                    Names names) {
    RecordOutput output(out);
    return print_head(path, reader, output, names);
}

std::optional<ReadError> print_record(ArrangementReader& reader, int index, std::FILE* out,
                                      Names names) {
    RecordOutput output(out);
    return print_record(reader, index, output, names);
}

// As the driver goes: a head that ends the dump leaves out every record; else the records
// print up to the first that cannot be read.
Extent dump_extent(ArrangementReader& reader, const std::optional<ReadError>& head) {
    if (head) return {0, head};
    for (int i = 0; i < reader.count(); ++i) {
        if (auto record = reader.read_record(i); !record) return {i, record.error()};
    }
    return {std::max(0, static_cast<int>(reader.count())), std::nullopt};
}

void mask_controls(std::span<char> text) {
    for (char& c : text)
        if (is_control(static_cast<unsigned char>(c))) c = '?';
}

Dumped dump_arrangement_file(const char* path, instrument::Expected<ArrangementReader> opened,
                             std::FILE* out, std::FILE* err, Names names) {
    if (!opened) {
        report(opened.error(), path, err);
        return DumpFailure{opened.error(), 0};
    }
    ArrangementReader& reader = *opened;
    std::vector<char> buffer(dump_buffer);
    Output output(out, buffer);
    const auto listing = print_head(path, reader, output, names);
    if (listing && listing->kind == ReadError::Kind::table_unreachable) {
        // Said before what was printed is flushed, as it always was.
        report(*listing, path, err);
        return DumpFailure{listing, flush_output(output, err)};
    }
    Records records{listing, 0};
    if (!listing) records = print_records(reader, output, names);
    if (const int lost = flush_output(output, err, records.write_errno); lost != 0)
        return DumpFailure{std::nullopt, lost};
    if (records.failure) {
        report(*records.failure, path, err);
        return DumpFailure{records.failure, 0};
    }
    return {};
}

} // namespace arrdump
