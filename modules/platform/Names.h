#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace conduit::inline platform {

// Collections of texts (identifiers, entity names, keys). All can be searched with a string_view.
using Names = std::vector<std::string>;
using NameSet = std::set<std::string, std::less<>>;
template <class T>
using NameMap = std::map<std::string, T, std::less<>>;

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
