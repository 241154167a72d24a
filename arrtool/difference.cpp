// The subcommands of differences: diff, which tells one (in lines, or in JSON Lines that apply
// reads back), and apply, which makes a file what a difference of JSON Lines says.
#include "arrtool/tool.hpp"
#include "cli/input.hpp"
#include "cli/text.hpp"
#include "instrument/arrangement_file.hpp"

#ifdef ARRTOOL_JSON
#include <nlohmann/json.hpp>
#endif

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace arrtool {
namespace {

using instrument::ArrangementFile;
using instrument::SlotChange;

// Gives a fragment that opens with a comma, to go behind an object's first member. The prefix goes
// before both keys: index 2 with "to_" gives to_position 3 and the to_slot label of the same
// place, since positions count from 1 and index from 0.
std::string slot_members(const ArrangementFile& file, int index, std::string_view prefix) {
    std::string text = ",\"";
    text.append(prefix).append("position\":").append(std::to_string(index + 1));
    text.append(",\"").append(prefix).append("slot\":\"");
    text.append(instrument::position_label(index, file.count())).append("\"");
    return text;
}

// This is the name in the name table, not the record's own; Reader::line holds it against the same
// table when the line is read back.
std::string name_member(const ArrangementFile& file, int index) {
    return ",\"name\":" + instrument::json_name(file[index].name);
}

// Closes the object and ends the line, so it must come last. The values before and after go in as
// they are and must already be JSON text, while path is quoted here.
std::string value_members(const instrument::FieldChange& change) {
    return ",\"path\":" + instrument::json_text(change.path) + ",\"before\":" + change.json_before +
           ",\"after\":" + change.json_after + "}\n";
}

// One object per change: the file's, then each arrangement's in the second file's order, its
// field changes behind it, the removed ones last.
void print_json(const instrument::Difference& difference, const ArrangementFile& a,
                const ArrangementFile& b) {
    // First the two files, so that apply knows the file the difference was made from and the
    // one it makes.
    const auto mark = [](const std::optional<std::uint64_t>& fingerprint) {
        return instrument::json_text(instrument::fingerprint_text(fingerprint.value_or(0)));
    };
    out("{\"change\":\"files\",\"count_before\":" + std::to_string(difference.count_before) +
        ",\"fingerprint_before\":" + mark(difference.fingerprint_before) +
        ",\"count_after\":" + std::to_string(difference.count_after) +
        ",\"fingerprint_after\":" + mark(difference.fingerprint_after) + "}\n");
    for (const instrument::FieldChange& change : difference.file)
        out("{\"change\":\"file\"" + value_members(change));
    for (const SlotChange& change : difference.slots) {
        const auto from = [&] {
            return slot_members(a, change.from, "") + name_member(a, change.from);
        };
        const auto to = [&] { return slot_members(b, change.to, "to_"); };
        switch (change.kind) {
        case SlotChange::Kind::changed: break;
        case SlotChange::Kind::moved: out("{\"change\":\"moved\"" + from() + to() + "}\n"); break;
        case SlotChange::Kind::copied: out("{\"change\":\"copied\"" + from() + to() + "}\n"); break;
        case SlotChange::Kind::added:
            out("{\"change\":\"added\"" + to() + name_member(b, change.to) +
                ",\"arrangement\":" + instrument::record_json(b[change.to].record) + "}\n");
            break;
        case SlotChange::Kind::removed: out("{\"change\":\"removed\"" + from() + "}\n"); break;
        }
        for (const instrument::FieldChange& field : change.fields)
            out("{\"change\":\"changed\"" + from() + to() + value_members(field));
    }
}

int failed(const std::string& line) {
    say(line);
    return cli::exit_failure;
}

#ifdef ARRTOOL_JSON

using Json = nlohmann::json;

// What is wrong with a line, said after "DIFF, line N: ".
using Trouble = std::string;

// Numbers leave kind as JsonValue starts it; the other two set it. A fraction, null, an object or
// an array gives nothing.
std::optional<instrument::JsonValue> scalar(const Json& json) {
    instrument::JsonValue value;
    if (json.is_boolean()) {
        value.kind = instrument::JsonValue::Kind::boolean;
        value.boolean = json.get<bool>();
    } else if (json.is_number_integer() && !json.is_number_unsigned()) {
        value.number = json.get<std::int64_t>();
    } else if (json.is_number_unsigned()) {
        const auto number = json.get<std::uint64_t>();
        // A number above INT64_MAX, such as 9223372036854775808, would turn negative in the cast
        // below, so it is refused.
        if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        value.number = static_cast<std::int64_t>(number);
    } else if (json.is_string()) {
        value.kind = instrument::JsonValue::Kind::text;
        value.text = json.get<std::string>();
    } else {
        return std::nullopt;
    }
    return value;
}

// The scalars of an arrangement object by member path: "tempo", "tracks[3].volume".
void flatten(const Json& json, const std::string& path,
             std::vector<std::pair<std::string, instrument::JsonValue>>& members, bool& fits) {
    // Goes down recursively, lengthening the path on the way: {"tracks":[{"volume":5}]} passes
    // "tracks" and "tracks[0]" and ends as "tracks[0].volume" with 5. The outermost keys get no
    // dot before them, and an empty object or array adds no member.
    if (json.is_object()) {
        for (const auto& [key, value] : json.items())
            flatten(value, path.empty() ? key : std::string(path).append(".").append(key), members,
                    fits);
    } else if (json.is_array()) {
        for (std::size_t i = 0; i < json.size(); ++i)
            flatten(json[i], path + "[" + std::to_string(i) + "]", members, fits);
    } else if (const auto value = scalar(json)) {
        members.emplace_back(path, *value);
    } else {
        // Only ever cleared here, so the caller must start it as true; one unfit value anywhere
        // spoils the whole, though the walk goes on.
        fits = false;
    }
}

// An arrangement object is three deep (the line, the arrangement, its tracks' list and a
// track); a line nested deeper than this is no difference, and is refused before it is parsed.
constexpr int deepest = 16;

// What keeps a line from being parsed at all: a NUL byte (after which a reader would see no
// more), or nesting beyond deepest, told before the parser's recursion meets it.
std::optional<Trouble> unparsable(std::string_view text) {
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        return Trouble{"a NUL byte at column " + std::to_string(nul + 1)};
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '{' || c == '[') {
            if (++depth > deepest)
                return Trouble{"nested more than " + std::to_string(deepest) + " deep"};
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return std::nullopt;
}

// The line of the two files ({"change":"files",...}) into difference.
std::optional<Trouble> files_line(const Json& json, instrument::Difference& difference) {
    if (const auto found = json.find("change"); found == json.end() || *found != "files")
        return Trouble{"not the line of the files that diff --json begins with"};
    const auto count = [&](const char* member) -> std::optional<int> {
        const auto found = json.find(member);
        if (found == json.end() || !found->is_number_integer()) return std::nullopt;
        const auto value = found->get<std::int64_t>();
        if (value < 0 || value > instrument::max_arrangements) return std::nullopt;
        return static_cast<int>(value);
    };
    const auto mark = [&](const char* member) -> std::optional<std::uint64_t> {
        const auto found = json.find(member);
        if (found == json.end() || !found->is_string()) return std::nullopt;
        return instrument::fingerprint_value(found->get<std::string>());
    };
    const auto before = count("count_before");
    const auto after = count("count_after");
    difference.fingerprint_before = mark("fingerprint_before");
    difference.fingerprint_after = mark("fingerprint_after");
    if (!before || !after || !difference.fingerprint_before || !difference.fingerprint_after)
        return Trouble{"the files' line needs count_before, fingerprint_before, count_after and "
                       "fingerprint_after"};
    difference.count_before = *before;
    difference.count_after = *after;
    return std::nullopt;
}

// What one line of a difference says, added to difference; slots finds a slot's change by the
// two positions it joins.
class Reader {
  public:
    Reader(const ArrangementFile& file, instrument::Difference& difference)
        : file_(file), difference_(difference) {}

    std::optional<Trouble> line(const Json& json) {
        const auto change = text_of(json, "change");
        if (!change) return Trouble{"no member \"change\""};
        if (*change == "files") return Trouble{"a second line of the files"};
        if (*change == "file") return value_change(json, -1, -1);
        const auto from = position(json, "position", file_.count());
        const auto to = position(json, "to_position", instrument::max_arrangements);
        if (*change == "added") {
            if (!to) return Trouble{"no to_position"};
            return added(json, *to);
        }
        if (!from) return Trouble{"no position of the file's"};
        if (const auto given = text_of(json, "name")) {
            instrument::JsonValue value{instrument::JsonValue::Kind::text, 0, false, *given};
            const auto read = instrument::read_change("names[0]", nullptr, value);
            const auto held = file_[*from].name_bytes();
            if (!read || !std::equal(held.begin(), held.end(), read->change.place.bytes.begin(),
                                     read->change.place.bytes.end()))
                return Trouble{"position " + std::to_string(*from + 1) + " holds " +
                               instrument::json_name(file_[*from].name) + ", not " +
                               instrument::json_text(*given)};
        }
        if (*change == "removed") {
            difference_.slots.push_back({SlotChange::Kind::removed, *from, -1, {}, {}});
            --difference_.count_after;
            return std::nullopt;
        }
        if (!to) return Trouble{"no to_position"};
        if (*change == "moved" || *change == "copied") {
            const auto kind =
                *change == "moved" ? SlotChange::Kind::moved : SlotChange::Kind::copied;
            SlotChange* made = nullptr;
            return slot(kind, *from, *to, made);
        }
        if (*change == "changed") return value_change(json, *from, *to);
        return Trouble{"no such change " + instrument::json_text(*change)};
    }

  private:
    static std::optional<std::string> text_of(const Json& json, const char* member) {
        const auto found = json.find(member);
        if (found == json.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    }
    // Turns a position from 1 into an index from 0: with count 3, 3 gives 2, while 0 and 4 give
    // nothing. The range is checked in 64 bits, before the value is narrowed to int.
    static std::optional<int> position(const Json& json, const char* member, int count) {
        const auto found = json.find(member);
        if (found == json.end() || !found->is_number_integer()) return std::nullopt;
        const auto value = found->get<std::int64_t>();
        if (value < 1 || value > count) return std::nullopt;
        return static_cast<int>(value - 1);
    }

    // The change of the slot that joins from and to, made where no line named it before: a
    // move's values come in changed lines behind it (or before it), a copy is put in as it
    // stands.
    std::optional<Trouble> slot(SlotChange::Kind kind, int from, int to, SlotChange*& change) {
        using Kind = SlotChange::Kind;
        const auto found = slots_.find({from, to});
        if (found == slots_.end()) {
            slots_.emplace(std::pair(from, to), difference_.slots.size());
            difference_.slots.push_back({kind, from, to, {}, {}});
            if (kind == Kind::copied) ++difference_.count_after;
            change = &difference_.slots.back();
            return std::nullopt;
        }
        change = &difference_.slots[found->second];
        const auto where = [&] {
            return "position " + std::to_string(from + 1) + " to " + std::to_string(to + 1);
        };
        if ((change->kind == Kind::copied) != (kind == Kind::copied))
            return Trouble{where() +
                           " is copied, and a copy is put in as it stands: no changed line "
                           "can be of it"};
        if (kind == Kind::changed) return std::nullopt;
        if (change->kind == kind)
            return Trouble{where() + " is " + (kind == Kind::moved ? "moved" : "copied") +
                           " twice"};
        change->kind = kind; // its changed lines came first
        return std::nullopt;
    }

    std::optional<Trouble> value_change(const Json& json, int from, int to) {
        const auto path = text_of(json, "path");
        if (!path) return Trouble{"no path"};
        const auto before = json.contains("before") ? scalar(json["before"]) : std::nullopt;
        const auto after = json.contains("after") ? scalar(json["after"]) : std::nullopt;
        if (!after || (json.contains("before") && !before))
            return Trouble{*path + ": give before and after as a number, true or false, or a text"};
        auto read = instrument::read_change(*path, before ? &*before : nullptr, *after);
        if (!read) return read.error().what;
        if (from < 0) {
            if (read->index >= 0) return Trouble{*path + ": not of the file as a whole"};
            difference_.file.push_back(std::move(read->change));
            return std::nullopt;
        }
        if (read->index != to) return Trouble{*path + ": not of to_position"};
        SlotChange* change = nullptr;
        if (auto trouble = slot(SlotChange::Kind::changed, from, to, change)) return trouble;
        change->fields.push_back(std::move(read->change));
        return std::nullopt;
    }

    std::optional<Trouble> added(const Json& json, int to) {
        const auto given = text_of(json, "name");
        const auto arrangement = json.find("arrangement");
        if (!given || arrangement == json.end() || !arrangement->is_object())
            return Trouble{"an added arrangement needs its name and arrangement"};
        instrument::JsonValue value{instrument::JsonValue::Kind::text, 0, false, *given};
        const auto table = instrument::read_change("names[0]", nullptr, value);
        if (!table) return table.error().what;
        std::vector<std::pair<std::string, instrument::JsonValue>> members;
        bool fits = true;
        flatten(*arrangement, "", members, fits);
        if (!fits)
            return Trouble{"arrangement: give each value as a number, true or false, or a text"};
        auto record = instrument::read_record(members);
        if (!record) {
            // A member's words name it within the arrangement; those of the whole name it.
            const std::string& what = record.error().what;
            return Trouble{what.starts_with("arrangement: ") ? what : "arrangement." + what};
        }
        instrument::Arrangement made{};
        const auto& bytes = table->change.place.bytes;
        std::transform(bytes.begin(), bytes.end(), made.name.begin(),
                       [](std::uint8_t b) { return static_cast<char>(b); });
        made.record = *record;
        difference_.slots.push_back({SlotChange::Kind::added, -1, to, {}, made});
        ++difference_.count_after;
        return std::nullopt;
    }

    const ArrangementFile& file_;
    instrument::Difference& difference_;
    // From (from, to), both counted from 0, to the index in difference_.slots. An index still
    // holds when that list grows; added and removed changes are not in here.
    std::map<std::pair<int, int>, std::size_t> slots_;
};

// The difference that text (diff --json's lines) makes of file, or the line that says why not.
instrument::Expected<ArrangementFile, instrument::EditError>
applied(const ArrangementFile& file, std::string_view text, const std::string& source) {
    instrument::Difference difference;
    Reader reader(file, difference);
    std::size_t number = 0;
    bool files = false;
    const auto refused = [&](const Trouble& why) {
        return instrument::EditError{instrument::EditError::Kind::not_the_origin,
                                     instrument::ReadError{instrument::ReadError::Kind::io_error},
                                     source + ", line " + std::to_string(number) + ": " + why};
    };
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        if (const auto bad = unparsable(line)) return refused(*bad);
        const Json json = Json::parse(line.begin(), line.end(), nullptr, false);
        if (json.is_discarded() || !json.is_object()) return refused("not a JSON object");
        if (files) {
            if (const auto bad = reader.line(json)) return refused(*bad);
            continue;
        }
        // The first line names the files; a file that is not the first of them is refused (or,
        // already the second, kept) by the library before any change is read.
        if (const auto bad = files_line(json, difference)) return refused(*bad);
        files = true;
        if (instrument::fingerprint(file) != difference.fingerprint_before ||
            file.count() != difference.count_before)
            return instrument::apply(file, difference);
        // From here on counted as the lines add and remove, which an edit may change.
        difference.count_after = difference.count_before;
    }
    if (!files) return refused("no difference: diff --json begins with the line of the files");
    return instrument::apply(file, difference);
}

// Reads the text at path into held: the line that says why not, empty when it was read. Room for
// a difference of every arrangement of the largest file added, from a pipe as from a file.
std::string read_text(const std::string& path, cli::Input& held) {
    cli::InputFile input(path);
    if (input.stream() == nullptr) return cli::errno_line(cli::shown_path(path), input.error());
    // 256 times 2^20, that is 268435456 bytes.
    constexpr std::size_t most = std::size_t{256} << 20;
    return held.read(input.stream(), most).line(cli::shown_path(path));
}

#endif

} // namespace

int diff(const Subcommand& command, const Arguments& arguments) {
    if (arguments.operands.size() != 2) return misuse(command, "give two files, A and B");
    const Loaded a = load(arguments.operands[0]);
    const Loaded b = load(arguments.operands[1]);
    // Stops at the first that failed, so when neither file loads only A's line is said.
    for (const Loaded* loaded : {&a, &b})
        if (!loaded->file) {
            say(loaded->line);
            return command.trouble;
        }
    const instrument::Difference difference = instrument::difference(*a.file, *b.file);
    if (arguments.has("json"))
        print_json(difference, *a.file, *b.file);
    else
        for (const std::string& line : instrument::describe(difference, *a.file, *b.file))
            out_line(line);
    // Equal files give success and differing ones failure; command.trouble is kept apart, so a
    // script can tell a difference from a file that could not be read.
    return finish(difference.empty() ? cli::exit_success : cli::exit_failure, command.trouble);
}

int apply(const Subcommand& command, const Arguments& arguments) {
    const auto& args = arguments.operands;
    if (args.empty() || args.size() > 2) return misuse(command, "give FILE and, if wanted, DIFF");
    // Without DIFF the difference comes from standard input, which is why FILE cannot be "-" then
    // either.
    const std::string source = args.size() == 2 ? args[1] : "-";
    if (source == "-" && args[0] == "-")
        return misuse(command, "FILE and DIFF cannot both be standard input");
#ifdef ARRTOOL_JSON
    // The difference is read before the file is locked: a pipe from diff may be slow to end.
    cli::Input text;
    // An empty line means the text was read. text must live until edit_file returns, since the
    // function passed to it reads the bytes.
    if (const std::string line = read_text(source, text); !line.empty()) return failed(line);
    const std::string named = source == "-" ? "standard input" : cli::shown_path(source);
    return edit_file(
        args[0], arguments, Mode::existing,
        [&](ArrangementFile& file) -> instrument::Expected<std::string, instrument::EditError> {
            // Made beside file, which stays as it was when the difference does not fit.
            auto made = applied(file, text.bytes(), named);
            if (!made) return made.error();
            const auto after = made->view();
            const auto before = file.view();
            // Must be worked out before the move below, which replaces what before looks at and
            // empties made.
            const bool same = std::equal(after.begin(), after.end(), before.begin(), before.end());
            file = std::move(*made);
            return std::string(same ? "already as the difference makes it"
                                    : "difference from " + named + " applied");
        });
#else
    static_cast<void>(failed);
    // Reached after the checks of the arguments, and without opening either file.
    return failed("apply: built without nlohmann-json, which reads JSON");
#endif
}

} // namespace arrtool
