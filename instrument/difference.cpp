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

// A name as the dump shows it, in quotes, with any byte outside printable ASCII escaped so
// that the line stays one line.
std::string name_text_of(std::span<const std::uint8_t> bytes) {
    std::string text = "\"";
    for (const std::uint8_t b : bytes) {
        if (b == 0) break;
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            text += static_cast<char>(b);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", b);
            text += escape;
        }
    }
    return text + "\"";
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

} // namespace

Difference difference(const ArrangementFile& before, const ArrangementFile& after) {
    Difference d;
    d.count_before = before.count();
    d.count_after = after.count();

    // The header, where names_size is a change only when it does not follow the count.
    {
        const auto a = encode_header(before.header());
        auto b = encode_header(after.header());
        std::vector<FieldChange> changes;
        compare(header_fields, 0, a, b, Place::Area::header, "header.", "", changes);
        const std::int64_t follows = std::int64_t{before.header().names_size} +
                                     std::int64_t{name_size} * (d.count_after - d.count_before);
        for (FieldChange& change : changes)
            if (change.member != "names_size" || follows != after.header().names_size)
                d.file.push_back(std::move(change));
        for (FieldChange& change : d.file)
            change.member = change.path;
    }
    if (!std::equal(before.gap().begin(), before.gap().end(), after.gap().begin(),
                    after.gap().end()))
        d.file.push_back(bytes_change("gap", before.gap(), after.gap(), Place::Area::gap));

    // Arrangements at the same slot with the same bytes are the same; of the others, those
    // whose bytes stand elsewhere on the other side moved.
    const auto same_at = [&](int i) {
        return i < d.count_before && i < d.count_after && before[i] == after[i];
    };
    std::unordered_map<std::uint64_t, std::vector<int>> loose; // unmatched in before, by hash
    std::vector<Whole> before_bytes(static_cast<std::size_t>(d.count_before));
    for (int i = 0; i < d.count_before; ++i) {
        if (same_at(i)) continue;
        before_bytes[static_cast<std::size_t>(i)] = whole(before[i]);
        loose[hash_of(before_bytes[static_cast<std::size_t>(i)])].push_back(i);
    }
    std::vector<bool> used(static_cast<std::size_t>(d.count_before));
    std::vector<int> source(static_cast<std::size_t>(d.count_after), -1);
    for (int j = 0; j < d.count_after; ++j) {
        if (same_at(j) || loose.empty()) continue;
        const Whole bytes = whole(after[j]);
        const auto found = loose.find(hash_of(bytes));
        if (found == loose.end()) continue;
        for (const int i : found->second) {
            if (used[static_cast<std::size_t>(i)] ||
                before_bytes[static_cast<std::size_t>(i)] != bytes)
                continue;
            used[static_cast<std::size_t>(i)] = true;
            source[static_cast<std::size_t>(j)] = i;
            break;
        }
    }
    for (int j = 0; j < d.count_after; ++j) {
        if (same_at(j)) continue;
        const int from = source[static_cast<std::size_t>(j)];
        if (from >= 0) {
            d.slots.push_back({SlotChange::Kind::moved, from, j, {}, std::nullopt});
        } else if (j < d.count_before && !used[static_cast<std::size_t>(j)]) {
            used[static_cast<std::size_t>(j)] = true;
            SlotChange change{SlotChange::Kind::changed, j, j, {}, std::nullopt};
            const std::string prefix = index_path("arrangements", j) + ".";
            if (before[j].name != after[j].name) {
                const Field table{"", 0, name_size, 0, Show::name};
                const auto old_name = before[j].name_bytes();
                const auto new_name = after[j].name_bytes();
                change.fields.push_back(
                    {index_path("names", j), index_path("names", j), shown(table, old_name),
                     shown(table, new_name),
                     Place{Place::Area::name, 0, 0, {new_name.begin(), new_name.end()}}});
            }
            auto fields = record_changes(before[j].record, after[j].record, prefix);
            std::move(fields.begin(), fields.end(), std::back_inserter(change.fields));
            d.slots.push_back(std::move(change));
        } else {
            d.slots.push_back({SlotChange::Kind::added, -1, j, {}, after[j]});
        }
    }
    for (int i = 0; i < d.count_before; ++i)
        if (!same_at(i) && !used[static_cast<std::size_t>(i)])
            d.slots.push_back({SlotChange::Kind::removed, i, -1, {}, std::nullopt});

    if (!std::equal(before.tail().begin(), before.tail().end(), after.tail().begin(),
                    after.tail().end()))
        d.file.push_back(bytes_change("tail", before.tail(), after.tail(), Place::Area::tail));
    return d;
}

Result<ArrangementFile> apply(const ArrangementFile& before, const Difference& difference) {
    const auto refused = [](std::string what) {
        return EditError{EditError::Kind::not_the_origin, ReadError{ReadError::Kind::io_error},
                         std::move(what)};
    };
    if (before.count() != difference.count_before)
        return refused("the difference is of a file of " + std::to_string(difference.count_before) +
                       " arrangements, not " + std::to_string(before.count()));
    auto header = encode_header(before.header());
    std::vector<std::uint8_t> gap(before.gap().begin(), before.gap().end());
    std::vector<std::uint8_t> tail(before.tail().begin(), before.tail().end());
    // names_size follows the count unless the difference says otherwise.
    {
        ArrHeader followed = before.header();
        followed.names_size = static_cast<std::int32_t>(
            std::int64_t{followed.names_size} +
            std::int64_t{name_size} * (difference.count_after - difference.count_before));
        header = encode_header(followed);
    }
    for (const FieldChange& change : difference.file) {
        const Place& place = change.place;
        switch (place.area) {
        case Place::Area::header:
            if (place.offset + place.bytes.size() > header.size() || place.bytes.empty())
                return refused(change.path + " lies outside the header");
            patch(header, place);
            break;
        case Place::Area::gap: gap = place.bytes; break;
        case Place::Area::tail: tail = place.bytes; break;
        case Place::Area::name:
        case Place::Area::record: return refused(change.path + " is not of the file as a whole");
        }
    }

    const auto count_after = static_cast<std::size_t>(std::max(difference.count_after, 0));
    std::vector<Arrangement> arrangements(count_after);
    std::vector<bool> made(count_after);
    const auto valid = [&](int index, int count) { return index >= 0 && index < count; };
    for (const SlotChange& slot : difference.slots) {
        if (slot.kind == SlotChange::Kind::removed) {
            if (!valid(slot.from, before.count())) return refused("no arrangement to remove");
            continue;
        }
        if (!valid(slot.to, difference.count_after) || made[static_cast<std::size_t>(slot.to)])
            return refused("two arrangements for one slot");
        Arrangement& into = arrangements[static_cast<std::size_t>(slot.to)];
        made[static_cast<std::size_t>(slot.to)] = true;
        if (slot.kind == SlotChange::Kind::added) {
            if (!slot.arrangement) return refused("an added arrangement without its bytes");
            into = *slot.arrangement;
            continue;
        }
        if (!valid(slot.from, before.count())) return refused("no arrangement to take");
        into = before[slot.from];
        if (slot.kind == SlotChange::Kind::moved) continue;
        auto name = into.name_bytes();
        auto record = encode_arrangement(into.record);
        for (const FieldChange& change : slot.fields) {
            const Place& place = change.place;
            const std::size_t room = place.area == Place::Area::name ? name.size() : record.size();
            if ((place.area != Place::Area::name && place.area != Place::Area::record) ||
                place.bytes.empty() || place.offset + place.bytes.size() > room)
                return refused(change.path + " lies outside its arrangement");
            if (place.area == Place::Area::name)
                patch(name, place);
            else
                patch(record, place);
        }
        std::transform(name.begin(), name.end(), into.name.begin(),
                       [](std::uint8_t b) { return static_cast<char>(b); });
        into.record = decode_arrangement(record);
    }
    for (std::size_t j = 0; j < count_after; ++j) {
        if (made[j]) continue;
        if (!valid(static_cast<int>(j), before.count()))
            return refused("no arrangement for slot " + std::to_string(j + 1));
        arrangements[j] = before[static_cast<int>(j)];
    }
    return ArrangementFile::make(decode_header(header), std::move(gap), std::move(arrangements),
                                 std::move(tail));
}

// --- Lines
// ----------------------------------------------------------------------------------------
namespace {

std::string label_and_name(const ArrangementFile& file, int index) {
    return slot_name(index, file.count()) + " " + std::string(name_text(file[index].name));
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
        case SlotChange::Kind::moved: moves.push_back(&slot); break;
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
