/*
 * Holds the rows that link a context key to its effect, and the checks that a replacement table
 * must pass before it takes the place of a built-in one. A codec adds its rows first;
 * `applyContext` then walks the context and runs the matching row for each key.
 */
#include "backend/synchro/vobject/CodecSettings.h"

#include <algorithm>

#include "backend/support/Log.h"
#include "platform/Text.h"

namespace conduit::vobject {

void SettingsTable::add(std::string key, Apply apply) { _rows.emplace_back(std::move(key), std::move(apply)); }

void SettingsTable::addTable(const std::string& key, Replace replace) {
  add(key, [key, replace = std::move(replace)](const Value& value) {
    if (!replace(value)) QVL_LOG("Table ignored, not of its shape: %@ -> %@", key, value);
  });
}

std::optional<std::size_t> indexOfName(const Names& names, std::string_view name, bool lenient) {
  // For "UTF-8 " the last other character is at 4, so 5 are kept. For blanks alone the search
  // gives npos, and adding 1 wraps to 0: the name becomes empty and matches an empty entry.
  if (lenient) name = name.substr(0, name.find_last_not_of(" \t") + 1);
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (lenient ? equalsIgnoringASCIICase(names[index], name) : names[index] == name) return index;
  }
  return std::nullopt;
}

std::optional<Names> namesTable(const Value& value) {
  if (!value.array()) return std::nullopt;
  Names names = value.names();
  // A differing count means that some element gave no name; the table is refused whole, as its
  // entries are found by index.
  if (names.size() != value.elements().size()) return std::nullopt;
  return names;
}

std::optional<NameMap<std::string>> textsTable(const Value& value) {
  if (!value.dictionary()) return std::nullopt;
  NameMap<std::string> table;
  for (const auto& [key, entry] : value.entries()) {
    if (!entry.text()) return std::nullopt;
    table.emplace(key, *entry.text());
  }
  return table;
}

bool distinctNamesOf(const Names& names, const Names& allowed) {
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (!contains(allowed, names[index])) return false;
    // Searches only the names before this one: in A, B, A the third is found at 0, so the list is
    // refused.
    if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(index), names[index]) !=
        names.begin() + static_cast<std::ptrdiff_t>(index)) {
      return false;
    }
  }
  return true;
}

void SettingsTable::applyContext(const Dictionary& context) const {
  if (context.empty()) return;
  QVL_LOG("Called with context: %@", context);
  for (const auto& entry : context) {
    // The first row with the key wins; a later row added under the same key is not reached.
    const auto row =
        std::find_if(_rows.begin(), _rows.end(), [&](const auto& candidate) { return candidate.first == entry.first; });
    if (row == _rows.end()) {
      QVL_LOG("KVC ignored: %@ -> %@", entry.first, entry.second);
      continue;
    }
    row->second(entry.second);
  }
}

}  // namespace conduit::vobject
