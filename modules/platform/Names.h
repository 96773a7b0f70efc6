#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace conduit::inline platform {

// Collections of texts (identifiers, entity names, keys). All can be searched with a string_view.
using Names = std::vector<std::string>;
using NameSet = std::set<std::string, std::less<>>;
template <class T>
using NameMap = std::map<std::string, T, std::less<>>;

// Hashes any text, so that an unordered map can be searched with a string_view.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
// For many names that are looked up one at a time and never listed in order: a lookup costs one hash instead of a
// comparison of long, often alike texts at every level of a tree.
template <class T>
using UnorderedNameMap = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;
using UnorderedNameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

inline bool contains(const Names& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// What the map holds under the name, or null.
template <class Map>
auto* lookUp(Map& map, std::string_view name) {
  const auto found = map.find(name);
  return found == map.end() ? nullptr : &found->second;
}

template <class T>
Names keysOf(const NameMap<T>& map) {
  Names keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

}  // namespace conduit::inline platform
