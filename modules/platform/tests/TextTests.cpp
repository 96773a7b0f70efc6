/*
 * Checks the text functions, which work on UTF-8 held in ordinary strings: decoding and encoding,
 * lengths and cuts in UTF-16 units, trimming, splitting, ASCII case, integer parsing and
 * collation. Most tests run a table of inputs with their expected results, and many inputs are
 * malformed or sit right at a limit. Bad bytes do not stop a function; they are replaced, counted
 * or left as they are.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/Text.h"

namespace conduit {
namespace {

// The characters a text decodes to, one by one.
std::u32string decoded(std::string_view text) {
  // The loop has no step of its own: nextCharacter moves position forward through its reference.
  // It must do so for a bad byte too, or the loop would not end.
  std::u32string characters;
  for (std::size_t position = 0; position < text.size();) characters += nextCharacter(text, position);
  return characters;
}

TEST(Text, DecodesEachBadByteAsOneReplacement) {
  // A broken sequence gives one U+FFFD for each of its bytes, not one for the whole: the four
  // bytes past U+10FFFF give four. In the valid emoji, four bytes give one character.
  const struct {
    std::string text;
    std::u32string characters;
    bool valid;
  } cases[] = {
      {"a\xC3\xA9z", U"a\u00E9z", true},
      {"\xF0\x9F\x98\x80", U"\U0001F600", true},
      {"\xE2\x82", U"\uFFFD\uFFFD", false},                      // cut off
      {"\xC0\xAF", U"\uFFFD\uFFFD", false},                      // overlong slash
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},            // a surrogate written as UTF-8
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // past U+10FFFF
      {"\x80x", U"\uFFFDx", false},
      {"\xFF", U"\uFFFD", false},
  };
  for (const auto& [text, characters, valid] : cases) {
    EXPECT_EQ(decoded(text), characters) << text;
    EXPECT_EQ(isValidUTF8(text), valid) << text;
  }
  EXPECT_TRUE(isASCII("plain text"));
  EXPECT_FALSE(isASCII("caf\xC3\xA9"));
}

TEST(Text, AppendsCharactersAsUTF8) {
  std::string text;
  // The four characters take one, two, three and four bytes, so each length of UTF-8 sequence is
  // covered.
  for (const char32_t character : std::u32string_view(U"A\u00E9\u20AC\U0001F600")) appendCharacter(text, character);
  EXPECT_EQ(text, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  std::string bad;
  // A surrogate and a number past U+10FFFF have no UTF-8 form. Each is appended as U+FFFD, the
  // bytes EF BF BD.
  appendCharacter(bad, 0xD800);
  appendCharacter(bad, 0x110000);
  EXPECT_EQ(bad, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Text, CountsAndCutsInUTF16Units) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a, é, an emoji outside the BMP, z
  // The emoji needs a surrogate pair, so the sum is 1 + 1 + 2 + 1 = 5, although the string has
  // eight bytes.
  EXPECT_EQ(utf16Length(text), 5u);
  EXPECT_EQ(utf16Length("\xFF\xFE"), 2u);
  // A cut never splits a pair: 3 units would end inside the emoji, so the prefix stops after é,
  // and only 4 units include it. Asking for more than the text has gives all of it.
  const struct {
    std::size_t units;
    std::string_view prefix;
  } cases[] = {{0, ""}, {1, "a"}, {2, "a\xC3\xA9"}, {3, "a\xC3\xA9"}, {4, "a\xC3\xA9\xF0\x9F\x98\x80"}, {9, text}};
  for (const auto& [units, prefix] : cases) EXPECT_EQ(utf16Prefix(text, units), prefix) << units;
}

TEST(Text, TrimsByCharacterSet) {
  EXPECT_EQ(trimmed(" \t\r\n text with  inner  spaces \n"), "text with  inner  spaces");
  EXPECT_EQ(trimmed("\xC2\xA0no-break\xE2\x80\x83"), "no-break");  // U+00A0 and U+2003 are spaces too
  EXPECT_EQ(trimmed("   "), "");
  // The literal is broken in two because the e of "ends" is a hexadecimal digit and would
  // otherwise become part of the escape before it.
  EXPECT_EQ(trimmed("\xC2\xA0\xE2\x80"
                    "ends in a letter"),
            "\xE2\x80"
            "ends in a letter");  // a cut sequence stays
  EXPECT_EQ(trimmed("--a-b--", CharacterSet("-")), "a-b");
  // The set holds characters and not bytes, so the two bytes of é are removed together.
  EXPECT_EQ(trimmed("\xC3\xA9x\xC3\xA9", CharacterSet("\xC3\xA9")), "x");
}

TEST(Text, SplitsJoinsAndReplaces) {
  // Each separator adds a piece, also between two neighbours and at the end: three commas give
  // four names. Empty text therefore gives one empty name, not none.
  EXPECT_EQ(split("a,,b,", ","), (Names{"a", "", "b", ""}));
  EXPECT_EQ(split("", ","), (Names{""}));
  EXPECT_EQ(split("a::b", "::"), (Names{"a", "b"}));
  EXPECT_EQ(join({"a", "", "b"}, ", "), "a, , b");
  EXPECT_EQ(join({}, ","), "");
  EXPECT_EQ(join(split("x;y;z", ";"), ";"), "x;y;z");

  EXPECT_EQ(replaceAll("aaa", "a", "aa"), "aaaaaa");  // The replacement is not searched again.
  // Matches are taken from left to right and do not overlap, so four letters hold two of them.
  EXPECT_EQ(replaceAll("aaaa", "aa", "b"), "bb");
  // The doubled backslashes are real characters in the text. Only the pair for n becomes a line
  // break, while the pair for r stays.
  EXPECT_EQ(replaceAll("\\r\\n", "\\n", "\n"), "\\r\n");
  // An empty pattern changes nothing, although it could be said to match at every position.
  EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
}

TEST(Text, ChangesAndComparesASCIICaseOnly) {
  // The bytes of é are outside ASCII and pass through unchanged, so it stays in lower case.
  EXPECT_EQ(uppercaseASCII("vCard \xC3\xA9t\xC3\xA9"), "VCARD \xC3\xA9T\xC3\xA9");
  EXPECT_EQ(lowercaseASCII("BEGIN:VCARD"), "begin:vcard");
  EXPECT_TRUE(equalsIgnoringASCIICase("Quoted-Printable", "QUOTED-PRINTABLE"));
  EXPECT_FALSE(equalsIgnoringASCIICase("abc", "abcd"));
  EXPECT_EQ(hexDigitValue('F'), 15);
  EXPECT_EQ(hexDigitValue('g'), -1);
}

TEST(Text, ReadsLeadingIntegersAsAtoiButSaturates) {
  // Text without a leading number gives 0, and a sign counts only when a digit follows it
  // directly, so "- 5" is 0 as well. Out-of-range values stop at the nearest limit. Leading zeros
  // do not count towards overflow: 25 digits can still be 12.
  const struct {
    std::string_view text;
    int value;
  } cases[] = {{"42", 42},
               {"  -17abc", -17},
               {"+8", 8},
               {"\t\n 3 4", 3},
               {"abc", 0},
               {"", 0},
               {"-", 0},
               {"- 5", 0},
               {"2147483647", INT_MAX},
               {"2147483648", INT_MAX},
               {"-2147483648", INT_MIN},
               {"-99999999999999999999999", INT_MIN},
               {"0000000000000000000000012", 12}};
  for (const auto& [text, value] : cases) EXPECT_EQ(leadingInteger(text), value) << text;

  constexpr auto max64 = std::numeric_limits<std::int64_t>::max();
  constexpr auto min64 = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(leadingInteger64("9223372036854775807"), max64);
  EXPECT_EQ(leadingInteger64("9223372036854775808"), max64);
  EXPECT_EQ(leadingInteger64("-9223372036854775808"), min64);
  EXPECT_EQ(leadingInteger64("-9223372036854775809"), min64);
  // Larger than 32 bits can hold, so this fails if the value passes through an int on the way.
  EXPECT_EQ(leadingInteger64("5000000000x"), 5000000000);
  // Only the view is read, not what lies after it.
  EXPECT_EQ(leadingInteger(std::string_view("123456", 3)), 123);
}

TEST(Text, CollatesWithOptions) {
  // The options are independent: ignoring case leaves accents significant and the reverse, and
  // only neither treats É and e as equal.
  constexpr Collation plain{}, noCase{.ignoresCase = true}, noAccents{.ignoresDiacritics = true},
      neither{.ignoresCase = true, .ignoresDiacritics = true}, numeric{.numeric = true};
  const struct {
    std::string_view left, right;
    Collation options;
    std::weak_ordering order;
  } cases[] = {
      {"apple", "Banana", plain, std::weak_ordering::less},  // not byte order
      {"a", "A", plain, std::weak_ordering::less},
      {"a", "A", noCase, std::weak_ordering::equivalent},
      {"\xC3\xA9t\xC3\xA9", "ete", noCase, std::weak_ordering::greater},
      {"\xC3\xA9t\xC3\xA9", "ete", noAccents, std::weak_ordering::equivalent},
      {"\xC3\x89t\xC3\xA9", "ete", noAccents, std::weak_ordering::greater},  // case still counts
      {"\xC3\x89T\xC3\xA9", "ete", neither, std::weak_ordering::equivalent},
      {"item 9", "item 10", plain, std::weak_ordering::greater},
      {"item 9", "item 10", numeric, std::weak_ordering::less},
      {"", "a", plain, std::weak_ordering::less},
  };
  // Each pair is compared in both directions. Swapping the sides has to turn less into greater and
  // leave equivalent as it is, which is what putting 0 on the left of the comparison computes.
  for (const auto& [left, right, options, order] : cases) {
    EXPECT_EQ(collate(left, right, options), order) << left << " / " << right;
    // An ordering compares with the literal 0, which the nullptr check takes for a null pointer.
    // NOLINTNEXTLINE(modernize-use-nullptr)
    EXPECT_EQ(collate(right, left, options), 0 <=> (order <=> 0)) << right << " / " << left;
  }
}

}  // namespace
}  // namespace conduit
