#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/synchro/engine/KYVSyncNegociator.h"
#include "backend/synchro/engine/tests/FakeDeviceManager.h"
#include "backend/synchro/engine/tests/FakeManager.h"
#include "backend/synchro/engine/tests/FakeSession.h"

namespace conduit::engine::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Negociation : public ::testing::Test {
 protected:
  // Each manager sits behind a unique_ptr, so the returned reference stays valid when the vector
  // grows.
  FakeManager& addClass(std::string name, Names entities) {
    managers.push_back(std::make_unique<FakeManager>(std::move(name), std::move(entities), log));
    managers.back()->setDeviceManager(&device);
    return *managers.back();
  }
  // One pass over every class, as the driver runs it; whether it ended dirty.
  bool pass(bool forceReset = false, bool forceSlow = false) {
    // Modes agreed in an earlier pass outlive this call; the test with two passes depends on it.
    negociator.beginNegociation();
    for (auto& manager : managers)
      manager->negociateSynchronizationModeWithNegociator(negociator, forceReset, forceSlow, error);
    return negociator.endNegociationAndDirty();
  }
  SyncMode mode(std::string_view entity) const { return negociator.syncModeForEntity(entity); }

  // Declaration order matters: device is built from log and negociator from session, so each must
  // follow what it is given.
  Names log;
  FakeSession session;
  FakeDeviceManager device{log};
  KYVSyncNegociator negociator{session};
  std::vector<std::unique_ptr<FakeManager>> managers;
  Error error;
};

TEST_F(Negociation, FastEntitiesSettleInOneCleanPass) {
  addClass("Contacts", {"Contact", "PhoneNumber"});
  EXPECT_FALSE(pass());
  EXPECT_EQ(mode("Contact"), SyncModeFast);
  EXPECT_EQ(mode("PhoneNumber"), SyncModeFast);
  // One question to the device settles both entities, and no full push is declared to the session.
  EXPECT_THAT(log, ElementsAre("ask slow Contacts"));
  EXPECT_THAT(session.wantsPushAll, IsEmpty());
  EXPECT_FALSE(error);
}

// The engine replaces PhoneNumber alone, yet Contact gets the same mode and the session receives
// one reset naming both. In the log the first reset is the device's, the second the manager's.
TEST_F(Negociation, EngineReplacingOneEntityResetsTheWholeClass) {
  addClass("Contacts", {"Contact", "PhoneNumber"});
  session.replaceAll = {"PhoneNumber"};
  pass();
  EXPECT_EQ(mode("Contact"), SyncModeReplaceAll);
  EXPECT_EQ(mode("PhoneNumber"), SyncModeReplaceAll);
  EXPECT_THAT(session.resets, ElementsAre(Names{"Contact", "PhoneNumber"}));
  EXPECT_THAT(log, ElementsAre("reset Contacts", "reset Contacts", "slow Contacts"));
}

// The mode is client reset, not replace all. The session is still told of the reset, but the
// device is not asked for another.
TEST_F(Negociation, PhoneThatWasResetIsRefilledWithoutAResetRequest) {
  addClass("Contacts", {"Contact"});
  device.wasReset = {"Contacts"};
  pass();
  EXPECT_EQ(mode("Contact"), SyncModeClientReset);
  EXPECT_THAT(session.resets, ElementsAre(Names{"Contact"}));
  EXPECT_THAT(log, ElementsAre("reset Contacts", "slow Contacts")) << "the manager's reset, not the device's";
}

TEST_F(Negociation, ForcedSlowDeclaresOnlyWhatIsNotSlowYet) {
  addClass("Contacts", {"Contact", "PhoneNumber"});
  session.pushAll = {"Contact"};
  negociator.beginNegociation();
  // The mode has to be set between the start of the pass and the manager's turn, so this test
  // cannot use pass(). Contact is slow already, which leaves PhoneNumber as the one entity to
  // declare.
  negociator.setSyncMode(SyncModeSlow, "Contact", "Other");
  managers.front()->negociateSynchronizationModeWithNegociator(negociator, false, true, error);
  EXPECT_EQ(mode("PhoneNumber"), SyncModeSlow);
  EXPECT_THAT(session.wantsPushAll, ElementsAre(Names{"PhoneNumber"}));
  EXPECT_THAT(log, ElementsAre("force slow Contacts", "slow Contacts"));
}

// In the first pass Events settles both its entities as fast, then Tasks raises the shared
// DisplayAlarm to slow, which makes the pass dirty while Event stays fast. In the second, Events
// finds DisplayAlarm slow and turns slow itself, raising Event. Nothing that another class had
// agreed to changes, so that pass ends clean.
TEST_F(Negociation, ARiseSendsTheClassesThatAgreedEarlierIntoAnotherPass) {
  addClass("Events", {"Event", "DisplayAlarm"});
  addClass("Tasks", {"Task", "DisplayAlarm"});
  device.wantsSlow = {"Tasks"};
  EXPECT_TRUE(pass()) << "Tasks raised DisplayAlarm after Events agreed to fast";
  EXPECT_EQ(mode("DisplayAlarm"), SyncModeSlow);
  EXPECT_EQ(mode("Event"), SyncModeFast);
  log.clear();
  EXPECT_FALSE(pass());
  EXPECT_TRUE(managers[0]->isSlowSyncing()) << "Events now meets the slow alarms";
  EXPECT_EQ(mode("Event"), SyncModeSlow);
}

// The push of Event makes the whole Events class slow, DisplayAlarm included. The negociator's own
// record must then outweigh the engine's later answer, or Tasks would sync the shared alarms as
// fast.
TEST_F(Negociation, AnEngineThatForgetsAFullPushCannotLowerIt) {
  addClass("Events", {"Event", "DisplayAlarm"});
  addClass("Tasks", {"Task", "DisplayAlarm"});
  session.pushAll = {"Event"};
  negociator.beginNegociation();
  managers[0]->negociateSynchronizationModeWithNegociator(negociator, false, false, error);
  ASSERT_EQ(mode("DisplayAlarm"), SyncModeSlow);
  session.declaredPushAll.clear();  // The engine now answers as if the alarms had never been declared.
  managers[1]->negociateSynchronizationModeWithNegociator(negociator, false, false, error);
  EXPECT_EQ(mode("DisplayAlarm"), SyncModeSlow);
  EXPECT_TRUE(managers[1]->isSlowSyncing()) << "the tasks send all their alarms too";
  EXPECT_FALSE(negociator.endNegociationAndDirty());
  EXPECT_FALSE(error);
}

TEST_F(Negociation, AFailedResetRequestStopsTheClassAtOnce) {
  addClass("Contacts", {"Contact"});
  session.replaceAll = {"Contact"};
  // The device hands this error back from the reset request, and it must reach the caller's error
  // unchanged.
  device.resetError = Error("Test", 1);
  managers.front()->negociateSynchronizationModeWithNegociator(negociator, false, false, error);
  EXPECT_EQ(error, device.resetError);
  EXPECT_THAT(log, ElementsAre("reset Contacts")) << "neither reset nor slow for the manager";
}

// Three causes give three announcements: a forced reset, a full push wanted by the engine, and
// neither. The log holds no question or request to the device, yet the modes are already recorded
// in the negociator.
TEST_F(Negociation, PreNegociationOnlyAnnouncesWhatTheTransportWillBeAsked) {
  addClass("Contacts", {"Contact"});
  addClass("Calendars", {"Event"});
  addClass("Notes", {"Note"});
  session.pushAll = {"Event"};
  negociator.beginNegociation();
  managers[0]->preNegociateSynchronizationModeWithNegociator(negociator, true, false);
  managers[1]->preNegociateSynchronizationModeWithNegociator(negociator, false, false);
  managers[2]->preNegociateSynchronizationModeWithNegociator(negociator, false, false);
  EXPECT_THAT(log, ElementsAre("will reset Contacts", "will slow Calendars", "will sync Notes"));
  EXPECT_EQ(mode("Contact"), SyncModeClientReset);
  EXPECT_EQ(mode("Note"), SyncModeFast);
}

TEST(NegociationDeathTest, ModesNeverFall) {
  KYVSyncEntityNegociationData data;
  data.setSyncMode(SyncModeSlow, "Contacts");
  // Lowering a mode ends the process instead of throwing. The statement runs in a child process,
  // whose error output must match "crash".
  EXPECT_DEATH(data.setSyncMode(SyncModeFast, "Contacts"), "crash");
}

}  // namespace
}  // namespace conduit::engine::testing
