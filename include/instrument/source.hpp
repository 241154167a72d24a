// The reading core that every file kind's reader shares: bytes at an offset, from a seekable
// stream or from memory, with the kind's words in its errors; and which of the instrument's
// kinds a file's bytes can be.
#pragma once

#include "instrument/standard.hpp"

#include "instrument/expected.hpp"
#include "instrument/stick.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace instrument {

// Input that cannot seek (standard input, a pipe, a FIFO) is read whole into memory, no further
// than this; every reader of the project holds to it.
inline constexpr std::size_t stream_limit = std::size_t{64} << 20;

// Where a reader's bytes come from. It allocates nothing and reads only what is asked for.
// Offsets count from where the stream stood when the source was made, so a stream read partway
// reads as the bytes that it still holds. Nothing but the source may move the stream meanwhile.
class Source {
  public:
    // A seekable stream, which stays the caller's.
    Source(std::FILE* stream, const FileKind& kind);
    // Bytes that outlive the source.
    Source(std::span<const std::uint8_t> bytes, const FileKind& kind);

    // Fills into from offset: cut_short when the input ends first, io_error when the stream
    // fails (or the offset is negative). The errors name the kind.
    Expected<void> read_at(std::int64_t offset, std::span<std::uint8_t> into);
    // An error of the kind, for the reader's own refusals.
    ReadError error(ReadError::Kind what) const { return ReadError{what, kind_}; }

  private:
    ReadError io_error(int error_number) const;

    std::FILE* stream_ = nullptr;
    std::int64_t base_ = 0;      // the stream's position when the source was made
    std::int64_t position_ = -1; // where the stream stands, from base_; -1 when unknown
    std::span<const std::uint8_t> bytes_;
    const FileKind* kind_;
};

// Which of the instrument's file kinds a file can be, from its first bytes (header_size of
// them are enough) and its size, so that a walk passes over what is no arrangement file before
// it reads it whole; and whether it holds FAT volumes, the one answer to "is this a disk
// image?" that the commands and the page share.
enum class Identity : std::uint8_t {
    arrangement, // the arrangement file's header, and a layout that the size holds
    instrument,  // the instrument's magic, but not that: a file of another of its kinds (their
                 // headers of 88, 32 or 16 bytes share the magic), or an arrangement file that
                 // is damaged or cut short
    volume,      // a FAT volume from its first byte: a floppy image (from the first bytes
                 // alone, maybe the first floppy of a raw stick)
    raw_stick,   // floppies back to back at a stride (identify of a device says which)
    partitioned_stick, // a floppy to each partition of an MBR or a GPT
    hfe,               // an HFE disk: a floppy's tracks as bit cells, by its signature
    foreign,           // none of these
};
Identity identify(std::span<const std::uint8_t> start, std::uint64_t size);
inline Identity identify(std::span<const std::uint8_t> bytes) {
    return identify(bytes, bytes.size());
}

// What a whole device holds: its identity, and for a stick its layout (the stride and where
// slot 0 begins, or the partitions), found by reading only the boot sectors it needs.
struct Identified {
    Identity identity = Identity::foreign;
    StickLayout layout;
};
Identified identify(Device& device);

} // namespace instrument
