/*
 * Tests the options of a data class helper and what they do to text. Options are given as a
 * dictionary at creation, and then steer two separate steps: cleaning a field before formatting
 * and cutting it to a length. Truncation is tested with formatting methods attached to the helper
 * first.
 */
#include "backend/synchro/records/KYVSyncDataClassHelper.h"
#include "backend/synchro/records/formatting/FormattingMethods.h"
#include "backend/synchro/records/tests/ContactHelper.h"
#include "kit/Fixtures.h"

namespace conduit::records {
namespace {

using testing::ContactHelper;

TEST(KYVSyncDataClassHelper, OptionsComeFromAClosedTable) {
  const auto defaults = KYVSyncDataClassHelper::create<ContactHelper>({});
  EXPECT_TRUE(defaults->needsLFCount2X());
  EXPECT_FALSE(defaults->onlyAsciiCharacters());
  EXPECT_FALSE(defaults->noNewLines());

  // Capturing starts before the helper is created, since the ignored options are logged during
  // creation.
  kit::CapturedLog log;
  const auto set = KYVSyncDataClassHelper::create<ContactHelper>(
      {{"needsLFCount2X", false}, {"noNewLines", "YES"}, {"formattingMethods", "x"}, {"dataClassManager", 1}});
  EXPECT_FALSE(set->needsLFCount2X());
  // The text "YES" is read as true. Names outside the table are logged and skipped, so a phone's
  // options cannot replace the helper's manager.
  EXPECT_TRUE(set->noNewLines());
  EXPECT_TRUE(log.contains("ignored: formattingMethods -> x"));
  EXPECT_TRUE(log.contains("ignored: dataClassManager -> 1"));
  EXPECT_EQ(set->dataClassManager(), nullptr);
}

TEST(KYVSyncDataClassHelper, PreFormatsTextAsItsOptionsSay) {
  const auto both =
      KYVSyncDataClassHelper::create<ContactHelper>({{"onlyAsciiCharacters", true}, {"noNewLines", true}});
  const auto lines = KYVSyncDataClassHelper::create<ContactHelper>({{"noNewLines", true}});
  const auto none = KYVSyncDataClassHelper::create<ContactHelper>({});
  // Only the line feed turns into a space: "a\r\nb" becomes "a\r b" and keeps its carriage return.
  // Accented letters fall back to their plain form, and a value that is not text, such as 42,
  // passes unchanged.
  const struct {
    std::shared_ptr<ContactHelper> helper;
    Value value;
    Value formatted;
  } cases[] = {
      {both, "Zo\xC3\xA9\nBrun", "Zoe Brun"}, {both, "plain", "plain"}, {lines, "a\r\nb", "a\r b"},
      {none, "Zo\xC3\xA9\n", "Zo\xC3\xA9\n"}, {both, 42, 42},
  };
  for (const auto& [helper, value, formatted] : cases)
    EXPECT_EQ(helper->preFormatField(value, "firstName", "Contact"), formatted) << value.description();

  kit::CapturedLog log;
  both->preFormatField("Zo\xC3\xA9\nBrun", "firstName", "Contact");
  EXPECT_TRUE(log.contains("Kept only Ascii characters in: <Zo\xC3\xA9\nBrun>"));
  // The message quotes the text as it came in, accent included, while the result shows both steps
  // applied.
  EXPECT_TRUE(log.contains("Removed new lines from: <Zo\xC3\xA9\nBrun>\nResult: <Zoe Brun>"));
}

TEST(KYVSyncDataClassHelper, TruncationCountsLineFeedsTwiceUnlessToldNot) {
  const auto twice = KYVSyncDataClassHelper::create<ContactHelper>({});
  const auto once = KYVSyncDataClassHelper::create<ContactHelper>({{"needsLFCount2X", false}});
  for (const auto& helper : {twice, once})
    helper->setFormattingMethods(std::make_shared<FormattingMethods>(TimeZone()));
  // With a limit of 4, "ab" takes 2 and the line feed 2 more, so nothing is left for c. Counted
  // once, the line feed leaves room for it.
  EXPECT_EQ(twice->truncateString("ab\ncd", 4, "notes", "Contact"), Value("ab\n"));
  EXPECT_EQ(once->truncateString("ab\ncd", 4, "notes", "Contact"), Value("ab\nc"));
  // With a limit of 3, a line feed that counts twice would reach 4, so it is dropped whole and the
  // text ends at "ab".
  EXPECT_EQ(twice->truncateString("ab\ncd", 3, "notes", "Contact"), Value("ab"));
  EXPECT_EQ(once->truncateString("ab\ncd", 3, "notes", "Contact"), Value("ab\n"));
}

}  // namespace
}  // namespace conduit::records
