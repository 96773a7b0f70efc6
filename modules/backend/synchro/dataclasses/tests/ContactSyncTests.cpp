/*
 * Runs syncs through the fixture and compares both ends afterwards: the files on the phone and the
 * engine's records under the phone's keys. Several tests chain syncs, so a later expectation rests
 * on the state that the earlier steps left. The plain phone speaks vCard; the record phone is used
 * for groups and for a contact that its dialect refuses. Where a test needs odd changes from the
 * engine, or must act in the middle of a run, wrapSession puts an OddChangesSession between the
 * driver and the engine's session.
 */
#include "ContactSync.h"
#include "api/CalendarsSchema.h"
#include "api/ContactsSchema.h"
#include "backend/support/Errors.h"
#include "backend/support/SyncErrors.h"
#include "backend/synchro/dataclasses/contacts/ContactManager.h"
#include "backend/synchro/engine/SyncConduitManager.h"
#include "backend/synchro/records/filters/ContactFilters.h"
#include "host/phone/FaultyTransport.h"
#include "platform/Archive.h"
#include "platform/Exception.h"

namespace conduit::dataclasses::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAre;

// What the contact group filter reads: the records that the phone created.
Names fromPhone(engine::SyncConduitManager& driver) {
  // Reads from the driver, so it has to be called inside `inspect`; the driver is gone once sync()
  // returns.
  return driver.propertyForKey(records::ContactsListFromPhoneKey).names();
}

// Two numbers, one e-mail and one address, which are the counts that the test below expects. N
// gives the last name first, and the fourth part of ADR is the city, hence Smith as lastName and
// Lyon as city.
constexpr char Ann[] =
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;Ann\r\nTEL;CELL:+33601020304\r\nTEL;WORK:+3311223344\r\n"
    "EMAIL;INTERNET;HOME:ann@example.org\r\nADR;HOME:;;1 Main Street;Lyon;;69001;France\r\nEND:VCARD\r\n";

TEST_F(ContactSync, AContactWithNumbersEmailsAndAddressesReachesTheEngineAndComesBackUnchanged) {
  writeOnPhone("1.vcf", Ann);
  const SyncOutcome first = sync([](engine::SyncConduitManager& driver) {
    // A key is the data class, a colon and the file name, so 1.vcf becomes Contacts:1.vcf.
    EXPECT_THAT(fromPhone(driver), ElementsAre("Contacts:1.vcf"));
    // The cast to a reference throws if the manager is of another class, so the checks below
    // cannot run on the wrong one.
    auto& contacts = dynamic_cast<ContactManager&>(*driver.managerForDeviceDataClass("Contacts"));
    EXPECT_EQ(contacts.specializeErrorIfPossible(kyvErrorWithDomain(KYVSyncErrorDomain, 9000)).code(), 9001)
        << "a full memory is a full contact list";
    // A code that has nothing to do with memory must pass through as it is; without this check, a
    // manager that turned every error into 9001 would go unnoticed.
    EXPECT_EQ(contacts.specializeErrorIfPossible(kyvErrorWithDomain(KYVSyncErrorDomain, 9002)).code(), 9002);
  });
  ASSERT_FALSE(first.error) << first.error.description();

  const Records contacts = engineRecords(TavoxEntity_Contacts_Contact);
  ASSERT_THAT(contacts, SizeIs(1));
  const auto& [key, ann] = *contacts.begin();
  EXPECT_EQ(key, "Contacts:1.vcf");
  EXPECT_EQ(ann["firstName"], Value("Ann"));
  EXPECT_EQ(ann["lastName"], Value("Smith"));
  EXPECT_THAT(ann["phoneNumbers"].names(), SizeIs(2));
  const Records numbers = engineRecords(TavoxEntity_Contacts_PhoneNumber);
  // Each name in the relation must lead to a record the engine really holds, so the contact has no
  // dangling numbers.
  for (const std::string& number : ann["phoneNumbers"].names()) {
    EXPECT_THAT(number, ::testing::StartsWith("Contacts:1.vcf:PhoneNumber:")) << "named after its master";
    EXPECT_TRUE(numbers.contains(number));
  }
  EXPECT_THAT(engineRecords(TavoxEntity_Contacts_EmailAddress), SizeIs(1));
  const Records addresses = engineRecords(TavoxEntity_Contacts_StreetAddress);
  ASSERT_THAT(addresses, SizeIs(1));
  EXPECT_EQ(addresses.begin()->second["city"], Value("Lyon"));

  // The whole text is compared, so a rewrite that only moved a line or changed a type would also
  // show.
  const NameMap<std::string> before = phoneFiles();
  const SyncOutcome second = sync();
  ASSERT_FALSE(second.error) << second.error.description();
  EXPECT_EQ(phoneFiles(), before) << "a second sync changes nothing";
  // Keys are compared along with the fields, so a contact that came back under a new name would
  // fail here.
  EXPECT_EQ(engineRecords(TavoxEntity_Contacts_Contact), contacts);

  // Removed straight from the folder, as a user would delete it on the phone; the next sync has to
  // notice that the file is gone and delete the engine's records.
  std::filesystem::remove(phoneFolder / "Contacts" / "1.vcf");
  ASSERT_FALSE(sync([](engine::SyncConduitManager& driver) { EXPECT_THAT(fromPhone(driver), IsEmpty()); }).error);
  EXPECT_THAT(engineRecords(TavoxEntity_Contacts_Contact), IsEmpty());
  EXPECT_THAT(engineRecords(TavoxEntity_Contacts_PhoneNumber), IsEmpty()) << "the numbers go with their contact";
}

// The link goes both ways: the sub-record names its owner here, and the owner must list the
// sub-record's name in its own relation, as bob() does.
Dictionary sub(std::string_view entity, std::string_view type, std::string_view value, std::string_view owner) {
  return {{TavoxRecordEntityNameKey, entity}, {"type", type}, {"value", value}, {"contact", Names{std::string(owner)}}};
}

// The home number is listed before the mobile one on purpose for the next test: finding the mobile
// number first on the phone then proves that the numbers were sorted, not just copied in order.
Records bob() {
  return {{"bob",
           {{TavoxRecordEntityNameKey, TavoxEntity_Contacts_Contact},
            {"firstName", "Bob"},
            {"lastName", "Jones"},
            {"phoneNumbers", Names{"bob-home", "bob-mobile"}},
            {"emailAddresses", Names{"bob-mail"}}}},
          {"bob-home", sub(TavoxEntity_Contacts_PhoneNumber, "home", "+44 20 7946 0000", "bob")},
          {"bob-mobile", sub(TavoxEntity_Contacts_PhoneNumber, "mobile", "+44 7700 900123", "bob")},
          {"bob-mail", sub(TavoxEntity_Contacts_EmailAddress, "work", "bob@example.com", "bob")}};
}

TEST_F(ContactSync, AComputerContactReachesThePhoneAndItsSubRecordsAreRenamedAfterThePhonesKey) {
  editOnComputer(bob());
  // The contact now exists on the phone, but the sync put it there, so it must not count as
  // created by the phone.
  ASSERT_FALSE(sync([](engine::SyncConduitManager& driver) { EXPECT_THAT(fromPhone(driver), IsEmpty()); }).error);

  const NameMap<std::string> files = phoneFiles();
  ASSERT_THAT(files, SizeIs(1));
  // Both names refer into `files`, a copy of the folder taken now, so they keep the old text and
  // file name through the later syncs.
  const auto& [file, vcard] = *files.begin();
  EXPECT_THAT(vcard, HasSubstr("Jones;Bob"));
  EXPECT_LT(vcard.find("+44 7700 900123"), vcard.find("+44 20 7946 0000")) << "mobile numbers go first";
  EXPECT_THAT(vcard, HasSubstr("bob@example.com"));

  // The test does not choose the file name, so the key is built from the file it found. For a file
  // named x.vcf, bob-mobile would be renamed Contacts:x.vcf:PhoneNumber:mobile.
  const std::string key = "Contacts:" + file;
  const Records contacts = engineRecords(TavoxEntity_Contacts_Contact);
  ASSERT_TRUE(contacts.contains(key)) << "the engine knows the phone's copy by the phone's key";
  EXPECT_THAT(contacts.at(key)["phoneNumbers"].names(),
              UnorderedElementsAre(key + ":PhoneNumber:mobile", key + ":PhoneNumber:home"));
  EXPECT_THAT(contacts.at(key)["emailAddresses"].names(), ElementsAre(key + ":EmailAddress:work"));

  // Edited on the phone, it is still the computer's contact.
  std::string edited = vcard;
  // The file name stays the same, so the engine must see a change to a known contact, not a new
  // one. If the old name were not in the text, replace() would throw and end the test.
  edited.replace(edited.find("Jones"), 5, "Jonas");
  writeOnPhone(file, edited);
  ASSERT_FALSE(sync([](engine::SyncConduitManager& driver) { EXPECT_THAT(fromPhone(driver), IsEmpty()); }).error);
  EXPECT_EQ(engineRecords(TavoxEntity_Contacts_Contact).at(key)["lastName"], Value("Jonas"));

  // An edit on the computer changes the phone's object in place; a deletion removes it.
  Records edit = bob();
  // Only the number is pushed, under the computer's own name for it, and not the contact. The
  // change must still find its way to the renamed sub-record and cause the file of the whole
  // contact to be written again.
  edit.at("bob-home").set("value", "+44 20 7946 1111");
  editOnComputer({{"bob-home", edit.at("bob-home")}});
  ASSERT_FALSE(sync().error);
  // One file, and under the same name: the contact was changed in place, not deleted and added
  // again.
  ASSERT_THAT(phoneFiles(), SizeIs(1));
  EXPECT_THAT(phoneFiles().at(file), HasSubstr("+44 20 7946 1111"));

  // Only the contact is deleted; its numbers are not named here, yet the engine must hold none of
  // them after the sync.
  editOnComputer({}, {"bob"});
  ASSERT_FALSE(sync().error);
  EXPECT_THAT(phoneFiles(), IsEmpty());
  EXPECT_THAT(engineRecords(TavoxEntity_Contacts_PhoneNumber), IsEmpty());
}

// The least a contact needs, without sub-records. It serves both sides: pushed as the computer's
// record or written as a file on the record phone.
Dictionary contact(std::string_view firstName) {
  return {{TavoxRecordEntityNameKey, TavoxEntity_Contacts_Contact}, {"firstName", firstName}};
}

// Two contacts fail to arrive in the first sync for different reasons. A refusal is final for that
// contact, while a lack of memory may pass, so only the second kind must be tried again.
TEST_F(ContactSync, ARefusedContactIsNotOfferedAgainWhileAFullPhoneGetsItsContactNextTime) {
  useRecordPhone(false);
  editOnComputer({{"cid", contact("Unwritable")}, {"dan", contact("Dan")}});
  // With no free memory even the contact that the phone can write has no room, so the folder stays
  // empty.
  faults = [](phone::FaultyTransport& phone) { phone.setFreeMemory(0); };
  const SyncOutcome full = sync();
  EXPECT_THAT(phoneFiles(), IsEmpty());
  ASSERT_TRUE(full.warnings);
  EXPECT_THAT(*full.warnings, HasSubstr("Unwritable")) << "the refusal names the contact";

  faults = nullptr;
  // Nothing was edited on the computer since the first sync, so Dan can arrive only if his
  // addition was kept waiting and not marked as accepted.
  ASSERT_FALSE(sync().error);
  const NameMap<std::string> files = phoneFiles();
  ASSERT_THAT(files, SizeIs(1)) << "the refused contact stays on the computer only";
  EXPECT_EQ(recordOnPhone(files.begin()->first)["firstName"], Value("Dan"));
}

// The members are names as the side that holds the group knows them: file names in a group written
// on the phone, the computer's identifiers in one pushed by editOnComputer().
Dictionary group(std::string_view name, const Names& members) {
  return {{TavoxRecordEntityNameKey, TavoxEntity_Contacts_Group}, {"name", name}, {"members", Value(members)}};
}

// Gives the first file in name order that contains the text, or an empty string. Callers search
// with the property list's tags around the name, so that a longer string that happens to contain
// it does not match.
std::string fileOf(const NameMap<std::string>& files, std::string_view text) {
  for (const auto& [name, content] : files)
    if (content.find(text) != std::string::npos) return name;
  return {};
}

TEST_F(ContactSync, GroupsNameOnlyContactsThatThePhoneHolds) {
  useRecordPhone(true);
  // The phone lists the group before the contact it names, which it created in the same sync.
  writeRecordOnPhone("1.vcf", group("Friends", {"2.vcf"}));
  writeRecordOnPhone("2.vcf", contact("Ann"));
  ASSERT_FALSE(sync().error);
  const Records groups = engineRecords(TavoxEntity_Contacts_Group);
  ASSERT_TRUE(groups.contains("Contacts:1.vcf"));
  // The file names its member 2.vcf, but the engine must get the full key, Contacts:2.vcf, or the
  // group would point to no record.
  EXPECT_THAT(groups.at("Contacts:1.vcf")["members"].names(), ElementsAre("Contacts:2.vcf"));

  // An empty edit only pulls. Without it the computer has not yet seen Ann, and computerNameOf()
  // would give an empty string.
  editOnComputer({});
  const std::string ann = computerNameOf("Ann");
  ASSERT_FALSE(ann.empty());
  // The refused contact comes first, so leaving it out moves the others up: the three members cid,
  // ann, bob become Ann's 2.vcf and Bob's new file. Bob is created in the same sync, so his file
  // name is known only once he has been written.
  editOnComputer(
      {{"bob", contact("Bob")}, {"cid", contact("Unwritable")}, {"team", group("Team", {"cid", ann, "bob"})}});
  ASSERT_FALSE(sync().error);

  const NameMap<std::string> files = phoneFiles();
  const std::string bobFile = fileOf(files, "<string>Bob</string>");
  const std::string teamFile = fileOf(files, "<string>Team</string>");
  ASSERT_FALSE(bobFile.empty());
  ASSERT_FALSE(teamFile.empty());
  EXPECT_EQ(recordOnPhone(teamFile)["members"], Value(Names{"2.vcf", bobFile}))
      << "the contact the phone could not take is left out, the others come by index in the computer's order";
  // The phone's list has two members and the engine's three. The shorter list must not come back
  // as if the user had removed a member on the phone.
  const Records after = engineRecords(TavoxEntity_Contacts_Group);
  ASSERT_TRUE(after.contains("Contacts:" + teamFile));
  EXPECT_THAT(after.at("Contacts:" + teamFile)["members"].names(), SizeIs(3)) << "the computer's group keeps all";

  // The two lists still differ at this point, so a further sync must settle without writing the
  // group again.
  const NameMap<std::string> before = phoneFiles();
  ASSERT_FALSE(sync().error);
  EXPECT_EQ(phoneFiles(), before);
}

TEST_F(ContactSync, AClientThatHoldsNoneOfAClassesEntitiesIsABadDescription) {
  // The phone's description still lists Contacts, so the class is set up for a client that holds
  // only calendar events.
  clientEntities = Dictionary{{TavoxEntity_Calendars_Event, Names{"summary"}}};
  try {
    sync();
    // Reached only if sync() returns; the exception that the test wants leaves it before this
    // line.
    ADD_FAILURE() << "the sync ran";
  } catch (const Exception& error) {
    EXPECT_EQ(error.name(), InvalidArgumentException);
    EXPECT_THAT(error.reason(), HasSubstr("client holds none of the entities of Contacts"));
  }
}

// The engine's session, with changes of its own put before the engine's: what an engine with damaged records might
// hand out.
class OddChangesSession : public TavoxSession {
 public:
  // The odd changes are handed out in the order given here, ahead of the engine's. `duringPull` is
  // optional and runs when the changes are asked for, which is the moment for a test to look at a
  // driver in the middle of its sync.
  OddChangesSession(std::shared_ptr<TavoxSession> session, std::vector<TavoxChange> odd,
                    std::function<void()> duringPull = {})
      : _session(std::move(session)), _odd(std::move(odd)), _duringPull(std::move(duringPull)) {}

  // Apart from changeEnumeratorForEntityNames(), the methods hand straight on to the engine's
  // session. An answer to an odd change therefore reaches the engine too, under an identifier that
  // the engine did not hand out.
  bool shouldPushChangesForEntityName(std::string_view entity) override {
    return _session->shouldPushChangesForEntityName(entity);
  }
  bool shouldPullChangesForEntityName(std::string_view entity) override {
    return _session->shouldPullChangesForEntityName(entity);
  }
  bool shouldPushAllRecordsForEntityName(std::string_view entity) override {
    return _session->shouldPushAllRecordsForEntityName(entity);
  }
  bool shouldReplaceAllRecordsOnClientForEntityName(std::string_view entity) override {
    return _session->shouldReplaceAllRecordsOnClientForEntityName(entity);
  }
  void clientWantsToPushAllRecordsForEntityNames(const Names& entities) override {
    _session->clientWantsToPushAllRecordsForEntityNames(entities);
  }
  void clientDidResetEntityNames(const Names& entities) override { _session->clientDidResetEntityNames(entities); }
  void pushChangesFromRecord(const Dictionary& record, std::string_view identifier, const Names& defaulted) override {
    _session->pushChangesFromRecord(record, identifier, defaulted);
  }
  void deleteRecordWithIdentifier(std::string_view identifier) override {
    _session->deleteRecordWithIdentifier(identifier);
  }
  void prepareToPullChangesInBackgroundForEntityNames(const Names& entities, MingleCallback callback) override {
    _session->prepareToPullChangesInBackgroundForEntityNames(entities, std::move(callback));
  }
  std::unique_ptr<TavoxChangeEnumerator> changeEnumeratorForEntityNames(const Names& entities) override {
    if (_duringPull) _duringPull();
    struct Enumerator : TavoxChangeEnumerator {
      std::vector<TavoxChange> odd;
      std::unique_ptr<TavoxChangeEnumerator> engine;
      std::optional<TavoxChange> nextChange() override {
        // The engine's own changes begin once the odd ones are used up, so a driver that stopped
        // at an odd change would never see them.
        if (odd.empty()) return engine->nextChange();
        TavoxChange change = std::move(odd.back());
        odd.pop_back();
        return change;
      }
    };
    auto enumerator = std::make_unique<Enumerator>();
    // Stored backwards because nextChange() takes from the back: A, B is kept as B, A and comes
    // out as A, then B. The session's own list is copied, not used up, so a second call would hand
    // out the same changes again.
    enumerator->odd.assign(_odd.rbegin(), _odd.rend());
    enumerator->engine = _session->changeEnumeratorForEntityNames(entities);
    return enumerator;
  }
  std::shared_ptr<TavoxRecordSnapshot> snapshotOfRecordsInTruth() override {
    return _session->snapshotOfRecordsInTruth();
  }
  void clientAcceptedChangesForRecordWithIdentifier(std::string_view identifier, const Dictionary* record,
                                                    std::optional<std::string_view> newIdentifier) override {
    _session->clientAcceptedChangesForRecordWithIdentifier(identifier, record, newIdentifier);
  }
  void clientRefusedChangesForRecordWithIdentifier(std::string_view identifier) override {
    _session->clientRefusedChangesForRecordWithIdentifier(identifier);
  }
  void clientLostRecordWithIdentifier(std::string_view identifier, bool shouldReplaceOnNextSync) override {
    _session->clientLostRecordWithIdentifier(identifier, shouldReplaceOnNextSync);
  }
  void clientChangedRecordIdentifiers(const NameMap<std::string>& oldToNew) override {
    _session->clientChangedRecordIdentifiers(oldToNew);
  }
  Value clientInfoForRecordWithIdentifier(std::string_view identifier) override {
    return _session->clientInfoForRecordWithIdentifier(identifier);
  }
  void setClientInfo(const Value& info, std::string_view identifier) override {
    _session->setClientInfo(info, identifier);
  }
  void clientCommittedAcceptedChanges() override { _session->clientCommittedAcceptedChanges(); }
  void finishSyncing() override { _session->finishSyncing(); }
  void cancelSyncing() override { _session->cancelSyncing(); }
  bool isCancelled() const override { return _session->isCancelled(); }
  void ping() override { _session->ping(); }

 private:
  // Shared, so the engine's session lives at least as long as the wrapper that the driver holds.
  std::shared_ptr<TavoxSession> _session;
  std::vector<TavoxChange> _odd;
  std::function<void()> _duringPull;
};

TEST_F(ContactSync, EngineChangesWithoutIdentifierOrEntityAreSkippedAndTheOthersStillTravel) {
  using Type = TavoxChange::Type;
  // Has a value and an owner but no entity name, so nothing in it says that it is a phone number.
  const Dictionary numberWithoutEntity{{"value", "+3311223344"}, {"contact", Names{"dan"}}};
  // Three changes have a record or a deletion but no identifier; the other three have an
  // identifier but no entity, the last with an empty record. The deletion is there because it
  // carries no record to judge by at all.
  const std::vector<TavoxChange> odd = {
      {Type::Addition, "", contact("Nobody")},
      {Type::Modification, "", contact("Nobody")},
      {Type::Deletion, "", {}},
      {Type::Addition, "n1", numberWithoutEntity},
      {Type::Modification, "n2", numberWithoutEntity},
      {Type::Addition, "n3", {}},
  };
  // The one real change. It comes after all the odd ones, so Dan on the phone shows that the run
  // went on past them.
  editOnComputer({{"dan", contact("Dan")}});
  wrapSession = [&](std::shared_ptr<TavoxSession> session) -> std::shared_ptr<TavoxSession> {
    return std::make_shared<OddChangesSession>(std::move(session), odd);
  };
  const SyncOutcome outcome = sync();
  ASSERT_FALSE(outcome.error) << outcome.error.description();
  const NameMap<std::string> files = phoneFiles();
  // One file only: neither Nobody nor any of the loose numbers was written.
  ASSERT_THAT(files, SizeIs(1));
  EXPECT_THAT(files.begin()->second, HasSubstr("Dan"));
}

TEST_F(ContactSync, AnArchivedManagerReadsBackAsTheRunningOneAndAsNoneOutsideASync) {
  // Filled in by the callback during the sync and checked after it, since reading an archive back
  // gives the running manager only while the sync lasts.
  Value archive;
  engine::DataClassManager* running = nullptr;
  engine::DataClassManager* readBack = nullptr;
  engine::DataClassManager* otherClass = nullptr;
  wrapSession = [&](std::shared_ptr<TavoxSession> session) -> std::shared_ptr<TavoxSession> {
    // The list of odd changes is empty; the wrapper is used only for its callback. That captures
    // the locals by reference, which holds because sync() is called before they go out of scope.
    return std::make_shared<OddChangesSession>(std::move(session), std::vector<TavoxChange>{}, [&] {
      running = dynamic_cast<engine::DataClassManager*>(
          engine::SyncConduitManager::defaultManager().managerForDeviceDataClass("Contacts"));
      archive = running->toValue();
      readBack = engine::DataClassManager::fromValue(archive);
      // The same archive with another class name. This phone has no such class, so reading it must
      // give null and not the contacts manager that happens to be running.
      Dictionary calendars = archive.entries();
      calendars.set("deviceDataBase", "Calendars");
      otherClass = engine::DataClassManager::fromValue(calendars);
    });
  };
  ASSERT_FALSE(sync().error);
  // The driver is gone by now, so these pointers may be compared but must not be followed.
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(readBack, running) << "the running manager, not a copy";
  EXPECT_EQ(otherClass, nullptr);
  // The very archive that was read back with success during the sync now gives null: it holds no
  // manager, only what is needed to find the running one.
  EXPECT_EQ(engine::DataClassManager::fromValue(archive), nullptr) << "no sync runs on this thread";
  // An archive that has the class key but names no data class gives null instead of throwing.
  EXPECT_EQ(engine::DataClassManager::fromValue(Dictionary{{ArchiveClassKey, "DataClassManager"}}), nullptr);
}

}  // namespace
}  // namespace conduit::dataclasses::test
