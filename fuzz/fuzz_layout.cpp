// The layout on arbitrary bytes: every header and record survives decode then encode, and the
// reader never reads past what it was given.
#include "fuzz/support.hpp"
#include "instrument/arrangement.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using arrdump::fuzz::check;

// The bytes from at, padded with zeros to N.
template <std::size_t N>
std::array<std::uint8_t, N> take(const std::uint8_t* data, std::size_t size, std::size_t at) {
    std::array<std::uint8_t, N> bytes{};
    if (at < size) std::copy_n(data + at, std::min(N, size - at), bytes.begin());
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto header = take<instrument::header_size>(data, size, 0);
    check(instrument::encode_header(instrument::decode_header(header)) == header,
          "a header survives decode then encode");
    const auto record = take<instrument::record_size>(data, size, size / 2);
    check(instrument::encode_arrangement(instrument::decode_arrangement(record)) == record,
          "a record survives decode then encode");

    // A copy of exactly size bytes, so that AddressSanitizer sees any read beyond them.
    const std::vector<std::uint8_t> exact(data, data + size);
    auto opened = instrument::ArrangementReader::open(std::span<const std::uint8_t>(exact));
    if (!opened) return 0;
    instrument::ArrangementReader& reader = *opened;
    for (const int outside : {-1, static_cast<int>(reader.count()), 32768})
        check(!reader.read_name(outside) && !reader.read_record(outside),
              "nothing outside the table is read as a name or a record");
    const int count = std::min<int>(reader.count(), 300);
    for (int i = 0; i < count; ++i)
        if (!reader.read_name(i)) break;
    for (int i = 0; i < count; ++i) {
        const auto read = reader.read_record(i);
        if (!read) break;
        const std::int64_t at = instrument::record_offset(reader.header(), i);
        check(at >= 0 && static_cast<std::uint64_t>(at) + instrument::record_size <= size,
              "a record is read only from within the bytes");
        check(std::equal(exact.begin() + at, exact.begin() + at + instrument::record_size,
                         instrument::encode_arrangement(*read).begin()),
              "a record read is the bytes at its place");
    }
    return 0;
}
