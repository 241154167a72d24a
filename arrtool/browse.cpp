// The subcommands that only read: list, find, dupes and verify.
#include "arrtool/tool.hpp"
#include "cli/text.hpp"
#include "instrument/instrument.hpp"
#include "instrument/json_form.hpp"
#include "instrument/query.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <random>

namespace arrtool {
namespace {

using instrument::Arrangement;
using instrument::ArrangementFile;

enum class Format : std::uint8_t { text, json, csv };

Format format_of(const Arguments& arguments) {
    if (arguments.has("json")) return Format::json;
    if (arguments.has("csv")) return Format::csv;
    return Format::text;
}

using cli::csv_field;

// One arrangement's line in the chosen format, put behind rows; shown is the path as printable
// makes it.
void put_arrangement(std::string& rows, Format format, const std::string& path,
                     std::string_view shown, const Arrangement& arrangement, int index, int count) {
    const std::string_view table = instrument::listed_name(arrangement.name);
    const std::string_view record = instrument::listed_name(arrangement.record.name);
    const std::string slot = instrument::position_label(index, count);
    const int tempo = arrangement.record.tempo + instrument::tempo_offset;
    const char* style = instrument::style_text(static_cast<std::int16_t>(arrangement.record.style));
    switch (format) {
    case Format::text: {
        // The row is printable as a whole: the path is made so, and every other part is printable
        // ASCII as it comes (shown_name writes any other byte of a name as \xNN).
        const auto pad = [&rows](std::string_view text, std::size_t width) {
            rows += text;
            if (text.size() < width) rows.append(width - text.size(), ' ');
        };
        constexpr std::string_view gap = "  ";
        rows += shown;
        rows += gap;
        pad(slot, 4);
        rows += ' ';
        pad(instrument::shown_name(arrangement.name), 10);
        rows += gap;
        pad(style, 7);
        rows += gap;
        char digits[12];
        const char* const written = std::to_chars(std::begin(digits), std::end(digits), tempo).ptr;
        const std::string_view beats(digits, static_cast<std::size_t>(written - digits));
        if (beats.size() < 3) rows.append(3 - beats.size(), ' ');
        rows += beats;
        rows += gap;
        rows += instrument::note_octave_text(arrangement.record.split, -1);
        if (arrangement.name != arrangement.record.name) {
            rows += std::string_view("  record: ");
            rows += instrument::shown_name(arrangement.record.name);
        }
        rows += '\n';
        break;
    }
    case Format::json:
        rows += "{\"path\":" + instrument::json_text(path) +
                ",\"position\":" + std::to_string(index + 1) + ",\"slot\":\"" + slot +
                "\",\"name\":" + instrument::json_bytes(table) +
                ",\"record_name\":" + instrument::json_bytes(record) +
                ",\"style\":" + instrument::json_style(arrangement.record.style) +
                ",\"tempo\":" + std::to_string(tempo) +
                ",\"split\":" + instrument::json_split(arrangement.record.split) + "}\n";
        break;
    case Format::csv:
        rows += csv_field(path) + "," + std::to_string(index + 1) + "," + slot + "," +
                csv_field(instrument::json_form::bytes_as_text(table)) + "," +
                csv_field(instrument::json_form::bytes_as_text(record)) + "," + csv_field(style) +
                "," + std::to_string(tempo) + "," +
                instrument::note_octave_text(arrangement.record.split, -1) + "\r\n";
        break;
    }
}

// The lines of one file's arrangements, written a file's at a time (or in pieces of a large
// file's): nothing else is said between them, so standard output and error meet as they would
// line by line. The room is kept from file to file.
class Rows {
  public:
    Rows(Format format, const std::string& path) : format_(format), path_(path) {
        text().clear();
        if (format == Format::text) shown_ = cli::printable(path);
    }
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    ~Rows() { out(text()); }

    void put(const Arrangement& arrangement, int index, int count) {
        std::string& rows = text();
        put_arrangement(rows, format_, path_, shown_, arrangement, index, count);
        if (rows.size() >= std::size_t{64} * 1024) {
            out(rows);
            rows.clear();
        }
    }

  private:
    static std::string& text() {
        static std::string kept;
        return kept;
    }
    Format format_;
    const std::string& path_;
    std::string shown_;
};

void print_csv_header(Format format) {
    if (format == Format::csv) out("path,position,slot,name,record_name,style,tempo,split\r\n");
}

// How a walk went, as list, find and dupes tell it.
struct Tally {
    bool trouble = false; // a file that could not be read, or a damaged arrangement file
    bool refused = false; // a named file that is no arrangement file
};

// What a walk met, as list, find and dupes take it: the arrangement file, or null once the file
// was reported or passed over. A file met in a folder that is no arrangement file is passed
// over (named when verbose); a named one too, unless named_others are refused (list).
const instrument::ArrangementFile* take(const Loaded& loaded, bool named, bool verbose,
                                        bool refuse_named_others, Tally& tally) {
    if (loaded.file) return &*loaded.file;
    if (loaded.kind == Loaded::Kind::other) {
        if (named && refuse_named_others) {
            say(loaded.line);
            tally.refused = true;
        } else if (verbose) {
            say(loaded.line + ": passed over");
        }
        return nullptr;
    }
    say(loaded.line);
    tally.trouble = true;
    return nullptr;
}

} // namespace

int list(const Subcommand& command, const Arguments& arguments) {
    if (arguments.operands.empty()) return misuse(command, "no PATH given");
    const Format format = format_of(arguments);
    const bool verbose = arguments.has("verbose");
    print_csv_header(format);
    Tally tally;
    const bool whole =
        walk(arguments.operands, [&](const FileAt& file_at, const std::string& path, bool named) {
            const Loaded loaded = load_at(file_at, path, Extent::listing);
            if (const auto* file = take(loaded, named, verbose, true, tally)) {
                Rows rows(format, path);
                for (int i = 0; i < file->count(); ++i)
                    rows.put((*file)[i], i, file->count());
            }
        });
    const bool failed = !whole || tally.trouble || tally.refused;
    return finish(failed ? cli::exit_failure : cli::exit_success, command.trouble);
}

namespace {

// Whether the names and records of a listing's bytes lie whole behind the header.
bool records_lie_whole(const instrument::ArrHeader& header, std::size_t size) {
    const int count = instrument::arrangement_count(header);
    return count >= 0 && header.names_offset >= 0 &&
           static_cast<std::size_t>(header.names_offset) >= instrument::header_size &&
           static_cast<std::size_t>(instrument::record_offset(header, count)) <= size;
}

// The header of a listing's bytes whose records lie whole behind it, so that they are read
// where they lie; nothing for any other file, which is parsed first, so that its damage is
// reported as every walk reports it.
std::optional<instrument::ArrHeader> whole_records(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < instrument::header_size) return std::nullopt;
    const instrument::ArrHeader header =
        instrument::decode_header(bytes.first<instrument::header_size>());
    if (!instrument::has_magic(header) || !records_lie_whole(header, bytes.size()))
        return std::nullopt;
    return header;
}

// Prints the arrangements of a listing's bytes that match, decoding only those; whether any did.
bool find_in(const instrument::Query& query, Format format, const std::string& path,
             const instrument::ArrHeader& header, std::span<const std::uint8_t> bytes) {
    bool matched = false;
    Rows rows(format, path);
    const int count = instrument::arrangement_count(header);
    for (int i = 0; i < count; ++i) {
        const auto table_name = bytes.subspan(
            static_cast<std::size_t>(instrument::name_offset(header, i)), instrument::name_size);
        const auto record =
            bytes.subspan(static_cast<std::size_t>(instrument::record_offset(header, i)))
                .first<instrument::record_size>();
        if (!instrument::matches(
                query, {path, i, count, table_name.first<instrument::name_size>(), record}))
            continue;
        matched = true;
        Arrangement arrangement;
        std::copy(table_name.begin(), table_name.end(), arrangement.name.begin());
        arrangement.record = instrument::decode_arrangement(record);
        rows.put(arrangement, i, count);
    }
    return matched;
}

// The same for a file parsed whole.
bool find_in(const instrument::Query& query, Format format, const std::string& path,
             const ArrangementFile& file) {
    bool matched = false;
    Rows rows(format, path);
    for (int i = 0; i < file.count(); ++i) {
        if (!instrument::matches(query,
                                 {path, i, file.count(), file.name_bytes(i), file.record_bytes(i)}))
            continue;
        matched = true;
        rows.put(file[i], i, file.count());
    }
    return matched;
}

} // namespace

int find(const Subcommand& command, const Arguments& arguments) {
    if (arguments.operands.empty()) return misuse(command, "no PATH given");
    // Each option is a column of the library's query, read as the page reads "tempo:100-".
    instrument::Query query;
    for (const char* option : {"name", "style", "tempo", "program"})
        for (const std::string& value : arguments.values(option))
            if (auto added = instrument::add_term(query, *instrument::column_named(option), value);
                !added)
                return misuse(command,
                              "--" + std::string(option) + " " + value + ": " + added.error().what);
    const bool verbose = arguments.has("verbose");
    const Format format = format_of(arguments);
    print_csv_header(format);
    bool matched = false;
    Tally tally;
    const bool whole =
        walk(arguments.operands, [&](const FileAt& file_at, const std::string& path, bool named) {
            Loaded loaded = load_at(file_at, path, Extent::records);
            if (loaded.kind != Loaded::Kind::read) {
                take(loaded, named, verbose, false, tally);
                return;
            }
            // A file of whole records is searched in its bytes, and only what it prints is decoded.
            const std::span<const std::uint8_t> bytes = loaded.held();
            if (const auto header = whole_records(bytes)) {
                matched = find_in(query, format, path, *header, bytes) || matched;
                return;
            }
            loaded = parsed(std::move(loaded), path, Extent::listing);
            if (const auto* file = take(loaded, named, verbose, false, tally); file != nullptr)
                matched = find_in(query, format, path, *file) || matched;
        });
    if (!whole || tally.trouble) return finish(command.trouble, command.trouble);
    return finish(matched ? cli::exit_success : cli::exit_failure, command.trouble);
}

namespace {

// Duplicates are found in one pass that keeps, of each arrangement, what its line needs and a
// key of its bytes but the name; reading a file again for each of its duplicates cost 124 times
// a cat of the same files where every arrangement had copies.
//
// The key is SipHash-1-3's 128-bit output under a secret drawn afresh for each run: unequal
// arrangements cannot be made to collide, as they can under an unkeyed hash such as the library's
// fingerprint, and collide by chance once in 2^128 pairs; so equal keys stand for equal bytes
// without the bytes kept (121 of them an arrangement).
class BytesKey {
  public:
    using Key = std::array<std::uint64_t, 2>;

    BytesKey() {
        std::array<std::uint64_t, 2> secret{};
        if (getrandom(secret.data(), sizeof secret, 0) != static_cast<ssize_t>(sizeof secret)) {
            std::random_device device;
            for (std::uint64_t& half : secret)
                half = (std::uint64_t{device()} << 32) ^ device();
        }
        k0_ = secret[0];
        k1_ = secret[1];
    }

    Key operator()(std::span<const std::uint8_t> bytes) const {
        std::uint64_t v0 = k0_ ^ 0x736f6d6570736575ULL;
        std::uint64_t v1 = k1_ ^ 0x646f72616e646f6dULL ^ 0xee;
        std::uint64_t v2 = k0_ ^ 0x6c7967656e657261ULL;
        std::uint64_t v3 = k1_ ^ 0x7465646279746573ULL;
        const auto rounds = [&](int n) {
            for (int r = 0; r < n; ++r) {
                v0 += v1;
                v1 = std::rotl(v1, 13) ^ v0;
                v0 = std::rotl(v0, 32);
                v2 += v3;
                v3 = std::rotl(v3, 16) ^ v2;
                v0 += v3;
                v3 = std::rotl(v3, 21) ^ v0;
                v2 += v1;
                v1 = std::rotl(v1, 17) ^ v2;
                v2 = std::rotl(v2, 32);
            }
        };
        const auto absorb = [&](std::uint64_t m) {
            v3 ^= m;
            rounds(1);
            v0 ^= m;
        };
        std::size_t at = 0;
        for (; at + 8 <= bytes.size(); at += 8)
            absorb(word(bytes.subspan(at, 8)));
        absorb((std::uint64_t{bytes.size()} << 56) | word(bytes.subspan(at)));
        v2 ^= 0xee;
        rounds(3);
        const std::uint64_t first = v0 ^ v1 ^ v2 ^ v3;
        v1 ^= 0xdd;
        rounds(3);
        return {first, v0 ^ v1 ^ v2 ^ v3};
    }

  private:
    // Up to 8 bytes, little-endian.
    static std::uint64_t word(std::span<const std::uint8_t> bytes) {
        std::uint64_t w = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&w, bytes.data(), bytes.size());
        } else {
            for (std::size_t i = 0; i < bytes.size(); ++i)
                w |= std::uint64_t{bytes[i]} << (8 * i);
        }
        return w;
    }

    std::uint64_t k0_;
    std::uint64_t k1_;
};

// An arrangement as dupes keeps it: 32 bytes.
struct Entry {
    BytesKey::Key key;
    std::uint32_t file;  // among the files that hold arrangements, in the order of the walk
    std::uint16_t index; // at most 32767
    instrument::ArrangementName name; // the table's
};
static_assert(sizeof(Entry) == 32);

// Where an entry stands in the walk, as one number.
std::uint64_t walk_order(const Entry& entry) {
    return std::uint64_t{entry.file} << 16 | entry.index;
}

// Word by word, inline: std::array's == calls memcmp.
bool same_key(const Entry& a, const Entry& b) {
    return a.key[0] == b.key[0] && a.key[1] == b.key[1];
}

bool before(const Entry& a, const Entry& b) {
    if (a.key[0] != b.key[0]) return a.key[0] < b.key[0];
    if (a.key[1] != b.key[1]) return a.key[1] < b.key[1];
    return walk_order(a) < walk_order(b);
}

// Sorts [first, last) by before, whose keys agree in key[0] from bit top up: by the bits below
// it a digit at a time (an American flag sort, which moves each entry to its bucket once; key[0]
// is a hash or a dense number, spread over its range either way), a digit of as many bits as
// leave a few entries a bucket, which are then sorted by comparison.
void sort_entries(Entry* first, Entry* last, int top) {
    const auto count = static_cast<std::size_t>(last - first);
    if (count <= 16 || top == 0) return std::sort(first, last, before);
    const int bits = std::min(top, std::clamp(static_cast<int>(std::bit_width(count)) - 3, 1, 11));
    const int drop = top - bits;
    const std::size_t digits = std::size_t{1} << bits;
    const auto digit = [drop, digits](const Entry& e) {
        return static_cast<std::size_t>(e.key[0] >> drop) & (digits - 1);
    };
    std::array<Entry*, 2048> heads; // only the first digits are used, each set below
    std::array<Entry*, 2048> ends;
    std::vector<std::size_t> counts(digits, 0);
    for (const Entry* e = first; e != last; ++e)
        ++counts[digit(*e)];
    Entry* at = first;
    for (std::size_t d = 0; d < digits; ++d) {
        heads[d] = at;
        at += counts[d];
        ends[d] = at;
    }
    for (std::size_t d = 0; d < digits; ++d) {
        while (heads[d] != ends[d]) {
            Entry moving = *heads[d];
            for (std::size_t home = digit(moving); home != d; home = digit(moving))
                std::swap(moving, *heads[home]++);
            *heads[d]++ = moving;
        }
    }
    Entry* start = first;
    for (std::size_t d = 0; d < digits; start = ends[d++])
        if (ends[d] - start > 1) sort_entries(start, ends[d], drop);
}

// The entries dealt into 256 buckets by a byte of key[0] as they come (bits drop to drop + 7;
// those above are 0), each bucket a list of chunks: growing copies no entry (a vector's growth
// would hold the old array and the new at once), and the buckets are then sorted one by one,
// each in an array of its own that the cache holds. Sorting all the entries at once moved each
// of them across the whole array, a cache miss nearly every time.
class Buckets {
  public:
    explicit Buckets(int drop) : drop_(drop) {}

    std::size_t size() const { return size_; }

    void push_back(const Entry& entry) {
        Bucket& bucket = buckets_[static_cast<std::size_t>(entry.key[0] >> drop_) & 0xFF];
        if (bucket.size % chunk == 0)
            bucket.chunks.push_back(std::make_unique_for_overwrite<Entry[]>(chunk));
        bucket.chunks.back()[bucket.size % chunk] = entry;
        ++bucket.size;
        ++size_;
    }

    // Each bucket in turn, its entries sorted by before, given to take, their chunks given back
    // as they are read.
    template <typename Take>
    void drain(Take take) {
        std::vector<Entry> sorted;
        for (Bucket& bucket : buckets_) {
            sorted.clear();
            sorted.reserve(bucket.size);
            for (std::size_t c = 0; c < bucket.chunks.size(); ++c) {
                const Entry* from = bucket.chunks[c].get();
                sorted.insert(sorted.end(), from, from + std::min(chunk, bucket.size - c * chunk));
                bucket.chunks[c].reset();
            }
            bucket = {};
            sort_entries(sorted.data(), sorted.data() + sorted.size(), drop_);
            take(std::span<const Entry>(sorted));
        }
        size_ = 0;
    }

  private:
    static constexpr std::size_t chunk = 256;
    struct Bucket {
        std::vector<std::unique_ptr<Entry[]>> chunks;
        std::size_t size = 0;
    };
    int drop_;
    std::array<Bucket, 256> buckets_;
    std::size_t size_ = 0;
};

// A file that holds arrangements: its path and their count, for the lines, and how many the
// files before it hold.
struct Holder {
    std::string path;
    int count;
    std::uint64_t before;
};

// Keeps the arrangements of a file, whose names and records the two spans give.
class Keeper {
  public:
    Keeper(Buckets& entries, std::vector<Holder>& holders) : entries_(entries), holders_(holders) {}

    template <typename Name, typename Record>
    void keep(const std::string& path, int count, Name name_at, Record record_at) {
        if (count <= 0) return;
        const auto file = static_cast<std::uint32_t>(holders_.size());
        holders_.push_back({path, count, entries_.size()});
        for (int i = 0; i < count; ++i) {
            Entry entry{key_(record_at(i).template subspan<instrument::name_size>()),
                        file,
                        static_cast<std::uint16_t>(i),
                        {}};
            const std::span<const std::uint8_t, instrument::name_size> table_name = name_at(i);
            std::transform(table_name.begin(), table_name.end(), entry.name.begin(),
                           [](std::uint8_t b) { return static_cast<char>(b); });
            entries_.push_back(entry);
        }
    }

  private:
    BytesKey key_;
    Buckets& entries_;
    std::vector<Holder>& holders_;
};

// A finding's kind as --json names it.
const char* kind_word(instrument::Finding::Kind kind) {
    using Kind = instrument::Finding::Kind;
    switch (kind) {
    case Kind::unreadable: return "unreadable";
    case Kind::table_in_header: return "table_in_header";
    case Kind::names_disagree: return "names_disagree";
    case Kind::no_text: return "no_text";
    case Kind::gap: return "gap";
    case Kind::tail: return "tail";
    case Kind::odd_size: return "odd_size";
    case Kind::wrapped_count: return "wrapped_count";
    case Kind::negative_count: return "negative_count";
    }
    return "unknown";
}

// A finding as one JSON object: where, what kind, and the words of its line without the path.
std::string finding_json(const std::string& path, const instrument::Finding& finding, int count) {
    std::string said = instrument::message("", finding);
    said.erase(0, said.starts_with(": ") ? 2 : said.starts_with(" ") ? 1 : 0);
    std::string line = "{\"path\":" + instrument::json_text(path) + ",\"finding\":\"" +
                       kind_word(finding.kind) + "\"";
    if (finding.index >= 0 && finding.index < count)
        line += ",\"position\":" + std::to_string(finding.index + 1) + ",\"slot\":\"" +
                instrument::position_label(finding.index, count) + "\"";
    return line + ",\"message\":" + instrument::json_text(said) + "}\n";
}

// A member's line, or its object for --json, behind text. shown_path holds the part of it that
// its path makes, once it was made: the path made printable (or quoted) once for its file.
void append_member(std::string& text, bool json, const Holder& holder, std::string& shown_path,
                   const Entry& entry) {
    if (shown_path.empty())
        shown_path = json ? "{\"path\":" + instrument::json_text(holder.path) + ",\"position\":"
                          : cli::printable(holder.path) + "  ";
    text += shown_path;
    const std::string slot = instrument::position_label(entry.index, holder.count);
    if (json) {
        text += std::to_string(entry.index + 1);
        text += ",\"slot\":\"";
        text += slot;
        text += "\",\"name\":";
        text += instrument::json_bytes(instrument::listed_name(entry.name));
        text += '}';
    } else {
        text += slot;
        text += "  ";
        text += instrument::shown_name(entry.name);
    }
}

// Groups a paragraph each, or a JSON object a line, from entries that hold only their members,
// each group's together and in order, its key the place of its first member in the walk, given
// a piece at a time (a group never spans two); the lines go out in large pieces.
class GroupPrinter {
  public:
    GroupPrinter(Format format, const std::vector<Holder>& holders)
        : json_(format == Format::json), holders_(holders), shown_paths_(holders.size()) {}
    GroupPrinter(const GroupPrinter&) = delete;
    GroupPrinter& operator=(const GroupPrinter&) = delete;
    ~GroupPrinter() { out(text_); }

    bool printed() const { return printed_; }

    void put(std::span<const Entry> members) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            const Entry& m = members[i];
            const bool opens = i == 0 || m.key[0] != members[i - 1].key[0];
            const bool closes = i + 1 == members.size() || members[i + 1].key[0] != m.key[0];
            if (json_)
                text_ += opens ? "{\"arrangements\":[" : ",";
            else if (opens && printed_)
                text_ += '\n';
            printed_ = true;
            append_member(text_, json_, holders_[m.file], shown_paths_[m.file], m);
            text_ += json_ ? (closes ? "]}\n" : "") : "\n";
            if (text_.size() >= std::size_t{64} * 1024) {
                out(text_);
                text_.clear();
            }
        }
    }

  private:
    bool json_;
    const std::vector<Holder>& holders_;
    std::vector<std::string> shown_paths_;
    std::string text_;
    bool printed_ = false;
};

} // namespace

int dupes(const Subcommand& command, const Arguments& arguments) {
    if (arguments.operands.empty()) return misuse(command, "no PATH given");
    const Format format = format_of(arguments);
    const bool verbose = arguments.has("verbose");
    // Keys of SipHash, spread over all 64 bits of key[0]: dealt by the top byte.
    Buckets entries(56);
    std::vector<Holder> holders;
    Keeper keeper(entries, holders);
    Tally tally;
    const bool whole = walk(arguments.operands, [&](const FileAt& file_at, const std::string& path,
                                                    bool named) {
        // As find reads: a file of whole records from its bytes.
        Loaded loaded = load_at(file_at, path, Extent::records);
        if (loaded.kind != Loaded::Kind::read) {
            take(loaded, named, verbose, false, tally);
            return;
        }
        const std::span<const std::uint8_t> bytes = loaded.held();
        if (const auto header = whole_records(bytes)) {
            keeper.keep(
                path, instrument::arrangement_count(*header),
                [&](int i) {
                    return bytes
                        .subspan(static_cast<std::size_t>(instrument::name_offset(*header, i)))
                        .first<instrument::name_size>();
                },
                [&](int i) {
                    return bytes
                        .subspan(static_cast<std::size_t>(instrument::record_offset(*header, i)))
                        .first<instrument::record_size>();
                });
            return;
        }
        loaded = parsed(std::move(loaded), path, Extent::listing);
        if (const auto* file = take(loaded, named, verbose, false, tally); file != nullptr)
            keeper.keep(
                path, file->count(), [&](int i) { return file->name_bytes(i); },
                [&](int i) { return file->record_bytes(i); });
    });
    // The runs of two or more, each member keyed by its group's first member's place among all
    // the arrangements (so dealt again by the top byte of a number below their count); the rest
    // go. Sorted again, the groups lie in the order of the walk and printing reads the members in
    // turn: reaching for each group where the keys had put it cost a cache miss each.
    Buckets groups(std::max(static_cast<int>(std::bit_width(entries.size())) - 8, 0));
    entries.drain([&](std::span<const Entry> sorted) {
        for (std::size_t at = 0; at < sorted.size();) {
            std::size_t end = at + 1;
            while (end < sorted.size() && same_key(sorted[end], sorted[at]))
                ++end;
            if (end - at > 1) {
                const Entry& first = sorted[at];
                const std::uint64_t group = holders[first.file].before + first.index;
                for (; at != end; ++at) {
                    Entry member = sorted[at];
                    member.key = {group, 0};
                    groups.push_back(member);
                }
            }
            at = end;
        }
    });
    bool found = false;
    {
        GroupPrinter printer(format, holders);
        groups.drain([&](std::span<const Entry> sorted) { printer.put(sorted); });
        found = printer.printed();
    }
    if (!whole || tally.trouble) return finish(command.trouble, command.trouble);
    return finish(found ? cli::exit_success : cli::exit_failure, command.trouble);
}

int verify(const Subcommand& command, const Arguments& arguments) {
    if (arguments.operands.empty()) return misuse(command, "no PATH given");
    const bool json = arguments.has("json");
    const bool verbose = arguments.has("verbose");
    bool found = false;
    bool trouble = false;
    const bool whole = walk(arguments.operands, [&](const FileAt& file_at, const std::string& path,
                                                    bool named) {
        const Loaded read = load_at(file_at, path, Extent::bytes);
        if (read.kind == Loaded::Kind::other && !named) {
            if (verbose) say(read.line + ": passed over");
            return;
        }
        if (read.kind == Loaded::Kind::missing || read.kind == Loaded::Kind::trouble) {
            say(read.line);
            trouble = true;
            return;
        }
        // A named file that is none, and a damaged one, are findings of their own.
        const auto findings = instrument::verify(read.held());
        int count = 0;
        if (json) {
            if (const auto file = instrument::ArrangementFile::parse(read.held()))
                count = file->count();
        }
        for (const instrument::Finding& finding : findings)
            out(json ? finding_json(path, finding, count)
                     : cli::printable(instrument::message(cli::shown_path(path), finding)) + "\n");
        found = found || !findings.empty();
    });
    if (!whole || trouble) return finish(command.trouble, command.trouble);
    return finish(found ? cli::exit_failure : cli::exit_success, command.trouble);
}

} // namespace arrtool
