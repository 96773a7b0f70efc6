#include "backend/synchro/records/KYVSyncStringFieldFormatter.h"
#include "kit/Fixtures.h"
#include "platform/Exception.h"

namespace conduit::records {
namespace {

// Cuts to a number of bytes, as the entity formatter would to a number of characters.
class CuttingOwner : public KYVSyncFieldFormatterDelegate {
 public:
  Value truncateString(const Value& value, std::int32_t length, std::string_view, std::string_view) override {
    const std::string cut = value.textValue().substr(0, static_cast<std::size_t>(length));
    // Text cut down to nothing becomes null, so an emptied field is not mistaken for one holding
    // an empty text.
    return cut.empty() ? Value() : Value(cut);
  }
  // Passing the value through untouched means that the results below show the formatter's own
  // cleaning only.
  Value preFormatField(Value value, std::string_view, std::string_view) override { return value; }
};

// Each call makes a new owner and formatter, so no case can affect the next. The reject flag is
// handed out only to callers that ask for it.
Value format(const Dictionary& description, const Value& value, bool* rejected = nullptr) {
  CuttingOwner owner;
  const KYVSyncStringFieldFormatter formatter(description, "PhoneNumber", "value", owner);
  bool reject = false;
  Value formatted = formatter.formatField(value, reject);
  if (rejected) *rejected = reject;
  return formatted;
}

TEST(KYVSyncStringFieldFormatter, CleansAsTheDescriptionSays) {
  // In the first case the strip list removes the brackets and the keep list drops the spaces,
  // leaving "+123". A backslash and n in a description mean a line feed, but a backslash and t are
  // two ordinary characters, each replaced in "at\\b". Neighbouring replacements end up as a
  // single space. A maximum length of zero or less sets no limit.
  const struct {
    Dictionary description;
    const char* value;
    const char* formatted;
  } cases[] = {
      {{{"charsToStrip", "-()"}, {"charsToKeep", "0123456789+"}}, "+1 (2) 3", "+123"},
      {{{"charsToKeep", "0123456789"}}, "tel: 01-23", "0123"},
      {{{"charsToStrip", "\\n"}}, "a\nb\rc", "ab\rc"},
      {{{"charsToReplaceByWSP", "\\t"}}, "at\\b\tc", "a b\tc"},  // Only \r and \n are escapes.
      {{{"charsToReplaceByWSP", "\\n"}}, "a\n\nb", "a b"},
      {{{"charsToTrimWSP", ":"}}, "a : b  :  c", "a:b:c"},
      {{}, "a  \n  b \r\n c", "a\nb\r\nc"},  // Line breaks lose their spaces whatever the description says.
      {{{"maxLength", 4}}, "abcdef", "abcd"},
      {{{"maxLength", 0}}, "abcdef", "abcdef"},
      {{{"maxLength", -3}}, "abcdef", "abcdef"},
  };
  for (const auto& [description, value, formatted] : cases)
    EXPECT_EQ(format(description, value), Value(formatted)) << value;
  // Stripping leaves nothing, and the result is null rather than an empty text.
  EXPECT_EQ(format({{"maxLength", 4}, {"charsToStrip", "x"}}, "xxx"), Value());
  // A URL is cleaned like text but keeps its type.
  EXPECT_EQ(format({{"charsToStrip", "x"}}, URL("http://exxample.org")), Value(URL("http://eample.org")));
}

TEST(KYVSyncStringFieldFormatter, AnEmptyFieldTakesTheDefaultUncleaned) {
  const Dictionary description = {{"defaultValWhenEmpty", "x  y"}, {"charsToStrip", " "}, {"maxLength", 3}};
  // The default skips the cleaning but not the length limit: "x  y" keeps its spaces despite the
  // strip list and is cut to its first three characters.
  EXPECT_EQ(format(description, Value()), Value("x  "));
  EXPECT_EQ(format({{"charsToStrip", " "}}, Value()), Value());
}

TEST(KYVSyncStringFieldFormatter, AValueThePhoneCannotHoldRejectsTheRecord) {
  // Both main and other have no phone value, one written as an empty text and one as an empty
  // list.
  const Array mappings = {Dictionary{{"originalValue", "mobile"}, {"mappedValue", "CELL"}},
                          Dictionary{{"originalValue", "main"}, {"mappedValue", ""}},
                          Dictionary{{"originalValue", "other"}, {"mappedValue", Array{}}}};
  const Dictionary description = {{"mappings", mappings}};
  bool rejected = false;
  // No pair knows pager, so the value becomes null and the flag tells the caller to reject the
  // record.
  EXPECT_EQ(format(description, "pager", &rejected), Value());
  EXPECT_TRUE(rejected);
  // Nothing is sent for other, and nothing reads back as the first pair without a phone value,
  // which is main. The value changes but the record is kept.
  EXPECT_EQ(format(description, "other", &rejected), Value("main"));
  EXPECT_FALSE(rejected);
  EXPECT_EQ(format(description, "mobile", &rejected), Value("mobile"));
  EXPECT_FALSE(rejected);
}

TEST(KYVSyncStringFieldFormatter, ADescriptionThatMakesNoSenseIsRefused) {
  CuttingOwner owner;
  // In turn: no dictionary, a global constraint that allows zero sub-records, image limits without
  // a height, and mappings that are not a list.
  const Value bad[] = {
      Value("maxLength"),
      Dictionary{{"relationshipConstraint", "global"}, {"relationshipSize", 0}},
      Dictionary{{"imageThresholdSize", 100}, {"imageMaxWidth", 80}},
      Dictionary{{"mappings", "mobile"}},
  };
  for (const Value& description : bad)
    EXPECT_THROW(KYVSyncStringFieldFormatter(description, "PhoneNumber", "value", owner), Exception)
        << description.description();
  // The names are keys of the description's formatting table.
  EXPECT_THROW(KYVSyncStringFieldFormatter(Dictionary(), "", "value", owner), Exception);
  EXPECT_THROW(KYVSyncStringFieldFormatter(Dictionary(), "PhoneNumber", "", owner), Exception);

  const KYVSyncStringFieldFormatter cleaning(Dictionary{{"charsToStrip", "-"}}, "Event", "startDate", owner);
  bool reject = false;
  // The description is valid by itself, so the constructor accepts it. The mismatch shows only
  // when a date arrives at a formatter set up to strip characters.
  EXPECT_THROW(cleaning.formatField(kit::date("2026-03-03"), reject), Exception);
  const KYVSyncStringFieldFormatter image(
      Dictionary{{"imageThresholdSize", 100}, {"imageMaxWidth", 80}, {"imageMaxHeight", 80}}, "Contact", "image",
      owner);
  // An image field must hold bytes, so a text throws instead of being rejected through the flag.
  EXPECT_THROW(image.formatField("not an image", reject), Exception);
  EXPECT_EQ(image.formatField(Bytes{1, 2, 3}, reject), Value(Bytes{1, 2, 3}));  // Checked, never scaled.
}

TEST(KYVSyncStringFieldFormatter, TellsHowManySubRecordsAMasterHolds) {
  CuttingOwner owner;
  const KYVSyncStringFieldFormatter global(Dictionary{{"relationshipConstraint", "global"}, {"relationshipSize", 3}},
                                           "PhoneNumber", "type", owner);
  EXPECT_EQ(global.filteringType(), FilteringMaxPerRecord);
  EXPECT_EQ(global.maxSubRecord(), 3);
  // This constraint needs no size, unlike the global one, which is refused with a size of zero.
  const KYVSyncStringFieldFormatter perType(Dictionary{{"relationshipConstraint", "perSubType"}}, "PhoneNumber", "type",
                                            owner);
  EXPECT_EQ(perType.filteringType(), FilteringPerSubType);
  const KYVSyncStringFieldFormatter other(Dictionary{{"relationshipConstraint", "several"}}, "PhoneNumber", "type",
                                          owner);
  // An unknown constraint does not throw: it counts as no filtering.
  EXPECT_EQ(other.filteringType(), FilteringNone);
}

}  // namespace
}  // namespace conduit::records
