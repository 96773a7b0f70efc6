/*
 * Runs pull operations against a fake session and checks the error and the pulled flag they end
 * with. The pull() helper blocks until the operation is over, so both values are final when it
 * returns them. A test's mingle hook decides when the answer comes, on which thread, and whether
 * it carries a session.
 */
#include <gtest/gtest.h>

#include <thread>

#include "api/TavoxManager.h"
#include "backend/support/SyncErrors.h"
#include "backend/synchro/engine/AYSyncPullChanges.h"
#include "backend/synchro/engine/tests/FakeClient.h"
#include "backend/synchro/engine/tests/FakeSession.h"

namespace conduit::engine::testing {
namespace {

struct PullOutcome {
  Error error;
  bool didPull;
};

PullOutcome pull(const std::shared_ptr<FakeSession>& session, const Names& entities) {
  auto operation = AYSyncPullChanges::create(session);
  operation->synchronous().forward("pull", [&] { operation->pullChangesForEntities(entities); });
  return {operation->error(), operation->didPullChanges()};
}

TEST(EnginePull, AsksNothingWhenNoEntityMayPull) {
  auto session = std::make_shared<FakeSession>();
  // The only entity asked for is refused, so there is nothing to pull, and that ends without an
  // error.
  session->refusePull = {"Contact"};
  const PullOutcome outcome = pull(session, {"Contact"});
  EXPECT_FALSE(outcome.error);
  EXPECT_FALSE(outcome.didPull);
  EXPECT_TRUE(session->pulled.empty());
}

TEST(EnginePull, WaitsForTheEnginesAnswerFromAnotherThread) {
  FakeClient client;
  auto session = std::make_shared<FakeSession>();
  session->refusePull = {"Group"};
  // Declared outside the hook so that it can be joined below; destroying a thread that is still
  // joinable ends the program.
  std::thread engine;
  session->mingle = [&](const TavoxSession::MingleCallback& callback) {
    // The callback is captured by value, because the reference passed to the hook need not last
    // until the thread calls it 20 ms later. The client and the session outlive the thread through
    // the join.
    engine = std::thread([&, callback] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      callback(client, session.get());
    });
  };
  const PullOutcome outcome = pull(session, {"Contact", "Group"});
  engine.join();
  EXPECT_FALSE(outcome.error);
  EXPECT_TRUE(outcome.didPull);
  EXPECT_EQ(session->pulled, Names{"Contact"});
}

TEST(EnginePull, AFailedMingleIsACancelOrAFailure) {
  for (const bool cancelled : {false, true}) {
    FakeClient client;
    auto session = std::make_shared<FakeSession>();
    session->cancelled = cancelled;
    // A null session is the failed answer. The session's cancelled flag then picks the code: 1005
    // when it is set, 1001 when it is not.
    session->mingle = [&](const TavoxSession::MingleCallback& callback) { callback(client, nullptr); };
    const PullOutcome outcome = pull(session, {"Contact"});
    EXPECT_TRUE(isSyncErrorMatchingCode(outcome.error, cancelled ? 1005 : 1001)) << outcome.error.description();
  }
}

TEST(EnginePull, IgnoresAnAnswerThatComesAfterThePullEnded) {
  FakeClient client;
  auto session = std::make_shared<FakeSession>();
  TavoxSession::MingleCallback late;
  session->mingle = [&](const TavoxSession::MingleCallback& callback) {
    // The copy outlives the call, while the answer given at once lets the pull end normally.
    late = callback;
    callback(client, session.get());
  };
  ASSERT_FALSE(pull(session, {"Contact"}).error);
  late(client, nullptr);  // Logged and dropped: nothing is waiting any more.
}

}  // namespace
}  // namespace conduit::engine::testing
