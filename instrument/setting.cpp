// ArrangementFile::set: one member of an arrangement from a typed text, through the field table,
// with the page's forgiving typing and each field's range.
#include "instrument/arrangement_file.hpp"

#include "instrument/fields.hpp"
#include "instrument/instrument.hpp"
#include "instrument/typing.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <type_traits>

namespace instrument {
namespace {

using fields::Field;
using fields::Kind;
using fields::Structure;

EditError refused(EditError::Kind kind, std::string_view member, const std::string& what) {
    return EditError{kind, {}, std::string(member) + ": " + what};
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.append(1, '"').append(text).append(1, '"');
    return out;
}

// A member of an arrangement: a field of the record, of one of its tracks or velocity windows,
// or one element of a list of numbers.
struct Member {
    const Field* field = nullptr;
    Structure structure = Structure::record;
    int element = -1; // the track or window
    int item = -1;    // the element of a list of numbers
};

// The digits of an index from 0, below count; nothing otherwise.
std::optional<int> index_below(std::string_view digits, int count) {
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
        value < 0 || value >= count)
        return std::nullopt;
    return value;
}

Expected<Member, EditError> find_member(std::string_view path) {
    const auto missing = [&](const std::string& why) {
        return refused(EditError::Kind::no_such_member, path, why);
    };
    const std::size_t bracket = path.find('[');
    const Field* f = fields::find(Structure::record, path.substr(0, bracket));
    if (f == nullptr) return missing("an arrangement has no such member");
    const std::string range = std::string(f->name) + "[0] to " + std::string(f->name) + "[" +
                              std::to_string(f->count - 1) + "]";
    if (bracket == std::string_view::npos) {
        if (f->is_list()) return missing("give one of " + range);
        return Member{f};
    }
    const std::size_t close = path.find(']', bracket);
    const auto index = close == std::string_view::npos
                           ? std::nullopt
                           : index_below(path.substr(bracket + 1, close - bracket - 1), f->count);
    if (!f->is_list() || !index) return missing("there are " + range);
    const std::string_view rest = path.substr(close + 1);
    if (f->kind != Kind::list) {
        if (!rest.empty()) return missing("an element of " + std::string(f->name) + " is a number");
        return Member{f, Structure::record, -1, *index};
    }
    const Field* inner = rest.starts_with('.') ? fields::find(f->element, rest.substr(1)) : nullptr;
    if (inner == nullptr || inner->is_list())
        return missing(std::string(f->name) + " have no such member");
    return Member{inner, f->element, *index};
}

// A whole number in decimal digits, with a minus sign where the field has negative values.
std::optional<long> whole_number(std::string_view text) {
    long value = 0;
    const char* const end = text.data() + text.size();
    if (text.empty() || !(text[0] == '-' || (text[0] >= '0' && text[0] <= '9')))
        return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

template <typename T>
std::optional<long> widened(std::optional<T> value) {
    if (!value) return std::nullopt;
    return static_cast<long>(*value);
}

// A coded text as a person types it, brought to the field's own text by typing.hpp.
std::optional<long> typed_code(const Field& f, std::string_view text) {
    using namespace fields;
    if (f.codec == &style_codec) return widened(typed_style_value(text));
    if (f.codec == &split_codec) return widened(typed_split_value(text));
    if (f.codec == &program_codec) return widened(typed_slot_value(text));
    if (f.codec == &pan_codec) return widened(typed_pan_value(text));
    if (f.codec == &output_codec) return widened(typed_output_value(text));
    std::string capitals(text);
    for (char& c : capitals)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (const auto value = f.codec->value(text)) return value;
    return f.codec->value(capitals);
}

// The stored value of a number, coded or flag field from text; current is what it holds now.
Expected<long, EditError> typed_value(const Field& f, std::string_view member,
                                      std::string_view typed, long current) {
    const std::string_view text = trim_blanks(typed);
    const auto bad = [&](const std::string& what) {
        return refused(EditError::Kind::bad_value, member, what);
    };
    if (f.kind == Kind::flag) {
        const auto is = [&](std::string_view word) {
            return text.size() == word.size() &&
                   std::equal(word.begin(), word.end(), text.begin(), [](char w, char t) {
                       return w == (t >= 'A' && t <= 'Z' ? static_cast<char>(t - 'A' + 'a') : t);
                   });
        };
        if (text == "1" || is("true")) return 1L;
        if (text == "0" || is("false")) return 0L;
        return bad(quoted(text) + " is not true or false");
    }
    if (const auto number = whole_number(text)) {
        if (*number < f.low || *number > f.high)
            return bad(std::to_string(*number) + " is not in " + std::to_string(f.low) + ".." +
                       std::to_string(f.high));
        return *number - f.unit;
    }
    if (f.kind != Kind::coded) return bad(quoted(text) + " is not a number");
    const auto code = typed_code(f, text);
    if (!code) return bad(quoted(text) + " is not " + f.codec->what);
    // A text that the value shows already keeps the value: A11 is 0 and 128. (A converter may
    // give its text in a buffer of its own, which the next call writes over.)
    if (const std::string now = f.codec->text(current); now == f.codec->text(*code)) return current;
    return *code;
}

// The same, refused above what a person may set where the field says so.
Expected<long, EditError> stored_value(const Field& f, std::string_view member,
                                       std::string_view typed, long current) {
    auto value = typed_value(f, member, typed, current);
    if (value && f.typed_high >= 0 && *value > f.typed_high)
        return refused(EditError::Kind::bad_value, member, std::string(f.above_typed));
    return value;
}

// The bytes of a field of bytes, from exactly two hexadecimal digits for each.
std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view text, std::size_t width) {
    if (text.size() != 2 * width) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_value(text[i]);
        const int low = hex_value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

// Finds the member that holds a field, in one structure's walk, and reads or writes it.
struct Access {
    std::string_view name;
    int item = -1;
    std::optional<long> value;                // to store: a number, coded or flag field
    const std::vector<std::uint8_t>* bytes{}; // to store: a field of bytes
    long current = 0;                         // what the member holds

    template <typename T>
    void operator()(const Field& f, T& member) {
        if (f.name != name) return;
        if constexpr (std::is_integral_v<T>) {
            current = fields::stored(f, member);
            if (value) fields::store(f, member, *value);
        } else if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>) {
            if (item >= 0) {
                auto& element = member[static_cast<std::size_t>(item)];
                current = element;
                if (value) element = static_cast<std::uint8_t>(*value);
            } else if (bytes != nullptr) {
                std::copy(bytes->begin(), bytes->end(), member.begin());
            }
        }
    }
};

void walk(Access& access, ArrangementRecord& record, const Member& member) {
    const auto at = static_cast<std::size_t>(member.element);
    if (member.structure == Structure::track)
        fields::map(access, record.tracks[at]);
    else if (member.structure == Structure::window)
        fields::map(access, record.vel_windows[at]);
    else
        fields::map(access, record);
}

} // namespace

Expected<void, EditError> ArrangementFile::set(int index, std::string_view member,
                                               std::string_view text) {
    if (auto valid = check_index(index); !valid) return valid;
    const auto found = find_member(member);
    if (!found) return found.error();
    const Field& f = *found->field;
    if (f.kind == Kind::text) { // the name: the record's and the table's
        const TypedName name = typed_name(text);
        if (name.fault != NameFault::none)
            return refused(EditError::Kind::bad_value, member, name_fault_text(name.fault));
        return rename(index, name.text);
    }
    Arrangement arrangement = (*this)[index];
    ArrangementRecord& record = arrangement.record;
    Access access{f.name, found->item, std::nullopt};
    if (f.kind == Kind::bytes) {
        const auto given = hex_bytes(trim_blanks(text), f.width);
        if (!given)
            return refused(EditError::Kind::bad_value, member,
                           quoted(trim_blanks(text)) + " is not " + std::to_string(2 * f.width) +
                               " hexadecimal digits");
        access.bytes = &*given;
        walk(access, record, *found);
        write(index, arrangement);
        return {};
    }
    walk(access, record, *found); // reads what it holds
    const auto value = stored_value(f, member, text, access.current);
    if (!value) return value.error();
    access.value = *value;
    walk(access, record, *found);
    write(index, arrangement);
    return {};
}

} // namespace instrument
