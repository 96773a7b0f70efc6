#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/Export.h"
#include "platform/Value.h"

namespace conduit::inline platform {

CONDUIT_EXPORT std::string describeAddress(const void* address);

// The text that stands for anything in a log: its own `description()`, a Value's, the elements of a collection, what a
// pointer or an optional holds ("(null)" for nothing), and failing all that, its address.
template <class T>
std::string describe(const T& thing) {
  if constexpr (std::is_null_pointer_v<T>) {
    return "(null)";
  } else if constexpr (requires { thing.description(); }) {
    return std::string(thing.description());
  } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    return thing ? std::string(thing) : "(null)";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(thing));
  } else if constexpr (std::is_base_of_v<std::exception, T>) {
    return thing.what();
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<std::int64_t>(thing));
  } else if constexpr (std::is_same_v<T, ByteView>) {
    return Value(Bytes(thing.begin(), thing.end())).description();
  } else if constexpr (std::is_convertible_v<T, const void*> && std::is_void_v<std::remove_pointer_t<T>>) {
    return describeAddress(thing);
  } else if constexpr (requires { *thing, static_cast<bool>(thing); }) {
    return thing ? describe(*thing) : "(null)";
  } else if constexpr (std::is_convertible_v<const T&, Value>) {
    return Value(thing).description();
  } else if constexpr (requires { thing.first, thing.second; }) {
    return describe(thing.first) + " = " + describe(thing.second);
  } else if constexpr (requires { std::begin(thing); }) {
    std::string text;
    for (const auto& element : thing) text += (text.empty() ? "" : ", ") + describe(element);
    return "(" + text + ")";
  } else {
    return describeAddress(&thing);
  }
}

// One argument of a format: a number, or the description of anything else.
class CONDUIT_EXPORT FormatArgument {
 public:
  using Content = std::variant<std::int64_t, double, std::string>;

  template <class T>
  FormatArgument(const T& argument) {
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
      _content = static_cast<std::int64_t>(argument);
    } else if constexpr (std::is_floating_point_v<T>) {
      _content = static_cast<double>(argument);
    } else {
      _content = describe(argument);
    }
  }

  const Content& content() const { return _content; }

 private:
  Content _content;
};

// Any thread may call it.
CONDUIT_EXPORT std::string formatArguments(std::string_view format, std::initializer_list<FormatArgument> arguments);

// printf with "%@" for any argument. The argument's type decides how it is read, so no format can misread one; a
// placeholder without an argument gives "(null)". Text from outside belongs in an argument, never in the format.
template <class... Arguments>
std::string formatText(std::string_view format, const Arguments&... arguments) {
  return formatArguments(format, {FormatArgument(arguments)...});
}

}  // namespace conduit::inline platform
