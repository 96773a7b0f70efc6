/*
 * Tests the table that translates a field's values between the engine and a phone. Most tests
 * share one table in which two engine values send the same phone value and one sends none, because
 * that is where the two directions stop mirroring each other. Formatting joins both directions: a
 * value is sent, read back, and the result is what the engine should keep. The last test takes the
 * table from a phone description instead of building it by hand.
 */
#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/records/KYVSyncMapping.h"
#include "kit/Fixtures.h"
#include "platform/Exception.h"

namespace conduit::records {
namespace {

// The phone side may be a text, a list whose first element is the one sent while the rest are only
// read, or an empty text for no value.
Value pair(Value engine, Value phone) {
  Dictionary entry{{"originalValue", std::move(engine)}};
  entry.set("mappedValue", std::move(phone));
  return entry;
}

// Home and other share the phone's H; other is also read back from X; work is W; fax has no phone value.
std::shared_ptr<const KYVSyncMapping> phoneTypes(const Value& defaultValue = "other") {
  return KYVSyncMapping::create(
      Array{pair("home", "H"), pair("work", "W"), pair("other", Array{"H", "X"}), pair("fax", "")}, defaultValue);
}

TEST(KYVSyncMapping, SendsTheFirstPhoneValueAndReadsAllBack) {
  const auto mapping = phoneTypes();
  // Two kinds of nothing must stay apart: fax is known but sends a null value, while pager is
  // unknown and gives no result at all. A null engine value goes through the default, other, and
  // so sends H.
  const struct {
    Value engine;
    std::optional<Value> phone;
  } sent[] = {{"home", Value("H")}, {"other", Value("H")}, {"work", Value("W")},
              {"fax", Value()},     {Value(), Value("H")}, {"pager", std::nullopt}};
  for (const auto& [engine, phone] : sent)
    EXPECT_EQ(mapping->transportValueFromCzValue(engine), phone) << engine.description();

  // H belongs to both home and other, and the earlier pair wins. Empty and null both read as fax,
  // and the unknown Q falls back to the default.
  const struct {
    Value phone;
    Value engine;
  } read[] = {{"H", "home"}, {"X", "other"}, {"W", "work"}, {"", "fax"}, {Value(), "fax"}, {"Q", "other"}};
  for (const auto& [phone, engine] : read)
    EXPECT_EQ(mapping->CzValueFomTransportValue(phone), engine) << phone.description();

  // This variant gives null for the unknown pager and for the known fax alike, so it cannot tell
  // them apart.
  EXPECT_EQ(mapping->transportValueFromCzValue_IfExists("pager"), Value());
  EXPECT_EQ(mapping->transportValueFromCzValue_IfExists("fax"), Value());
  EXPECT_EQ(mapping->transportValueFromCzValue_IfExists("work"), Value("W"));
  EXPECT_EQ(mapping->allAcceptableValues(), (Array{"home", "work", "other", "fax"}));
  // H is listed once although two pairs use it, and fax adds nothing.
  EXPECT_EQ(mapping->allTransportValues(), (Array{"H", "W", "X"}));
}

TEST(KYVSyncMapping, FormatsToWhatThePhoneValueIsReadBackAs) {
  const auto mapping = phoneTypes();
  // For example, other is sent as H, which reads back as home, so home is the formatted value.
  // Null takes the same way through the default. Only the unknown pager is rejected.
  const struct {
    Value value;
    Value formatted;
    bool rejected;
  } cases[] = {{"home", "home", false},
               {"other", "home", false},
               {"fax", "fax", false},
               {Value(), "home", false},
               {"pager", Value(), true}};
  for (const auto& [value, formatted, rejected] : cases) {
    bool reject = false;
    EXPECT_EQ(mapping->formatValue(value, reject), formatted) << value.description();
    EXPECT_EQ(reject, rejected) << value.description();
  }
}

TEST(KYVSyncMapping, APhoneValueItDoesNotKnowIsKeptWithoutDefault) {
  kit::CapturedLog log;
  const auto mapping = phoneTypes(Value());
  // With no default to fall back on, the phone's own value is passed on and the mismatch is
  // logged.
  EXPECT_EQ(mapping->CzValueFomTransportValue("Q"), Value("Q"));
  EXPECT_TRUE(log.contains("formatting description is incorrect.  Phone sends Q."));
  bool reject = false;
  EXPECT_EQ(mapping->formatValue(Value(), reject), Value());
  // A null value with no default stays null and does not cost the record its acceptance.
  EXPECT_FALSE(reject);
}

TEST(KYVSyncMapping, ABadDescriptionIsRefused) {
  // No description at all means no mapping, which is not an error, unlike the malformed ones
  // below.
  EXPECT_EQ(KYVSyncMapping::create(Value(), "x"), nullptr);
  // In turn: not a list, an entry that is no dictionary, an entry without an engine value, and one
  // engine value given two phone values.
  const Value bad[] = {Value("home"), Array{Value("home")}, Array{Dictionary{{"mappedValue", "H"}}},
                       Array{pair("home", "H"), pair("home", "J")}};
  for (const Value& pairs : bad) EXPECT_THROW(KYVSyncMapping::create(pairs, {}), Exception) << pairs.description();
  try {
    KYVSyncMapping::create(Array{pair("home", "H"), pair("home", "J")}, {});
  } catch (const Exception& exception) {
    EXPECT_EQ(exception.name(), InvalidArgumentException);
    EXPECT_EQ(exception.reason(), "inconsistent mapping description.  A given Pelm Key should only occur once");
  }
}

TEST(KYVSyncMapping, APhoneDescriptionGivesTheMappingOfAField) {
  // The lookup goes from the formatting table to the entity, then the attribute, then its
  // mappings.
  const Dictionary formatting = {
      {"PhoneNumber", Dictionary{{"type", Dictionary{{"mappings", Array{pair("mobile", "CELL")}}}}}}};
  const context::PhoneDescription second({{"Formatting", formatting}}, 2), first({}, 1);
  const auto mapping = mapperForAttribute(second, "type", "PhoneNumber");
  ASSERT_NE(mapping, nullptr);
  // The description names no default here, so the lookup supplies "other".
  EXPECT_EQ(mapping->defaultValue(), Value("other"));
  EXPECT_EQ(mapping->transportValueFromCzValue("mobile"), Value("CELL"));
  // An attribute without an entry and a phone without a formatting table both give no mapping
  // rather than an exception.
  EXPECT_EQ(mapperForAttribute(second, "value", "PhoneNumber"), nullptr);
  EXPECT_EQ(mapperForAttribute(first, "type", "PhoneNumber"), nullptr);
}

}  // namespace
}  // namespace conduit::records
