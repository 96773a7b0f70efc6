/*
 * Runs queued operations on a pool of detached worker threads, at most fifteen, with groups
 * deciding which may start. A call waits in pending, moves to blocked if its group holds it back,
 * and returns to the head of pending when the group unblocks it. One mutex guards these lists.
 * Code that takes an operation's lock or notifies observers is put off through afterUnlock until
 * the mutex is free, because abortOperation takes the operation lock first and the opposite order
 * could deadlock. Ends requested while a worker is running an operation wait until that run is
 * over.
 */
#include "backend/Nardle2/async/OperationQueue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/Nardle2/async/Operation.h"
#include "backend/support/Log.h"
#include "platform/RunLoop.h"

namespace conduit::async {
namespace {

constexpr int workerLimit = 15;
constexpr auto idleWorkerWait = std::chrono::seconds(20);

// The queue mutex guards the plain members. The atomic ones are also read without it, for instance
// to find out whether the calling thread has to lock at all.
struct QueueState {
  std::mutex mutex;
  std::condition_variable condition;
  int conditionValue = 0;  // 1 while calls are pending.
  std::deque<QueuedCall> pending;
  // Calls held back by their group. They do not raise conditionValue, so workers are not woken for
  // them.
  std::vector<QueuedCall> blocked;
  // Keeps an operation alive from its dispatch until its group has heard of its end.
  std::vector<std::shared_ptr<KYVAYOperation>> running;
  std::atomic<int> workerCount{0};
  std::atomic<std::thread::id> noLockThread{};
  std::atomic<std::thread::id> groupCallbackThread{};
};

QueueState& queue() {
  // Never destroyed: idle workers may still wait on it while the process exits.
  static auto* const state = new QueueState;
  return *state;
}

struct PendingEnd {
  std::shared_ptr<KYVAYOperation> operation;
  Error error;
};

// These belong to one thread each and need no lock. Actions and ends must therefore be run by the
// thread that stored them.
thread_local KYVAYOperation* t_currentOperation = nullptr;
thread_local bool t_isWorker = false;
thread_local std::vector<PendingEnd> t_pendingEnds;
thread_local std::vector<std::function<void()>> t_afterUnlock;

bool onNoLockThread() { return queue().noLockThread.load() == std::this_thread::get_id(); }
bool onGroupCallbackThread() { return queue().groupCallbackThread.load() == std::this_thread::get_id(); }

// The list is swapped out before its actions run, because an action may lock and unlock the queue
// and so come back here. No action then runs twice, and newly added ones are picked up by the next
// turn.
void runAfterUnlockActions() {
  while (!t_afterUnlock.empty()) {
    const std::vector<std::function<void()>> actions = std::exchange(t_afterUnlock, {});
    for (const std::function<void()>& action : actions) action();
  }
}

// Walks from the back and returns the calls last first: A, B, C come out as C, B, A. A null group
// matches every call. After an erase the iterator points behind the gap, so the next decrement
// lands on the element not yet seen.
template <class Calls>
std::vector<QueuedCall> takeCallsOfGroup(Calls& calls, const AYGroup* group) {
  std::vector<QueuedCall> taken;
  for (auto call = calls.end(); call != calls.begin();) {
    --call;
    if (group && call->operation->operationGroup().get() != group) continue;
    taken.push_back(std::move(*call));
    call = calls.erase(call);
  }
  return taken;
}

}  // namespace

// The mutex is not recursive, so a thread that already holds it must not come here unless it is
// the exempt thread. That exemption must not change between a lock and its unlock.
void KYVAYOperation::lockOperations() {
  if (onNoLockThread()) return;
  queue().mutex.lock();
}

void KYVAYOperation::unlockOperations() {
  if (!onNoLockThread()) {
    QueueState& state = queue();
    // Recomputed at each real unlock, so code that changes pending under the lock need not touch
    // the condition itself.
    state.conditionValue = state.pending.empty() ? 0 : 1;
    state.mutex.unlock();
    state.condition.notify_all();
  }
  runAfterUnlockActions();
}

void KYVAYOperation::noLockForThread(std::thread::id thread) { queue().noLockThread = thread; }
void KYVAYOperation::lockForAllThreads() { queue().noLockThread = std::thread::id(); }

void OperationQueue::afterUnlock(std::function<void()> action) { t_afterUnlock.push_back(std::move(action)); }
void OperationQueue::setCurrentOperation(KYVAYOperation* operation) { t_currentOperation = operation; }
KYVAYOperation* OperationQueue::currentOperation() { return t_currentOperation; }
KYVAYOperation* KYVAYOperation::currentOperation() { return t_currentOperation; }

// YES means the caller now owns the queue lock, unless its thread is exempt from locking; NO means
// that the idle wait ran out and the lock is not held.
bool OperationQueue::lockWaitingForOperation() {
  if (onNoLockThread()) return true;
  QueueState& state = queue();
  std::unique_lock lock(state.mutex);
  if (!state.condition.wait_for(lock, idleWorkerWait, [&] { return state.conditionValue == 1; })) return false;
  // Detaches the guard without unlocking; unlockOperations later releases the mutex.
  lock.release();
  return true;
}

// Must run in the thread that is to receive the notifications, since the base-thread proxy is made
// here, before a worker can need it.
void OperationQueue::pushInvocation(QueuedCall call) {
  KYVAYOperation& operation = *call.operation;
  operation.makeBaseThreadProxy();
  // Marked before the call is visible to workers, so that observers see -3 before -2.
  operation.markWithTag(KYVAYMarkQueued);
  KYVAYOperation::lockOperations();
  queue().pending.push_back(std::move(call));
  launchOneThread();
  KYVAYOperation::unlockOperations();
}

// Needs the queue lock. NO means the call is in neither list, for example because a worker has
// already taken it.
bool OperationQueue::popOperation(const KYVAYOperation& operation) {
  QVL_LOG("try Dequeuing %@", operation);
  QueueState& state = queue();
  const auto ofOperation = [&](const QueuedCall& call) { return call.operation.get() == &operation; };
  bool removed = false;
  if (const auto found = std::find_if(state.pending.begin(), state.pending.end(), ofOperation);
      found != state.pending.end()) {
    state.pending.erase(found);
    removed = true;
  } else if (const auto blocked = std::find_if(state.blocked.begin(), state.blocked.end(), ofOperation);
             blocked != state.blocked.end()) {
    state.blocked.erase(blocked);
    removed = true;
  }
  QVL_LOG("result is: %@", removed ? "YES" : "NO");
  return removed;
}

// Called with the queue lock held.
void OperationQueue::launchOneThread() {
  if (queue().workerCount.load() >= workerLimit) return;
  std::promise<void> counted;
  std::future<void> handshake = counted.get_future();
  try {
    std::thread([counted = std::move(counted)]() mutable {
      workerThread([&counted] { counted.set_value(); });
    }).detach();
  } catch (const std::exception& exception) {
    // The call waits for a worker that is alive already, or for the next launch.
    QVL_LOG("Cannot start a worker: %@", exception.what());
    return;
  }
  // Waits until the new worker has counted itself, so the next launch compares an up-to-date
  // number with the limit. The worker must signal before it asks for the queue lock, which is held
  // here; otherwise both would wait for ever.
  handshake.wait();
}

void OperationQueue::workerThread(const std::function<void()>& counted) {
  t_isWorker = true;
  KYVAYOperation::initCurrentThread();
  const int count = ++queue().workerCount;
  QVL_LOG("Current thread count is %i (++)", count);
  counted();
  for (;;) {
    // After an idle time-out the lock is taken for one last look, as a call may have arrived since
    // the wait gave up.
    if (!lockWaitingForOperation()) KYVAYOperation::lockOperations();
    if (!dispatchNextOperationInQueue()) break;
  }
  // Lowered while the queue lock is still held. A push made at the limit thus cannot count on a
  // worker that has already decided to leave.
  const int left = --queue().workerCount;
  QVL_LOG("Current thread count is %i (--)", left);
  // Also runs the ends and notifications that the last dispatch put off.
  KYVAYOperation::unlockOperations();
}

// Entered with the queue lock held. Answers NO, the lock still held, when nothing can run.
bool OperationQueue::dispatchNextOperationInQueue() {
  QueueState& state = queue();
  while (!state.pending.empty()) {
    QueuedCall& head = state.pending.front();
    const std::shared_ptr<KYVAYOperation> operation = head.operation;
    const std::shared_ptr<AYGroup> group = operation->operationGroup();
    // The group is asked with the queue lock held, so its answer must not call the two group
    // methods below, which would lock the mutex again.
    if (!group || group->operationShouldBeLaunchedNow(*operation)) {
      QueuedCall call = std::move(head);
      state.pending.pop_front();
      run(std::move(call));
      return true;
    }
    // A refusal with an error set is final, and the operation ends with that error. Without one
    // the call is only blocked.
    if (const Error error = operation->error()) {
      QVL_LOG("%@ denies operation %@ with error: %@", group, operation, error);
      afterUnlock([operation, error] { operation->endOperationWithError(error); });
      state.pending.pop_front();
      continue;
    }
    QVL_LOG("%@ blocks operation %@", group, operation);
    // The mark is set at once but announced after the unlock. A call that was unblocked, still
    // carries the mark and is refused again is not announced twice.
    if (operation->currentMark() != KYVAYMarkBlocked) {
      operation->markWithTag(KYVAYMarkBlocked, false);
      afterUnlock([operation] { operation->notifyMark(KYVAYMarkBlocked); });
    }
    state.blocked.push_back(std::move(head));
    state.pending.pop_front();
  }
  return false;
}

// Entered with the queue lock held and left without it. The operation is registered and bound to
// this thread before the lock goes, so abortOperation finds it either still queued or already
// started.
void OperationQueue::run(QueuedCall call) {
  QueueState& state = queue();
  const std::shared_ptr<KYVAYOperation> operation = call.operation;
  const std::shared_ptr<AYGroup> group = operation->operationGroup();
  state.running.push_back(operation);
  operation->_currentThread = std::this_thread::get_id();
  operation->startRun(RunLoop::current());
  KYVAYOperation::unlockOperations();

  setCurrentOperation(operation.get());
  QVL_LOG("Dispatching async -[%@ %s]", operation, call.invocation.selector);
  operation->markWithTag(KYVAYMarkDispatched);
  bool raised = false;
  try {
    call.invocation.body();
  } catch (const std::exception& exception) {
    QVL_LOG("Async operation %@ raised exception %@", operation, exception.what());
    raised = true;
  } catch (...) {
    QVL_LOG("Async operation %@ raised exception %@", operation, "unknown exception");
    raised = true;
  }
  if (raised) operation->noteRaisedException();
  // A run-loop based operation ends itself, unless its method raised before it could.
  if (!operation->isRunLoopBased() || raised) operation->endOperationWithError(operation->error());
  setCurrentOperation(nullptr);

  // Serves what the run left for this thread, an event or a notification, without the queue lock.
  RunLoop::current()->runInMode(DefaultRunLoopMode, 0, true);
  KYVAYOperation::lockOperations();
  // Tells the two group methods below that this thread already holds the queue lock. Without the
  // mark, a group that unblocks its waiting calls from operationHasEnded would lock the mutex a
  // second time and hang.
  state.groupCallbackThread = std::this_thread::get_id();
  if (group) group->operationHasEnded(*operation);
  state.groupCallbackThread = std::thread::id();
  call.invocation = {};
  std::erase(state.running, operation);
  KYVAYOperation::unlockOperations();
  operation->finishRun();
  // Comes last, with no lock held and no current operation, so ending other operations cannot
  // disturb this run.
  endPendingOperations();
}

void OperationQueue::endPendingOperations() {
  while (!t_pendingEnds.empty()) {
    const std::vector<PendingEnd> ends = std::exchange(t_pendingEnds, {});
    for (const PendingEnd& end : ends) {
      QVL_LOG("Ending pending %@ with error %@", end.operation, end.error);
      end.operation->endOperationWithError(end.error);
    }
  }
}

// Lets the group's blocked calls compete again; the group is asked anew for each. A null group
// releases the blocked calls of all groups.
void KYVAYOperation::unblockAllOperationsForGroup(const AYGroup* group) {
  const bool locking = !onGroupCallbackThread();
  if (locking) lockOperations();
  QueueState& state = queue();
  std::vector<QueuedCall> unblocked = takeCallsOfGroup(state.blocked, group);
  // Taken from the last, so putting each at the head leaves them in their blocked order, before all others.
  for (QueuedCall& call : unblocked) state.pending.push_front(std::move(call));
  QVL_LOG("Unblocking %i operations for group %@", unblocked.size(), group ? group->description() : "(null)");
  // Asks for one worker per call, within the limit. With 14 alive and 5 calls unblocked, one is
  // started and the rest wait their turn.
  for (std::size_t count = 0; count < unblocked.size(); ++count) OperationQueue::launchOneThread();
  if (locking) unlockOperations();
}

// Takes the calls out of both lists first, so no worker can start one, then ends them in one of
// three ways depending on the calling thread. Blocked calls come before pending ones, each list
// from its last call to its first.
void KYVAYOperation::endAllPendingOperationsOfGroup(const AYGroup* group, const Error& error) {
  const bool locking = !onGroupCallbackThread();
  if (locking) lockOperations();
  QueueState& state = queue();
  std::vector<QueuedCall> calls = takeCallsOfGroup(state.blocked, group);
  std::vector<QueuedCall> pending = takeCallsOfGroup(state.pending, group);
  std::move(pending.begin(), pending.end(), std::back_inserter(calls));

  if (!locking) {
    // Inside the group's callback the queue lock is held: the ends wait until the worker releases it.
    for (QueuedCall& call : calls)
      OperationQueue::afterUnlock([operation = call.operation, error] {
        QVL_LOG("Ending pending %@ with error %@", operation, error);
        operation->endOperationWithError(error);
      });
    return;
  }
  unlockOperations();
  // This worker is in the middle of an operation, so the ends are left to endPendingOperations,
  // which run calls once that operation is finished.
  if (t_isWorker && currentOperation()) {
    QVL_LOG("Scheduling %i operations to end with error %@", calls.size(), error);
    for (QueuedCall& call : calls) t_pendingEnds.push_back({std::move(call.operation), error});
    return;
  }
  // No worker will come back to this thread's deferred ends: end them now.
  for (const QueuedCall& call : calls) {
    QVL_LOG("Ending pending %@ with error %@", call.operation, error);
    call.operation->endOperationWithError(error);
  }
}

}  // namespace conduit::async
