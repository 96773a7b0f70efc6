#include "backend/support/PropertyListMangling.h"

#include <algorithm>
#include <optional>

#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "platform/PropertyList.h"

namespace conduit::inline support {
namespace {

constexpr std::string_view DateFormat = "%d/%m/%Y %H:%M:%S %Z";

// How deep dictionaries and arrays nest in the text, found before the reader builds anything from it. Text that
// merely looks like a tag inside a comment can only make the answer larger, which errs on the safe side.
int containerDepth(std::string_view xml) {
  int depth = 0;
  int deepest = 0;
  for (std::size_t open = xml.find('<'); open != std::string_view::npos; open = xml.find('<', open + 1)) {
    const std::string_view tag = xml.substr(open + 1);
    const bool closing = tag.starts_with('/');
    const std::string_view name = closing ? tag.substr(1) : tag;
    if (!name.starts_with("dict") && !name.starts_with("array")) continue;
    const std::size_t end = tag.find('>');
    const bool empty = end != std::string_view::npos && end > 0 && tag[end - 1] == '/';
    if (closing)
      --depth;
    else if (!empty)
      deepest = std::max(deepest, ++depth);
  }
  return deepest;
}

std::optional<Value> unmangle(const Dictionary& tagged) {
  const std::string* type = tagged[MangledTypeKey].text();
  const std::string* date = tagged["date"].text();
  const std::string* url = tagged["value"].text();
  if (type && *type == MangledCalendarDateType && date) {
    if (std::optional<CalendarDate> parsed = CalendarDate::parse(*date, DateFormat)) return Value(*parsed);
    QVL_LOG("cannot read the date %@", *date);
    return std::nullopt;
  }
  if (type && *type == MangledURLType && url) return Value(URL(*url));
  QVL_LOG("cannot find class with name %@", tagged[MangledTypeKey]);
  return std::nullopt;
}

std::optional<Value> decode(const Value& tree) {
  if (const Dictionary* dictionary = tree.dictionary()) {
    if (dictionary->contains(MangledTypeKey)) return unmangle(*dictionary);
    Dictionary decoded;
    for (const auto& [key, value] : *dictionary) {
      std::optional<Value> entry = decode(value);
      if (!entry) return std::nullopt;
      decoded.set(key, std::move(*entry));
    }
    return Value(std::move(decoded));
  }
  if (const Array* array = tree.array()) {
    Array decoded;
    decoded.reserve(array->size());
    for (const Value& element : *array) {
      std::optional<Value> entry = decode(element);
      if (!entry) return std::nullopt;
      decoded.push_back(std::move(*entry));
    }
    return Value(std::move(decoded));
  }
  return tree;
}

}  // namespace

Value vtl_deepMap(const Value& tree, const std::function<Value(const Value&)>& function) {
  if (const Dictionary* dictionary = tree.dictionary()) {
    Dictionary mapped;
    for (const auto& [key, value] : *dictionary) mapped.set(key, vtl_deepMap(value, function));
    return mapped;
  }
  if (const Array* array = tree.array()) {
    Array mapped;
    mapped.reserve(array->size());
    for (const Value& element : *array) mapped.push_back(vtl_deepMap(element, function));
    return mapped;
  }
  return function(tree);
}

Value _vtl_manglePlistForEncoding(const Value& value) {
  if (const std::optional<CalendarDate> date = value.date())
    return Dictionary{{"date", date->descriptionWithCalendarFormat(DateFormat)},
                      {MangledTypeKey, MangledCalendarDateType}};
  if (const URL* url = value.url())
    return Dictionary{{"value", url->absoluteString()}, {MangledTypeKey, MangledURLType}};
  return value;
}

Value _vtl_manglePlistForDecoding(const Value& tree) { return decode(tree).value_or(Value()); }

std::string vtl_nicePList(const Value& tree) {
  const Value mangled = vtl_deepMap(tree, _vtl_manglePlistForEncoding);
  Error error;
  std::string text = writePropertyList(mangled, error);
  if (error) KYV_FAIL("cannot encode (%@)\n%@", error, mangled);
  return text;
}

Value vtl_dictionaryFromNiceString(std::string_view text) {
  if (containerDepth(text) > MaxMangledDepth) {
    QVL_LOG("cannot parse data: %@", "nested too deep");
    return {};
  }
  Error error;
  const Value parsed = readPropertyList(text, error);
  if (parsed.isAbsent()) {
    QVL_LOG("cannot parse data: %@", error);
    return {};
  }
  if (!parsed.dictionary()) {
    QVL_LOG("not a dictionary");
    return parsed;
  }
  return _vtl_manglePlistForDecoding(parsed);
}

}  // namespace conduit::inline support
