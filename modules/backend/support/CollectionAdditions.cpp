#include "backend/support/CollectionAdditions.h"

#include <set>

#include "platform/Exception.h"

namespace conduit::inline support {

bool containsKey(const Names& keys, std::string_view key) { return contains(keys, key); }

bool containsKey(const NameSet& keys, std::string_view key) { return keys.contains(key); }

bool containsKey(const Value& keys, std::string_view key) {
  for (const Value& element : keys.elements())
    if (const std::string* text = element.text(); text && *text == key) return true;
  return false;
}

Set allUniqueValues(const Dictionary& dictionary) {
  Set values;
  for (const auto& entry : dictionary) values.insert(entry.second);
  return values;
}

Dictionary vtl_invertDico(const Dictionary& dictionary) {
  Dictionary inverse;
  for (const auto& [key, value] : dictionary)
    if (const std::string* text = value.text()) inverse.set(*text, key);
  return inverse;
}

Array vtl_map(const Dictionary& dictionary, const Names& keys) {
  Array values;
  values.reserve(keys.size());
  for (const std::string& key : keys) {
    const Value& value = dictionary[key];
    if (value.isAbsent()) raiseInvalidArgument("no value for the key %@", key);
    values.push_back(value);
  }
  return values;
}

Dictionary vtl_remapKeys(const Dictionary& dictionary, const Dictionary& mapping) {
  Dictionary remapped;
  for (const auto& [key, value] : dictionary)
    if (const std::string* newKey = mapping[key].text()) remapped.set(*newKey, value);
  return remapped;
}

bool isEqualToDictionary(const Dictionary& dictionary, const Dictionary& other, const Names& keys) {
  for (const std::string& key : keys)
    if (dictionary[key] != other[key]) return false;
  return true;
}

Value kyvObjectForKey(const Dictionary& dictionary, std::string_view key) {
  const Value& value = dictionary[key];
  return value.isNull() ? Value() : value;
}

void kyv_removeDuplicates(Array& array) {
  std::set<Value, std::less<>> seen;
  Array kept;
  kept.reserve(array.size());
  for (Value& element : array)
    if (seen.insert(element).second) kept.push_back(std::move(element));
  array = std::move(kept);
}

}  // namespace conduit::inline support
