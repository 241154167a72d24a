// The editable file on arbitrary bytes: one that parses writes back to its own bytes, and the
// difference of two files, applied to the first, gives the second byte for byte. The second is
// the first edited by operations (moves and copies of blocks, swaps, deletes, renames, values
// changed in place), or with bytes changed, as the input's last bytes choose. The input's first
// bytes are a search's query, matched on every arrangement.
#include "fuzz/support.hpp"
#include "instrument/arrangement_file.hpp"
#include "instrument/query.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <span>
#include <string>
#include <vector>

namespace {

using arrdump::fuzz::check;
using instrument::ArrangementFile;

void check_difference(const ArrangementFile& a, const ArrangementFile& b) {
    // Paired by content (kept, moved, copied, renamed...) and by slot alike.
    for (const auto pair_by : {instrument::PairBy::content, instrument::PairBy::slot}) {
        const instrument::Difference difference = instrument::difference(a, b, pair_by);
        const auto made = instrument::apply(a, difference);
        check(static_cast<bool>(made), "a difference applies to the file it was made from");
        check(made->bytes() == b.bytes(), "the difference applied gives the second file");
        const auto again = instrument::apply(*made, difference);
        check(again && again->bytes() == b.bytes(), "a difference applied twice changes no more");
        check(difference.empty() == (a.bytes() == b.bytes()),
              "an empty difference is of equal files");
        const auto lines = instrument::describe(difference, a, b);
        check(lines.empty() == difference.empty(), "a difference is told in lines");
    }
}

// A few operations on a copy of file, chosen by the bytes of how.
ArrangementFile edited(const ArrangementFile& file, std::span<const std::uint8_t> how) {
    ArrangementFile copy = file;
    for (std::size_t i = 0; i + 2 < how.size() && copy.count() > 0; i += 3) {
        const int x = how[i + 1] % copy.count();
        const int y = how[i + 2] % copy.count();
        // A block of up to four from x, where it fits.
        const int size = std::min(1 + (how[i] >> 4) % 4, copy.count() - x);
        std::vector<int> block(static_cast<std::size_t>(size));
        std::iota(block.begin(), block.end(), x);
        const std::vector<instrument::Arrangement> copies = copy.arrangements(x, size);
        switch (how[i] % 8) {
        case 0: static_cast<void>(copy.swap(x, y)); break;
        case 1: static_cast<void>(copy.remove(block)); break;
        case 2: static_cast<void>(copy.move(block, std::min(y, copy.count() - size))); break;
        // Copies make duplicates, in front of the original, behind it or over others.
        case 3: static_cast<void>(copy.insert(y, copies)); break;
        case 4: static_cast<void>(copy.place(y, copies)); break;
        case 5: static_cast<void>(copy.rename(x, "Fuzz " + std::to_string(i))); break;
        case 6: {
            // Changed in place: a value of the record, as an edit would make it.
            instrument::Arrangement changed = copies.front();
            changed.record.tempo = how[i + 2];
            static_cast<void>(copy.place(x, std::span(&changed, 1)));
            break;
        }
        default: static_cast<void>(copy.rename(x, "Fuzz")); break;
        }
    }
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly size bytes, so that AddressSanitizer sees any read beyond them.
    const std::vector<std::uint8_t> bytes(data, data + size);
    static_cast<void>(instrument::verify(bytes));
    const auto query = instrument::parse_query(std::string_view(
        reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(size, 48)));
    const auto a = ArrangementFile::parse(bytes);
    if (!a) return 0;
    if (query)
        for (int i = 0; i < a->count(); ++i)
            static_cast<void>(instrument::matches(
                *query, {"fuzz.arr", i, a->count(), a->name_bytes(i), a->record_bytes(i)}));
    check(a->bytes() == bytes, "a file writes back to its own bytes");
    // The last bytes of the input choose the edits: operations, and changes of single bytes
    // (pairs of a place and a value) that make a second file of other values.
    const std::span<const std::uint8_t> how =
        std::span(bytes).last(std::min<std::size_t>(size, 24));
    check_difference(*a, edited(*a, how.first(how.size() / 2)));
    std::vector<std::uint8_t> changed = bytes;
    for (std::size_t i = how.size() / 2; i + 1 < how.size(); i += 2)
        changed[(std::size_t{how[i]} * 7919 + i) % changed.size()] ^= how[i + 1];
    if (const auto b = ArrangementFile::parse(changed)) {
        check(b->bytes() == changed, "a file writes back to its own bytes");
        check_difference(*a, *b);
        check_difference(*b, *a);
    }
    return 0;
}
