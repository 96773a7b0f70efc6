/*
 * Decodes and encodes UTF-8 and builds on that to measure, cut and trim text, next to byte-wise
 * splitting, joining and replacing, ASCII case, number reading and sorting. sequenceLength judges
 * whether a sequence is well formed; nextCharacter turns its refusal into a replacement character
 * and a step of one byte, so the loops built on it always advance, even through malformed text.
 * Functions that return a string_view point into the caller's text, which must outlive the result.
 * Sorting goes through ICU collators that all threads share, and falls back to byte order when
 * they are not available.
 */
#include "platform/Text.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <array>
#include <limits>
#include <memory>

namespace conduit::inline platform {
namespace {

constexpr char32_t ReplacementCharacter = 0xFFFD;

// Continuation bytes have the form 10xxxxxx, 0x80 to 0xBF.
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of a well-formed sequence at `position`, or 0. Overlong forms, surrogates and values past U+10FFFF are
// not well formed: each of their bytes then stands for one replacement character, as does a cut-off sequence.
std::size_t sequenceLength(std::string_view text, std::size_t position, char32_t& character) {
  // `position` must lie inside the text. When the result is 0, `character` may hold a half-decoded
  // value, so callers look at the length first.
  const auto lead = static_cast<unsigned char>(text[position]);
  std::size_t length = 0;
  // The smallest value that needs this many bytes, which exposes overlong forms: C0 80 decodes to
  // 0, below 0x80, and is refused.
  char32_t minimum = 0;
  if (lead < 0x80) {
    character = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, character = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, character = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, character = lead & 0x07;
  } else {
    // A continuation byte without a lead, or 0xF8 and above, starts no sequence.
    return 0;
  }
  // Must come before the loop, which reads `length` bytes without checking for the end.
  if (text.size() - position < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[position + i]);
    if (!isContinuation(byte)) return 0;
    // Each continuation byte adds six bits. C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
    character = (character << 6) | (byte & 0x3F);
  }
  // ED A0 80 decodes to 0xD800, a surrogate, and F4 90 80 80 to 0x110000, just past the last
  // character; both pass the byte tests above and are caught only here.
  const bool isSurrogate = character >= 0xD800 && character <= 0xDFFF;
  if (character < minimum || character > 0x10FFFF || isSurrogate) return 0;
  return length;
}

// From U+10000 on, UTF-16 needs a surrogate pair.
std::size_t utf16Units(char32_t character) { return character >= 0x10000 ? 2 : 1; }

bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads as atoi does, clamping to [minimum, maximum] instead of overflowing.
std::int64_t leadingIntegerClamped(std::string_view text, std::int64_t minimum, std::int64_t maximum) {
  // Leading spaces and one sign are skipped, and reading stops at the first other character: "
  // -12ab" gives -12. Without digits the result is 0.
  std::size_t position = 0;
  while (position < text.size() && isCSpace(text[position])) ++position;
  bool negative = false;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    negative = text[position] == '-';
    ++position;
  }
  // Accumulated towards the sign, so that the most negative number needs no special case.
  std::int64_t value = 0;
  for (; position < text.size() && isASCIIDigit(text[position]); ++position) {
    const int digit = text[position] - '0';
    if (negative) {
      // Tested before multiplying, so that the step itself cannot overflow. With the minimum of
      // int and value -214748364, digit 8 is still accepted and gives -2147483648, while for digit
      // 9 the bound is -214748363 and the minimum is returned.
      if (value < (minimum + digit) / 10) return minimum;
      value = value * 10 - digit;
    } else {
      if (value > (maximum - digit) / 10) return maximum;
      value = value * 10 + digit;
    }
  }
  return value;
}

std::unique_ptr<icu::Collator> makeCollator(Collation options) {
  // ICU calls do nothing once the status holds a failure, so the one check at the end covers every
  // attribute set on the way. The root locale makes the order independent of the user's settings.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !collator) return nullptr;
  // Primary strength compares base letters only; case is brought back as a level of its own where it still counts.
  if (options.ignoresDiacritics) {
    collator->setStrength(icu::Collator::PRIMARY);
    if (!options.ignoresCase) collator->setAttribute(UCOL_CASE_LEVEL, UCOL_ON, status);
  } else {
    // Secondary strength tells accents apart but not case; tertiary tells both apart.
    collator->setStrength(options.ignoresCase ? icu::Collator::SECONDARY : icu::Collator::TERTIARY);
  }
  // Compares runs of digits by their value, so that "file2" sorts before "file10".
  if (options.numeric) collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  return U_SUCCESS(status) ? std::move(collator) : nullptr;
}

std::size_t collatorIndex(Collation options) {
  // These bits must match those collatorFor decodes when it fills the array: ignoring case with
  // numeric order is 1 + 4 = 5.
  return (options.ignoresCase ? 1 : 0) | (options.ignoresDiacritics ? 2 : 0) | (options.numeric ? 4 : 0);
}

// One collator for each combination of options, made together on first use. Comparing is a const operation on an ICU
// collator, which any number of threads may share.
const icu::Collator* collatorFor(Collation options) {
  // An entry that could not be made stays null and is not tried again.
  static const auto collators = [] {
    std::array<std::unique_ptr<icu::Collator>, 8> made;
    for (std::size_t index = 0; index < made.size(); ++index)
      made[index] = makeCollator(
          {.ignoresCase = (index & 1) != 0, .ignoresDiacritics = (index & 2) != 0, .numeric = (index & 4) != 0});
    return made;
  }();
  return collators[collatorIndex(options)].get();
}

}  // namespace

bool isASCII(std::string_view text) {
  // The cast matters where char is signed: 0xC3 would be negative there and pass as ASCII.
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool isValidUTF8(std::string_view text) {
  char32_t character = 0;
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t length = sequenceLength(text, position, character);
    // Asks sequenceLength directly, because nextCharacter would make a bad byte look like a U+FFFD
    // that is really in the text.
    if (length == 0) return false;
    position += length;
  }
  return true;
}

char32_t nextCharacter(std::string_view text, std::size_t& position) {
  char32_t character = 0;
  const std::size_t length = sequenceLength(text, position, character);
  if (length == 0) {
    // Skips only the one byte, so a valid character right after a bad byte is still found.
    // `position` must be inside the text on entry.
    ++position;
    return ReplacementCharacter;
  }
  position += length;
  return character;
}

void appendCharacter(std::string& text, char32_t character) {
  // Keeps what is appended well formed whatever value comes in.
  if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) character = ReplacementCharacter;
  if (character < 0x80) {
    text += static_cast<char>(character);
  } else if (character < 0x800) {
    text += static_cast<char>(0xC0 | (character >> 6));
    text += static_cast<char>(0x80 | (character & 0x3F));
  } else if (character < 0x10000) {
    // U+20AC splits into 2, 2 and 0x2C and becomes E2 82 AC.
    text += static_cast<char>(0xE0 | (character >> 12));
    text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (character & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (character >> 18));
    text += static_cast<char>(0x80 | ((character >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (character & 0x3F));
  }
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  // A malformed byte counts as one unit, like the replacement character it stands for.
  for (std::size_t position = 0; position < text.size();) units += utf16Units(nextCharacter(text, position));
  return units;
}

std::string_view utf16Prefix(std::string_view text, std::size_t maxUnits) {
  std::size_t units = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t next = position;
    units += utf16Units(nextCharacter(text, next));
    // `position` has not moved yet, so a character that does not fit is left out whole: "a"
    // followed by U+1F600, cut to 2 units, gives "a".
    if (units > maxUnits) break;
    position = next;
  }
  return text.substr(0, position);
}

std::string_view trimmed(std::string_view text, const CharacterSet& set) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!set.contains(nextCharacter(text, next))) break;
    start = next;
  }
  // A last byte below 0x80 is a character of its own however the bytes before it read: kept, it ends the text, and
  // most texts end so.
  if (const auto last = static_cast<unsigned char>(text.empty() ? 0 : text.back());
      start < text.size() && last < 0x80 && !set.contains(last))
    return text.substr(start);
  // Walking forwards keeps the end on a character boundary without decoding backwards.
  std::size_t end = start;
  // `end` moves only past characters that are kept, so inner ones of the set survive: " a b " has
  // start 1 and end 4, giving "a b". If all was trimmed, the loop does not run and the result is
  // empty.
  for (std::size_t position = start; position < text.size();)
    if (!set.contains(nextCharacter(text, position))) end = position;
  return text.substr(start, end - start);
}

Names split(std::string_view text, std::string_view separator) {
  // An empty separator would be found at every position without moving `start`, and the loop would
  // not end.
  if (separator.empty()) return {std::string(text)};
  Names parts;
  std::size_t start = 0;
  for (std::size_t found; (found = text.find(separator, start)) != std::string_view::npos;) {
    parts.emplace_back(text.substr(start, found - start));
    start = found + separator.size();
  }
  // Added even when empty, so there is one part more than separators: "a,,b" gives "a", "" and
  // "b", and an empty text gives one empty part.
  parts.emplace_back(text.substr(start));
  return parts;
}

std::string join(const Names& parts, std::string_view separator) {
  std::string joined;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    // Goes by the index, not by whether `joined` is empty, so that an empty first part still gets
    // its separator and join undoes split.
    if (index > 0) joined += separator;
    joined += parts[index];
  }
  return joined;
}

std::string replaceAll(std::string_view text, std::string_view target, std::string_view replacement) {
  // As in split, an empty target would loop for ever.
  if (target.empty()) return std::string(text);
  std::string result;
  std::size_t start = 0;
  for (std::size_t found; (found = text.find(target, start)) != std::string_view::npos;) {
    result.append(text.substr(start, found - start)).append(replacement);
    // The search goes on in the original text, so a replacement that contains the target is not
    // replaced again.
    start = found + target.size();
  }
  return result.append(text.substr(start));
}

std::string uppercaseASCII(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = toUpperASCII(c);
  return result;
}

std::string lowercaseASCII(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = toLowerASCII(c);
  return result;
}

bool equalsIgnoringASCIICase(std::string_view left, std::string_view right) {
  // Also keeps the index within both texts below.
  if (left.size() != right.size()) return false;
  for (std::size_t index = 0; index < left.size(); ++index)
    if (toLowerASCII(left[index]) != toLowerASCII(right[index])) return false;
  return true;
}

int leadingInteger(std::string_view text) {
  // The cast loses nothing, as the value is already clamped to the range of int: "99999999999"
  // gives 2147483647.
  return static_cast<int>(
      leadingIntegerClamped(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::int64_t leadingInteger64(std::string_view text) {
  return leadingIntegerClamped(text, std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max());
}

std::weak_ordering collate(std::string_view left, std::string_view right, Collation options) {
  const icu::Collator* collator = collatorFor(options);
  // Without ICU's data every text would be equal; byte order at least keeps sorting stable and total.
  if (!collator) return left <=> right;
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result =
      collator->compareUTF8(icu::StringPiece(left.data(), static_cast<int32_t>(left.size())),
                            icu::StringPiece(right.data(), static_cast<int32_t>(right.size())), status);
  if (U_FAILURE(status)) return left <=> right;
  if (result == UCOL_LESS) return std::weak_ordering::less;
  // The ordering is weak because equivalent texts may differ in their bytes, as "a" and "A" do
  // when case is ignored.
  return result == UCOL_GREATER ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

}  // namespace conduit::inline platform
