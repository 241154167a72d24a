// Input that cannot seek (a pipe, a FIFO, a terminal), read whole into memory for the commands
// that need all of it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace arrdump {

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

} // namespace arrdump
