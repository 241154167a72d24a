// The commands' inputs: a path or "-" for standard input, read through its stream where it can
// seek, or read whole into memory, a pipe no further than a limit.
#pragma once

#include "instrument/source.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Input that cannot seek is read whole into memory, up to the library's one limit.
inline constexpr std::size_t pipe_limit = instrument::stream_limit;

// An input named on the command line, "-" for standard input. It is closed when it goes;
// standard input stays open.
class InputFile {
  public:
    explicit InputFile(std::string_view path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Null when it could not be opened; error() is the errno then.
    std::FILE* stream() const { return stream_; }
    int error() const { return error_; }
    void close();

  private:
    std::FILE* stream_ = nullptr;
    bool owned_ = false;
    int error_ = 0;
};

// A regular file or a block device: input that is read through its stream as it stands.
bool can_seek(std::FILE* stream);

// Held in chunks, so that nothing is copied while it grows and an input over the limit is
// refused holding no more than the limit and one chunk. A chunk is large enough for the
// allocator to map it apart, so each one goes back to the system as soon as it is copied out.
class Slurp {
  public:
    static constexpr std::size_t chunk_size = std::size_t{1} << 20;

    // Reads all of stream, or stops once more than limit bytes have arrived. 0, or the errno of
    // a failed read, or ENOMEM when memory runs out.
    int read(std::FILE* stream, std::size_t limit);
    std::size_t size() const { return size_; }
    // Copies the size() bytes to into, releasing each chunk once it is copied.
    void move_to(std::uint8_t* into);

  private:
    std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
    std::size_t size_ = 0;
};

struct Read {
    int error = 0;          // the errno of a failed read, ENOMEM when memory runs out
    bool too_large = false; // more than the limit arrived, and nothing is kept
    bool shrank = false;    // a regular file ended before its size: it was cut while read

    // The line that says why the input at path was not read, empty when it was.
    std::string line(std::string_view path) const;
};

// An input that cannot seek and holds more than pipe_limit bytes.
std::string too_large_line(std::string_view path);

// What an input still holds, from where its stream stands, in memory of its own. A regular
// file is read whole, into room made for its size once; anything else (a pipe, a terminal, a
// device) in chunks, and refused once more than limit bytes have arrived. Read by default, not
// mapped: a mapped file that shrinks under a reader kills it at the first page that is gone,
// unless the reader maps it through map() below.
class Input {
  public:
    Read read(std::FILE* stream, std::size_t limit = pipe_limit);
    std::string_view bytes() const;

    // As read, but a regular file is mapped rather than copied, for a reader that makes
    // nothing of the bytes until it has seen them all: a mapped file that shrinks reads as
    // zeros from where it ends instead of killing the process, and shrank() then says so.
    // One input at a time is mapped.
    Read map(std::FILE* stream, std::size_t limit = pipe_limit);
    bool shrank() const;

    Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input();

  private:
    Read read_regular(std::FILE* stream, std::size_t expected);
    Read read_chunks(std::FILE* stream, std::size_t limit);

    class Mapping;
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::unique_ptr<Mapping> mapped_;
};

} // namespace cli
