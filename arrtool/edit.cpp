// The subcommands that compare and edit: diff, copy, move, swap, delete, rename and new.
#include "arrtool/tool.hpp"
#include "cli/input.hpp"
#include "cli/text.hpp"
#include "instrument/storage.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace arrtool {
namespace {

using instrument::ArrangementFile;
using instrument::EditError;
using instrument::Expected;

std::string counted(int count, std::string_view what) {
    return std::to_string(count) + " " + std::string(what) + (count == 1 ? "" : "s");
}

std::string label(const ArrangementFile& file, int index) {
    return instrument::position_label(index, file.count()) + " " +
           instrument::shown_name(file[index].name);
}

// Arrangements as a line names them: one to three by label and name, more by their number.
std::string named(const ArrangementFile& file, const std::vector<int>& indexes) {
    if (indexes.size() > 3) return counted(static_cast<int>(indexes.size()), "arrangement");
    std::string text;
    for (const int index : indexes)
        text += (text.empty() ? "" : ", ") + label(file, index);
    return text;
}

// Slots from first on, as a range.
std::string span_of(const ArrangementFile& file, int first, int size) {
    const std::string from = instrument::position_label(first, file.count());
    return size == 1 ? from : from + "-" + instrument::position_label(first + size - 1, file.count());
}

void print_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        out_line(line);
}

int failed(const std::string& line) {
    say(line);
    return cli::exit_failure;
}

// A refusal of the library's: a slot or a name that the command line got wrong is misuse.
int refused(const std::string& path, const EditError& error) {
    say(instrument::message(cli::shown_path(path), error));
    switch (error.kind) {
    case EditError::Kind::no_such_position:
    case EditError::Kind::bad_positions:
    case EditError::Kind::bad_name: return cli::exit_usage;
    default: return cli::exit_failure;
    }
}

enum class Mode : std::uint8_t { existing, create, fresh };

// What an edit does to the file it is given; the line that says so, without the path.
using Edit = std::function<Expected<std::string, EditError>(ArrangementFile&)>;

// Reads the file, edits it and replaces it, holding the lock from reading to replacing; or,
// on a dry run, prints the difference and writes nothing. A missing file is a new, empty one
// where the mode allows; a fresh one must be missing.
int edit_file(const std::string& path, bool dry_run, Mode mode, const Edit& edit) {
    if (path == "-") return failed("-: standard input cannot be edited");
    instrument::EditLock lock;
    if (!dry_run)
        if (const auto locked = lock.acquire(path); !locked)
            return failed(instrument::message(cli::shown_path(path), locked.error()));
    Loaded loaded = load(path, Extent::whole);
    const bool missing = loaded.kind == Loaded::Kind::missing;
    if (mode == Mode::fresh && !missing)
        return failed(cli::errno_line(cli::shown_path(path), EEXIST));
    if (!loaded.file) {
        if (!missing || mode == Mode::existing) return failed(loaded.line);
        loaded.file.emplace();
    }
    ArrangementFile& file = *loaded.file;
    // Only a dry run needs the file as it was, to tell the difference.
    std::optional<ArrangementFile> before;
    if (dry_run) before = file;
    const auto said = edit(file);
    if (!said) return refused(path, said.error());
    if (dry_run) {
        print_lines(instrument::describe(instrument::difference(*before, file), *before, file));
        return finish(cli::exit_success);
    }
    if (const auto written = instrument::save(path, file, lock); !written)
        return failed(instrument::message(cli::shown_path(path), written.error()));
    lock.release();
    out_line(cli::shown_path(path) + ": " + *said + "; " + counted(file.count(), "arrangement"));
    return finish(cli::exit_success);
}

bool dry(const Arguments& arguments) { return arguments.has("dry-run"); }

} // namespace

int diff(const Subcommand& command, const Arguments& arguments) {
    if (arguments.operands.size() != 2) return misuse(command, "give two files, A and B");
    const Loaded a = load(arguments.operands[0]);
    const Loaded b = load(arguments.operands[1]);
    for (const Loaded* loaded : {&a, &b})
        if (!loaded->file) {
            say(loaded->line);
            return command.trouble;
        }
    const instrument::Difference difference = instrument::difference(*a.file, *b.file);
    if (!arguments.has("json")) {
        print_lines(instrument::describe(difference, *a.file, *b.file));
        return finish(difference.empty() ? cli::exit_success : cli::exit_failure, command.trouble);
    }
    // One object per change, in the order of the lines.
    const auto slot = [](const ArrangementFile& file, int index) {
        return ",\"position\":" + std::to_string(index + 1) + ",\"slot\":\"" +
               instrument::position_label(index, file.count()) +
               "\",\"name\":" + instrument::json_name(file[index].name);
    };
    const auto value = [](const instrument::FieldChange& change) {
        return ",\"path\":" + instrument::json_text(change.path) +
               ",\"before\":" + instrument::json_text(change.before) +
               ",\"after\":" + instrument::json_text(change.after) + "}\n";
    };
    for (const instrument::FieldChange& change : difference.file)
        out("{\"change\":\"file\"" + value(change));
    for (const instrument::SlotChange& change : difference.slots) {
        switch (change.kind) {
        case instrument::SlotChange::Kind::changed:
            for (const instrument::FieldChange& field : change.fields)
                out("{\"change\":\"changed\"" + slot(*a.file, change.from) + value(field));
            break;
        case instrument::SlotChange::Kind::moved:
            out("{\"change\":\"moved\"" + slot(*a.file, change.from) +
                ",\"to_position\":" + std::to_string(change.to + 1) + ",\"to_slot\":\"" +
                instrument::position_label(change.to, b.file->count()) + "\"}\n");
            break;
        case instrument::SlotChange::Kind::added:
            out("{\"change\":\"added\"" + slot(*b.file, change.to) + "}\n");
            break;
        case instrument::SlotChange::Kind::removed:
            out("{\"change\":\"removed\"" + slot(*a.file, change.from) + "}\n");
            break;
        }
    }
    return finish(difference.empty() ? cli::exit_success : cli::exit_failure, command.trouble);
}

int copy(const Subcommand& command, const Arguments& arguments) {
    const auto& args = arguments.operands;
    if (args.size() != 3 && args.size() != 4)
        return misuse(command, "give SRC, SLOTS, DST and, if wanted, AT");
    const std::string& source_path = args[0];
    const std::string& target_path = args[2];
    std::error_code error;
    // A copy within one file reads it once, under the lock.
    const bool same = std::filesystem::equivalent(source_path, target_path, error);
    Loaded source;
    std::vector<int> slots;
    if (!same) {
        source = load(source_path);
        if (!source.file) return failed(source.line);
        auto parsed = instrument::parse_positions(args[1], source.file->count());
        if (!parsed) return refused(source_path, parsed.error());
        slots = *parsed;
    }
    return edit_file(target_path, dry(arguments), Mode::create,
                     [&](ArrangementFile& file) -> Expected<std::string, EditError> {
                         const ArrangementFile& from = same ? file : *source.file;
                         if (same) {
                             auto parsed = instrument::parse_positions(args[1], file.count());
                             if (!parsed) return parsed.error();
                             slots = *parsed;
                         }
                         int at = file.count();
                         if (args.size() == 4) {
                             const auto slot = instrument::parse_position(args[3], file.count() + 1);
                             if (!slot) return slot.error();
                             at = *slot;
                         }
                         std::vector<instrument::Arrangement> taken;
                         taken.reserve(slots.size());
                         for (const int index : slots)
                             taken.push_back(from[index]);
                         const std::string what = named(from, slots) + " from " + source_path;
                         const int replaced =
                             std::min(file.count() - at, static_cast<int>(taken.size()));
                         if (auto placed = file.place(at, taken); !placed) return placed.error();
                         std::string said = what + " copied to " +
                                            span_of(file, at, static_cast<int>(taken.size()));
                         if (replaced > 0)
                             said += ", replacing " + counted(replaced, "arrangement");
                         return said;
                     });
}

int move(const Subcommand& command, const Arguments& arguments) {
    const auto& args = arguments.operands;
    if (args.size() != 3) return misuse(command, "give FILE, SLOTS and AT");
    return edit_file(
        args[0], dry(arguments), Mode::existing, [&](ArrangementFile& file) -> Expected<std::string, EditError> {
            const auto slots = instrument::parse_positions(args[1], file.count());
            if (!slots) return slots.error();
            const auto at = instrument::parse_position(args[2], file.count());
            if (!at) return at.error();
            const std::string what = named(file, *slots);
            if (auto moved = file.move(*slots, *at); !moved) return moved.error();
            return what + " moved to " + span_of(file, *at, static_cast<int>(slots->size()));
        });
}

int swap(const Subcommand& command, const Arguments& arguments) {
    const auto& args = arguments.operands;
    if (args.size() != 3) return misuse(command, "give FILE and two SLOTs");
    return edit_file(args[0], dry(arguments), Mode::existing,
                     [&](ArrangementFile& file) -> Expected<std::string, EditError> {
                         const auto first = instrument::parse_position(args[1], file.count());
                         if (!first) return first.error();
                         const auto second = instrument::parse_position(args[2], file.count());
                         if (!second) return second.error();
                         if (*first == *second)
                             return EditError{EditError::Kind::bad_positions,
                                              {instrument::ReadError::Kind::io_error},
                                              label(file, *first) + " cannot be swapped with "
                                                                    "itself"};
                         const std::string what =
                             label(file, *first) + " and " + label(file, *second) + " swapped";
                         if (auto swapped = file.swap(*first, *second); !swapped)
                             return swapped.error();
                         return what;
                     });
}

int remove(const Subcommand& command, const Arguments& arguments) {
    const auto& args = arguments.operands;
    if (args.size() != 2) return misuse(command, "give FILE and SLOTS");
    return edit_file(args[0], dry(arguments), Mode::existing,
                     [&](ArrangementFile& file) -> Expected<std::string, EditError> {
                         const auto slots = instrument::parse_positions(args[1], file.count());
                         if (!slots) return slots.error();
                         const std::string what = named(file, *slots) + " deleted";
                         if (auto removed = file.remove(*slots); !removed) return removed.error();
                         return what;
                     });
}

int rename(const Subcommand& command, const Arguments& arguments) {
    const auto& args = arguments.operands;
    if (args.size() != 3) return misuse(command, "give FILE, SLOT and NAME");
    return edit_file(args[0], dry(arguments), Mode::existing,
                     [&](ArrangementFile& file) -> Expected<std::string, EditError> {
                         const auto slot = instrument::parse_position(args[1], file.count());
                         if (!slot) return slot.error();
                         const std::string what = label(file, *slot) + " renamed " + args[2];
                         if (auto renamed = file.rename(*slot, args[2]); !renamed)
                             return renamed.error();
                         return what;
                     });
}

int create(const Subcommand& command, const Arguments& arguments) {
    const auto& args = arguments.operands;
    if (args.size() != 1) return misuse(command, "give FILE");
    return edit_file(
        args[0], dry(arguments), Mode::fresh,
        [](ArrangementFile&) -> Expected<std::string, EditError> { return std::string("created"); });
}

} // namespace arrtool
