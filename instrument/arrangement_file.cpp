// The editable whole file, and the slots that people type for its arrangements.
#include "instrument/arrangement_file.hpp"

#include "instrument/instrument.hpp"
#include "instrument/typing.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <iterator>
#include <numeric>

namespace instrument {
namespace {

EditError refusal(EditError::Kind kind, std::string what) {
    // The read error here is only a filler: message() looks at it for the unreadable kind alone,
    // and takes its words from what for most others.
    return EditError{kind, ReadError{ReadError::Kind::io_error}, std::move(what)};
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.append(1, '"').append(text).append(1, '"');
    return out;
}

} // namespace

std::string message(std::string_view path, const EditError& error) {
    switch (error.kind) {
    // Hands over to the wording for read errors, so a file refused by the editor reads the same as
    // one refused by the reader.
    case EditError::Kind::unreadable: return message(path, error.read);
    case EditError::Kind::table_in_header:
        return std::string(path) + " cannot be edited: " + error.what;
    case EditError::Kind::write_protected: return std::string(path) + " is write-protected";
    case EditError::Kind::terminal:
        return std::string(path) + " is a terminal: a binary file is not written to one";
    default: return std::string(path) + ": " + error.what;
    }
}

ArrangementName make_name(std::string_view text) {
    // Blanks fill the rest and longer text is cut without a report; there is no terminator. With
    // ten characters, "GIG" becomes GIG and seven blanks. rename therefore checks the text before
    // calling this.
    ArrangementName name;
    name.fill(' ');
    std::copy_n(text.begin(), std::min(text.size(), name.size()), name.begin());
    return name;
}

std::array<std::uint8_t, name_size> Arrangement::name_bytes() const {
    std::array<std::uint8_t, name_size> bytes{};
    std::transform(name.begin(), name.end(), bytes.begin(),
                   [](char c) { return static_cast<std::uint8_t>(c); });
    return bytes;
}

// --- The file -----------------------------------------------------------------------------------

ArrangementFile::ArrangementFile() {
    // The result is a complete empty file: a header with the magic, no names, and a name table
    // that would begin right behind it.
    std::copy_n(magic, header_.magic.size(), header_.magic.begin());
    header_.names_offset = static_cast<std::int32_t>(header_size);
    header_.names_size = 0;
    // Must precede store_header, which copies the encoded header into bytes that already exist.
    bytes_.resize(header_size);
    store_header();
}

Expected<ArrangementFile, EditError> ArrangementFile::parse(std::span<const std::uint8_t> bytes) {
    // Copies the bytes, then lets the other overload take over the copy.
    return parse(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

Expected<ArrangementFile, EditError> ArrangementFile::parse(std::vector<std::uint8_t>&& bytes) {
    const auto unreadable = [](const ReadError& error) {
        return EditError{EditError::Kind::unreadable, error, {}};
    };
    // The reader looks into bytes, so they are not moved away until the last read is done. A
    // refusal therefore leaves the caller's vector untouched.
    auto reader = ArrangementReader::open(std::span<const std::uint8_t>(bytes));
    if (!reader) return unreadable(reader.error());
    if (auto found = reader->find_names(); !found) return unreadable(found.error());
    ArrangementFile file;
    file.header_ = reader->header();
    // A header whose count comes out negative is treated as holding no arrangements.
    const int entries = std::max<int>(reader->count(), 0);
    const std::int64_t table = file.header_.names_offset;
    // Entries there would share bytes with the header, and storing either would spoil the other.
    // Without entries the offset is accepted and kept; names_size_for then refuses the first
    // insertion.
    if (entries > 0 && table < static_cast<std::int64_t>(header_size))
        return refusal(EditError::Kind::table_in_header, "its name table at offset " +
                                                             std::to_string(table) +
                                                             " lies inside the header");
    // A file cut short inside its records is refused as the reader finds it, naming the first
    // arrangement that it cannot read.
    if (entries > 0 &&
        record_offset(file.header_, entries) > static_cast<std::int64_t>(bytes.size()))
        for (int i = 0; i < entries; ++i) {
            // Name before record for each index, so the error returned belongs to the lowest
            // arrangement that is incomplete.
            if (const auto name = reader->read_name(i); !name) return unreadable(name.error());
            if (const auto record = reader->read_record(i); !record)
                return unreadable(record.error());
        }
    // An empty file may have a table offset beyond its end; file_parts limits it to the file's
    // size, so the gap never exceeds the bytes held.
    const FileParts parts = file_parts(file.header_, bytes.size());
    file.gap_size_ = static_cast<std::size_t>(parts.gap_size());
    file.count_ = entries;
    file.bytes_ = std::move(bytes);
    return file;
}

Expected<ArrangementFile, EditError> ArrangementFile::make(const ArrHeader& header,
                                                           std::vector<std::uint8_t> gap,
                                                           std::vector<Arrangement> arrangements,
                                                           std::vector<std::uint8_t> tail) {
    const auto refused = [](std::string what) {
        return refusal(EditError::Kind::not_the_origin, std::move(what));
    };
    // The checks from here on make sure that header and parts describe one layout. Only when all
    // agree is anything built.
    if (!has_magic(header)) return refused("the header lacks the magic");
    const int counted = arrangement_count(header);
    const std::int64_t table = header.names_offset;
    const std::int64_t behind = static_cast<std::int64_t>(header_size + gap.size());
    if (table < 0) return refused("names_offset " + std::to_string(table) + " is negative");
    // A negative count passes when there are no arrangements, as parse also reads it as none. A
    // count of 3 with two arrangements is refused.
    if (counted != static_cast<int>(arrangements.size()) && (counted > 0 || !arrangements.empty()))
        return refused("names_size " + std::to_string(header.names_size) + " does not count " +
                       std::to_string(arrangements.size()) + " arrangements");
    // Strict only where there are names to place. For an empty file the comparison of gap sizes
    // below decides.
    if (!arrangements.empty() && table != behind)
        return refused("names_offset " + std::to_string(table) + " is not " +
                       std::to_string(behind) + ", behind the header and the gap");
    const std::uint64_t file_size =
        header_size + gap.size() + arrangements.size() * (name_size + record_size) + tail.size();
    // Asks how a reader would split such a file. Without arrangements, take a gap of 4 and an
    // offset 10 behind the header: with no tail, the offset is limited to the end and the gap is 4
    // again, so it passes; with a tail of 20 the gap would be 10, and it is refused.
    if (file_parts(header, file_size).gap_size() != gap.size())
        return refused("the gap of " + std::to_string(gap.size()) +
                       " bytes does not reach names_offset " + std::to_string(table));
    ArrangementFile file;
    file.header_ = header;
    // The gap's size and the count come before the writes, because the places of names, records
    // and tail are computed from them.
    file.gap_size_ = gap.size();
    file.count_ = static_cast<int>(arrangements.size());
    file.bytes_.resize(static_cast<std::size_t>(file_size));
    file.store_header();
    std::copy(gap.begin(), gap.end(), file.bytes_.begin() + header_size);
    for (int i = 0; i < file.count_; ++i)
        file.write(i, arrangements[static_cast<std::size_t>(i)]);
    std::copy(tail.begin(), tail.end(),
              file.bytes_.begin() + static_cast<std::ptrdiff_t>(file.tail_begin()));
    return file;
}

void ArrangementFile::append_bytes(std::vector<std::uint8_t>& out) const {
    // The bytes are kept in file form through every edit, the header included, so saving needs no
    // encoding.
    out.insert(out.end(), bytes_.begin(), bytes_.end());
}

std::span<const std::uint8_t> ArrangementFile::gap() const {
    // A view into the file's own bytes; an edit that adds or removes arrangements can move them,
    // so fetch it again afterwards.
    return std::span(bytes_).subspan(header_size, gap_size_);
}

std::span<const std::uint8_t> ArrangementFile::tail() const {
    return std::span(bytes_).subspan(tail_begin());
}

std::span<const std::uint8_t, name_size> ArrangementFile::name_bytes(int index) const {
    // The index is not checked here: it must lie from 0 to below the count.
    return std::span(bytes_)
        .subspan(names_begin() + name_size * static_cast<std::size_t>(index))
        .first<name_size>();
}

std::span<const std::uint8_t, record_size> ArrangementFile::record_bytes(int index) const {
    return std::span(bytes_)
        .subspan(records_begin() + record_size * static_cast<std::size_t>(index))
        .first<record_size>();
}

Arrangement ArrangementFile::operator[](int index) const {
    // Builds a separate value, so changing it leaves the file alone until it is given to replace.
    // The name comes from the name table, not from the copy at the start of the record.
    Arrangement arrangement{};
    const auto name = name_bytes(index);
    std::transform(name.begin(), name.end(), arrangement.name.begin(),
                   [](std::uint8_t b) { return static_cast<char>(b); });
    arrangement.record = decode_arrangement(record_bytes(index));
    return arrangement;
}

std::vector<Arrangement> ArrangementFile::arrangements(int index, int count) const {
    std::vector<Arrangement> some;
    // The run from index must lie wholly inside the file; neither end is checked.
    some.reserve(static_cast<std::size_t>(count));
    for (int i = index; i < index + count; ++i)
        some.push_back((*this)[i]);
    return some;
}

std::uint8_t* ArrangementFile::name_at(int index) {
    // Good until bytes_ is resized.
    return bytes_.data() + names_begin() + name_size * static_cast<std::size_t>(index);
}

std::uint8_t* ArrangementFile::record_at(int index) {
    // Records lie behind the whole name table, so this place shifts whenever count_ changes. Edits
    // must therefore change the count at the right moment.
    return bytes_.data() + records_begin() + record_size * static_cast<std::size_t>(index);
}

void ArrangementFile::store_header() {
    // Needed after each change to header_, which is otherwise not seen in the bytes that are
    // saved.
    const auto encoded = encode_header(header_);
    std::copy(encoded.begin(), encoded.end(), bytes_.begin());
}

void ArrangementFile::write(int index, const Arrangement& arrangement) {
    // Table name and record are stored as given: this does not make the record's own name agree
    // with the table's.
    const auto name = arrangement.name_bytes();
    std::copy(name.begin(), name.end(), name_at(index));
    const auto record = encode_arrangement(arrangement.record);
    std::copy(record.begin(), record.end(), record_at(index));
}

void ArrangementFile::open_room(int at, int arrangements) {
    // Opens zeroed room before position at and raises count_, but leaves the header alone; the
    // caller fills the room and then stores the new names_size.
    const auto records = record_size * static_cast<std::size_t>(arrangements);
    const auto names = name_size * static_cast<std::size_t>(arrangements);
    // Room for both at once, so that a failure to get it leaves the file as it was; growing as
    // a vector does, so that one insertion after another is not a copy each.
    if (const std::size_t needed = bytes_.size() + records + names; needed > bytes_.capacity())
        bytes_.reserve(std::max(needed, bytes_.capacity() + bytes_.capacity() / 2));
    // The records' room first: the names' room shifts where they begin.
    const auto at_record = records_begin() + record_size * static_cast<std::size_t>(at);
    const auto at_name = names_begin() + name_size * static_cast<std::size_t>(at);
    // Both places were computed from the old layout. The names' place lies in front of the
    // records', so this insertion leaves it valid, and the reserve means neither insertion
    // allocates.
    bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(at_record), records, 0);
    bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(at_name), names, 0);
    // Last, because the start of the records is computed from the count.
    count_ += arrangements;
}

// --- Operations
// -----------------------------------------------------------------------------------

Expected<std::int32_t, EditError> ArrangementFile::names_size_for(std::size_t wanted) const {
    // Shifts the present names_size by the difference instead of computing it anew, so a partial
    // name that it counts survives: with ten-byte names, 25 holds 2, and asking for 3 gives 35.
    const std::int64_t wanted_size = std::int64_t{header_.names_size} +
                                     std::int64_t{name_size} * (static_cast<std::int64_t>(wanted) -
                                                                static_cast<std::int64_t>(count()));
    const auto refused = [&] {
        return refusal(EditError::Kind::uncountable,
                       "its header's names_size " + std::to_string(header_.names_size) +
                           " cannot count " + std::to_string(wanted) + " arrangements");
    };
    // Tested in 64 bits, before the cast below could change the value.
    if (wanted > static_cast<std::size_t>(max_arrangements) || wanted_size < INT32_MIN ||
        wanted_size > INT32_MAX)
        return refused();
    const auto made = static_cast<std::int32_t>(wanted_size);
    // Reads the new size back as a reader would. A names_size of -50 stands for no arrangements;
    // asking for 1 makes it -40, which counts -4, so it is refused.
    if (arrangement_count(made) != static_cast<int>(wanted)) return refused();
    // Names put into a file that had none go to its names_offset, which must lie right behind
    // the header and the gap that the file keeps.
    if (count_ == 0 && wanted > 0 &&
        std::int64_t{header_.names_offset} != static_cast<std::int64_t>(names_begin()))
        return refusal(
            EditError::Kind::table_in_header,
            "its name table at offset " + std::to_string(header_.names_offset) + " lies " +
                (header_.names_offset < static_cast<std::int32_t>(header_size) ? "inside the header"
                                                                               : "beyond its end"));
    return made;
}

Expected<void, EditError> ArrangementFile::check_index(int index) const {
    // Indexes start at 0, while the message speaks of positions from 1.
    if (index >= 0 && index < count()) return {};
    return refusal(EditError::Kind::no_such_position, "there is no arrangement " +
                                                          std::to_string(index + 1) + " in " +
                                                          std::to_string(count()));
}

Expected<void, EditError> ArrangementFile::check_distinct(std::span<const int> indexes) const {
    std::vector<bool> seen(static_cast<std::size_t>(count_));
    for (const int index : indexes) {
        // Must come before seen is touched, which has one place per arrangement. An empty list
        // passes.
        if (auto valid = check_index(index); !valid) return valid;
        if (seen[static_cast<std::size_t>(index)])
            return refusal(EditError::Kind::bad_positions,
                           position_label(index, count()) + " is named twice");
        seen[static_cast<std::size_t>(index)] = true;
    }
    return {};
}

Expected<void, EditError> ArrangementFile::insert(int at,
                                                  std::span<const Arrangement> arrangements) {
    // A position equal to the count is allowed and appends.
    if (at < 0 || at > count())
        return refusal(EditError::Kind::no_such_position,
                       "there is no position " + std::to_string(at + 1) + " to insert at in " +
                           std::to_string(count()) + " arrangements");
    // The last possible refusal, and it comes before any byte is changed, so a refused insertion
    // leaves the file as it was.
    const auto names_size = names_size_for(static_cast<std::size_t>(count_) + arrangements.size());
    if (!names_size) return names_size.error();
    open_room(at, static_cast<int>(arrangements.size()));
    for (std::size_t i = 0; i < arrangements.size(); ++i)
        write(at + static_cast<int>(i), arrangements[i]);
    // The header follows once the arrangements are in place.
    header_.names_size = *names_size;
    store_header();
    return {};
}

Expected<void, EditError> ArrangementFile::insert(int at, const Arrangement& arrangement) {
    return insert(at, std::span<const Arrangement>(&arrangement, 1));
}

Expected<void, EditError> ArrangementFile::replace(int index, const Arrangement& arrangement) {
    if (auto valid = check_index(index); !valid) return valid;
    // The count stays the same, so the header needs no update.
    write(index, arrangement);
    return {};
}

Expected<void, EditError> ArrangementFile::place(int at,
                                                 std::span<const Arrangement> arrangements) {
    if (at < 0 || at > count())
        return refusal(EditError::Kind::no_such_position,
                       "there is no position " + std::to_string(at + 1) + " to copy to in " +
                           std::to_string(count()) + " arrangements");
    // Placing overwrites from at onward and grows the file only past its end. With 5 arrangements,
    // placing 3 at index 4 gives an end of 7: index 4 is overwritten, 5 and 6 are new. The maximum
    // keeps a copy into the middle from shortening the file.
    const std::size_t end = std::max(static_cast<std::size_t>(count_),
                                     static_cast<std::size_t>(at) + arrangements.size());
    const auto names_size = names_size_for(end);
    if (!names_size) return names_size.error();
    // New room goes behind the last arrangement; when the copies fit, the number is 0 and nothing
    // moves.
    open_room(count_, static_cast<int>(end) - count_);
    for (std::size_t i = 0; i < arrangements.size(); ++i)
        write(at + static_cast<int>(i), arrangements[i]);
    header_.names_size = *names_size;
    store_header();
    return {};
}

Expected<void, EditError> ArrangementFile::remove(std::span<const int> indexes) {
    if (auto distinct = check_distinct(indexes); !distinct) return distinct;
    const auto names_size = names_size_for(static_cast<std::size_t>(count_) - indexes.size());
    if (!names_size) return names_size.error();
    // Marks by index, so the order in which the indexes were given does not matter.
    std::vector<bool> gone(static_cast<std::size_t>(count_));
    for (const int index : indexes)
        gone[static_cast<std::size_t>(index)] = true;
    // Each kept part moves toward the front, never past where it came from.
    std::uint8_t* const data = bytes_.data();
    // One write position runs through names, records and tail in turn. With B removed from A B C,
    // the names A C close up, then their records follow directly, then the tail.
    std::size_t to = names_begin();
    for (int i = 0; i < count_; ++i)
        if (!gone[static_cast<std::size_t>(i)]) {
            // Source and target can overlap or be the same place, hence memmove.
            std::memmove(data + to, name_at(i), name_size);
            to += name_size;
        }
    for (int i = 0; i < count_; ++i)
        if (!gone[static_cast<std::size_t>(i)]) {
            std::memmove(data + to, record_at(i), record_size);
            to += record_size;
        }
    // Still computed from the old count, as are the names and records above. Lowering count_ any
    // earlier would make them read from wrong places.
    const std::size_t behind = tail_begin();
    std::memmove(data + to, data + behind, bytes_.size() - behind);
    // Shrinks to the bytes kept, after the tail has been moved forward.
    bytes_.resize(to + bytes_.size() - behind);
    count_ -= static_cast<int>(indexes.size());
    header_.names_size = *names_size;
    store_header();
    return {};
}

Expected<void, EditError> ArrangementFile::move(std::span<const int> indexes, int at) {
    if (auto distinct = check_distinct(indexes); !distinct) return distinct;
    // The target counts among the arrangements that stay, so the largest allowed is their number,
    // which puts the moved ones at the end.
    const int rest = count() - static_cast<int>(indexes.size());
    if (at < 0 || at > rest)
        return refusal(EditError::Kind::no_such_position,
                       "there is no position " + std::to_string(at + 1) + " for " +
                           std::to_string(indexes.size()) + " of " + std::to_string(count()) +
                           " arrangements to start at");
    std::vector<bool> taken(static_cast<std::size_t>(count_));
    for (const int index : indexes)
        taken[static_cast<std::size_t>(index)] = true;
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(count_));
    for (int i = 0; i < count_; ++i)
        if (!taken[static_cast<std::size_t>(i)]) order.push_back(i);
    // The moved ones go in as one block, in the order given. With 5 arrangements, indexes 3 and 1
    // moved to 1 give the order 0, 3, 1, 2, 4.
    order.insert(order.begin() + at, indexes.begin(), indexes.end());
    // The table and the records as they stood, then each put back in its new place.
    const std::size_t begin = names_begin();
    // A copy is needed because a place may be overwritten before its old content has been moved
    // on.
    const std::vector<std::uint8_t> before(bytes_.begin() + static_cast<std::ptrdiff_t>(begin),
                                           bytes_.begin() +
                                               static_cast<std::ptrdiff_t>(tail_begin()));
    // Where the records begin inside the copy, which starts at the name table and not at the
    // header.
    const std::size_t records = name_size * static_cast<std::size_t>(count_);
    for (std::size_t to = 0; to < order.size(); ++to) {
        const auto from = static_cast<std::size_t>(order[to]);
        std::memcpy(name_at(static_cast<int>(to)), before.data() + name_size * from, name_size);
        std::memcpy(record_at(static_cast<int>(to)), before.data() + records + record_size * from,
                    record_size);
    }
    return {};
}

Expected<void, EditError> ArrangementFile::swap(int first, int second) {
    if (auto valid = check_index(first); !valid) return valid;
    if (auto valid = check_index(second); !valid) return valid;
    // Swapping a range with itself is not permitted for swap_ranges, and there is nothing to do.
    if (first == second) return {};
    std::swap_ranges(name_at(first), name_at(first) + name_size, name_at(second));
    std::swap_ranges(record_at(first), record_at(first) + record_size, record_at(second));
    return {};
}

Expected<void, EditError> ArrangementFile::rename(int index, std::string_view name) {
    if (auto valid = check_index(index); !valid) return valid;
    // Checked before make_name, which would cut an overlong name without a word.
    if (const NameFault fault = name_fault(name); fault != NameFault::none)
        return refusal(EditError::Kind::bad_name,
                       quoted(name) + " is not a name: " + name_fault_text(fault));
    const ArrangementName made = make_name(name);
    // The record's name is its first ten bytes.
    std::transform(made.begin(), made.end(), name_at(index),
                   [](char c) { return static_cast<std::uint8_t>(c); });
    // Copied from the table entry just written, so both places hold the same padded name.
    std::copy_n(name_at(index), name_size, record_at(index));
    return {};
}

// --- Slots --------------------------------------------------------------------------------------
namespace {

// A label depends on the low ten bits of its number alone, so the positions that share one
// are found among the first 1024 and their repeats.
constexpr int label_period = 1024;

using Label = std::array<char, 4>;

// The labels of the first 1024 numbers, and for each the numbers among them that share it,
// made once.
struct Labels {
    // Zeroed, so copying at most three characters leaves a terminator in the fourth.
    std::array<Label, label_period> text{};
    // For each number, all numbers in the period with its label, itself included.
    std::array<std::vector<int>, label_period> sharing;

    Labels() {
        for (int n = 0; n < label_period; ++n)
            std::strncpy(text[static_cast<std::size_t>(n)].data(),
                         slot_text(static_cast<std::int16_t>(n)), sizeof(Label) - 1);
        // Sorted by label, the numbers of one label lie together and in their own order:
        // comparing each with each took a large file's edit a few milliseconds.
        std::array<int, label_period> order{};
        // Ascending to begin with; the stable sort keeps that order among equal labels.
        std::iota(order.begin(), order.end(), 0);
        const auto text_of = [this](int n) -> const Label& {
            return text[static_cast<std::size_t>(n)];
        };
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return text_of(a) < text_of(b); });
        // Each round takes one run of equal labels, from its first place to one past its last, and
        // gives every number in it the whole list.
        for (std::size_t from = 0; from < order.size();) {
            std::vector<int> numbers;
            std::size_t to = from;
            for (; to < order.size() && text_of(order[to]) == text_of(order[from]); ++to)
                numbers.push_back(order[to]);
            for (std::size_t n = from; n < to; ++n)
                sharing[static_cast<std::size_t>(order[n])] = numbers;
            from = to;
        }
    }
};

const Labels& labels() {
    // Built at the first call and shared from then on. position_label avoids even that for small
    // files.
    static const Labels made;
    return made;
}

bool same_label(std::string_view typed, const Label& label) {
    const std::size_t length = std::strlen(label.data());
    // The whole label must match, not just its beginning; letter case is ignored below.
    if (typed.size() != length) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::toupper(static_cast<unsigned char>(typed[i])) !=
            std::toupper(static_cast<unsigned char>(label[i])))
            return false;
    return true;
}

// The indexes among positions whose label is typed, in order; at most limit of them.
std::vector<int> labelled(std::string_view typed, int positions, std::size_t limit) {
    std::vector<int> found;
    // Finds matches in the first period and steps on by whole periods: a match at 5 among 3000
    // positions gives 5, 1029 and 2053.
    for (int first = 0; first < std::min(positions, label_period); ++first) {
        if (!same_label(typed, labels().text[static_cast<std::size_t>(first)])) continue;
        for (int index = first; index < positions; index += label_period)
            found.push_back(index);
    }
    // Several starting numbers can share a label, and their repeats interleave. Sorting before the
    // cut makes the limit keep the lowest.
    std::sort(found.begin(), found.end());
    if (found.size() > limit) found.resize(limit);
    return found;
}

bool all_digits(std::string_view text) {
    // Empty text is not a number; parse_position then tries it as a label and refuses it.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

std::string positions_text(const std::vector<int>& indexes, std::size_t total) {
    std::string text;
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        // The last item gets "and" only when nothing is left out: "1, 5 and 9", but "1, 5, 9 and 4
        // more" when the total is 7.
        if (i > 0) text += i + 1 == indexes.size() && total == indexes.size() ? " and " : ", ";
        text += std::to_string(indexes[i] + 1);
    }
    if (total > indexes.size()) text += " and " + std::to_string(total - indexes.size()) + " more";
    return text;
}

// The one wording of a slot that the file does not have, by number or by label.
EditError no_such_slot(std::string_view text, int positions) {
    return refusal(EditError::Kind::no_such_position,
                   std::string(text) + ": there is no such slot; " +
                       (positions > 0 ? "the positions run 1 to " + std::to_string(positions)
                                      : std::string("the file has no arrangements")));
}

// Why a text is neither a position nor a label of the dump's kind.
EditError not_a_slot(std::string_view text) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // A blank stands in for the first character of empty text, which has none to read.
    const char bank =
        static_cast<char>(std::toupper(static_cast<unsigned char>(text.empty() ? ' ' : text[0])));
    std::string why = "a position from 1 or a label such as A11";
    // Picks the most exact reason: "Dr9" gets the drum kits' range, "E11" the letters' range and
    // "A19" the digits' range. Other shapes keep the general text.
    if (text.size() == 3 && bank == 'D' && (text[1] == 'r' || text[1] == 'R') && digit(text[2]))
        why = "the drum kits' labels run Dr1 to Dr8";
    else if (text.size() == 3 && bank >= 'A' && bank <= 'Z' && digit(text[1]) && digit(text[2]))
        why = bank > 'D' ? "a label's letter runs A to D (A11 to D88)"
                         : "each digit of a label runs 1 to 8 (A11 to D88)";
    return refusal(EditError::Kind::bad_positions, quoted(text) + " is not a slot: " + why);
}

} // namespace

Expected<int, EditError> parse_position(std::string_view text, int positions) {
    // Text of digits alone is always a position from 1, never a label; "12" returns index 11.
    if (all_digits(text)) {
        int position = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), position);
        // A number too large for int arrives here as an error and gets the same answer as 0 or a
        // position past the end.
        if (error != std::errc{} || end != text.data() + text.size() || position < 1 ||
            position > positions)
            return no_such_slot(text, positions);
        return position - 1;
    }
    constexpr std::size_t shown = 3;
    // Unlimited, because the refusal below states how many positions share the label although it
    // lists three at most.
    const std::vector<int> all = labelled(text, positions, SIZE_MAX);
    if (all.size() == 1) return all.front();
    if (all.size() > 1) {
        const std::vector<int> first(
            all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), shown)));
        return refusal(EditError::Kind::bad_positions, std::string(text) + " names positions " +
                                                           positions_text(first, all.size()) +
                                                           ": give the position");
    }
    // A label of the dump's kind that no position of this file carries.
    if (!labelled(text, label_period, 1).empty()) return no_such_slot(text, positions);
    // Reached when no number in the whole period has this label, so its form is at fault and not
    // the file's length.
    return not_a_slot(text);
}

namespace {

// Indexes from 0, both ends included. parse_range gives out none with high below low.
struct Range {
    int low;
    int high;
};

// One item of a list: a slot, or LOW-HIGH.
Expected<Range, EditError> parse_range(std::string_view item, int positions) {
    // Splits at the first dash. Without one, the first part is the whole item; with nothing behind
    // it, as in "3-", the second part is empty and is refused.
    const std::size_t dash = item.find('-');
    const auto low = parse_position(item.substr(0, dash), positions);
    if (!low) return low.error();
    if (dash == std::string_view::npos) return Range{*low, *low};
    const auto high = parse_position(item.substr(dash + 1), positions);
    if (!high) return high.error();
    // Equal ends are fine and name one slot.
    if (*high < *low)
        return refusal(EditError::Kind::bad_positions,
                       std::string(item) + " runs backwards: give the lower slot first");
    return Range{*low, *high};
}

// A position named twice, or (where repeats are allowed) more than a file holds in all.
Expected<void, EditError> check_ranges(std::vector<Range> ranges, int positions, Repeats repeats) {
    if (repeats == Repeats::allowed) {
        // Summed in 64 bits, since a list may repeat large ranges many times.
        std::int64_t total = 0;
        for (const Range& range : ranges)
            total += range.high - range.low + 1;
        if (total <= max_arrangements) return {};
        return refusal(EditError::Kind::bad_positions, "the slots name " + std::to_string(total) +
                                                           " arrangements; a file holds at most " +
                                                           std::to_string(max_arrangements));
    }
    // Sorts its own copy, so the caller's order is kept. Once sorted, an overlap shows between
    // neighbours: for indexes 0 to 4 and 3 to 6, 3 is not above 4, and index 3 is reported.
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.low < b.low; });
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].low <= ranges[i - 1].high)
            return refusal(EditError::Kind::bad_positions,
                           position_label(ranges[i].low, positions) + " is named twice");
    return {};
}

} // namespace

Expected<std::vector<int>, EditError> parse_positions(std::string_view text, int positions,
                                                      Repeats repeats) {
    // Range by range, each checked as it stands; expanded only once the ranges are known to
    // fit, so that a list holds no more indexes than a file can, however it is written.
    std::vector<Range> ranges;
    // Takes one item up to each comma. An empty item, from empty text or a comma at the end, is
    // refused by parse_range.
    for (;;) {
        const std::size_t comma = text.find(',');
        const auto range = parse_range(text.substr(0, comma), positions);
        if (!range) return range.error();
        ranges.push_back(*range);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (auto fits = check_ranges(ranges, positions, repeats); !fits) return fits.error();
    std::vector<int> indexes;
    // In the order typed: "5,1-3" gives indexes 4, 0, 1, 2. move depends on this order for its
    // block.
    for (const Range& range : ranges)
        for (int index = range.low; index <= range.high; ++index)
            indexes.push_back(index);
    return indexes;
}

std::string position_label(int index, int count) {
    // Returned alone only if it is unambiguous, so that parse_position can find the same slot from
    // it.
    std::string label = slot_text(static_cast<std::int16_t>(index));
    // Up to 128 arrangements every label is one position's.
    if (count <= 128) return label;
    int holders = 0;
    // Adds up how often each number sharing the label recurs below count. For 5 and a count of
    // 3000, 2994 / 1024 + 1 gives 3: indexes 5, 1029 and 2053.
    for (const int first : labels().sharing[static_cast<std::size_t>(index % label_period)])
        holders += first < count ? (count - 1 - first) / label_period + 1 : 0;
    // A label with several holders gives way to the position from 1, which names one slot.
    return holders == 1 ? label : std::to_string(index + 1);
}

} // namespace instrument
