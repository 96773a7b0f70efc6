#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The three lowest floors (platform, api, support) are the vocabulary of all the others. Their namespaces are inline,
// so that their names need no qualifier anywhere inside `conduit`.
namespace conduit::inline platform {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The same bytes under another type; nothing is decoded or checked.
inline std::string_view asChars(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
inline ByteView asBytes(std::string_view chars) {
  return {reinterpret_cast<const std::uint8_t*>(chars.data()), chars.size()};
}
inline Bytes toBytes(std::string_view chars) { return {chars.begin(), chars.end()}; }

}  // namespace conduit::inline platform
