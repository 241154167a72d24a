// The dump of the held file (web/page.hpp's web_file) in parts, for a pane that shows only the
// lines in view: the lines before the records, each record's part, the line count of each part,
// how far the dump goes and, after a change, which records' parts differ from the file held
// before. Every part comes from the dump's own printer (dump/dump.hpp), so the parts put
// together are exactly what web_dump (and arrdump) prints.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Room for the name the header line gives the file (its UTF-8 bytes), which the caller fills.
char* web_parts_path(std::size_t size);

// Each answers in web_parts_text() and returns its length, or -1 for a file that is no
// arrangement file. The lines before the records: the header line and the names' listing.
int web_parts_head();
// The parts of the records from first up to last, those that the dump prints; -1 also when
// one of them cannot be read.
int web_parts_records(int first, int last);
const char* web_parts_text();

// How far the dump goes: the records it prints (-1 for no arrangement file), with its error
// line in web_parts_text() (web_parts_error_size() long, empty when there is none) and its exit
// status in web_parts_status().
int web_parts_extent();
std::size_t web_parts_error_size();
int web_parts_status();

// The line count of each record's part from first up to last, into web_parts_counts(); the
// number of counts, or -1 when a record cannot be read.
int web_parts_lines(int first, int last);
const std::int32_t* web_parts_counts();

// Keeps a copy of the held file, for web_parts_changed() once another is held.
void web_parts_keep();
// Against the file kept: how many records from the start are the same, into counts[0], how
// many from the end, into counts[1] (together at most the smaller count), and the counts of
// records now and before, into counts[2] and counts[3]. A record's part depends on its bytes
// and its place alone, so only the records between have new parts, and those behind them new
// labels only. 0, or -1 when either is no arrangement file.
int web_parts_changed();
}
