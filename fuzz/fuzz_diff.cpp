// The editable file on arbitrary bytes: one that parses writes back to its own bytes, and the
// difference of two files, applied to the first, gives the second byte for byte. The second is
// the first edited by operations, or with bytes changed, as the input's last bytes choose.
#include "fuzz/support.hpp"
#include "instrument/arrangement_file.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace {

using arrdump::fuzz::check;
using instrument::ArrangementFile;

void check_difference(const ArrangementFile& a, const ArrangementFile& b) {
    const instrument::Difference difference = instrument::difference(a, b);
    const auto made = instrument::apply(a, difference);
    check(static_cast<bool>(made), "a difference applies to the file it was made from");
    check(made->bytes() == b.bytes(), "the difference applied gives the second file");
    check(difference.empty() == (a.bytes() == b.bytes()), "an empty difference is of equal files");
    static_cast<void>(instrument::describe(difference, a, b));
}

// A few operations on a copy of file, chosen by the bytes of how.
ArrangementFile edited(const ArrangementFile& file, std::span<const std::uint8_t> how) {
    ArrangementFile copy = file;
    for (std::size_t i = 0; i + 2 < how.size() && copy.count() > 0; i += 3) {
        const int x = how[i + 1] % copy.count();
        const int y = how[i + 2] % copy.count();
        switch (how[i] % 5) {
        case 0: static_cast<void>(copy.swap(x, y)); break;
        case 1: static_cast<void>(copy.remove(std::vector{x})); break;
        case 2: static_cast<void>(copy.move(std::vector{x}, y)); break;
        case 3:
            static_cast<void>(
                copy.insert(y, copy.arrangements().subspan(static_cast<std::size_t>(x), 1)));
            break;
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
    const auto a = ArrangementFile::parse(bytes);
    if (!a) return 0;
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
