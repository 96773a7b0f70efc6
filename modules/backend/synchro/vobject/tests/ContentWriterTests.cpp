#include "LineCodec.h"
#include "kit/Fixtures.h"
#include "platform/Text.h"

namespace conduit::vobject::test {
namespace {

std::string write(const Value& value, const Dictionary& context = {}, Parameters parameters = {}) {
  return LineCodec(context).writeLine("NOTE", value, std::move(parameters));
}

TEST(ContentWriter, EncodesTextThatMustBe) {
  const struct {
    Dictionary context;
    const char* text;
    const char* line;
  } cases[] = {
      {{}, "plain text", "NOTE:plain text\r\n"},
      {{}, "ab\ncd", "NOTE;ENCODING=QUOTED-PRINTABLE:ab=0D=0Acd\r\n"},
      {{}, "café", "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:caf=C3=A9\r\n"},
      {{}, "a b\nc", "NOTE;ENCODING=QUOTED-PRINTABLE:a=20b=0D=0Ac\r\n"},
      {{{"charset", "ISO-8859-1"}}, "café", "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:caf=E9\r\n"},
      {{{"charset", "UTF-7"}}, "café", "NOTE;CHARSET=UTF-7:caf+AOk-\r\n"},
      {{{"charset", "US-ASCII"}}, "cafe", "NOTE:cafe\r\n"},
      {{{"encoding", "8BIT"}}, "café", "NOTE;ENCODING=8BIT;CHARSET=UTF-8:café\r\n"},
      // A line end in the value would start a new property on the phone.
      {{{"encoding", "8BIT"}}, "a\nTEL:666", "NOTE;ENCODING=QUOTED-PRINTABLE:a=0D=0ATEL:666\r\n"},
      {{{"encoding", "NONE"}}, "a\nTEL:666\r\nb", "NOTE:a TEL:666  b\r\n"},
      {{{"encoding", "7BIT"}}, "café", "status 9"},
      {{{"charset", "ISO-8859-1"}}, "€", "status 5"},
  };
  for (const auto& [context, text, line] : cases) EXPECT_EQ(write(text, context), line) << text;
}

TEST(ContentWriter, WritesLongQuotedPrintableOnOneLine) {
  const std::string line = write(std::string(500, '\n'));
  EXPECT_EQ(line.find("\r\n"), line.size() - 2);
}

TEST(ContentWriter, WritesParametersInDescendingOrderAndBareOnlyUnderTheirOwnName) {
  const struct {
    Parameters parameters;
    const char* line;
  } cases[] = {
      {{{"TYPE", {"HOME", "VOICE"}}}, "NOTE;HOME;VOICE:x\r\n"},
      {{{"TYPE", {"JPEG"}}, {"ENCODING", {"BASE64"}}}, "NOTE;TYPE=JPEG;ENCODING=BASE64:x\r\n"},
      {{{"X-KIND", {"HOME"}}}, "NOTE;X-KIND=HOME:x\r\n"},
      {{{"TYPE", {"X-OTHER"}}}, "NOTE;TYPE=X-OTHER:x\r\n"},
      {{{"TYPE", {"caf\xc3\xa9"}}}, "status 4"},
  };
  for (const auto& [parameters, line] : cases) EXPECT_EQ(write("x", {}, parameters), line) << line;
}

TEST(ContentWriter, FoldsBase64IntoLinesOf68Characters) {
  const Bytes image(200, 0xAB);
  for (const bool emptyLine : {false, true}) {
    const std::string text = write(image, {{"addCRLFAfterBase64Folding", emptyLine}});
    const Names lines = split(text, "\r\n");
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0].substr(0, 21), "NOTE;ENCODING=BASE64:");
    for (std::size_t index = 0; index + 1 < lines.size(); ++index) {
      if (lines[index].empty()) break;
      const bool last = lines[index + 1].empty() || lines[index + 1][0] != ' ';
      if (!last) {
        EXPECT_EQ(lines[index].size(), 68u) << index;
      }
      if (index > 0) {
        EXPECT_EQ(lines[index][0], ' ');
      }
    }
    EXPECT_EQ(text.ends_with("\r\n\r\n"), emptyLine);
    LineCodec reader({{"addCRLFAfterBase64Folding", emptyLine}});
    ASSERT_TRUE(reader.parseData(asBytes(text + "TEL:1\r\n"))) << text;
    EXPECT_EQ(reader.parsedData()[RawPropertiesKey].elements().size(), 0u);  // NOTE has a reader.
    EXPECT_EQ(reader.parsedData()["tel"].elements().size(), 1u);             // Not swallowed.
  }
}

TEST(ContentWriter, FoldsAHeaderLongerThanALine) {
  const std::string text = write(Bytes(10, 1), {}, {{"X-PADDING", {std::string(70, 'A')}}});
  EXPECT_NE(text.find(":\r\n "), std::string::npos);
  EXPECT_TRUE(LineCodec().parseData(asBytes(text)));
}

TEST(ContentWriter, WritesRawPropertiesBackByteForByte) {
  const std::string text = "X-FOO;CHARSET=UTF-8:caf\xc3\xa9\r\nX-BAR;ENCODING=QUOTED-PRINTABLE:a=3Db\r\n";
  LineCodec codec;
  ASSERT_TRUE(codec.parseData(asBytes(text)));
  EXPECT_EQ(codec.writeRaw(codec.parsedData()[RawPropertiesKey]), text);
}

TEST(ContentWriter, TerminatesRawPropertiesThatWouldSwallowTheNextLine) {
  const Value qp = Array{Value(Dictionary{{RawNameKey, "X-QP"},
                                          {RawValueKey, toBytes("abc=")},
                                          {RawParametersKey, Dictionary{{"ENCODING", Names{"QUOTED-PRINTABLE"}}}}})};
  EXPECT_EQ(LineCodec().writeRaw(qp), "X-QP;ENCODING=QUOTED-PRINTABLE:abc=3D\r\n");
  const Value b64 = Array{Value(Dictionary{{RawNameKey, "X-B"},
                                           {RawValueKey, toBytes("QUJD")},
                                           {RawParametersKey, Dictionary{{"ENCODING", Names{"BASE64"}}}}})};
  EXPECT_EQ(LineCodec({{"addCRLFAfterBase64Folding", true}}).writeRaw(b64), "X-B;ENCODING=BASE64:QUJD\r\n\r\n");
  EXPECT_EQ(LineCodec().writeRaw(Array{Value(Dictionary{{RawNameKey, "X"}, {RawValueKey, 3}})}), "status 10");
  EXPECT_EQ(LineCodec().writeRaw(Array{Value(Dictionary{{RawValueKey, toBytes("nameless")}})}), "");
}

TEST(ContentWriter, JoinsComponentsSoThatTheyReadBack) {
  const std::string a = "a", b = "b;c", slash = "d\\", empty;
  const struct {
    bool escapeBackslash;
    std::vector<const std::string*> parts;
    const char* value;
  } cases[] = {
      {false, {&a, &b, nullptr, nullptr}, "a;b\\;c"},
      {false, {nullptr, nullptr, &a}, ";;a"},
      {false, {&slash, &a}, "d\\ ;a"},  // Else the backslash would escape the separator.
      {false, {&a, &slash}, "a;d\\"},
      {true, {&slash, &a}, "d\\\\;a"},
      {false, {nullptr, nullptr}, ""},
  };
  for (const auto& [escapeBackslash, parts, value] : cases) {
    const LineCodec codec({{"escapeBackslash", escapeBackslash}});
    const std::string joined = codec.joinParts(parts);
    EXPECT_EQ(joined, value);
    std::size_t index = 0;
    for (const std::string* part : parts) {
      if (index > joined.size()) break;
      EXPECT_EQ(codec.component(joined, index), part ? *part : empty) << joined;
    }
  }
}

TEST(ContentWriter, TrimsOnlySeparatorsThatAreNotEscaped) {
  const LineCodec plain, escaping({{"escapeBackslash", true}});
  EXPECT_EQ(plain.trimParts("a;b;;"), "a;b");
  EXPECT_EQ(plain.trimParts("a\\;;"), "a\\;");
  EXPECT_EQ(plain.trimParts(";;;"), "");
  EXPECT_EQ(escaping.trimParts("a\\\\;;"), "a\\\\");
  EXPECT_EQ(escaping.trimParts("a\\\\\\;;"), "a\\\\\\;");
}

TEST(ContentWriter, EscapesWhatTheSettingsName) {
  const Dictionary all{{"escapeBackslash", true}, {"escapeStrings", Names{",", "\\"}}};
  EXPECT_EQ(LineCodec().escaped("a;b\\c", true), "a\\;b\\c");
  EXPECT_EQ(LineCodec().escaped("a;b"), "a;b");
  EXPECT_EQ(LineCodec(all).escaped("a,b\\c"), "a\\,b\\\\c");
  EXPECT_EQ(LineCodec(all).unescaped(LineCodec(all).escaped("a,\\,b;", true), true), "a,\\,b;");
}

TEST(ContentWriter, StopsAtAPropertyWithoutWriter) {
  LineCodec codec;
  const std::string_view known[] = {"NOTE", "X-EMPTY"}, unknown[] = {"NOTE", "X-NONE"};
  EXPECT_EQ(codec.writeProperties(known), Status::Success);
  EXPECT_EQ(codec.writeProperties(unknown), Status::UnknownProperty);
}

TEST(CommonParser, AppliesOnlyItsSettings) {
  const kit::CapturedLog log;
  const LineCodec codec({{"foldingStyle", "FoldingNG"}, {"FoldingStyle", "FoldingOld"}, {"charset", "Latin"}});
  EXPECT_EQ(codec.settings().foldingStyle, FoldingStyle::NG);
  EXPECT_EQ(codec.settings().charset, Charset::UTF8);
  EXPECT_TRUE(log.contains("KVC ignored: FoldingStyle -> FoldingOld"));
  EXPECT_EQ(LineCodec({{"foldingStyle", "Folding"}}).settings().foldingStyle, FoldingStyle::KeepQP);
}

TEST(CommonParser, MapsNamesBothWays) {
  LineCodec codec({{"propertyNameMapping", Dictionary{{"X-NICK", "NICKNAME"}}}});
  EXPECT_EQ(codec.realDevicePropertyName("X-NICK"), "NICKNAME");
  EXPECT_EQ(codec.realInternalPropertyName("NICKNAME"), "X-NICK");
  EXPECT_EQ(codec.realInternalPropertyName("TEL"), "TEL");
  EXPECT_EQ(codec.getExtraPropertiesCapabilities(), Value(Names{"NICKNAME"}));
  EXPECT_TRUE(LineCodec().getExtraPropertiesCapabilities().isAbsent());
}

TEST(CommonParser, BuildsCapabilitiesOnce) {
  LineCodec codec;
  EXPECT_EQ(codec.getCapabilities(), codec.getCapabilities());
  EXPECT_EQ(codec.capabilitiesBuilt, 1);
}

}  // namespace
}  // namespace conduit::vobject::test
