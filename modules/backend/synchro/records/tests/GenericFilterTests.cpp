/*
 * Checks the filters that decide, record by record, whether a change applies: by container, by
 * relation, by identifier, by excluded values, or refusing all. Each filter is built from one or
 * more entity names and its own criteria, then asked about small hand-made records. The global
 * container filter also depends on a running sync of its client, so its test starts and ends fake
 * syncs around the same filter object. The last tests send filters through an archive and back,
 * and make sure that damaged archives give no filter.
 */
#include "backend/synchro/records/filters/GenericFilters.h"
#include "backend/synchro/records/tests/FormattingFakes.h"

namespace conduit::records {
namespace {

using testing::FakeSync;
using testing::throughArchive;

// One relation is filled, one is empty, and others such as detachedEvents are absent, which gives
// the relation filter its three cases.
const Dictionary event = {{"entity", "Event"}, {"calendar", Array{"work"}}, {"recurrences", Array{}}};

TEST(GenericFilters, TakeOneNameOrManyOrNone) {
  EXPECT_EQ(KYVSyncFilterRefuseAll("Event").supportedEntityNames(), Names{"Event"});
  EXPECT_EQ(KYVSyncFilterRefuseAll(Names{"Event", "Task"}).supportedEntityNames(), (Names{"Event", "Task"}));
  // Null stands for no entity names and gives an empty list.
  EXPECT_EQ(KYVSyncFilterRefuseAll(Value()).supportedEntityNames(), Names{});
  EXPECT_FALSE(KYVSyncFilterRefuseAll("Event").shouldApplyRecord(event, "e1"));
}

TEST(GenericFilters, DecideByContainerRelationAndIdentifier) {
  // The two filters differ only in the container, so the opposite answers below come from that
  // value alone.
  KYVSyncFilterByContainer inWork("Event", "calendar", "work"), inHome("Event", "calendar", "home");
  EXPECT_TRUE(inWork.shouldApplyRecord(event, "e1"));
  EXPECT_FALSE(inHome.shouldApplyRecord(event, "e1"));
  // A record without the relation is in no container and is refused.
  EXPECT_FALSE(inWork.shouldApplyRecord({{"entity", "Event"}}, "e1"));
  // This filter does not even equal itself. Code that compares filters to detect a change will see
  // one each time here.
  EXPECT_FALSE(inWork.isEqual(inWork));

  EXPECT_TRUE(KYVSyncFilterHasRelation("Event", "calendar").shouldApplyRecord(event, "e1"));
  // An empty relation counts as no relation, just like the absent one on the next line.
  EXPECT_FALSE(KYVSyncFilterHasRelation("Event", "recurrences").shouldApplyRecord(event, "e1"));
  EXPECT_FALSE(KYVSyncFilterHasRelation("Event", "detachedEvents").shouldApplyRecord(event, "e1"));

  EXPECT_TRUE(KYVSyncFilterByID("Event", Set{{"e1", "e2"}}).shouldApplyRecord(event, "e1"));
  EXPECT_FALSE(KYVSyncFilterByID("Event", Set{{"e2"}}).shouldApplyRecord(event, "e1"));
  // An empty set lets nothing through; it does not mean that there is no restriction.
  EXPECT_FALSE(KYVSyncFilterByID("Event", Set()).shouldApplyRecord(event, "e1"));
}

TEST(GenericFilters, ExcludeRecordsThatHoldEveryExcludedValue) {
  KYVSyncExcludeRecordValueFilter oneKey("Task", Dictionary{{"status", "completed"}});
  // A record that lacks the only excluded key is kept.
  EXPECT_TRUE(oneKey.shouldApplyRecord({{"summary", "no status"}}, "t"));
  EXPECT_TRUE(oneKey.shouldApplyRecord({{"status", "inprocess"}}, "t"));
  EXPECT_FALSE(oneKey.shouldApplyRecord({{"status", "completed"}}, "t"));

  KYVSyncExcludeRecordValueFilter twoKeys("Task", Dictionary{{"priority", 9}, {"status", "completed"}});
  EXPECT_FALSE(twoKeys.shouldApplyRecord({{"priority", 9}, {"status", "completed"}}, "t"));
  // One differing value is enough to keep the record: the status matches, but priority 1 is not 9.
  EXPECT_TRUE(twoKeys.shouldApplyRecord({{"priority", 1}, {"status", "completed"}}, "t"));
  EXPECT_TRUE(twoKeys.shouldApplyRecord({{"priority", 9}, {"status", "none"}}, "t"));
  // Keys are visited in their order: lacking the first one keeps the record, lacking a later one does not.
  EXPECT_TRUE(twoKeys.shouldApplyRecord({{"status", "completed"}}, "t"));
  EXPECT_FALSE(twoKeys.shouldApplyRecord({{"priority", 9}}, "t"));

  // Equality takes in both the excluded values and the entity names, as the next two lines show by
  // changing one at a time.
  EXPECT_TRUE(oneKey.isEqual(KYVSyncExcludeRecordValueFilter("Task", Dictionary{{"status", "completed"}})));
  EXPECT_FALSE(oneKey.isEqual(KYVSyncExcludeRecordValueFilter("Task", Dictionary{{"status", "cancelled"}})));
  EXPECT_FALSE(oneKey.isEqual(KYVSyncExcludeRecordValueFilter("Event", Dictionary{{"status", "completed"}})));
}

TEST(GenericFilters, AGlobalContainerIsReadThroughTheSyncThatRunsAtEachDecision) {
  const Dictionary contact = {{"entity", "Contact"}, {"parentGroups", Array{"g1"}}};
  // The record names its group by the local identifier g1, while the filter holds the global one,
  // FRIENDS. Only a sync of the client "phone" can link the two.
  const KYVSyncFilterByGlobalContainer made("Contact", "parentGroups", "FRIENDS", "phone");
  // Decoded before any sync attaches, as Corlane does when a session begins.
  const std::shared_ptr<TavoxFiltering> filter = throughArchive(made);
  ASSERT_TRUE(filter);
  // With no sync to translate g1, the record is refused.
  EXPECT_FALSE(filter->shouldApplyRecord(contact, "c1"));
  {
    // The fake sync lives until the end of this block. Through it g1 resolves to FRIENDS, so the
    // contact passes.
    FakeSync sync("phone", {{"g1", {{"entity", "Group"}, {GlobalIdentifierKey, "FRIENDS"}}}});
    EXPECT_TRUE(filter->shouldApplyRecord(contact, "c1"));
    // The sync has no record g2, so the relation cannot be resolved and the contact is refused.
    EXPECT_FALSE(filter->shouldApplyRecord({{"entity", "Contact"}, {"parentGroups", Array{"g2"}}}, "c2"));
  }
  // The sync is gone and the filter must not go on using it or remember its earlier answer.
  EXPECT_FALSE(filter->shouldApplyRecord(contact, "c1"));
  // A later sync of the same client, where the group is another one.
  FakeSync later("phone", {{"g1", {{"entity", "Group"}, {GlobalIdentifierKey, "WORK"}}}});
  // The same g1 now leads to WORK. A translation kept from the first sync would wrongly let the
  // contact pass.
  EXPECT_FALSE(filter->shouldApplyRecord(contact, "c1"));
  // This sync would resolve g1 to FRIENDS, but it belongs to another client and must not be
  // consulted.
  FakeSync other("other phone", {{"g1", {{"entity", "Group"}, {GlobalIdentifierKey, "FRIENDS"}}}});
  EXPECT_FALSE(filter->shouldApplyRecord(contact, "c1"));

  // Without client the relation already holds global identifiers.
  EXPECT_TRUE(
      KYVSyncFilterByGlobalContainer("Contact", "parentGroups", "g1", std::nullopt).shouldApplyRecord(contact, "c1"));
  EXPECT_TRUE(made.isEqual(*filter));
  // Without a client, two filters made from the same arguments still compare unequal.
  EXPECT_FALSE(KYVSyncFilterByGlobalContainer("Contact", "parentGroups", "g1", std::nullopt)
                   .isEqual(KYVSyncFilterByGlobalContainer("Contact", "parentGroups", "g1", std::nullopt)));
}

TEST(GenericFilters, ArchivesKeepTheirKeysAndComeBackEqual) {
  const KYVSyncFilterByGlobalContainer global("Contact", "parentGroups", "FRIENDS", "phone");
  // The exact keys are pinned because an archive written earlier can be read only while they stay
  // the same.
  EXPECT_EQ(global.toValue(), Value(Dictionary{{ArchiveClassKey, "KYVSyncFilterByGlobalContainer"},
                                               {"entities", Array{"Contact"}},
                                               {"backRel", "parentGroups"},
                                               {"parentId", "FRIENDS"},
                                               {"clientID", "phone"}}));
  const std::shared_ptr<TavoxFiltering> filters[] = {
      std::make_shared<KYVSyncFilterHasRelation>("Event", "calendar"),
      std::make_shared<KYVSyncFilterByID>(Names{"Event", "Task"}, Set{{"e1"}}),
      std::make_shared<KYVSyncFilterRefuseAll>("Event"),
      std::make_shared<KYVSyncExcludeRecordValueFilter>("Task", Dictionary{{"status", "completed"}}),
  };
  // Equality alone could overlook a lost field, so the archived form is compared as well.
  for (const auto& filter : filters) {
    const std::shared_ptr<TavoxFiltering> again = throughArchive(*filter);
    ASSERT_TRUE(again) << filter->toValue().description();
    EXPECT_TRUE(filter->isEqual(*again)) << filter->toValue().description();
    EXPECT_EQ(again->toValue(), filter->toValue());
  }
  // Left out of the loop because this filter equals nothing, itself included. Its decision on a
  // record is checked instead.
  const std::shared_ptr<TavoxFiltering> container =
      throughArchive(KYVSyncFilterByContainer("Event", "calendar", "work"));
  ASSERT_TRUE(container);
  EXPECT_TRUE(container->shouldApplyRecord(event, "e1"));
}

TEST(GenericFilters, ADamagedArchiveMakesNoFilter) {
  // In turn: identifiers as an array instead of a set, entities as a bare text, a container filter
  // without its container, a client that is a number, a class name that makes no filter of its
  // own, a foreign class, and a value that is no dictionary. A constructor accepts a single entity
  // name as text, but an archive must hold a list.
  const Value archives[] = {
      Dictionary{{ArchiveClassKey, "KYVSyncFilterByID"}, {"entities", Array{"Event"}}, {"idsToFilter", Array{"e1"}}},
      Dictionary{{ArchiveClassKey, "KYVSyncFilterHasRelation"}, {"entities", "Event"}, {"relationKey", "calendar"}},
      Dictionary{{ArchiveClassKey, "KYVSyncFilterByContainer"}, {"entities", Array{"Event"}}, {"backRel", "calendar"}},
      Dictionary{{ArchiveClassKey, "KYVSyncFilterByGlobalContainer"},
                 {"entities", Array{}},
                 {"backRel", "parentGroups"},
                 {"parentId", "FRIENDS"},
                 {"clientID", 7}},
      Dictionary{{ArchiveClassKey, "KYVSyncFilterCommon"}, {"entities", Array{}}},
      Dictionary{{ArchiveClassKey, "NSObject"}},
      "KYVSyncFilterRefuseAll",
  };
  for (const Value& archive : archives) EXPECT_FALSE(recordFilterFromValue(archive)) << archive.description();
}

}  // namespace
}  // namespace conduit::records
