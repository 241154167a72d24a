// The JSON form of an arrangement file: its header, all names and every arrangement field by
// field, in the texts that the dump shows where they read back as exactly the stored value,
// and every byte that no field covers, so that the form converts back to the same bytes.
// docs/arrangement.schema.json describes it. Both directions work on memory only and, as the
// converters that they call, from one thread, but for the reader when it is given more.
#pragma once

#include "instrument/sha256.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace arrjson {

struct Json {
    std::string text;  // one document, without a line break unless pretty
    std::string error; // why the file was not read whole (the dump's line); empty if it was
};

// The document of an arrangement file's bytes, which path names. The document of a whole file
// ends in its member "source": the size and SHA-256 of those bytes, so that json2arr can tell
// whether the file still holds them when it is written back. A file that the dump rejects
// or finds damaged or cut short gives what could be read and, in its member "error", the line
// that the dump prints for it. So does a file whose name table lies inside its header, which
// the form cannot hold apart from the header.
Json to_json(std::span<const std::uint8_t> bytes, std::string_view path, bool pretty = false);

// The line that says that bytes are no longer those of their file (a mapped file that shrank
// while it was read), empty while they are.
using Settled = std::function<std::string()>;

// The same document handed to sink in pieces as it is written, so that it is never held whole;
// gives the error line, empty if the file was read whole. Bytes that may change under the
// writer (a mapping) come with settled: asked once their records and once all of them are
// written, and at an error, so that a document of bytes that were not all the file's ends in
// that line, never in a source.
std::string write_json(std::span<const std::uint8_t> bytes, std::string_view path, bool pretty,
                       const std::function<void(std::string_view)>& sink,
                       const Settled& settled = {});

// The document of an input that could not be read at all: its path and the error line.
std::string failed_json(std::string_view path, std::string_view error, bool pretty = false);

// The bytes that a document was made from, as its member "source" names them.
struct Origin {
    std::uint64_t size = 0;
    instrument::Sha256Digest sha256{};

    bool operator==(const Origin&) const = default;
};

Origin origin_of(std::span<const std::uint8_t> bytes);

struct File {
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> path; // the document's members of that name, where it has them
    std::optional<Origin> source;
    // Why the text is not a document of a whole file, in one line that names the member
    // ("arrangements[2].tracks[4].volume: 300 is not in 0..255") or the place where the text
    // stops being JSON; empty if it is one.
    std::string error;
};

// How a document is read: a large one in the compact form, in pieces of its arrangements on up
// to threads threads at once, each piece at least least bytes. The result is the same however
// it is read.
struct Reading {
    unsigned threads = 1;
    std::size_t least = std::size_t{4} << 20;
};

// The file that a document describes.
File from_json(std::string_view text, const Reading& reading = {});

} // namespace arrjson
