/*
 * Fixes the exact output of the helpers for bytes, texts, links and resource entries. The tests
 * give literal input, often from a table of cases, and compare with literal results; no state
 * passes from one to the next. Bad hexadecimal, bad UTF-8 and a link cut down to nothing come back
 * as no value, while a resource entry without a usable name raises an exception.
 */
#include "backend/support/DataAdditions.h"
#include "kit/Fixtures.h"
#include "platform/Exception.h"

namespace conduit {
namespace {

TEST(DataAdditions, DumpsBytes) {
  EXPECT_EQ(KYVHexDump({}), "(empty)");
  // The hexadecimal part of a row is 50 characters wide: 16 bytes of 3, one space after the eighth
  // byte and one before the bar. Three bytes take 9 and leave 41 spaces; the single byte in the
  // second row of the next dump takes 3 and leaves 47.
  EXPECT_EQ(KYVHexDump(asBytes("AB\n")), "\n00000000  41 42 0a " + std::string(41, ' ') + "|AB.|\n");

  const std::string seventeen = "0123456789abcdef ";
  EXPECT_EQ(prettyPrintDescription(asBytes(seventeen)),
            "\n00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
            "00000010  20 " +
                std::string(47, ' ') + "|.|\n");

  EXPECT_EQ(KYVFormatBytes(Bytes{0x41, 0x0a}), "0x41 0x0a ");
  // The highest byte comes first: 0x54 is T, 0x45 is E, 0x58 is X.
  EXPECT_EQ(KYVFormatFourCharCode(0x54455854), "TEXT");
  EXPECT_EQ(KYVFormatBool(true), "YES");
  EXPECT_EQ(KYVFormatBool(false), "NO");
}

TEST(DataAdditions, ReadsAndWritesHexadecimal) {
  EXPECT_EQ(dataWithHexString("00fFa1"), (Bytes{0x00, 0xff, 0xa1}));
  EXPECT_EQ(dataWithHexString(""), Bytes{});
  // An odd length, a letter past f, a letter outside ASCII and a leading space: one bad character
  // refuses the whole text, and nothing is skipped or padded.
  for (const char* refused : {"0", "0g", "\u00e90", " 01"})
    EXPECT_EQ(dataWithHexString(refused), std::nullopt) << refused;
  EXPECT_EQ(hexStringRepresentation(Bytes{0x00, 0xff, 0xa1}), "00ffa1");

  EXPECT_EQ(asUTF8String(asBytes("Ren\u00e9e")), "Ren\u00e9e");
  // In UTF-8, 0xe9 opens a sequence of three bytes, and the e after it cannot continue one.
  EXPECT_EQ(asUTF8String(Bytes{'R', 0xe9, 'e'}), std::nullopt);
}

TEST(DataAdditions, AppendsBytes) {
  Bytes data;
  appendUnsignedChar(data, 0x7f);
  appendUnsignedShort(data, 0x1234);
  appendASCIIZ(data, "AT");
  // The short went in with its high byte first, and the text without a closing zero byte.
  EXPECT_EQ(data, (Bytes{0x7f, 0x12, 0x34, 'A', 'T'}));
}

TEST(DataAdditions, PatchesFolderListings) {
  const std::string listing =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM\"obex-folder-listing.dtd\">\n<x/>";
  const std::string patched =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n<x/>";
  // The patch puts in the space missing between SYSTEM and the quotation mark. A zero byte at the
  // end is dropped, whether or not there was anything to patch.
  const struct {
    std::string data;
    std::string result;
  } cases[] = {
      {listing, patched},
      {listing + '\0', patched},
      {"<x/>", "<x/>"},
      {std::string("<x/>") + '\0', "<x/>"},
      {std::string("<x/>\0", 5) + listing, std::string("<x/>\0", 5) + listing},  // The search ends at a zero byte.
      {"", ""},
  };
  for (const auto& [data, result] : cases) EXPECT_EQ(asChars(patchedXMLData(asBytes(data))), result) << data;
}

TEST(DataAdditions, PutsAUserNameInALink) {
  // Putting a name in also drops the query and the fragment, as the first row shows. A link that
  // has a user already, an empty name, or a link without a host leaves the link as it was.
  const struct {
    const char* url;
    const char* user;
    const char* result;
  } cases[] = {
      {"https://example.org/cal?x=1#f", "ann", "https://ann@example.org/cal"},
      {"https://bob@example.org/cal", "ann", "https://bob@example.org/cal"},
      {"https://example.org/cal", "", "https://example.org/cal"},
      {"mailto:ann@example.org", "ann", "mailto:ann@example.org"},
      // A name can never move the link to another host.
      {"https://example.org/cal", "eve@evil.example/", "https://eve%40evil.example%2F@example.org/cal"},
      {"https://example.org/", "a:b#c?d", "https://a%3Ab%23c%3Fd@example.org/"},
  };
  for (const auto& [url, user, result] : cases) {
    const URL made = URLWithURL(URL(url), user);
    EXPECT_EQ(made.absoluteString(), result) << url << " with " << user;
    EXPECT_EQ(made.parts()->host, URL(url).parts()->host);
  }
}

TEST(DataAdditions, TruncatesLinks) {
  // The link has 23 characters, 20 of them before the first accented one. The limit counts
  // characters and not UTF-8 bytes, so 21 keeps that letter whole; a negative limit means none.
  const URL link("https://example.org/\u00e9t\u00e9");
  EXPECT_EQ(kyv_truncationToMaxLength(link, 100), link);
  EXPECT_EQ(kyv_truncationToMaxLength(link, -1), link);
  EXPECT_EQ(kyv_truncationToMaxLength(link, 21), URL("https://example.org/\u00e9"));
  EXPECT_EQ(kyv_truncationToMaxLength(link, 0), std::nullopt);
  EXPECT_EQ(kyv_truncationToMaxLength(URL(""), 10), std::nullopt);
}

TEST(DataAdditions, NamesResources) {
  // Starts with a value so that the test can see it cleared: a plain name has no attributes, and
  // the call must not leave old ones behind.
  Value attributes = "untouched";
  EXPECT_EQ(resourceNameAttributes("VCardParser", &attributes), "VCardParser");
  EXPECT_TRUE(attributes.isAbsent());

  const Value entry = Dictionary{{"Name", "VCalParser"}, {"Version", 2}};
  EXPECT_EQ(resourceNameAttributes(entry, &attributes), "VCalParser");
  EXPECT_EQ(attributes, entry);
  EXPECT_EQ(resourceNameAttributes(entry), "VCalParser");

  // A number, an entry without a name, an entry whose name is no text, and nothing at all. Getting
  // past the call is itself the failure.
  for (const Value& invalid : {Value(3), Value(Dictionary{{"Version", 2}}), Value(Dictionary{{"Name", 4}}), Value()}) {
    try {
      resourceNameAttributes(invalid);
      ADD_FAILURE() << invalid.description();
    } catch (const Exception& exception) {
      EXPECT_EQ(exception.name(), InvalidArgumentException);
      EXPECT_THAT(exception.reason(), testing::StartsWith("cannot extract name from the object type: "));
    }
  }
}

}  // namespace
}  // namespace conduit
