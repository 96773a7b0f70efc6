/*
 * Runs one wait for the engine to prepare its changes, on the thread that calls
 * pullChangesForEntities. That method registers a callback and blocks; pullChange turns the
 * engine's answer into one of two events, and handleEventInThread ends the operation on receiving
 * it. _session, guarded by _sessionLock, also marks the pull as still open: once it is cleared,
 * late callbacks are dropped.
 */
#include "backend/synchro/engine/AYSyncPullChanges.h"

#include "backend/support/Assert.h"
#include "backend/support/Errors.h"
#include "backend/support/Log.h"
#include "backend/support/SyncErrors.h"

namespace conduit::engine {
namespace {

const std::shared_ptr<async::KYVAYEvent>& pullEvent() {
  // Made once and kept: handleEventInThread compares pointers, so sender and receiver must share
  // the same object.
  static const auto event = async::KYVAYEvent::eventWithDomain("PullEvent", 0);
  return event;
}

const std::shared_ptr<async::KYVAYEvent>& pullFailedEvent() {
  static const auto event = async::KYVAYEvent::eventWithDomain("PullEventFailed", 0);
  return event;
}

Error syncError(int code) { return kyvErrorWithDomain(KYVSyncErrorDomain, code); }

}  // namespace

std::shared_ptr<AYSyncPullChanges> AYSyncPullChanges::create(std::shared_ptr<TavoxSession> session) {
  return std::make_shared<AYSyncPullChanges>(std::move(session));
}

AYSyncPullChanges::AYSyncPullChanges(std::shared_ptr<TavoxSession> session) : _session(std::move(session)) {
  KYV_ASSERT_MESSAGE(_session, "session");
}

void AYSyncPullChanges::pullChangesForEntities(const Names& entities) {
  std::shared_ptr<TavoxSession> session;
  {
    const std::lock_guard lock(_sessionLock);
    session = _session;
  }
  KYV_ASSERT_MESSAGE(session, "_session");
  // Clears _session on the early return, the normal end and an exception alike, so an instance
  // serves a single pull. The local session still holds a reference then, so the reset under the
  // lock never destroys the session.
  struct ReleaseSession {
    AYSyncPullChanges& pull;
    ~ReleaseSession() {
      const std::lock_guard lock(pull._sessionLock);
      pull._session.reset();
    }
  } releaseSession{*this};

  Names pulling;
  for (const std::string& entity : entities)
    if (session->shouldPullChangesForEntityName(entity)) pulling.push_back(entity);
  QVL_LOG("prepareToPullChangesInBackgroundForEntityNames: %@", pulling);
  if (pulling.empty()) return;

  try {
    // The callback holds the operation, which must outlive it even when the driver has let go.
    auto self = std::static_pointer_cast<AYSyncPullChanges>(shared_from_this());
    session->prepareToPullChangesInBackgroundForEntityNames(
        pulling, [self](TavoxClient& client, TavoxSession* answer) { self->pullChange(client, answer); });
    runOperationWithTimeOut(0);
    // Not reached when the preparation or the wait throws, nor when no entity may pull.
    _didPullChanges = true;
  } catch (const std::exception& exception) {
    QVL_LOG("exception %@", exception.what());
    endOperationWithError(kyv_syncError(exception));
  }
}

void AYSyncPullChanges::pullChange(TavoxClient& client, TavoxSession* session) {
  {
    const std::lock_guard lock(_sessionLock);
    if (!_session) {
      QVL_LOG("callback called after cancellation, ignoring");
      return;
    }
  }
  QVL_LOG("call back called with %@ and %@", client.clientIdentifier(), session ? "a session" : "nothing");
  // The event carries no reason for a failure; failureError works it out later, on the waiting
  // thread.
  sendEventToThread(session ? pullEvent() : pullFailedEvent());
}

bool AYSyncPullChanges::handleEventInThread(const std::shared_ptr<async::KYVAYEvent>& event) {
  if (event == pullEvent()) {
    QVL_LOG("pull changes call back");
    endOperationWithError({});
    return true;
  }
  if (event == pullFailedEvent()) {
    endOperationWithError(failureError());
    return true;
  }
  return KYVAYOperation::handleEventInThread(event);
}

// Runs inside the wait, before _session is cleared. A cancelled session gives 1005, any other
// failure 1001, and an exception thrown while asking is converted into the error itself.
Error AYSyncPullChanges::failureError() {
  std::shared_ptr<TavoxSession> session;
  {
    const std::lock_guard lock(_sessionLock);
    session = _session;
  }
  try {
    if (session && session->isCancelled()) return syncError(1005);
    QVL_LOG("other error");
    return syncError(1001);
  } catch (const std::exception& exception) {
    QVL_LOG("exception %@ while probing", exception.what());
    return kyv_syncError(exception);
  }
}

}  // namespace conduit::engine
