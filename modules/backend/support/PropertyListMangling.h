#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/Value.h"

// Readable XML property-list text for trees that hold calendar dates with their zones and URLs, which a property list
// cannot: each such value travels as a small dictionary that names its type under "_MRVType", and is rebuilt on
// reading. Offered to the host and to plug-ins. Any thread may call these.
namespace conduit::inline support {

inline constexpr char MangledTypeKey[] = "_MRVType";
inline constexpr char MangledCalendarDateType[] = "FqCalendarDate";
inline constexpr char MangledURLType[] = "FqURL";

// The tree's XML property-list text, dates and URLs tagged. A tree holding anything else that a property list cannot
// hold (a set, a time zone) is the caller's mistake.
std::string vtl_nicePList(const Value& tree);

// The tree of a text written by vtl_nicePList, its dates and URLs rebuilt. Absent for a text that is no property list,
// is nested deeper than PropertyListMaximumDepth, or holds a tagged dictionary that does not rebuild. A property list
// that is not a dictionary comes back as it is.
Value vtl_dictionaryFromNiceString(std::string_view text);

// Dictionaries and arrays rebuilt around the function's answer for every other value.
Value vtl_deepMap(const Value& tree, const std::function<Value(const Value&)>& function);

// A date or a URL as its tagged dictionary; any other value as it is.
Value _vtl_manglePlistForEncoding(const Value& value);
// A tree with its tagged dictionaries rebuilt, at any depth; absent when one of them does not rebuild.
Value _vtl_manglePlistForDecoding(const Value& tree);

}  // namespace conduit::inline support
