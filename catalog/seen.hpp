// What a scan records of a file's bytes, apart from SQLite: the commands' scan and the page
// (web/page_catalog.cpp) make it with this code alone, so that both record an arrangement by the
// same content, name and fields.
#pragma once

#include "catalog/catalog.hpp"
#include "instrument/arrangement_file.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace catalog {

std::vector<Placement> placements_of(const instrument::ArrangementFile& file);

// A file's record from its bytes: their digest and, for an arrangement file, its arrangements.
SeenFile seen_file(std::string address, std::int64_t volume, const Stamp& stamp,
                   std::span<const std::uint8_t> bytes);

// A source's fingerprint: the SHA-256 of its first 64 KiB (of first, which may hold more).
inline constexpr std::size_t fingerprint_size = std::size_t{64} << 10;
std::string source_fingerprint(std::span<const std::uint8_t> first);

} // namespace catalog
