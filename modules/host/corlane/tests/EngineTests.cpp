/*
 * Exercises the sync engine end to end on a SQLite file in a temporary folder, with simulated
 * phones that push records into one manager and pull each other's changes out of it. A typical
 * test syncs one phone, syncs the other, and compares the changes offered with what the computer
 * then holds. Tests that need to act in the middle drive a session by hand: begin, push, mingle,
 * enumerate, answer, commit, finish or cancel. The engine remembers links and baselines between
 * syncs, so each sync in a test depends on those before it. The remaining tests work on the file
 * itself: damage, later and earlier formats, permissions and leftovers of a close.
 */
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <variant>

#include "backend/support/WriteFaults.h"
#include "host/corlane/LocalCopy.h"
#include "host/corlane/Storage.h"
#include "host/corlane/Workspace.h"
#include "host/corlane/tests/Harness.h"
#include "platform/Archive.h"
#include "platform/Exception.h"

namespace conduit::corlane::test {
namespace {

using Type = TavoxChange::Type;

// Reads the storage and not an open session, so a test ends or cancels its session before it asks.
// The order is that of allRecords(), which goes by the engine's identifiers, so index 0 means
// something only where one record of the entity is left.
std::vector<Dictionary> computerRecords(CorlaneManager& manager, std::string_view entity) {
  std::vector<Dictionary> records;
  for (const auto& [identifier, record] : manager.storage().allRecords())
    if (record.entity == entity) records.push_back(record.body);
  return records;
}

// An empty entity matches records of whatever kind, and entityNameOf() is then not called at all.
// The result is an int so that it compares with plain literals and with the int constants of the
// larger tests.
int count(const std::vector<TavoxChange>& changes, Type type, std::string_view entity) {
  return static_cast<int>(std::count_if(changes.begin(), changes.end(), [&](const TavoxChange& change) {
    return change.type == type && (entity.empty() || entityNameOf(change.record) == entity);
  }));
}

// Each test gets an engine of its own in an empty folder, and two phones that share it. Neither
// phone has synced yet, so the first sync of each is a slow one.
class Engine : public ::testing::Test {
 protected:
  // The order of the members matters. They are made from top to bottom and destroyed in reverse:
  // the manager needs the folder to open its file in, the phones need the manager, and the folder
  // must outlive them all.
  kit::TemporaryFolder folder;
  std::unique_ptr<CorlaneManager> manager = openEngine(folder);
  TestClient phoneA{*manager, "A"};
  TestClient phoneB{*manager, "B"};
};

TEST_F(Engine, CutNameComingBackWithAnotherEditKeepsTheComputersName) {
  phoneB.sync({{"B1", contact("Alexandrina", "Smith")}});
  // Stands in for a phone with room for 8 characters: it keeps Alexandrina as Alexandr. What the
  // phone accepted, and not what it was offered, has to become its baseline.
  phoneA.cutter = [](Dictionary record) {
    record.set("firstName", record["firstName"].textValue().substr(0, 8));
    return record;
  };
  const auto offered = phoneA.sync();
  ASSERT_EQ(count(offered, Type::Addition, "Contact"), 1);
  const std::string name = phoneA.nameOf("Alexandr");
  ASSERT_FALSE(name.empty());

  // The record as the phone holds it, so its first name is the cut one. Compared with the baseline
  // only the last name differs, Smith to Jones; compared with the computer's record the first name
  // would look edited too.
  Dictionary edited = phoneA.records()[name];
  edited.set("lastName", "Jones");
  EXPECT_TRUE(phoneA.sync({{name, edited}}).empty()) << "the push is the new baseline, not echoed";

  const auto contacts = computerRecords(*manager, "Contact");
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0]["firstName"], Value("Alexandrina"));
  EXPECT_EQ(contacts[0]["lastName"], Value("Jones"));
  // B has to get the new last name together with the full first name: a modification carries the
  // whole record, so a cut name that had slipped into the computer would show here.
  const auto toB = phoneB.sync();
  ASSERT_EQ(toB.size(), 1u);
  EXPECT_EQ(toB[0].type, Type::Modification);
  EXPECT_EQ(toB[0].record["lastName"], Value("Jones"));
  EXPECT_EQ(toB[0].record["firstName"], Value("Alexandrina"));
}

TEST_F(Engine, ConcurrentEditsMergeByPropertyAndTheComputerWinsAConflict) {
  phoneB.sync({{"B1", contact("Ann", "Lee")}});
  phoneA.sync();
  const std::string inA = phoneA.nameOf("Ann");

  Dictionary fromA = phoneA.records()[inA];
  fromA.set("companyName", "Acme");
  phoneA.sync({{inA, fromA}});
  // B has not heard of the company yet, and its push lacks it. Its baseline lacks it as well, so
  // the gap is no removal: the computer takes Leigh from B and keeps Acme from A.
  Dictionary fromB = phoneB.records()["B1"];
  fromB.set("lastName", "Leigh");
  const auto toB = phoneB.sync({{"B1", fromB}});
  ASSERT_EQ(toB.size(), 1u) << "B still gets A's company";
  EXPECT_EQ(toB[0].record["companyName"], Value("Acme"));

  // A takes Leigh here, and B took Acme in its own sync above, so both phones start the next round
  // from the same record and the two edits below truly conflict.
  phoneA.sync();
  // Both edit the last name: the one that reached the computer first stands.
  fromA = phoneA.records()[inA];
  fromA.set("lastName", "Li");
  fromB = phoneB.records()["B1"];
  fromB.set("lastName", "Lea");
  phoneA.sync({{inA, fromA}});
  // B changed Leigh to Lea, but the computer already went from Leigh to Li. B's value is dropped,
  // and B is sent the record again so that it does not go on showing Lea.
  const auto conflict = phoneB.sync({{"B1", fromB}});
  ASSERT_EQ(conflict.size(), 1u);
  EXPECT_EQ(conflict[0].record["lastName"], Value("Li"));
  const auto contacts = computerRecords(*manager, "Contact");
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0]["lastName"], Value("Li"));
  EXPECT_EQ(contacts[0]["companyName"], Value("Acme"));
}

TEST_F(Engine, SlowSyncOfAPhoneThatHasTheSameRecordsMatchesThem) {
  phoneB.sync(
      {{"B1", contact("Ann", "Lee", {"B1:n"})}, {"B1:n", number("mobile", "+33 6 01", "B1")}, {"B2", contact("Bob")}});
  // A's first sync is slow; it already has Ann, with the number under another type, and a contact of its own.
  const auto offered = phoneA.sync(
      {{"A1", contact("Ann", "Lee", {"A1:n"})}, {"A1:n", number("other", "+33 6 01", "A1")}, {"A2", contact("Cy")}});
  // Ann, Bob and Cy. If A's Ann had not been matched with the one from B, there would be four
  // contacts, and two numbers below.
  EXPECT_EQ(computerRecords(*manager, "Contact").size(), 3u);
  EXPECT_EQ(computerRecords(*manager, "PhoneNumber").size(), 1u);
  EXPECT_EQ(count(offered, Type::Addition, "Contact"), 1) << "only Bob is new to A";
  EXPECT_EQ(computerRecords(*manager, "PhoneNumber")[0]["type"], Value("mobile")) << "a match overwrites nothing";
  // The matched records are linked now and Bob was accepted, so a fast sync straight afterwards
  // has nothing to say.
  EXPECT_TRUE(phoneA.sync().empty());
}

// Both later syncs push Ann alone, and only the option differs. After a reset the absence of Bob
// says that the phone lost its data; in a plain slow sync it says that the user deleted him.
TEST_F(Engine, SlowSyncDeletesWhatThePhoneNoLongerHasButResetSendsItAgain) {
  phoneA.sync({{"A1", contact("Ann")}, {"A2", contact("Bob")}});
  ASSERT_EQ(computerRecords(*manager, "Contact").size(), 2u);

  auto reset = phoneA.sync({{"A1", contact("Ann")}}, {.reset = true});
  EXPECT_EQ(computerRecords(*manager, "Contact").size(), 2u);
  ASSERT_EQ(count(reset, Type::Addition, "Contact"), 1);
  EXPECT_EQ(reset[0].record["firstName"], Value("Bob"));

  // Looked up for the failure message, and before the slow sync, which takes Bob away.
  const std::string bob = phoneA.nameOf("Bob");
  phoneA.sync({{"A1", contact("Ann")}}, {.slow = true});
  const auto contacts = computerRecords(*manager, "Contact");
  ASSERT_EQ(contacts.size(), 1u) << bob << " was omitted";
  EXPECT_EQ(contacts[0]["firstName"], Value("Ann"));
}

// The counterpart of a deletion by omission: Bob is missing from A's full push, but B gave him a
// last name that A has not seen. The edit outweighs the omission, so he stays and goes back to A
// as an addition.
TEST_F(Engine, OmittedRecordChangedOnTheComputerIsOfferedAgain) {
  phoneA.sync({{"A1", contact("Ann")}, {"A2", contact("Bob")}});
  // B needs Bob before it can edit him, and holds him under a name that the engine gave, hence the
  // lookup that follows.
  phoneB.sync();
  const std::string bobInB = phoneB.nameOf("Bob");
  Dictionary bob = phoneB.records()[bobInB];
  bob.set("lastName", "Stone");
  phoneB.sync({{bobInB, bob}});

  const auto offered = phoneA.sync({{"A1", contact("Ann")}}, {.slow = true});
  EXPECT_EQ(computerRecords(*manager, "Contact").size(), 2u);
  ASSERT_EQ(count(offered, Type::Addition, "Contact"), 1);
  EXPECT_EQ(offered[0].record["lastName"], Value("Stone"));
}

TEST_F(Engine, DeletionReachesTheOtherClientAndAnUnchangedPushDoesNotReviveIt) {
  phoneA.sync({{"A1", contact("Ann")}});
  phoneB.sync();
  const std::string inB = phoneB.nameOf("Ann");
  // An empty push in a fast sync means that nothing changed, so the deletion has to be named. In a
  // slow sync the omission alone would do.
  phoneA.sync({}, {.deletions = {"A1"}});
  // B pushes Ann unchanged before it hears of the deletion.
  const auto toB = phoneB.sync({{inB, phoneB.records()[inB]}});
  ASSERT_EQ(toB.size(), 1u);
  EXPECT_EQ(toB[0].type, Type::Deletion);
  EXPECT_EQ(toB[0].recordIdentifier, inB);
  EXPECT_TRUE(computerRecords(*manager, "Contact").empty());
}

TEST_F(Engine, RenameDuringEnumerationShowsInChangesAndSnapshots) {
  phoneB.sync({{"B1", contact("Ann")}, {"B2", contact("Bob")}});
  auto session = phoneA.client().beginSession(ContactEntityNames);
  ASSERT_TRUE(TestClient::mingle(*session));
  auto snapshot = session->snapshotOfRecordsInTruth();
  auto enumerator = session->changeEnumeratorForEntityNames({"Contact"});
  const auto first = enumerator->nextChange();
  ASSERT_TRUE(first);
  session->clientAcceptedChangesForRecordWithIdentifier(first->recordIdentifier, &first->record, std::nullopt);
  // Move both aside, the one not yet enumerated included, as the conduit does before it renames.
  const Value other = first->record["firstName"] == Value("Bob") ? Value("Ann") : Value("Bob");
  // Which of the two contacts comes first is not fixed, so the other is worked out from the first
  // and found by its attribute. This look at the truth must not count as handing it out: the
  // enumerator still has to yield it.
  auto second = session->snapshotOfRecordsInTruth()->recordsWithMatchingAttributes({{"firstName", other}});
  ASSERT_EQ(second.size(), 1u);
  const std::string otherBefore = second.begin()->first;
  session->clientChangedRecordIdentifiers({{first->recordIdentifier, "A:1"}, {otherBefore, "A:2"}});
  // The enumerator was made before the rename, so it must follow the names and not keep a list of
  // old ones.
  const auto next = enumerator->nextChange();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->recordIdentifier, "A:2");
  // Three names are asked for and two found: the snapshot, also older than the rename, knows both
  // records by their new names, and the old one leads nowhere.
  EXPECT_EQ(snapshot->recordsWithIdentifiers({"A:1", "A:2", otherBefore}).size(), 2u) << "the old name is free";
  // A:1 was accepted, while A:2 was handed out but neither accepted nor refused. A commit counts
  // the first answer and leaves the second open.
  session->clientCommittedAcceptedChanges();
  session->finishSyncing();

  const auto again = phoneA.sync();
  ASSERT_EQ(again.size(), 1u) << "the unanswered one is offered again, under its new name";
  EXPECT_EQ(again[0].type, Type::Addition);
}

// The client's names change all at once: two records may swap theirs, and a record whose name another takes loses its
// link, and with it all the client told of it.
TEST_F(Engine, RenamesSwapNamesAndTakeAHeldNameFromItsHolder) {
  phoneB.sync({{"B1", contact("Ann")}, {"B2", contact("Bob")}, {"B3", contact("Cy")}});
  auto session = phoneA.client().beginSession(ContactEntityNames);
  ASSERT_TRUE(TestClient::mingle(*session));
  auto enumerator = session->changeEnumeratorForEntityNames({"Contact"});
  // Gathered while enumerating and applied in one call afterwards, so the three names change
  // together.
  NameMap<std::string> renaming;
  while (const auto change = enumerator->nextChange()) {
    session->clientAcceptedChangesForRecordWithIdentifier(change->recordIdentifier, &change->record, std::nullopt);
    renaming.emplace(change->recordIdentifier, "A:" + change->record["firstName"].textValue());
  }
  ASSERT_EQ(renaming.size(), 3u);
  session->clientChangedRecordIdentifiers(renaming);
  // The client info serves as a tag here. It belongs to the link and moves with it, so asking a
  // name for its info tells which record goes by that name.
  for (const char* name : {"Ann", "Bob", "Cy"}) session->setClientInfo(Value(name), std::string("A:") + name);

  // Applied one after the other, the first rename would take the name of the second record and
  // lose its link. Both old names have to be read before either new one is written.
  session->clientChangedRecordIdentifiers({{"A:Ann", "A:Bob"}, {"A:Bob", "A:Ann"}});
  EXPECT_EQ(session->clientInfoForRecordWithIdentifier("A:Ann"), Value("Bob"));
  EXPECT_EQ(session->clientInfoForRecordWithIdentifier("A:Bob"), Value("Ann"));
  // The record Bob, now called A:Ann, takes the name A:Cy, and Cy's link goes. The second pair
  // names a source that does not exist, so it must not cost A:Bob its holder.
  session->clientChangedRecordIdentifiers({{"A:Ann", "A:Cy"}, {"A:nobody", "A:Bob"}});
  EXPECT_EQ(session->clientInfoForRecordWithIdentifier("A:Cy"), Value("Bob"));
  EXPECT_TRUE(session->clientInfoForRecordWithIdentifier("A:Ann").isAbsent()) << "the old name is free";
  EXPECT_EQ(session->clientInfoForRecordWithIdentifier("A:Bob"), Value("Ann")) << "an unknown source moves nothing";
  session->cancelSyncing();
}

// A relationship that names records the engine does not know keeps the others, in their order.
TEST_F(Engine, PushedRelationshipsKeepOnlyTheKnownTargetsInOrder) {
  // The names nobody and none are pushed nowhere. B3 is listed before B2, against the order of
  // their names, so that the order found at the end can only come from the list itself.
  phoneB.sync({{"B1", contact("Ann", "", {"nobody", "B3", "none", "B2"})},
               {"B2", number("home", "1", "B1")},
               {"B3", number("work", "2", "B1")}});
  const auto contacts = computerRecords(*manager, "Contact");
  ASSERT_EQ(contacts.size(), 1u);
  const Names numbers = contacts[0]["phoneNumbers"].names();
  ASSERT_EQ(numbers.size(), 2u);
  std::vector<Value> types;
  // The stored list holds the engine's identifiers in place of B2 and B3, so each number is read
  // and told apart by its type.
  for (const std::string& identifier : numbers) types.push_back(manager->storage().record(identifier)->body["type"]);
  EXPECT_EQ(types, (std::vector<Value>{Value("work"), Value("home")}));
}

TEST_F(Engine, CancelKeepsNothingAndLaterCallsRaise) {
  auto session = phoneA.client().beginSession(ContactEntityNames);
  session->pushChangesFromRecord(contact("Ann"), "A1");
  session->cancelSyncing();
  EXPECT_TRUE(session->isCancelled());
  // The exception's name is part of what is tested, and EXPECT_THROW would check no more than its
  // class. FAIL() catches the case where nothing is thrown.
  try {
    session->pushChangesFromRecord(contact("Bob"), "A2");
    FAIL() << "a cancelled session takes no push";
  } catch (const Exception& exception) {
    EXPECT_EQ(exception.name(), TavoxSessionCancelledException);
  }
  bool prepared = true;
  EXPECT_THROW(session->prepareToPullChangesInBackgroundForEntityNames(
                   ContactEntityNames, [&](TavoxClient&, TavoxSession* result) { prepared = result; }),
               Exception);
  // Destroyed before the storage is read, so that anything the session still wrote while it went
  // away would show.
  session.reset();
  EXPECT_TRUE(computerRecords(*manager, "Contact").empty());
}

TEST_F(Engine, CancelDuringTheMingleStillCallsBackOnce) {
  // A filter is asked during the mingle, on the mingle's thread: it stands in for a user who cancels then.
  TavoxSession* running = nullptr;
  class Canceller : public TavoxFiltering {
   public:
    // Holds a reference to the pointer and not the pointer itself: the filter is set on the client
    // before there is a session, and must see the one that is filled in later.
    explicit Canceller(TavoxSession*& session) : _session(session) {}
    bool isEqual(const TavoxFiltering&) const override { return true; }
    Names supportedEntityNames() const override { return {"Contact"}; }
    bool shouldApplyRecord(const Dictionary&, std::string_view) override {
      _session->cancelSyncing();
      return true;
    }
    // The class key has to be the name under which the decoder is set below, since that is how the
    // engine turns the stored value back into a filter.
    Value toValue() const override { return Dictionary{{ArchiveClassKey, "Canceller"}}; }

   private:
    TavoxSession*& _session;
  };
  manager->setFilterDecoder("Canceller", [&](const Value&) { return std::make_shared<Canceller>(running); });
  // Gives the mingle a contact of the computer's besides Ann's push, so there is something to put
  // to the filter.
  phoneB.sync({{"B1", contact("Bob")}});
  phoneA.client().setFilters({std::make_shared<Canceller>(running)});

  auto session = phoneA.client().beginSession(ContactEntityNames);
  running = session.get();
  session->pushChangesFromRecord(contact("Ann"), "A1");
  // The callback comes from the mingle's thread, and the future makes the test wait for it. A
  // second callback would also fail at set_value(), since a promise takes its value once.
  std::promise<TavoxSession*> done;
  int calls = 0;
  session->prepareToPullChangesInBackgroundForEntityNames(ContactEntityNames, [&](TavoxClient&, TavoxSession* s) {
    ++calls;
    done.set_value(s);
  });
  // A null session is how the callback learns that the mingle did not go through; later calls on
  // the session raise.
  EXPECT_EQ(done.get_future().get(), nullptr);
  EXPECT_THROW(session->changeEnumeratorForEntityNames({"Contact"}), Exception);
  // The session goes first, so that a callback made while it winds up is counted too.
  session.reset();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(computerRecords(*manager, "Contact").size(), 1u) << "Ann's push was dropped";
}

// Finishing and committing are separate promises: what the phone pushed counts as soon as the
// session finishes, while its answers to offers count only after a commit.
TEST_F(Engine, FinishWithoutCommitKeepsThePushesAndDropsTheAnswers) {
  phoneB.sync({{"B1", contact("Bob")}});
  phoneA.sync({{"A1", contact("Ann")}}, {.commit = false});
  EXPECT_EQ(computerRecords(*manager, "Contact").size(), 2u) << "Ann's push is kept";
  // The uncommitted session makes the next one slow, and Bob is offered again.
  auto session = phoneA.client().beginSession(ContactEntityNames);
  EXPECT_TRUE(session->shouldPushAllRecordsForEntityName("Contact"));
  // Opened just to ask the question. Cancelled so that it settles nothing, and the sync below
  // still has to be a slow one.
  session->cancelSyncing();
  // Ann is pushed again because a slow sync takes a record left out for a deleted one. Her link A1
  // outlived the uncommitted session, so she is found and not made twice.
  const auto again = phoneA.sync({{"A1", contact("Ann")}});
  EXPECT_EQ(computerRecords(*manager, "Contact").size(), 2u) << "the slow sync found Ann under its name";
  ASSERT_EQ(count(again, Type::Addition, "Contact"), 1);
  EXPECT_EQ(again[0].record["firstName"], Value("Bob"));
}

// A commit writes the session's records where the session holds them; one that fails must leave them for finishing to
// keep.
// A session of phone A that pushed Ann with a number and took Bob, whom phone B gave, as A2; its first commit fails.
std::unique_ptr<TavoxSession> failedCommit(TestClient& phoneA, TestClient& phoneB) {
  // Bob is stored before the session begins, so that the session has both kinds of work to lose:
  // records pushed by A and an answer to an offer.
  phoneB.sync({{"B1", contact("Bob")}});
  auto session = phoneA.client().beginSession(ContactEntityNames);
  session->pushChangesFromRecord(contact("Ann", "", {"A1:mobile"}), "A1");
  session->pushChangesFromRecord(number("mobile", "+1 555", "A1"), "A1:mobile");
  EXPECT_TRUE(TestClient::mingle(*session));
  // Bob is the one contact offered, since A's own Ann is not sent back to it, so the fixed name A2
  // goes to a single record. The null record says that the phone kept what it was handed, without
  // a copy of its own.
  auto offers = session->changeEnumeratorForEntityNames({"Contact"});
  while (auto change = offers->nextChange())
    session->clientAcceptedChangesForRecordWithIdentifier(change->recordIdentifier, nullptr, "A2");
  // Makes the first write of the commit fail. The switch is global to the process, so it goes back
  // to 0 before the session is returned: the callers' finish or second commit must be able to
  // write.
  WriteFaults::failWrite(1);
  EXPECT_THROW(session->clientCommittedAcceptedChanges(), Exception);
  WriteFaults::failWrite(0);
  // Still open: the caller has to finish it, with or without another commit.
  return session;
}

TEST_F(Engine, FailedCommitStillKeepsThePushesWhenTheSessionFinishes) {
  // The returned session is a temporary, finished and destroyed within this statement, so the
  // checks below see what is left after both.
  failedCommit(phoneA, phoneB)->finishSyncing();
  EXPECT_EQ(computerRecords(*manager, "Contact").size(), 2u) << "Ann's push is kept";
  EXPECT_EQ(computerRecords(*manager, "PhoneNumber").size(), 1u);
  // A1 came with a push and stays; A2 was an answer and needed the commit. Both contacts exist all
  // the same, Bob through B.
  EXPECT_TRUE(manager->storage().linkNamed("A", "A1"));
  EXPECT_FALSE(manager->storage().linkNamed("A", "A2")) << "the answer to Bob's offer was dropped";
}

// What a failed commit took to write, records made in the session and links changed before and after the mingle
// alike, is back in the session for the commit to be made again.
TEST_F(Engine, CommitThatFailedCanBeMadeAgainWhole) {
  const auto session = failedCommit(phoneA, phoneB);
  // Nothing is pushed or answered again in between, so this commit has just what the failed one
  // gave back to write.
  session->clientCommittedAcceptedChanges();
  session->finishSyncing();

  EXPECT_EQ(computerRecords(*manager, "Contact").size(), 2u);
  const auto numbers = computerRecords(*manager, "PhoneNumber");
  ASSERT_EQ(numbers.size(), 1u);
  const auto ann = manager->storage().linkNamed("A", "A1");
  ASSERT_TRUE(ann && ann->baseline);
  // The number was pushed with A1 as its contact. In the store it must name the engine's
  // identifier for Ann, which a record written without its links resolved would not.
  EXPECT_EQ(numbers[0]["contact"].names(), Names{ann->record});
  EXPECT_TRUE(manager->storage().linkNamed("A", "A1:mobile"));
  EXPECT_TRUE(manager->storage().linkNamed("A", "A2")) << "the answer to Bob's offer counts";
  EXPECT_TRUE(phoneA.sync().empty()) << "nothing is left to offer";
}

// A first sync makes more records than the session keeps decoded, and it archives the others as it goes: each must
// still read whole in the session, and reach the file whole, in a commit that failed and was made again as in a good
// one.
TEST_F(Engine, EveryRecordOfAFirstSyncReachesTheFileWhole) {
  // Makes 72 records: 24 contacts with two numbers each.
  constexpr int Contacts = 24;
  // Gives names such as home3 and work3, which double as the number's identifier and show in a
  // failure which contact it belongs to.
  const auto numberName = [](const std::string& type, int i) { return type + std::to_string(i); };
  auto session = phoneA.client().beginSession(ContactEntityNames);
  for (int i = 0; i < Contacts; ++i) {
    const std::string name = "A" + std::to_string(i);
    session->pushChangesFromRecord(
        contact("Ann" + std::to_string(i), "Quill", {numberName("home", i), numberName("work", i)}), name);
    for (const std::string type : {"home", "work"})
      session->pushChangesFromRecord(number(type, "+1 555 " + type + std::to_string(i), name), numberName(type, i));
  }
  ASSERT_TRUE(TestClient::mingle(*session));
  Names everyName;
  for (int i = 0; i < Contacts; ++i)
    for (const std::string& name : {"A" + std::to_string(i), numberName("home", i), numberName("work", i)})
      everyName.push_back(name);
  // All 72 are asked for in one call, after later pushes have crowded out the earlier ones, so the
  // early records have to be read back from their archives.
  const Records seen = session->snapshotOfRecordsInTruth()->recordsWithIdentifiers(everyName);
  ASSERT_EQ(seen.size(), everyName.size());
  for (int i = 0; i < Contacts; ++i) {
    const Dictionary& ann = seen.at("A" + std::to_string(i));
    EXPECT_EQ(ann["firstName"], Value("Ann" + std::to_string(i)));
    // Compared as a set. For one contact home sorts before work, so the expected list is written
    // in sorted order already.
    Names listed = ann["phoneNumbers"].names();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (Names{numberName("home", i), numberName("work", i)}));
    EXPECT_EQ(seen.at(numberName("work", i))["value"], Value("+1 555 work" + std::to_string(i)));
  }
  // Fails the write once before the real commit: the archived records must survive being taken out
  // for writing and put back.
  WriteFaults::failWrite(1);
  EXPECT_THROW(session->clientCommittedAcceptedChanges(), Exception);
  WriteFaults::failWrite(0);
  session->clientCommittedAcceptedChanges();
  session->finishSyncing();

  const NameMap<StoredRecord> stored = manager->storage().allRecords();
  ASSERT_EQ(stored.size(), 3u * Contacts);
  for (int i = 0; i < Contacts; ++i) {
    // The store goes by the engine's identifiers, so each contact is reached through the name A
    // gave it. The baseline shows that the link was written whole and not just the name.
    const auto ann = manager->storage().linkNamed("A", "A" + std::to_string(i));
    ASSERT_TRUE(ann && ann->baseline);
    const Dictionary& body = stored.at(ann->record).body;
    EXPECT_EQ(body["firstName"], Value("Ann" + std::to_string(i)));
    EXPECT_EQ(body["lastName"], Value("Quill"));
    Names listed = body["phoneNumbers"].names();
    std::sort(listed.begin(), listed.end());
    // Collects the engine's identifiers of both numbers through their own links, to compare with
    // the contact's list. Each side of the relationship is checked against the other, and both are
    // sorted since the order is not at issue.
    Names numbers;
    for (const std::string type : {"home", "work"}) {
      const auto held = manager->storage().linkNamed("A", numberName(type, i));
      ASSERT_TRUE(held && held->baseline);
      numbers.push_back(held->record);
      const Dictionary& part = stored.at(held->record).body;
      EXPECT_EQ(part["value"], Value("+1 555 " + type + std::to_string(i)));
      EXPECT_EQ(part["contact"].names(), Names{ann->record});
    }
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(listed, numbers) << "Ann" << i << " lists both her numbers";
  }
  // Seen from the other side: B has nothing yet, so it must be offered each record once, 24
  // contacts and 48 numbers.
  const auto offered = phoneB.sync();
  EXPECT_EQ(count(offered, Type::Addition, "Contact"), Contacts);
  EXPECT_EQ(count(offered, Type::Addition, "PhoneNumber"), 2 * Contacts);
  EXPECT_TRUE(phoneA.sync().empty()) << "nothing is left to offer the phone that made them";
}

// The pushes of a first sync are held together in large blocks, the parts apart from their masters, and each block
// goes once its pushes are applied: enough of them to fill many blocks, some too large for one, all arrive whole.
TEST_F(Engine, AFirstSyncOfManyPushesSomeOfThemLargeArrivesWhole) {
  // Comes to 900 pushes, 300 contacts and 600 numbers.
  constexpr int Contacts = 300;
  // Contacts 7, 107 and 207 get a last name of over 20000 characters, the rest a short one. The
  // index at its end keeps the three long names distinct, so a mix-up between them would show.
  const auto lastName = [](int i) { return i % 100 == 7 ? std::string(20000, 'q') + std::to_string(i) : "Quill"; };
  Records pushes;
  for (int i = 0; i < Contacts; ++i) {
    const std::string name = "A" + std::to_string(i);
    pushes[name] = contact("Ann" + std::to_string(i), lastName(i), {name + "home", name + "work"});
    for (const std::string type : {"home", "work"})
      pushes[name + type] = number(type, "+1 555 " + type + std::to_string(i), name);
  }
  phoneA.sync(pushes);

  const auto offered = phoneB.sync();
  ASSERT_EQ(count(offered, Type::Addition, "Contact"), Contacts);
  ASSERT_EQ(count(offered, Type::Addition, "PhoneNumber"), 2 * Contacts);
  std::map<std::string, int> numbersOf;
  for (const TavoxChange& change : offered) {
    const Dictionary& record = change.record;
    if (record["entity"] == Value("PhoneNumber")) {
      const std::string value = record["value"].textValue();
      EXPECT_TRUE(value.starts_with("+1 555 home") || value.starts_with("+1 555 work")) << value;
      // Counts the numbers by the contact they name. A number that arrived without its contact
      // makes at() throw, and one tied to the wrong contact upsets the counts at the end.
      ++numbersOf[record["contact"].names().at(0)];
      continue;
    }
    // The changes come in no set order, so the index is taken from the name: Ann107 gives 107, for
    // which lastName() gives the long text expected.
    const int i = std::stoi(record["firstName"].textValue().substr(3));
    EXPECT_EQ(record["lastName"], Value(lastName(i)));
    EXPECT_EQ(record["phoneNumbers"].names().size(), 2u) << "Ann" << i;
  }
  // One entry for each contact, and two numbers in each, shows that no part lost its master or
  // went to another's.
  EXPECT_EQ(numbersOf.size(), std::size_t{Contacts});
  for (const auto& [contact, numbers] : numbersOf) EXPECT_EQ(numbers, 2) << contact;
  EXPECT_TRUE(phoneA.sync().empty());
}

// A record made in a session keeps its body in the baseline of its link while the two are the same: a baseline that
// changes afterwards must leave the record as it was, whether read again or written.
TEST_F(Engine, ARecordKeepsItsBodyWhenTheBaselineItMatchedChanges) {
  // Works below the sessions, on the workspace of client A alone, because the test needs to say
  // exactly when the baseline changes and when the record is archived.
  Workspace workspace(manager->storage(), "A");
  const Dictionary ann = contact("Ann", "Quill");
  const std::string record = workspace.createRecord("Contact");
  workspace.fillNewRecord(record, ann);
  // Equal to the body just filled in, which is the condition for the record to lean on its
  // baseline.
  workspace.ensureLink(record).baseline = Baseline(ann);
  // Enough others done with after it for it to be archived.
  workspace.archiveMade(record);
  for (int i = 0; i < 16; ++i) workspace.archiveMade(workspace.createRecord("Contact"));
  // The moment under test. The baseline stops matching, and the record must have its own copy of
  // Ann by now, or it would turn into Bea as well.
  workspace.ensureLink(record).baseline = Baseline(contact("Bea"));

  const Changes changes = workspace.changes();
  const Changes::Record* written = changes.record(record);
  // Requires the record to be archived at this point; a body still held decoded would pass the
  // next checks without testing anything.
  ASSERT_TRUE(written && written->archived);
  EXPECT_EQ(unarchive(*written->archived), Value(ann));
  EXPECT_EQ(workspace.record(record)->body, ann);
  EXPECT_EQ(workspace.link(record)->baseline->record(), contact("Bea"));
}

// Every name moves on to the next record at once, so that each link the commit writes takes the name of one that the
// same write replaces, before or after it.
TEST_F(Engine, NamesPassedRoundInOneCommitEachReachTheFileWithItsRecord) {
  constexpr int Contacts = 101;  // More than a statement takes at once, and some left over.
  const auto nameOf = [](int i) { return "A" + std::to_string(i % Contacts); };
  Records pushes;
  for (int i = 0; i < Contacts; ++i) pushes[nameOf(i)] = contact("Ann" + std::to_string(i));
  phoneA.sync(pushes);
  // Notes which record each name belongs to before the names move, as the engine's identifiers are
  // what stays the same.
  NameMap<std::string> records;
  for (int i = 0; i < Contacts; ++i) records[nameOf(i)] = manager->storage().linkNamed("A", nameOf(i))->record;

  auto session = phoneA.client().beginSession(ContactEntityNames);
  ASSERT_TRUE(TestClient::mingle(*session));
  NameMap<std::string> passedOn;
  // A0 becomes A1, A1 becomes A2, and so on; nameOf(101) wraps round to A0, so the last record
  // takes the first one's name. No name is free at any point.
  for (int i = 0; i < Contacts; ++i) passedOn[nameOf(i)] = nameOf(i + 1);
  session->clientChangedRecordIdentifiers(passedOn);
  session->clientCommittedAcceptedChanges();
  session->finishSyncing();

  for (int i = 0; i < Contacts; ++i) {
    const auto link = manager->storage().linkNamed("A", nameOf(i + 1));
    ASSERT_TRUE(link && link->baseline) << nameOf(i + 1);
    // For i = 100 the name looked up is A0, and it must lead to the record that was A100, with
    // Ann100 in its baseline.
    EXPECT_EQ(link->record, records[nameOf(i)]) << nameOf(i + 1) << " is Ann" << i << "'s now";
    EXPECT_EQ(link->baseline->record()["firstName"], Value("Ann" + std::to_string(i)));
  }
}

TEST_F(Engine, RefusedRecordIsNotOfferedAgainUntilItChanges) {
  phoneB.sync({{"B1", contact("Bob")}});
  // The offer itself still counts as one change; the refusal is remembered for the next sync.
  EXPECT_EQ(phoneA.sync({}, {.answer = TestClient::Answer::Refuse}).size(), 1u);
  EXPECT_TRUE(phoneA.sync().empty());
  // B edits Bob, and a changed record is a new question to A, whose refusal was about the old one.
  Dictionary bob = phoneB.records()["B1"];
  bob.set("lastName", "Stone");
  phoneB.sync({{"B1", bob}});
  EXPECT_EQ(phoneA.sync().size(), 1u);
}

TEST_F(Engine, PartThatLostItsTypeIsARenameNotAnEdit) {
  phoneA.sync({{"A1", contact("Ann", "", {"A1:mobile"})}, {"A1:mobile", number("mobile", "+1 555", "A1")}});
  // The phone gave the number back without its type, under a new name.
  Dictionary ann = contact("Ann", "", {"A1:other"});
  // A real edit in the same push, which must get through even though the number beside it was only
  // renamed.
  ann.set("lastName", "Lee");
  // The number has the value of A1:mobile, so it is taken for the same one under a new name.
  // Nothing is sent back: the phone is not asked to restore the type it lost, nor to delete a
  // number.
  EXPECT_TRUE(phoneA.sync({{"A1", ann}, {"A1:other", number("other", "+1 555", "A1")}}).empty());
  const auto numbers = computerRecords(*manager, "PhoneNumber");
  ASSERT_EQ(numbers.size(), 1u);
  EXPECT_EQ(numbers[0]["type"], Value("mobile"));
  EXPECT_EQ(computerRecords(*manager, "Contact")[0]["lastName"], Value("Lee"));
}

// Keeps every contact but those named Stone.
class NoStone : public TavoxFiltering {
 public:
  // The filter has no settings, so it counts as equal to whatever it is compared with.
  bool isEqual(const TavoxFiltering&) const override { return true; }
  Names supportedEntityNames() const override { return {"Contact"}; }
  // A contact without a last name passes, since an absent value is not Stone.
  bool shouldApplyRecord(const Dictionary& record, std::string_view) override {
    return record["lastName"] != Value("Stone");
  }
  Value toValue() const override { return Dictionary{{ArchiveClassKey, "NoStone"}}; }
};

TEST_F(Engine, FilteredRecordBecomesADeletionForThatClientOnly) {
  manager->setFilterDecoder("NoStone", [](const Value&) { return std::make_shared<NoStone>(); });
  phoneB.sync({{"B1", contact("Bob")}});
  // A must hold Bob before the filter is set. The filter then turns an edit into a deletion, which
  // makes sense only for a client that has the record.
  phoneA.sync();
  phoneA.client().setFilters({std::make_shared<NoStone>()});
  Dictionary bob = phoneB.records()["B1"];
  bob.set("lastName", "Stone");
  phoneB.sync({{"B1", bob}});
  const auto toA = phoneA.sync();
  ASSERT_EQ(toA.size(), 1u);
  // The edit from B makes Bob a Stone, so A is told to drop him, while the check below shows that
  // the computer keeps him.
  EXPECT_EQ(toA[0].type, Type::Deletion);
  EXPECT_EQ(computerRecords(*manager, "Contact").size(), 1u);
}

// A filtered contact that the client never held stays away from it, also when a part the filter does not look at
// (its number) is new: the part does not bring its master along.
TEST_F(Engine, AFilteredContactStaysAwayThoughItsPartsAreNew) {
  manager->setFilterDecoder("NoStone", [](const Value&) { return std::make_shared<NoStone>(); });
  // An empty sync first, so that the records from B are new to a phone that has already synced.
  phoneA.sync();
  phoneA.client().setFilters({std::make_shared<NoStone>()});
  // The filter speaks for contacts alone, so nothing in it holds back the number. Bob is to be
  // withheld even so, and Ann shows that other contacts still come through.
  phoneB.sync({{"B1", contact("Bob", "Stone", {"B1:mobile"})},
               {"B1:mobile", number("mobile", "+1 555", "B1")},
               {"B2", contact("Ann", "Lee")}});
  const auto toA = phoneA.sync();
  ASSERT_EQ(toA.size(), 1u) << "Ann only";
  EXPECT_EQ(toA[0].type, Type::Addition);
  // One record in all: the phone has Ann and neither Bob nor a number without its owner.
  EXPECT_EQ(phoneA.records().size(), 1u);
}

TEST_F(Engine, ClientStorageAndResetAreDurableAtOnce) {
  phoneA.client().setObject(Value("yes"), "CleanForNextSync");
  {
    auto session = phoneA.client().beginSession(ContactEntityNames);
    // Told within a session that is then cancelled. The reset has to last regardless, because the
    // phone has lost its records whether or not this sync goes through.
    session->clientDidResetEntityNames({"Contact"});
    session->cancelSyncing();
  }
  // phoneA and phoneB were made for this engine and must not be used from here on; the test goes
  // on with the client of the reopened one.
  manager.reset();  // As a killed process would: nothing more is written, and the file is free for the next.
  auto reopened = openEngine(folder);
  CorlaneClient* client = reopened->clientWithIdentifier("A");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->objectForKey("CleanForNextSync"), Value("yes"));
  auto session = client->beginSession(ContactEntityNames);
  EXPECT_TRUE(session->shouldPushAllRecordsForEntityName("Contact"));
  // The phone asked to be read in full, which is not the same as having its records replaced by
  // the computer's.
  EXPECT_FALSE(session->shouldReplaceAllRecordsOnClientForEntityName("Contact"));
}

TEST(EngineFile, DamagedOrNewerFileIsReportedAndLeftAsItIs) {
  kit::TemporaryFolder folder;
  // Plain text where a database should be. The open has to fail without writing a new store over
  // it, so the text is read back afterwards.
  kit::writeText(folder / "garbage.db", "these are the user's records, honestly");
  Error error;
  EXPECT_EQ(CorlaneManager::open(folder / "garbage.db", error), nullptr);
  EXPECT_EQ(error.code(), DamagedStoreError);
  EXPECT_EQ(kit::readText(folder / "garbage.db"), "these are the user's records, honestly");

  { openEngine(folder); }
  {
    // The argument also clears the error left by the damaged file. The successful open shows that
    // the file is good before its version is changed.
    auto storage = Storage::open(folder / "engine.db", error = {});
    ASSERT_TRUE(storage);
  }
  // A later version of the format.
  const std::string command = "sqlite3 " + (folder / "engine.db").string() + " 'PRAGMA user_version = 9'";
  // The version is set through the command-line tool, and a machine without it skips the rest. A
  // file with version 9 is intact but must be refused, and under an error of its own.
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no sqlite3 command";
  error = {};
  EXPECT_EQ(CorlaneManager::open(folder / "engine.db", error), nullptr);
  EXPECT_EQ(error.code(), NewerStoreError);
}

// An open reads the whole file only when something besides the engine may have written it since the engine last
// closed it: noise over a page after a clean close, with the file's header left as it was, is still found at once.
TEST(EngineFile, APageDamagedAfterACleanCloseIsFoundAtTheNextOpen) {
  kit::TemporaryFolder folder;
  {
    auto manager = openEngine(folder);
    TestClient phone{*manager, "A"};
    Records contacts;
    // Enough contacts, with a long last name each, to spread the data over more than 8 pages of
    // 4096 bytes, so that a page in the middle is far from the header.
    for (int i = 0; i < 300; ++i)
      contacts["A" + std::to_string(i)] = contact("Contact" + std::to_string(i), std::string(100, 'x'));
    phone.sync(contacts);
  }
  { openEngine(folder); }  // Closed as it was found.
  const std::filesystem::path file = folder / "engine.db";
  const auto size = static_cast<std::streamoff>(std::filesystem::file_size(file));
  ASSERT_GT(size, 8 * 4096);
  {
    // Opened for reading as well as writing, since opening for writing alone would empty the file.
    std::fstream damaged(file, std::ios::in | std::ios::out | std::ios::binary);
    // Divides and multiplies to land on the start of a page: with 21 pages, 86016 bytes, half is
    // 43008, which rounds down to 40960, the start of the eleventh page.
    damaged.seekp(size / 2 / 4096 * 4096);
    // Fills one whole page with a fixed pattern of values from 0 to 250, the same on each run. The
    // largest product, 4095 times 7919, still fits an int.
    for (int i = 0; i < 4096; ++i) damaged.put(static_cast<char>(i * 7919 % 251));
  }
  Error error;
  EXPECT_EQ(CorlaneManager::open(file, error), nullptr);
  EXPECT_EQ(error.code(), DamagedStoreError);
}

// A close killed as it noted how it left the file leaves the note's half-written copy, hidden, which the next open
// clears away; a file of another program beside it stays.
// Baselines, and the records that a slow sync looks at whole, stay archived until they are needed: a value that cannot
// be read is found then, and the session raises the damaged-store exception rather than take it for nothing.
TEST(EngineFile, AValueThatCannotBeReadIsFoundWhenItIsNeeded) {
  kit::TemporaryFolder folder;
  {
    auto manager = openEngine(folder);
    TestClient phone{*manager, "A"};
    phone.sync({{"a1", contact("Ann")}});
  }
  // Writes to the file behind the engine's back, so no manager may have it open: each stage below
  // closes its own at the end of its block before the next damage is done.
  const auto damage = [&](const char* sql) {
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "engine.db").c_str(), &database), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(database, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(database);
  };
  // True for the damaged-store exception alone. A step that ends normally, or raises an Exception
  // of another name, gives false, and the expectation fails.
  const auto raisesDamage = [](const std::function<void()>& step) {
    try {
      step();
    } catch (const Exception& exception) {
      return exception.name() == CorlaneDamagedStoreException;
    }
    return false;
  };

  damage("UPDATE links SET baseline = x'ff00ff'");
  {
    auto manager = openEngine(folder);
    auto session = manager->clientWithIdentifier("A")->beginSession(ContactEntityNames);
    // Anne differs from the stored Ann, so the mingle needs the baseline to tell what the phone
    // changed. The damage did not stop the open or the start of the session.
    session->pushChangesFromRecord(contact("Anne"), "a1");
    EXPECT_FALSE(TestClient::mingle(*session)) << "the edit is compared with a baseline that cannot be read";
    session->cancelSyncing();
  }
  // The damage adds up: the baselines stay unreadable from here on. This stage asks for nothing
  // but the client info, so that is what must raise.
  damage("UPDATE links SET info = x'ff00ff'");
  {
    auto manager = openEngine(folder);
    auto session = manager->clientWithIdentifier("A")->beginSession(ContactEntityNames);
    EXPECT_TRUE(raisesDamage([&] { session->clientInfoForRecordWithIdentifier("a1"); })) << "client info";
    session->cancelSyncing();
  }
  // The bodies go last. A new client B has no links, so its slow sync offers whole records, and
  // the mingle still succeeds because it does not need to decode them.
  damage("UPDATE records SET body = x'ff00ff'");
  auto manager = openEngine(folder);
  TestClient other{*manager, "B"};
  auto session = other.client().beginSession(ContactEntityNames);
  ASSERT_TRUE(TestClient::mingle(*session));
  auto enumerator = session->changeEnumeratorForEntityNames({"Contact"});
  EXPECT_TRUE(raisesDamage([&] { enumerator->nextChange(); })) << "handed out as it is read";
  session->cancelSyncing();
}

TEST(EngineFile, TheNoteOfACloseKilledAsItWroteItIsClearedAtTheNextOpen) {
  kit::TemporaryFolder folder;
  { openEngine(folder); }
  // Named after the store, with a leading dot and a .tmp ending, as a close cut short leaves it.
  // The store itself was closed properly just before.
  const std::filesystem::path left = folder / ".engine.db-closed.7649CC24-C099-4C32-944D-07B9083B57BB.tmp";
  kit::writeText(left, "123 4");
  // Also hidden and also ending in .tmp, but not named after the store: clearing by the ending
  // alone would delete it.
  kit::writeText(folder / ".notes.tmp", "the user's own");
  { openEngine(folder); }
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_EQ(kit::readText(folder / ".notes.tmp"), "the user's own");
}

TEST(EngineFile, ANewFileIsItsOwnersOnlyAndAnOldOneKeepsItsMode) {
  namespace fs = std::filesystem;
  kit::TemporaryFolder folder;
  // The folder can be read by all, so the tight mode expected of the new file cannot come from its
  // surroundings.
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  { openEngine(folder); }
  EXPECT_EQ(fs::status(folder / "engine.db").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // Wider than the mode a new file gets, so an open that set the mode each time would take the
  // group's access away.
  const fs::perms chosen = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(folder / "engine.db", chosen);
  { openEngine(folder); }
  EXPECT_EQ(fs::status(folder / "engine.db").permissions(), chosen);
}

}  // namespace
}  // namespace conduit::corlane::test

namespace conduit::corlane::test {
namespace {

// A file as an earlier format of the engine left it, written the way that program wrote it: its tables, with one
// record of each kind a sync leaves, and what two clients hold of them.
class EarlierFormatFile {
 public:
  // The format is 1 or 2. The two differ here in how links are keyed and in the version number;
  // tables and contents are otherwise the same, so one set of checks serves both.
  EarlierFormatFile(const std::filesystem::path& path, int format) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &_database), SQLITE_OK);
    for (const char* sql : Tables) run(sql, {});
    // The two arrays have different lengths, so they have no common type; the first is made a span
    // and the second converts to it.
    for (const char* sql : format == 1 ? std::span<const char* const>(FirstLinks) : SecondLinks) run(sql, {});
    // The contact and its number name each other by the engine's identifiers, as stored bodies do,
    // and not by any phone's names.
    record("c1", contact("Ann", "Lee", {"n1"}), false);
    record("n1", number("mobile", "+33 6 01", "c1"), false);
    record("gone", contact("Bob"), true);  // Deleted on the computer; B still holds it.
    for (const char* client : {"A", "B"})
      run("INSERT INTO clients VALUES(?, ?, ?, ?, ?)",
          {client, client, archive(Value(contactEntities())), archive(Value(Array{})), archive(Value(NameSet{}))});
    run("INSERT INTO client_values VALUES('A', 'anchor', ?)", {archive(Value("2026-03-01"))});
    // A has synced its contacts once. B has no such row.
    run("INSERT INTO entity_states VALUES('A', 'Contact', 1, 0, 0, 0)", {});
    link("A", "c1", "A1", contact("Ann", "Lee", {"n1"}), Value("info of A1"), false);
    link("A", "n1", "A1:n", number("mobile", "+33 6 01", "c1"), {}, false);
    link("B", "gone", "B7", contact("Bob"), {}, false);
    // The odd one among the links: B refused Ann, so there is no baseline and no info, and both
    // columns stay null.
    link("B", "c1", "corlane-c1", std::nullopt, {}, true);
    // What B has still to hear: of the deleted record as a whole, and of Ann just her first name.
    // The last column tells the two cases apart.
    run("INSERT INTO pending VALUES('B', 'gone', 'Contact', ?, 1)", {archive(Value(NameSet{}))});
    run("INSERT INTO pending VALUES('B', 'c1', 'Contact', ?, 0)", {archive(Value(NameSet{"firstName"}))});
    run(format == 1 ? "PRAGMA user_version = 1" : "PRAGMA user_version = 2", {});
  }
  // Closes the file, so the object has to go out of scope before the engine opens it.
  ~EarlierFormatFile() { sqlite3_close(_database); }

 private:
  static constexpr const char* Tables[] = {
      "CREATE TABLE records(id TEXT PRIMARY KEY, entity TEXT NOT NULL, deleted INTEGER NOT NULL, body BLOB NOT NULL)",
      "CREATE INDEX records_by_entity ON records(entity)",
      "CREATE TABLE clients(id TEXT PRIMARY KEY, name TEXT NOT NULL, entities BLOB NOT NULL, filters BLOB NOT NULL,"
      " disabled BLOB NOT NULL)",
      "CREATE TABLE client_values(client TEXT NOT NULL, key TEXT NOT NULL, value BLOB NOT NULL,"
      " PRIMARY KEY(client, key))",
      "CREATE TABLE entity_states(client TEXT NOT NULL, entity TEXT NOT NULL, synced INTEGER NOT NULL,"
      " pushing INTEGER NOT NULL, reset INTEGER NOT NULL, replace INTEGER NOT NULL, PRIMARY KEY(client, entity))",
      "CREATE TABLE pending(client TEXT NOT NULL, record TEXT NOT NULL, entity TEXT NOT NULL, properties BLOB NOT NULL,"
      " whole INTEGER NOT NULL, PRIMARY KEY(client, record))",
      "CREATE INDEX pending_by_entity ON pending(client, entity)",
  };
  // The first format kept links by client, with an index by record beside; the second by record.
  static constexpr const char* FirstLinks[] = {
      "CREATE TABLE links(client TEXT NOT NULL, record TEXT NOT NULL, name TEXT NOT NULL, baseline BLOB,"
      " info BLOB, refused INTEGER NOT NULL, lost INTEGER NOT NULL, PRIMARY KEY(client, record), UNIQUE(client, name))",
      "CREATE INDEX links_by_record ON links(record)",
  };
  // With the record first in the key, the links of one record are found through the key itself,
  // and no index beside it is needed.
  static constexpr const char* SecondLinks[] = {
      "CREATE TABLE links(client TEXT NOT NULL, record TEXT NOT NULL, name TEXT NOT NULL, baseline BLOB,"
      " info BLOB, refused INTEGER NOT NULL, lost INTEGER NOT NULL, PRIMARY KEY(record, client), UNIQUE(client, name))",
  };
  // Texts, archives, or nothing for a null.
  using Parameter = std::variant<std::monostate, std::string, Bytes>;

  void record(const char* identifier, const Dictionary& body, bool deleted) {
    run(deleted ? "INSERT INTO records VALUES(?, ?, 1, ?)" : "INSERT INTO records VALUES(?, ?, 0, ?)",
        {identifier, entityNameOf(body), archive(body)});
  }
  // A missing baseline or info becomes an empty Parameter, which run() leaves as null in the row.
  void link(const char* client, const char* record, const char* name, const std::optional<Dictionary>& baseline,
            const Value& info, bool refused) {
    run(refused ? "INSERT INTO links VALUES(?, ?, ?, ?, ?, 1, 0)" : "INSERT INTO links VALUES(?, ?, ?, ?, ?, 0, 0)",
        {client, record, name, baseline ? Parameter(archive(*baseline)) : Parameter(),
         info.isPresent() ? Parameter(archive(info)) : Parameter()});
  }
  // The ASSERT returns from this method alone, so a statement that fails to compile is reported
  // and the caller goes on with the next.
  void run(const char* sql, const std::vector<Parameter>& parameters) {
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(_database, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(_database);
    // SQLite numbers parameters from 1. The index also advances past an empty Parameter without
    // binding it, and an unbound one is null: for B's link to c1 the fourth and fifth stay
    // unbound.
    int index = 0;
    for (const Parameter& parameter : parameters) {
      ++index;
      if (const auto* text = std::get_if<std::string>(&parameter))
        sqlite3_bind_text(statement, index, text->c_str(), -1, SQLITE_TRANSIENT);
      else if (const auto* bytes = std::get_if<Bytes>(&parameter))
        sqlite3_bind_blob(statement, index, bytes->data(), static_cast<int>(bytes->size()), SQLITE_TRANSIENT);
    }
    // A single step is enough, since none of the statements run here gives back rows.
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(_database);
    sqlite3_finalize(statement);
  }

  sqlite3* _database = nullptr;
};

// The format's version, and every table and index as SQL.
std::vector<std::string> schemaOf(const std::filesystem::path& path) {
  sqlite3* database = nullptr;
  std::vector<std::string> schema;
  // Read-only, so that a look at the schema changes nothing and creates no file; if the file
  // cannot be opened the result is empty.
  if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // Sorted by name, since a converted file may have made its tables in another order than a new
    // one. The indexes SQLite makes by itself for keys have no SQL text, and ifnull() keeps them
    // in the list.
    for (const char* sql :
         {"PRAGMA user_version", "SELECT name || ': ' || ifnull(sql, '') FROM sqlite_master ORDER BY name"}) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(database, sql, -1, &statement, nullptr);
      while (sqlite3_step(statement) == SQLITE_ROW)
        schema.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      sqlite3_finalize(statement);
    }
  }
  // Outside the condition, because SQLite hands out a handle to be closed even when the open
  // fails.
  sqlite3_close(database);
  return schema;
}

class EarlierFormat : public testing::TestWithParam<int> {};

TEST_P(EarlierFormat, AFileOfItKeepsEverythingItHeld) {
  kit::TemporaryFolder folder;
  { EarlierFormatFile written(folder / "engine.db", GetParam()); }
  // The conversion happens within this open; what follows goes through the ordinary storage calls
  // and has no knowledge of the old format.
  std::unique_ptr<CorlaneManager> manager = openEngine(folder);
  ASSERT_TRUE(manager);
  Storage& storage = manager->storage();

  // Repeats what EarlierFormatFile wrote. The two lists must be changed together.
  const struct {
    const char* identifier;
    Dictionary body;
    bool deleted;
  } records[] = {{"c1", contact("Ann", "Lee", {"n1"}), false},
                 {"n1", number("mobile", "+33 6 01", "c1"), false},
                 {"gone", contact("Bob"), true}};
  for (const auto& [identifier, body, deleted] : records) {
    const std::optional<StoredRecord> stored = storage.record(identifier);
    ASSERT_TRUE(stored) << identifier;
    EXPECT_EQ(stored->body, body) << identifier;
    EXPECT_EQ(stored->deleted, deleted) << identifier;
  }
  const struct {
    const char* client;
    const char* record;
    const char* name;
    std::optional<Dictionary> baseline;
    Value info;
    bool refused;
  } links[] = {{"A", "c1", "A1", contact("Ann", "Lee", {"n1"}), Value("info of A1"), false},
               {"A", "n1", "A1:n", number("mobile", "+33 6 01", "c1"), {}, false},
               {"B", "gone", "B7", contact("Bob"), {}, false},
               {"B", "c1", "corlane-c1", std::nullopt, {}, true}};
  // Each link is looked up by record and by name. The formats kept links in different key orders,
  // so a conversion could get one way right and the other wrong.
  for (const auto& [client, record, name, baseline, info, refused] : links) {
    const std::optional<Link> byRecord = storage.linkOfRecord(client, record);
    ASSERT_TRUE(byRecord) << client << " " << record;
    EXPECT_EQ(byRecord->name, name);
    // Turned into an optional record first, so that a missing baseline compares equal to the
    // missing one expected for corlane-c1.
    EXPECT_EQ(byRecord->baseline ? std::optional(byRecord->baseline->record()) : std::nullopt, baseline) << name;
    EXPECT_EQ(byRecord->info.value(), info) << name;
    EXPECT_EQ(byRecord->refused, refused) << name;
    const std::optional<RecordLink> byName = storage.linkNamed(client, name);
    ASSERT_TRUE(byName) << name;
    EXPECT_EQ(byName->record, record);
  }
  // A holds two links, but n1 is a phone number, so one remains for contacts.
  EXPECT_EQ(storage.heldLinks("A", "Contact").size(), 1u);
  EXPECT_EQ(storage.client("A")->entities, contactEntities());
  EXPECT_EQ(storage.clientValue("A", "anchor"), Value("2026-03-01"));
  EXPECT_TRUE(storage.entityState("A", "Contact").synced);
  const NameMap<Pending> pending = storage.pending("B", {"Contact"});
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_TRUE(pending.at("gone").whole);
  EXPECT_EQ(pending.at("c1").properties, NameSet{"firstName"});

  // Its tables are now those of a new file.
  kit::TemporaryFolder fresh;
  { openEngine(fresh); }
  // Version, tables and indexes must match those of a file made from nothing, or later opens would
  // have two kinds of current file to deal with.
  EXPECT_EQ(schemaOf(folder / "engine.db"), schemaOf(fresh / "engine.db"));

  // And it syncs on: B takes the deletion that it still had to hear, which frees the record.
  TestClient phoneB{*manager, "B"};
  const auto toB = phoneB.sync();
  const auto deletion =
      std::find_if(toB.begin(), toB.end(), [](const auto& change) { return change.type == Type::Deletion; });
  ASSERT_NE(deletion, toB.end());
  EXPECT_EQ(deletion->recordIdentifier, "B7");
  // The empty entity counts deletions of whatever kind, so B is told to delete Bob and nothing
  // else.
  EXPECT_EQ(count(toB, Type::Deletion, ""), 1);
  // The record was kept just for B, since A has no link to it. Once B has taken the deletion
  // nobody is left to tell.
  EXPECT_FALSE(storage.record("gone"));
}

// One run for each earlier format; the value reaches the constructor of EarlierFormatFile.
INSTANTIATE_TEST_SUITE_P(EngineFile, EarlierFormat, testing::Values(1, 2));

TEST_F(Engine, LocalCopyShowsGroupsByTheirSharedIdentifier) {
  phoneA.sync({{"A:g", Dictionary{{"entity", "Group"}, {"name", "Friends"}}}});
  LocalCopy copy(manager->storage());
  // The copy is its own lock, and it is held for as long as its keys and objects are read.
  std::lock_guard lock(copy);
  const Names keys = copy.allKeysForRecordType("Group");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ((*copy.objectForKey(keys[0]))["name"], Value("Friends"));
  EXPECT_FALSE(copy.objectForKey("nothing"));
}

}  // namespace
}  // namespace conduit::corlane::test

namespace conduit::corlane::test {
namespace {

// A first sync lets go of the values of a record once it is handed out and answered; whatever asks for it after that
// still gets it whole.
TEST_F(Engine, ARecordHandedOutAndAnsweredIsStillSeenWhole) {
  phoneB.sync({{"B1", contact("Ann", "Lee", {"B2"})}, {"B2", number("mobile", "+33 6 01 02 03 04", "B1")}});
  auto session = phoneA.client().beginSession(ContactEntityNames);
  ASSERT_TRUE(TestClient::mingle(*session));
  auto enumerator = session->changeEnumeratorForEntityNames({"Contact"});
  const auto change = enumerator->nextChange();
  ASSERT_TRUE(change);
  // A reference into the change, which therefore has to stay alive until the last lookup by this
  // name in the store.
  const std::string& name = change->recordIdentifier;
  session->clientAcceptedChangesForRecordWithIdentifier(name, &change->record, std::nullopt);

  auto snapshot = session->snapshotOfRecordsInTruth();
  const Records seen = snapshot->recordsWithIdentifiers({name});
  ASSERT_EQ(seen.size(), 1u);
  // The record must equal what was handed out, whether the session reads it again or rebuilds it.
  EXPECT_EQ(seen.begin()->second, change->record);
  EXPECT_EQ(snapshot->targetIdentifiersForRelationshipName("phoneNumbers", name).size(), 1u);
  // Taken again without the client's copy, the engine's record becomes the baseline.
  session->clientAcceptedChangesForRecordWithIdentifier(name, nullptr, std::nullopt);
  // The commit comes after the second answer, so the baseline it writes is the engine's record,
  // which had to be complete for the last name to be there.
  session->clientCommittedAcceptedChanges();
  session->finishSyncing();

  const std::optional<Link> link = manager->storage().linkNamed("A", name);
  ASSERT_TRUE(link && link->baseline);
  EXPECT_EQ(link->baseline->record()["lastName"], Value("Lee"));
}

// A first sync takes every part with its master, before the parts are handed out on their own. A part the client
// took as it stands is handed out from its baseline; one whose baseline changed or went since is read again, and every
// part is handed out as the computer holds it.
TEST_F(Engine, PartsTakenWithTheirMasterAreHandedOutAsTheComputerHoldsThem) {
  // The three numbers take one path each: the mobile is left as accepted, the work number is
  // accepted again cut short, the home number is reported lost. The four other contacts are there
  // to be looked at later.
  phoneB.sync({{"B1", contact("Ann", "Lee", {"B2", "B3", "B4"})},
               {"B2", number("mobile", "+33 6 01", "B1")},
               {"B3", number("work", "+33 1 02", "B1")},
               {"B4", number("home", "+33 1 03", "B1")},
               {"B5", contact("Bob")},
               {"B6", contact("Cy")},
               {"B7", contact("Dee")},
               {"B8", contact("Eve")}});
  auto session = phoneA.client().beginSession(ContactEntityNames);
  ASSERT_TRUE(TestClient::mingle(*session));
  auto contacts = session->changeEnumeratorForEntityNames({"Contact"});
  std::optional<TavoxChange> master;
  Names others;
  while (auto change = contacts->nextChange())
    if (change->record["firstName"] == Value("Ann"))
      master = std::move(change);
    else
      others.push_back(change->recordIdentifier);
  ASSERT_TRUE(master);
  session->clientAcceptedChangesForRecordWithIdentifier(master->recordIdentifier, &master->record, std::nullopt);
  auto snapshot = session->snapshotOfRecordsInTruth();
  const Records parts = snapshot->recordsWithIdentifiers(
      snapshot->targetIdentifiersForRelationshipName("phoneNumbers", master->recordIdentifier));
  ASSERT_EQ(parts.size(), 3u);
  std::map<std::string, std::string> typeOf;  // The parts go by the engine's names, so each is known by its type.
  for (const auto& [name, part] : parts) {
    typeOf[name] = part["type"].textValue();
    session->clientAcceptedChangesForRecordWithIdentifier(name, &part, std::nullopt);
  }
  // Only these two baselines are disturbed, one changed and one gone. The mobile keeps a baseline
  // equal to the computer's record.
  for (const auto& [name, type] : typeOf) {
    Dictionary cut = parts.at(name);
    cut.set("value", Value("+33"));
    if (type == "work") session->clientAcceptedChangesForRecordWithIdentifier(name, &cut, std::nullopt);
    if (type == "home") session->clientLostRecordWithIdentifier(name, false);
  }
  snapshot->recordsWithIdentifiers(others);  // So that no part is still at hand from its last look.

  // Counted from here so that the reads above do not matter. Three numbers are handed out below
  // with two reads: the work and home numbers come from the store, the mobile from its baseline.
  const std::size_t before = manager->storage().recordsRead();
  auto numbers = session->changeEnumeratorForEntityNames({"PhoneNumber"});
  std::size_t handedOut = 0;
  while (const auto change = numbers->nextChange()) {
    ++handedOut;
    ASSERT_TRUE(parts.contains(change->recordIdentifier));
    // The work number was accepted as +33, but it is offered in full: the client's copy is its
    // baseline and not the computer's value.
    EXPECT_EQ(change->record, parts.at(change->recordIdentifier)) << typeOf[change->recordIdentifier];
  }
  EXPECT_EQ(handedOut, 3u);
  EXPECT_EQ(manager->storage().recordsRead(), before + 2) << "only those whose baseline changed are read again";
  session->cancelSyncing();
}

TEST_F(Engine, FastSyncWithNothingToDoReadsNoRecords) {
  // A pushed these three itself, so it is already linked to all of them and the sync by B gives it
  // no news.
  phoneA.sync({{"A1", contact("Ann")}, {"A2", contact("Bob")}, {"A3", contact("Cy")}});
  phoneB.sync();
  // The counter runs for the life of the storage, so the test compares it before and after instead
  // of with zero.
  const std::size_t before = manager->storage().recordsRead();
  EXPECT_TRUE(phoneA.sync().empty());
  EXPECT_EQ(manager->storage().recordsRead(), before);
}

// A phone without recurrences holds a series as single events; after a reset they come back and must not double it.
TEST(EngineCalendars, SingleEventThatIsAnOccurrenceOfASeriesIsNotCreated) {
  kit::TemporaryFolder folder;
  auto manager = openEngine(folder);
  Error error;
  const Dictionary entities{{"Event", Value(Names{"entity", "summary", "startDate", "recurrences"})},
                            {"Recurrence", Value(Names{"entity", "frequency", "owner"})}};
  CorlaneClient* client = manager->registerClient("C", "C", entities, error);
  // Called with the single event and a series, and decides whether the one is an occurrence of the
  // other. Here an equal summary is enough, whatever the dates.
  manager->setOccurrenceTest([](const Dictionary& single, const Dictionary& series, TavoxRecordSnapshot&) {
    return single["summary"] == series["summary"];  // Stands in for the event exploder.
  });
  const Names names = {"Event", "Recurrence"};
  const auto run = [&](const Records& pushes) { return syncAll(*client, names, pushes, true); };
  const CalendarDate start = kit::date("2026-03-03 18:00", "Europe/Paris");
  run({{"C:1", {{"entity", "Event"}, {"summary", "Gym"}, {"startDate", start}, {"recurrences", Value(Names{"C:1r"})}}},
       {"C:1r", {{"entity", "Recurrence"}, {"frequency", "weekly"}, {"owner", Value(Names{"C:1"})}}}});
  // The same title one week after the start of a weekly series, pushed as a single event under a
  // name of its own.
  const auto changes =
      run({{"C:2", {{"entity", "Event"}, {"summary", "Gym"}, {"startDate", start.addingSeconds(7 * SecondsPerDay)}}}});
  int events = 0;
  for (const auto& [identifier, record] : manager->storage().allRecords()) events += record.entity == "Event";
  EXPECT_EQ(events, 1);
  // It is not enough that the engine makes no record: the phone also has to drop C:2, or it would
  // show the event beside the series.
  const bool toldToDelete = std::any_of(changes.begin(), changes.end(), [](const TavoxChange& change) {
    return change.type == TavoxChange::Type::Deletion && change.recordIdentifier == "C:2";
  });
  EXPECT_TRUE(toldToDelete);
}

// A phone that lost its list of calendars sends its calendar again as new, without the uid the computer gave it.
TEST(EngineCalendars, ACalendarPushedWithoutAUidMeetsTheOneOfItsTitle) {
  kit::TemporaryFolder folder;
  auto manager = openEngine(folder);
  Error error;
  const Dictionary entities{{"Calendar", Value(Names{"entity", "title", GlobalIdentifierKey})}};
  CorlaneClient* first = manager->registerClient("A", "A", entities, error);
  CorlaneClient* second = manager->registerClient("B", "B", entities, error);
  const Dictionary calendar{{"entity", "Calendar"}, {"title", "Phone Calendar"}};
  syncAll(*first, {"Calendar"}, {{"A:1", calendar}}, true);
  // The second client pushes the same title and no uid, so the title is all that can tie it to the
  // first calendar.
  syncAll(*second, {"Calendar"}, {{"B:1", calendar}}, true);
  int calendars = 0;
  for (const auto& [identifier, record] : manager->storage().allRecords()) {
    calendars += record.entity == "Calendar";
    EXPECT_TRUE(record.body[GlobalIdentifierKey].text()) << "the computer gives each calendar its uid";
  }
  EXPECT_EQ(calendars, 1);
}

}  // namespace
}  // namespace conduit::corlane::test

namespace conduit::corlane::test {
namespace {

TEST_F(Engine, AnEditBeatsADeletionWhicheverSideMadeIt) {
  // Both phones must hold both contacts before they part ways; the two halves of the test then use
  // one contact each.
  phoneA.sync({{"A1", contact("Ann")}, {"A2", contact("Bob")}});
  phoneB.sync();
  const std::string annInB = phoneB.nameOf("Ann"), bobInB = phoneB.nameOf("Bob");

  // The computer deleted Ann (through B) while A edited her.
  phoneB.sync({}, {.deletions = {annInB}});
  // A has not synced since the deletion, so it edits its copy of Ann without knowing that she is
  // gone from the computer.
  Dictionary ann = phoneA.records()["A1"];
  ann.set("lastName", "Lee");
  phoneA.sync({{"A1", ann}});
  const auto annBack = phoneB.sync();
  ASSERT_EQ(count(annBack, Type::Addition, "Contact"), 1);
  EXPECT_EQ(annBack[0].record["lastName"], Value("Lee"));

  // A deleted Bob while the computer edited him (through B).
  Dictionary bob = phoneB.records()[bobInB];
  bob.set("lastName", "Stone");
  phoneB.sync({{bobInB, bob}});
  // A sends the deletion and gets Bob back within the same sync, as an addition because A no
  // longer has him.
  const auto bobBack = phoneA.sync({}, {.deletions = {"A2"}});
  ASSERT_EQ(count(bobBack, Type::Addition, "Contact"), 1);
  EXPECT_EQ(bobBack[0].record["lastName"], Value("Stone"));
  EXPECT_EQ(computerRecords(*manager, "Contact").size(), 2u);
}

}  // namespace
}  // namespace conduit::corlane::test

namespace conduit::corlane::test {
namespace {

// Turns each change into its type's number and its entity, such as "2 Contact", and sorts the
// lines so that the order of the changes does not matter. In the texts expected below 1 stands for
// an addition and 2 for a modification.
std::vector<std::string> describe(const std::vector<TavoxChange>& changes) {
  std::vector<std::string> lines;
  lines.reserve(changes.size());
  for (const TavoxChange& change : changes)
    lines.push_back(std::to_string(static_cast<int>(change.type)) + " " + entityNameOf(change.record));
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(Engine, ChangedPartChangesItsMasterAndANewMemberItsGroup) {
  phoneA.sync({{"A1", contact("Ann", "", {"A1:n"})},
               {"A1:n", number("mobile", "+1 555", "A1")},
               {"A:g", Dictionary{{"entity", "Group"}, {"name", "Friends"}}}});
  phoneB.sync();
  // Only the number is pushed, and the contact's own properties stay the same. B is still told of
  // both, since a client may have to write a contact and its numbers as one.
  phoneA.sync({{"A1:n", number("mobile", "+1 556", "A1")}});
  EXPECT_EQ(describe(phoneB.sync()), (std::vector<std::string>{"2 Contact", "2 PhoneNumber"}));

  Dictionary bob = contact("Bob");
  // The membership is given on the contact's side alone. The group is not pushed, yet it gains a
  // member, so B hears of the new contact and of a changed group.
  bob.set("parentGroups", Value(Names{"A:g"}));
  phoneA.sync({{"A2", bob}});
  EXPECT_EQ(describe(phoneB.sync()), (std::vector<std::string>{"1 Contact", "2 Group"}));
}

TEST_F(Engine, ReplaceIgnoresPushesAndSendsEverythingAsAnAddition) {
  phoneA.sync({{"A1", contact("Ann")}});
  phoneA.client().setShouldReplaceClientRecords(true, ContactEntityNames);
  auto session = phoneA.client().beginSession(ContactEntityNames);
  EXPECT_TRUE(session->shouldReplaceAllRecordsOnClientForEntityName("Contact"));
  EXPECT_FALSE(session->shouldPushChangesForEntityName("Contact"));
  // Pushed although the session said that it wants no changes. Zed must turn up neither in the
  // changes below nor on the computer.
  session->pushChangesFromRecord(contact("Zed"), "A9");
  ASSERT_TRUE(TestClient::mingle(*session));
  auto enumerator = session->changeEnumeratorForEntityNames({"Contact"});
  const auto change = enumerator->nextChange();
  ASSERT_TRUE(change);
  EXPECT_EQ(change->type, Type::Addition);
  EXPECT_EQ(change->record["firstName"], Value("Ann"));
  EXPECT_FALSE(enumerator->nextChange());
  EXPECT_TRUE(session->clientInfoForRecordWithIdentifier("A1").isAbsent()) << "its names are forgotten";
  // Cancelled without a commit, so the replacement is still due and the next session has to ask
  // for it again.
  session->cancelSyncing();
  EXPECT_EQ(computerRecords(*manager, "Contact").size(), 1u);
  auto next = phoneA.client().beginSession(ContactEntityNames);
  EXPECT_TRUE(next->shouldReplaceAllRecordsOnClientForEntityName("Contact")) << "until a session commits";
}

TEST_F(Engine, DefaultedPropertyOnlyFillsAGap) {
  phoneB.sync({{"B1", contact("Ann", "Lee")}, {"B2", contact("Bob")}});
  phoneA.sync();
  auto session = phoneA.client().beginSession(ContactEntityNames);
  for (const std::string first : {"Ann", "Bob"}) {
    Dictionary record = phoneA.records()[phoneA.nameOf(first)];
    record.set("lastName", "Default");
    // The last argument names the properties that the phone filled in by itself. Ann keeps Lee,
    // since a default is no edit; Bob has no last name, so he takes Default.
    session->pushChangesFromRecord(record, phoneA.nameOf(first), {"lastName"});
  }
  ASSERT_TRUE(TestClient::mingle(*session));
  session->clientCommittedAcceptedChanges();
  session->finishSyncing();
  std::vector<std::string> lastNames;
  for (const Dictionary& record : computerRecords(*manager, "Contact"))
    lastNames.push_back(record["lastName"].textValue());
  std::sort(lastNames.begin(), lastNames.end());
  EXPECT_EQ(lastNames, (std::vector<std::string>{"Default", "Lee"}));
}

}  // namespace
}  // namespace conduit::corlane::test

namespace conduit::corlane::test {
namespace {

TEST_F(Engine, PartMovedToAnotherMasterIsKept) {
  phoneA.sync(
      {{"A1", contact("Ann", "", {"A1:n"})}, {"A1:n", number("mobile", "+1 555", "A1")}, {"A2", contact("Bob")}});
  // The number keeps its name and moves from A1 to A2. Ann's record alone reads as if the number
  // had been removed, so the engine has to see the whole push before it lets a part go.
  phoneA.sync(
      {{"A1", contact("Ann")}, {"A2", contact("Bob", "", {"A1:n"})}, {"A1:n", number("mobile", "+1 555", "A2")}});
  const auto numbers = computerRecords(*manager, "PhoneNumber");
  ASSERT_EQ(numbers.size(), 1u);
  // Bob must list the number and Ann must not: the check compares two truths, so it fails in
  // either direction.
  for (const Dictionary& record : computerRecords(*manager, "Contact"))
    EXPECT_EQ(record["phoneNumbers"].isPresent(), record["firstName"] == Value("Bob"))
        << record["firstName"].textValue();
}

}  // namespace
}  // namespace conduit::corlane::test

namespace conduit::corlane::test {
namespace {

TEST_F(Engine, RecordSentButNeverAcceptedIsStillMatched) {
  phoneB.sync({{"B1", contact("Ann")}});
  {
    auto session = phoneA.client().beginSession(ContactEntityNames);
    ASSERT_TRUE(TestClient::mingle(*session));
    // The enumerator is a temporary and gone after this line, while the change lives on. It is not
    // accepted, so there is no baseline for it.
    auto change = session->changeEnumeratorForEntityNames({"Contact"})->nextChange();
    ASSERT_TRUE(change);
    session->setClientInfo(Value(0), change->recordIdentifier);  // As the conduit does while it sends.
    session->clientCommittedAcceptedChanges();
    session->finishSyncing();
  }
  // The phone did store Ann and now reports her under a name of its own, which the engine has not
  // seen. She has to be matched by her content, or the computer would end up with two.
  phoneA.sync({{"A1", contact("Ann")}}, {.slow = true});
  EXPECT_EQ(computerRecords(*manager, "Contact").size(), 1u);
}

}  // namespace
}  // namespace conduit::corlane::test

namespace conduit::corlane::test {
namespace {

TEST_F(Engine, LostRecordToReplaceComesBackWithItsPartsInTheSameSession) {
  phoneA.sync({{"A1", contact("Ann", "", {"A1:n"})}, {"A1:n", number("mobile", "+1 555", "A1")}});
  auto session = phoneA.client().beginSession(ContactEntityNames);
  EXPECT_TRUE(session->clientInfoForRecordWithIdentifier("A1").isAbsent()) << "the client only ever pushed it";
  // Told before the mingle, since that is what works out the changes. The flag asks for the record
  // to be sent again; without it a lost record would not be due in this session.
  session->clientLostRecordWithIdentifier("A1", true);
  ASSERT_TRUE(TestClient::mingle(*session));
  std::vector<TavoxChange> changes;
  for (const char* entity : {"Contact", "PhoneNumber"}) {
    auto enumerator = session->changeEnumeratorForEntityNames({entity});
    while (auto change = enumerator->nextChange()) changes.push_back(*change);
  }
  // Only A1 was reported lost, but the number comes back with it: a part cannot be on the phone
  // without its master. Both are additions, as the phone has neither.
  EXPECT_EQ(describe(changes), (std::vector<std::string>{"1 Contact", "1 PhoneNumber"}));
  session->cancelSyncing();
}

}  // namespace
}  // namespace conduit::corlane::test
