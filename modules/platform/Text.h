#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/CharacterSet.h"
#include "platform/Export.h"
#include "platform/Names.h"

// Text is UTF-8 throughout. Where it is malformed all the same, each bad byte counts as one U+FFFD.
// Any thread may call these.
namespace conduit::inline platform {

CONDUIT_EXPORT bool isASCII(std::string_view text);
CONDUIT_EXPORT bool isValidUTF8(std::string_view text);

// The character at `position`, which must lie inside the text and moves past it.
CONDUIT_EXPORT char32_t nextCharacter(std::string_view text, std::size_t& position);
CONDUIT_EXPORT void appendCharacter(std::string& text, char32_t character);

// Phones limit their fields in UTF-16 units.
CONDUIT_EXPORT std::size_t utf16Length(std::string_view text);
// The longest beginning of at most that many units that splits no character.
CONDUIT_EXPORT std::string_view utf16Prefix(std::string_view text, std::size_t maxUnits);

CONDUIT_EXPORT std::string_view trimmed(std::string_view text,
                                        const CharacterSet& set = CharacterSet::whitespaceAndNewlines());
// Keeps empty parts: an empty text has one part.
CONDUIT_EXPORT Names split(std::string_view text, std::string_view separator);
CONDUIT_EXPORT std::string join(const Names& parts, std::string_view separator);
// Left to right; a replacement is not searched again.
CONDUIT_EXPORT std::string replaceAll(std::string_view text, std::string_view target, std::string_view replacement);

constexpr bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }
constexpr char toUpperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char toLowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// -1 for a character that is no hexadecimal digit.
constexpr int hexDigitValue(char c) {
  if (isASCIIDigit(c)) return c - '0';
  return toLowerASCII(c) >= 'a' && toLowerASCII(c) <= 'f' ? toLowerASCII(c) - 'a' + 10 : -1;
}
CONDUIT_EXPORT std::string uppercaseASCII(std::string_view text);
CONDUIT_EXPORT std::string lowercaseASCII(std::string_view text);
CONDUIT_EXPORT bool equalsIgnoringASCIICase(std::string_view left, std::string_view right);

// Reads as atoi does (blanks, a sign, digits up to the first other character, else 0), but saturates.
CONDUIT_EXPORT int leadingInteger(std::string_view text);
CONDUIT_EXPORT std::int64_t leadingInteger64(std::string_view text);

// Orders by the Unicode collation, the same in every locale.
struct CONDUIT_EXPORT Collation {
  bool ignoresCase = false;
  bool ignoresDiacritics = false;
  bool numeric = false;  // Runs of digits compare by their value.
};
CONDUIT_EXPORT std::weak_ordering collate(std::string_view left, std::string_view right, Collation options = {});

}  // namespace conduit::inline platform
