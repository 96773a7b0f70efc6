#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/Export.h"
#include "platform/Value.h"

namespace conduit::inline platform {

// A set of Unicode characters. Immutable.
class CONDUIT_EXPORT CharacterSet {
 public:
  CharacterSet() = default;
  explicit CharacterSet(std::string_view characters);
  static CharacterSet range(char32_t first, char32_t last);

  static const CharacterSet& decimalDigits();  // Of every script.
  static const CharacterSet& whitespace();     // Tab and the spaces, no line breaks.
  static const CharacterSet& whitespaceAndNewlines();

  bool contains(char32_t character) const;
  CharacterSet inverted() const;
  CharacterSet united(const CharacterSet& other) const;
  CharacterSet without(const CharacterSet& other) const;

  Value toValue() const;
  static std::optional<CharacterSet> fromValue(const Value& value);

  bool operator==(const CharacterSet&) const = default;

 private:
  // Ascending. Membership begins at the first character listed, ends before the second, begins again at the third...
  std::vector<char32_t> _boundaries;
};

}  // namespace conduit::inline platform
