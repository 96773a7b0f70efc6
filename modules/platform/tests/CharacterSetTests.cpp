/*
 * Checks sets of Unicode characters: building them from UTF-8 text or ranges, combining them, and
 * storing them as a Value. Equality is used throughout as a test of form, since sets with the same
 * members must be equal however they were built. The stored form is a list of boundaries that has
 * to be checked when read, because it may come back damaged.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "platform/Archive.h"
#include "platform/CharacterSet.h"

namespace conduit {
namespace {

TEST(CharacterSet, HoldsTheCharactersOfAText) {
  const CharacterSet set("p*#\xC3\xA9\xF0\x9F\x98\x80");
  // The view leaves out the literal's closing zero, which a loop over the bare array would test as
  // a member.
  for (const char32_t member : std::u32string_view(U"p*#\u00E9\U0001F600"))
    EXPECT_TRUE(set.contains(member)) << std::uint32_t(member);
  for (const char32_t other : std::u32string_view(U"qP+e0")) EXPECT_FALSE(set.contains(other)) << std::uint32_t(other);
  EXPECT_FALSE(CharacterSet().contains(0));
  EXPECT_EQ(CharacterSet("cab"), CharacterSet::range('a', 'c'));  // Adjacent characters make one run.
  EXPECT_EQ(CharacterSet("aab"), CharacterSet("ba"));
}

TEST(CharacterSet, KnowsDigitsOfEveryScriptAndTheSpaces) {
  const auto& digits = CharacterSet::decimalDigits();
  // One digit each from ASCII, Arabic-Indic, Devanagari, fullwidth and mathematical bold; the last
  // lies beyond 16 bits.
  for (const char32_t digit : {U'0', U'9', U'\u0661', U'\u0966', U'\uFF15', U'\U0001D7CE'})
    EXPECT_TRUE(digits.contains(digit)) << std::uint32_t(digit);
  // The slash and the colon are the direct neighbours of 0 and 9, so a range that is off by one
  // shows up here.
  for (const char32_t other : {U'a', U'/', U':', U'\u00B2', U'\u2155'})  // superscript two, a fraction
    EXPECT_FALSE(digits.contains(other)) << std::uint32_t(other);

  const auto& spaces = CharacterSet::whitespace();
  const auto& withNewlines = CharacterSet::whitespaceAndNewlines();
  for (const char32_t blank : {U' ', U'\t', U'\u00A0', U'\u3000'}) {
    EXPECT_TRUE(spaces.contains(blank)) << std::uint32_t(blank);
    EXPECT_TRUE(withNewlines.contains(blank)) << std::uint32_t(blank);
  }
  for (const char32_t newline : {U'\n', U'\r', U'\v', U'\f', U'\u0085', U'\u2028'}) {
    EXPECT_FALSE(spaces.contains(newline)) << std::uint32_t(newline);
    EXPECT_TRUE(withNewlines.contains(newline)) << std::uint32_t(newline);
  }
  EXPECT_FALSE(withNewlines.contains(U'x'));
}

TEST(CharacterSet, CombinesSets) {
  // What the keypad cleaning builds: everything but the digits and a few dialling characters.
  const CharacterSet junk = CharacterSet::decimalDigits().inverted().without(CharacterSet("p*#"));
  // The Arabic-Indic three is kept as well, because the digits of all scripts were taken out of
  // the junk.
  for (const char32_t kept : std::u32string_view(U"0123456789p*#\u0663"))
    EXPECT_FALSE(junk.contains(kept)) << std::uint32_t(kept);
  for (const char32_t dropped : std::u32string_view(U"-() +x\u00E9\U0010FFFF"))
    EXPECT_TRUE(junk.contains(dropped)) << std::uint32_t(dropped);
  // Tested on its own because a view made from a literal ends at the first zero.
  EXPECT_TRUE(junk.contains(0));

  // The ranges overlap in d to f and must merge into one run, or the comparison with a to k would
  // fail.
  const CharacterSet letters = CharacterSet::range('a', 'f').united(CharacterSet::range('d', 'k'));
  EXPECT_EQ(letters, CharacterSet::range('a', 'k'));
  EXPECT_EQ(letters.without(CharacterSet::range('a', 'k')), CharacterSet());
  EXPECT_EQ(letters.inverted().inverted(), letters);
  EXPECT_EQ(CharacterSet().inverted(), CharacterSet::range(0, 0x10FFFF));
  EXPECT_EQ(CharacterSet::range(0, 0x10FFFF).inverted(), CharacterSet());
  EXPECT_FALSE(CharacterSet().inverted().contains(0x110000));  // no character at all
  // A range whose ends are reversed is empty; the ends are not swapped.
  EXPECT_EQ(CharacterSet::range('z', 'a'), CharacterSet());
}

TEST(CharacterSet, SurvivesItsArchivedForm) {
  const CharacterSet junk = CharacterSet::decimalDigits().inverted().without(CharacterSet("p*#"));
  for (const CharacterSet& set : {junk, CharacterSet(), CharacterSet("a")})
    EXPECT_EQ(CharacterSet::fromValue(set.toValue()), set);

  const auto withBoundaries = [](Array boundaries) {
    return Value(Dictionary{{ArchiveClassKey, "CharacterSet"}, {"boundaries", std::move(boundaries)}});
  };
  // A run is stored as its first character and the one after its last, so 65 and 70 stand for A
  // (65) to E (69).
  EXPECT_EQ(CharacterSet::fromValue(withBoundaries({65, 70})), CharacterSet::range('A', 'E'));
  // Boundaries must be integers that strictly ascend within the range of Unicode, so an equal pair
  // is refused just as a falling one is. The class name has to match too, even when the boundaries
  // are fine.
  const Value damaged[] = {
      withBoundaries({70, 65}), withBoundaries({65, 65}),
      withBoundaries({-1}),     withBoundaries({0x110000}),
      withBoundaries({"65"}),   Value(Dictionary{{ArchiveClassKey, "Other"}, {"boundaries", Array{}}}),
      Value("CharacterSet"),    Value(),
  };
  for (const Value& value : damaged) EXPECT_FALSE(CharacterSet::fromValue(value)) << value.description();
}

}  // namespace
}  // namespace conduit
