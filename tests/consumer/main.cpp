// Uses the installed library through its headers: a few texts, the header check, and the
// arrangement file named on the command line read through the reader.
#include <instrument/arrangement.hpp>
#include <instrument/instrument.hpp>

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

} // namespace

int main(int argc, char** argv) {
    std::printf("slot_text(0) %s\n", instrument::slot_text(0));
    std::printf("pan_text(15) %s\n", instrument::pan_text(15));
    std::printf("note_octave_text(60, -1) %s\n", instrument::note_octave_text(60, -1));
    std::printf("check_header magic %d\n", passes_check(instrument::magic));
    std::printf("check_header other %d\n", passes_check("AVEZ"));
    return argc > 1 ? list_tempos(argv[1]) : 0;
}
