// The difference of two files, field by field, and its application.
//
// The fields are walked from a list of where each lies and how the dump shows it, so that the
// difference covers every byte: applying it gives the second file back, byte for byte.
#include "instrument/arrangement_file.hpp"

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

enum class Show : std::uint8_t {
    decimal,     // the number
    signed_byte, // the byte as a signed number
    padded,      // three digits, as the dump shows a volume
    hex_byte,    // two hexadecimal digits, as the dump shows variation and the like
    tempo,       // beats per minute
    drum,        // counted from 1
    style,
    split,
    fill_change,
    program,
    pan,
    output,
    wrap,
    flag,       // the JSON form's true or false: the dump shows a word only when it is set
    level,      // one character of the dump's "C=?  D=?"
    name,       // the text up to a zero byte, in quotes
    hex,        // bytes that no field explains, as the JSON form writes them
    spaced_hex, // the reserved bytes, as the dump shows them
};

struct Field {
    std::string_view name;
    std::uint8_t offset;
    std::uint8_t width;
    std::uint8_t mask; // 0: whole bytes
    Show show;
};

// The record's fields, in the order of the JSON form; the tracks and windows apart.
constexpr Field record_fields[] = {
    {"name", 0, 10, 0, Show::name},
    {"style", 10, 2, 0, Show::style},
    {"variation", 12, 1, 0, Show::hex_byte},
    {"intro", 13, 1, 0, Show::hex_byte},
    {"tempo", 14, 1, 0, Show::tempo},
    {"kbdassign", 15, 1, 0, Show::hex_byte},
    {"split", 16, 1, 0, Show::split},
    {"octave", 17, 1, 0, Show::hex_byte},
    {"transpose", 18, 1, 0, Show::hex_byte},
    {"drum", 19, 1, 0, Show::drum},
    {"bytes_20", 20, 2, 0, Show::hex},
    {"drum_mapping[0]", 22, 1, 0, Show::drum},
    {"drum_mapping[1]", 23, 1, 0, Show::drum},
    {"drum_mapping[2]", 24, 1, 0, Show::drum},
    {"drum_mapping[3]", 25, 1, 0, Show::drum},
    {"reserved", 26, 4, 0, Show::spaced_hex},
    {"fill1_change", 30, 2, 0, Show::fill_change},
    {"fill2_change", 32, 2, 0, Show::fill_change},
};
constexpr std::uint8_t tracks_at = 34;
constexpr std::uint8_t track_stride = 8;
constexpr Field track_fields[] = {
    {"program", 0, 2, 0, Show::program},
    {"volume", 2, 1, 0, Show::padded},
    {"pan", 3, 1, 0, Show::pan},
    {"c_level", 4, 1, 0x0F, Show::level},
    {"d_level", 4, 1, 0xF0, Show::level},
    {"oct", 5, 1, 0, Show::signed_byte},
    {"muted", 6, 1, muted_bit, Show::flag},
    {"output", 6, 1, output_mask, Show::output},
    {"spare_flags", 6, 1, static_cast<std::uint8_t>(~(muted_bit | output_mask)), Show::decimal},
    {"wrap_around", 7, 1, 0, Show::wrap},
};
constexpr std::uint8_t windows_at = 98;
constexpr std::uint8_t window_stride = 2;
constexpr Field window_fields[] = {
    {"top", 0, 1, 0, Show::decimal},
    {"bottom", 1, 1, 0, Show::decimal},
};
constexpr Field tail_fields[] = {{"bytes_102", 102, 29, 0, Show::hex}};
constexpr Field header_fields[] = {
    {"magic", 0, 4, 0, Show::name},
    {"bytes_4", 4, 12, 0, Show::hex},
    {"names_offset", 16, 4, 0, Show::decimal},
    {"names_size", 20, 4, 0, Show::decimal},
    {"bytes_24", 24, 8, 0, Show::hex},
};

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.append(1, '"').append(text).append(1, '"');
    return out;
}

std::string hex_text(std::span<const std::uint8_t> bytes, bool spaced) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t b : bytes) {
        if (spaced && !text.empty()) text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// A name as the dump shows it, in quotes, escaped so that the line stays one line.
std::string name_text_of(std::span<const std::uint8_t> bytes) {
    ArrangementName name{};
    std::transform(bytes.begin(),
                   bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), name.size())),
                   name.begin(), [](std::uint8_t b) { return static_cast<char>(b); });
    return shown_name(name, true);
}

// The field's value as a number: little-endian, the masked bits shifted down.
std::int64_t value_of(const Field& field, std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (int i = field.width - 1; i >= 0; --i)
        value = value << 8 | bytes[field.offset + static_cast<std::size_t>(i)];
    if (field.mask != 0) {
        value &= field.mask;
        value >>= std::countr_zero(field.mask);
    }
    if (field.width == 4) return static_cast<std::int32_t>(value);
    return value;
}

std::string shown(const Field& field, std::span<const std::uint8_t> bytes) {
    const auto span = bytes.subspan(field.offset, field.width);
    const std::int64_t v = value_of(field, bytes);
    const auto s16 = static_cast<std::int16_t>(v);
    char text[16];
    switch (field.show) {
    case Show::decimal: return std::to_string(v);
    case Show::signed_byte: return std::to_string(static_cast<std::int8_t>(v));
    case Show::padded: std::snprintf(text, sizeof text, "%03d", static_cast<int>(v)); return text;
    case Show::hex_byte: return hex_text(span, false);
    case Show::tempo: return std::to_string(v + tempo_offset);
    case Show::drum: return std::to_string(v + drum_offset);
    case Show::style: return style_text(s16);
    case Show::split: return note_octave_text(s16, -1);
    case Show::fill_change: return fill_change_text(static_cast<std::uint16_t>(v));
    case Show::program: return slot_text(s16);
    case Show::pan: return pan_text(s16);
    case Show::output: return output_word(static_cast<std::uint8_t>(v));
    case Show::wrap: return wrap_text(static_cast<std::int8_t>(v));
    case Show::flag: return v != 0 ? "true" : "false";
    case Show::level: {
        // The dump's digit of a level: "C=?  D=?" holds C's at 2, D's at 7.
        const char* pair = cd_byte_text(static_cast<std::int16_t>(v), 0);
        return std::string(1, pair[7]);
    }
    case Show::name: return name_text_of(span);
    case Show::hex: return quoted(hex_text(span, false));
    case Show::spaced_hex: return hex_text(span, true);
    }
    return {};
}

bool differs(const Field& field, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (field.mask != 0) return ((a[field.offset] ^ b[field.offset]) & field.mask) != 0;
    return !std::equal(a.begin() + field.offset, a.begin() + field.offset + field.width,
                       b.begin() + field.offset);
}

// The changes of the fields of one structure at base within a and b, named prefix + name.
void compare(std::span<const Field> fields, std::size_t base, std::span<const std::uint8_t> a,
             std::span<const std::uint8_t> b, Place::Area area, const std::string& path_prefix,
             const std::string& member_prefix, std::vector<FieldChange>& out) {
    const auto at_a = a.subspan(base);
    const auto at_b = b.subspan(base);
    for (const Field& field : fields) {
        if (!differs(field, at_a, at_b)) continue;
        FieldChange change;
        change.path = path_prefix + member_prefix + std::string(field.name);
        change.member = member_prefix + std::string(field.name);
        change.before = shown(field, at_a);
        change.after = shown(field, at_b);
        change.place.area = area;
        change.place.offset = static_cast<std::uint8_t>(base + field.offset);
        change.place.mask = field.mask;
        change.place.bytes.assign(at_b.begin() + field.offset,
                                  at_b.begin() + field.offset + field.width);
        out.push_back(std::move(change));
    }
}

std::vector<FieldChange> record_changes(const ArrangementRecord& a, const ArrangementRecord& b,
                                        const std::string& prefix) {
    const auto bytes_a = encode_arrangement(a);
    const auto bytes_b = encode_arrangement(b);
    std::vector<FieldChange> out;
    compare(record_fields, 0, bytes_a, bytes_b, Place::Area::record, prefix, "", out);
    for (std::size_t t = 0; t < track_count; ++t)
        compare(track_fields, tracks_at + track_stride * t, bytes_a, bytes_b, Place::Area::record,
                prefix, "tracks[" + std::to_string(t) + "].", out);
    for (std::size_t w = 0; w < 2; ++w)
        compare(window_fields, windows_at + window_stride * w, bytes_a, bytes_b,
                Place::Area::record, prefix, "vel_windows[" + std::to_string(w) + "].", out);
    compare(tail_fields, 0, bytes_a, bytes_b, Place::Area::record, prefix, "", out);
    return out;
}

std::string index_path(std::string_view what, int index) {
    return std::string(what) + "[" + std::to_string(index) + "]";
}

FieldChange bytes_change(std::string_view path, std::span<const std::uint8_t> a,
                         std::span<const std::uint8_t> b, Place::Area area) {
    const auto text = [](std::span<const std::uint8_t> bytes) {
        constexpr std::size_t shown_whole = 16;
        return bytes.size() <= shown_whole ? quoted(hex_text(bytes, false))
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
    compare(header_fields, 0, a, b, Place::Area::header, "header.", "", changes);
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
    const Field table{"", 0, name_size, 0, Show::name};
    const auto old_name = a.name_bytes();
    const auto new_name = b.name_bytes();
    return {index_path("names", index), index_path("names", index), shown(table, old_name),
            shown(table, new_name),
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
Result<void> apply_file(const ArrangementFile& before, const Difference& difference,
                        std::array<std::uint8_t, header_size>& header,
                        std::vector<std::uint8_t>& gap, std::vector<std::uint8_t>& tail) {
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
Result<Arrangement> patched(Arrangement arrangement, const SlotChange& slot) {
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
Result<void> check_slot(const SlotChange& slot, int count_before, int count_after,
                        const std::vector<bool>& made) {
    const auto valid = [](int index, int count) { return index >= 0 && index < count; };
    if (slot.kind == SlotChange::Kind::removed)
        return valid(slot.from, count_before) ? Result<void>()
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

Result<ArrangementFile> apply(const ArrangementFile& before, const Difference& difference) {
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
        auto one = slot.kind == SlotChange::Kind::added ? Result<Arrangement>(*slot.arrangement)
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
    return slot_name(index, file.count()) + " " + shown_name(file[index].name);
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
    const auto a_name = [&](int i) { return slot_name(i, before.count()); };
    const auto b_name = [&](int i) { return slot_name(i, after.count()); };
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
                lines.emplace_back(slot.to, slot_name(slot.to, after.count()) + " " +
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
