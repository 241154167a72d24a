// The two ways through SHA-256's rounds, apart so that a test can hold each to the other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace instrument::detail {

using Sha256State = std::array<std::uint32_t, 8>;

// count blocks of 64 bytes at data into state, by the standard's rounds on any processor.
void sha256_portable_blocks(Sha256State& state, const std::uint8_t* data, std::size_t count);

// The same through the processor's own SHA instructions; false, having done nothing, where it
// has none.
bool sha256_processor_blocks(Sha256State& state, const std::uint8_t* data, std::size_t count);

} // namespace instrument::detail
