/*
 * Turns value trees into property-list text and back. On the way out, vtl_deepMap replaces each
 * date and URL by a tagged dictionary before the writer sees the tree. On the way in, the text is
 * parsed first and decode then rebuilds the tagged dictionaries. Decoding has its own recursion,
 * because vtl_deepMap never shows its function a dictionary and has no way to report failure.
 */
#include "backend/support/PropertyListMangling.h"

#include <optional>

#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "platform/PropertyList.h"

namespace conduit::inline support {
namespace {

// Writing and reading share this format, so changing it can make dates in existing texts
// unreadable. It has no field for fractions of a second, which are lost.
constexpr std::string_view DateFormat = "%d/%m/%Y %H:%M:%S %Z";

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
    // The key alone marks a dictionary as tagged, whatever its value, and its entries are not
    // decoded further.
    if (dictionary->contains(MangledTypeKey)) return unmangle(*dictionary);
    Dictionary decoded;
    for (const auto& [key, value] : *dictionary) {
      std::optional<Value> entry = decode(value);
      // One entry that does not rebuild gives up the whole tree, so a caller never gets a partly
      // decoded one.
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
  // The answer is not walked again, so a tagged dictionary made here is not itself mapped.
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
  // The reader refuses nesting deeper than PropertyListMaximumDepth, which also bounds the decoding below.
  Error error;
  Value parsed = readPropertyList(text, error);
  if (parsed.isAbsent()) {
    QVL_LOG("cannot parse data: %@", error);
    return {};
  }
  // An array at the root returns with its tagged dictionaries still in place. A lone date was
  // written as a tagged dictionary, so it passes this test and comes back as a date.
  if (!parsed.dictionary()) {
    QVL_LOG("not a dictionary");
    return parsed;
  }
  return _vtl_manglePlistForDecoding(parsed);
}

}  // namespace conduit::inline support
