/*
 * Edits, measures, compares and converts UTF-8 text with free functions that keep no state between
 * calls. The character-set functions walk the text through eachCharacter and so see whole
 * characters, while dotted names, escapes and tags are handled as plain bytes. A function that
 * returns an edited copy for a character set runs the in-place form on that copy. Hexadecimal
 * forms pass through bytes: text is encoded first, and digits become bytes before they are
 * decoded. Where a conversion can fail, an empty optional says so and the caller must test it.
 */
#include "backend/support/StringAdditions.h"

#include <algorithm>
#include <limits>

#include "backend/support/DataAdditions.h"
#include "backend/support/Log.h"
#include "platform/Graphemes.h"
#include "platform/Text.h"
#include "platform/UUID.h"

namespace conduit::inline support {
namespace {

// Phone descriptions give a modifier per character kind; no sane one reaches this, and the bound keeps the sum of
// many of them far inside 64 bits.
constexpr std::int64_t MaxLengthModifier = std::numeric_limits<std::int32_t>::max();

std::string replacingByte(std::string_view text, char from, char to) {
  std::string result(text);
  std::replace(result.begin(), result.end(), from, to);
  return result;
}

// Calls `visit` with each character and the bytes it stands on, which are kept as they are even where they are
// malformed.
template <class Visit>
void eachCharacter(std::string_view text, Visit visit) {
  // The loop has no step of its own: nextCharacter moves `position` past the character it reads,
  // and the loop ends only because of that.
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t start = position;
    const char32_t character = nextCharacter(text, position);
    visit(character, text.substr(start, position - start));
  }
}

// The beginning of at most `maximum` UTF-16 units, or the whole text for a negative maximum.
std::string_view cutTo(std::string_view text, std::int64_t maximum) {
  if (maximum < 0) return text;
  return graphemePrefix(text, static_cast<std::size_t>(maximum));
}

// Occurrences are counted in the text as first cut, whatever earlier modifiers did to the limit,
// so the order of the modifiers does not change the sum. A limit of 20, a modifier of -1 and a
// target found 3 times give 17.
std::int64_t applyModifier(const Value& modifier, std::string_view cut, std::int64_t maximum) {
  const std::string* target = modifier["stringModifier"].text();
  const std::int64_t delta = std::clamp(modifier["lengthModifier"].int64Value(), -MaxLengthModifier, MaxLengthModifier);
  if (!target || delta == 0) return maximum;
  const std::size_t count = occurrenceNb(cut, *target);
  if (count == 0) return maximum;
  maximum += delta * static_cast<std::int64_t>(count);
  QVL_LOG("Found %d occurrences of <%@> into <%@>, so now maxLen is %d", count, *target, cut, maximum);
  return maximum;
}

}  // namespace

std::string uniqueId() { return newUUID(); }

std::string uuidString() { return newUUID(); }

// The check is on the result, so a text that was malformed from the start gives nothing too,
// unless the replacement happens to mend it.
std::optional<std::string> _stringByReplacingChar(std::string_view text, char from, char to) {
  std::string result = replacingByte(text, from, to);
  if (!isValidUTF8(result)) return std::nullopt;
  return result;
}

// Needs no UTF-8 check: both bytes are ASCII and never occur inside a longer sequence. The two
// conversions are not exact inverses, for "com.a_b" becomes "com_a_b" and then "com.a.b".
std::string stringByConvertingToDottedName(std::string_view text) { return replacingByte(text, '_', '.'); }

std::string stringByConvertingToUnderscoredName(std::string_view text) { return replacingByte(text, '.', '_'); }

std::uint32_t unsignedIntValue(std::string_view text) {
  std::uint32_t value = 0;
  for (const char c : text) {
    if (!isASCIIDigit(c)) return 0;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// False for the empty text, so a caller that needs a number must test for emptiness as well, as
// guessedStringForDefaultString does.
bool containsNonDigitChar(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return !isASCIIDigit(c); });
}

// Encoding without an error is not enough, since a character may come back as another one. The
// comparison is by bytes, so even an equivalent but differently composed form counts as a change.
bool kyv_canReallyBeEncodedLosslessInEncoding(std::string_view text, Encoding encoding) {
  const std::optional<Bytes> encoded = encodeText(text, encoding);
  if (!encoded) return false;
  const std::optional<std::string> decoded = decodeText(*encoded, encoding);
  return decoded && *decoded == text;
}

void deleteCharactersFromSet(std::string& text, const CharacterSet& set) {
  std::string kept;
  eachCharacter(text, [&](char32_t character, std::string_view bytes) {
    if (!set.contains(character)) kept += bytes;
  });
  // The views handed to the lambda point into `text`, so it may be overwritten only once the walk
  // is over.
  text = std::move(kept);
}

// With '-' in the set and "+" as replacement, "a--b" becomes "a+b" when `oneReplacePerRange` is
// set and "a++b" when it is not. A run ends at the first character outside the set.
void replaceCharactersFromSet(std::string& text, const CharacterSet& set, std::string_view replacement,
                              bool oneReplacePerRange) {
  std::string result;
  bool inRun = false;
  eachCharacter(text, [&](char32_t character, std::string_view bytes) {
    const bool member = set.contains(character);
    if (!member)
      result += bytes;
    else if (!inRun || !oneReplacePerRange)
      result += replacement;
    inRun = member;
  });
  text = std::move(result);
}

std::string kyv_stringByRemovingCharactersFromSet(std::string_view text, const CharacterSet& set) {
  std::string copy(text);
  deleteCharactersFromSet(copy, set);
  return copy;
}

std::string kyv_stringByReplacingCharactersFromSet(std::string_view text, const CharacterSet& set,
                                                   std::string_view replacement, bool oneReplacePerRange) {
  std::string copy(text);
  replaceCharactersFromSet(copy, set, replacement, oneReplacePerRange);
  return copy;
}

std::size_t kyv_countOfCharactersFromSet(std::string_view text, const CharacterSet& set) {
  std::size_t count = 0;
  eachCharacter(text, [&](char32_t character, std::string_view) { count += set.contains(character) ? 1 : 0; });
  return count;
}

void interpretCRLF(std::string& text) { text = replaceAll(replaceAll(text, "\\r", "\r"), "\\n", "\n"); }

// The second cut starts from the first, so with a limit of 0 or more a positive modifier can only
// win back room that a negative one took. A negative limit is still the start of the sum: -1 and a
// modifier of 5 found twice give 9, while -1 without modifiers gives nothing.
std::optional<std::string> kyv_truncationToMaxLength(std::string_view text, std::int32_t maxLength,
                                                     const Array& modifiers) {
  std::int64_t maximum = maxLength;
  const std::string_view cut = cutTo(text, maximum);
  for (const Value& modifier : modifiers) maximum = applyModifier(modifier, cut, maximum);
  if (maximum < 1) return std::nullopt;
  return std::string(cutTo(cut, maximum));
}

std::size_t occurrenceNb(std::string_view text, std::string_view target) {
  // Without this test the loop below would never end, as an empty target is found again at the
  // same place.
  if (target.empty()) return 0;
  std::size_t count = 0;
  for (std::size_t found = text.find(target); found != std::string_view::npos;
       found = text.find(target, found + target.size()))
    ++count;
  return count;
}

std::weak_ordering caseInsensitiveDiacriticalCompare(std::string_view left, std::string_view right) {
  return collate(left, right, {.ignoresDiacritics = true});
}

bool isCaseInsensitiveDiacriticalEqualToString(std::string_view left, std::string_view right) {
  return std::is_eq(caseInsensitiveDiacriticalCompare(left, right));
}

std::weak_ordering kyvNumericalCompare(std::string_view left, std::string_view right) {
  return collate(left, right, {.numeric = true});
}

// Each test leaves a narrower case to the next: both names have content, then one has, then
// neither. "Anna" sorts before "  ", which sorts before "".
std::weak_ordering brivelCompare(std::string_view left, std::string_view right) {
  const std::string_view trimmedLeft = trimmed(left, CharacterSet::whitespace());
  const std::string_view trimmedRight = trimmed(right, CharacterSet::whitespace());
  if (!trimmedLeft.empty() && !trimmedRight.empty())
    return caseInsensitiveDiacriticalCompare(trimmedLeft, trimmedRight);
  if (!trimmedLeft.empty()) return std::weak_ordering::less;
  if (!trimmedRight.empty()) return std::weak_ordering::greater;
  // Neither has content: the empty name goes last, after names made of blanks.
  if (left.empty() && right.empty()) return std::weak_ordering::equivalent;
  if (left.empty()) return std::weak_ordering::greater;
  if (right.empty()) return std::weak_ordering::less;
  // Both are blank but not empty here. Their trimmed forms would be equal, so the blanks
  // themselves are compared.
  return caseInsensitiveDiacriticalCompare(left, right);
}

std::optional<std::string> kyv_convertToUTF8Hexa(std::string_view text) {
  if (text.size() >= MaxHexaConversionLength) return std::nullopt;
  return hexStringRepresentation(asBytes(text));
}

std::optional<std::string> kyv_stringFromUTF8HexaString(std::string_view hexadecimal) {
  if (hexadecimal.size() >= MaxHexaConversionLength) return std::nullopt;
  return stringWithHexString(hexadecimal);
}

std::string kyv_convertToUCS2Hexa(std::string_view text) {
  return hexStringRepresentation(encodeTextLossily(text, Encoding::UTF16BigEndian));
}

std::optional<std::string> kyv_stringFromUCS2HexaString(std::string_view hexadecimal) {
  const std::optional<Bytes> bytes = dataWithHexString(hexadecimal);
  if (!bytes) return std::nullopt;
  return decodeText(*bytes, Encoding::UTF16BigEndian);
}

std::optional<std::string> stringWithHexString(std::string_view hexadecimal) {
  const std::optional<Bytes> bytes = dataWithHexString(hexadecimal);
  if (!bytes) return std::nullopt;
  return asUTF8String(*bytes);
}

std::string hexStringRepresentation(std::string_view text) { return hexStringRepresentation(asBytes(text)); }

// substr throws for a start beyond the end, hence the clamp; a length that runs past the end is
// simply cut short. A wrong character still takes up a place: "1G" gives 1 * 16 + 0 = 16. Beyond
// eight digits only the last eight count. Use isCharacterHexAtIndex to tell a real 0 from a wrong
// character.
std::uint32_t hexValueInRange(std::string_view text, std::size_t location, std::size_t length) {
  std::uint32_t value = 0;
  for (const char c : text.substr(std::min(location, text.size()), length))
    value = value * 16 + static_cast<std::uint32_t>(std::max(hexDigitValue(c), 0));
  return value;
}

bool isCharacterHexAtIndex(std::string_view text, std::size_t index) {
  return index < text.size() && hexDigitValue(text[index]) >= 0;
}

void appendUnsignedChar(std::string& text, std::uint8_t code) {
  if (code != 0) appendCharacter(text, code);
}

std::string stringWithLossyASCIIConversion(std::string_view text) {
  return std::string(asChars(encodeTextLossily(text, Encoding::ASCII)));
}

std::optional<std::string> stringWithUTF8Conversion(std::string_view text) {
  return decodeText(asBytes(text), Encoding::ASCII);
}

// For the default "Calendar 2" with "Calendar" and "Calendar 2" in use, the base is "Calendar",
// the highest number is 2 and the result is "Calendar 3". The default's own number is dropped and
// not counted; only names in use raise the result. A default that is a lone number, or ends in 0,
// is kept whole as the base.
std::string guessedStringForDefaultString(std::string_view defaultName, const Names& usedNames) {
  if (usedNames.empty() || defaultName.empty()) return std::string(defaultName);
  Names parts = split(defaultName, " ");
  const std::string& last = parts.back();
  const bool endsWithNumber =
      parts.size() > 1 && !last.empty() && !containsNonDigitChar(last) && leadingInteger(last) > 0;
  // `last` refers into `parts` and must not be used after this.
  if (endsWithNumber) parts.pop_back();
  const std::string base = endsWithNumber ? join(parts, " ") : std::string(defaultName);

  std::int64_t highest = 0;
  for (const std::string& name : usedNames) {
    if (name == base) {
      // The bare base has no number to read and counts as 1, so the next name gets 2.
      highest = std::max<std::int64_t>(highest, 1);
      continue;
    }
    const Names around = split(name, base);
    if (around.size() == 2 && around[0].empty()) highest = std::max<std::int64_t>(highest, leadingInteger(around[1]));
  }
  if (highest == 0) return std::string(defaultName);
  return formatText("%@ %i", base, highest + 1);
}

std::string prettyPrintKeepCR(std::string_view text, bool keepCR) {
  std::string result;
  if (keepCR) {
    // Line feeds go first; otherwise the ones that the carriage returns bring in would be escaped
    // as well.
    result = replaceAll(replaceAll(text, "\n", "\\n\n"), "\r", "\\r\n");
    // A CR LF pair has become two broken lines by now; this joins them, so that the pair breaks
    // the line once.
    result = replaceAll(result, "\\r\n\\n\n", "\\r\\n\n");
  } else {
    result = replaceAll(replaceAll(text, "\n", "\\n"), "\r", "\\r");
  }
  const struct {
    const char* character;
    const char* escape;
  } named[] = {{"\x1b", "\\e"}, {"\a", "\\a"}, {"\b", "\\b"}, {"\f", "\\f"}, {"\t", "\\t"}};
  for (const auto& [character, escape] : named) result = replaceAll(result, character, escape);

  std::string visible;
  for (const char c : result) {
    // Without the unsigned type, bytes of 0x80 and above could be negative, fall below 32 and
    // break up every non-ASCII character.
    const auto code = static_cast<unsigned char>(c);
    if (code < 32 && c != '\n')
      visible += formatText("\\%d", code);
    else
      visible += c;
  }
  return visible;
}

std::string prettyPrint(std::string_view text) { return prettyPrintKeepCR(text, true); }

// "<p>A</p><p>B</p>" becomes "A" and "B" with one line break between them; the last closing tag
// has nothing after it and is just erased. `position` stays put after an edit, because the text
// behind it has moved up. Entities such as "&amp;" are left alone.
std::string kyv_stringByRemovingHTMLTags(std::string_view text) {
  std::size_t position = text.find('<');
  if (position == std::string_view::npos) return std::string(text);
  std::string result(text);
  constexpr std::string_view ParagraphEnd = "</p>";
  for (; (position = result.find('<', position)) != std::string::npos;) {
    if (result.compare(position, ParagraphEnd.size(), ParagraphEnd) == 0 &&
        position + ParagraphEnd.size() < result.size()) {
      result.replace(position, ParagraphEnd.size(), "\n");
      continue;
    }
    const std::size_t end = result.find('>', position);
    if (end == std::string::npos) break;  // Not markup after all: the rest stays as it is.
    result.erase(position, end - position + 1);
  }
  return result;
}

std::string_view kyv_stringWithLegalURLCharactersThatShouldBeEscapedIfYouWantToEmbedThemInAURLSafely() {
  return "!$&'()*+,./:;=?@~";
}

// Works on the encoded bytes, so one character may give several escapes: "é" in UTF-8 becomes
// "%C3%A9". The percent sign is not among the legal characters, so text that is already escaped is
// escaped again, "%20" to "%2520".
std::optional<std::string> kyv_stringByAddingPercentEscapesUsingEncoding(std::string_view text, Encoding encoding,
                                                                         std::string_view legalURLCharactersToEscape) {
  constexpr std::string_view LegalInURL = "-_.~!*'();:@&=+$,/?#";
  const std::optional<Bytes> bytes = encodeText(text, encoding);
  if (!bytes) return std::nullopt;
  std::string escaped;
  for (const std::uint8_t byte : *bytes) {
    const char c = static_cast<char>(byte);
    const bool alphanumeric = isASCIIDigit(c) || (toLowerASCII(c) >= 'a' && toLowerASCII(c) <= 'z');
    const bool legal = byte < 0x80 && (alphanumeric || LegalInURL.find(c) != std::string_view::npos);
    if (legal && legalURLCharactersToEscape.find(c) == std::string_view::npos)
      escaped += c;
    else
      escaped += formatText("%%%02X", byte);
  }
  return escaped;
}

// Quotes in between are kept and whatever follows the last one is dropped. Text without a leading
// quote comes back unchanged, and one whose only quote is the leading one loses just that.
std::string unQuotedString(std::string_view text) {
  if (text.empty() || text.front() != '"') {
    QVL_LOG("no quoted string: %@", text);
    return std::string(text);
  }
  const std::size_t closing = text.rfind('"');
  if (closing == 0) {
    QVL_LOG("unusual string: %@", text);
    return std::string(text.substr(1));
  }
  return std::string(text.substr(1, closing - 1));
}

}  // namespace conduit::inline support
