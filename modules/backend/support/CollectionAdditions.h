#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Names.h"
#include "platform/Value.h"

// What the conduit adds to arrays, sets and dictionaries of values: walks with a function that may stop early, maps
// that leave out what a function does not answer, and key slices. Plain loops are range-for; a walk over a
// dictionary's keys that may change the dictionary takes a snapshot of the keys first, as noted.
// Work on the caller's thread; a collection must not change while a walk over it that takes no snapshot runs.
namespace conduit::inline support {

// Keys in a collection: names, a set of names, or a value holding an array or a set of texts.
bool containsKey(const Names& keys, std::string_view key);
bool containsKey(const NameSet& keys, std::string_view key);
bool containsKey(const Value& keys, std::string_view key);

// The function's answers in order, without the absent ones.
template <class Function>  // Value(const Value& element)
Array kyv_map(const Array& array, Function function) {
  Array results;
  for (const Value& element : array) {
    Value result = function(element);
    if (result.isPresent()) results.push_back(std::move(result));
  }
  return results;
}

template <class Function>  // void(const Value& element, std::size_t index)
void kyv_iter(const Array& array, Function function) {
  for (std::size_t index = 0; index < array.size(); ++index) function(array[index], index);
}

template <class Function>  // void(const Value& member)
void kyv_iter(const Set& set, Function function) {
  for (const Value& member : set.members()) function(member);
}

// Walks a snapshot of the keys, so the function may change the dictionary: a key removed before it is reached is still
// visited, with an absent value.
template <class Function>  // void(const std::string& key, const Value& value)
void kyv_iter(const Dictionary& dictionary, Function function) {
  for (const std::string& key : dictionary.keys()) function(key, dictionary[key]);
}

// Stops at the first false, which it answers; true for an empty collection.
template <class Function>  // bool(const Value& element, std::size_t index)
bool kyv_iterWhileTrue(const Array& array, Function function) {
  for (std::size_t index = 0; index < array.size(); ++index)
    if (!function(array[index], index)) return false;
  return true;
}

template <class Function>  // bool(const Value& member)
bool kyv_iterWhileTrue(const Set& set, Function function) {
  for (const Value& member : set.members())
    if (!function(member)) return false;
  return true;
}

template <class Function>  // bool(const std::string& key, const Value& value)
bool kyv_iterWhileTrue(const Dictionary& dictionary, Function function) {
  for (const auto& [key, value] : dictionary)
    if (!function(key, value)) return false;
  return true;
}

template <class Function>  // bool(const Value& element, std::size_t index)
bool conjunction(const Array& array, Function function) {
  return kyv_iterWhileTrue(array, function);
}

// Stops at the first true, which it answers; false for an empty array.
template <class Function>  // bool(const Value& element, std::size_t index)
bool disjunction(const Array& array, Function function) {
  return !kyv_iterWhileTrue(array, [&](const Value& element, std::size_t index) { return !function(element, index); });
}

template <class Function>  // bool(const Value& member)
Set choose(const Set& set, Function function) {
  Set chosen;
  for (const Value& member : set.members())
    if (function(member)) chosen.insert(member);
  return chosen;
}

// The first present answer, or absent.
template <class Function>  // Value(const std::string& key, const Value& value)
Value kyv_find(const Dictionary& dictionary, Function function) {
  for (const auto& [key, value] : dictionary) {
    Value found = function(key, value);
    if (found.isPresent()) return found;
  }
  return {};
}

// From the last element backwards, removes elements while the function answers true. Answers the last answer, true
// for an empty array.
template <class Function>  // bool(const Value& element)
bool unqueueWhileTrue(Array& array, Function function) {
  std::size_t kept = array.size();
  bool answer = true;
  while (kept > 0 && (answer = function(array[kept - 1]))) --kept;
  array.erase(array.begin() + static_cast<std::ptrdiff_t>(kept), array.end());
  return answer;
}

// In key order, removes entries while the function answers true.
template <class Function>  // bool(const std::string& key, const Value& value)
bool unqueueWhileTrue(Dictionary& dictionary, Function function) {
  for (const std::string& key : dictionary.keys()) {
    if (!function(key, dictionary[key])) return false;
    dictionary.remove(key);
  }
  return true;
}

Set allUniqueValues(const Dictionary& dictionary);
// Each text value mapped to its key; of keys that share a value, the last in key order wins. Only texts can be keys,
// so entries of other values are left out.
Dictionary vtl_invertDico(const Dictionary& dictionary);
// The values of the keys, in their order. A key without a value is the caller's mistake: an invalid-argument exception.
Array vtl_map(const Dictionary& dictionary, const Names& keys);

namespace detail {
// Only the entries kept are copied: every record a phone sends is split in two this way.
template <class Keys>
Dictionary sliceOf(const Dictionary& dictionary, const Keys& keys, bool inKeys) {
  Dictionary slice;
  if constexpr (requires { keys.size(); })
    slice.reserve(inKeys ? std::min<std::size_t>(dictionary.size(), keys.size()) : dictionary.size());
  for (const auto& [key, value] : dictionary)
    if (containsKey(keys, key) == inKeys) slice.set(key, value);  // In key order, so each goes at the end.
  return slice;
}
}  // namespace detail

// The entries whose keys are, or are not, in the collection.
template <class Keys>
Dictionary vtl_slice(const Dictionary& dictionary, const Keys& keys) {
  return detail::sliceOf(dictionary, keys, true);
}

template <class Keys>
Dictionary vtl_complementSlice(const Dictionary& dictionary, const Keys& keys) {
  return detail::sliceOf(dictionary, keys, false);
}

// Keeps only the entries whose keys are in the collection; an absent collection keeps none.
template <class Keys>
void kyv_keepKeysFromCollection(Dictionary& dictionary, const Keys& keys) {
  dictionary.removeIf([&](const std::string& key, const Value&) { return !containsKey(keys, key); });
}

// The values of the keys that the mapping maps, under the keys it maps them to.
Dictionary vtl_remapKeys(const Dictionary& dictionary, const Dictionary& mapping);

// Whether, for every key, both dictionaries lack it or hold equal values.
bool isEqualToDictionary(const Dictionary& dictionary, const Dictionary& other, const Names& keys);

// A null value read as absent.
Value kyvObjectForKey(const Dictionary& dictionary, std::string_view key);

// Keeps the first of equal elements, in order.
void kyv_removeDuplicates(Array& array);

}  // namespace conduit::inline support
