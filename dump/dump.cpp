#include "dump/dump.hpp"

#include "dump/arrangement.hpp"
#include "dump/messages.hpp"
#include "dump/slurp.hpp"
#include "instrument/instrument.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace arrdump {
namespace {

using instrument::ArrangementReader;
using instrument::ReadError;

// The listing shows the labels A11 to A88 only, whatever the count.
constexpr int listed_names = 64;

// Nothing when the listing ended whole or at the end of the input; else a read error or an
// unreachable table.
std::optional<ReadError> list_arrangement_names(ArrangementReader& reader, std::FILE* out) {
    const int count = reader.count();
    std::fprintf(out, "%d ARRANGEMENT NAMES: \n", count);
    if (auto found = reader.find_names(); !found) return found.error();
    for (int i = 0; i < count && i < listed_names; ++i) {
        const auto name = reader.read_name(i);
        if (!name) {
            if (name.error().kind == ReadError::Kind::cut_short) return std::nullopt;
            return name.error();
        }
        // "  %4s  %10s"
        std::fprintf(out, "  %4s  %10.*s", instrument::slot_text(static_cast<std::int16_t>(i)),
                     static_cast<int>(instrument::name_text(*name).size()), name->data());
        if (i % 4 == 3) std::fputs("\n", out);
    }
    std::fputs("\n", out);
    return std::nullopt;
}

struct Records {
    int printed;
    std::optional<ReadError> failure; // a read error, not a short read
    int write_errno;                  // the cause of a failed write, 0 if none
};

Records print_records(ArrangementReader& reader, std::FILE* out) {
    Records result{0, std::nullopt, 0};
    for (int i = 0; i < reader.count(); ++i) {
        const auto record = reader.read_record(i);
        if (!record) {
            if (record.error().kind != ReadError::Kind::cut_short) result.failure = record.error();
            return result;
        }
        print_title(static_cast<std::int16_t>(i), *record, out);
        print_arrangement(*record, out);
        if (std::ferror(out) != 0) { // reported by the caller
            result.write_errno = errno;
            return result;
        }
        ++result.printed;
    }
    return result;
}

int report(const std::string& line, std::FILE* err) {
    std::fprintf(err, "%s\n", line.c_str());
    return exit_failure;
}

// Output that never arrived must not pass for a complete dump. A write that failed earlier names
// the cause: the stream drops the bytes it could not write, so the flush may have none to fail on.
int finish_output(std::FILE* out, std::FILE* err, int write_errno = 0) {
    errno = 0;
    if (std::fflush(out) == 0 && std::ferror(out) == 0) return exit_success;
    const int cause = write_errno != 0 ? write_errno : errno != 0 ? errno : EIO;
    return report(write_error_line("arrdump", cause), err);
}

// --- Input -----------------------------------------------------------------------------------

int dump_unseekable(const char* path, std::FILE* input, std::FILE* out, std::FILE* err) {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    {
        Slurp slurp;
        if (const int cause = slurp.read(input, pipe_limit); cause != 0)
            return report(errno_line(path, cause), err);
        if (slurp.size() > pipe_limit) return report(too_large_line(path), err);
        size = slurp.size();
        try {
            bytes.reset(new std::uint8_t[size > 0 ? size : 1]); // every byte is copied over
        } catch (const std::bad_alloc&) {
            return report(errno_line(path, ENOMEM), err);
        }
        slurp.move_to(bytes.get());
    }
    ArrangementReader reader(std::span<const std::uint8_t>(bytes.get(), size));
    return dump_arrangement_file(path, reader, out, err);
}

} // namespace

int dump_arrangement_file(const char* path, ArrangementReader& reader, std::FILE* out,
                          std::FILE* err) {
    if (const auto header = reader.read_header(); !header)
        return report(failure_line(path, header.error(), reader.header(), 0), err);
    std::fprintf(out, "\nZEVA ARRANGEMENT file %s\n\n", path);
    const auto listing = list_arrangement_names(reader, out);
    if (listing && listing->kind == ReadError::Kind::table_unreachable) {
        report(failure_line(path, *listing, reader.header(), 0), err);
        finish_output(out, err);
        return exit_failure;
    }
    Records records{0, listing, 0};
    if (!listing) records = print_records(reader, out);
    if (finish_output(out, err, records.write_errno) != exit_success) return exit_failure;
    if (records.failure)
        return report(failure_line(path, *records.failure, reader.header(), records.printed), err);
    if (records.printed < reader.count())
        return report(failure_line(path, ReadError{ReadError::Kind::cut_short}, reader.header(),
                                   records.printed),
                      err);
    return exit_success;
}

int run(int argc, char** argv, std::FILE* out, std::FILE* err) {
    if (argc < 2) return exit_usage;
    const char* path = argv[1];
    const bool from_stdin = std::strcmp(path, "-") == 0;
    std::FILE* input = from_stdin ? stdin : std::fopen(path, "rb");
    if (input == nullptr) return report(errno_line(path, errno), err);
    const int status = [&] {
        if (!can_seek(input)) return dump_unseekable(path, input, out, err);
        ArrangementReader reader(input);
        return dump_arrangement_file(path, reader, out, err);
    }();
    if (!from_stdin) std::fclose(input);
    return status;
}

} // namespace arrdump
