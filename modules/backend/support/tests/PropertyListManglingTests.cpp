/*
 * Checks the conversion of a value tree to property list text and back. Dates and links are
 * written as dictionaries that carry a type tag, and decoding turns these back into values at any
 * depth. The first test makes the whole round trip; the second feeds hand-written texts to the
 * decoder and expects an absent value where a part cannot be rebuilt. The helpers build those
 * texts, wrapping a body in the XML header and root element.
 */
#include "backend/support/PropertyListMangling.h"
#include "kit/Fixtures.h"
#include "platform/PropertyList.h"

namespace conduit {
namespace {

std::string plist(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + std::string(body) + "</plist>\n";
}

// The depth counts the dictionaries, not the string inside them: nested(2) is a dictionary in a
// dictionary that holds "deep".
std::string nested(int depth) {
  std::string body;
  for (int level = 0; level < depth; ++level) body += "<dict><key>k</key>";
  body += "<string>deep</string>";
  for (int level = 0; level < depth; ++level) body += "</dict>";
  return plist(body);
}

TEST(PropertyListMangling, TagsDatesAndLinksAndRebuildsThem) {
  const CalendarDate when = kit::date("2008-03-05 14:07:09", "CET");
  const Value tree = Dictionary{{"when", when},
                                {"site", URL("https://example.org/a b")},
                                {"list", Array{Dictionary{{"at", when}, {"n", 3}}, "x"}},
                                {"plain", Dictionary{{"name", "Ann"}}}};
  const std::string text = vtl_nicePList(tree);
  // The day comes first in the text, so 2008-03-05 is written as 05/03/2008, and the zone's name
  // is written with it.
  EXPECT_THAT(text, testing::HasSubstr("<string>05/03/2008 14:07:09 CET</string>"));
  EXPECT_THAT(text, testing::HasSubstr("<key>_MRVType</key>"));
  EXPECT_THAT(text, testing::HasSubstr("<string>FqCalendarDate</string>"));
  EXPECT_THAT(text, testing::HasSubstr("<string>FqURL</string>"));

  const Value decoded = vtl_dictionaryFromNiceString(text);
  EXPECT_EQ(decoded, tree);
  // Looks at the zone by itself, so that the test does not depend on whether comparing two dates
  // also compares their zones.
  EXPECT_EQ(decoded["when"].date()->timeZone().name(), "CET");
  EXPECT_EQ(decoded["list"].elements()[0]["at"].date(), when) << "decoded at every level";
}

TEST(PropertyListMangling, RefusesWhatDoesNotRebuild) {
  kit::CapturedLog log;
  const std::string arrayText = plist("<array><string>a</string></array>");
  // An array at the top is logged but still returned, unlike the texts below, which yield nothing.
  EXPECT_EQ(vtl_dictionaryFromNiceString(arrayText), Value(Array{"a"}));
  EXPECT_TRUE(log.contains("not a dictionary"));

  const struct {
    const char* what;
    std::string text;
  } refused[] = {
      {"no property list", "<plist><dict><key>a</key>"},
      {"a tag at the top", plist("<dict><key>_MRVType</key><string>FqSet</string></dict>")},
      {"a nested tag",
       plist("<dict><key>a</key><array><dict><key>_MRVType</key><string>NSTask</string></dict></array></dict>")},
      {"a date that does not read", plist("<dict><key>a</key><dict><key>_MRVType</key><string>FqCalendarDate</string>"
                                          "<key>date</key><string>31/02/2008 25:00:00 CET</string></dict></dict>")},
      {"a link without its text",
       plist("<dict><key>a</key><dict><key>_MRVType</key><string>FqURL</string></dict></dict>")},
      {"too deep", nested(PropertyListMaximumDepth)},
  };
  // One bad entry spoils the whole result: the decoder does not return the part it could read. The
  // date, for instance, names 31 February at hour 25.
  for (const auto& [what, text] : refused) EXPECT_TRUE(vtl_dictionaryFromNiceString(text).isAbsent()) << what;
  // Together with the "too deep" case this pins the limit: PropertyListMaximumDepth dictionaries
  // are refused, one fewer is accepted.
  EXPECT_TRUE(vtl_dictionaryFromNiceString(nested(PropertyListMaximumDepth - 1)).isPresent());
}

}  // namespace
}  // namespace conduit
