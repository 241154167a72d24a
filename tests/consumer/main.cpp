// Uses the installed library through its one header: a few texts and the header check.
#include <instrument/instrument.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>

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

} // namespace

int main() {
    std::printf("slot_text(0) %s\n", instrument::slot_text(0));
    std::printf("pan_text(15) %s\n", instrument::pan_text(15));
    std::printf("note_octave_text(60, -1) %s\n", instrument::note_octave_text(60, -1));
    std::printf("check_header magic %d\n", passes_check(instrument::magic));
    std::printf("check_header other %d\n", passes_check("AVEZ"));
    return 0;
}
