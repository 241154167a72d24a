// The fields that the page sets and the words it shows for them (web/page.hpp): each field of
// the library's table (instrument/fields.hpp) with its label, range, hint and words, the typed
// text's check, the labels of places and notes, and the File view's words for a member.
#include "web/page.hpp"

#include "web/page_state.hpp"

#include "instrument/instrument.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <type_traits>

namespace arrweb {

using instrument::Arrangement;
using instrument::ArrangementFile;
using instrument::ArrangementReader;
using instrument::EditError;
using instrument::Expected;
using instrument::TrackEntry;
using instrument::fields::Field;
using instrument::fields::Kind;

// --- The fields the page sets: the record's and the tracks' single values ------------------------

bool settable(const Field& f) {
    return !f.is_list() && (f.kind == Kind::number || f.kind == Kind::coded ||
                            f.kind == Kind::flag || f.kind == Kind::text);
}

const std::vector<Settable>& settables() {
    static const std::vector<Settable> all = [] {
        std::vector<Settable> made;
        for (const Field& f : instrument::fields::record_list)
            if (settable(f)) made.push_back({&f, false});
        for (const Field& f : instrument::fields::track_list)
            if (settable(f)) made.push_back({&f, true});
        return made;
    }();
    return all;
}

const Settable* settable_at(int field) {
    const auto& all = settables();
    return field >= 0 && static_cast<std::size_t>(field) < all.size()
               ? &all[static_cast<std::size_t>(field)]
               : nullptr;
}

// The member's path in the JSON form: "tempo", "tracks[2].volume".
std::string member_path(const Settable& s, int track) {
    if (!s.track) return std::string(s.field->name);
    return "tracks[" + std::to_string(track) + "]." + std::string(s.field->name);
}

// The highest value the page takes for a field: what a person may set (a split point lies on
// the 128 keys).
std::int64_t highest(const Field& f) { return f.typed_high >= 0 ? f.typed_high : f.high; }

// The text a field shows for the value it holds, as the dump shows it ("C#4", "140", "1").
struct ShownText {
    const Field& target;
    std::string text;

    template <typename T>
    void operator()(const Field& f, const T& member) {
        if (f.name != target.name) return;
        if constexpr (std::is_integral_v<T>) {
            const long stored = instrument::fields::stored(f, member);
            if (f.kind == Kind::coded) {
                const char* coded = instrument::fields::coded_text(f, stored);
                text = coded != nullptr ? coded : std::to_string(stored + f.unit);
            } else if (f.kind == Kind::flag) {
                text = stored != 0 ? '1' : '0';
            } else {
                text = std::to_string(stored + f.unit);
            }
        } else if constexpr (std::is_same_v<typename T::value_type, char>) {
            text = instrument::listed_name(member);
        }
    }
};

std::string shown_text(const Arrangement& arrangement, const Settable& s, int track) {
    ShownText shown{*s.field, {}};
    if (s.track)
        instrument::fields::map(shown, arrangement.record.tracks[static_cast<std::size_t>(track)]);
    else
        instrument::fields::map(shown, arrangement.record);
    return shown.text;
}

// The library's set of a field, by its member path.
Expected<void, EditError> set_field(ArrangementFile& file, int index, const Settable& s, int track,
                                    std::string_view text) {
    return file.set(index, member_path(s, track), text);
}

// --- Hints: what a field takes, in the instrument's texts ----------------------------------------

// The letters before a text's digits: "P" of P11, "Dr" of Dr1, all of CNT.
std::string_view letters(std::string_view text) {
    return text.substr(0, std::min(text.size(), text.find_first_of("0123456789")));
}

// The texts that a coded field takes, as runs from the first to the last of each: "P11 to P68,
// U1 to U4, ...". A run is stored values in a row whose texts stand for them and share their
// letters; runs of letters that follow in the alphabet, alike but for them, are one ("A11 to
// D88"). Notes are one run.
std::string runs_of(const Field& f, std::int64_t high) {
    struct Run {
        std::string first;
        std::string last;
    };
    std::vector<Run> runs;
    bool open = false;
    const bool notes = f.codec == &instrument::fields::split_codec;
    for (std::int64_t v = f.low; v <= high; ++v) {
        const char* coded = instrument::fields::coded_text(f, static_cast<long>(v));
        if (coded == nullptr) {
            open = false;
            continue;
        }
        const std::string_view text = coded;
        if (open && (notes || letters(runs.back().last) == letters(text))) {
            runs.back().last = text;
            continue;
        }
        runs.push_back({std::string(text), std::string(text)});
        open = true;
    }
    // A11 to A88 and B11 to B88 are A11 to B88.
    const auto follows = [](const Run& a, const Run& b) {
        return letters(a.first).size() == 1 && letters(b.first).size() == 1 &&
               letters(a.last).size() == 1 && letters(b.last).size() == 1 &&
               b.first[0] == a.last[0] + 1 && b.last[0] == b.first[0] &&
               a.first.substr(1) == b.first.substr(1) && a.last.substr(1) == b.last.substr(1);
    };
    std::vector<Run> merged;
    for (const Run& run : runs) {
        if (!merged.empty() && follows(merged.back(), run))
            merged.back().last = run.last;
        else
            merged.push_back(run);
    }
    std::string made;
    for (const Run& run : merged) {
        if (!made.empty()) made += ", ";
        made += run.first;
        if (run.last != run.first) made += " to " + run.last;
    }
    return made;
}

std::string hint_of(const Field& f) {
    switch (f.kind) {
    case Kind::coded: return runs_of(f, highest(f));
    case Kind::flag: return "on or off";
    case Kind::text:
        return std::to_string(f.low) + " to " + std::to_string(f.high) +
               " characters of plain ASCII";
    default: return std::to_string(f.low) + " to " + std::to_string(f.high);
    }
}

const char* kind_word(Kind kind) {
    switch (kind) {
    case Kind::coded: return "coded";
    case Kind::flag: return "flag";
    case Kind::text: return "text";
    default: return "number";
    }
}

// --- Musicians' words for a member of the JSON form ----------------------------------------------

template <std::size_t N>
const Field* field_named(const std::array<Field, N>& list, std::string_view name) {
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const Field& field) { return field.name == name; });
    return found == list.end() ? nullptr : &*found;
}

std::string label_of(const Field& field) {
    if (!field.label.empty()) return std::string(field.label);
    // Bytes that no field explains: where they lie in the record.
    return "Bytes " + std::to_string(field.offset) + " to " +
           std::to_string(field.offset + field.width - 1);
}

// "tracks", 3 and "volume" of "tracks[3].volume".
struct Element {
    std::string_view list;
    int index = -1;
    std::string_view rest;
};

Element element_of(std::string_view member) {
    const std::size_t open = member.find('[');
    const std::size_t close = member.find(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return {member, -1, {}};
    int index = 0;
    std::from_chars(member.data() + open + 1, member.data() + close, index);
    std::string_view rest = member.substr(close + 1);
    if (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
    return {member.substr(0, open), index, rest};
}

// The File view's words for a member: "DRUM Program", "Keyboard assign", "KBD1 velocity top".
std::string member_label(std::string_view member) {
    namespace f = instrument::fields;
    const Element e = element_of(member);
    if (e.list == "names") return "Name";
    if (e.list == "tracks" && e.index >= 0 && e.index < static_cast<int>(instrument::track_count)) {
        const Field* field = field_named(f::track_list, e.rest);
        return std::string(f::track_labels[static_cast<std::size_t>(e.index)]) + " " +
               (field != nullptr ? label_of(*field) : std::string(e.rest));
    }
    if (e.list == "vel_windows" && e.index >= 0) {
        const Field* field = field_named(f::window_list, e.rest);
        std::string word = field != nullptr ? label_of(*field) : std::string(e.rest);
        std::transform(word.begin(), word.end(), word.begin(), [](char c) {
            return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        });
        return std::string(
                   f::track_labels[static_cast<std::size_t>(f::first_windowed_track + e.index) %
                                   instrument::track_count]) +
               " velocity " + word;
    }
    const Field* field = field_named(f::record_list, e.list);
    if (field == nullptr) return std::string(member);
    if (e.index >= 0) return label_of(*field) + " " + std::to_string(e.index + 1);
    return label_of(*field);
}

// A flag's value as a musician says it.
std::string_view value_words(std::string_view member, std::string_view value) {
    const Element e = element_of(member);
    if (e.list == "tracks" && e.rest == instrument::fields::track::muted.name)
        return value == "true" ? "on" : value == "false" ? "off" : value;
    return value;
}

} // namespace arrweb

using namespace arrweb;

extern "C" {

int web_slot_label(int index, int count) {
    // A place outside the file has no label of its own to share.
    if (index < 0)
        answer.clear();
    else
        answer = instrument::position_label(index, count > index ? count : 0);
    return answered();
}

namespace arrweb {

// A coded field of a few values, each with its text (a track's output): "words", the texts in
// the order of their values, for a control that offers them all.
void add_words(std::string& list, const Field& f, bool& first) {
    constexpr std::int64_t few = 16;
    if (f.kind != Kind::coded || highest(f) - f.low >= few) return;
    std::string words = "[";
    for (std::int64_t v = f.low; v <= highest(f); ++v) {
        const char* coded = instrument::fields::coded_text(f, static_cast<long>(v));
        if (coded == nullptr) return;
        if (words.size() > 1) words += ',';
        add_string(words, coded);
    }
    add_key(list, "words", first);
    list += words + "]";
}

} // namespace arrweb

int web_fields() {
    // The same every time, and the hints walk every stored value of the coded fields: made once.
    static const std::string made = [] {
        std::string list = "[";
        for (const Settable& s : settables()) {
            const Field& f = *s.field;
            if (list.size() > 1) list += ',';
            bool first = true;
            list += '{';
            add_key(list, "name", first);
            add_string(list, f.name);
            add_key(list, "label", first);
            add_string(list, f.label);
            add_key(list, "kind", first);
            add_string(list, kind_word(f.kind));
            add_key(list, "low", first);
            add_number(list, f.low);
            add_key(list, "high", first);
            add_number(list, highest(f));
            add_key(list, "hint", first);
            add_string(list, hint_of(f));
            add_key(list, "track", first);
            list += s.track ? "true" : "false";
            add_key(list, "hex", first);
            list += f.hex ? "true" : "false";
            add_words(list, f, first);
            list += '}';
        }
        list += ']';
        return list;
    }();
    answer = made;
    return answered();
}

// The typed text set, through the library, on an arrangement of a file of its own, and shown
// again as the field shows it.
int web_typed(int field, std::size_t length) {
    const Settable* s = settable_at(field);
    answer.clear();
    if (s == nullptr) return 0;
    ArrangementFile scratch = blank_file();
    const int track = s->track ? 0 : -1;
    if (const auto set = set_field(scratch, 0, *s, track, input_at(0, length)); !set) {
        // The library's words, without the member's name it begins with.
        const std::string& what = set.error().what;
        const std::size_t colon = what.find(": ");
        answer = colon == std::string::npos ? what : what.substr(colon + 2);
        return 0;
    }
    answer = shown_text(scratch[0], *s, track);
    return 1;
}

int web_note_text(int value) {
    answer = instrument::note_octave_text(static_cast<std::int16_t>(value), -1);
    return answered();
}

} // extern "C"
