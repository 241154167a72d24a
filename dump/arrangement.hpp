// The printout of an arrangement record, decoded by the library.
#pragma once

#include "dump/lines.hpp"
#include "instrument/arrangement.hpp"

#include <cstdint>
#include <cstdio>

namespace arrdump {

using instrument::ArrangementRecord;
using instrument::TrackEntry;

// The title line of the record at index: its label and name.
void print_title(std::int16_t index, const ArrangementRecord& record, Output& output);
// The block that follows a record's title line.
void print_arrangement(const ArrangementRecord& record, Output& output);

// The same, written to out before they return.
void print_title(std::int16_t index, const ArrangementRecord& record, std::FILE* out = stdout);
void print_arrangement(const ArrangementRecord& record, std::FILE* out = stdout);

} // namespace arrdump
