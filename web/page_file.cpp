// The held file (web/page.hpp): its dump as arrdump prints it, arr2json's document, its names
// and records as the page shows them, and the change of one field through the library's setter.
#include "web/page.hpp"

#include "web/page_state.hpp"

#include "dump/dump.hpp"
#include "instrument/instrument.hpp"
#include "json/document.hpp"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <type_traits>

namespace {

using namespace arrweb;
using instrument::Arrangement;
using instrument::ArrangementFile;
using instrument::ArrangementReader;
using instrument::EditError;
using instrument::Expected;
using instrument::TrackEntry;
using instrument::fields::Field;
using instrument::fields::Kind;

std::string json_text;

// The dump's two streams, kept until the next dump.
struct Captured {
    char* data = nullptr;
    std::size_t size = 0;
    void reset() {
        std::free(data);
        data = nullptr;
        size = 0;
    }
};
Captured out_text, err_text;

// --- The record as the page shows it -------------------------------------------------------------

template <typename T>
constexpr bool is_structures = false;
template <typename T, std::size_t N>
constexpr bool is_structures<std::array<T, N>> = std::is_class_v<T>;

// Each field under its JSON form's name, as the dump shows it: a coded field as its text (and
// its stored number in the object's "values"), a number in the instrument's unit.
struct PageWriter {
    // first: whether the object has no member yet.
    explicit PageWriter(std::string& into, bool first_member = true)
        : out(into), first(first_member) {}

    std::string& out;
    bool first;
    std::string values;
    bool first_value = true;

    template <typename T>
    void operator()(const Field& f, const T& member) {
        add_key(out, f.name, first);
        if constexpr (std::is_integral_v<T>) {
            const long stored = instrument::fields::stored(f, member);
            switch (f.kind) {
            case Kind::coded:
                add_string(out, f.codec->text(stored));
                add_key(values, f.name, first_value);
                add_number(values, stored);
                return;
            case Kind::flag: out += stored != 0 ? "true" : "false"; return;
            default: add_number(out, stored + f.unit); return;
            }
        } else if constexpr (is_structures<T>) {
            out += '[';
            for (std::size_t i = 0; i < member.size(); ++i) {
                if (i > 0) out += ',';
                write(member[i], i);
            }
            out += ']';
        } else if constexpr (std::is_same_v<typename T::value_type, char>) {
            add_string(out, instrument::listed_name(member));
        } else if (f.kind == Kind::number) {
            out += '[';
            for (std::size_t i = 0; i < member.size(); ++i) {
                if (i > 0) out += ',';
                add_number(out, long{member[i]} + f.unit);
            }
            out += ']';
        } else {
            out += '"';
            out += instrument::hex_digits_of(member);
            out += '"';
        }
    }

    // A track, with the part it plays; a velocity window.
    void write(const TrackEntry& track, std::size_t index) {
        out += "{\"part\":";
        add_string(out, instrument::fields::track_labels[index]);
        PageWriter inner{out, false};
        instrument::fields::map(inner, track);
        inner.close();
    }
    void write(const instrument::VelocityWindow& window, std::size_t /*index*/) {
        out += '{';
        PageWriter inner{out};
        instrument::fields::map(inner, window);
        inner.close();
    }

    // The values of the coded fields, and the end of the object.
    void close() {
        if (!first_value) {
            out += ",\"values\":{";
            out += values;
            out += '}';
        }
        out += '}';
    }
};

} // namespace

extern "C" {

// --- The held file -------------------------------------------------------------------------------

int web_dump(std::size_t path_length) {
    out_text.reset();
    err_text.reset();
    const std::string path(input_at(0, path_length));
    std::FILE* out = open_memstream(&out_text.data, &out_text.size);
    std::FILE* err = open_memstream(&err_text.data, &err_text.size);
    if (out == nullptr || err == nullptr) {
        if (out != nullptr) std::fclose(out);
        if (err != nullptr) std::fclose(err);
        return 1;
    }
    // 0 for a whole dump, 1 otherwise, as arrdump exits.
    const int status =
        arrdump::dump_arrangement_file(
            path.c_str(), ArrangementReader::open(std::span<const std::uint8_t>(held)), out, err)
            ? 0
            : 1;
    std::fclose(out);
    std::fclose(err);
    return status;
}
const char* web_out() { return out_text.data; }
std::size_t web_out_size() { return out_text.size; }
const char* web_err() { return err_text.data; }
std::size_t web_err_size() { return err_text.size; }

std::size_t web_json(std::size_t path_length) {
    json_text.clear();
    arrjson::write_json(held, input_at(0, path_length), false,
                        [](std::string_view piece) { json_text += piece; });
    json_text += '\n';
    return json_text.size();
}
const char* web_json_text() { return json_text.data(); }

int web_summary() {
    auto reader = open_held();
    if (!reader) return -1;
    answer = "{\"count\":";
    add_number(answer, reader->count());
    add(",\"names\":");
    add(reader->find_names() ? "true" : "false");
    add("}");
    return answered();
}
int web_name(int index) {
    auto reader = open_held();
    if (!reader || index < 0 || index >= reader->count() || !reader->find_names()) return -1;
    const auto name = reader->read_name(index);
    if (!name) return -1;
    answer = instrument::listed_name(*name);
    return answered();
}

// {"label":"A11","editable":true,"name":...,"style":"P11",...,"tracks":[{"part":"DRUM",
// "program":"A11",...,"values":{"program":0,...}},...],"vel_windows":[...],
// "values":{"style":0,"split":60,...}}. "editable": whether the library's editable file takes the
// file (which it refuses where a name or record lies in the header, or the file is cut short).
int web_record(int index) {
    auto reader = open_held();
    if (!reader || index < 0 || index >= reader->count()) return -1;
    const auto record = reader->read_record(index);
    if (!record) return -1;
    answer = "{\"label\":";
    add_string(answer, instrument::position_label(index, reader->count()));
    add(",\"editable\":");
    add(editable_held() ? "true" : "false");
    PageWriter writer{answer, false};
    instrument::fields::map(writer, *record);
    writer.close();
    return answered();
}

// [{"name":"tempo","label":"Tempo","kind":"number","low":30,"high":285,"hint":"30 to 285",
//   "track":false,"hex":false}, ...]: for a text field, low and high bound its length.
int web_set(int index, int field, int track, std::size_t length) {
    const Settable* s = settable_at(field);
    if (s == nullptr) return -3;
    if (s->track ? track < 0 || track >= static_cast<int>(instrument::track_count) : track != -1)
        return -3;
    if (length > input.size()) return -1;
    auto& file = editable_held();
    if (!file || index < 0 || index >= file->count()) return -2;
    if (const auto set = set_field(*file, index, *s, track, input_at(0, length)); !set) {
        answer = set.error().what;
        return -1;
    }
    held.clear();
    file->append_bytes(held);
    answer.clear();
    return 0;
}

} // extern "C"
