/*
 * Each test prepares the fakes, runs one sync and then reads the traces it left: the shared log,
 * the transport's outcome and notifications, the session's end and commit count, and the clean
 * flag. The first test fixes the order of a run that succeeds. A table of failures then stops the
 * run at successive steps and states what must remain after each. The last tests cover timing
 * marks, host detection and reset, which need no sync.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "backend/support/SyncErrors.h"
#include "backend/synchro/context/SyncSettings.h"
#include "backend/synchro/engine/tests/DriverFixture.h"
#include "kit/Fixtures.h"
#include "platform/Preferences.h"

namespace conduit::engine::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// Steps done per class finish for both classes before the next step begins: both are asked about a
// slow sync before either is pushed, and "end of push" follows the two pushes. The exact list
// matters, since a step moved, added or repeated changes the log.
TEST_F(Driver, RunsThePhasesInOrderAndMarksTheComputerClean) {
  ASSERT_FALSE(sync());
  EXPECT_THAT(log, ElementsAre("will sync Calendars", "will sync Contacts", "open", "classes", "start Calendars",
                               "start Contacts", "ask slow Calendars", "ask slow Contacts", "push Calendars",
                               "push Contacts", "end of push", "end of device changes Calendars",
                               "end of device changes Contacts", "pull Calendars", "pull Contacts", "commit on phone",
                               "end of update", "end Calendars", "end Contacts", "close", "invalidate"));
  EXPECT_THAT(phases(), ElementsAre("TavoxClientConnectingPhase 0", "TavoxClientConnectingPhase 100",
                                    "TavoxClientDownloadingPhase 0", "TavoxClientDownloadingPhase 100",
                                    "TavoxClientMinglingPhase 0", "TavoxClientUploadingPhase 100",
                                    "TavoxClientDisconnectingPhase 0", "TavoxClientDisconnectingPhase 50"));
  // The second notification, the one that ends the connecting phase at 100, carries the classes
  // agreed with the phone.
  EXPECT_EQ(transport.notifications[1][TavoxClientDataClassSyncing], Value(Names{"Calendars", "Contacts"}));
  EXPECT_EQ(session->ended, "finished");
  EXPECT_EQ(session->commits, 1);
  EXPECT_TRUE(cleanFlag());
  // The run sends eight notifications, yet the session is pinged once, as they all fall within the
  // same minute.
  EXPECT_EQ(session->pings, 1) << "notifications less than a minute apart ping once";
  for (const char* standard : {"Contacts", "Calendars"}) {
    EXPECT_EQ(context::kyv_dataClassState(driver().syncSettings(), standard), 1);
    EXPECT_EQ(context::kyv_modeOfFirstSyncForDataClass(driver().syncSettings(), standard), 0);
  }
  EXPECT_FALSE(driver().inCancel());
}

TEST_F(Driver, AFirstSyncRunsEveryClassSlow) {
  // The missing flag alone causes the slow sync: wantsSlow is empty, so the phone does not ask for
  // one, and the session's pushAll is empty too.
  client.storage.remove(context::CleanForNextSyncKey);
  ASSERT_FALSE(sync());
  EXPECT_THAT(log, Contains("will slow Contacts"));
  EXPECT_THAT(log, Contains("force slow Contacts"));
  EXPECT_TRUE(manager("Contacts").isSlowSyncing());
  EXPECT_TRUE(manager("Calendars").isSlowSyncing());
}

TEST_F(Driver, AClassWithAnEntityLeftOutTakesNoPart) {
  // Calendars needs "Event", which is no longer listed, so the class is disabled. Both settings
  // come before sync(), because the driver takes its entities when it is first built.
  entities = {"Contact"};
  configureDevice = [](FakeDeviceManager& device) { device.classes = Names{"Contacts"}; };
  ASSERT_FALSE(sync());
  EXPECT_THAT(log, Contains("disable Calendars"));
  EXPECT_THAT(log, Contains("push Contacts"));
  EXPECT_THAT(log, Not(Contains("start Calendars")));
  EXPECT_THAT(log, Not(Contains("end Calendars"))) << "only what was started ends";
}

// What a failing run leaves: the error, how the session ended, whether the accepted changes were committed, what
// the clean flag says afterwards, and whether the stores were told to forget this connection.
struct FailureCase {
  const char* name;
  std::function<void(Driver&, FakeDeviceManager&)> arrange;
  // Above zero it is a sync error code to match, below zero the outcome must be PhoneError itself,
  // and zero means no error at all.
  int code;
  const char* sessionEnd;
  int commits;
  bool clean;
  // A log entry to look for, compared whole, so "close" does not match "close, cancelled". Null
  // skips the check, as when the connection was never opened.
  const char* close;
};

class DriverFailures : public Driver, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DriverFailures, EndWhereTheRunGot) {
  const FailureCase& failure = GetParam();
  // Asking for the driver here builds it, so arrange changes a device manager that already has its
  // default classes. The changes still come before the run starts.
  failure.arrange(*this, *driver().device);
  const Error error = sync();
  if (failure.code > 0)
    EXPECT_TRUE(isSyncErrorMatchingCode(error, failure.code)) << error.description();
  else
    EXPECT_EQ(error, failure.code < 0 ? PhoneError : Error());
  EXPECT_EQ(session->ended, failure.sessionEnd);
  EXPECT_EQ(session->commits, failure.commits);
  EXPECT_EQ(cleanFlag(), failure.clean);
  if (failure.close) {
    EXPECT_THAT(log, Contains(failure.close));
  }
  // Holds for every row: however the run ended, the device manager was told to drop its stores.
  EXPECT_THAT(log, Contains("invalidate"));
}

// The rows follow the run from opening to ending. The first four stop before the push and keep the
// flag the fixture set to true. From the push on it is false, except where the run still commits
// and the phone's side was closed properly: AManagerFailsItsPull and SendingFails both end with
// one commit and a true flag. TheUpdateIsLeftOpen also commits once, but loses the flag.
INSTANTIATE_TEST_SUITE_P(
    Runs, DriverFailures,
    ::testing::Values(FailureCase{"OpeningFails", [](Driver&, FakeDeviceManager& d) { d.openError = PhoneError; }, 3000,
                                  "cancelled", 0, true, nullptr},
                      FailureCase{"AClassIsRefused",
                                  [](Driver&, FakeDeviceManager& d) { d.classes = Names{"Contacts"}; }, 1004,
                                  "cancelled", 0, true, "close, cancelled"},
                      FailureCase{"LinkGoesDown", [](Driver&, FakeDeviceManager& d) { d.classes.reset(); }, 3000,
                                  "cancelled", 0, true, "close, cancelled"},
                      FailureCase{"NegociationFails", [](Driver&, FakeDeviceManager& d) { d.slowError = PhoneError; },
                                  4242, "cancelled", 0, true, "close, cancelled"},
                      FailureCase{"PushFails",
                                  [](Driver& t, FakeDeviceManager&) { t.manager("Calendars").pushError = PhoneError; },
                                  4021, "cancelled", 0, false, "close, cancelled"},
                      FailureCase{"MingleRefused", [](Driver&, FakeDeviceManager& d) { d.mingleError = PhoneError; },
                                  -1, "finished", 0, false, "close"},
                      FailureCase{"EnginePullFails",
                                  [](Driver& t, FakeDeviceManager&) {
                                    // The engine answers with no session, which must end as code
                                    // 1001 with the session cancelled. This function is called
                                    // later, during the run, so it refers to the fixture, which
                                    // outlives the run and also owns the session.
                                    t.session->mingle = [&t](const TavoxSession::MingleCallback& callback) {
                                      callback(t.client, nullptr);
                                    };
                                  },
                                  1001, "cancelled", 0, false, "close, cancelled"},
                      FailureCase{"AManagerFailsItsPull",
                                  [](Driver& t, FakeDeviceManager&) { t.manager("Calendars").pullError = PhoneError; },
                                  -1, "finished", 1, true, "close"},
                      FailureCase{"SendingFails", [](Driver&, FakeDeviceManager& d) { d.commitError = PhoneError; },
                                  4020, "finished", 1, true, "close"},
                      // The phone has not taken note of what it reported: the next sync must ask it for everything.
                      FailureCase{"TheUpdateIsLeftOpen", [](Driver&, FakeDeviceManager& d) { d.endError = PhoneError; },
                                  4020, "finished", 1, false, "close"},
                      FailureCase{"SentChangesLeftUnanswered",
                                  [](Driver&, FakeDeviceManager& d) {
                                    // Changes went out and the phone did not confirm them all.
                                    // That is no error and the commit stands, but the flag must
                                    // fall.
                                    d.sent = true;
                                    d.answered = false;
                                  },
                                  0, "finished", 1, false, "close"},
                      // The store went back to what it held before: the engine must not get ahead of it.
                      FailureCase{"AStoreCannotBeWritten",
                                  [](Driver&, FakeDeviceManager& d) { d.storeError = Error("SQLDomain", 13); }, 1000,
                                  "finished", 0, false, "close"},
                      FailureCase{"EndingAManagerThrows",
                                  [](Driver& t, FakeDeviceManager&) { t.manager("Calendars").throwAtEnd = true; }, 1000,
                                  "cancelled", 0, false, "end Contacts"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Driver, AMingleRefusalIsTheTransportsOwnError) {
  configureDevice = [](FakeDeviceManager& device) {
    device.classes = Names{"Calendars", "Contacts"};
    device.mingleError = PhoneError;
  };
  // The error comes back as it was given, whereas the same PhoneError from opening the connection
  // is reported as code 3000.
  EXPECT_EQ(sync(), PhoneError);
}

TEST_F(Driver, ANegociationErrorAsksNoFurtherClass) {
  configureDevice = [](FakeDeviceManager& device) {
    device.classes = Names{"Calendars", "Contacts"};
    // One error serves both classes, so Contacts would fail in the same way if it were asked. Its
    // absence from the log shows that the loop stopped at Calendars.
    device.slowError = PhoneError;
  };
  sync();
  EXPECT_THAT(log, Contains("ask slow Calendars"));
  EXPECT_THAT(log, Not(Contains("ask slow Contacts")));
  EXPECT_THAT(log, Not(Contains("push Calendars")));
}

TEST_F(Driver, NothingToPullFinishesWithoutCommittingAndKeepsTheFlag) {
  // Refuses the pull for both entities of the fixture, so no class is left with anything to fetch
  // from the engine.
  session->refusePull = {"Contact", "Event"};
  ASSERT_FALSE(sync());
  EXPECT_EQ(session->ended, "finished");
  EXPECT_EQ(session->commits, 0);
  EXPECT_TRUE(cleanFlag()) << "nothing went to the phone, so the flag found is still true";
}

TEST_F(Driver, KeepsAnErrorTheTransportAlreadyHolds) {
  const Error hostError("HostDomain", 1);
  // Set before the run, so the outcome is already taken when opening fails. With an empty outcome
  // the same failure ends as code 3000.
  transport.outcome = hostError;
  configureDevice = [](FakeDeviceManager& device) { device.openError = PhoneError; };
  EXPECT_EQ(sync(), hostError);
}

TEST_F(Driver, TimingMarksTellAPongBeforeAnyPingFromOneTooMany) {
  // Capturing starts before the first mark, and the captured text accumulates. The check that "too
  // much _pong" is absent therefore also covers the first, unmatched pong, which must give the
  // other message.
  const kit::CapturedLog captured;
  EXPECT_EQ(driver()._pong(), 0);
  EXPECT_TRUE(captured.contains("no ping before"));
  driver()._ping();
  EXPECT_GE(driver()._pong(), 0);
  EXPECT_FALSE(captured.contains("too much _pong"));
  EXPECT_EQ(driver()._pong(), 0);
  EXPECT_TRUE(captured.contains("too much _pong"));
}

// A suite of its own, since GoogleTest does not let TEST and TEST_F share a suite name.
TEST(DriverInAuthoringTool, KnowsItRunsInsideTheToolFromTheHostsIdentifier) {
  FakeClient client;
  Names log;
  for (const auto& [host, inTool] : {std::pair{"com.velmo.plovask", true}, {"com.velmo.tavox", false}}) {
    // The identifier is set before each driver is built and lives outside the driver, so it is
    // cleared after the loop. The last check shows that having no identifier counts as running
    // outside the tool.
    setHostIdentifier(host);
    EXPECT_EQ(DriverOverFakes(client, {}, log).isInVesprane(), inTool) << host;
  }
  setHostIdentifier(std::nullopt);
  EXPECT_FALSE(DriverOverFakes(client, {}, log).isInVesprane());
}

TEST_F(Driver, ResetAlwaysAsksForReplacement) {
  // The argument is false, yet the client must be asked to replace: FakeClient notes entities only
  // when replace is true, so a plain false passed on would leave the list empty. The names come
  // from FakeEngine and not from the managers' own entities.
  driver().resetDevice(false);
  EXPECT_THAT(client.replaced, ElementsAre("Calendars entity", "Contacts entity"));
}

}  // namespace
}  // namespace conduit::engine::testing
