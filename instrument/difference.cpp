// The difference of two files, field by field, and its application.
//
// The fields are walked from the library's field table (where each lies, how wide, its unit and
// its texts), so that the difference covers every byte: applying it gives the second file back,
// byte for byte.
#include "instrument/arrangement_file.hpp"

#include "instrument/fields.hpp"
#include "instrument/instrument.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unordered_map>

namespace instrument {
namespace {

// --- Values as the dump shows them ------------------------------------------------------------

using fields::Field;
using fields::Kind;
using fields::Structure;

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.append(1, '"').append(text).append(1, '"');
    return out;
}

std::string hex_text(std::span<const std::uint8_t> bytes) { return hex_digits_of(bytes); }

// A name as the dump shows it, in quotes, escaped so that the line stays one line.
std::string name_text_of(std::span<const std::uint8_t> bytes) {
    ArrangementName name{};
    std::transform(bytes.begin(),
                   bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), name.size())),
                   name.begin(), [](std::uint8_t b) { return static_cast<char>(b); });
    return shown_name(name, true);
}

// The stored value of a field at at: little-endian, its bits, with its sign.
long stored_at(const Field& field, std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = field.width; i-- > 0;)
        value = value << 8 | bytes[at + i];
    if (field.mask != 0) return static_cast<long>((value & field.mask) >> field.shift());
    const unsigned bits = 8U * field.width;
    if (field.is_signed && bits < 32 && (value >> (bits - 1)) != 0)
        return static_cast<long>(value) - (1L << bits);
    if (field.is_signed && bits == 32) return static_cast<std::int32_t>(value);
    return static_cast<long>(value);
}

std::string shown(const Field& field, std::span<const std::uint8_t> bytes, std::size_t at) {
    const auto span = bytes.subspan(at, field.width);
    switch (field.kind) {
    case Kind::text: return name_text_of(span);
    case Kind::bytes: return quoted(hex_text(span));
    case Kind::flag: return stored_at(field, bytes, at) != 0 ? "true" : "false";
    case Kind::coded: return field.codec->text(stored_at(field, bytes, at));
    case Kind::number:
        if (field.hex) return hex_text(span);
        return std::to_string(stored_at(field, bytes, at) + field.unit);
    case Kind::list: break;
    }
    return {};
}

bool differs(const Field& field, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
             std::size_t at) {
    if (field.mask != 0) return ((a[at] ^ b[at]) & field.mask) != 0;
    return !std::equal(a.begin() + static_cast<std::ptrdiff_t>(at),
                       a.begin() + static_cast<std::ptrdiff_t>(at + field.width),
                       b.begin() + static_cast<std::ptrdiff_t>(at));
}

// The changes of the fields of one structure at base within a and b, walked from the field
// table: a list's elements and a repeated field's values each under its index.
void compare(Structure structure, std::size_t base, std::span<const std::uint8_t> a,
             std::span<const std::uint8_t> b, Place::Area area, const std::string& path_prefix,
             const std::string& member_prefix, std::vector<FieldChange>& out) {
    for (const Field& field : fields::fields_of(structure)) {
        const std::string name(field.name);
        for (std::size_t e = 0; e < field.count; ++e) {
            const std::size_t at = base + field.offset + e * field.stride;
            std::string member = member_prefix;
            member += name;
            if (field.is_list()) member.append(1, '[').append(std::to_string(e)).append(1, ']');
            if (field.kind == Kind::list) {
                compare(field.element, at, a, b, area, path_prefix, member + ".", out);
                continue;
            }
            if (!differs(field, a, b, at)) continue;
            FieldChange change;
            change.path = path_prefix + member;
            change.member = member;
            change.before = shown(field, a, at);
            change.after = shown(field, b, at);
            change.place.area = area;
            change.place.offset = static_cast<std::uint8_t>(at);
            change.place.mask = field.mask;
            change.place.bytes.assign(b.begin() + static_cast<std::ptrdiff_t>(at),
                                      b.begin() + static_cast<std::ptrdiff_t>(at + field.width));
            out.push_back(std::move(change));
        }
    }
}

std::vector<FieldChange> record_changes(const ArrangementRecord& a, const ArrangementRecord& b,
                                        const std::string& prefix) {
    const auto bytes_a = encode_arrangement(a);
    const auto bytes_b = encode_arrangement(b);
    std::vector<FieldChange> out;
    compare(Structure::record, 0, bytes_a, bytes_b, Place::Area::record, prefix, "", out);
    return out;
}

std::string index_path(std::string_view what, int index) {
    return std::string(what) + "[" + std::to_string(index) + "]";
}

FieldChange bytes_change(std::string_view path, std::span<const std::uint8_t> a,
                         std::span<const std::uint8_t> b, Place::Area area) {
    const auto text = [](std::span<const std::uint8_t> bytes) {
        constexpr std::size_t shown_whole = 16;
        return bytes.size() <= shown_whole ? quoted(hex_text(bytes))
                                           : std::to_string(bytes.size()) + " bytes";
    };
    FieldChange change{std::string(path), std::string(path), text(a), text(b), {}};
    change.place.area = area;
    change.place.bytes.assign(b.begin(), b.end());
    return change;
}

// The bytes that tell one arrangement from another, name and record.
using Whole = std::array<std::uint8_t, name_size + record_size>;
Whole whole(const Arrangement& arrangement) {
    Whole bytes{};
    std::copy(arrangement.name.begin(), arrangement.name.end(), bytes.begin());
    const auto record = encode_arrangement(arrangement.record);
    std::copy(record.begin(), record.end(), bytes.begin() + name_size);
    return bytes;
}

std::uint64_t hash_of(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 14695981039346656037ULL; // FNV-1a
    for (const std::uint8_t b : bytes)
        hash = (hash ^ b) * 1099511628211ULL;
    return hash;
}

void patch(std::span<std::uint8_t> bytes, const Place& place) {
    if (place.mask != 0) {
        std::uint8_t& byte = bytes[place.offset];
        byte = static_cast<std::uint8_t>((byte & ~place.mask) | (place.bytes[0] & place.mask));
        return;
    }
    std::copy(place.bytes.begin(), place.bytes.end(), bytes.begin() + place.offset);
}

// names_size once it has followed the count from before to after arrangements.
std::int64_t followed_size(std::int32_t names_size, int before, int after) {
    const std::int64_t added = std::int64_t{after} - std::int64_t{before};
    return std::int64_t{names_size} + std::int64_t{name_size} * added;
}

// The header's changes, where names_size is one only when it does not follow the count.
std::vector<FieldChange> header_changes(const ArrangementFile& before,
                                        const ArrangementFile& after) {
    const auto a = encode_header(before.header());
    const auto b = encode_header(after.header());
    std::vector<FieldChange> changes;
    compare(Structure::header, 0, a, b, Place::Area::header, "header.", "", changes);
    const std::int64_t follows =
        followed_size(before.header().names_size, before.count(), after.count());
    std::vector<FieldChange> kept;
    for (FieldChange& change : changes) {
        if (change.member == "names_size" && follows == after.header().names_size) continue;
        change.member = change.path;
        kept.push_back(std::move(change));
    }
    return kept;
}

FieldChange name_change(const Arrangement& a, const Arrangement& b, int index) {
    const auto old_name = a.name_bytes();
    const auto new_name = b.name_bytes();
    return {index_path("names", index), index_path("names", index),
            shown(fields::record::name, old_name, 0), shown(fields::record::name, new_name, 0),
            Place{Place::Area::name, 0, 0, {new_name.begin(), new_name.end()}}};
}

// Which arrangement of the first file each of the second's comes from: the same slot with the
// same bytes, the same bytes elsewhere (moved), the same slot with other bytes (changed), the
// same record elsewhere under another name (moved and renamed), or none (added).
class Matching {
  public:
    Matching(const ArrangementFile& before, const ArrangementFile& after)
        : before_(before), after_(after), used_(static_cast<std::size_t>(before.count())),
          source_(static_cast<std::size_t>(after.count()), -1),
          renamed_(static_cast<std::size_t>(after.count())) {
        match_moves();
        match_slots();
        match_renamed();
    }

    bool same_at(int i) const {
        return i < before_.count() && i < after_.count() && before_[i] == after_[i];
    }
    int source(int j) const { return source_[static_cast<std::size_t>(j)]; }
    bool renamed(int j) const { return renamed_[static_cast<std::size_t>(j)]; }
    bool used(int i) const { return used_[static_cast<std::size_t>(i)]; }

  private:
    void take(int i, int j) {
        used_[static_cast<std::size_t>(i)] = true;
        source_[static_cast<std::size_t>(j)] = i;
    }

    // Of the arrangements that are not the same at their slot, those whose bytes stand
    // elsewhere on the other side.
    void match_moves() {
        std::unordered_map<std::uint64_t, std::vector<int>> loose;
        std::vector<Whole> bytes(static_cast<std::size_t>(before_.count()));
        for (int i = 0; i < before_.count(); ++i) {
            if (same_at(i)) continue;
            bytes[static_cast<std::size_t>(i)] = whole(before_[i]);
            loose[hash_of(bytes[static_cast<std::size_t>(i)])].push_back(i);
        }
        for (int j = 0; j < after_.count() && !loose.empty(); ++j) {
            if (same_at(j)) continue;
            const Whole wanted = whole(after_[j]);
            const auto found = loose.find(hash_of(wanted));
            if (found == loose.end()) continue;
            const auto match = std::find_if(found->second.begin(), found->second.end(), [&](int i) {
                return !used(i) && bytes[static_cast<std::size_t>(i)] == wanted;
            });
            if (match != found->second.end()) take(*match, j);
        }
    }

    // The rest at a slot that both files have, where the first file's is left, changed.
    void match_slots() {
        for (int j = 0; j < after_.count(); ++j) {
            if (same_at(j) || source(j) >= 0) continue;
            if (j < before_.count() && !used(j))
                take(j, j);
            else
                added_.push_back(j);
        }
    }

    // An arrangement renamed where it moved is one moved with a new name, not one removed and
    // another added.
    void match_renamed() {
        std::unordered_map<std::uint64_t, std::vector<int>> removed;
        for (int i = 0; i < before_.count(); ++i)
            if (!same_at(i) && !used(i)) removed[fingerprint(before_[i].record)].push_back(i);
        for (const int j : added_) {
            const auto found = removed.find(fingerprint(after_[j].record));
            if (found == removed.end()) continue;
            const UnnamedBytes wanted = unnamed_bytes(after_[j].record);
            const auto match = std::find_if(found->second.begin(), found->second.end(), [&](int i) {
                return !used(i) && unnamed_bytes(before_[i].record) == wanted;
            });
            if (match == found->second.end()) continue;
            take(*match, j);
            renamed_[static_cast<std::size_t>(j)] = true;
        }
    }

    const ArrangementFile& before_;
    const ArrangementFile& after_;
    std::vector<bool> used_;
    std::vector<int> source_;
    std::vector<bool> renamed_;
    std::vector<int> added_;
};

SlotChange slot_change(const ArrangementFile& before, const ArrangementFile& after,
                       const Matching& matching, int j) {
    const int from = matching.source(j);
    if (from < 0) return {SlotChange::Kind::added, -1, j, {}, after[j]};
    const bool moved = from != j;
    SlotChange change{
        moved ? SlotChange::Kind::moved : SlotChange::Kind::changed, from, j, {}, std::nullopt};
    if (moved && !matching.renamed(j)) return change;
    if (before[from].name != after[j].name)
        change.fields.push_back(name_change(before[from], after[j], j));
    auto fields =
        record_changes(before[from].record, after[j].record, index_path("arrangements", j) + ".");
    std::move(fields.begin(), fields.end(), std::back_inserter(change.fields));
    return change;
}

EditError not_the_origin(std::string what) {
    return EditError{EditError::Kind::not_the_origin, ReadError{ReadError::Kind::io_error},
                     std::move(what)};
}

// The header, gap and tail of the second file: names_size follows the count unless the
// difference says otherwise.
Expected<void, EditError> apply_file(const ArrangementFile& before, const Difference& difference,
                                     std::array<std::uint8_t, header_size>& header,
                                     std::vector<std::uint8_t>& gap,
                                     std::vector<std::uint8_t>& tail) {
    ArrHeader followed = before.header();
    followed.names_size = static_cast<std::int32_t>(
        followed_size(followed.names_size, difference.count_before, difference.count_after));
    header = encode_header(followed);
    gap.assign(before.gap().begin(), before.gap().end());
    tail.assign(before.tail().begin(), before.tail().end());
    for (const FieldChange& change : difference.file) {
        const Place& place = change.place;
        switch (place.area) {
        case Place::Area::header:
            if (place.bytes.empty() || place.offset + place.bytes.size() > header.size())
                return not_the_origin(change.path + " lies outside the header");
            patch(header, place);
            break;
        case Place::Area::gap: gap = place.bytes; break;
        case Place::Area::tail: tail = place.bytes; break;
        case Place::Area::name:
        case Place::Area::record:
            return not_the_origin(change.path + " is not of the file as a whole");
        }
    }
    return {};
}

// The arrangement with the changes of its slot.
Expected<Arrangement, EditError> patched(Arrangement arrangement, const SlotChange& slot) {
    auto name = arrangement.name_bytes();
    auto record = encode_arrangement(arrangement.record);
    for (const FieldChange& change : slot.fields) {
        const Place& place = change.place;
        const bool of_name = place.area == Place::Area::name;
        const std::size_t room = of_name ? name.size() : record.size();
        if ((!of_name && place.area != Place::Area::record) || place.bytes.empty() ||
            place.offset + place.bytes.size() > room)
            return not_the_origin(change.path + " lies outside its arrangement");
        if (of_name)
            patch(name, place);
        else
            patch(record, place);
    }
    std::transform(name.begin(), name.end(), arrangement.name.begin(),
                   [](std::uint8_t b) { return static_cast<char>(b); });
    arrangement.record = decode_arrangement(record);
    return arrangement;
}

// Checks a slot's change against the files it joins.
Expected<void, EditError> check_slot(const SlotChange& slot, int count_before, int count_after,
                                     const std::vector<bool>& made) {
    const auto valid = [](int index, int count) { return index >= 0 && index < count; };
    if (slot.kind == SlotChange::Kind::removed)
        return valid(slot.from, count_before) ? Expected<void, EditError>()
                                              : not_the_origin("no arrangement to remove");
    if (!valid(slot.to, count_after) || made[static_cast<std::size_t>(slot.to)])
        return not_the_origin("two arrangements for one slot");
    if (slot.kind == SlotChange::Kind::added && !slot.arrangement)
        return not_the_origin("an added arrangement without its bytes");
    if (slot.kind != SlotChange::Kind::added && !valid(slot.from, count_before))
        return not_the_origin("no arrangement to take");
    return {};
}

} // namespace

Difference difference(const ArrangementFile& before, const ArrangementFile& after) {
    Difference d;
    d.count_before = before.count();
    d.count_after = after.count();
    d.file = header_changes(before, after);
    if (!std::equal(before.gap().begin(), before.gap().end(), after.gap().begin(),
                    after.gap().end()))
        d.file.push_back(bytes_change("gap", before.gap(), after.gap(), Place::Area::gap));
    const Matching matching(before, after);
    for (int j = 0; j < d.count_after; ++j)
        if (!matching.same_at(j)) d.slots.push_back(slot_change(before, after, matching, j));
    for (int i = 0; i < d.count_before; ++i)
        if (!matching.same_at(i) && !matching.used(i))
            d.slots.push_back({SlotChange::Kind::removed, i, -1, {}, std::nullopt});
    if (!std::equal(before.tail().begin(), before.tail().end(), after.tail().begin(),
                    after.tail().end()))
        d.file.push_back(bytes_change("tail", before.tail(), after.tail(), Place::Area::tail));
    return d;
}

Expected<ArrangementFile, EditError> apply(const ArrangementFile& before,
                                           const Difference& difference) {
    if (before.count() != difference.count_before)
        return not_the_origin("the difference is of a file of " +
                              std::to_string(difference.count_before) + " arrangements, not " +
                              std::to_string(before.count()));
    std::array<std::uint8_t, header_size> header{};
    std::vector<std::uint8_t> gap;
    std::vector<std::uint8_t> tail;
    if (auto done = apply_file(before, difference, header, gap, tail); !done) return done.error();

    const auto count_after = static_cast<std::size_t>(std::max(difference.count_after, 0));
    std::vector<Arrangement> arrangements(count_after);
    std::vector<bool> made(count_after);
    for (const SlotChange& slot : difference.slots) {
        if (auto valid = check_slot(slot, before.count(), difference.count_after, made); !valid)
            return valid.error();
        if (slot.kind == SlotChange::Kind::removed) continue;
        made[static_cast<std::size_t>(slot.to)] = true;
        auto one = slot.kind == SlotChange::Kind::added
                       ? Expected<Arrangement, EditError>(*slot.arrangement)
                       : patched(before[slot.from], slot);
        if (!one) return one.error();
        arrangements[static_cast<std::size_t>(slot.to)] = *one;
    }
    for (std::size_t j = 0; j < count_after; ++j) {
        if (made[j]) continue;
        if (static_cast<int>(j) >= before.count())
            return not_the_origin("no arrangement for slot " + std::to_string(j + 1));
        arrangements[j] = before[static_cast<int>(j)];
    }
    return ArrangementFile::make(decode_header(header), std::move(gap), std::move(arrangements),
                                 std::move(tail));
}

// --- Lines
// ----------------------------------------------------------------------------------------
namespace {

std::string label_and_name(const ArrangementFile& file, int index) {
    return position_label(index, file.count()) + " " + shown_name(file[index].name);
}

// Moves in runs: a pair that traded places, or consecutive slots that went together.
void describe_moves(std::vector<const SlotChange*> moves, const ArrangementFile& before,
                    const ArrangementFile& after, std::vector<std::pair<int, std::string>>& lines) {
    std::sort(moves.begin(), moves.end(),
              [](const SlotChange* x, const SlotChange* y) { return x->from < y->from; });
    std::vector<bool> done(moves.size());
    std::unordered_map<int, std::size_t> by_from;
    for (std::size_t i = 0; i < moves.size(); ++i)
        by_from[moves[i]->from] = i;
    const auto a_name = [&](int i) { return position_label(i, before.count()); };
    const auto b_name = [&](int i) { return position_label(i, after.count()); };
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (done[i]) continue;
        const SlotChange& m = *moves[i];
        done[i] = true;
        if (const auto other = by_from.find(m.to);
            other != by_from.end() && !done[other->second] && moves[other->second]->to == m.from) {
            done[other->second] = true;
            lines.emplace_back(std::min(m.from, m.to),
                               a_name(m.from) + " <-> " + a_name(m.to) + " moved");
            continue;
        }
        std::size_t last = i;
        while (last + 1 < moves.size() && !done[last + 1] &&
               moves[last + 1]->from == moves[last]->from + 1 &&
               moves[last + 1]->to == moves[last]->to + 1) {
            // A pair that traded places is told as such, not as part of a run.
            if (const auto other = by_from.find(moves[last + 1]->to);
                other != by_from.end() && moves[other->second]->to == moves[last + 1]->from)
                break;
            done[++last] = true;
        }
        const SlotChange& end = *moves[last];
        if (last == i)
            lines.emplace_back(m.to, a_name(m.from) + " -> " + b_name(m.to) + " moved");
        else
            lines.emplace_back(m.to, a_name(m.from) + "-" + a_name(end.from) + " -> " +
                                         b_name(m.to) + "-" + b_name(end.to) + " moved");
    }
}

} // namespace

std::vector<std::string> describe(const Difference& difference, const ArrangementFile& before,
                                  const ArrangementFile& after) {
    std::vector<std::string> out;
    for (const FieldChange& change : difference.file) {
        const std::size_t dot = change.path.find('.');
        const std::string where = dot == std::string::npos ? change.path + ":"
                                                           : change.path.substr(0, dot) + ": " +
                                                                 change.path.substr(dot + 1);
        out.push_back(where + " " + change.before + " -> " + change.after);
    }
    // The arrangements' lines in the order of their slots.
    std::vector<std::pair<int, std::string>> lines;
    std::vector<const SlotChange*> moves;
    for (const SlotChange& slot : difference.slots) {
        switch (slot.kind) {
        case SlotChange::Kind::changed:
            for (const FieldChange& change : slot.fields)
                lines.emplace_back(slot.to, label_and_name(before, slot.from) + ": " +
                                                change.member + " " + change.before + " -> " +
                                                change.after);
            break;
        case SlotChange::Kind::moved:
            moves.push_back(&slot);
            // Renamed where it went: the new name, under its new slot.
            for (const FieldChange& change : slot.fields)
                lines.emplace_back(slot.to, position_label(slot.to, after.count()) + " " +
                                                shown_name(before[slot.from].name) + ": " +
                                                change.member + " " + change.before + " -> " +
                                                change.after);
            break;
        case SlotChange::Kind::added:
            lines.emplace_back(slot.to, "+ " + label_and_name(after, slot.to));
            break;
        case SlotChange::Kind::removed:
            lines.emplace_back(slot.from, "- " + label_and_name(before, slot.from));
            break;
        }
    }
    describe_moves(std::move(moves), before, after, lines);
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto& line : lines)
        out.push_back(std::move(line.second));
    return out;
}

} // namespace instrument
