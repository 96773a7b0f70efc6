#include <optional>

#include "backend/synchro/records/filters/ContactFilters.h"
#include "backend/synchro/records/tests/FormattingFakes.h"

namespace conduit::records {
namespace {

using testing::FakeSync;
using testing::throughArchive;

TEST(ContactFilters, AContactNeedsAName) {
  KYVSyncFilterEmptyContact filter;
  EXPECT_TRUE(filter.shouldApplyRecord({{"companyName", "Acme"}}, "c"));
  EXPECT_TRUE(filter.shouldApplyRecord({{"lastName", "Li"}, {"firstName", ""}}, "c"));
  EXPECT_FALSE(filter.shouldApplyRecord({{"firstName", ""}, {"lastName", ""}, {"companyName", ""}}, "c"));
  EXPECT_FALSE(filter.shouldApplyRecord({{"notes", "who is this?"}}, "c"));
  EXPECT_EQ(filter.supportedEntityNames(), Names{"Contact"});
}

TEST(ContactFilters, EmailAddressesThatPhonesTake) {
  const struct {
    Value address;
    bool kept;
  } cases[] = {
      {"ann.li@example.org", true},
      {"ann..li@example.org", true},
      {"a+b/c=d@mail.example.org", true},
      {"ann li@example.org", false},
      {"ann,li@example.org", false},
      {"ann#li@example.org", false},
      {"anné@example.org", false},
      {"ann@li@example.org", false},
      {"ann.example.org", false},
      {"@example.org", false},
      {"ann@example.org.", false},
      {"ann@example..org", false},
      {"ann@example", false},
      {"", false},
      {Value(), false},
  };
  KYVSyncMalformedEmailFilter filter;
  for (const auto& [address, kept] : cases) {
    Dictionary email = {{"entity", "EmailAddress"}};
    email.set("value", address);
    EXPECT_EQ(filter.shouldApplyRecord(email, "e"), kept) << address.description();
  }
}

TEST(ContactFilters, NumbersMustHoldSomethingToDialAndBeNoFax) {
  const struct {
    Value number;
    bool kept;
  } cases[] = {{"CALLNOW", true}, {"call now", false}, {"call p", true}, {"(-) ", false},
               {"+", true},       {"+33 6 01", true},  {"", false},      {Value(), false}};
  KYVSyncMotorolaPhoneFilter motorola;
  for (const auto& [number, kept] : cases) {
    Dictionary phone = {{"entity", "PhoneNumber"}};
    phone.set("value", number);
    EXPECT_EQ(motorola.shouldApplyRecord(phone, "n"), kept) << number.description();
  }
  // An archive without the set rebuilds it; one with its own set keeps that.
  const auto plain = KYVSyncMotorolaPhoneFilter::fromValue(Dictionary{{"$class", "KYVSyncMotorolaPhoneFilter"}});
  EXPECT_TRUE(plain->shouldApplyRecord({{"value", "p"}}, "n"));
  const auto digitsOnly = throughArchive(KYVSyncMotorolaPhoneFilter(CharacterSet("0123456789").inverted()));
  ASSERT_TRUE(digitsOnly);
  EXPECT_FALSE(digitsOnly->shouldApplyRecord({{"value", "p"}}, "n"));

  KYVSyncFaxFilter fax;
  for (const char* type : {"home fax", "work fax"}) EXPECT_FALSE(fax.shouldApplyRecord({{"type", type}}, "n"));
  for (const char* type : {"mobile", "other", "fax"}) EXPECT_TRUE(fax.shouldApplyRecord({{"type", type}}, "n"));
  EXPECT_TRUE(fax.shouldApplyRecord({{"value", "1"}}, "n"));
}

TEST(ContactFilters, TheDeprecatedGroupFilterKeepsAllAndEqualsNothing) {
  const auto filter = KYVSyncContactGroupFilter::fromValue(
      Dictionary{{"$class", "KYVSyncContactGroupFilter"}, {"clientIdentifier", "phone"}, {"allowedGroups", Set()}});
  EXPECT_TRUE(filter->shouldApplyRecord({{"parentGroups", Array{"g"}}}, "c"));
  EXPECT_FALSE(filter->isEqual(*filter));
  EXPECT_TRUE(KYVSyncFaxFilter().isEqual(KYVSyncFaxFilter()));
  EXPECT_FALSE(KYVSyncFaxFilter().isEqual(KYVSyncFilterEmptyContact()));
}

Dictionary member(Array groups) { return {{"entity", "Contact"}, {"parentGroups", std::move(groups)}}; }

TEST(ContactFilters, AllowedGroupsAreJudgedThroughTheSyncThatRuns) {
  const Records groups = {{"g1", {{"entity", "Group"}, {GlobalIdentifierKey, "FRIENDS"}}},
                          {"g2", {{"entity", "Group"}, {GlobalIdentifierKey, "WORK"}}}};
  const std::shared_ptr<TavoxFiltering> filter =
      throughArchive(KYVSyncContactGlobalGroupFilter("phone", Set{{"FRIENDS"}}));
  ASSERT_TRUE(filter);
  // No sync yet: nothing can be mapped, and nothing is kept of what the phone sent.
  EXPECT_FALSE(filter->shouldApplyRecord(member({"g1"}), "c1"));
  EXPECT_FALSE(filter->shouldApplyRecord(member({}), "fromPhone"));

  FakeSync sync("phone", groups);
  sync.setProperty(Set{{"fromPhone"}}, ContactsListFromPhoneKey);
  EXPECT_TRUE(filter->shouldApplyRecord(member({"g1"}), "c1"));
  EXPECT_FALSE(filter->shouldApplyRecord(member({"g2"}), "c2"));
  EXPECT_FALSE(filter->shouldApplyRecord(member({}), "c3"));
  // Just typed on the phone: kept without a group, judged by its groups when it has any.
  EXPECT_TRUE(filter->shouldApplyRecord(member({}), "fromPhone"));
  EXPECT_FALSE(filter->shouldApplyRecord(member({"g2"}), "fromPhone"));

  // The list from the phone is kept per sync: a later sync has its own.
  FakeSync later("phone", groups);
  later.setProperty(Set{{"typedLater"}}, ContactsListFromPhoneKey);
  EXPECT_TRUE(filter->shouldApplyRecord(member({}), "typedLater"));
  EXPECT_FALSE(filter->shouldApplyRecord(member({}), "fromPhone"));

  // A sync that takes over the place of the one before has a list of its own all the same, and one that publishes
  // its list only after a first question is not judged without it.
  std::optional<FakeSync> next;
  next.emplace("phone", groups);
  next->setProperty(Set{{"first"}}, ContactsListFromPhoneKey);
  EXPECT_TRUE(filter->shouldApplyRecord(member({}), "first"));
  next.reset();
  next.emplace("phone", groups);
  EXPECT_FALSE(filter->shouldApplyRecord(member({}), "first"));
  next->setProperty(Set{{"second"}}, ContactsListFromPhoneKey);
  EXPECT_TRUE(filter->shouldApplyRecord(member({}), "second"));

  // Without client the groups are global identifiers already.
  KYVSyncContactGlobalGroupFilter local(std::nullopt, Set{{"g1"}});
  EXPECT_TRUE(local.shouldApplyRecord(member({"g1"}), "c1"));
  EXPECT_TRUE(local.isEqual(KYVSyncContactGlobalGroupFilter("another phone", Set{{"g1"}})));
  EXPECT_FALSE(local.isEqual(KYVSyncContactGlobalGroupFilter(std::nullopt, Set{{"g2"}})));
}

}  // namespace
}  // namespace conduit::records
