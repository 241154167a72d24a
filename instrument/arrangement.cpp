// The arrangement file's layout: field by field, little-endian, on any host.
#include "instrument/arrangement.hpp"
#include "instrument/hfe.hpp"

#include "instrument/fields.hpp"
#include "instrument/instrument.hpp"
#include "instrument/per_thread.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>

namespace instrument {
namespace {

// Takes N bytes from p unchecked, so the caller must have that many there; each is cast to the
// array's element type. It serves arrays of one-byte elements and, in read_name, a whole name.
template <typename T, std::size_t N>
void get_bytes(std::array<T, N>& into, const std::uint8_t* p) {
    for (std::size_t i = 0; i < N; ++i)
        into[i] = static_cast<T>(p[i]);
}

template <typename T>
constexpr bool is_structures = false;
// True for an array whose elements are classes: the decoder and encoder then walk each element
// through its own field map instead of copying it byte by byte.
template <typename T, std::size_t N>
constexpr bool is_structures<std::array<T, N>> = std::is_class_v<T>;

// The bits of a number of width bytes, little-endian: the one reading of every number.
std::uint32_t little_endian(const std::uint8_t* at, std::size_t width) {
    // The width may be at most 4, since a fifth byte would be shifted by 32, past the end of the
    // result. The bytes 34 12 give 0x1234.
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < width; ++i)
        bits |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return bits;
}

// Each field from its bytes, little-endian; a byte that holds several fields is taken whole by
// each, so its member gets every bit.
struct Decoder {
    // The first byte of the structure, not of a field: every field's offset is added to it, and
    // nothing here checks that the bytes reach that far.
    const std::uint8_t* p;

    template <typename T>
    void operator()(const fields::Field& f, T& member) const {
        const std::uint8_t* at = p + f.offset;
        if constexpr (std::is_integral_v<T>) {
            // The cast gives a signed member its sign back: FF FF is read as 65535 and becomes -1
            // in a 16-bit signed member.
            member = static_cast<T>(little_endian(at, sizeof(T)));
        } else if constexpr (is_structures<T>) {
            for (std::size_t i = 0; i < member.size(); ++i) {
                // Elements lie stride bytes apart as the field table says, not sizeof apart, so
                // the padding of the host's structures plays no part.
                const Decoder element{at + std::size_t{f.stride} * i};
                fields::map(element, member[i]);
            }
        } else {
            get_bytes(member, at);
        }
    }
};

// The inverse of Decoder, over the same field map. It stores whole bytes and merges no bits, so
// where several fields share a byte, the last one visited decides what it holds.
struct Encoder {
    std::uint8_t* p;

    template <typename T>
    void operator()(const fields::Field& f, const T& member) const {
        std::uint8_t* at = p + f.offset;
        if constexpr (std::is_integral_v<T>) {
            // Shifting the unsigned form yields the two's complement bytes: a 16-bit -2 becomes
            // 0xFFFE and is written as FE FF.
            const auto bits = static_cast<std::make_unsigned_t<T>>(member);
            for (std::size_t i = 0; i < sizeof(T); ++i)
                at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
        } else if constexpr (is_structures<T>) {
            for (std::size_t i = 0; i < member.size(); ++i) {
                const Encoder element{at + std::size_t{f.stride} * i};
                fields::map(element, member[i]);
            }
        } else {
            for (std::size_t i = 0; i < member.size(); ++i)
                at[i] = static_cast<std::uint8_t>(member[i]);
        }
    }
};

} // namespace

// Reads one field straight from raw bytes, without decoding the structure. The bytes must reach to
// the field's offset plus its width; this is not checked.
long fields::stored_in(std::span<const std::uint8_t> bytes, const Field& field) {
    const std::uint32_t held = little_endian(bytes.data() + field.offset, field.width);
    // The mask is tested before the sign, so a field that is part of a byte is read as unsigned.
    if (field.mask != 0) return static_cast<long>((held & field.mask) >> field.shift());
    if (!field.is_signed) return static_cast<long>(held);
    const unsigned sign = 8U * field.width - 1;
    // Flipping the sign bit and then subtracting its weight extends the sign from any width. For
    // one byte, 0xFE becomes 0x7E, 126, less 128 is -2; 0x05 becomes 133, less 128 is 5.
    return static_cast<long>(static_cast<std::int64_t>(held ^ (1U << sign)) -
                             (std::int64_t{1} << sign));
}

// --- The header ------------------------------------------------------------------------------

ArrHeader decode_header(std::span<const std::uint8_t, header_size> bytes) {
    ArrHeader header{};
    const Decoder decoder{bytes.data()};
    fields::map(decoder, header);
    return header;
}

std::array<std::uint8_t, header_size> encode_header(const ArrHeader& header) {
    // Starts as zeros, so a byte that no field covers is written as 0.
    std::array<std::uint8_t, header_size> bytes{};
    const Encoder encoder{bytes.data()};
    fields::map(encoder, header);
    return bytes;
}

bool has_magic(const ArrHeader& header) {
    // Compares the magic's characters without its terminator, which the file need not hold.
    return std::memcmp(header.magic.data(), magic, std::strlen(magic)) == 0;
}

std::int16_t arrangement_count(std::int32_t names_size) {
    // Division drops a name that is only partly there: three names' bytes and one more still count
    // as 3. A negative size can give a negative count, which identify and file_parts raise to 0.
    return static_cast<std::int16_t>(names_size / static_cast<std::int32_t>(name_size));
}

// --- Records ---------------------------------------------------------------------------------

ArrangementRecord decode_arrangement(std::span<const std::uint8_t, record_size> bytes) {
    ArrangementRecord record{};
    const Decoder decoder{bytes.data()};
    fields::map(decoder, record);
    return record;
}

std::array<std::uint8_t, record_size> encode_arrangement(const ArrangementRecord& record) {
    std::array<std::uint8_t, record_size> bytes{};
    const Encoder encoder{bytes.data()};
    fields::map(encoder, record);
    return bytes;
}

const char* output_word(std::uint8_t track_flags) {
    // The mask drops the other flags in the byte, so that only the output bits choose the word.
    return output_words[track_flags & output_mask];
}

const char* fill_change_text(std::uint16_t value) {
    static constexpr const char* changes[] = {"OFF",  "->1",  "->2",  "->3",  "->4", "1->2", "1->3",
                                              "1->4", "2->3", "2->4", "3->4", "UP",  "DOWN"};
    return value < std::size(changes) ? changes[value] : "???";
}

// The number's text lies in one buffer that the next call on the same thread overwrites, so use or
// copy it before calling again. -1 gives "STY", 0 gives "01", 9 gives "10" and -2 gives "-1".
const char* wrap_text(std::int16_t value) {
    // Stands in for "%02d" of value + 1; the widest text is -32767, with its terminator.
    INSTRUMENT_PER_THREAD char text[8];
    if (value == -1) return "STY";
    const int shown = value + 1;
    char* at = text;
    if (shown >= 0 && shown < 10) *at++ = '0';
    // The limit keeps one byte back for the terminator, which to_chars does not write.
    at = std::to_chars(at, text + sizeof text - 1, shown).ptr;
    *at = '\0';
    return text;
}

// --- The reading core --------------------------------------------------------------------------

Source::Source(std::FILE* stream, const FileKind& kind) : stream_(stream), kind_(&kind) {
    // ftello gives -1 for a stream that cannot tell its position. The position then stays unknown,
    // so the first read_at must seek, and a failure of that seek is what the caller sees. A stream
    // standing at 100 gets base 100, and a read at 0 goes on from there without a seek.
    const auto start = static_cast<std::int64_t>(ftello(stream));
    base_ = start > 0 ? start : 0;
    position_ = start >= 0 ? 0 : -1;
}

// Leaves the stream null, by which read_at knows to read from memory.
Source::Source(std::span<const std::uint8_t> bytes, const FileKind& kind)
    : bytes_(bytes), kind_(&kind) {}

ReadError Source::io_error(int error_number) const {
    ReadError made = error(ReadError::Kind::io_error);
    made.error_number = error_number;
    return made;
}

Expected<void> Source::read_at(std::int64_t offset, std::span<std::uint8_t> into) {
    // Refused before the offset is made unsigned below, where a negative one would turn into a
    // huge position.
    if (offset < 0) return io_error(EINVAL);
    if (stream_ == nullptr) {
        const auto start = static_cast<std::uint64_t>(offset);
        // Comparing start with the size first keeps the subtraction from wrapping. With 100 bytes,
        // a read of 20 at 90 finds 10 available: those are copied, then cut_short is returned, so
        // a failed read may have filled part of the buffer.
        const std::size_t available =
            start < bytes_.size()
                ? std::min(bytes_.size() - static_cast<std::size_t>(start), into.size())
                : 0;
        if (available > 0) std::memcpy(into.data(), bytes_.data() + start, available);
        if (available < into.size()) return error(ReadError::Kind::cut_short);
        return {};
    }
    // Reads that follow each other need no seek, and stdio keeps its buffer then.
    if (position_ != offset) {
        // Cleared so that an errno left by an earlier call is not reported as the cause; EIO
        // stands in where the library sets none.
        errno = 0;
        if (fseeko(stream_, static_cast<off_t>(base_ + offset), SEEK_SET) != 0) {
            // No valid offset equals -1, so the next read is forced to seek again.
            position_ = -1;
            return io_error(errno != 0 ? errno : EIO);
        }
        position_ = offset;
    }
    errno = 0;
    const std::size_t got = std::fread(into.data(), 1, into.size(), stream_);
    // Counts the bytes of a short read too, so that the position still matches where the stream
    // stands.
    position_ += static_cast<std::int64_t>(got);
    if (got == into.size()) return {};
    if (std::ferror(stream_) != 0) {
        const int cause = errno != 0 ? errno : EIO;
        // The error flag stays set until cleared, and would make a later read that merely meets
        // the end look like a failure. The cause is saved first, as this call might change errno.
        std::clearerr(stream_);
        position_ = -1;
        return io_error(cause);
    }
    return error(ReadError::Kind::cut_short);
}

Identity identify(std::span<const std::uint8_t> start, std::uint64_t size) {
    // The shortest of the instrument's headers is 16 bytes; each begins with the magic.
    constexpr std::size_t shortest_header = sizeof(FileHeader16);
    // The first match wins, so the order counts: a volume's boot sector can end in the same 55 AA
    // as a partition table and has to be tried before it.
    if (start.size() >= 512 && is_boot_sector(start.first(512))) return Identity::volume;
    if (is_hfe(start)) return Identity::hfe;
    // A partition table: from the first bytes alone, a partitioned stick (or the slots of a
    // raw one that begin at its first partition: identify of the device tells).
    constexpr std::size_t table = 446;
    // The four 16-byte entries begin at 446, 462, 478 and 494; byte 4 of each is its partition
    // type, and 0 marks an unused entry. A table with no entry in use falls through to the tests
    // below.
    if (start.size() >= 512 && start[510] == 0x55 && start[511] == 0xAA)
        for (std::size_t entry = table; entry < 510; entry += 16)
            if (start[entry + 4] != 0) return Identity::partitioned_stick;
    if (size < shortest_header || start.size() < std::strlen(magic) ||
        std::memcmp(start.data(), magic, std::strlen(magic)) != 0)
        return Identity::foreign;
    // The reader gets the header's bytes alone. That is enough, because count and find_names need
    // only the header; the layout is judged by arithmetic against size.
    const auto opened = ArrangementReader::open(start.first(std::min(start.size(), header_size)));
    if (!opened || size < header_size) return Identity::instrument;
    const ArrHeader& header = opened->header();
    if (!opened->find_names()) return Identity::instrument;
    const int count = std::max<int>(opened->count(), 0);
    // The offset of the record after the last one is where the records end. A file may run on
    // behind it and still be an arrangement.
    const std::int64_t end = record_offset(header, count);
    return static_cast<std::uint64_t>(end) <= size ? Identity::arrangement : Identity::instrument;
}

// --- The reader ------------------------------------------------------------------------------

Expected<ArrangementReader> ArrangementReader::open(std::FILE* stream) {
    // The reader keeps using the stream after open returns, so the stream must stay open as long
    // as the reader is in use.
    ArrangementReader reader(Source(stream, arrangement_file));
    if (auto read = reader.read_header(); !read) return read.error();
    return reader;
}

Expected<ArrangementReader> ArrangementReader::open(std::span<const std::uint8_t> bytes) {
    ArrangementReader reader(Source(bytes, arrangement_file));
    if (auto read = reader.read_header(); !read) return read.error();
    return reader;
}

Expected<void> ArrangementReader::read_header() {
    std::array<std::uint8_t, header_size> bytes{};
    if (auto read = source_.read_at(0, bytes); !read) {
        // A file too short for the header is simply not of this kind, so cut_short becomes
        // not_recognized; a failing stream keeps its own error and errno.
        if (read.error().kind == ReadError::Kind::io_error) return read.error();
        return source_.error(ReadError::Kind::not_recognized);
    }
    header_ = decode_header(bytes);
    if (!has_magic(header_)) return source_.error(ReadError::Kind::not_recognized);
    return {};
}

Expected<void> ArrangementReader::find_names() const {
    // Only the sign is checked here. An offset past the end of the file shows up later, as a
    // cut_short read.
    if (header_.names_offset >= 0) return {};
    ReadError error = source_.error(ReadError::Kind::table_unreachable);
    error.offset = header_.names_offset;
    return error;
}

Expected<void> ArrangementReader::check_index(int index) const {
    // With a count of 0 or less, every index is refused.
    if (index >= 0 && index < count()) return {};
    ReadError error = source_.error(ReadError::Kind::no_such_entry);
    error.index = index;
    error.count = count();
    return error;
}

Expected<ArrangementName> ArrangementReader::read_name(int index) {
    // The index is checked before the table, so a wrong index is reported as such even where the
    // table cannot be reached.
    if (auto valid = check_index(index); !valid) return valid.error();
    if (auto found = find_names(); !found) return found.error();
    std::array<std::uint8_t, name_size> bytes{};
    if (auto read = source_.read_at(name_offset(header_, index), bytes); !read) {
        ReadError error = read.error();
        error.count = count(); // no record lies before a name, so none was read
        return error;
    }
    ArrangementName name{};
    get_bytes(name, bytes.data());
    return name;
}

Expected<ArrangementRecord> ArrangementReader::read_record(int index) {
    if (auto valid = check_index(index); !valid) return valid.error();
    if (auto found = find_names(); !found) return found.error();
    std::array<std::uint8_t, record_size> bytes{};
    if (auto read = source_.read_at(record_offset(header_, index), bytes); !read) {
        ReadError error = read.error();
        // As many records lie before this one as its index says, so a failure at index 5 of 12 is
        // told as "5 of 12" read.
        error.read = index;
        error.count = count();
        return error;
    }
    return decode_arrangement(bytes);
}

// Splits the file around its names and records. The results keep header_size <= gap_end <=
// tail_begin <= end even for a damaged header, so no part has a negative length.
FileParts file_parts(const ArrHeader& header, std::uint64_t file_size) {
    const std::uint64_t end = std::max<std::uint64_t>(header_size, file_size);
    const auto clamp = [&](std::int64_t offset) {
        // Compared while still signed, so that a negative offset is raised to the header's end
        // instead of becoming a huge unsigned one.
        return offset < static_cast<std::int64_t>(header_size)
                   ? std::uint64_t{header_size}
                   : std::min(static_cast<std::uint64_t>(offset), end);
    };
    const int count = std::max<int>(arrangement_count(header), 0);
    FileParts parts;
    parts.gap_end = clamp(header.names_offset);
    parts.tail_begin = std::max(parts.gap_end, clamp(record_offset(header, count)));
    return parts;
}

// --- Messages --------------------------------------------------------------------------------

std::string message(std::string_view path, const ReadError& error) {
    // An error that carries no file kind gets general words instead.
    const FileKind kind =
        error.file != nullptr ? *error.file : FileKind{"known", "entries", "table"};
    std::string line(path);
    switch (error.kind) {
    case ReadError::Kind::not_recognized: return line + " is not a " + kind.name + " file";
    case ReadError::Kind::table_unreachable:
        return line + " is damaged: the " + kind.table + " at offset " +
               std::to_string(error.offset) + " cannot be reached";
    case ReadError::Kind::cut_short:
        return line + " is truncated: " + std::to_string(error.read) + " of " +
               std::to_string(error.count) + " " + kind.entries + " read";
    case ReadError::Kind::no_such_entry:
        return line + " has " + std::to_string(error.count) + " " + kind.entries +
               ": there is none at index " + std::to_string(error.index);
    case ReadError::Kind::too_large: return line + " is too large to read from a pipe";
    case ReadError::Kind::shrank: return line + " is cut short: it shrank while it was read";
    // Leaves the switch for the system's own text for the errno that the error carries.
    case ReadError::Kind::io_error: break;
    }
    return line + ": " + std::strerror(error.error_number);
}

} // namespace instrument

namespace instrument::detail {

// Never returns. wanted_value says which side was asked for: true when the value was wanted but an
// error is held, false for the reverse.
void throw_bad_access(bool wanted_value) {
    throw BadExpectedAccess(wanted_value ? "the value of an Expected that holds an error was used"
                                         : "the error of an Expected that holds a value was used");
}

} // namespace instrument::detail
