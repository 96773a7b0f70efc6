#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/CharacterSet.h"
#include "platform/Encoding.h"
#include "platform/Names.h"
#include "platform/Value.h"

// What the conduit, its formatters and its codec add to text: identifiers, character-set edits, hexadecimal forms,
// truncation to a phone's field limits, comparisons and clean-ups. Text is UTF-8; lengths that limit a field count
// UTF-16 units, as phones do. Any thread may call these.
namespace conduit::inline support {

// Hexadecimal forms refuse text of this many UTF-8 bytes, or hexadecimal digits, and more.
inline constexpr std::size_t MaxHexaConversionLength = 10000;

// A fresh UUID, 36 upper-case characters. Record identifiers come from the first, temporary store keys from the second.
std::string uniqueId();
std::string uuidString();

// Every byte `from` of the UTF-8 text made `to`; nothing when that leaves bytes that are not UTF-8, which only a
// non-ASCII byte can do.
std::optional<std::string> _stringByReplacingChar(std::string_view text, char from, char to);
// A service name and the key-path component that stands for it ("com.a.b" and "com_a_b").
std::string stringByConvertingToDottedName(std::string_view text);
std::string stringByConvertingToUnderscoredName(std::string_view text);

// The value of a text made of the digits 0-9 only, wrapping at 2^32; 0 for any other text, the empty one included.
std::uint32_t unsignedIntValue(std::string_view text);
bool containsNonDigitChar(std::string_view text);
// Whether the text survives a trip through the encoding unchanged.
bool kyv_canReallyBeEncodedLosslessInEncoding(std::string_view text, Encoding encoding);

void deleteCharactersFromSet(std::string& text, const CharacterSet& set);
// The replacement is never scanned again, so it may hold members of the set.
void replaceCharactersFromSet(std::string& text, const CharacterSet& set, std::string_view replacement,
                              bool oneReplacePerRange);
std::string kyv_stringByRemovingCharactersFromSet(std::string_view text, const CharacterSet& set);
std::string kyv_stringByReplacingCharactersFromSet(std::string_view text, const CharacterSet& set,
                                                   std::string_view replacement, bool oneReplacePerRange);
std::size_t kyv_countOfCharactersFromSet(std::string_view text, const CharacterSet& set);

// Turns the escapes "\r" and "\n" that phone descriptions write into the characters.
void interpretCRLF(std::string& text);

// Cuts the text to a phone's field limit, which the modifiers change: each is a dictionary whose "lengthModifier" is
// added to the limit once for every occurrence of its "stringModifier" in the text as first cut. Nothing when the limit
// ends below 1. A negative limit cuts nothing at first. The cut never splits a character.
std::optional<std::string> kyv_truncationToMaxLength(std::string_view text, std::int32_t maxLength,
                                                     const Array& modifiers = {});
// Non-overlapping; 0 for an empty target.
std::size_t occurrenceNb(std::string_view text, std::string_view target);

// Ignores diacritics, but not case.
std::weak_ordering caseInsensitiveDiacriticalCompare(std::string_view left, std::string_view right);
bool isCaseInsensitiveDiacriticalEqualToString(std::string_view left, std::string_view right);
// Runs of digits compare by their value.
std::weak_ordering kyvNumericalCompare(std::string_view left, std::string_view right);
// For lists of names: trimmed names compare as above, and a name that is only white space sorts after the others.
std::weak_ordering brivelCompare(std::string_view left, std::string_view right);

// Nothing for too long a text, for digits that are not hexadecimal pairs, or for bytes of no such text.
std::optional<std::string> kyv_convertToUTF8Hexa(std::string_view text);
std::optional<std::string> kyv_stringFromUTF8HexaString(std::string_view hexadecimal);
// Four digits a UTF-16 unit, big-endian; a character that UTF-16 cannot hold becomes its nearest form.
std::string kyv_convertToUCS2Hexa(std::string_view text);
std::optional<std::string> kyv_stringFromUCS2HexaString(std::string_view hexadecimal);
// The UTF-8 text that the hexadecimal pairs spell.
std::optional<std::string> stringWithHexString(std::string_view hexadecimal);
std::string hexStringRepresentation(std::string_view text);
// Of the digits in the byte range, most significant first; a character that is no digit counts as 0.
std::uint32_t hexValueInRange(std::string_view text, std::size_t location, std::size_t length);
bool isCharacterHexAtIndex(std::string_view text, std::size_t index);

// Appends the Latin-1 character of that code; 0 appends nothing.
void appendUnsignedChar(std::string& text, std::uint8_t code);

std::string stringWithLossyASCIIConversion(std::string_view text);
// Nothing when the text is not all ASCII.
std::optional<std::string> stringWithUTF8Conversion(std::string_view text);

// A name not in use yet, made from the default by raising the number at its end ("Calendar 3" after "Calendar 2").
std::string guessedStringForDefaultString(std::string_view defaultName, const Names& usedNames);

// Control characters made visible for a log; with `keepCR`, line breaks still break the line.
std::string prettyPrintKeepCR(std::string_view text, bool keepCR);
std::string prettyPrint(std::string_view text);

// Markup dropped, and each closing paragraph tag that something follows made a line break.
std::string kyv_stringByRemovingHTMLTags(std::string_view text);

std::string_view kyv_stringWithLegalURLCharactersThatShouldBeEscapedIfYouWantToEmbedThemInAURLSafely();
// Escapes what may not stand in a URL, and the given characters that may; nothing when the encoding lacks a character.
std::optional<std::string> kyv_stringByAddingPercentEscapesUsingEncoding(std::string_view text, Encoding encoding,
                                                                         std::string_view legalURLCharactersToEscape);

// The text between a leading double quote and the last one.
std::string unQuotedString(std::string_view text);

}  // namespace conduit::inline support
