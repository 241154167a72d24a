// The difference of two files, field by field, and its application.
//
// The fields are walked from the library's field table (where each lies, how wide, its unit and
// its texts), so that the difference covers every byte: applying it gives the second file back,
// byte for byte. Arrangements are paired as diff(1) pairs lines, so that what a person did (a
// delete, a move, a rename, a copy) is what the difference tells, and shifts are not moves.
#include "instrument/arrangement_file.hpp"

#include "instrument/fields.hpp"
#include "instrument/instrument.hpp"
#include "instrument/json_form.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <numeric>
#include <set>
#include <unordered_map>

namespace instrument {
namespace {

// --- Values as the dump shows them and as the JSON form writes them ---------------------------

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

// A text field's bytes as the JSON form writes them: the zero bytes at the end left out.
std::string json_text_of(std::span<const std::uint8_t> bytes) {
    std::size_t size = bytes.size();
    while (size > 0 && bytes[size - 1] == 0)
        --size;
    return json_form::quoted_bytes(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), size));
}

// The stored value of a field at at (its place in bytes, a list's element's own), read as every
// field is.
long stored_at(const Field& field, std::span<const std::uint8_t> bytes, std::size_t at) {
    return fields::stored_in(bytes.subspan(at - field.offset), field);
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

// The value as the JSON form writes it: a coded value's text where it reads back as exactly the
// value, else its number.
std::string json_value(const Field& field, std::span<const std::uint8_t> bytes, std::size_t at) {
    const auto span = bytes.subspan(at, field.width);
    const long stored =
        field.kind == Kind::text || field.kind == Kind::bytes ? 0 : stored_at(field, bytes, at);
    switch (field.kind) {
    case Kind::text: return json_text_of(span);
    case Kind::bytes: return quoted(hex_text(span));
    case Kind::flag: return stored != 0 ? "true" : "false";
    case Kind::coded: {
        const char* label = field.codec->text(stored);
        if (field.codec->value(label) == stored) return json_form::quoted(label);
        return std::to_string(stored + field.unit);
    }
    case Kind::number: return std::to_string(stored + field.unit);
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

// The bytes of a value at at: its bits alone for a field of some bits of a byte.
std::vector<std::uint8_t> value_bytes(const Field& field, std::span<const std::uint8_t> bytes,
                                      std::size_t at) {
    if (field.mask != 0) return {static_cast<std::uint8_t>(bytes[at] & field.mask)};
    return {bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(at + field.width)};
}

FieldChange field_change(const Field& field, std::span<const std::uint8_t> a,
                         std::span<const std::uint8_t> b, std::size_t at, Place::Area area,
                         std::string path, std::string member) {
    FieldChange change;
    change.path = std::move(path);
    change.member = std::move(member);
    change.before = shown(field, a, at);
    change.after = shown(field, b, at);
    change.json_before = json_value(field, a, at);
    change.json_after = json_value(field, b, at);
    change.place.area = area;
    change.place.offset = static_cast<std::uint8_t>(at);
    change.place.mask = field.mask;
    change.place.bytes = value_bytes(field, b, at);
    change.place.old_bytes = value_bytes(field, a, at);
    return change;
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
            out.push_back(field_change(field, a, b, at, area, path_prefix + member, member));
        }
    }
}

std::string index_path(std::string_view what, int index) {
    return std::string(what) + "[" + std::to_string(index) + "]";
}

// The changes of an arrangement from a to b, standing at index in the second file.
std::vector<FieldChange> arrangement_changes(const Arrangement& a, const Arrangement& b,
                                             int index) {
    std::vector<FieldChange> out;
    if (a.name != b.name) {
        const auto old_name = a.name_bytes();
        const auto new_name = b.name_bytes();
        std::string path = index_path("names", index);
        out.push_back(field_change(fields::record::name, old_name, new_name, 0, Place::Area::name,
                                   path, path));
    }
    const auto bytes_a = encode_arrangement(a.record);
    const auto bytes_b = encode_arrangement(b.record);
    compare(Structure::record, 0, bytes_a, bytes_b, Place::Area::record,
            index_path("arrangements", index) + ".", "", out);
    return out;
}

FieldChange bytes_change(std::string_view path, std::span<const std::uint8_t> a,
                         std::span<const std::uint8_t> b, Place::Area area) {
    const auto text = [](std::span<const std::uint8_t> bytes) {
        constexpr std::size_t shown_whole = 16;
        return bytes.size() <= shown_whole ? quoted(hex_text(bytes))
                                           : std::to_string(bytes.size()) + " bytes";
    };
    FieldChange change{std::string(path),   std::string(path),   text(a), text(b),
                       quoted(hex_text(a)), quoted(hex_text(b)), {}};
    change.place.area = area;
    change.place.bytes.assign(b.begin(), b.end());
    change.place.old_bytes.assign(a.begin(), a.end());
    return change;
}

void patch(std::span<std::uint8_t> bytes, const Place& place) {
    if (place.mask != 0) {
        std::uint8_t& byte = bytes[place.offset];
        byte = static_cast<std::uint8_t>((byte & ~place.mask) | (place.bytes[0] & place.mask));
        return;
    }
    std::copy(place.bytes.begin(), place.bytes.end(), bytes.begin() + place.offset);
}

// Whether bytes hold the old bytes of place, where it names them.
bool holds_old(std::span<const std::uint8_t> bytes, const Place& place) {
    if (place.old_bytes.empty()) return true;
    if (place.mask != 0)
        return place.old_bytes.size() == 1 &&
               (bytes[place.offset] & place.mask) == (place.old_bytes[0] & place.mask);
    return place.offset + place.old_bytes.size() <= bytes.size() &&
           std::equal(place.old_bytes.begin(), place.old_bytes.end(), bytes.begin() + place.offset);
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
        if (change.member == "names_size" && follows == after.header().names_size) {
            continue;
        }
        change.member = change.path;
        // names_size is checked through the count, which may have moved it.
        if (change.member == "header.names_size") change.place.old_bytes.clear();
        kept.push_back(std::move(change));
    }
    return kept;
}

// --- Pairing ------------------------------------------------------------------------------------

// The bytes that tell one arrangement from another, name and record.
using Whole = std::array<std::uint8_t, name_size + record_size>;
Whole whole(const ArrangementFile& file, int index) {
    Whole bytes{};
    const auto name = file.name_bytes(index);
    const auto record = file.record_bytes(index);
    std::copy(name.begin(), name.end(), bytes.begin());
    std::copy(record.begin(), record.end(), bytes.begin() + name_size);
    return bytes;
}

bool same(const ArrangementFile& a, int i, const ArrangementFile& b, int j) {
    const auto equal = [](auto x, auto y) { return std::equal(x.begin(), x.end(), y.begin()); };
    return equal(a.name_bytes(i), b.name_bytes(j)) && equal(a.record_bytes(i), b.record_bytes(j));
}

// Eight bytes at a time, each word mixed in by a multiply and a shift (as wyhash and its kin do);
// only this run compares these hashes, so they need not be the same on every host.
std::uint64_t hash_of(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 0x9E3779B97F4A7C15ULL ^ bytes.size();
    std::size_t i = 0;
    const auto mix = [&](std::uint64_t word) {
        hash = (hash ^ word) * 0xBF58476D1CE4E5B9ULL;
        hash ^= hash >> 31;
    };
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        for (std::size_t b = 8; b-- > 0;)
            word = word << 8 | bytes[i + b];
        mix(word);
    }
    std::uint64_t rest = 0;
    for (std::size_t b = bytes.size(); b-- > i;)
        rest = rest << 8 | bytes[b];
    mix(rest);
    return hash;
}

// A number for each distinct arrangement of either file between their common start and end
// (which stay as they stand and need none), so that the pairing compares numbers.
struct Ids {
    int start = 0;                 // the length of the common start
    int end = 0;                   // of the common end
    std::vector<int> before;       // the ids of the first file's arrangements from start on
    std::vector<int> after;        // the same for the second file's
    std::vector<int> first_before; // by id: its first index in the first file, or -1
};

Ids ids_of(const ArrangementFile& before, const ArrangementFile& after) {
    Ids ids;
    const int both = std::min(before.count(), after.count());
    while (ids.start < both && same(before, ids.start, after, ids.start))
        ++ids.start;
    while (ids.end < both - ids.start &&
           same(before, before.count() - 1 - ids.end, after, after.count() - 1 - ids.end))
        ++ids.end;
    // An open table of ids by hash, twice as large as the arrangements it may hold: no list of
    // its own for each entry, as the largest files hold tens of thousands.
    const auto middle =
        static_cast<std::size_t>(before.count() + after.count() - 2 * ids.start - 2 * ids.end);
    const std::size_t size = std::bit_ceil(2 * middle + 2);
    std::vector<int> table(size, -1);
    std::vector<Whole> wholes;
    std::vector<std::uint64_t> hashes;
    wholes.reserve(middle);
    hashes.reserve(middle);
    const auto id_of = [&](const ArrangementFile& file, int index) {
        const Whole bytes = whole(file, index);
        const std::uint64_t hash = hash_of(bytes);
        for (std::size_t slot = hash & (size - 1);; slot = (slot + 1) & (size - 1)) {
            const int id = table[slot];
            if (id < 0) {
                table[slot] = static_cast<int>(wholes.size());
                wholes.push_back(bytes);
                hashes.push_back(hash);
                return table[slot];
            }
            const auto at = static_cast<std::size_t>(id);
            if (hashes[at] == hash && wholes[at] == bytes) return id;
        }
    };
    for (int i = ids.start; i < before.count() - ids.end; ++i)
        ids.before.push_back(id_of(before, i));
    for (int j = ids.start; j < after.count() - ids.end; ++j)
        ids.after.push_back(id_of(after, j));
    ids.first_before.assign(wholes.size(), -1);
    for (std::size_t i = ids.before.size(); i-- > 0;)
        ids.first_before[static_cast<std::size_t>(ids.before[i])] = static_cast<int>(i) + ids.start;
    return ids;
}

using Pairs = std::vector<std::pair<int, int>>;

// The way back from (n, m) after d steps of Myers' walk: each step's snake, from the end.
// trace[e][k + e] is the furthest point of diagonal k before step e.
Pairs way_back(const std::vector<std::vector<int>>& trace, int n, int m, int d) {
    Pairs pairs;
    int pi = n;
    int pj = m;
    const auto snake_to = [&](int start_i) {
        while (pi > start_i) {
            --pi;
            --pj;
            pairs.emplace_back(pi, pj);
        }
    };
    for (int e = d; e > 0; --e) {
        const std::vector<int>& prev = trace[static_cast<std::size_t>(e)];
        const auto was = [&](int k) {
            const int slot = k + e;
            return prev[static_cast<std::size_t>(slot)];
        };
        const int k = pi - pj;
        const bool down = k == -e || (k != e && was(k - 1) < was(k + 1));
        const int from_k = down ? k + 1 : k - 1;
        const int from_i = was(from_k);
        snake_to(down ? from_i : from_i + 1);
        pi = from_i;
        pj = from_i - from_k;
    }
    snake_to(0);
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
}

// The pairs of a longest common subsequence of x and y (Myers' O((N + M) D) greedy walk, with
// the furthest point of each diagonal kept for each D to find the way back), or nothing when
// more than limit insertions and deletions tell them apart.
std::optional<Pairs> myers(std::span<const int> x, std::span<const int> y, int limit) {
    const int n = static_cast<int>(x.size());
    const int m = static_cast<int>(y.size());
    const int most = std::min(n + m, limit);
    const auto at = [&](int k) {
        return static_cast<std::size_t>(k) + static_cast<std::size_t>(most) + 1;
    };
    std::vector<int> v(2 * static_cast<std::size_t>(most) + 3, 0);
    std::vector<std::vector<int>> trace; // trace[d][k + d]: v before step d
    for (int d = 0; d <= most; ++d) {
        trace.emplace_back(v.begin() + static_cast<std::ptrdiff_t>(at(-d)),
                           v.begin() + static_cast<std::ptrdiff_t>(at(d) + 1));
        for (int k = -d; k <= d; k += 2) {
            int i = k == -d || (k != d && v[at(k - 1)] < v[at(k + 1)]) ? v[at(k + 1)]
                                                                       : v[at(k - 1)] + 1;
            int j = i - k;
            while (i < n && j < m &&
                   x[static_cast<std::size_t>(i)] == y[static_cast<std::size_t>(j)]) {
                ++i;
                ++j;
            }
            v[at(k)] = i;
            if (i >= n && j >= m) return way_back(trace, n, m, d);
        }
    }
    return std::nullopt;
}

// Pairs in the same order on both sides when Myers would take too long: each arrangement paired
// with the next unpaired one of the same bytes on the other side, then the longest run of those
// pairs that rises on both sides (patience sorting, O(N log N)). For arrangements that each file
// holds once this is a longest common subsequence too.
Pairs rising(std::span<const int> x, std::span<const int> y) {
    // The ids are indexes: the places in y of each id lie in one array, in order, as a run of
    // their own from first[id], and next[id] is the first of them not yet paired. A queue per id
    // took a node of its own each, most of the memory of a large file's difference.
    std::size_t ids = 0;
    for (const auto side : {x, y})
        for (const int id : side)
            ids = std::max(ids, static_cast<std::size_t>(id) + 1);
    std::vector<int> first(ids + 1, 0);
    for (const int id : y)
        ++first[static_cast<std::size_t>(id) + 1];
    std::partial_sum(first.begin(), first.end(), first.begin());
    std::vector<int> next(first.begin(), first.end() - 1);
    std::vector<int> places(y.size());
    for (std::size_t j = 0; j < y.size(); ++j)
        places[static_cast<std::size_t>(next[static_cast<std::size_t>(y[j])]++)] =
            static_cast<int>(j);
    std::copy(first.begin(), first.end() - 1, next.begin());
    Pairs candidates;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto id = static_cast<std::size_t>(x[i]);
        if (next[id] == first[id + 1]) continue;
        candidates.emplace_back(static_cast<int>(i), places[static_cast<std::size_t>(next[id]++)]);
    }
    std::vector<std::size_t> tops; // the candidate ending the best run of each length
    std::vector<std::size_t> previous(candidates.size(), SIZE_MAX);
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const int j = candidates[c].second;
        const auto place =
            std::lower_bound(tops.begin(), tops.end(), j, [&](std::size_t top, int value) {
                return candidates[top].second < value;
            });
        if (place != tops.begin()) previous[c] = *(place - 1);
        if (place == tops.end())
            tops.push_back(c);
        else
            *place = c;
    }
    Pairs run;
    for (std::size_t c = tops.empty() ? SIZE_MAX : tops.back(); c != SIZE_MAX; c = previous[c])
        run.push_back(candidates[c]);
    std::reverse(run.begin(), run.end());
    return run;
}

// The arrangements kept in their order: the common start and end, and between them Myers' walk
// where it finds the way in bounded time, else the rising run.
Pairs kept_pairs(const Ids& ids) {
    const std::span<const int> mx = ids.before;
    const std::span<const int> my = ids.after;
    // Where no arrangement stands twice on one side, the rising run is a longest common
    // subsequence already, in O(N log N); Myers' walk is for duplicates, whose pairing it chooses.
    std::vector<std::uint8_t> seen(ids.first_before.size());
    bool twice = false;
    for (const auto side : {mx, my}) {
        std::fill(seen.begin(), seen.end(), 0);
        for (const int id : side)
            twice = twice || seen[static_cast<std::size_t>(id)]++ != 0;
    }
    // About 40 million steps at most, and D squared of memory for the way back.
    constexpr std::size_t steps = 40'000'000;
    const std::size_t sizes = mx.size() + my.size();
    const int limit = static_cast<int>(std::clamp<std::size_t>(steps / (sizes + 1), 64, 2000));
    Pairs middle;
    if (auto found = twice ? myers(mx, my, limit) : std::nullopt)
        middle = std::move(*found);
    else
        middle = rising(mx, my);
    Pairs pairs;
    pairs.reserve(static_cast<std::size_t>(ids.start + ids.end) + middle.size());
    for (int i = 0; i < ids.start; ++i)
        pairs.emplace_back(i, i);
    for (const auto& [i, j] : middle)
        pairs.emplace_back(i + ids.start, j + ids.start);
    const int last_before = ids.start + static_cast<int>(mx.size());
    const int last_after = ids.start + static_cast<int>(my.size());
    for (int e = 0; e < ids.end; ++e)
        pairs.emplace_back(last_before + e, last_after + e);
    return pairs;
}

// Records alike enough that one is the other edited: few of their bytes but the name differ.
bool alike(const Arrangement& a, const Arrangement& b) {
    const auto x = unnamed_bytes(a.record);
    const auto y = unnamed_bytes(b.record);
    std::size_t different = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        different += x[i] != y[i] ? 1 : 0;
    constexpr std::size_t edited = 24;
    return different <= edited;
}

// Which arrangement of the first file each of the second's is: kept (the same bytes in the same
// order), moved (the same bytes out of order), changed in place (paired within the same stretch
// between kept ones: the same bytes but the name, the same name, or as many on both sides and
// alike), moved with changes (the same bytes but the name elsewhere, or the same name and alike),
// copied (the same bytes as one of the first file that stays), or added.
class Pairing {
  public:
    Pairing(const ArrangementFile& before, const ArrangementFile& after)
        : before_(before), after_(after), ids_(ids_of(before, after)),
          to_(static_cast<std::size_t>(before.count()), -1),
          from_(static_cast<std::size_t>(after.count()), -1),
          kind_(static_cast<std::size_t>(after.count()), Pair::none) {
        kept_ = kept_pairs(ids_);
        for (const auto& [i, j] : kept_)
            take(i, j, Pair::kept);
        pair_moves();
        stay_in_place();
        pair_swaps();
        pair_copies();
        pair_in_place();
        pair_elsewhere();
    }

    enum class Pair : std::uint8_t { none, kept, moved, changed, copied };
    // The first file's index that the second's j is, or -1.
    int from(int j) const { return from_[static_cast<std::size_t>(j)]; }
    Pair pair(int j) const { return kind_[static_cast<std::size_t>(j)]; }
    bool taken(int i) const { return to_[static_cast<std::size_t>(i)] >= 0; }
    // The first file's index of the same bytes, for a copy.
    int original(int j) const { return original_[static_cast<std::size_t>(j)]; }

  private:
    void take(int i, int j, Pair kind) {
        to_[static_cast<std::size_t>(i)] = j;
        from_[static_cast<std::size_t>(j)] = i;
        kind_[static_cast<std::size_t>(j)] = kind;
    }
    std::vector<int> loose_before() const {
        std::vector<int> loose;
        for (int i = 0; i < before_.count(); ++i)
            if (!taken(i)) loose.push_back(i);
        return loose;
    }
    std::vector<int> loose_after() const {
        std::vector<int> loose;
        for (int j = 0; j < after_.count(); ++j)
            if (unpaired(j)) loose.push_back(j);
        return loose;
    }

    // Pairs loose arrangements of equal keys, each with the first of its key on the other side,
    // where accept allows.
    template <typename Key, typename KeyOf, typename Accept>
    void pair_by(const std::vector<int>& xs, const std::vector<int>& ys, KeyOf key_of,
                 Accept accept, Pair kind) {
        std::map<Key, std::deque<int>> waiting;
        for (const int i : xs)
            if (!taken(i)) waiting[key_of(before_[i], i, true)].push_back(i);
        for (const int j : ys) {
            if (!unpaired(j)) continue;
            const auto found = waiting.find(key_of(after_[j], j, false));
            if (found == waiting.end()) continue;
            std::deque<int>& queue = found->second;
            // A few candidates each, so that many of one name cost no quadratic time.
            constexpr std::ptrdiff_t tried = 8;
            const auto last = queue.begin() + std::min<std::ptrdiff_t>(
                                                  tried, static_cast<std::ptrdiff_t>(queue.size()));
            const auto match = std::find_if(queue.begin(), last, [&](int i) {
                return !taken(i) && accept(before_[i], after_[j]);
            });
            if (match == last) continue;
            take(*match, j, kind);
            queue.erase(match);
        }
    }

    // The same bytes, out of order.
    void pair_moves() {
        // Loose ones all stand between the common start and end.
        const auto id = [&](const Arrangement& /*arrangement*/, int index, bool first) {
            const auto at = static_cast<std::size_t>(index - ids_.start);
            return first ? ids_.before[at] : ids_.after[at];
        };
        pair_by<int>(
            loose_before(), loose_after(), id, [](const auto&, const auto&) { return true; },
            Pair::moved);
    }

    // Of two longest common subsequences, the one that keeps an arrangement at its own slot: one
    // "moved" from a slot to the same slot trades places with the only kept one in its way (a swap
    // of two with one between them is then two moves, not three).
    void stay_in_place() {
        for (int j = 0; j < after_.count(); ++j) {
            if (pair(j) != Pair::moved || from(j) != j) continue;
            const std::pair<int, int> here(j, j);
            const auto later = std::lower_bound(kept_.begin(), kept_.end(), here);
            // Kept ones before it in the first file but behind it in the second, and the reverse.
            const auto behind = std::upper_bound(
                kept_.begin(), later, j, [](int value, const auto& p) { return value < p.second; });
            const auto ahead = std::lower_bound(
                later, kept_.end(), j, [](const auto& p, int value) { return p.second < value; });
            const auto crossing = (later - behind) + (ahead - later);
            if (crossing != 1) continue;
            const auto other = behind != later ? behind : later;
            kind_[static_cast<std::size_t>(other->second)] = Pair::moved;
            kind_[static_cast<std::size_t>(j)] = Pair::kept;
            kept_.erase(other);
            kept_.insert(std::lower_bound(kept_.begin(), kept_.end(), here), here);
        }
    }

    // One moved past its neighbour alone is a swap of the two: the neighbour moved as well (the
    // common subsequence keeps one of them; further apart, it keeps neither).
    void pair_swaps() {
        for (int j = 0; j < after_.count(); ++j) {
            if (pair(j) != Pair::moved) continue;
            const int i = from(j);
            if ((i - j == 1 || j - i == 1) && j < before_.count() &&
                to_[static_cast<std::size_t>(j)] == i &&
                kind_[static_cast<std::size_t>(i)] == Pair::kept)
                kind_[static_cast<std::size_t>(i)] = Pair::moved;
        }
    }

    // The bytes of one of the first file, put in again (the first file's ones of those bytes
    // are all paired by now, or the moves would have paired this one).
    // Bytes of the common start or end are looked up in a table made only when needed.
    void pair_copies() {
        original_.assign(static_cast<std::size_t>(after_.count()), -1);
        std::unordered_map<std::uint64_t, std::vector<int>> kept_bytes;
        bool made = false;
        for (int j = 0; j < after_.count(); ++j) {
            if (!unpaired(j)) continue;
            const auto id = ids_.after[static_cast<std::size_t>(j - ids_.start)];
            int source = ids_.first_before[static_cast<std::size_t>(id)];
            if (source < 0) {
                if (!made) kept_bytes = common_bytes();
                made = true;
                const Whole wanted = whole(after_, j);
                const auto found = kept_bytes.find(hash_of(wanted));
                if (found != kept_bytes.end())
                    for (const int i : found->second)
                        if (whole(before_, i) == wanted) source = i;
            }
            if (source < 0) continue;
            original_[static_cast<std::size_t>(j)] = source;
            kind_[static_cast<std::size_t>(j)] = Pair::copied;
        }
    }
    // The first file's arrangements of the common start and end, by the hash of their bytes.
    std::unordered_map<std::uint64_t, std::vector<int>> common_bytes() const {
        std::unordered_map<std::uint64_t, std::vector<int>> table;
        for (int i = 0; i < before_.count(); ++i)
            if (i < ids_.start || i >= before_.count() - ids_.end)
                table[hash_of(whole(before_, i))].push_back(i);
        return table;
    }
    bool unpaired(int j) const {
        return from(j) < 0 && kind_[static_cast<std::size_t>(j)] != Pair::copied;
    }

    // The stretch of each loose arrangement: how many kept ones stand before it.
    std::vector<int> stretches(int count, bool first) const {
        std::vector<int> stretch(static_cast<std::size_t>(count));
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            stretch[static_cast<std::size_t>(i)] = kept;
            const bool is_kept =
                first ? taken(i) &&
                            kind_[static_cast<std::size_t>(to_[static_cast<std::size_t>(i)])] ==
                                Pair::kept
                      : pair(i) == Pair::kept;
            kept += is_kept ? 1 : 0;
        }
        return stretch;
    }

    void pair_in_place() {
        const std::vector<int> stretch_before = stretches(before_.count(), true);
        const std::vector<int> stretch_after = stretches(after_.count(), false);
        std::map<int, std::pair<std::vector<int>, std::vector<int>>> loose;
        for (const int i : loose_before())
            loose[stretch_before[static_cast<std::size_t>(i)]].first.push_back(i);
        for (const int j : loose_after())
            loose[stretch_after[static_cast<std::size_t>(j)]].second.push_back(j);
        for (auto& [stretch, sides] : loose) {
            auto& [xs, ys] = sides;
            if (xs.empty() || ys.empty()) continue;
            pair_by<UnnamedBytes>(xs, ys, unnamed, any, Pair::changed);
            pair_by<ArrangementName>(xs, ys, table_name, any, Pair::changed);
            std::vector<int> left_x;
            std::vector<int> left_y;
            std::copy_if(xs.begin(), xs.end(), std::back_inserter(left_x),
                         [&](int i) { return !taken(i); });
            std::copy_if(ys.begin(), ys.end(), std::back_inserter(left_y),
                         [&](int j) { return unpaired(j); });
            if (left_x.size() != left_y.size()) continue;
            for (std::size_t n = 0; n < left_x.size(); ++n)
                if (alike(before_[left_x[n]], after_[left_y[n]]))
                    take(left_x[n], left_y[n], Pair::changed);
        }
    }

    void pair_elsewhere() {
        pair_by<UnnamedBytes>(loose_before(), loose_after(), unnamed, any, Pair::moved);
        pair_by<ArrangementName>(loose_before(), loose_after(), table_name, alike, Pair::moved);
    }

    static UnnamedBytes unnamed(const Arrangement& arrangement, int /*index*/, bool /*first*/) {
        return unnamed_bytes(arrangement.record);
    }
    static ArrangementName table_name(const Arrangement& arrangement, int /*index*/,
                                      bool /*first*/) {
        return arrangement.name;
    }
    static bool any(const Arrangement& /*a*/, const Arrangement& /*b*/) { return true; }

    const ArrangementFile& before_;
    const ArrangementFile& after_;
    Ids ids_;
    Pairs kept_; // in the order of both files
    std::vector<int> to_;
    std::vector<int> from_;
    std::vector<Pair> kind_;
    std::vector<int> original_;
};

SlotChange slot_change(const ArrangementFile& before, const ArrangementFile& after,
                       const Pairing& pairing, int j) {
    const int from = pairing.from(j);
    if (pairing.pair(j) == Pairing::Pair::copied)
        return {SlotChange::Kind::copied, pairing.original(j), j, {}, std::nullopt};
    if (from < 0) return {SlotChange::Kind::added, -1, j, {}, after[j]};
    const auto kind = pairing.pair(j) == Pairing::Pair::changed ? SlotChange::Kind::changed
                                                                : SlotChange::Kind::moved;
    return {kind, from, j, arrangement_changes(before[from], after[j], j), std::nullopt};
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
    const auto old_header = encode_header(before.header());
    gap.assign(before.gap().begin(), before.gap().end());
    tail.assign(before.tail().begin(), before.tail().end());
    for (const FieldChange& change : difference.file) {
        const Place& place = change.place;
        const auto whole_is = [&](std::span<const std::uint8_t> old) {
            return place.old_bytes.empty() ||
                   std::equal(old.begin(), old.end(), place.old_bytes.begin(),
                              place.old_bytes.end());
        };
        switch (place.area) {
        case Place::Area::header:
            if (place.bytes.empty() || place.offset + place.bytes.size() > header.size())
                return not_the_origin(change.path + " lies outside the header");
            if (!holds_old(old_header, place))
                return not_the_origin(change.path + " does not hold " + change.json_before);
            patch(header, place);
            break;
        case Place::Area::gap:
            if (!whole_is(before.gap())) return not_the_origin("gap: other bytes");
            gap = place.bytes;
            break;
        case Place::Area::tail:
            if (!whole_is(before.tail())) return not_the_origin("tail: other bytes");
            tail = place.bytes;
            break;
        case Place::Area::name:
        case Place::Area::record:
            return not_the_origin(change.path + " is not of the file as a whole");
        }
    }
    return {};
}

// The arrangement with the changes of its slot, each where the arrangement held its old bytes.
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
        const std::span<std::uint8_t> bytes =
            of_name ? std::span<std::uint8_t>(name) : std::span<std::uint8_t>(record);
        if (!holds_old(bytes, place))
            return not_the_origin(change.path + " does not hold " + change.json_before);
        patch(bytes, place);
    }
    std::transform(name.begin(), name.end(), arrangement.name.begin(),
                   [](std::uint8_t b) { return static_cast<char>(b); });
    arrangement.record = decode_arrangement(record);
    return arrangement;
}

// Checks a slot's change against the files it joins.
Expected<void, EditError> check_slot(const SlotChange& slot, int count_before, int count_after,
                                     const std::vector<bool>& taken,
                                     const std::vector<bool>& made) {
    const auto valid = [](int index, int count) { return index >= 0 && index < count; };
    // As people count them, from 1, wide enough for any int.
    const auto position = [](int index) { return std::to_string(std::int64_t{index} + 1); };
    const bool takes = slot.kind == SlotChange::Kind::changed ||
                       slot.kind == SlotChange::Kind::moved ||
                       slot.kind == SlotChange::Kind::removed;
    if (slot.kind != SlotChange::Kind::added && !valid(slot.from, count_before))
        return not_the_origin("no arrangement " + position(slot.from) + " to take: the file has " +
                              std::to_string(count_before));
    if (takes && taken[static_cast<std::size_t>(slot.from)])
        return not_the_origin("arrangement " + position(slot.from) + " taken twice");
    if (slot.kind == SlotChange::Kind::removed) return {};
    if (!valid(slot.to, count_after))
        return not_the_origin("no slot " + position(slot.to) + ": the difference makes " +
                              std::to_string(count_after) + " arrangements");
    if (made[static_cast<std::size_t>(slot.to)])
        return not_the_origin("two arrangements for slot " + position(slot.to));
    if (slot.kind == SlotChange::Kind::added && !slot.arrangement)
        return not_the_origin("an added arrangement without its bytes");
    return {};
}

// The kept ones (those that no change takes), in their order, into the slots that no change
// filled: there must be as many of either.
Expected<void, EditError> fill_kept(const ArrangementFile& before, const std::vector<bool>& taken,
                                    const std::vector<bool>& made,
                                    std::vector<Arrangement>& arrangements) {
    std::size_t next = 0;
    const auto skip_taken = [&] {
        while (next < taken.size() && taken[next])
            ++next;
    };
    for (std::size_t j = 0; j < made.size(); ++j) {
        if (made[j]) continue;
        skip_taken();
        if (next == taken.size())
            return not_the_origin("no arrangement for slot " + std::to_string(j + 1));
        arrangements[j] = before[static_cast<int>(next++)];
    }
    skip_taken();
    if (next != taken.size())
        return not_the_origin("no slot for arrangement " + std::to_string(next + 1));
    return {};
}

// The slots of the difference, paired by their content.
void append_paired(const ArrangementFile& before, const ArrangementFile& after, Difference& d);

} // namespace

std::string fingerprint_text(std::uint64_t fingerprint) {
    std::string text(16, '0');
    for (std::size_t i = text.size(); i-- > 0; fingerprint >>= 4)
        text[i] = "0123456789abcdef"[fingerprint & 15];
    return text;
}

std::optional<std::uint64_t> fingerprint_value(std::string_view text) {
    std::uint64_t value = 0;
    if (text.size() != 16) return std::nullopt;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return value;
}

Difference difference(const ArrangementFile& before, const ArrangementFile& after, PairBy pair_by) {
    Difference d;
    d.count_before = before.count();
    d.count_after = after.count();
    d.fingerprint_before = fingerprint(before);
    d.fingerprint_after = fingerprint(after);
    d.file = header_changes(before, after);
    if (!std::equal(before.gap().begin(), before.gap().end(), after.gap().begin(),
                    after.gap().end()))
        d.file.push_back(bytes_change("gap", before.gap(), after.gap(), Place::Area::gap));
    if (pair_by == PairBy::slot) {
        const int both = std::min(d.count_before, d.count_after);
        for (int j = 0; j < d.count_after; ++j)
            if (j >= both)
                d.slots.push_back({SlotChange::Kind::added, -1, j, {}, after[j]});
            else if (before[j] != after[j])
                d.slots.push_back({SlotChange::Kind::changed, j, j,
                                   arrangement_changes(before[j], after[j], j), std::nullopt});
        for (int i = both; i < d.count_before; ++i)
            d.slots.push_back({SlotChange::Kind::removed, i, -1, {}, {}});
    } else {
        append_paired(before, after, d);
    }
    if (!std::equal(before.tail().begin(), before.tail().end(), after.tail().begin(),
                    after.tail().end()))
        d.file.push_back(bytes_change("tail", before.tail(), after.tail(), Place::Area::tail));
    return d;
}

namespace {
void append_paired(const ArrangementFile& before, const ArrangementFile& after, Difference& d) {
    const Pairing pairing(before, after);
    for (int j = 0; j < d.count_after; ++j) {
        if (pairing.pair(j) == Pairing::Pair::kept) continue;
        d.slots.push_back(slot_change(before, after, pairing, j));
    }
    for (int i = 0; i < d.count_before; ++i)
        if (!pairing.taken(i)) d.slots.push_back({SlotChange::Kind::removed, i, -1, {}, {}});
}
} // namespace

std::uint64_t fingerprint(const ArrangementFile& file) {
    // FNV-1a over eight bytes at a time, as they read little-endian, in four lanes that do not
    // wait for each other, then folded with the length: the two largest files of a difference
    // take about a millisecond for it.
    constexpr std::uint64_t prime = 1099511628211ULL;
    constexpr std::size_t lanes = 4;
    constexpr std::size_t word = 8;
    std::array<std::uint64_t, lanes> hash{};
    hash.fill(14695981039346656037ULL);
    const auto bytes = file.view();
    const auto word_at = [&](std::size_t at) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < word; ++i)
            value |= std::uint64_t{bytes[at + i]} << (8 * i);
        return value;
    };
    std::size_t at = 0;
    for (; at + lanes * word <= bytes.size(); at += lanes * word)
        for (std::size_t lane = 0; lane < lanes; ++lane)
            hash[lane] = (hash[lane] ^ word_at(at + lane * word)) * prime;
    std::uint64_t folded = bytes.size();
    for (const std::uint64_t lane : hash)
        folded = (folded ^ lane ^ (lane >> 29)) * prime;
    for (; at < bytes.size(); ++at)
        folded = (folded ^ bytes[at]) * prime;
    return folded ^ (folded >> 32);
}

Expected<ArrangementFile, EditError> apply(const ArrangementFile& before,
                                           const Difference& difference) {
    if (difference.fingerprint_before) {
        const std::uint64_t mark = fingerprint(before);
        // The second file already (and not the first too): applied once, a difference changes
        // nothing more.
        if (*difference.fingerprint_before != mark && difference.fingerprint_after == mark &&
            before.count() == difference.count_after)
            return before;
        if (*difference.fingerprint_before != mark)
            return not_the_origin(
                "the difference was made from another file (of " +
                std::to_string(difference.count_before) + " arrangements, fingerprint " +
                fingerprint_text(*difference.fingerprint_before) + "; this one has " +
                std::to_string(before.count()) + ", fingerprint " + fingerprint_text(mark) + ")");
    }
    if (before.count() != difference.count_before)
        return not_the_origin("the difference is of a file of " +
                              std::to_string(difference.count_before) + " arrangements, not " +
                              std::to_string(before.count()));
    if (difference.count_after < 0 || difference.count_after > max_arrangements)
        return not_the_origin("a file of " + std::to_string(difference.count_after) +
                              " arrangements");
    std::array<std::uint8_t, header_size> header{};
    std::vector<std::uint8_t> gap;
    std::vector<std::uint8_t> tail;
    if (auto done = apply_file(before, difference, header, gap, tail); !done) return done.error();

    const auto count_after = static_cast<std::size_t>(difference.count_after);
    std::vector<Arrangement> arrangements(count_after);
    std::vector<bool> made(count_after);
    std::vector<bool> taken(static_cast<std::size_t>(before.count()));
    for (const SlotChange& slot : difference.slots) {
        if (auto valid = check_slot(slot, before.count(), difference.count_after, taken, made);
            !valid)
            return valid.error();
        if (slot.kind != SlotChange::Kind::added && slot.kind != SlotChange::Kind::copied)
            taken[static_cast<std::size_t>(slot.from)] = true;
        if (slot.kind == SlotChange::Kind::removed) continue;
        made[static_cast<std::size_t>(slot.to)] = true;
        Expected<Arrangement, EditError> one = Arrangement{};
        switch (slot.kind) {
        case SlotChange::Kind::added: one = *slot.arrangement; break;
        case SlotChange::Kind::copied: one = before[slot.from]; break;
        default: one = patched(before[slot.from], slot); break;
        }
        if (!one) return one.error();
        arrangements[static_cast<std::size_t>(slot.to)] = *one;
    }
    if (auto filled = fill_kept(before, taken, made, arrangements); !filled) return filled.error();
    return ArrangementFile::make(decode_header(header), std::move(gap), std::move(arrangements),
                                 std::move(tail));
}

// --- Lines ---------------------------------------------------------------------------------------
namespace {

std::string label_and_name(const ArrangementFile& file, int index) {
    return position_label(index, file.count()) + " " + shown_name(file[index].name);
}

// Moves or copies in runs: a pair that traded places, or consecutive slots that went together.
// How many kept arrangements (those no change names) stand before each place of either file: the
// frame in which a move is told, as shifts by what was taken out or put in are not moves.
struct Frame {
    std::vector<int> before;
    std::vector<int> after;
};

Frame frame_of(const Difference& difference) {
    std::vector<bool> named_before(static_cast<std::size_t>(difference.count_before));
    std::vector<bool> named_after(static_cast<std::size_t>(difference.count_after));
    for (const SlotChange& slot : difference.slots) {
        const bool takes =
            slot.kind != SlotChange::Kind::added && slot.kind != SlotChange::Kind::copied;
        if (takes && slot.from >= 0 && slot.from < difference.count_before)
            named_before[static_cast<std::size_t>(slot.from)] = true;
        if (slot.to >= 0 && slot.to < difference.count_after)
            named_after[static_cast<std::size_t>(slot.to)] = true;
    }
    const auto count = [](const std::vector<bool>& named) {
        std::vector<int> kept_before(named.size());
        int kept = 0;
        for (std::size_t i = 0; i < named.size(); ++i) {
            kept_before[i] = kept;
            kept += named[i] ? 0 : 1;
        }
        return kept_before;
    };
    return {count(named_before), count(named_after)};
}

// Moves or copies in runs: a pair that traded places among the others, or consecutive slots that
// went together.
void describe_runs(std::vector<const SlotChange*> moves, std::string_view word,
                   const ArrangementFile& before, const ArrangementFile& after, const Frame& frame,
                   std::vector<std::pair<int, std::string>>& lines) {
    std::sort(moves.begin(), moves.end(), [](const SlotChange* x, const SlotChange* y) {
        return std::pair(x->from, x->to) < std::pair(y->from, y->to);
    });
    std::vector<bool> done(moves.size());
    // The moves by the stretch they left and the one they went to.
    std::map<std::pair<int, int>, std::vector<std::size_t>> by_stretches;
    const auto stretches = [&](const SlotChange& m) {
        return std::pair(frame.before[static_cast<std::size_t>(m.from)],
                         frame.after[static_cast<std::size_t>(m.to)]);
    };
    const bool moving = word == "moved";
    if (moving)
        for (std::size_t i = 0; i < moves.size(); ++i)
            by_stretches[stretches(*moves[i])].push_back(i);
    // The one move that went from where m went to where m came from, if there is one.
    const auto partner = [&](std::size_t i) -> std::optional<std::size_t> {
        if (!moving) return std::nullopt;
        const auto [left, went] = stretches(*moves[i]);
        const auto found = by_stretches.find({went, left});
        if (found == by_stretches.end()) return std::nullopt;
        std::optional<std::size_t> only;
        for (const std::size_t o : found->second) {
            if (o == i || done[o]) continue;
            if (only) return std::nullopt;
            only = o;
        }
        return only;
    };
    const auto a_name = [&](int i) { return position_label(i, before.count()); };
    const auto b_name = [&](int i) { return position_label(i, after.count()); };
    std::string tail(1, ' ');
    tail.append(word);
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (done[i]) continue;
        const SlotChange& m = *moves[i];
        done[i] = true;
        if (const auto other = partner(i)) {
            done[*other] = true;
            const int from = moves[*other]->from;
            lines.emplace_back(std::min(m.from, from),
                               a_name(m.from) + " <-> " + a_name(from) + tail);
            continue;
        }
        std::size_t last = i;
        while (last + 1 < moves.size() && !done[last + 1] &&
               moves[last + 1]->from == moves[last]->from + 1 &&
               moves[last + 1]->to == moves[last]->to + 1 && !partner(last + 1))
            done[++last] = true;
        const SlotChange& end = *moves[last];
        if (last == i)
            lines.emplace_back(m.to, a_name(m.from) + " -> " + b_name(m.to) + tail);
        else
            lines.emplace_back(m.to, a_name(m.from) + "-" + a_name(end.from) + " -> " +
                                         b_name(m.to) + "-" + b_name(end.to) + tail);
    }
}

bool of_name(const FieldChange& change) {
    return change.place.area == Place::Area::name || change.member == "name";
}

// A slot's field changes: a new name in the table (with the record's, where it is the same) as
// "renamed", the rest field by field.
void describe_fields(const SlotChange& slot, const ArrangementFile& before,
                     const ArrangementFile& after,
                     std::vector<std::pair<int, std::string>>& lines) {
    const std::string label =
        position_label(slot.to, after.count()) + " " + shown_name(before[slot.from].name);
    const bool table_renamed =
        std::any_of(slot.fields.begin(), slot.fields.end(),
                    [](const FieldChange& f) { return f.place.area == Place::Area::name; });
    const Arrangement& now = after[slot.to];
    if (table_renamed) lines.emplace_back(slot.to, label + " renamed " + shown_name(now.name));
    for (const FieldChange& change : slot.fields) {
        if (table_renamed && of_name(change) &&
            (change.place.area == Place::Area::name || now.record.name == now.name))
            continue;
        lines.emplace_back(slot.to, label + ": " + change.member + " " + change.before + " -> " +
                                        change.after);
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
    std::vector<const SlotChange*> copies;
    for (const SlotChange& slot : difference.slots) {
        switch (slot.kind) {
        case SlotChange::Kind::changed: describe_fields(slot, before, after, lines); break;
        case SlotChange::Kind::moved:
            moves.push_back(&slot);
            describe_fields(slot, before, after, lines);
            break;
        case SlotChange::Kind::copied: copies.push_back(&slot); break;
        case SlotChange::Kind::added:
            lines.emplace_back(slot.to, "+ " + label_and_name(after, slot.to));
            break;
        case SlotChange::Kind::removed:
            lines.emplace_back(slot.from, "- " + label_and_name(before, slot.from));
            break;
        }
    }
    const Frame frame = frame_of(difference);
    describe_runs(std::move(moves), "moved", before, after, frame, lines);
    describe_runs(std::move(copies), "copied", before, after, frame, lines);
    // At one slot: what was taken out, then what came, then what changed with it.
    const auto rank = [](const std::string& line) {
        if (line.starts_with("- ")) return 0;
        return line.ends_with(" moved") || line.ends_with(" copied") ? 1 : 2;
    };
    std::stable_sort(lines.begin(), lines.end(), [&](const auto& x, const auto& y) {
        return std::pair(x.first, rank(x.second)) < std::pair(y.first, rank(y.second));
    });
    for (auto& line : lines)
        out.push_back(std::move(line.second));
    return out;
}

// --- Reading a difference's values back -------------------------------------------------------
namespace {

EditError bad_value(std::string_view path, std::string what) {
    return EditError{EditError::Kind::not_the_origin, ReadError{ReadError::Kind::io_error},
                     std::string(path) + ": " + std::move(what)};
}

std::string shown_value(const JsonValue& value) {
    switch (value.kind) {
    case JsonValue::Kind::number: return std::to_string(value.number);
    case JsonValue::Kind::boolean: return value.boolean ? "true" : "false";
    case JsonValue::Kind::text: return json_form::quoted(value.text);
    }
    return {};
}

// The code points of UTF-8 text, each one byte (U+0000 to U+00FF), as names are written.
std::optional<std::vector<std::uint8_t>> code_point_bytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        if (lead < 0x80) {
            bytes.push_back(lead);
            continue;
        }
        // Two bytes, C2 or C3 and a continuation, make U+0080 to U+00FF.
        if ((lead != 0xC2 && lead != 0xC3) || i + 1 >= text.size()) return std::nullopt;
        const auto next = static_cast<std::uint8_t>(text[++i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>((lead & 0x03) << 6 | (next & 0x3F)));
    }
    return bytes;
}

std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned value = 0;
        const char* first = text.data() + 2 * i;
        const auto [end, error] = std::from_chars(first, first + 2, value, 16);
        if (error != std::errc{} || end != first + 2) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    return bytes;
}

// The stored value that a JSON value gives a number, coded or flag field.
Expected<long, EditError> stored_of(std::string_view path, const Field& field,
                                    const JsonValue& value) {
    if (field.kind == Kind::flag) {
        if (value.kind != JsonValue::Kind::boolean) return bad_value(path, "give true or false");
        return value.boolean ? 1L : 0L;
    }
    if (field.kind == Kind::coded && value.kind == JsonValue::Kind::text) {
        const auto stored = field.codec->value(value.text);
        if (!stored) return bad_value(path, shown_value(value) + " is not " + field.codec->what);
        return *stored;
    }
    if (value.kind != JsonValue::Kind::number)
        return bad_value(path, shown_value(value) + " is not a number");
    // Far beyond any field's range, and kept from overflowing below.
    constexpr std::int64_t beyond = std::int64_t{1} << 40;
    if (value.number < -beyond || value.number > beyond)
        return bad_value(path, shown_value(value) + " is out of range");
    return static_cast<long>(value.number - field.unit);
}

// The bytes of a value of field (its bits, where it holds some bits of a byte), or why not.
Expected<std::vector<std::uint8_t>, EditError> bytes_of(std::string_view path, const Field& field,
                                                        const JsonValue& value) {
    if (field.kind == Kind::text || field.kind == Kind::bytes) {
        if (value.kind != JsonValue::Kind::text) return bad_value(path, "give a text");
        auto bytes =
            field.kind == Kind::text ? code_point_bytes(value.text) : hex_bytes(value.text);
        if (!bytes || (field.kind == Kind::bytes && bytes->size() != field.width) ||
            bytes->size() > field.width)
            return bad_value(path, shown_value(value) + " is not " +
                                       (field.kind == Kind::text
                                            ? "a text of up to " + std::to_string(field.width) +
                                                  " characters U+0000 to U+00FF"
                                            : std::to_string(2 * field.width) + " hex digits"));
        bytes->resize(field.width);
        return std::move(*bytes);
    }
    const auto stored = stored_of(path, field, value);
    if (!stored) return stored.error();
    const long v = *stored;
    const auto out_of_range = [&](long low, long high) {
        return bad_value(path, shown_value(value) + " is not in " +
                                   std::to_string(low + field.unit) + ".." +
                                   std::to_string(high + field.unit));
    };
    if (field.mask != 0) {
        const long high = field.mask >> field.shift();
        if (v < 0 || v > high) return out_of_range(0, high);
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(v << field.shift())};
    }
    const unsigned bits = 8U * field.width;
    const long long low = field.is_signed ? -(1LL << (bits - 1)) : 0;
    const long long high = field.is_signed ? (1LL << (bits - 1)) - 1 : (1LL << bits) - 1;
    if (v < low || v > high) return out_of_range(static_cast<long>(low), static_cast<long>(high));
    std::vector<std::uint8_t> bytes(field.width);
    auto raw = static_cast<std::uint64_t>(v);
    for (std::uint8_t& b : bytes) {
        b = static_cast<std::uint8_t>(raw & 0xFF);
        raw >>= 8;
    }
    return bytes;
}

// A field as a member path within a structure names it, and where its value lies.
struct Located {
    const Field* field = nullptr;
    std::size_t at = 0;
};

// "name" or "name[k]" at the front of member, and the rest behind a dot.
std::optional<Located> locate(Structure structure, std::string_view member) {
    std::size_t base = 0;
    while (true) {
        const std::size_t dot = member.find('.');
        std::string_view step = member.substr(0, dot);
        std::optional<std::size_t> element;
        if (const std::size_t open = step.find('['); open != std::string_view::npos) {
            if (!step.ends_with(']')) return std::nullopt;
            std::size_t k = 0;
            const std::string_view digits = step.substr(open + 1, step.size() - open - 2);
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), k);
            if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty())
                return std::nullopt;
            element = k;
            step = step.substr(0, open);
        }
        const Field* field = fields::find(structure, step);
        if (field == nullptr || field->is_list() != element.has_value() ||
            (element && *element >= field->count))
            return std::nullopt;
        const std::size_t at = base + field->offset + element.value_or(0) * field->stride;
        if (field->kind != Kind::list)
            return dot == std::string_view::npos ? std::optional<Located>({field, at})
                                                 : std::nullopt;
        if (dot == std::string_view::npos) return std::nullopt;
        base = at;
        structure = field->element;
        member = member.substr(dot + 1);
    }
}

} // namespace

std::optional<std::string> shown_member(const Arrangement& arrangement, std::string_view member) {
    const auto found = locate(Structure::record, member);
    if (!found) return std::nullopt;
    if (found->field->kind == Kind::text) return shown_name(arrangement.record.name);
    return shown(*found->field, encode_arrangement(arrangement.record), found->at);
}

namespace {

// The index in "names[12]" or "arrangements[12].", and the rest behind it.
std::optional<std::pair<int, std::string_view>> indexed(std::string_view path,
                                                        std::string_view what) {
    if (!path.starts_with(what) || path.size() <= what.size() || path[what.size()] != '[')
        return std::nullopt;
    const std::size_t close = path.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view digits = path.substr(what.size() + 1, close - what.size() - 1);
    int index = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty() ||
        index < 0 || index >= max_arrangements)
        return std::nullopt;
    return std::pair(index, path.substr(close + 1));
}

// The change of one field at at, made from its old and new bytes in the field's own room.
Expected<FieldChange, EditError> located_change(std::string_view path, std::string_view member,
                                                const Field& field, std::size_t at,
                                                Place::Area area, const JsonValue* before,
                                                const JsonValue& after) {
    const auto new_bytes = bytes_of(path, field, after);
    if (!new_bytes) return new_bytes.error();
    std::vector<std::uint8_t> old_bytes;
    if (before != nullptr) {
        auto old = bytes_of(path, field, *before);
        if (!old) return old.error();
        old_bytes = std::move(*old);
    }
    // The values' texts, from a room of the field's own.
    std::vector<std::uint8_t> a(at + field.width);
    std::vector<std::uint8_t> b(at + field.width);
    std::copy(new_bytes->begin(), new_bytes->end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy(old_bytes.begin(), old_bytes.end(), a.begin() + static_cast<std::ptrdiff_t>(at));
    FieldChange change =
        field_change(field, a, b, at, area, std::string(path), std::string(member));
    if (before == nullptr) {
        change.before.clear();
        change.json_before.clear();
        change.place.old_bytes.clear();
    }
    return change;
}

// The gap or the tail, whole, as hexadecimal digits.
Expected<ReadChange, EditError> whole_change(std::string_view path, const JsonValue* before,
                                             const JsonValue& after) {
    const auto digits = [](const JsonValue& value) {
        return value.kind == JsonValue::Kind::text ? hex_bytes(value.text) : std::nullopt;
    };
    const auto new_bytes = digits(after);
    const auto old_bytes = before == nullptr ? std::vector<std::uint8_t>() : digits(*before);
    if (!new_bytes || !old_bytes) return bad_value(path, "give hex digits");
    const auto area = path == "gap" ? Place::Area::gap : Place::Area::tail;
    ReadChange read{bytes_change(path, *old_bytes, *new_bytes, area), -1};
    if (before == nullptr) {
        read.change.before.clear();
        read.change.json_before.clear();
    }
    return read;
}

} // namespace

Expected<ReadChange, EditError> read_change(std::string_view path, const JsonValue* before,
                                            const JsonValue& after) {
    const auto unknown = [&] { return bad_value(path, "no such member"); };
    if (path == "gap" || path == "tail") return whole_change(path, before, after);
    if (path.starts_with("header.")) {
        const auto found = locate(Structure::header, path.substr(7));
        if (!found) return unknown();
        auto change = located_change(path, path, *found->field, found->at, Place::Area::header,
                                     before, after);
        if (!change) return change.error();
        if (path == "header.names_size") change->place.old_bytes.clear();
        return ReadChange{std::move(*change), -1};
    }
    if (const auto name = indexed(path, "names"); name && name->second.empty()) {
        auto change =
            located_change(path, path, fields::record::name, 0, Place::Area::name, before, after);
        if (!change) return change.error();
        return ReadChange{std::move(*change), name->first};
    }
    if (const auto record = indexed(path, "arrangements");
        record && record->second.starts_with('.')) {
        const std::string_view member = record->second.substr(1);
        const auto found = locate(Structure::record, member);
        if (!found) return unknown();
        auto change = located_change(path, member, *found->field, found->at, Place::Area::record,
                                     before, after);
        if (!change) return change.error();
        return ReadChange{std::move(*change), record->first};
    }
    return unknown();
}

namespace {

void write_object(Structure structure, std::span<const std::uint8_t> bytes, std::size_t base,
                  std::string& out) {
    out += '{';
    bool first = true;
    for (const Field& field : fields::fields_of(structure)) {
        if (!first) out += ',';
        first = false;
        out.append(1, '"').append(field.name).append("\":");
        if (!field.is_list()) {
            out += json_value(field, bytes, base + field.offset);
            continue;
        }
        out += '[';
        for (std::size_t e = 0; e < field.count; ++e) {
            if (e > 0) out += ',';
            const std::size_t at = base + field.offset + e * field.stride;
            if (field.kind == Kind::list)
                write_object(field.element, bytes, at, out);
            else
                out += json_value(field, bytes, at);
        }
        out += ']';
    }
    out += '}';
}

// The number of values in a structure, each list element's and each repeated field's counted.
std::size_t values_in(Structure structure) {
    std::size_t count = 0;
    for (const Field& field : fields::fields_of(structure))
        count += field.kind == Kind::list ? field.count * values_in(field.element) : field.count;
    return count;
}

// Where a value lies: its first byte in the structure and its bits (0 for whole bytes).
using Spot = std::pair<std::size_t, std::uint8_t>;

// The member paths of the values of a structure that given does not hold, in the order of the
// JSON form.
void missing_paths(Structure structure, std::size_t base, const std::string& prefix,
                   const std::set<Spot>& given, std::vector<std::string>& missing) {
    for (const Field& field : fields::fields_of(structure))
        for (std::size_t e = 0; e < field.count; ++e) {
            std::string path = prefix + std::string(field.name);
            if (field.is_list()) path.append(1, '[').append(std::to_string(e)).append(1, ']');
            const std::size_t at = base + field.offset + e * field.stride;
            if (field.kind == Kind::list)
                missing_paths(field.element, at, path + ".", given, missing);
            else if (!given.contains({at, field.mask}))
                missing.push_back(std::move(path));
        }
}

// "tempo, split and tracks[2].volume", or the first few and how many more.
std::string listed(const std::vector<std::string>& paths) {
    constexpr std::size_t shown = 4;
    std::string text;
    const std::size_t named = paths.size() > shown + 1 ? shown : paths.size();
    for (std::size_t i = 0; i < named; ++i) {
        if (i > 0) text += i + 1 == named && named == paths.size() ? " and " : ", ";
        text += paths[i];
    }
    if (named < paths.size()) text += " and " + std::to_string(paths.size() - named) + " more";
    return text;
}

} // namespace

std::string record_json(const ArrangementRecord& record) {
    const auto bytes = encode_arrangement(record);
    std::string out;
    write_object(Structure::record, bytes, 0, out);
    return out;
}

Expected<ArrangementRecord, EditError>
read_record(std::span<const std::pair<std::string, JsonValue>> members) {
    std::array<std::uint8_t, record_size> bytes{};
    std::set<Spot> given;
    for (const auto& [member, value] : members) {
        const auto found = locate(Structure::record, member);
        if (!found) return bad_value(member, "no such member");
        auto value_bytes = bytes_of(member, *found->field, value);
        if (!value_bytes) return value_bytes.error();
        if (!given.emplace(found->at, found->field->mask).second)
            return bad_value(member, "given twice");
        patch(bytes, Place{Place::Area::record,
                           static_cast<std::uint8_t>(found->at),
                           found->field->mask,
                           std::move(*value_bytes),
                           {}});
    }
    if (given.size() != values_in(Structure::record)) {
        std::vector<std::string> missing;
        missing_paths(Structure::record, 0, "", given, missing);
        return bad_value("arrangement", "missing " + listed(missing));
    }
    return decode_arrangement(bytes);
}

} // namespace instrument
