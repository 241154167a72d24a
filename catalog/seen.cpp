/*
 * Turns a file's bytes into the record a scan stores, touching neither disk nor database:
 * seen_file takes the digest and, where the bytes parse as an arrangement file, has placements_of
 * list what they hold.
 */
#include "catalog/seen.hpp"

#include "instrument/instrument.hpp"
#include "instrument/json_form.hpp"
#include "instrument/sha256.hpp"

#include <algorithm>
#include <utility>

namespace catalog {

std::vector<Placement> placements_of(const instrument::ArrangementFile& file) {
    std::vector<Placement> placements;
    const int count = file.count();
    placements.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const instrument::Arrangement arrangement = file[i];
        const auto& record = arrangement.record;
        // Positions count from 1, the library's index from 0. A fingerprint beyond the signed
        // range turns negative in content, its bits kept. The tempo is stored with the offset
        // added, so a query's ranges compare with that sum.
        placements.push_back(
            {i + 1, instrument::position_label(i, count),
             instrument::json_form::bytes_as_text(instrument::listed_name(arrangement.name)),
             static_cast<std::int64_t>(instrument::fingerprint(file.record_bytes(i))),
             instrument::style_text(static_cast<std::int16_t>(record.style)),
             record.tempo + instrument::tempo_offset,
             instrument::note_octave_text(record.split, -1)});
    }
    return placements;
}

SeenFile seen_file(std::string address, std::int64_t volume, const Stamp& stamp,
                   std::span<const std::uint8_t> bytes) {
    SeenFile seen{std::move(address),
                  volume,
                  stamp,
                  instrument::sha256_text(instrument::sha256(bytes)),
                  -1,
                  {}};
    // Bytes that do not parse are still recorded, with -1 and no placements.
    if (auto file = instrument::ArrangementFile::parse(bytes)) {
        seen.arrangements = file->count();
        seen.placements = placements_of(*file);
    }
    return seen;
}

// Shorter input is hashed whole; of 100 KiB only the first 64 count, so sources that differ only
// later share a fingerprint.
std::string source_fingerprint(std::span<const std::uint8_t> first) {
    return instrument::sha256_text(
        instrument::sha256(first.first(std::min(first.size(), fingerprint_size))));
}

} // namespace catalog
