/*
 * Checks the property list writer and reader against each other and against hand-written XML.
 * Values go through writePropertyList and back through the read helper, while XML that must fail
 * goes through refusal, which returns the error's text for matching. Both directions report
 * failure through an Error passed by reference: the reader then gives an absent value and the
 * writer an empty string. Both also keep to PropertyListMaximumDepth.
 */
#include <gtest/gtest.h>

#include <string>

#include "kit/Fixtures.h"
#include "platform/PropertyList.h"

namespace conduit {
namespace {

// Also checks the reader's contract on each call: the value is absent exactly when the error is
// set. A caller can therefore compare the result without looking at the error itself.
Value read(std::string_view xml) {
  Error error;
  Value value = readPropertyList(xml, error);
  EXPECT_EQ(value.isAbsent(), bool(error)) << xml;
  return value;
}

// The error's text, for a property list that must be refused.
std::string refusal(std::string_view xml) {
  Error error;
  EXPECT_TRUE(readPropertyList(xml, error).isAbsent()) << xml;
  EXPECT_EQ(error.domain(), PropertyListErrorDomain);
  return error.localizedDescription();
}

std::string plist(std::string_view content) { return "<plist version=\"1.0\">" + std::string(content) + "</plist>"; }

TEST(PropertyList, WritesEveryKindItHoldsAndReadsItBack) {
  // The entries are picked for what a text format easily loses: markup characters, carriage
  // returns, text that is only spaces, empty containers and raw bytes. The smallest 64-bit integer
  // is spelled as a subtraction because its digits without the sign do not fit a long long.
  const Value value = Dictionary{
      {"calendars", Array{Dictionary{{"name", "Work & <Home>"}, {"enabled", true}, {"colour", 3}}}},
      {"flags", Array{false, -9223372036854775807LL - 1, 0.1, -2.5e300}},
      {"empty", Array{}},
      {"blank", "  "},
      {"lines", "one\r\ntwo\rthree\n"},
      {"accents", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
      {"bytes", Bytes{0, 1, 254, 255}},
      {"when", kit::date("2008-03-05 14:07:09", "Europe/Paris")},
      {"none", Dictionary{}},
  };
  Error error;
  const std::string xml = writePropertyList(value, error);
  ASSERT_FALSE(error) << error.description();
  EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n")) << xml;
  EXPECT_EQ(xml.find("DOCTYPE"), std::string::npos);
  // Paris is one hour ahead of UTC on this day, so 14:07:09 there is written as 13:07:09Z.
  EXPECT_NE(xml.find("<date>2008-03-05T13:07:09Z</date>"), std::string::npos) << xml;  // UTC, no zone
  EXPECT_NE(xml.find("<key>accents</key>"), std::string::npos) << xml;

  const Value back = read(xml);
  EXPECT_EQ(back, value);
  // The kinds are checked as well as the values: 0.1 must come back as a real, and the smallest
  // integer must not turn into one.
  EXPECT_EQ(back["flags"].elements()[2].kind(), Value::Kind::Real);
  EXPECT_EQ(back["flags"].elements()[1].kind(), Value::Kind::Integer);
  EXPECT_EQ(back["when"].date()->timeZone(), TimeZone::gmt());
}

TEST(PropertyList, RefusesToWriteWhatItCannotHold) {
  // Some of these fail for their kind, the others for text they contain: a control character or a
  // byte that is not UTF-8, be it in a value or in a key, and inside a container too.
  const Value values[] = {
      Value::null(), Value(URL("http://example.org")),        Value(Set(Array{1, 2})), Value(TimeZone::gmt()),
      Value(),       Dictionary{{"note", "bell \x07 rings"}}, Array{"bad \xFF byte"},  Dictionary{{"\x01key", 1}},
  };
  for (const Value& value : values) {
    Error error;
    EXPECT_EQ(writePropertyList(value, error), "") << value.description();
    EXPECT_EQ(error.domain(), PropertyListErrorDomain) << value.description();
    EXPECT_EQ(error.code(), PropertyListWriteError);
  }
}

TEST(PropertyList, ReadsWhatOthersWrite) {
  // A DOCTYPE that names a remote file and declares an entity: skipped, never fetched, nothing expanded.
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"http://example.invalid/plist.dtd\" "
      "[<!ENTITY big \"xxxxxxxx\">]>\n"
      "<plist version=\"1.0\">\n<!-- a comment --><dict>\n"
      "  <key>a</key> <integer> +42 </integer>\n"
      "  <key>b</key><string>x<![CDATA[<y>]]>&amp;&#233;&big;</string>\n"
      "  <key>c</key><data>\n  AAEC\n  /w==\n</data>\n"
      "  <key>d</key><real>1e3</real><key>e</key><true/>\n"
      "  <key>a</key><string>last wins</string>\n"
      "</dict></plist>\n";
  // The second key a replaces the integer read before it. In the data, white space is skipped:
  // AAEC gives 0, 1, 2 and /w== gives 255. The reference &#233; becomes é, while &big; stays as
  // written although the DOCTYPE declares it.
  EXPECT_EQ(
      read(xml),
      (Dictionary{
          {"a", "last wins"}, {"b", "x<y>&\xC3\xA9&big;"}, {"c", Bytes{0, 1, 2, 255}}, {"d", 1000.0}, {"e", true}}));
  EXPECT_EQ(read(plist("<array><string/></array>")), Array{""});
}

TEST(PropertyList, NamesTheLineOfAFault) {
  const struct {
    std::string xml;
    std::string_view expected;
  } cases[] = {
      {"<plist>\n<dict>\n<key>a</key>\n<integer>12x</integer>\n</dict></plist>", "line 4: <integer> cannot hold"},
      {"<plist>\n<dict>\n<key>a</key>\n</dict></plist>", "line 2: the last key has no value"},
      {"<plist><dict>\n<string>a</string></dict></plist>", "line 2: a value has no key"},
      {"<plist>\n<array><widget/></array></plist>", "line 2: unknown element <widget>"},
      {"<plist><array>\n\n<string>unclosed</array></plist>", "line 3:"},
      {"<plist><integer>99999999999999999999</integer></plist>", "<integer> cannot hold"},
      {"<plist><date>2008-02-30T00:00:00Z</date></plist>", "<date> cannot hold"},
      {"<plist><date>2008-03-05T13:07:09+01:00</date></plist>", "<date> cannot hold"},
      {"<plist><data>AA!=</data></plist>", "<data> cannot hold"},
      {"<plist><true>yes</true></plist>", "<true> holds text"},
      {"<plist><string>a<b/></string></plist>", "<string> holds an element"},
      {"<plist><string>a</string><string>b</string></plist>", "more than one value"},
      {"<plist> </plist>", "holds no value"},
      {"<dict/>", "no property list"},
      {"", "line 1:"},
      {plist("<string>\xFF</string>"), "not UTF-8"},
  };
  for (const auto& [xml, expected] : cases) EXPECT_NE(refusal(xml).find(expected), std::string::npos) << xml;
}

TEST(PropertyList, LimitsTheDepth) {
  const auto nested = [](int depth) {
    std::string xml;
    for (int level = 0; level < depth; ++level) xml += "<array>";
    for (int level = 0; level < depth; ++level) xml += "</array>";
    return plist(xml);
  };
  // The limit counts the arrays, not the plist element around them: exactly the maximum is read
  // and one more is refused.
  EXPECT_TRUE(read(nested(PropertyListMaximumDepth)).isPresent());
  EXPECT_NE(refusal(nested(PropertyListMaximumDepth + 1)).find("nested too deeply"), std::string::npos);
  // Far beyond the limit the answer must be the same error, where recursion without a bound could
  // exhaust the stack.
  EXPECT_NE(refusal(nested(100000)).find("nested too deeply"), std::string::npos);

  Value deep = Array{};
  // The value starts as one array and is wrapped the maximum number of times, which makes one
  // level more than the limit.
  for (int level = 0; level < PropertyListMaximumDepth; ++level) deep = Array{deep};
  Error error;
  EXPECT_EQ(writePropertyList(deep, error), "");
  EXPECT_TRUE(error);
}

}  // namespace
}  // namespace conduit
