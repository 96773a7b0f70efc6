/*
 * Checks the conversion of UTF-8 text to bytes and back, in three degrees of strictness.
 * encodeText and the charset functions give nothing when a character does not fit, while
 * encodeTextLossily replaces it and always produces bytes; the decoders refuse malformed input.
 * Base64 is tested alongside, with an encoder that writes one line and a decoder that also takes
 * folded, unpadded input.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/Encoding.h"

namespace conduit {
namespace {

// Gives the bytes as text, so that they compare with the string literals in the table; nothing
// stays nothing.
std::optional<std::string> encodedAsChars(std::string_view text, Encoding encoding) {
  const auto bytes = encodeText(text, encoding);
  return bytes ? std::optional(std::string(asChars(*bytes))) : std::nullopt;
}

TEST(Encoding, EncodesStrictlyAndDecodesBack) {
  using namespace std::string_literals;
  // Expected bytes that contain zeros need the s suffix: built from a plain pointer, a string
  // would end at the first zero, and the UTF-16 case would be empty.
  const struct {
    std::string_view text;
    Encoding encoding;
    std::optional<std::string> bytes;
  } cases[] = {
      {"Hello", Encoding::ASCII, "Hello"},
      {"caf\xC3\xA9", Encoding::ASCII, std::nullopt},
      {"caf\xC3\xA9", Encoding::Latin1, "caf\xE9"},
      {"\xE2\x82\xAC", Encoding::Latin1, std::nullopt},  // the euro sign
      {"caf\xC3\xA9", Encoding::UTF8, "caf\xC3\xA9"},
      {"A\xE2\x89\xA2\xCE\x91.", Encoding::UTF7, "A+ImIDkQ."},  // the example of RFC 2152
      {"a+b", Encoding::UTF7, "a+-b"},
      {"\xC3\xA9\xF0\x9F\x98\x80", Encoding::UTF16BigEndian, "\x00\xE9\xD8\x3D\xDE\x00"s},  // no byte-order mark
      {"", Encoding::UTF16BigEndian, ""},
  };
  for (const auto& [text, encoding, bytes] : cases) {
    EXPECT_EQ(encodedAsChars(text, encoding), bytes) << text;
    // Rows that expect a refusal have no bytes to decode.
    if (bytes) {
      EXPECT_EQ(decodeText(asBytes(*bytes), encoding), std::string(text)) << text;
    }
  }
  // Text that is not UTF-8 holds no characters to write, even in UTF-8.
  for (const Encoding encoding : {Encoding::ASCII, Encoding::UTF8, Encoding::UTF16BigEndian})
    EXPECT_FALSE(encodeText("bad \xFF byte", encoding));
}

TEST(Encoding, RefusesBytesOfAnotherEncoding) {
  using namespace std::string_literals;
  // A UTF-16 surrogate means something only as a high one followed by a low one, so each half
  // alone is refused, and so is a surrogate encoded in UTF-8.
  const struct {
    std::string bytes;
    Encoding encoding;
  } cases[] = {
      {"caf\xE9", Encoding::ASCII},
      {"caf\xE9", Encoding::UTF8},
      {"\xED\xA0\x80", Encoding::UTF8},                 // a surrogate
      {"\x00\x41\x00"s, Encoding::UTF16BigEndian},      // an odd byte
      {"\xD8\x3D\x00\x41"s, Encoding::UTF16BigEndian},  // a lone high surrogate
      {"\xDE\x00"s, Encoding::UTF16BigEndian},          // a lone low surrogate
      {"+ImIDkQ\x80", Encoding::UTF7},
  };
  for (const auto& [bytes, encoding] : cases) EXPECT_FALSE(decodeText(asBytes(bytes), encoding)) << bytes;
  EXPECT_EQ(decodeText(asBytes("\xE9t\xE9"), Encoding::Latin1), "\xC3\xA9t\xC3\xA9");  // Latin-1 reads any byte
}

TEST(Encoding, ConvertsEveryCharsetTheConverterKnowsByAnyOfItsNames) {
  // ISO-2022-JP carries a state: one escape sequence switches to two-byte characters and another
  // back to ASCII, so the b at the end is right only if the encoder switched back.
  const struct {
    const char* charset;
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"WINDOWS-1251", "Иванов", "\xC8\xE2\xE0\xED\xEE\xE2"},
      {"koi8-r", "Иванов", "\xE9\xD7\xC1\xCE\xCF\xD7"},
      {"Shift_JIS", "日本", "\x93\xFA\x96\x7B"},
      {"ISO-2022-JP", "a日b", "a\x1B$BF|\x1B(Bb"},  // Shifts in and out.
      {"WINDOWS-1251", "日本", std::nullopt},
  };
  for (const auto& [charset, text, bytes] : cases) {
    const std::optional<Bytes> encoded = encodeTextInCharset(text, charset);
    EXPECT_EQ(encoded ? std::optional(std::string(asChars(*encoded))) : std::nullopt, bytes) << charset << " " << text;
    if (bytes) {
      EXPECT_EQ(decodeTextInCharset(asBytes(*bytes), charset), std::string(text)) << charset;
    }
  }
  EXPECT_FALSE(decodeTextInCharset(asBytes("\x82"), "Shift_JIS"));  // Half a character.
  EXPECT_FALSE(encodeTextInCharset("x", "X-NO-SUCH-CHARSET"));
  // Aliases lead to one standard name, so names should be compared after this step.
  EXPECT_EQ(standardCharsetName("utf8"), "UTF-8");
  EXPECT_EQ(standardCharsetName("latin1"), "ISO-8859-1");
  EXPECT_EQ(standardCharsetName("X-NO-SUCH-CHARSET"), std::nullopt);
  EXPECT_EQ(standardCharsetName(""), std::nullopt);  // Not the system's own.
}

TEST(Encoding, FoldsWhatTheEncodingLacks) {
  // Some literals are split, and some write d as \x64, because a hex escape takes in all hex
  // digits that follow: an e directly after \xA9 would become part of the escape.
  const struct {
    std::string_view text;
    Encoding encoding;
    // Folding goes character by character and as far as the target needs. Latin-1 keeps the sharp
    // s and ó but turns Ł into L; an e with a combining accent becomes the single byte E9. A
    // character without a replacement gives one question mark, however many bytes it had.
    std::string_view bytes;
  } cases[] = {
      {"Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
       "e",
       Encoding::ASCII, "Creme brulee"},
      {"Stra\xC3\x9F"
       "e",
       Encoding::ASCII, "Strasse"},
      {"\xC3\x98ster \xC5\x81\xC3\xB3\x64\xC5\xBA", Encoding::ASCII, "Oster Lodz"},
      {"e\xCC\x81t\xC3\xA9", Encoding::ASCII, "ete"},       // a combining accent
      {"\xE6\x9D\xB1\xE4\xBA\xAC", Encoding::ASCII, "??"},  // no Latin form
      {"\xF0\x9F\x98\x80!", Encoding::ASCII, "?!"},
      {"Stra\xC3\x9F"
       "e \xC5\x81\xC3\xB3\x64\xC5\xBA",
       Encoding::Latin1,
       "Stra\xDF"
       "e L\xF3"
       "dz"},  // keeps Latin-1
      {"e\xCC\x81", Encoding::Latin1, "\xE9"},
      {"\xE6\x9D\xB1", Encoding::UTF8, "\xE6\x9D\xB1"},
      {"e\xCC\x81", Encoding::UTF8, "e\xCC\x81"},  // Text that fits is left as it is.
      {"bad \xFF", Encoding::UTF8, "bad \xEF\xBF\xBD"},
  };
  for (const auto& [text, encoding, bytes] : cases)
    EXPECT_EQ(asChars(encodeTextLossily(text, encoding)), bytes) << text;
}

TEST(Encoding, FoldsFromSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // The results get their full size before any thread starts, since each thread holds a reference
  // to its own element and a growing vector would move them.
  std::vector<std::string> results(4);
  threads.reserve(results.size());
  for (auto& result : results)
    threads.emplace_back([&result] {
      for (int round = 0; round < 20; ++round)
        result =
            std::string(asChars(encodeTextLossily("Gr\xC3\xBC\xC3\x9F"
                                                  "e",
                                                  Encoding::ASCII)));
    });
  // The threads have to be joined before the results are read, and a thread still joinable when
  // destroyed would end the program.
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, "Grusse");
}

TEST(Encoding, WritesAndReadsBase64) {
  // One, two and three bytes cover each amount of padding, and FB FF yields the last two digits of
  // the alphabet, + and /.
  const struct {
    std::string_view bytes, text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFB\xFF", "+/8="}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encodeBase64(asBytes(bytes)), text) << bytes;
    EXPECT_EQ(decodeBase64(text), toBytes(bytes)) << text;
  }
  // Long data stays on one line.
  EXPECT_EQ(encodeBase64(Bytes(300, 0)).find('\n'), std::string::npos);

  // As a folded vCard value arrives: line ends and blanks between the digits, padding missing.
  EXPECT_EQ(decodeBase64("Zm9v\r\n  YmFy\n\tYg"), toBytes("foobarb"));
  // In turn: a character outside the alphabet, a single digit that holds just six of a byte's
  // eight bits, digits after the padding, and the minus sign of the URL variant.
  for (const std::string_view bad : {"Zm9v!", "Z", "Zg==Zg==", "Zm9v-"}) EXPECT_FALSE(decodeBase64(bad)) << bad;
}

}  // namespace
}  // namespace conduit
