/*
 * Drives a data class store through whole connections on a real SQLite file: a load, the phone's
 * calls, then a save or a rollback. Results are read in two places: the manager's log shows what
 * the engine side was told, and stored() reads the file through a connection of its own once the
 * store has closed it. Several tests use a first connection to set up known records and clear the
 * log before the one under test. Failures come from a second SQLite connection that holds a lock,
 * or from an injected write fault.
 */
#include <sqlite3.h>

#include "backend/support/SQLDB.h"
#include "backend/support/SyncErrors.h"
#include "backend/support/WriteFaults.h"
#include "backend/synchro/engine/KYVSyncDataClassStore.h"
#include "backend/synchro/engine/tests/DeviceSide.h"
#include "platform/Exception.h"

namespace conduit::engine::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Remembers which objects it was shown, and whether each could be read.
class ParseLogger : public KYVSyncHistoryLogger {
 public:
  void parseForDeviceDataClass(std::string_view, std::string_view key, const Value&, const Dictionary* parsed,
                               PhoneObjectParser*) override {
    // A null parsed dictionary means that the object could not be read, which gives a line such as
    // "Contacts:1 unreadable".
    parses.push_back(formatText("%@ %@", key, parsed ? fields(*parsed) : "unreadable"));
  }
  Names parses;
};

// One store of contacts on a real file; each connection opens and closes it as a sync does.
class RecordStore : public ::testing::Test {
 protected:
  RecordStore() {
    store.setParser(std::make_shared<LineParser>());
    store.setDataClassManager(manager);
  }
  ~RecordStore() override {
    // A test that stops at a failed assertion can leave a connection open; it is ended here,
    // before the folder and its file go.
    if (store.isOpen()) store.rollbackInClient();
  }

  void open() {
    Error error;
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_TRUE(store.loadFromClient(error)) << error.description();
  }
  void close() {
    Error error;
    ASSERT_TRUE(store.saveInClient(error)) << error.description();
  }
  // One connection in which the phone sends these objects, by phone index.
  void connection(std::initializer_list<std::pair<const char*, const char*>> objects, bool claimModify = false) {
    open();
    // claimModify sends the same objects as changes instead of additions, to show that the phone's
    // own claim does not decide what the manager hears.
    for (const auto& [index, text] : objects)
      claimModify ? store.deviceModifiesRecord(object(text), index) : store.deviceAddsRecord(object(text), index);
    close();
  }
  std::filesystem::path file() const { return home / "phone" / "Contacts.db"; }
  Value stored(std::string_view key) const {
    KYVSQLDB database(file());
    Error error;
    EXPECT_TRUE(database.open(error)) << error.description();
    return database.objectForKey(key, error);
  }

  // Members are destroyed in reverse order, so the store goes before the manager and the driver it
  // works with, and the folder goes last.
  kit::TemporaryFolder home;
  TestDriver driver{home / "phone"};
  RecordingManager manager;
  KYVSyncDataClassStore store{"Contacts", driver};
};

// The entity and firstName are shared with the engine side and stored under "common"; nickname is
// the phone's own and stored under "device". AnnRenamed therefore changes a shared field, and
// AnnNicknamed only a private one.
constexpr char Ann[] = "entity=Contact\nfirstName=Ann\nnickname=Annie\n";
constexpr char AnnRenamed[] = "entity=Contact\nfirstName=Anna\nnickname=Annie\n";
constexpr char AnnNicknamed[] = "entity=Contact\nfirstName=Ann\nnickname=Nan\n";
constexpr char Bob[] = "entity=Contact\nfirstName=Bob\n";

TEST_F(RecordStore, FirstOpenCreatesTheFileAndTheCloseMarksItsLayout) {
  open();
  EXPECT_TRUE(store._dataBaseCreated());
  store.setProperty(2, "KYVSyncDBVersion");
  close();
  // The layout mark is the text "1" and is separate from the KYVSyncDBVersion property, which
  // comes back as the number 2 at the next open.
  EXPECT_EQ(stored("version"), Value("1"));
  EXPECT_EQ(stored("keysToDelete"), Value(Array{}));
  open();
  EXPECT_FALSE(store._dataBaseCreated());
  EXPECT_EQ(store.propertyForKey("KYVSyncDBVersion"), Value(2));
  EXPECT_EQ(store.propertyForKey("unknown"), Value());
  close();
}

TEST_F(RecordStore, AFileOfAnotherLayoutOpensEmptyAsCreated) {
  // No version, another version, and the right digit as a number instead of text: the type of the
  // mark counts as well as its value.
  const Value versions[] = {Value(), Value("2"), Value(1)};
  for (const Value& version : versions) {
    {
      KYVSQLDB database(file());
      Error error;
      std::filesystem::create_directories(file().parent_path());
      ASSERT_TRUE(database.open(error));
      // The round before closed the store on this same file and left its entries there, so the
      // file is emptied before the next foreign layout is written. The surrounding block closes
      // this connection before the store opens the file.
      database.removeAllObjects(error);
      database.setObject(Dictionary{{"common", Dictionary{{"firstName", "Ann"}}}}, "Contacts:1", error);
      if (version.isPresent()) database.setObject(version, "version", error);
    }
    open();
    EXPECT_TRUE(store._dataBaseCreated()) << version.description();
    EXPECT_THAT(store.allRecordsKeysOfDevice(), IsEmpty()) << version.description();
    close();
  }
}

TEST_F(RecordStore, KeysJoinTheClassAndThePhoneIndex) {
  // Only the first colon separates class and index, so an index that holds a colon itself survives
  // the way there and back.
  EXPECT_EQ(store.fromPhoneIndex("a:b"), "Contacts:a:b");
  EXPECT_EQ(store.toPhoneIndex("Contacts:a:b"), "a:b");
  EXPECT_TRUE(store.isPhoneIndex("Contacts:7"));
  EXPECT_FALSE(store.isPhoneIndex("Calendars:7"));

  open();
  store.deviceAddsRecord(object(Ann), "1");
  // Properties live beside the records. One set under a record's key must not disturb that record,
  // and keys such as "Calendars:1" or "invalidatedIDs" must not be listed as records of this
  // class.
  store.setProperty(Dictionary{{"NoModify", true}}, "Contacts:1");
  store.setProperty(1, "Calendars:1");
  store.setProperty(Set{}, "invalidatedIDs");
  EXPECT_THAT(store.allRecordsKeysOfDevice(), ElementsAre("Contacts:1"));
  EXPECT_TRUE(store._recordExistWithIdentifier("1"));
  EXPECT_FALSE(store._recordExistWithIdentifier("2"));
  EXPECT_EQ(store.getPrivateStorageDeviceRecordForKey("Contacts:1"), (Dictionary{{"nickname", "Annie"}}))
      << "a property leaves the record's fields alone";
  close();
  EXPECT_EQ(stored("Contacts:1")["common"], Value(Dictionary{{"entity", "Contact"}, {"firstName", "Ann"}}));
}

TEST_F(RecordStore, ANameThatCouldLeaveTheFolderIsABadDescription) {
  // The explicit length of 3 keeps the zero byte inside the name; built from the bare literal, the
  // string would end after "a" and be an ordinary name.
  for (const std::string& name : Names{"../Contacts", "a/b", "", ".hidden", std::string("a\0b", 3)})
    EXPECT_THROW(KYVSyncDataClassStore(name, driver), Exception) << name;
}

TEST_F(RecordStore, OnlyChangesOfTheSharedFieldsReachTheManager) {
  // Six connections give three log lines. Ann is added, her unchanged copy says nothing, a new
  // nickname says nothing, and the new first name is a modify. Bob, claimed as modified but
  // unknown to the store, becomes an add, and his second arrival says nothing.
  connection({{"1", Ann}});
  connection({{"1", Ann}});
  connection({{"1", AnnNicknamed}});
  connection({{"1", AnnRenamed}});
  connection({{"2", Bob}}, true);
  connection({{"2", Bob}});
  EXPECT_THAT(manager.log, ElementsAre("add Contacts:1 firstName=Ann", "modify Contacts:1 firstName=Anna",
                                       "add Contacts:2 firstName=Bob"))
      << "a phone's claims of new or changed give way to what the store knows";
  open();
  // AnnRenamed was the last object sent for this record and carried Annie again, so the private
  // field ends there and not at Nan.
  EXPECT_EQ(store.getPrivateStorageDeviceRecordForKey("Contacts:1"), (Dictionary{{"nickname", "Annie"}}));
  close();

  manager.log.clear();
  manager.slowSyncing = true;
  // Bob has not changed, yet he is reported, because the manager is slow syncing.
  connection({{"2", Bob}});
  EXPECT_THAT(manager.log, ElementsAre("modify Contacts:2 firstName=Bob")) << "the engine side wants them all";
}

TEST_F(RecordStore, ThePhoneMayNotChangeWhatTheEngineProtects) {
  connection({{"1", Ann}, {"2", Bob}, {"3", Bob}});
  open();
  store.setProperty(Dictionary{{"NoModify", true}}, "Contacts:1");
  store.setProperty(Dictionary{{"ReadOnly", true}}, "Contacts:2");
  store.setProperty(Dictionary{{"NoModify", true}}, "Contacts:3");
  manager.log.clear();
  // The refused change is answered by a restore and a violation that names the flag.
  store.deviceModifiesRecord(object(AnnRenamed), "1");
  // ReadOnly forbids deletion too, so this record is restored as well.
  store.deviceDeletesRecordWithIdentifier("2");
  // NoModify forbids changes but not deletion, so record 3 is simply reported as deleted.
  store.deviceDeletesRecordWithIdentifier("3");
  close();
  EXPECT_THAT(manager.log, ElementsAre("restore Contacts:1", "acl firstName=Ann (NoModify=1)", "restore Contacts:2",
                                       "acl firstName=Bob (ReadOnly=1)", "delete Contacts:3"));
  // Only record 1 is listed, since the phone still holds its refused version of it; it has already
  // dropped record 2, so no copy is left there to delete.
  EXPECT_EQ(stored("keysToDelete"), Value(Array{Value("Contacts:1")})) << "the phone's copy goes at the next commit";
}

TEST_F(RecordStore, AnObjectThatCannotBeReadKeepsItsRecord) {
  ParseLogger logger;
  driver.logger = &logger;
  connection({{"1", Ann}});
  manager.log.clear();
  manager.slowSyncing = true;
  open();
  store.forceSlowSync();
  // The object cannot be parsed but does prove that the phone still holds record 1. Were it not
  // counted as sent, the end of this whole send would report the record as missing.
  store.deviceAddsRecord(object("garbage"), "1");
  // This one parses, as the logger's last line shows, but no line about it reaches the manager.
  store.deviceAddsRecord(object("entity=Spaceship\nname=Tardis\n"), "2");
  store.deviceSentAllRecords();
  store.deviceEndsPushingPhase();
  close();
  EXPECT_THAT(manager.log, ElementsAre("modify Contacts:1 firstName=Ann"))
      << "the stored version stands for it, so the engine side does not drop it; an unknown entity is skipped";
  // The first line stems from the connection that set the record up, because the logger was
  // attached before it.
  EXPECT_THAT(logger.parses, ElementsAre("Contacts:1 firstName=Ann nickname=Annie", "Contacts:1 unreadable",
                                         "Contacts:2 name=Tardis"));
  EXPECT_EQ(stored("Contacts:1")["device"], Value(Dictionary{{"nickname", "Annie"}}));
}

TEST_F(RecordStore, OnlyAWholeSendTellsWhatThePhoneNoLongerHolds) {
  const struct {
    // Decides whether deviceSentAllRecords is called. With Ann sent alone, a whole send gives
    // "delete Contacts:2", or "omitted Contacts:2" when the engine side is slow syncing. Without
    // the call nothing may be reported missing, even if the phone sent no object.
    bool readWhole;
    bool engineSlow;
    std::initializer_list<std::pair<const char*, const char*>> sent;
    Names missing;
  } cases[] = {
      {true, false, {{"1", Ann}}, {"delete Contacts:2"}},
      {true, true, {{"1", Ann}}, {"omitted Contacts:2"}},
      {true, false, {}, {"delete Contacts:1", "delete Contacts:2"}},
      {false, false, {{"1", Ann}}, {}},
      {false, false, {}, {}},
  };
  for (const auto& test : cases) {
    // Each case has its own folder, store and manager, so the records and the log of one cannot
    // colour the next.
    kit::TemporaryFolder folder;
    TestDriver phone(folder / "phone");
    RecordingManager recorder;
    KYVSyncDataClassStore contacts("Contacts", phone);
    contacts.setParser(std::make_shared<LineParser>());
    contacts.setDataClassManager(recorder);
    Error error;
    ASSERT_TRUE(contacts.loadFromClient(error));
    contacts.deviceAddsRecord(object(Ann), "1");
    contacts.deviceAddsRecord(object(Bob), "2");
    ASSERT_TRUE(contacts.saveInClient(error));

    recorder.log.clear();
    recorder.slowSyncing = test.engineSlow;
    ASSERT_TRUE(contacts.loadFromClient(error));
    contacts.simulateFastSyncWithSlowSyncingDevice();
    for (const auto& [index, text] : test.sent) contacts.deviceAddsRecord(object(text), index);
    if (test.readWhole) contacts.deviceSentAllRecords();
    contacts.deviceEndsPushingPhase();
    ASSERT_TRUE(contacts.saveInClient(error));
    // A slow syncing manager is told of Ann again as a modify; dropping such lines leaves just the
    // reports about missing records.
    std::erase_if(recorder.log, [](const std::string& line) { return line.starts_with("modify"); });
    EXPECT_EQ(recorder.log, test.missing) << test.readWhole << test.engineSlow << test.sent.size();
  }
}

TEST_F(RecordStore, AnObjectAwaitingItsDeletionIsNotTakenInAgain) {
  connection({{"1", Ann}});
  open();
  store.setProperty(Dictionary{{"ReadOnly", true}}, "Contacts:1");
  // The change is refused, which puts the phone's copy on the list of keys to delete.
  store.deviceModifiesRecord(object(AnnRenamed), "1");
  close();
  manager.log.clear();

  open();
  store.forceSlowSync();
  // The phone still holds the copy and sends it in full. Since its deletion is pending, it must
  // not come in as an add or a modify.
  store.deviceAddsRecord(object(AnnRenamed), "1");
  close();
  EXPECT_THAT(manager.log, ElementsAre("restore Contacts:1")) << "lost, for the engine to send again; never new";

  manager.log.clear();
  open();
  // The phone has now removed the copy by itself. That settles the pending deletion, so the
  // manager hears nothing and both the key and the record leave the file.
  store.deviceDeletesRecordWithIdentifier("1");
  close();
  EXPECT_THAT(manager.log, IsEmpty());
  EXPECT_EQ(stored("keysToDelete"), Value(Array{})) << "gone from the phone, so forgotten";
  EXPECT_EQ(stored("Contacts:1"), Value());
}

TEST_F(RecordStore, ARolledBackConnectionLeavesTheFileAsItWas) {
  connection({{"1", Ann}});
  open();
  store.deviceModifiesRecord(object(AnnRenamed), "1");
  store.deviceAddsRecord(object(Bob), "2");
  // With this, all three kinds of write are pending: a changed record, a new one and a scheduled
  // deletion. The rollback must undo each of them.
  store.scheduleDelete("Contacts:1");
  store.rollbackInClient();
  EXPECT_EQ(stored("Contacts:1")["common"], Value(Dictionary{{"entity", "Contact"}, {"firstName", "Ann"}}));
  EXPECT_EQ(stored("Contacts:2"), Value());
  EXPECT_EQ(stored("keysToDelete"), Value(Array{}));
}

TEST_F(RecordStore, AFileThatIsLockedIsLeftAloneAndFailsTheOpen) {
  connection({{"1", Ann}});
  sqlite3* other = nullptr;  // Another program holds the file.
  ASSERT_EQ(sqlite3_open(file().c_str(), &other), SQLITE_OK);
  // An exclusive transaction shuts the store out, so the load fails instead of reading.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  Error failure;
  EXPECT_FALSE(store.loadFromClient(failure));
  EXPECT_EQ(failure.domain(), KYVSyncErrorDomain);
  EXPECT_EQ(failure.code(), 1000);
  EXPECT_FALSE(store.isOpen());
  // Closing this connection ends its transaction, so that stored() can read the file again.
  sqlite3_close(other);
  // The record is still there: a locked file must not be treated like one of another layout, which
  // opens empty.
  EXPECT_EQ(stored("Contacts:1")["device"], Value(Dictionary{{"nickname", "Annie"}}));
}

TEST_F(RecordStore, AWriteThatFailsIsReportedAtTheClose) {
  connection({{"1", Ann}});
  open();
  sqlite3* other = nullptr;  // Another program starts writing while the connection runs.
  ASSERT_EQ(sqlite3_open(file().c_str(), &other), SQLITE_OK);
  // This takes the write lock while others may still read. It can succeed only because the open
  // store holds no write lock before its first write.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  store.deviceAddsRecord(object(Bob), "2");
  // The device call returns no error itself; the failure is kept in storageError until the save
  // reports it.
  EXPECT_TRUE(isSyncErrorMatchingCode(store.storageError(), 1000)) << store.storageError().description();
  Error error;
  EXPECT_FALSE(store.saveInClient(error));
  EXPECT_TRUE(isSyncErrorMatchingCode(error, 1000)) << error.description();
  EXPECT_FALSE(store.isOpen());
  sqlite3_close(other);
  EXPECT_EQ(stored("Contacts:1")["device"], Value(Dictionary{{"nickname", "Annie"}}));
}

// Half a connection's writes would tell the next sync that the phone holds what it never got, or no longer holds what
// it still has.
TEST_F(RecordStore, AConnectionWithAFailedWriteKeepsNoneOfItsWrites) {
  connection({{"1", Ann}});
  open();
  store.deviceModifiesRecord(object(AnnRenamed), "1");
  // Armed only after the change to record 1 has been written, so that a good write precedes the
  // failed one and has to be undone with it.
  WriteFaults::failWrite(1);
  store.deviceAddsRecord(object(Bob), "2");
  EXPECT_TRUE(WriteFaults::failed());
  // Disarmed before the save, so the error it returns can only come from the write that failed
  // earlier.
  WriteFaults::failWrite(0);
  Error error;
  EXPECT_FALSE(store.saveInClient(error));
  EXPECT_TRUE(isSyncErrorMatchingCode(error, 1000)) << error.description();
  EXPECT_EQ(stored("Contacts:1")["common"], Value(Dictionary{{"entity", "Contact"}, {"firstName", "Ann"}}));
  EXPECT_EQ(stored("Contacts:2"), Value());
}

}  // namespace
}  // namespace conduit::engine::testing
