#include "LineCodec.h"
#include "backend/synchro/vobject/TransferCoding.h"
#include "kit/Fixtures.h"

namespace conduit::vobject::test {
namespace {

using ::testing::ElementsAre;

Dictionary read(std::string_view text, const Dictionary& context = {}) {
  LineCodec codec(context);
  const std::optional<Dictionary> record = codec.parseData(asBytes(text));
  EXPECT_TRUE(record) << text;
  return record.value_or(Dictionary());
}

Names typesOf(const Dictionary& record) { return record["tel"].elements().at(0)["types"].names(); }

TEST(ContentReader, NamesBareParametersWithoutRegardToCaseOrBlanks) {
  const struct {
    const char* line;
    Names types;
  } cases[] = {
      {"TEL;HOME;VOICE:123\r\n", {"HOME", "VOICE"}},
      {"TEL;FOO;TYPE=HOME:1\r\n", {"HOME"}},
      {"TEL;TYPE=HOME;FOO:1\r\n", {"HOME"}},
      {"tel;type=home:1\r\n", {"HOME"}},
      {"TEL;cell:1\r\n", {"CELL"}},
      {"TEL;TYPE=HOME ;VOICE:1\r\n", {"HOME", "VOICE"}},
      {"TEL;HOME ; TYPE = WORK :1\r\n", {"HOME", "WORK"}},
  };
  for (const auto& [line, types] : cases) EXPECT_EQ(typesOf(read(line)), types) << line;
}

TEST(ContentReader, DecodesLowerCaseAndPaddedEncodingNames) {
  for (const char* line : {"NOTE;ENCODING=QUOTED-PRINTABLE:caf=C3=A9\r\n", "NOTE;quoted-printable:caf=C3=A9\r\n",
                           "NOTE;ENCODING=quoted-printable :caf=C3=A9\r\n", "NOTE;ENCODING=BASE64:Y2Fmw6k=\r\n"}) {
    EXPECT_EQ(read(line)["note"], Value("café")) << line;
  }
}

TEST(ContentReader, UnfoldsByFoldingStyle) {
  const std::string qp = "NOTE;ENCODING=QUOTED-PRINTABLE:abc=\r\n def\r\n";
  const std::string plain = "NOTE:abc\r\n def\r\n";
  const std::string wide = "NOTE:abc\r\n   def\r\n";
  const struct {
    const char* style;
    std::string text;
    const char* note;
  } cases[] = {
      {"FoldingKeepQP", "NOTE;ENCODING=QUOTED-PRINTABLE:abc=\r\ndef\r\n", "abcdef"},
      {"FoldingNG", qp, "abc def"},
      {"FoldingNGQP", qp, "abcdef"},
      {"FoldingKeepQP", plain, "abc def"},
      {"FoldingOld", plain, "abc def"},
      {"FoldingNG", plain, "abcdef"},
      {"FoldingNGQP", plain, "abcdef"},
      {"FoldingOld", wide, "abc def"},
      {"FoldingKeepQP", wide, "abc   def"},
  };
  for (const auto& [style, text, note] : cases) {
    EXPECT_EQ(read(text, {{"foldingStyle", style}})["note"], Value(note)) << style << " " << text;
  }
}

TEST(ContentReader, UnfoldsBase64WhateverItsBlanks) {
  EXPECT_EQ(read("NOTE;ENCODING=BASE64:Y2\r\n  Fm\r\n\tw6k=\r\n")["note"], Value("café"));
  // Such phones end a BASE64 value with an empty line, and fold it without blanks.
  EXPECT_EQ(read("NOTE;ENCODING=BASE64:Y2Fm\r\nw6k=\r\n\r\nTEL:1\r\n", {{"addCRLFAfterBase64Folding", true}})["note"],
            Value("café"));
}

TEST(ContentReader, KeepsPropertiesWithoutReaderRaw) {
  const Dictionary record = read("X-FOO:bar\r\nX-BAR;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:caf=\r\n=C3=A9\r\n");
  const Array& raw = record[RawPropertiesKey].elements();
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0], Value(Dictionary{{RawNameKey, "X-FOO"}, {RawValueKey, toBytes("bar")}}));
  EXPECT_EQ(raw[1][RawValueKey], Value(toBytes("caf=C3=A9")));  // Unfolded, still encoded.
  EXPECT_EQ(raw[1][RawParametersKey]["CHARSET"], Value(Names{"UTF-8"}));
}

TEST(ContentReader, DropsIgnoredAndEmptyProperties) {
  const Dictionary record = read("X-FOO:bar\r\nNOTE:\r\n", {{"ignoreProperties", Names{"X-FOO"}}});
  EXPECT_TRUE(record.empty());
}

TEST(ContentReader, MapsPhoneNamesWithoutRegardToCase) {
  const Dictionary record = read("Memo:hello\r\n", {{"propertyNameMapping", Dictionary{{"NOTE", "Memo"}}}});
  EXPECT_EQ(record["note"], Value("hello"));
}

TEST(ContentReader, KeepsOnlyMainTypes) {
  const Dictionary context{{"ignoreSubTypesForThisMainTypes", Names{"PREF"}}};
  EXPECT_THAT(typesOf(read("TEL;HOME;PREF;VOICE:1\r\n", context)), ElementsAre("PREF"));
  EXPECT_THAT(typesOf(read("TEL;HOME;VOICE:1\r\n", context)), ElementsAre("HOME", "VOICE"));
}

TEST(ContentReader, RefusesMalformedLines) {
  const struct {
    const char* text;
    Status status;
  } cases[] = {
      {"NOTE:abc", Status::EndOfData},                // No line end after the last value.
      {"NOTE:abc\r\n   ", Status::EndOfData},         // Only blanks folded into the end.
      {"item1.TEL:123\r\n", Status::NoMatch},         // Groups are not read.
      {"TEL;TYPE=HOME;:123\r\n", Status::NoMatch},    // A separator before the colon.
      {":abc\r\n", Status::NoMatch},                  // No name.
      {"NOTE:a\nb\r\n\nTEL:1\r\n", Status::NoMatch},  // A lone line feed ends no line.
  };
  for (const auto& [text, status] : cases) {
    LineCodec codec;
    EXPECT_EQ(codec.readLines(asBytes(text)), status) << text;
  }
}

TEST(ContentReader, ReadsLoneLineFeedsAsPartOfTheValue) { EXPECT_EQ(read("NOTE:a\nb\r\n")["note"], Value("a\nb")); }

TEST(ContentReader, FallsBackWhereTheCharsetIsWrong) {
  const struct {
    std::string line;
    const char* note;
  } cases[] = {
      {"NOTE;CHARSET=UTF-7:Caf+AOk-\r\n", "Café"},
      {"NOTE;CHARSET=UTF-8:Caf\xe9\r\n", "Café"},  // Not UTF-8: Latin-1.
      {"NOTE:Caf\xc3\xa9\r\n", "Café"},            // No charset, but valid UTF-8.
      {"NOTE;CHARSET=ISO-8859-1:Caf\xe9\r\n", "Café"},
      {"NOTE;CHARSET=UTF-7:Caf\xc3\xa9\r\n", "Café"},  // Not UTF-7.
  };
  for (const auto& [line, note] : cases) EXPECT_EQ(read(line)["note"], Value(note)) << line;
}

TEST(ContentReader, SplitsComponentsAtSeparatorsThatAreNotEscaped) {
  const struct {
    bool escapeBackslash;
    const char* text;
    Names parts;
  } cases[] = {
      {false, "a\\;b;c", {"a;b", "c"}},
      {false, " a ;\tb\t;;", {"a", "b", "", ""}},
      {true, "a\\\\;b", {"a\\", "b"}},  // An escaped backslash does not escape the separator.
      {true, "a\\\\\\;b;c", {"a\\;b", "c"}},
  };
  for (const auto& [escapeBackslash, text, parts] : cases) {
    LineCodec codec({{"escapeBackslash", escapeBackslash}});
    Names read;
    const std::string_view value = text;
    for (std::size_t index = 0; index <= value.size();) read.push_back(codec.component(value, index));
    EXPECT_EQ(read, parts) << text;
  }
}

TEST(ContentReader, IndexMovesPastEachSeparator) {
  LineCodec codec;
  std::size_t index = 0;
  EXPECT_EQ(codec.component("a\\;b;c", index), "a;b");
  EXPECT_EQ(index, 5u);
  EXPECT_EQ(codec.component("a\\;b;c", index), "c");
  EXPECT_EQ(index, 7u);
}

TEST(ContentReader, UnescapesWhatTheSettingsName) {
  const Dictionary all{
      {"escapeBackslash", true}, {"escapeSemicolonInNotComponedValues", true}, {"escapeStrings", Names{",", ":"}}};
  const struct {
    Dictionary context;
    const char* text;
    const char* result;
  } cases[] = {
      {{}, "a\\;b\\\\c", "a\\;b\\\\c"},
      {all, "a\\;b\\\\c\\,d\\:e\\x", "a;b\\c,d:e\\x"},
      {all, "\\\\;", "\\;"},  // One pass: the backslash that unescaping leaves escapes nothing.
  };
  for (const auto& [context, text, result] : cases) EXPECT_EQ(LineCodec(context).unescaped(text), result) << text;
}

TEST(TransferCoding, DecodesQuotedPrintableLeniently) {
  const struct {
    const char* text;
    std::string_view bytes;
  } cases[] = {
      {"=41b", "Ab"}, {"a=\r\nb", "ab"}, {"a=\nb", "ab"}, {"=0D=0A", "\r\n"},
      {"a=4", "a=4"}, {"=4G", "=4G"},    {"a=", "a="},    {"=3d", "="},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(decodeQuotedPrintable(asBytes(text)), toBytes(bytes)) << text;
}

TEST(TransferCoding, DecodesBase64Leniently) {
  const struct {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"QUJD", "ABC"},  {"QUI=", "AB"},       {"QQ==", "A"}, {"QUJD Q\r\nUJD", "ABCABC"},
      {"QUJDQ", "ABC"}, {"QUJD*QUJD", "ABC"}, {"", ""},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(decodeBase64Leniently(asBytes(text)), toBytes(bytes)) << text;
}

}  // namespace
}  // namespace conduit::vobject::test
