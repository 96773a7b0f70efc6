/*
 * Tests the helpers that rename records, move them aside before answering, negotiate the sync and
 * map groups to the host's copy. Most run on a RecordingSession and compare the calls it kept. The
 * group test uses a real engine client instead, with a LocalCopy installed as the shared
 * datastore; groups must be pushed through a finished session before they can be read.
 */
#include "api/KYVLocalCopyDatastore.h"
#include "backend/synchro/context/RecordSyncAdditions.h"
#include "backend/synchro/context/tests/EngineFixture.h"
#include "backend/synchro/context/tests/RecordingSession.h"

namespace conduit::context {
namespace {

using testing::RecordingSession;

// Every renaming that the session was told, with the fresh identifiers read as they were first given.
Names renamed(const RecordingSession& session) {
  Names steps;
  for (const auto& renaming : session.renamings) {
    std::string step;
    // One string per step, its pairs parted by blanks: a step that renames A to B and B to C reads
    // "A>B B>C".
    for (const auto& [from, to] : renaming) step.append(step.empty() ? "" : " ").append(from).append(">").append(to);
    steps.push_back(step);
  }
  return steps;
}

TEST(SafeClientRemapping, NeverLandsOnAnIdentifierInUse) {
  RecordingSession swap;
  // Renaming A straight to B would land on a record still called B, so both first take fresh names
  // and get their final ones in the second step.
  safeClientRemapping(swap, {{"A", "B"}, {"B", "A"}});
  ASSERT_EQ(swap.renamings.size(), 2u);  // First aside, then home; nothing direct.
  EXPECT_EQ(swap.currentName("A"), "B");
  EXPECT_EQ(swap.currentName("B"), "A");
  for (const auto& [from, fresh] : swap.renamings[0]) EXPECT_NE(fresh, "A") << from;

  RecordingSession chain;
  safeClientRemapping(chain, {{"A", "B"}, {"B", "C"}});
  // B and the holder of C move aside first, then the former B becomes C, and last A becomes B
  // directly, as that name is free by then.
  ASSERT_EQ(chain.renamings.size(), 3u);
  EXPECT_EQ(chain.renamings[0].size(), 2u);  // B and whatever holds C move aside.
  EXPECT_TRUE(chain.renamings[0].contains("B") && chain.renamings[0].contains("C"));
  // Only the former B goes home here. The holder of C has no new name in the mapping and keeps its
  // fresh one.
  EXPECT_EQ(chain.renamings[1].size(), 1u);
  EXPECT_EQ(chain.renamings[1].begin()->second, "C");
  EXPECT_EQ(renamed(chain)[2], "A>B");
  EXPECT_EQ(chain.currentName("B"), "C");

  RecordingSession same;
  safeClientRemapping(same, {{"A", "A"}, {"B", "B"}});
  // Names mapped to themselves cause no call at all, while forcePushingPhase makes one call with
  // an empty renaming, which the session keeps as a single empty entry.
  EXPECT_TRUE(same.renamings.empty());
  forcePushingPhase(same);
  EXPECT_EQ(same.renamings, std::vector<NameMap<std::string>>{{}});

  RecordingSession twoSteps;
  _safeClientRemapping(twoSteps, {{"A", "B"}, {"B", "A"}});
  ASSERT_EQ(twoSteps.renamings.size(), 2u);
  EXPECT_EQ(twoSteps.currentName("A"), "B");
  EXPECT_EQ(twoSteps.currentName("B"), "A");
}

TEST(InSpace, ARecordIsMovedAsideBeforeItIsAnswered) {
  RecordingSession session;
  // The key continues "Contacts:7" after a colon, so it counts as a sub-record of that parent and
  // is reported lost instead of refused. "Contacts:70" shares the same characters but not the
  // colon, and is refused like an unrelated key or one without a parent.
  refuseOrLostInSpaceForIdentifier(session, "Contacts:7:PhoneNumber:work", "Contacts:7");
  refuseOrLostInSpaceForIdentifier(session, "engine-42", "Contacts:7");
  refuseOrLostInSpaceForIdentifier(session, "Contacts:70", "Contacts:7");
  refuseOrLostInSpaceForIdentifier(session, "engine-43", std::nullopt);
  acceptDeletionInSpaceForKey(session, "Contacts:8");
  remapInSpaceAndDeleteForKey(session, "Contacts:9");

  ASSERT_EQ(session.lost.size(), 1u);
  // The answer must carry the name the record has after the move; currentName follows the
  // renamings to find it.
  EXPECT_EQ(session.lost[0].first, session.currentName("Contacts:7:PhoneNumber:work"));
  EXPECT_FALSE(session.lost[0].second);
  EXPECT_EQ(session.refused, (Names{session.currentName("engine-42"), session.currentName("Contacts:70"),
                                    session.currentName("engine-43")}));
  EXPECT_EQ(session.accepted, Names{session.currentName("Contacts:8")});
  EXPECT_EQ(session.deleted, Names{session.currentName("Contacts:9")});
  for (const char* key : {"Contacts:7:PhoneNumber:work", "engine-42", "Contacts:8", "Contacts:9"})
    EXPECT_NE(session.currentName(key), key);
}

TEST(InSpace, ARecordWithItsSubRecordsIsLostAsItsClientInfoLists) {
  RecordingSession session;
  // The list names the record itself along with its sub-records, so K gives three losses. L has no
  // list and gives just its own.
  session.clientInfo["K"] = Names{"K", "K:a", "K:b"};
  clientLostRecordAndSubRecordsWithIdentifier(session, "K", true, false);
  clientLostRecordAndSubRecordsWithIdentifier(session, "L", false, false);
  EXPECT_EQ(session.lost,
            (std::vector<std::pair<std::string, bool>>{{"K", true}, {"K:a", true}, {"K:b", true}, {"L", false}}));
  // With the last argument false the records are reported under their own names, without being
  // moved aside.
  EXPECT_TRUE(session.renamings.empty());
}

TEST(Negotiation, AnswersOverAllEntities) {
  RecordingSession session;
  // Event alone wants all records and Task alone must not be pulled, so the mixed lists below show
  // how the answers for single entities are combined.
  session.wantsAll = {"Event"};
  session.pullNot = {"Task"};
  // One entity that wants everything is enough for a yes, though the declaration covers both
  // entities.
  EXPECT_TRUE(negociatePushAllRecordsForEntities(session, {"Event", "Task"}));
  EXPECT_EQ(session.declaredPushAll, (Names{"Event", "Task"}));
  EXPECT_FALSE(negociateReplaceAllRecordsOnClientForEntities(session, {"Event"}));
  EXPECT_EQ(session.declaredReset, Names{"Event"});
  EXPECT_TRUE(shouldPushChangesForEntitiesWithNames(session, {"Event", "Task"}));
  // Pulling needs the consent of each entity, so Task turns the answer to false; an empty list has
  // nobody to object and gives true.
  EXPECT_FALSE(shouldPullChangesForEntitiesWithNames(session, {"Event", "Task"}));
  EXPECT_TRUE(shouldPullChangesForEntitiesWithNames(session, {}));

  // With a list of entities the session is finished; without one, as in the next call, it is
  // cancelled.
  cancelSyncIfNeededForEntities(session, Names{"Task"});
  EXPECT_TRUE(session.finished);
  cancelSyncIfNeededForEntities(session, std::nullopt);
  EXPECT_TRUE(session.cancelled);
}

TEST(ApplyChanges, DeclaresGroupsAndCalendarsAsDefaulted) {
  RecordingSession session;
  applyChangesFromDictionary(session, {{"c", {{"entity", "Contact"}, {"parentGroups", Names{"g"}}}},
                                       {"e", {{"entity", "Event"}, {"calendar", Names{"w"}}}},
                                       {"n", {{"entity", "PhoneNumber"}, {"value", "1"}}}});
  // The pushes are compared in the order of the identifiers c, e, n. The phone number has neither
  // groups nor a calendar, so nothing is declared for it.
  ASSERT_EQ(session.pushes.size(), 3u);
  EXPECT_EQ(session.pushes[0].defaulted, Names{"parentGroups"});
  EXPECT_EQ(session.pushes[1].defaulted, Names{"calendar"});
  EXPECT_TRUE(session.pushes[2].defaulted.empty());
}

// The host's local copy, holding groups by name.
class LocalCopy : public KYVLocalCopyDatastore {
 public:
  explicit LocalCopy(Records records) : _records(std::move(records)) {
    // The shared manager now points to this object, so the destructor has to clear the pointer.
    // Keep one copy alive at a time, as destroying either of two would clear it for both.
    KYVLocalCopySync::sharedManager().setDataStore(this);
  }
  ~LocalCopy() override { KYVLocalCopySync::sharedManager().setDataStore(nullptr); }

  // Counts instead of locking. A final count of 0 shows that calls to lock and unlock were
  // balanced.
  void lock() override { ++locks; }
  void unlock() override { --locks; }
  Names allKeysForRecordType(std::string_view entity) override {
    Names keys;
    for (const auto& [key, record] : _records)
      if (entityNameOf(record) == entity) keys.push_back(key);
    return keys;
  }
  std::optional<Dictionary> objectForKey(std::string_view key) override {
    const Dictionary* record = lookUp(_records, key);
    return record ? std::optional(*record) : std::nullopt;
  }

  int locks = 0;

 private:
  Records _records;
};

class GroupsTest : public ::testing::Test, public testing::EngineFixture {
 protected:
  // Pushes the groups as the phone's, so that they go by the phone's identifiers.
  void pushGroups(const Records& groups) {
    // The session covers groups only. The records are pushed first, then committed, and finishing
    // comes last, so that a later read of the client finds them.
    auto session = client->beginSession({"Group"});
    for (const auto& [identifier, record] : groups) session->pushChangesFromRecord(record, identifier);
    session->clientCommittedAcceptedChanges();
    session->finishSyncing();
  }
};

TEST_F(GroupsTest, GroupsAreAnnotatedAndMappedToTheLocalCopy) {
  pushGroups({{"g1", {{"entity", "Group"}, {"name", "Friends"}}},
              {"g2", {{"entity", "Group"}, {"name", "Work"}, {GlobalIdentifierKey, "global-work"}}},
              {"g3", {{"entity", "Group"}, {"name", "Choir"}, {GlobalIdentifierKey, ""}}}});
  // "gone" matches no pushed group and must not appear in the result, which keeps three entries.
  // g3 is not listed here and so reads as disabled.
  client->setObject(Dictionary{{"g1", true}, {"gone", true}}, _statusKeyForEntity("Group"));
  // The calendar bears the name of group g1 on purpose: a lookup by name must consider only
  // records of the Group entity.
  LocalCopy copy({{"local-choir", {{"entity", "Group"}, {"name", "Choir"}}},
                  {"local-cal", {{"entity", "Calendar"}, {"title", "Friends"}}}});

  const Records groups = getGroupsRecords(*client);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups.at("g1")[KYVSyncEnabledKey], Value(true));
  EXPECT_EQ(groups.at("g3")[KYVSyncEnabledKey], Value(false));
  EXPECT_EQ(groups.at("g3")[KYVSyncNameKey], Value("Choir"));
  EXPECT_EQ(groups.at("g3")[KYVSyncIdKey], Value("g3"));

  // A group goes by the identifier it shares with the host's copy; one without goes by its name there.
  const NameMap<std::string> mapping = getGroupsMapping(*client);
  // g1 was pushed without a global identifier, so the expected value is taken from the record read
  // back and not written out.
  EXPECT_EQ(mapping.at("g1"), groups.at("g1")[GlobalIdentifierKey].textValue());
  EXPECT_EQ(mapping.at("g2"), "global-work");
  // g3 finds its partner by the name "Choir", which the local copy holds under this key.
  EXPECT_EQ(mapping.at("g3"), "local-choir");
  EXPECT_EQ(copy.locks, 0);
}

}  // namespace
}  // namespace conduit::context
