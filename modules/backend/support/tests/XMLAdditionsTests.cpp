/*
 * Checks that a phone's folder listing can be repaired and read, that child lookup tells a single
 * match from several, and that malformed, empty or too deeply nested documents are refused with an
 * error.
 */
#include <gtest/gtest.h>

#include "backend/support/DataAdditions.h"
#include "backend/support/XMLAdditions.h"
#include "kit/Fixtures.h"

namespace conduit {
namespace {

// A folder listing of the kind some phones send: no space after SYSTEM, and a zero byte at the end.
constexpr std::string_view Listing =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM\"obex-folder-listing.dtd\">\n"
    "<folder-listing version=\"1.0\"><parent-folder/>\n"
    "<file name=\"1.vcf\" size=\"120\"/><file name=\"2.vcf\" size=\"98\"/><folder name=\"Pictures\"/>"
    "<note>two <![CDATA[files]]></note></folder-listing>";

XMLElement readListing() {
  Bytes bytes = toBytes(Listing);
  bytes.push_back(0);
  Error error;
  // The bytes are patched before parsing, since the listing has both flaws described above. On
  // failure an empty element is returned, and the name check in the caller then stops the test.
  const std::optional<XMLElement> root = readXMLDocument(patchedXMLData(bytes), error);
  EXPECT_FALSE(error) << error.description();
  return root.value_or(XMLElement{});
}

TEST(XMLAdditions, FindsTheOnlyChildOrTheFirst) {
  const XMLElement root = readListing();
  ASSERT_EQ(root.name, "folder-listing");
  EXPECT_EQ(root.attributes.at("version"), "1.0");

  EXPECT_EQ(elementForName(root, "file"), nullptr);  // Two of them.
  ASSERT_NE(firstElementForName(root, "file"), nullptr);
  EXPECT_EQ(firstElementForName(root, "file")->attributes.at("name"), "1.vcf");
  ASSERT_NE(elementForName(root, "folder"), nullptr);
  EXPECT_EQ(elementForName(root, "folder")->attributes.at("name"), "Pictures");
  EXPECT_EQ(elementForName(root, "none"), nullptr);
  EXPECT_EQ(firstElementForName(root, "none"), nullptr);
  // Plain text and a CDATA section in one element are joined in document order: "two " and
  // "files".
  EXPECT_EQ(elementForName(root, "note")->text, "two files");
}

TEST(XMLAdditions, RefusesBrokenAndTooDeepDocuments) {
  // A hundred properly closed levels: the document is well formed, so only its depth can be the
  // reason for refusing it.
  std::string deep;
  for (int level = 0; level < 100; ++level) deep += "<a>";
  for (int level = 0; level < 100; ++level) deep += "</a>";
  for (const std::string& document : {std::string("<a><b></a>"), std::string(), deep}) {
    Error error;
    EXPECT_FALSE(readXMLDocument(asBytes(document), error)) << document;
    EXPECT_TRUE(error) << document;
  }
}

}  // namespace
}  // namespace conduit
