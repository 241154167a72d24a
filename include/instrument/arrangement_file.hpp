// A whole arrangement file as a value that can be edited: its header, the bytes between the
// header and the name table (the gap), the names, the records and the bytes behind them (the
// tail). An operation changes only what it is about: the header's other bytes, the gap and the
// tail stay as they were, and the header's names_size grows or shrinks by 10 with each
// arrangement. Beside it: the slots that people type, the difference of two files, the
// fingerprint that finds duplicates, and the checks of a file.
//
// Nothing here throws on purpose: every refusal is a value (an Expected holding an EditError)
// that says why, and leaves the file as it was. Every function here may be called from several
// threads at once on distinct objects.
//
// Words: an index counts an arrangement's place from 0, a position the same place from 1 (what
// people type); a label is the dump's name of a place or a program ("A11", "Dr1", from
// slot_text). Loading and saving a file on disk are in instrument/storage.hpp.
#pragma once

#include "instrument/standard.hpp"

#include "instrument/arrangement.hpp"
#include "instrument/expected.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace instrument {

// --- Refusals ---------------------------------------------------------------------------------

// Why a file cannot be edited, or why an operation, a slot or a difference was refused.
struct EditError {
    enum class Kind : std::uint8_t {
        unreadable,       // the reader stopped (read): not the file kind, damaged, cut short
        table_in_header,  // the name table begins inside the header (or, in a file of no
                          // arrangements, lies where names cannot be put)
        no_such_position, // an index or position outside the file
        bad_positions,    // a text that names no position, or a label that names two
        bad_name,         // not 1 to 10 printable ASCII characters, or blanks alone
        uncountable,      // names_size cannot count that many arrangements
        not_the_origin,   // a difference applied to a file it was not made from
        no_such_member,   // set: a member that an arrangement does not have
        bad_value,        // set: a text that is not a value of the member, or out of its range
        // Loading and saving (instrument/storage.hpp):
        io_error,          // the system refused: error_number; nothing was changed
        write_protected,   // the file has no write bit: its owner keeps it as it is
        terminal,          // a binary file is not written to a terminal
        busy,              // another edit holds the file, and the caller would not wait
        damaged,           // written in place and failed after its first byte: what says
                           // where its previous content is kept
        replaced_unsynced, // replaced, but the folder's entry could not be made durable
    };
    Kind kind;
    ReadError read{ReadError::Kind::io_error}; // unreadable: the reader's error
    std::string what;                          // the rest: what is wrong, without the path
    int error_number = 0;                      // io_error, damaged, replaced_unsynced: errno

    bool operator==(const EditError&) const = default;
};

// The line that says what went wrong with the file at path, without a line break: the dump's
// line where the reader stopped ("PATH is truncated: 1 of 3 arrangements read"), else
// "PATH cannot be edited: its name table at offset 0 lies inside the header", "PATH is
// write-protected", "PATH is a terminal: a binary file is not written to one", or "PATH: " and
// what (see EditError::what).
std::string message(std::string_view path, const EditError& error);

// --- The file -----------------------------------------------------------------------------------

// One arrangement: the name in the file's table and the record, which holds a name of its own.
struct Arrangement {
    ArrangementName name;
    ArrangementRecord record;

    // The table's name as bytes.
    std::array<std::uint8_t, name_size> name_bytes() const;

    bool operator==(const Arrangement&) const = default;
};

// The most arrangements that a header can count (arrangement_count is a signed 16-bit number).
inline constexpr int max_arrangements = 32767;

// The ten bytes of a name (instrument/typing.hpp's name_fault says which texts are names): its
// characters, then blanks, as the instrument pads its own names.
ArrangementName make_name(std::string_view text);

class ArrangementFile {
  public:
    // A new empty file: the magic, names_offset 32 (the table right behind the header),
    // names_size 0, and zeros in every other byte of the header; no gap, no tail.
    ArrangementFile();

    // The file of these bytes, refused as the reader finds it (not an arrangement file,
    // damaged, cut short: EditError::unreadable with the reader's error) or when its name
    // table lies inside the header, whose bytes then belong to two fields at once.
    static Expected<ArrangementFile, EditError> parse(std::span<const std::uint8_t> bytes);
    // The same, keeping the bytes themselves rather than a copy of them.
    static Expected<ArrangementFile, EditError> parse(std::vector<std::uint8_t>&& bytes);

    // A file of these parts, refused where its bytes would not parse back into the same parts:
    // names_size must count the arrangements, and the name table must lie right behind the
    // header and the gap (in a file of no arrangements, the gap must reach up to names_offset
    // or to the file's end).
    static Expected<ArrangementFile, EditError> make(const ArrHeader& header,
                                                     std::vector<std::uint8_t> gap,
                                                     std::vector<Arrangement> arrangements,
                                                     std::vector<std::uint8_t> tail);

    // The file is held as its bytes, so that what an edit does not touch is neither decoded
    // nor encoded again: view() is them, valid until the next change; parse(bytes).view()
    // gives the same bytes.
    std::span<const std::uint8_t> view() const { return bytes_; }
    std::vector<std::uint8_t> bytes() const { return bytes_; }
    // Appends them to out; a caller that writes many files keeps one buffer.
    void append_bytes(std::vector<std::uint8_t>& out) const;
    std::size_t size() const { return bytes_.size(); }

    const ArrHeader& header() const { return header_; }
    std::span<const std::uint8_t> gap() const;
    std::span<const std::uint8_t> tail() const;
    int count() const { return count_; }
    // index from 0 to count() - 1: the arrangement decoded, or its bytes as the file holds them.
    Arrangement operator[](int index) const;
    std::span<const std::uint8_t, name_size> name_bytes(int index) const;
    std::span<const std::uint8_t, record_size> record_bytes(int index) const;
    // All of them decoded, in order; or count of them from index on.
    std::vector<Arrangement> arrangements() const { return arrangements(0, count_); }
    std::vector<Arrangement> arrangements(int index, int count) const;

    // --- Operations: each does all of its work or, refused, none of it ---

    // Puts copies of arrangements in before index at (0 to count(); count() appends). They
    // may come from this file itself.
    Expected<void, EditError> insert(int at, std::span<const Arrangement> arrangements);
    Expected<void, EditError> insert(int at, const Arrangement& arrangement);
    // Puts a copy of arrangement in place of the one at index (0 to count() - 1).
    Expected<void, EditError> replace(int index, const Arrangement& arrangement);
    // Replaces the arrangements from index at on with copies of arrangements, appending
    // those that run past the end; at from 0 to count().
    Expected<void, EditError> place(int at, std::span<const Arrangement> arrangements);
    // Takes out the arrangements at these indexes (each once, in any order).
    Expected<void, EditError> remove(std::span<const int> indexes);
    // Takes out the arrangements at these indexes (each once) and puts them back, in the
    // order given, so that the first of them stands at index at: at from 0 to
    // count() - indexes.size().
    Expected<void, EditError> move(std::span<const int> indexes, int at);
    Expected<void, EditError> swap(int first, int second);
    // Gives the arrangement the name in the table and in its record alike, as make_name writes
    // it; bad_name for a text that name_fault refuses.
    Expected<void, EditError> rename(int index, std::string_view name);
    // Sets one member of the arrangement at index from text as a musician types it. member is
    // named as the JSON form names it inside an arrangement: "tempo", "split", "name",
    // "tracks[1].volume", "vel_windows[0].top", "drum_mapping[2]", "bytes_20". The text is
    // taken as the page takes it: blanks around it (but a name's own) and case do not matter,
    // a name is taken as rename takes it, a coded member
    // takes its text ("Db4", "p11", "l5", "cnt") or its stored number, a number is in the
    // instrument's unit ("126" for 126 bpm), a flag is true/false or 1/0, bytes are
    // hexadecimal digits. A value outside the member's range is refused with its range
    // ("tempo: 300 is not in 30..285"); a coded text that already shows the stored value
    // keeps the stored bytes (A11 is 0 and 128). The name sets the table's name too.
    Expected<void, EditError> set(int index, std::string_view member, std::string_view text);

  private:
    // names_size for a count of arrangements, or the refusal when it cannot count them.
    Expected<std::int32_t, EditError> names_size_for(std::size_t wanted) const;
    Expected<void, EditError> check_index(int index) const;
    Expected<void, EditError> check_distinct(std::span<const int> indexes) const;

    // Where the parts begin in bytes_: the gap right behind the header, then the name table,
    // the records and the tail.
    std::size_t names_begin() const { return header_size + gap_size_; }
    std::size_t records_begin() const { return names_begin() + name_size * std::size_t(count_); }
    std::size_t tail_begin() const { return records_begin() + record_size * std::size_t(count_); }
    std::uint8_t* name_at(int index);
    std::uint8_t* record_at(int index);
    // Writes header_ into the first bytes, after each change of it.
    void store_header();
    // Makes room for this many arrangements before index at.
    void open_room(int at, int arrangements);
    void write(int index, const Arrangement& arrangement);

    ArrHeader header_{};
    std::vector<std::uint8_t> bytes_;
    std::size_t gap_size_ = 0;
    int count_ = 0;
};

// --- Positions ----------------------------------------------------------------------------------
// What people type for an arrangement: its position from 1, or its label as the dump shows it
// (A11, b23, Dr1; case does not matter). The dump's labels repeat past 128 arrangements, so a
// label counts only where it names exactly one position of the file.

// The index that text names among positions 1 to positions (a file's count, or count + 1 where
// the place behind the last may be named): a position from 1 or a label; bad_positions or
// no_such_position otherwise.
Expected<int, EditError> parse_position(std::string_view text, int positions);
// One of those, a range LOW-HIGH ("A11-A18", "3-9") or a comma list of them, as indexes in
// the order given. Checked range by range before a range is expanded: a position named twice
// is refused ("A12 is named twice") unless repeats are allowed (a copy may take one arrangement
// twice), and then more than max_arrangements in all is.
enum class Repeats : std::uint8_t { refused, allowed };
Expected<std::vector<int>, EditError> parse_positions(std::string_view text, int positions,
                                                      Repeats repeats = Repeats::refused);
// How the place at index is named to people in a file of count arrangements: its label where
// that names only this position, else its position from 1.
std::string position_label(int index, int count);

// --- Difference ---------------------------------------------------------------------------------
// Arrangements are paired as diff(1) pairs lines: those that stand in the same order on both
// sides are kept (their slots may follow what was taken out or put in before them), and only
// what is left is told: an arrangement that left its place among the others moved, one whose
// bytes but the name stayed was renamed, one of the first file's bytes put in again was copied.
// The rest is removed, added, or changed in place field by field. So a delete, a move, a rename
// and a copy are one change each.

// Where a changed value lies, and its new bytes, so that a difference can be applied.
struct Place {
    enum class Area : std::uint8_t { header, gap, tail, name, record };
    Area area;
    std::uint8_t offset = 0;         // in the header, the name or the record
    std::uint8_t mask = 0;           // the bits of one byte that the value holds; 0 for whole bytes
    std::vector<std::uint8_t> bytes; // the new bytes (the whole gap or tail for those)
    // The bytes there before (as bytes: under the mask), which apply checks; none: unchecked.
    std::vector<std::uint8_t> old_bytes;

    bool operator==(const Place&) const = default;
};

// One value that differs, named by the JSON form's member path in the second file's document,
// with both values as the dump shows them (or as the JSON form does where the dump shows none, as
// for bytes no field explains) and as JSON values of the JSON form.
struct FieldChange {
    std::string path;        // "header.bytes_4", "gap", "names[2]", "arrangements[2].tempo"
    std::string member;      // the path within its arrangement ("tracks[3].volume"), else the path
    std::string before;      // "285"; a long gap or tail as "40 bytes"
    std::string after;       // "100"
    std::string json_before; // 285, "C4", true, "Jazz Club": JSON text of the value, whole
    std::string json_after;
    Place place;

    bool operator==(const FieldChange&) const = default;
};

// What became of one arrangement. The first file's arrangements that no change takes (as from
// of changed, moved or removed) are kept: in their order, they fill the second file's slots that
// no change fills.
struct SlotChange {
    enum class Kind : std::uint8_t {
        changed, // kept its place among the others, with other values (a rename: names only)
        moved,   // left its place among the others; fields: what else changed (a new name)
        copied,  // put in again: the first file's arrangement at from, at to, as it stands
        added,   // only the second file has it: arrangement
        removed, // only the first file has it
    };
    Kind kind;
    int from = -1;                          // the index in the first file; -1 for added
    int to = -1;                            // the index in the second file; -1 for removed
    std::vector<FieldChange> fields;        // changed, and moved with other values
    std::optional<Arrangement> arrangement; // added

    bool operator==(const SlotChange&) const = default;
};

struct Difference {
    int count_before = 0;
    int count_after = 0;
    // The fingerprints of the two files (see fingerprint(const ArrangementFile&)), which tell
    // the file a difference was made from; none: not known, and not checked.
    std::optional<std::uint64_t> fingerprint_before;
    std::optional<std::uint64_t> fingerprint_after;
    // The header (names_size only where it does not follow the count), the gap and the tail.
    std::vector<FieldChange> file;
    // Arrangements that differ, in the second file's order, the removed ones behind them.
    std::vector<SlotChange> slots;

    bool empty() const { return file.empty() && slots.empty(); }
    bool operator==(const Difference&) const = default;
};

// The pairing above: the order kept is a longest common subsequence of the arrangements (name
// and record), found in O((N + M) D) for D changes and, past a bound on D, by the longest
// increasing run of the arrangements that both files hold (O(N log N)); what is left is paired
// by its bytes, then by its bytes but the name, then by its name.
// By slot instead, each slot of both files is one arrangement changed in place: for comparing
// the arrangement at one slot with the one at another (as files of one arrangement each).
enum class PairBy : std::uint8_t { content, slot };
Difference difference(const ArrangementFile& before, const ArrangementFile& after,
                      PairBy pair_by = PairBy::content);
// The second file of the difference, from the first: byte for byte the file it was made from.
// Refused (not_the_origin) where the first file does not hold what the difference says it
// held: its fingerprint, its count, a value's old bytes. A file that already is the second
// (by fingerprint and count) is given back as it stands, so that a difference applied twice
// changes nothing the second time.
Expected<ArrangementFile, EditError> apply(const ArrangementFile& before,
                                           const Difference& difference);

// The difference in lines, as arrtool diff prints them: "A13 Latin: tempo 285 -> 100",
// "A11 Jazz Club renamed Jazz", "A12 -> A11 moved", "A11 <-> A14 moved", "A13-A14 -> A11-A12
// moved", "A11 -> A15 copied", "+ A15 Ballad", "- A14 Rock", "header: bytes_4 "00..." -> "01..."".
std::vector<std::string> describe(const Difference& difference, const ArrangementFile& before,
                                  const ArrangementFile& after);

// A scalar of the JSON form as a JSON reader hands it over.
struct JsonValue {
    enum class Kind : std::uint8_t { number, boolean, text };
    Kind kind = Kind::number;
    std::int64_t number = 0;
    bool boolean = false;
    std::string text; // UTF-8
};

// The change of the member at path (as FieldChange::path) from one JSON value to another, read
// through the field table as the JSON form reads it: a coded text must read back as exactly its
// value, a number must fit the field. index is the arrangement's in the second file (-1 for the
// file's own members). before may be omitted (nullptr): the change is then unchecked.
struct ReadChange {
    FieldChange change;
    int index = -1;
};
Expected<ReadChange, EditError> read_change(std::string_view path, const JsonValue* before,
                                            const JsonValue& after);
// The value of a member of an arrangement, named as ArrangementFile::set names it, as the dump
// shows it ("126", "C#4" where "Db4" was typed, "true"; a name without its padding), or
// nothing for a member that an arrangement does not have.
std::optional<std::string> shown_member(const Arrangement& arrangement, std::string_view member);
// An arrangement's record as the JSON form writes it, an object of its members (name, style,
// ..., tracks, vel_windows, bytes_...), on one line.
std::string record_json(const ArrangementRecord& record);
// The record of such an object, given as each of its scalars by member path ("tempo",
// "tracks[3].volume", "drum_mapping[1]"): every member once, none besides.
Expected<ArrangementRecord, EditError>
read_record(std::span<const std::pair<std::string, JsonValue>> members);

// A 64-bit hash of a whole file's bytes, the same on every host: what names the file that a
// difference was made from. As JSON and in messages, 16 lower-case hexadecimal digits; the
// value of such a text, or nothing.
std::uint64_t fingerprint(const ArrangementFile& file);
std::string fingerprint_text(std::uint64_t fingerprint);
std::optional<std::uint64_t> fingerprint_value(std::string_view text);

// --- Duplicates ---------------------------------------------------------------------------------

// The record's bytes but its name: two arrangements are duplicates when these are equal.
using UnnamedBytes = std::array<std::uint8_t, record_size - name_size>;
UnnamedBytes unnamed_bytes(const ArrangementRecord& record);
UnnamedBytes unnamed_bytes(std::span<const std::uint8_t, record_size> record);
// A 64-bit hash of unnamed_bytes, the same on every host; equal bytes give equal fingerprints.
// Of a record, or of its bytes as a file holds them (ArrangementFile::record_bytes).
std::uint64_t fingerprint(const ArrangementRecord& record);
std::uint64_t fingerprint(std::span<const std::uint8_t, record_size> record);

// --- Values in listings ----------------------------------------------------------------------

// A name's text (up to a zero byte) for a line of text: without its trailing blanks (the
// padding), or whole in quotes where quoted; any byte outside printable ASCII (and a backslash,
// and a quote where quoted) as \xNN, so that the line stays one line of plain text.
std::string shown_name(const ArrangementName& name, bool quoted = false);

// The JSON form writes a name's bytes (trailing zeros left out) as the characters of those codes,
// U+0000 to U+00FF, and a coded value as the dump's text where that reads back as the value.

// A JSON string of bytes, each the character of its code.
std::string json_bytes(std::string_view bytes);
// A JSON string of a text such as a path: UTF-8 as it stands, any other byte as the character
// of its code.
std::string json_text(std::string_view text);
// A name as the JSON form writes it.
std::string json_name(const ArrangementName& name);
// The style and split as the JSON form writes them: "P11" and "C4", or the number.
std::string json_style(std::uint16_t style);
std::string json_split(std::uint8_t split);

// --- Checks -------------------------------------------------------------------------------------

// Something in a file that the instrument would not have written, or that a reader would not
// expect.
struct Finding {
    enum class Kind : std::uint8_t {
        unreadable,      // the reader stopped: read holds why (the dump's line)
        table_in_header, // the name table begins inside the header
        names_disagree,  // the table's name is not the record's
        no_text,         // a coded value that has no text of its own ("???", "style??", "??1")
        gap,             // bytes between the header and the name table
        tail,            // bytes behind the records
        odd_size,        // names_size is no multiple of 10
        wrapped_count,   // names_size counts other than names_size / 10 arrangements
        negative_count,  // names_size below 0
    };
    Kind kind;
    int index = -1;                            // the arrangement, where it is about one
    ReadError read{ReadError::Kind::io_error}; // unreadable
    std::string what;                          // what was found, without the path

    bool operator==(const Finding&) const = default;
};

// "PATH: A12: the name table says "X", the record "Jazz Club"", or the dump's line for a
// file that the reader stopped in.
std::string message(std::string_view path, const Finding& finding);

// All that the checks find in the bytes of a file, in the order of the file; none in a file
// that the instrument itself would write.
std::vector<Finding> verify(std::span<const std::uint8_t> bytes);
std::vector<Finding> verify(const ArrangementFile& file);

} // namespace instrument
