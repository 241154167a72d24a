// The subcommands that only read: list, find, dupes and verify.
#include "arrtool/tool.hpp"
#include "cli/text.hpp"
#include "instrument/instrument.hpp"
#include "instrument/query.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <tuple>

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

// The bytes of a name as UTF-8 text, each byte the character of its code, as in the JSON form.
std::string name_as_text(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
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
                csv_field(name_as_text(table)) + "," + csv_field(name_as_text(record)) + "," +
                csv_field(style) + "," + std::to_string(tempo) + "," +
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
    const bool whole = walk(arguments.operands, [&](const FileAt& file_at, const std::string& path,
                                                    bool named) {
        Loaded loaded = load_at(file_at, path, Extent::records);
        if (loaded.kind != Loaded::Kind::read) {
            take(loaded, named, verbose, false, tally);
            return;
        }
        // A file of whole records is searched in its bytes, and only what it prints is decoded;
        // any other is parsed first, so that its damage is reported as every walk reports it.
        const std::span<const std::uint8_t> bytes = loaded.records();
        const bool headed = bytes.size() >= instrument::header_size;
        const instrument::ArrHeader header =
            headed ? instrument::decode_header(bytes.first<instrument::header_size>())
                   : instrument::ArrHeader{};
        if (headed && instrument::has_magic(header) && records_lie_whole(header, bytes.size())) {
            matched = find_in(query, format, path, header, bytes) || matched;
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

// Where an arrangement lies, and its fingerprint.
struct Entry {
    std::uint64_t fingerprint;
    std::uint32_t file;
    std::int32_t index;
};

// An arrangement of a group: where it lies, its line, and the bytes that make it a duplicate.
struct Member {
    std::uint32_t file;
    std::int32_t index;
    std::string line;
    instrument::UnnamedBytes bytes;
};
using Group = std::vector<Member>;

bool before_in_walk(const Member& a, const Member& b) {
    return std::tie(a.file, a.index) < std::tie(b.file, b.index);
}

// A member's line in the chosen form: text, or a JSON object for the group's list.
std::string member_line(Format format, const std::string& path, const ArrangementFile& file,
                        int index) {
    const Arrangement& arrangement = file[index];
    const std::string slot = instrument::position_label(index, file.count());
    if (format == Format::json)
        return "{\"path\":" + instrument::json_text(path) +
               ",\"position\":" + std::to_string(index + 1) + ",\"slot\":\"" + slot +
               "\",\"name\":" + instrument::json_bytes(instrument::listed_name(arrangement.name)) +
               "}";
    return cli::printable(path + "  " + slot + "  " + instrument::shown_name(arrangement.name));
}

// The members of entries that share a fingerprint, read again from their files: files are
// read in the order of the walk, each once while its entries last.
std::vector<Member> members_of(Format format, std::span<const Entry> entries,
                               const std::vector<std::string>& paths, Loaded& held,
                               std::uint32_t& held_file) {
    std::vector<Member> members;
    for (const Entry& entry : entries) {
        if (entry.file != held_file) {
            held = load(paths[entry.file], Extent::listing);
            held_file = entry.file;
        }
        // A file that changed since the first pass may be gone or shorter now.
        if (!held.file || entry.index >= held.file->count()) continue;
        members.push_back({entry.file, entry.index,
                           member_line(format, paths[entry.file], *held.file, entry.index),
                           instrument::unnamed_bytes(held.file->record_bytes(entry.index))});
    }
    return members;
}

// Members of equal bytes in groups of two or more: equal hashes of unequal bytes part.
void add_groups(std::vector<Member> members, std::vector<Group>& groups) {
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.bytes < b.bytes; });
    for (std::size_t m = 0; m < members.size();) {
        std::size_t n = m + 1;
        while (n < members.size() && members[n].bytes == members[m].bytes)
            ++n;
        if (n - m > 1) {
            Group group(std::make_move_iterator(members.begin() + static_cast<std::ptrdiff_t>(m)),
                        std::make_move_iterator(members.begin() + static_cast<std::ptrdiff_t>(n)));
            std::sort(group.begin(), group.end(), before_in_walk);
            groups.push_back(std::move(group));
        }
        m = n;
    }
}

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

// Groups a paragraph each, or a JSON object a line.
void print_groups(Format format, const std::vector<Group>& groups) {
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (format == Format::json) {
            std::string line = "{\"arrangements\":[";
            for (const Member& member : groups[g])
                line += (&member == &groups[g].front() ? "" : ",") + member.line;
            out(line + "]}\n");
            continue;
        }
        if (g > 0) out("\n");
        for (const Member& member : groups[g])
            out(member.line + "\n");
    }
}

} // namespace

int dupes(const Subcommand& command, const Arguments& arguments) {
    if (arguments.operands.empty()) return misuse(command, "no PATH given");
    const Format format = format_of(arguments);
    const bool verbose = arguments.has("verbose");
    // One pass keeps each arrangement's fingerprint and place; the few files that hold a
    // fingerprint twice are read again, so that a group is one of equal bytes, not of equal
    // hashes.
    std::vector<Entry> entries;
    std::vector<std::string> paths;
    Tally tally;
    const bool whole =
        walk(arguments.operands, [&](const FileAt& file_at, const std::string& path, bool named) {
            const Loaded loaded = load_at(file_at, path, Extent::listing);
            const auto* file = take(loaded, named, verbose, false, tally);
            if (file == nullptr) return;
            const auto at = static_cast<std::uint32_t>(paths.size());
            paths.push_back(path);
            for (int i = 0; i < file->count(); ++i)
                entries.push_back({instrument::fingerprint(file->record_bytes(i)), at, i});
        });
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.fingerprint < b.fingerprint; });
    std::vector<Group> groups;
    Loaded held;
    std::uint32_t held_file = UINT32_MAX;
    for (std::size_t at = 0; at < entries.size();) {
        std::size_t end = at + 1;
        while (end < entries.size() && entries[end].fingerprint == entries[at].fingerprint)
            ++end;
        if (end - at > 1)
            add_groups(members_of(format, std::span(entries).subspan(at, end - at), paths, held,
                                  held_file),
                       groups);
        at = end;
    }
    // Groups in the order of their first arrangement.
    std::sort(groups.begin(), groups.end(),
              [](const Group& a, const Group& b) { return before_in_walk(a.front(), b.front()); });
    print_groups(format, groups);
    if (!whole || tally.trouble) return finish(command.trouble, command.trouble);
    return finish(groups.empty() ? cli::exit_failure : cli::exit_success, command.trouble);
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
        const auto findings = instrument::verify(read.bytes);
        int count = 0;
        if (json) {
            if (const auto file = instrument::ArrangementFile::parse(read.bytes))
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
