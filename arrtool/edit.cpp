// The subcommands that compare and edit: diff, copy, move, swap, delete, rename, set and new.
#include "arrtool/image.hpp"
#include "arrtool/tool.hpp"
#include "catalog/catalog.hpp"
#include "cli/input.hpp"
#include "cli/program.hpp"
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

// Only a count of exactly 1 stays singular, so 0 gives "0 arrangements". The plural is a bare "s",
// which what must be able to take.
std::string counted(int count, std::string_view what) {
    return std::to_string(count) + " " + std::string(what) + (count == 1 ? "" : "s");
}

// Position and name of one slot, as "label name". index counts from 0 and must be within file. The
// text shows the file as it is at the call, so the edits below build it before they change
// anything.
std::string label(const ArrangementFile& file, int index) {
    return instrument::position_label(index, file.count()) + " " +
           instrument::shown_name(file[index].name);
}

// Arrangements as a line names them: one to three by label and name, more by their number.
std::string named(const ArrangementFile& file, const std::vector<int>& indexes) {
    // Three slots are still spelt out, while four give "4 arrangements". A slot listed twice
    // counts twice, and an empty list gives an empty text.
    if (indexes.size() > 3) return counted(static_cast<int>(indexes.size()), "arrangement");
    std::string text;
    for (const int index : indexes)
        text += (text.empty() ? "" : ", ") + label(file, index);
    return text;
}

// Slots from first on, as a range.
std::string span_of(const ArrangementFile& file, int first, int size) {
    // first counts from 0 and size must be at least 1: first 4 and size 3 join the labels of
    // indexes 4 and 6. The labels depend on the file's count, so a caller that makes the file grow
    // asks for the span afterwards.
    const std::string from = instrument::position_label(first, file.count());
    return size == 1 ? from
                     : from + "-" + instrument::position_label(first + size - 1, file.count());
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
    // The kind alone decides the exit code. A kind not listed here ends as exit_failure, so a new
    // one that stems from the command line has to be added to the list.
    switch (error.kind) {
    case EditError::Kind::no_such_position:
    case EditError::Kind::bad_positions:
    case EditError::Kind::bad_name:
    case EditError::Kind::no_such_member:
    case EditError::Kind::bad_value: return cli::exit_usage;
    default: return cli::exit_failure;
    }
}

} // namespace

// Called once the edit has been saved, so a failed write to standard output cannot undo it. The
// line on the failure says that the change stands, although the exit code is exit_failure, lest
// the user make the same edit again.
int tell_done(const std::string& path, const std::string& lines) {
    if (const int cause = cli::write_all(stdout, lines); cause != 0) {
        say(cli::shown_path(path) +
            ": the change was made; its message could not be written: " + std::strerror(cause));
        return cli::exit_failure;
    }
    return cli::exit_success;
}

// The frame that every editing subcommand runs in: it sets the options, hands edit to the library
// as a callback on the loaded file, and turns the outcome into a message and an exit code. edit
// changes the file in place and returns the words for what it did, or an error, upon which the
// callback passes the error on instead of success.
int edit_file(const std::string& path, const Arguments& arguments, Mode mode, const Edit& edit) {
    if (path == "-") return failed("-: standard input cannot be edited");
    // The address parsed once: an image or stick that does not exist is refused here, and
    // nothing is made.
    const auto address = place_of(path);
    if (!address) return cli::exit_failure;
    instrument::EditOptions options;
    options.dry_run = arguments.has("dry-run");
    options.wait = !arguments.has("no-wait");
    // After a second of waiting for another edit, one line says why nothing happens yet.
    options.waiting = [&path] { say(instrument::waiting_message(cli::shown_path(path))); };
    options.recovered = say_recovered;
    // Anything but existing and create falls to required, which is how fresh gets there. A further
    // Mode would be taken for fresh unless it is given its own branch.
    options.missing = mode == Mode::existing ? instrument::EditOptions::Missing::refuse
                      : mode == Mode::create ? instrument::EditOptions::Missing::create
                                             : instrument::EditOptions::Missing::required;
    // These three carry results out of the callback, which captures them by reference. said and
    // count mean something only when the library reports success; refused_change matters only when
    // it does not.
    std::string said;
    int count = 0;
    bool refused_change = false;
    const auto done = instrument::edit(
        *address,
        [&](ArrangementFile& file) -> Expected<void, EditError> {
            // Only a dry run needs the file as it was, to tell the difference.
            std::optional<ArrangementFile> before;
            // The copy must come before edit, which changes file in place. Outside a dry run
            // before stays empty, and the test further down relies on that to print nothing.
            if (options.dry_run) before = file;
            auto changed = edit(file);
            // The library returns an edit's refusal and its own failures through the same result.
            // The flag tells them apart afterwards: only a refusal goes through refused, where it
            // can become exit_usage, while the rest end as exit_failure.
            if (!changed) {
                refused_change = true;
                return changed.error();
            }
            said = *changed;
            count = file.count();
            if (before)
                print_lines(
                    instrument::describe(instrument::difference(*before, file), *before, file));
            return {};
        },
        options);
    if (!done) {
        if (refused_change) return refused(path, done.error().edit);
        return failed(line_of(done.error()));
    }
    // A dry run leaves before the catalog is told and before the message, since both would speak
    // of a write that was not made. Its output, the differences, has been printed inside the
    // callback.
    if (options.dry_run) return finish(cli::exit_success);
    catalog::note_written(path);
    // The newline is added outside printable, so that it ends the line however control characters
    // in a path or a name are shown.
    return tell_done(path, cli::printable(cli::shown_path(path) + ": " + said + "; " +
                                          counted(count, "arrangement")) +
                               "\n");
}

namespace {

// What copy takes: the arrangements at slots of from (read from path), put at AT (the end when
// empty), over what is there or, when inserting, before it.
struct Copy {
    // Holds references and a view only, so it must not outlive the call it is made for. from can
    // be the very file that is being changed.
    const ArrangementFile& from;
    const std::string& path;
    const std::vector<int>& slots;
    std::string_view at;
    bool insert;
};

// Works out the place, takes the arrangements and their names, then inserts or overwrites. That
// order matters when source and target are one file, because the change may shift or replace the
// slots that were to be read.
Expected<std::string, EditError> copied(ArrangementFile& file, const Copy& copy) {
    int at = file.count();
    if (!copy.at.empty()) {
        // The limit is one more than the count, so that the place just past the last slot can be
        // given: in a file of 5 that is index 5, the same as leaving AT out.
        const auto slot = instrument::parse_position(copy.at, file.count() + 1);
        if (!slot) return slot.error();
        at = *slot;
    }
    // Copies by value, not references into copy.from, which may be the file changed below. A slot
    // given twice is taken twice.
    std::vector<instrument::Arrangement> taken;
    taken.reserve(copy.slots.size());
    for (const int index : copy.slots)
        taken.push_back(copy.from[index]);
    const std::string what = named(copy.from, copy.slots) + " from " + copy.path;
    const auto size = static_cast<int>(taken.size());
    if (copy.insert) {
        if (auto inserted = file.insert(at, taken); !inserted) return inserted.error();
        return what + " inserted at " + span_of(file, at, size);
    }
    // Counted before place, which can make the file longer. With 10 arrangements, at 8 and size 4,
    // two are replaced and the other two go past the old end; at the end itself the result is 0
    // and no replacing is mentioned.
    const int replaced = std::min(file.count() - at, size);
    if (auto placed = file.place(at, taken); !placed) return placed.error();
    std::string said = what + " copied to " + span_of(file, at, size);
    if (replaced > 0) said += ", replacing " + counted(replaced, "arrangement");
    return said;
}

} // namespace

// Takes one of two routes: from another file, the source is loaded and its slots parsed before the
// target is opened; within one file, both happen inside the edit. copied then does the work for
// either.
int copy(const Subcommand& command, const Arguments& arguments) {
    const auto& args = arguments.operands;
    const bool insert = arguments.has("insert");
    if (insert && args.size() != 4) return misuse(command, "--insert needs SRC, SLOTS, DST and AT");
    if (args.size() != 3 && args.size() != 4)
        return misuse(command, "give SRC, SLOTS, DST and, if wanted, AT");
    const std::string& source_path = args[0];
    const std::string& target_path = args[2];
    // With an error_code, equivalent returns false instead of throwing when a path does not exist.
    // A target yet to be made is thus treated as a different file, and a missing source is left
    // for load to report, so error itself is not looked at.
    std::error_code error;
    // A copy within one file reads it once, under the lock.
    const bool same = std::filesystem::equivalent(source_path, target_path, error);
    Loaded source;
    std::vector<int> slots;
    if (!same) {
        source = load(source_path);
        if (!source.file) return failed(source.line);
        auto positions = instrument::parse_positions(args[1], source.file->count(),
                                                     instrument::Repeats::allowed);
        // Reported here under the source's path, whose count the slots were checked against. An
        // error returned from the callback below is reported under the target's path instead.
        if (!positions) return refused(source_path, positions.error());
        slots = *positions;
    }
    return edit_file(
        target_path, arguments, Mode::create,
        [&](ArrangementFile& file) -> Expected<std::string, EditError> {
            if (same) {
                // Parsed against the file as the callback receives it, since its count could have
                // changed before the lock was held.
                auto positions = instrument::parse_positions(args[1], file.count(),
                                                             instrument::Repeats::allowed);
                if (!positions) return positions.error();
                slots = *positions;
            }
            // source.file is dereferenced only when the files differ, in which case it was checked
            // above. Without a fourth operand AT is an empty view, which copied reads as the end.
            const Copy what{same ? file : *source.file, source_path, slots,
                            args.size() == 4 ? std::string_view(args[3]) : std::string_view(),
                            insert};
            return copied(file, what);
        });
}

int move(const Subcommand& command, const Arguments& arguments) {
    const auto& args = arguments.operands;
    if (args.size() != 3) return misuse(command, "give FILE, SLOTS and AT");
    return edit_file(args[0], arguments, Mode::existing,
                     [&](ArrangementFile& file) -> Expected<std::string, EditError> {
                         const auto slots = instrument::parse_positions(args[1], file.count());
                         if (!slots) return slots.error();
                         // The limit is the count itself, unlike in a copy: AT has to be a slot
                         // that exists, because a move does not lengthen the file.
                         const auto at = instrument::parse_position(args[2], file.count());
                         if (!at) return at.error();
                         // Named before the move, after which the same indexes may hold other
                         // arrangements.
                         const std::string what = named(file, *slots);
                         if (auto moved = file.move(*slots, *at); !moved) return moved.error();
                         return what + " moved to " +
                                span_of(file, *at, static_cast<int>(slots->size()));
                     });
}

int swap(const Subcommand& command, const Arguments& arguments) {
    const auto& args = arguments.operands;
    if (args.size() != 3) return misuse(command, "give FILE and two SLOTs");
    return edit_file(args[0], arguments, Mode::existing,
                     [&](ArrangementFile& file) -> Expected<std::string, EditError> {
                         const auto first = instrument::parse_position(args[1], file.count());
                         if (!first) return first.error();
                         const auto second = instrument::parse_position(args[2], file.count());
                         if (!second) return second.error();
                         // The parsed indexes are compared, not the operands' texts, so one slot
                         // written in two ways is still caught. The kind bad_positions makes this
                         // end as exit_usage.
                         if (*first == *second)
                             return EditError{EditError::Kind::bad_positions,
                                              {instrument::ReadError::Kind::io_error},
                                              label(file, *first) + " cannot be swapped with "
                                                                    "itself"};
                         // Built before the swap, so that each name stands beside the position it
                         // came from.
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
    return edit_file(args[0], arguments, Mode::existing,
                     [&](ArrangementFile& file) -> Expected<std::string, EditError> {
                         const auto slots = instrument::parse_positions(args[1], file.count());
                         if (!slots) return slots.error();
                         // Once they are removed, these indexes would name other arrangements or
                         // lie past the end.
                         const std::string what = named(file, *slots) + " deleted";
                         if (auto removed = file.remove(*slots); !removed) return removed.error();
                         return what;
                     });
}

int rename(const Subcommand& command, const Arguments& arguments) {
    const auto& args = arguments.operands;
    if (args.size() != 3) return misuse(command, "give FILE, SLOT and NAME");
    return edit_file(args[0], arguments, Mode::existing,
                     [&](ArrangementFile& file) -> Expected<std::string, EditError> {
                         const auto slot = instrument::parse_position(args[1], file.count());
                         if (!slot) return slot.error();
                         // label gives the old name, so it has to be read before rename. The new
                         // one is shown as typed; edit_file passes the whole message through
                         // printable.
                         const std::string what = label(file, *slot) + " renamed " + args[2];
                         if (auto renamed = file.rename(*slot, args[2]); !renamed)
                             return renamed.error();
                         return what;
                     });
}

int create(const Subcommand& command, const Arguments& arguments) {
    const auto& args = arguments.operands;
    if (args.size() != 1) return misuse(command, "give FILE");
    // The callback changes nothing: making the file is the library's part, asked for by
    // Mode::fresh, and the callback only supplies the word for the message.
    return edit_file(args[0], arguments, Mode::fresh,
                     [](ArrangementFile&) -> Expected<std::string, EditError> {
                         return std::string("created");
                     });
}

namespace {

using Values = std::vector<std::pair<std::string_view, std::string_view>>;

// The MEMBER=VALUE operands, or what is wrong with one of them.
std::optional<std::string> member_values(std::span<const std::string> operands, Values& values) {
    // The pairs stored in values are views into the operands' strings, so values must not be used
    // after these are gone.
    for (const std::string_view given : operands) {
        // Split at the first equals sign: "a=b=c" sets a to "b=c". An empty value, as in "a=",
        // passes here and is left to the file's set to judge, while "=c" is refused.
        const std::size_t equals = given.find('=');
        if (equals == 0 || equals == std::string_view::npos)
            return given.empty() ? "an empty MEMBER=VALUE"
                                 : std::string(given) + " is no MEMBER=VALUE";
        const std::string_view member = given.substr(0, equals);
        // A member set twice would keep one of its values silently.
        for (const auto& [earlier, value] : values)
            if (earlier == member) return std::string(member) + " is given twice";
        values.emplace_back(member, given.substr(equals + 1));
    }
    return std::nullopt;
}

} // namespace

int set(const Subcommand& command, const Arguments& arguments) {
    const auto& args = arguments.operands;
    if (args.size() < 3) return misuse(command, "give FILE, SLOTS and at least one MEMBER=VALUE");
    Values values;
    if (const auto wrong = member_values(std::span(args).subspan(2), values))
        return misuse(command, *wrong);
    // Every value into every arrangement, or none: the file is saved only once all are set.
    return edit_file(args[0], arguments, Mode::existing,
                     [&](ArrangementFile& file) -> Expected<std::string, EditError> {
                         const auto slots = instrument::parse_positions(args[1], file.count());
                         if (!slots) return slots.error();
                         const std::string what = named(file, *slots);
                         std::string changes;
                         // Members are set in the order typed, each in all the slots before the
                         // next begins. The first failure leaves both loops, and the values
                         // already set go no further than the file in memory.
                         for (const auto& [member, value] : values) {
                             for (const int index : *slots)
                                 if (auto done = file.set(index, member, value); !done) {
                                     // The library's words are given the slot they failed in, as
                                     // several may be edited at once. The kind is kept, so the
                                     // exit code stays that of the original error.
                                     EditError error = done.error();
                                     error.what = instrument::position_label(index, file.count()) +
                                                  ": " + error.what;
                                     return error;
                                 }
                             // What the file now holds, as the dump shows it, not the text
                             // typed ("split C#4" for "split=db4").
                             const auto stored =
                                 slots->empty()
                                     ? std::nullopt
                                     : instrument::shown_member(file[slots->front()], member);
                             // Read back from the first slot alone and told for all of them. Where
                             // there is nothing to show for the member, the typed value stands in.
                             changes += (changes.empty() ? "" : ", ") + std::string(member) + " " +
                                        stored.value_or(std::string(value));
                         }
                         return what + ": " + changes + " set";
                     });
}

} // namespace arrtool
