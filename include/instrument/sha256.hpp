// SHA-256 (FIPS 180-4) of a file's bytes: the fingerprint that archivists and sha256sum give
// a file, so that a document or a catalogue can name the exact bytes it was made from.
#pragma once

#include "instrument/standard.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace instrument {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of bytes given in pieces, as they are read; the same whatever the pieces.
class Sha256 {
  public:
    Sha256& add(std::span<const std::uint8_t> bytes);
    // The digest of everything added, which ends the object's use.
    Sha256Digest finish();

  private:
    void blocks(const std::uint8_t* data, std::size_t count);

    std::array<std::uint32_t, 8> state_ = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                           0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
    std::array<std::uint8_t, 64> pending_{}; // the start of a block not yet complete
    std::size_t pending_size_ = 0;
    std::uint64_t total_ = 0; // bytes added
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);

// A digest in the 64 lower-case hexadecimal digits that sha256sum prints.
std::string sha256_text(const Sha256Digest& digest);

} // namespace instrument
