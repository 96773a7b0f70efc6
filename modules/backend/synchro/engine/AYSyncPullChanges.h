#pragma once

#include <memory>
#include <mutex>

#include "api/TavoxSession.h"
#include "backend/Nardle2/async/Operation.h"
#include "platform/Names.h"

namespace conduit::engine {

// Waits on the sync thread while the engine mingles and prepares its changes in the background. The engine calls back
// once, possibly on another thread; the callback is handed to the waiting thread as an event, which ends the
// operation. There is no time-out: only the callback or an abort ends the wait.
// Made by the session driver for one pull; the callback may come on any thread.
class AYSyncPullChanges : public async::KYVAYOperation {
 public:
  static std::shared_ptr<AYSyncPullChanges> create(std::shared_ptr<TavoxSession> session);

  // Returns once the engine answered for the entities that may pull, at once when none may.
  void pullChangesForEntities(const Names& entities);
  // Whether the engine was asked for changes and the wait ended.
  bool didPullChanges() const { return _didPullChanges; }

  bool isRunLoopBased() const override { return true; }
  bool handleEventInThread(const std::shared_ptr<async::KYVAYEvent>& event) override;
  void operationWillAbort() override {}

  explicit AYSyncPullChanges(std::shared_ptr<TavoxSession> session);

 private:
  // The engine's answer; a failure comes without a session.
  void pullChange(TavoxClient& client, TavoxSession* session);
  Error failureError();

  std::mutex _sessionLock;  // The callback may come on another thread while the pull ends.
  std::shared_ptr<TavoxSession> _session;
  bool _didPullChanges = false;
};

}  // namespace conduit::engine
