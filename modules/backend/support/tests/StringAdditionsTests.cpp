/*
 * Checks text helpers on tables of inputs and expected results: cutting to field limits, digits,
 * character sets, visible control characters, hexadecimal forms, encodings, markup, free names,
 * comparison and URL escapes. The functions take UTF-8 text, and many cases use accents, emoji or
 * broken bytes to show that a character is not split or altered by accident. Where a conversion
 * cannot be done, the expected result is an absent value, which differs from an empty text. The
 * tests share no state, so they can run in any order.
 */
#include "backend/support/StringAdditions.h"
#include "kit/Fixtures.h"

namespace conduit {
namespace {

// Describes how a limit shifts: the length is added once for each time the text occurs in the part
// that was cut.
Value modifier(std::string_view text, std::int64_t length) {
  return Dictionary{{"stringModifier", text}, {"lengthModifier", length}};
}

TEST(StringAdditions, TruncatesToFieldLimits) {
  const struct {
    const char* text;
    // Emoji such as U+1F600 count 2 units, so "a", emoji, "b" cut to 2 would split the emoji and
    // gives "a"; cut to 3 it keeps it. A flag counts 4, so a limit of 6 falls inside the second
    // flag and leaves the first.
    std::int32_t maximum;
    // "a b c d" with limit 5 is first cut to "a b c". Its two spaces at -1 each lower the limit to
    // 3, which gives "a b". The extreme lengths occur four times in "aaaa", so the sum must not
    // wrap: the largest keeps the first cut and the smallest leaves nothing.
    Array modifiers;
    // Absent when the limit is zero or below, also after modifiers: 4 - 3 - 1 = 0. A positive
    // limit that falls inside the first character gives an empty text instead.
    std::optional<std::string> cut;
  } cases[] = {
      {"abcdef", 4, {}, "abcd"},
      {"abcdef", 10, {}, "abcdef"},
      {"abcdef", 0, {}, std::nullopt},
      {"abcdef", -1, {}, std::nullopt},
      {"", 5, {}, ""},
      {"abcdef", 4, {modifier("b", -1)}, "abc"},
      {"a b c d", 5, {modifier(" ", -1)}, "a b"},  // Two spaces in "a b c".
      {"abcdef", 4, {modifier("b", 5)}, "abcd"},   // Never longer than the first cut.
      {"abcdef", 4, {modifier("z", -9)}, "abcd"},  // Not in the text.
      {"abcdef", 4, {modifier("", -9)}, "abcd"},   // An empty target counts nothing.
      {"abcdef", 4, {Dictionary{{"lengthModifier", -2}}}, "abcd"},
      {"abcdef", 4, {modifier("b", 0)}, "abcd"},
      {"abcdef", 4, {modifier("b", -3), modifier("a", -1)}, std::nullopt},
      {"aaaa", 4, {modifier("a", std::numeric_limits<std::int64_t>::max())}, "aaaa"},
      {"aaaa", 4, {modifier("a", std::numeric_limits<std::int64_t>::min())}, std::nullopt},
      // Limits count UTF-16 units, and a cut goes before a character it would split.
      {"a\U0001F600b", 2, {}, "a"},
      {"a\U0001F600b", 3, {}, "a\U0001F600"},
      {"cafe\u0301s", 4, {}, "caf"},
      {"cafe\u0301s", 5, {}, "cafe\u0301"},
      {"\u00e9t\u00e9", 2, {}, "\u00e9t"},
      {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 6, {}, "\U0001F1EB\U0001F1F7"},  // Two flags.
      {"ok\U0001F44D\U0001F3FD", 4, {}, "ok"},                                      // A thumb and its skin tone.
      {"\U0001F469\u200D\U0001F467 x", 3, {}, ""},                                  // Mother and daughter.
      {"line\r\nnext", 5, {}, "line"},
  };
  for (const auto& [text, maximum, modifiers, cut] : cases)
    EXPECT_EQ(kyv_truncationToMaxLength(text, maximum, modifiers), cut) << text << " to " << maximum;
}

TEST(StringAdditions, ReadsDigits) {
  const struct {
    const char* text;
    // One foreign character makes the whole value 0, so "42a" is not read as 42. Large numbers
    // wrap at 32 bits: 4294967297 is 2^32 + 1 and gives 1.
    std::uint32_t value;
    // Digits here are 0 to 9; the Arabic-Indic three counts as a non-digit.
    bool nonDigit;
  } cases[] = {{"007", 7, false}, {"42a", 0, true},  {" 42", 0, true},         {"-1", 0, true},
               {"", 0, false},    {"12.5", 0, true}, {"4294967297", 1, false}, {"\u0663", 0, true}};
  for (const auto& [text, value, nonDigit] : cases) {
    EXPECT_EQ(unsignedIntValue(text), value) << text;
    EXPECT_EQ(containsNonDigitChar(text), nonDigit) << text;
  }
}

TEST(StringAdditions, EditsCharacterSets) {
  const CharacterSet spaces(" ");
  std::string text = "Ann   Marie  de\u00a0la  Tour ";
  // With true, a run of matching characters becomes one replacement; with false, as below, each
  // character gets its own. The no-break space is not in the set and stays.
  replaceCharactersFromSet(text, spaces, " ", true);
  EXPECT_EQ(text, "Ann Marie de\u00a0la Tour ");
  EXPECT_EQ(kyv_stringByReplacingCharactersFromSet("a  b", spaces, "_ ", false), "a_ _ b");
  EXPECT_EQ(kyv_stringByReplacingCharactersFromSet("-()-", CharacterSet("-()"), "(", true), "(")
      << "the replacement is not scanned again";

  const CharacterSet punctuation("()-.\u2013");
  EXPECT_EQ(kyv_stringByRemovingCharactersFromSet("(+33) 6-01.02\u201303", punctuation), "+33 6010203");
  // The two brackets, the hyphen, the dot and the en dash make 5. The dash counts once, although
  // it takes three bytes in UTF-8.
  EXPECT_EQ(kyv_countOfCharactersFromSet("(+33) 6-01.02\u201303", punctuation), 5u);
  std::string malformed = "a\xff-b";
  deleteCharactersFromSet(malformed, punctuation);
  // The literal is split because a hexadecimal escape takes all hex digits that follow, and "b" is
  // one.
  EXPECT_EQ(malformed,
            "a\xff"
            "b")
      << "bytes that are no characters stay as they are";
}

TEST(StringAdditions, MakesEscapesAndControlsVisible) {
  std::string escaped = "a\\nb\\r\\nc\\t";
  interpretCRLF(escaped);
  // Written line ends become real ones, while the written "\t" is left as it is.
  EXPECT_EQ(escaped, "a\nb\r\nc\\t");

  EXPECT_EQ(prettyPrintKeepCR("a\r\nb\tc\x1b\x01", false), "a\\r\\nb\\tc\\e\\1");
  // Here a real line break follows the visible one, and a CR with its LF gets a single break after
  // the pair.
  EXPECT_EQ(prettyPrint("a\r\nb\nc"), "a\\r\\n\nb\\n\nc");
  EXPECT_EQ(prettyPrint("a\rb"), "a\\r\nb");
}

TEST(StringAdditions, ConvertsHexadecimalForms) {
  EXPECT_EQ(kyv_convertToUTF8Hexa("A\u00e9"), "41c3a9");
  EXPECT_EQ(kyv_stringFromUTF8HexaString("41C3a9"), "A\u00e9");
  // Four digits per UTF-16 unit, high byte first. The emoji lies beyond 16 bits and becomes the
  // pair d83d de00.
  EXPECT_EQ(kyv_convertToUCS2Hexa("A\u20ac\U0001F600"), "004120acd83dde00");
  EXPECT_EQ(kyv_stringFromUCS2HexaString("004120ACd83dde00"), "A\u20ac\U0001F600");
  EXPECT_EQ(hexStringRepresentation(std::string_view("\x01\xff")), "01ff");
  EXPECT_EQ(hexValueInRange("x1aF", 1, 3), 0x1afu);
  EXPECT_TRUE(isCharacterHexAtIndex("xF", 1));
  EXPECT_FALSE(isCharacterHexAtIndex("xF", 0));
  // Index 2 is past the end of "xF" and is answered with false.
  EXPECT_FALSE(isCharacterHexAtIndex("xF", 2));

  // The limit itself is already too long; one character fewer, checked at the end, is accepted.
  const std::string longText(MaxHexaConversionLength, 'a');
  // The short texts fail for different reasons: "4" is half a byte, "4g" is not hexadecimal, "c3"
  // begins a character without ending it, and "d83d" is half of a surrogate pair.
  for (const std::optional<std::string>& refused :
       {kyv_convertToUTF8Hexa(longText), kyv_stringFromUTF8HexaString(std::string(MaxHexaConversionLength, '0')),
        kyv_stringFromUTF8HexaString("4"), kyv_stringFromUTF8HexaString("4g"), kyv_stringFromUTF8HexaString("c3"),
        kyv_stringFromUCS2HexaString("d83d"), stringWithHexString("zz")})
    EXPECT_EQ(refused, std::nullopt);
  EXPECT_TRUE(kyv_convertToUTF8Hexa(std::string(MaxHexaConversionLength - 1, 'a')));
}

TEST(StringAdditions, TellsLosslessEncodings) {
  EXPECT_TRUE(kyv_canReallyBeEncodedLosslessInEncoding("Ann", Encoding::ASCII));
  EXPECT_FALSE(kyv_canReallyBeEncodedLosslessInEncoding("Ren\u00e9e", Encoding::ASCII));
  EXPECT_TRUE(kyv_canReallyBeEncodedLosslessInEncoding("Ren\u00e9e", Encoding::Latin1));
  // Latin-1 has no euro sign, though it does have the accented letters of the case before.
  EXPECT_FALSE(kyv_canReallyBeEncodedLosslessInEncoding("\u20ac", Encoding::Latin1));
  EXPECT_EQ(stringWithLossyASCIIConversion("Ren\u00e9e"), "Renee");
  EXPECT_EQ(stringWithUTF8Conversion("Ann"), "Ann");
  EXPECT_EQ(stringWithUTF8Conversion("Ren\u00e9e"), std::nullopt);
}

TEST(StringAdditions, RemovesMarkup) {
  const struct {
    const char* html;
    const char* text;
  } cases[] = {{"<b>x</b></p>y", "x\ny"}, {"x</p>", "x"},
               {"plain", "plain"},        {"a < b", "a < b"},
               {"<i>a</i> < b", "a < b"}, {"<p>one</p><p>two</p>", "one\ntwo"}};
  // A closing paragraph tag becomes a line break unless nothing follows it. A "<" that opens no
  // tag is kept, even in a text that also has real tags.
  for (const auto& [html, text] : cases) EXPECT_EQ(kyv_stringByRemovingHTMLTags(html), text) << html;
}

TEST(StringAdditions, GuessesAFreeName) {
  // A free name is returned as it is. Otherwise the number after the highest one in use is taken,
  // without filling gaps: "Calendar" beside "Calendar 3" gives 4, not 2. A numbered relative is
  // enough to raise it, as "Work 2147483647" does for "Work", and the result may exceed 32 bits.
  const struct {
    const char* name;
    Names used;
    const char* guess;
  } cases[] = {
      {"Work", {"Work", "Work 2"}, "Work 3"},
      {"Calendar", {"Calendar", "Calendar 3"}, "Calendar 4"},
      {"Calendar 2", {"Home"}, "Calendar 2"},
      {"Calendar 2", {"Calendar", "Calendar 2"}, "Calendar 3"},
      {"Work", {}, "Work"},
      {"Work", {"Home"}, "Work"},
      {"My Work 0", {"My Work 0"}, "My Work 0 2"},  // 0 is no number to raise.
      {"Work", {"Work 2147483647"}, "Work 2147483648"},
  };
  for (const auto& [name, used, guess] : cases) EXPECT_EQ(guessedStringForDefaultString(name, used), guess) << name;
}

TEST(StringAdditions, ComparesNames) {
  EXPECT_EQ(caseInsensitiveDiacriticalCompare("Ren\u00e9e", "Renee"), std::weak_ordering::equivalent);
  // Accents do not matter in this comparison, but case does.
  EXPECT_NE(caseInsensitiveDiacriticalCompare("renee", "Renee"), std::weak_ordering::equivalent);
  EXPECT_TRUE(isCaseInsensitiveDiacriticalEqualToString("\u00c9mile", "Emile"));
  // Digits are compared as numbers; character by character, "10" would come before "9".
  EXPECT_EQ(kyvNumericalCompare("Item 9", "Item 10"), std::weak_ordering::less);

  const struct {
    const char* left;
    const char* right;
    // Spaces around a name do not count, and a name of nothing but spaces sorts after a real one.
    std::weak_ordering order;
  } cases[] = {
      {" Ann", "Ann ", std::weak_ordering::equivalent},
      {"Ann", "  ", std::weak_ordering::less},
      {"  ", "Ann", std::weak_ordering::greater},
      {"", " ", std::weak_ordering::greater},
      {" ", "", std::weak_ordering::less},
      {"", "", std::weak_ordering::equivalent},
  };
  for (const auto& [left, right, order] : cases)
    EXPECT_EQ(brivelCompare(left, right), order) << "'" << left << "' and '" << right << "'";
}

TEST(StringAdditions, ConvertsServiceNamesAndQuotes) {
  EXPECT_EQ(stringByConvertingToUnderscoredName("com.velmo.sync"), "com_velmo_sync");
  EXPECT_EQ(stringByConvertingToDottedName("com_velmo_sync"), "com.velmo.sync");
  EXPECT_EQ(_stringByReplacingChar("Ren\u00e9 R", ' ', '_'), "Ren\u00e9_R");
  // Replacing a byte of a two-byte character leaves half a character: that is no text.
  EXPECT_FALSE(_stringByReplacingChar("Ren\u00e9", '\xa9', 'x'));

  const struct {
    const char* text;
    // One quote is taken from either end if it is there, even without its partner. Quotes and
    // spaces further inside stay.
    const char* unquoted;
  } cases[] = {{"\"Ann\"", "Ann"}, {"\"Ann \"x\" \"", "Ann \"x\" "}, {"\"Ann", "Ann"}, {"Ann", "Ann"}, {"", ""}};
  for (const auto& [text, unquoted] : cases) EXPECT_EQ(unQuotedString(text), unquoted) << text;
}

TEST(StringAdditions, EscapesForURLs) {
  // The accented letter is encoded first and its two bytes are escaped one by one, as %C3%A9.
  // Characters with a meaning in a URL stay.
  EXPECT_EQ(kyv_stringByAddingPercentEscapesUsingEncoding("a b/\u00e9?x=1&y", Encoding::UTF8, ""),
            "a%20b/%C3%A9?x=1&y");
  // The last argument adds legal characters to those escaped, so "/" and "?" can travel inside a
  // single query value.
  EXPECT_EQ(kyv_stringByAddingPercentEscapesUsingEncoding(
                "a/b?c", Encoding::UTF8,
                kyv_stringWithLegalURLCharactersThatShouldBeEscapedIfYouWantToEmbedThemInAURLSafely()),
            "a%2Fb%3Fc");
  // The percent sign is escaped as well, so text that already has escapes would be escaped twice.
  EXPECT_EQ(kyv_stringByAddingPercentEscapesUsingEncoding("100%", Encoding::UTF8, ""), "100%25");
  // The euro sign cannot be written in ASCII, and the whole result is absent rather than lossy.
  EXPECT_EQ(kyv_stringByAddingPercentEscapesUsingEncoding("\u20ac", Encoding::ASCII, ""), std::nullopt);
}

TEST(StringAdditions, MakesFreshIdentifiers) {
  const std::string first = uniqueId();
  EXPECT_THAT(first, testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
  EXPECT_NE(first, uuidString());

  std::string text = "a";
  // The number is taken as a character, not a byte: 0xe9 is appended as two bytes of UTF-8. Zero
  // appends nothing.
  appendUnsignedChar(text, 0xe9);
  appendUnsignedChar(text, 0);
  EXPECT_EQ(text, "a\u00e9");
}

}  // namespace
}  // namespace conduit
