// The document's own members, for both directions: arr2json writes them in this order, json2arr
// accepts exactly these. The members of the header, the arrangements, their tracks and velocity
// windows are the library's fields (instrument/fields.hpp). docs/arrangement.schema.json
// describes them all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace arrjson::detail {

enum class Member : std::uint8_t { path, header, names, arrangements, gap, tail, source, error };

inline constexpr std::array<std::string_view, 8> member_names = {
    "path", "header", "names", "arrangements", "gap", "tail", "source", "error"};
static_assert(member_names.size() == static_cast<std::size_t>(Member::error) + 1);

// The members of source: the size and SHA-256 of the bytes that the document was made from.
inline constexpr std::string_view source_size = "size";
inline constexpr std::string_view source_sha256 = "sha256";

constexpr std::string_view name_of(Member member) {
    return member_names[static_cast<std::size_t>(member)];
}

} // namespace arrjson::detail
