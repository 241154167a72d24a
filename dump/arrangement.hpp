// The printout of an arrangement record, decoded by the library.
#pragma once

#include "instrument/arrangement.hpp"

#include <cstdint>
#include <cstdio>

namespace arrdump {

using instrument::ArrangementRecord;
using instrument::TrackEntry;

// The title line of the record at index: its label and name.
void print_title(std::int16_t index, const ArrangementRecord& record, std::FILE* out = stdout);
// The block that follows a record's title line.
void print_arrangement(const ArrangementRecord& record, std::FILE* out = stdout);
// One track line, from behind the label that the caller printed to the line break.
void print_track(const TrackEntry& entry, std::FILE* out = stdout);

} // namespace arrdump
