/*
 * Runs the device manager against a phone made of files in a temporary folder, and checks what the
 * computer's side is told, what the phone ends up holding and what the store remembers. A Sync
 * stands for one session: push opens the link and reads the phone, changes are then queued on the
 * store, commit sends them and collects the answers, and close ends the session. The phone folder,
 * the driver and the recording manager belong to the fixture and outlive each Sync, so a later
 * session in the same test starts from what the earlier one left.
 */
#include <sqlite3.h>

#include <thread>

#include "backend/support/SyncErrors.h"
#include "backend/synchro/engine/KYVSyncDeviceManager.h"
#include "backend/synchro/engine/SyncNotification.h"
#include "backend/synchro/engine/tests/DeviceSide.h"
#include "host/phone/FaultyTransport.h"
#include "host/phone/FolderTransport.h"

namespace conduit::engine::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The nickname stands for a field that the phone has and the manager is not told of: the log lines
// expected below show firstName alone.
constexpr char Ann[] = "entity=Contact\nfirstName=Ann\nnickname=Annie\n";
constexpr char Bob[] = "entity=Contact\nfirstName=Bob\nnickname=Bobby\n";

// Leaves the nickname out, so when such a record modifies a phone object, a nickname in the
// resulting file can only come from what was kept of the phone's own version.
Dictionary contact(std::string_view firstName) {
  return {{TavoxRecordEntityNameKey, TavoxEntity_Contacts_Contact}, {"firstName", firstName}};
}

// Tells connections and sync modes, as a host's history would.
class ConnectionLogger : public KYVSyncHistoryLogger {
 public:
  void openConnection() override { events.push_back("open"); }
  void closeConnection() override { events.push_back("close"); }
  void pelmSlowSyncForDataClass(std::string_view dataClass) override {
    events.push_back(formatText("ask all %@", dataClass));
  }
  Names events;
};

// Tells what went to the phone and what the phone answered, with the record as the store now holds it.
class AnswerLogger : public KYVSyncHistoryLogger {
 public:
  void addedForDeviceDataClass(std::string_view, std::string_view identifier, const Value&, const Dictionary& record,
                               PhoneObjectParser*) override {
    events.push_back(formatText("queued %@ %@", identifier, fields(record)));
  }
  void acceptAddition(std::string_view identifier, std::string_view key, const Dictionary* parsed,
                      std::string_view) override {
    // The parsed record is null when wantsAnsweredRecords returns false, and a dash then takes its
    // place in the line.
    events.push_back(formatText("added %@ as %@ %@", identifier, key, parsed ? fields(*parsed) : "-"));
  }
  void acceptModification(std::string_view key, const Dictionary* parsed, std::string_view) override {
    events.push_back(formatText("modified %@ %@", key, parsed ? fields(*parsed) : "-"));
  }
  bool wantsAnsweredRecords() const override { return wantsRecords; }
  bool wantsRecords = true;
  Names events;
};

// One sync's transport and device manager over the phone folder; the folder and the computer's side outlive it.
struct Sync {
  Sync(const fs::path& phone, TestDriver& driver, RecordingManager& manager)
      : folder(phone, contactsPhone()),
        faulty(folder),
        devices(faulty, {{"Contacts", std::make_shared<LineParser>()}}, driver) {
    devices.setDataClassManager(manager, "Contacts");
    // The manager outlives the session, so the mode left by an earlier one is cleared before push
    // negotiates it again.
    manager.slowSyncing = false;
  }
  // Runs before the members are destroyed, so the device manager is invalidated while both
  // transports still exist, even when a test stops early.
  ~Sync() { devices.invalidate(); }

  // Opens, negotiates as a data-class manager does, and reads the phone's changes.
  void push(RecordingManager& manager) {
    // A failed ASSERT leaves this helper only; the test that called it goes on with its next line.
    Error error;
    devices.openConnection(error);
    ASSERT_FALSE(error) << error.description();
    // The mode is settled before the read, so the manager already has it when the phone's changes
    // arrive.
    manager.slowSyncing = devices.deviceWillSlowSyncForDeviceDataClass("Contacts", error);
    ASSERT_FALSE(error) << error.description();
    devices.getChangesForDeviceDataClass("Contacts", error);
    ASSERT_FALSE(error) << error.description();
    devices.endOfPushPhase();
  }
  // The changes go out first and the update is ended after them; the phone's answers have come in
  // by the time this returns, which is why tests read manager.answers straight after it.
  void commit() {
    Error error;
    devices.commitOnPhone(error);
    ASSERT_FALSE(error) << error.description();
    devices.endOfUpdate(error);
    ASSERT_FALSE(error) << error.description();
  }
  void close(bool sessionCancelled = false) {
    Error error;
    // A cancelled close must succeed like a plain one; what differs is what the store keeps, and a
    // failure to record it is reported apart from the close's own error.
    devices.closeConnection(error, sessionCancelled);
    EXPECT_FALSE(error) << error.description();
    EXPECT_FALSE(devices.recordStoreError()) << devices.recordStoreError().description();
  }
  KYVSyncDataClassStore& store() { return devices.storeForDeviceDataClass("Contacts"); }

  // Each of these is built from the one above it, and members are built in the order declared
  // here, so the order must stay.
  phone::FolderTransport folder;
  phone::FaultyTransport faulty;
  KYVSyncDeviceManager devices;
};

class DeviceManager : public ::testing::Test {
 protected:
  DeviceManager() {
    kit::writeText(phone / "Contacts" / "1.vcf", Ann);
    kit::writeText(phone / "Contacts" / "2.vcf", Bob);
  }

  // A whole sync in which the computer has nothing to send.
  void syncQuietly() {
    Sync sync(phone, driver, manager);
    sync.push(manager);
    sync.commit();
    sync.close();
  }
  // Hands over the lines and leaves the list empty, so the next expectation sees only what came
  // after this one.
  Names take(Names& lines) { return std::exchange(lines, {}); }

  // Declared first because the phone's path and the driver's folder are both made from it.
  kit::TemporaryFolder home;
  fs::path phone = home / "phone";
  TestDriver driver{home / "computer"};
  RecordingManager manager;
};

// Three sessions in a row: the first reads both objects and sends one change of each kind, the
// second finds nothing new, and the third reports only the edit of a field that is synced.
TEST_F(DeviceManager, AFirstSyncTakesEverythingAndTheNextOnlyWhatChanged) {
  {
    Sync sync(phone, driver, manager);
    sync.push(manager);
    EXPECT_TRUE(manager.slowSyncing) << "a store that knows nothing has both sides send everything";
    EXPECT_THAT(take(manager.log), ElementsAre("add Contacts:1.vcf firstName=Ann", "add Contacts:2.vcf firstName=Bob"));
    EXPECT_EQ(driver.read, 2);

    sync.store().addRecordOnDevice(contact("Cid"), "engine-cid", manager);
    sync.store().modifyRecordOnDevice(contact("Robert"), "Contacts:2.vcf", manager);
    sync.store().deleteRecordOnDeviceWithRecordIdentifier("Contacts:1.vcf", manager);
    sync.commit();
    // The answers come as deletion, modification, addition, although the changes were queued the
    // other way round.
    EXPECT_THAT(take(manager.answers),
                ElementsAre("deleted Contacts:1.vcf", "modified Contacts:2.vcf", "added engine-cid as Contacts:3.vcf"));
    // The pairs count additions, modifications and deletions in that order; here one of each was
    // sent and answered.
    EXPECT_EQ(driver.counts, "1/1 1/1 1/1 Contacts Contacts");
    EXPECT_TRUE(sync.devices.everySentChangeWasAnswered());
    sync.close();
  }
  EXPECT_FALSE(fs::exists(phone / "Contacts" / "1.vcf"));
  EXPECT_EQ(kit::readText(phone / "Contacts" / "2.vcf"), "entity=Contact\nfirstName=Robert\nnickname=Bobby\n")
      << "the phone gets back the fields only it keeps";
  EXPECT_EQ(kit::readText(phone / "Contacts" / "3.vcf"), "entity=Contact\nfirstName=Cid\n");

  syncQuietly();
  EXPECT_THAT(take(manager.log), IsEmpty()) << "what the phone was sent is what the store holds";

  // Two edits, of which one counts: 2.vcf changes in its nickname alone and stays unreported,
  // while 3.vcf goes from Cid to Cyd and gives the single modify line.
  kit::writeText(phone / "Contacts" / "2.vcf", "entity=Contact\nfirstName=Robert\nnickname=Rob\n");
  kit::writeText(phone / "Contacts" / "3.vcf", "entity=Contact\nfirstName=Cyd\n");
  syncQuietly();
  EXPECT_THAT(take(manager.log), ElementsAre("modify Contacts:3.vcf firstName=Cyd"))
      << "a nickname is the phone's own business";
}

// The answers reach the manager on another thread than the one that commits, and the store, the
// logger and the manager must still end up with the same result as when one thread does it all.
TEST_F(DeviceManager, ThePhoneMayAnswerFromAThreadOfItsOwn) {
  syncQuietly();
  AnswerLogger logger;
  driver.logger = &logger;
  Sync sync(phone, driver, manager);
  sync.faulty.answerFromAnotherThread(true);
  sync.push(manager);
  sync.store().addRecordOnDevice(contact("Cid"), "engine-cid", manager);
  sync.store().modifyRecordOnDevice(contact("Anna"), "Contacts:1.vcf", manager);
  sync.commit();
  EXPECT_THAT(manager.answers, UnorderedElementsAre("modified Contacts:1.vcf", "added engine-cid as Contacts:3.vcf"));
  ASSERT_EQ(manager.answerThreads.size(), 2u);
  EXPECT_NE(manager.answerThreads[0], std::this_thread::get_id());
  EXPECT_GE(driver.dirtyMarks, 2);
  // The private part holds only what is not synced: firstName went to the new record and the
  // nickname stayed behind as the phone's own.
  EXPECT_EQ(sync.store().getPrivateStorageDeviceRecordForKey("Contacts:1.vcf"), (Dictionary{{"nickname", "Annie"}}));
  // The store is asked here with the phone's bare key, while the manager and the private storage
  // use the key with its class in front, as in Contacts:3.vcf.
  EXPECT_TRUE(sync.store()._recordExistWithIdentifier("3.vcf"));
  EXPECT_THAT(logger.events, ElementsAre("queued engine-cid firstName=Cid", "modified Contacts:1.vcf firstName=Anna",
                                         "added engine-cid as Contacts:3.vcf firstName=Cid"));
  sync.close();
}

// Declining the records must change nothing but the logger's lines: the manager gets the same
// answers, and the queued line still shows its fields because that record comes from the
// computer's side.
TEST_F(DeviceManager, AWitnessThatDeclinesTheAnsweredRecordsIsToldTheAnswersAlone) {
  syncQuietly();
  AnswerLogger logger;
  logger.wantsRecords = false;
  driver.logger = &logger;
  Sync sync(phone, driver, manager);
  sync.push(manager);
  sync.store().addRecordOnDevice(contact("Cid"), "engine-cid", manager);
  sync.store().modifyRecordOnDevice(contact("Anna"), "Contacts:1.vcf", manager);
  sync.commit();
  EXPECT_THAT(manager.answers, UnorderedElementsAre("modified Contacts:1.vcf", "added engine-cid as Contacts:3.vcf"));
  EXPECT_THAT(logger.events, ElementsAre("queued engine-cid firstName=Cid", "modified Contacts:1.vcf -",
                                         "added engine-cid as Contacts:3.vcf -"));
  sync.close();
}

TEST_F(DeviceManager, ACancelledSessionThatSentNothingLeavesTheStoreAsItWas) {
  syncQuietly();
  // The quiet sync logged both objects as additions; they are dropped so that the first run is
  // compared with its own lines only.
  manager.log.clear();
  kit::writeText(phone / "Contacts" / "1.vcf", "entity=Contact\nfirstName=Anna\n");
  const struct {
    bool cancelled;
    Names expected;
  } runs[] = {
      {true, {"modify Contacts:1.vcf firstName=Anna"}},
      {true, {"modify Contacts:1.vcf firstName=Anna"}},  // Read again: the engine never had it.
      {false, {"modify Contacts:1.vcf firstName=Anna"}},
      {false, {}},  // Kept, so the phone's report of it again is nothing new.
  };
  for (const auto& run : runs) {
    Sync sync(phone, driver, manager);
    sync.push(manager);
    // Nothing was queued or committed in any run, so the cancelled flag alone decides whether the
    // store keeps what was read. Anna is therefore reported three times: after two cancelled runs
    // and in the first one that is kept. The fourth run finds the store up to date.
    sync.close(run.cancelled);
    EXPECT_EQ(take(manager.log), run.expected) << run.cancelled;
  }
}

// The store's file is locked through a second SQLite connection while a session tries to open. The
// open must fail with an error, close the link it had opened, and leave the bytes of the file as
// they were.
TEST_F(DeviceManager, AStoreThatCannotBeOpenedStopsTheSyncAndStaysAsItWas) {
  syncQuietly();
  const std::string before = kit::readText(home / "computer" / "Contacts.db");
  sqlite3* other = nullptr;  // Another program holds the file.
  ASSERT_EQ(sqlite3_open((home / "computer" / "Contacts.db").c_str(), &other), SQLITE_OK);
  // An exclusive transaction takes the lock at once, without waiting for a first write, so the
  // store meets it as soon as it uses the file.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  ConnectionLogger logger;
  driver.logger = &logger;
  Sync sync(phone, driver, manager);
  Error error;
  // Called directly rather than through push, which treats an error as a failed test, whereas here
  // the error is the expected result.
  sync.devices.openConnection(error);
  EXPECT_TRUE(isSyncErrorMatchingCode(error, 1000)) << error.description();
  EXPECT_FALSE(sync.store().isOpen());
  EXPECT_THAT(logger.events, ElementsAre("open", "close")) << "the connection is closed again";
  // Closing the connection ends its transaction and lets go of the lock before the file is read
  // for the comparison.
  sqlite3_close(other);
  EXPECT_EQ(kit::readText(home / "computer" / "Contacts.db"), before);
}

// An object missing from a full read counts as deleted only if the read reached its end. The
// failing run comes first and is closed as cancelled, so the store still knows 1.vcf when the
// second run reads everything and reports it as omitted.
TEST_F(DeviceManager, OnlyAWholeReadOfAllObjectsCountsTheMissingOnesAsDeleted) {
  syncQuietly();
  manager.log.clear();
  fs::remove(phone / "Contacts" / "1.vcf");
  for (const bool failing : {true, false}) {
    Sync sync(phone, driver, manager);
    Error error;
    sync.devices.openConnection(error);
    sync.devices.forceDeviceToSlowSyncForDeviceDataClass("Contacts", error);
    // The mode is forced here, without push, so the manager has to be told by hand.
    manager.slowSyncing = true;
    // Counted from the requests made so far, this fails the very next one, which is the first that
    // the read makes.
    if (failing) sync.faulty.failRequest(sync.faulty.requestCount() + 1);
    sync.devices.getChangesForDeviceDataClass("Contacts", error);
    EXPECT_EQ(static_cast<bool>(error), failing);
    sync.devices.endOfPushPhase();
    sync.close(failing);
    // The objects that are still there may be reported too in a full read; only the omitted ones
    // matter to this test.
    std::erase_if(manager.log, [](const std::string& line) { return line.starts_with("modify"); });
    EXPECT_EQ(take(manager.log), failing ? Names{} : Names{"omitted Contacts:1.vcf"}) << failing;
  }
}

TEST_F(DeviceManager, AModificationThatChangesNothingIsAcknowledgedOnceWithoutBeingSent) {
  syncQuietly();
  Sync sync(phone, driver, manager);
  sync.push(manager);
  // The store already holds Ann for this object, so the change has no effect on the phone; asking
  // twice must still give a single answer.
  sync.store().modifyRecordOnDevice(contact("Ann"), "Contacts:1.vcf", manager);
  sync.store().modifyRecordOnDevice(contact("Ann"), "Contacts:1.vcf", manager);
  // Taken after the push, so that opening, negotiating and reading are left out of the comparison
  // below.
  const int requests = sync.faulty.requestCount();
  sync.commit();
  // A second commit must not answer again for a change that was already acknowledged.
  sync.commit();
  EXPECT_THAT(manager.answers, ElementsAre("modified Contacts:1.vcf"));
  EXPECT_EQ(sync.faulty.requestCount(), requests + 2) << "only the two ends of the update reached the phone";
  sync.close();
}

// Queues several changes for the same objects before one commit. 1.vcf gets Anna, then Annabel,
// then a deletion, and ends as Annabel; the new contact is queued as Cid, then Cyd, and only Cyd
// is written.
TEST_F(DeviceManager, AChangeQueuedTwiceBeforeTheCommitIsSentOnce) {
  syncQuietly();
  Sync sync(phone, driver, manager);
  sync.push(manager);
  sync.store().modifyRecordOnDevice(contact("Anna"), "Contacts:1.vcf", manager);
  sync.store().modifyRecordOnDevice(contact("Annabel"), "Contacts:1.vcf", manager);
  sync.store().addRecordOnDevice(contact("Cid"), "engine-cid", manager);
  sync.store().addRecordOnDevice(contact("Cyd"), "engine-cid", manager);
  sync.store().deleteRecordOnDeviceWithRecordIdentifier("Contacts:1.vcf", manager);
  sync.commit();
  EXPECT_THAT(manager.answers, ElementsAre("modified Contacts:1.vcf", "added engine-cid as Contacts:3.vcf"))
      << "the later one wins; a deletion does not overtake a pending change";
  EXPECT_EQ(kit::readText(phone / "Contacts" / "1.vcf"), "entity=Contact\nfirstName=Annabel\nnickname=Annie\n");
  EXPECT_EQ(kit::readText(phone / "Contacts" / "3.vcf"), "entity=Contact\nfirstName=Cyd\n");
  // One addition, one modification and no deletion: replaced changes are not counted, and neither
  // is the deletion that was passed over.
  EXPECT_EQ(driver.counts, "1/1 1/1 0/0 Contacts Contacts");
  sync.close();
}

// With deleteAndAdd set, a modification becomes a new object under a new key plus the removal of
// the old one. The first session shows it working, along with a record refused early; the second
// shows the phone refusing the new object when the old one is already gone.
TEST_F(DeviceManager, APhoneThatCannotModifyInPlaceGetsANewObjectAndLosesTheOld) {
  syncQuietly();
  manager.deleteAndAdd = true;
  {
    Sync sync(phone, driver, manager);
    sync.push(manager);
    sync.store().modifyRecordOnDevice(contact("Robert"), "Contacts:2.vcf", manager);
    // This record is refused while being queued, before the old object is touched, so 1.vcf keeps
    // both its file and its store entry.
    sync.store().modifyRecordOnDevice(Dictionary{{"unwritable", true}}, "Contacts:1.vcf", manager);
    EXPECT_THAT(take(manager.answers), ElementsAre("refused Contacts:1.vcf 5000")) << "refused before anything went";
    sync.commit();
    EXPECT_THAT(take(manager.answers), ElementsAre("added Contacts:2.vcf as Contacts:3.vcf"));
    EXPECT_EQ(driver.counts, "0/0 1/1 0/0 Contacts Contacts") << "one modification to the user";
    // The nickname follows the record to its new key; left under the old one, it would be missing
    // from the new file.
    EXPECT_EQ(sync.store().getPrivateStorageDeviceRecordForKey("Contacts:3.vcf"), (Dictionary{{"nickname", "Bobby"}}));
    EXPECT_TRUE(sync.store()._recordExistWithIdentifier("1.vcf")) << "the old object and its record stay";
    sync.close();
  }
  EXPECT_TRUE(fs::exists(phone / "Contacts" / "1.vcf"));
  EXPECT_FALSE(fs::exists(phone / "Contacts" / "2.vcf"));
  EXPECT_EQ(kit::readText(phone / "Contacts" / "3.vcf"), "entity=Contact\nfirstName=Robert\nnickname=Bobby\n");

  Sync sync(phone, driver, manager);
  // With no memory left, the phone turns down the addition that should replace 1.vcf. The store
  // must then forget the object as well, or it would go on listing something the phone no longer
  // has.
  sync.faulty.setFreeMemory(0);
  sync.push(manager);
  manager.log.clear();
  sync.store().modifyRecordOnDevice(contact("Annie"), "Contacts:1.vcf", manager);
  sync.commit();
  EXPECT_THAT(manager.answers, ElementsAre(HasSubstr("refused Contacts:1.vcf")));
  EXPECT_THAT(manager.log, ElementsAre("restore Contacts:1.vcf")) << "the old object went: the engine sends it again";
  EXPECT_FALSE(sync.store()._recordExistWithIdentifier("1.vcf"));
  sync.close();
}

// The store and the manager must not move on an answer that matches no pending change. The
// addition was answered during the commit, so its identifier awaits nothing any more.
TEST_F(DeviceManager, AnswersThatNobodyAwaitsAreSkipped) {
  Sync sync(phone, driver, manager);
  sync.push(manager);
  sync.store().addRecordOnDevice(contact("Cid"), "engine-cid", manager);
  sync.commit();
  manager.answers.clear();
  // Seen through the delegate interface, the device manager gets these calls just as a transport
  // would make them.
  SyncTransportDelegate& delegate = sync.devices;
  delegate.acceptAddition("engine-cid", "9.vcf", "Contacts");  // Twice.
  delegate.acceptAddition("nobody", "9.vcf", "Contacts");
  delegate.acceptModification("5.vcf", "Contacts");
  delegate.acceptDeletion("5.vcf", "Contacts");
  // An error that comes after the acceptance must not turn the finished addition into a refusal.
  delegate.error(Error("PhoneErrorDomain", 7), "engine-cid", "Contacts");
  // No manager or parser was set up for Calendars, so answers and questions about it find nothing:
  // no record exists and the capabilities are an empty value.
  delegate.acceptAddition("engine-cid", "9.vcf", "Calendars");
  EXPECT_THAT(manager.answers, IsEmpty());
  EXPECT_FALSE(sync.store()._recordExistWithIdentifier("9.vcf"));
  EXPECT_FALSE(delegate.recordExistWithIdentifier("1.vcf", "Calendars"));
  EXPECT_TRUE(delegate.recordExistWithIdentifier("1.vcf", "Contacts"));
  EXPECT_EQ(delegate.capabilitiesForDeviceDataClass("Contacts"), Value(Dictionary{{"version", "lines 1"}}));
  EXPECT_EQ(delegate.capabilitiesForDeviceDataClass("Calendars"), Value());
  sync.close();
}

// Follows the progress notes through four stages: idle after construction, reading, resetting, and
// idle again once the mingle starts. The fixture's driver collects them, and take empties the list
// between stages.
TEST_F(DeviceManager, ProgressIsPostedOnlyWhileThePhoneIsReadOrReset) {
  Sync sync(phone, driver, manager);
  SyncTransportDelegate& delegate = sync.devices;
  delegate.currentProgress(1, 2, SyncTransportDelegate::Unit::Records);
  EXPECT_THAT(driver.notes, IsEmpty()) << "idle";

  sync.push(manager);
  EXPECT_THAT(take(driver.notes),
              ElementsAre("TavoxClientDownloadingPhase Contacts 0 TavoxClientPercentProgressionPhase",
                          "TavoxClientDownloadingPhase Contacts 50 TavoxClientPercentProgressionPhase"));
  Error error;
  // A reset posts its own start and end, marked as a reset, and leaves the store without any key
  // for the class.
  EXPECT_TRUE(sync.devices.resetDeviceForDeviceDataClass("Contacts", error));
  EXPECT_THAT(take(driver.notes),
              ElementsAre("TavoxClientDownloadingPhase Contacts 0 TavoxClientPercentProgressionPhase reset",
                          "TavoxClientDownloadingPhase Contacts 100 TavoxClientPercentProgressionPhase reset"));
  EXPECT_THAT(sync.store().allRecordsKeysOfDevice(), IsEmpty());

  // With a total of 0 there is no percentage to work out, so the bare count is posted with its
  // unit: 5 records, then 512 bytes. No class is named here, and the note goes to Contacts, the
  // class last worked on. The reset mark also stays until the mingle.
  delegate.currentProgress(5, 0, SyncTransportDelegate::Unit::Records);
  delegate.currentProgress(512, 0, SyncTransportDelegate::Unit::Bytes, "Contacts");
  // An unknown unit and a class other than the current one give no note, while a status text is
  // passed on; hence three lines for five calls.
  delegate.currentProgress(5, 0, static_cast<SyncTransportDelegate::Unit>(7));
  delegate.currentProgress(5, 10, SyncTransportDelegate::Unit::Records, "Calendars");
  delegate.setTavoxStatus("Reading");
  EXPECT_THAT(
      driver.notes,
      ElementsAre("TavoxClientDownloadingPhase Contacts 5 TavoxClientRecordProgressionPhase reset",
                  "TavoxClientDownloadingPhase Contacts 512 TavoxClientByteProgressionPhase reset", "status Reading"));
  EXPECT_FALSE(sync.devices.willEnterMinglePhase());
  driver.notes.clear();
  delegate.currentProgress(1, 2, SyncTransportDelegate::Unit::Records);
  EXPECT_THAT(driver.notes, IsEmpty()) << "idle again from the mingle on";
  sync.close();
}

// Writes down the keep-alive requests among the others.
class KeepAliveFolder : public phone::FolderTransport {
 public:
  using FolderTransport::FolderTransport;
  void startTransportKeepAlive() override { calls.push_back("start"); }
  void endTransportKeepAlive() override { calls.push_back("end"); }
  // An empty error means success, which is what the test expects back from the device manager's
  // method of the same name.
  Error willEnterMinglePhase() override {
    calls.push_back("mingle");
    return {};
  }
  Names calls;
};

// Records when the device manager asks the transport to keep the link alive and when it stops
// asking. Each start must be matched by an end, and the second stretch has to cover the whole
// mingle.
TEST_F(DeviceManager, TheLinkIsKeptAliveWhileTheConduitWaits) {
  KeepAliveFolder folder(phone, contactsPhone());
  // Built by hand because Sync has its own plain folder transport; the test must therefore also
  // set the manager and invalidate the devices itself.
  KYVSyncDeviceManager devices(folder, {{"Contacts", std::make_shared<LineParser>()}}, driver);
  devices.setDataClassManager(manager, "Contacts");
  Error error;
  devices.openConnection(error);
  devices.deviceDataClassesToSync(error);
  devices.deviceHasBeenResetForDeviceDataClass("Contacts");
  EXPECT_FALSE(devices.willEnterMinglePhase());
  // Entering the mingle twice reaches the transport twice, but does not start a second keep-alive
  // on top of the one already running.
  EXPECT_FALSE(devices.willEnterMinglePhase());
  devices.commitOnPhone(error);
  devices.endOfUpdate(error);
  devices.closeConnection(error, false);
  EXPECT_FALSE(error) << error.description();
  // The last end comes after both mingle calls, so the link was still being kept alive while the
  // conduit was busy elsewhere.
  EXPECT_THAT(folder.calls, ElementsAre("start", "end", "start", "mingle", "mingle", "end"));
  devices.invalidate();
}

}  // namespace
}  // namespace conduit::engine::testing
