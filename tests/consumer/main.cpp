// Uses the installed library through its headers: a few texts, the header check, the
// arrangement file named on the command line read through the reader, and a second file
// edited as a program of the user's would: loaded, set, replaced, inserted and saved.
#include <instrument/arrangement.hpp>
#include <instrument/arrangement_file.hpp>
#include <instrument/instrument.hpp>
#include <instrument/storage.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// True when a file that starts with these bytes passes the arrangement file's header check.
bool passes_check(const char* start) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return false;
    std::uint8_t bytes[32] = {};
    std::memcpy(bytes, start, std::strlen(start));
    std::fwrite(bytes, 1, sizeof bytes, file);
    std::uint8_t header[32];
    const bool passes = instrument::check_header(file, header);
    std::fclose(file);
    return passes;
}

// Each arrangement's name and tempo.
int list_tempos(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return 1;
    auto reader = instrument::ArrangementReader::open(file);
    int status = reader ? 0 : 1;
    for (int i = 0; status == 0 && i < reader->count(); ++i) {
        const auto name = reader->read_name(i);
        const auto record = reader->read_record(i);
        if (!name || !record) {
            const instrument::ReadError& error = name ? record.error() : name.error();
            std::fprintf(stderr, "%s\n", instrument::message(path, error).c_str());
            status = 1;
            break;
        }
        const std::string_view text = instrument::name_text(*name);
        std::printf("%s %.*s %d\n", instrument::slot_text(static_cast<std::int16_t>(i)),
                    static_cast<int>(text.size()), text.data(),
                    record->tempo + instrument::tempo_offset);
    }
    std::fclose(file);
    return status;
}

// Prints what an edit said, under the name that expected.txt knows the file by.
void say(const char* what, const instrument::Expected<void, instrument::EditError>& done) {
    std::printf("%s: %s\n", what,
                done ? "done" : instrument::message("edit.arr", done.error()).c_str());
}

// Edits the file at path, then lists it as it was saved.
int edit(const char* path) {
    auto file = instrument::load(path);
    if (!file) {
        std::fprintf(stderr, "%s\n", instrument::message(path, file.error()).c_str());
        return 1;
    }
    say("set tempo 300", file->set(0, "tempo", "300"));
    say("set tempo 126", file->set(0, "tempo", "126"));
    say("set split", file->set(0, "split", "Db4"));
    const instrument::Arrangement first = (*file)[0];
    say("replace A12", file->replace(1, first));
    say("insert at A11", file->insert(0, (*file)[3]));
    say("save", instrument::save(path, *file));
    const auto saved = instrument::load(path);
    for (int i = 0; saved && i < saved->count(); ++i)
        std::printf("%s %s %d %s\n", instrument::position_label(i, saved->count()).c_str(),
                    instrument::shown_name((*saved)[i].name).c_str(),
                    (*saved)[i].record.tempo + instrument::tempo_offset,
                    instrument::note_octave_text((*saved)[i].record.split, -1));
    // An error used as a value: a documented exception, not the end of the program.
    const auto missing = instrument::load(std::string(path) + ".missing");
    std::printf("has_value %d, value_or count %d\n", missing.has_value() ? 1 : 0,
                missing.has_value() ? missing->count() : -1);
    try {
        std::printf("%d\n", missing->count());
    } catch (const instrument::BadExpectedAccess& e) {
        std::printf("BadExpectedAccess: %s\n", e.what());
    }
    return saved ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::printf("slot_text(0) %s\n", instrument::slot_text(0));
    std::printf("pan_text(15) %s\n", instrument::pan_text(15));
    std::printf("note_octave_text(60, -1) %s\n", instrument::note_octave_text(60, -1));
    std::printf("check_header magic %d\n", passes_check(instrument::magic));
    std::printf("check_header other %d\n", passes_check("AVEZ"));
    const int listed = argc > 1 ? list_tempos(argv[1]) : 0;
    return listed != 0 || argc < 3 ? listed : edit(argv[2]);
}
