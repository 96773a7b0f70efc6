/*
 * Brings operations to their end by completion, error, time-out or abort, and tells whoever waits
 * for them. Apart from an abort that catches a call still queued, the ways out meet in
 * endOperationWithError, where the first caller wins. An abort of a running operation travels as
 * an event into the thread that runs it and then down to the deepest child. The operation lock
 * guards the ended flag and is taken before the queue lock, while _fieldsMutex covers brief access
 * to the error, the loop and the proxies. Waiting relies on the base thread turning its own run
 * loop, since the end notification arrives there.
 */
#include <ctime>

#include "backend/Nardle2/async/Operation.h"
#include "backend/Nardle2/async/OperationQueue.h"
#include "backend/support/Log.h"
#include "platform/Exception.h"
#include "platform/RunLoop.h"

namespace conduit::async {
namespace {

// Long enough to mean "until a source comes".
constexpr double untilNextSource = 100000.0;

std::time_t wallClockSeconds() { return std::time(nullptr); }

}  // namespace

std::string KYVAYEvent::description() const {
  return formatText("<KYVAYEvent %@: %@ %i>", describeAddress(this), _domain, _code);
}

// Built on first use and deliberately left undestroyed, so threads still running while the process
// exits can go on comparing against it.
const std::shared_ptr<KYVAYEvent>& sharedAbortEvent() {
  static const auto* const event = new std::shared_ptr<KYVAYEvent>(KYVAYEvent::eventWithDomain(AYEventDomain, -1));
  return *event;
}

const Error& sharedAbortError() {
  static const auto* const error =
      new Error(AYErrorDomain, AYAbortErrorCode, {{LocalizedDescriptionKey, "Async Operation was aborted"}});
  return *error;
}

Error timeOutError(std::uint32_t seconds) {
  return Error(AYErrorDomain, AYTimedOutErrorCode,
               {{LocalizedDescriptionKey, "Async Operation timed out"}, {AYTimeOutLengthKey, seconds}});
}

// An equal error changes nothing, and an empty one clears the field. The log line appears when one
// real error replaces another, for example when an abort overrides a time-out.
void KYVAYOperation::setError(const Error& error) {
  Error previous;
  {
    const std::lock_guard lock(_fieldsMutex);
    if (error == _error) return;
    previous = std::exchange(_error, error);
  }
  if (previous && error) QVL_LOG("%@ is setting its error twice (current is %@ and new is %@)", *this, previous, error);
}

Error KYVAYOperation::error() const {
  const std::lock_guard lock(_fieldsMutex);
  return _error;
}

// A later call finds _operationEnded set and returns, so the first result stays and the end is
// announced once.
void KYVAYOperation::endOperationWithError(const Error& error) {
  lockOperation();
  if (_operationEnded) {
    unlockOperation();
    return;
  }
  setError(error);
  // An abort in progress overrides the caller's result: a method that returns normally with an
  // empty error while _inAbortProcess is set still ends with the shared abort error.
  if (_inAbortProcess) {
    setError(sharedAbortError());
    _inAbortProcess = false;
  }
  _operationEnded = true;
  _currentThread = std::thread::id();
  // The lock goes before the steps below, because the companion, the delegate and the observers
  // may call back into this operation.
  unlockOperation();

  // The loop that runOperationWithTimeOut turns, whichever thread ends the operation.
  if (isRunLoopBased()) stopOwnRunLoop();
  // Finalisation belongs to success and comes before the companion and the observers hear of the
  // end. It may still set an error of its own.
  if (!this->error()) finalizeOperation();
  postOperation();
  if (!_parentOperation) notifyWithName(KYVAYOperationEndedNotification, {});
}

void KYVAYOperation::stopOwnRunLoop() {
  std::shared_ptr<RunLoop> loop;
  {
    const std::lock_guard lock(_fieldsMutex);
    loop = _operationRunLoop;
  }
  (loop ? loop : RunLoop::current())->stop();
}

void KYVAYOperation::postOperation() {
  if (const std::shared_ptr<AYOperationCompanion> companion = operationCompanion())
    companion->postOperationForOperation(*this);
}

// Picks one route, in this order: parent, delegate, observers in the base thread, observers in the
// calling thread. A silent operation still sends its end, whereas the end of a child is dropped
// here.
void KYVAYOperation::notifyWithName(std::string_view name, const Dictionary& infos) {
  const bool isEnd = name == KYVAYOperationEndedNotification;
  if (isSilent() && !isEnd) return;
  if (isEnd && _parentOperation) return;

  // Yields a null sender instead of throwing when no shared_ptr owns the operation.
  const Notification notification(std::string(name), weak_from_this().lock(), infos);
  if (KYVAYOperation* parent = _parentOperation) {
    QVL_LOG("%@ notifies %@ to parent operation %@", *this, name, *parent);
    return parent->handleNotificationOfChildOperation(*this, notification);
  }
  if (_notificationDelegate) return _notificationDelegate->operation(*this, notification);
  if (_baseThread != std::thread::id()) {
    QVL_LOG("%@ notifies %@ to observers in base thread", *this, name);
    std::shared_ptr<RunLoopProxy> proxy;
    {
      const std::lock_guard lock(_fieldsMutex);
      proxy = _baseThreadProxy;
    }
    // Once the dispatch has completed there is no proxy any more, and the notification goes nowhere.
    if (proxy)
      proxy->forward("_postNotificationBaseThread",
                     [self = shared_from_this(), notification] { self->postNotificationBaseThread(notification); });
    return;
  }
  QVL_LOG("%@ notifies %@ to observers", *this, name);
  NotificationCenter::defaultCenter().post(notification);
}

// The flag is raised after the post returns, so a waiter that sees it knows that the observers
// have already run.
void KYVAYOperation::postNotificationBaseThread(const Notification& notification) {
  NotificationCenter::defaultCenter().post(notification);
  if (notification.name() == KYVAYOperationEndedNotification) _endDelivered = true;
}

// Three outcomes: an operation that has ended or is already aborting is left alone, one still
// queued is removed and ended here, and one that is running gets the abort event. Both locks are
// held across the decision, so a worker cannot take the call between the check and the removal.
void KYVAYOperation::abortOperation() {
  lockOperation();
  lockOperations();
  if (_operationEnded || _inAbortProcess) {
    unlockOperations();
    unlockOperation();
    return;
  }
  if (!isAsync()) {
    QVL_LOG("trying to abort a not asynchronously dispatched operation");
    unlockOperations();
    unlockOperation();
    return;
  }
  // The queue entry may hold the last reference, and popOperation erases it, so this copy keeps
  // the operation alive for the notification.
  const std::shared_ptr<KYVAYOperation> self = shared_from_this();
  if (OperationQueue::popOperation(*this)) {
    // A call that never ran ends without an error, finalisation or companion.
    _operationEnded = true;
    unlockOperations();
    unlockOperation();
    notifyWithName(KYVAYOperationEndedNotification, {});
    return;
  }
  QVL_LOG("Sending abort event to %@", *this);
  unlockOperations();
  unlockOperation();
  deliverEvent(sharedAbortEvent());
}

// The lock is released before delivery, so the operation can still end in between; an abort
// arriving that late is stopped by the ended check in endOperationWithError.
void KYVAYOperation::sendEventToThread(const std::shared_ptr<KYVAYEvent>& event) {
  lockOperation();
  const bool ended = _operationEnded;
  unlockOperation();
  if (!ended) deliverEvent(event);
}

// Into the thread that runs the operation, through its dispatch-thread proxy whenever it has one; at once otherwise.
// Never with a lock held: the handler may end the operation.
void KYVAYOperation::deliverEvent(const std::shared_ptr<KYVAYEvent>& event) {
  std::shared_ptr<RunLoopProxy> proxy;
  {
    const std::lock_guard lock(_fieldsMutex);
    proxy = _dispatchThreadProxy;
  }
  if (!proxy) return handleEventRecursively(this, event);
  proxy->forward("_handleEventRecursively",
                 [self = shared_from_this(), event] { self->handleEventRecursively(self.get(), event); });
}

// Climbs from this operation to the target, then offers the event to the target and on down the
// chain of current children until one accepts it. If the target is neither this operation nor an
// ancestor, nothing happens.
void KYVAYOperation::handleEventRecursively(KYVAYOperation* target, const std::shared_ptr<KYVAYEvent>& event) {
  KYVAYOperation* found = this;
  while (found && found != target) found = found->_parentOperation;
  for (KYVAYOperation* offered = found; offered; offered = offered->currentChildOperation())
    if (offered->handleEventInThread(event)) return;
}

bool KYVAYOperation::handleEventInThread(const std::shared_ptr<KYVAYEvent>& event) {
  QVL_LOG("%@ handling event %@ in thread %@", *this, event, describeAddress(RunLoop::current().get()));
  // Compares pointers, not contents: another event with the same domain and code is not an abort.
  if (event != sharedAbortEvent()) return false;
  // The innermost operation is the one doing the work. If A runs B and B runs C, an abort sent to
  // A starts the abort process of C.
  KYVAYOperation* deepest = this;
  while (KYVAYOperation* child = deepest->currentChildOperation()) deepest = child;
  QVL_LOG("%@ starting abort process for %@", *this, *deepest);
  deepest->startAbortProcess();
  return true;
}

// The flag is raised before canAbortNow is read, while setCanAbortNow stores its value before
// reading the flag. Whichever thread comes second therefore sees the other's change, and the abort
// is not lost. If it has to wait, the flag stays up and endOperationWithError turns the eventual
// end into an abort.
void KYVAYOperation::startAbortProcess() {
  if (_inAbortProcess.exchange(true)) return;
  if (canAbortNow())
    abortNow();
  else
    QVL_LOG("Abort process for %@ has to wait for operation to really end", *this);
}

// The hook runs while the operation has not yet ended. An earlier error is passed on, but with
// _inAbortProcess set it is then replaced by the shared abort error.
void KYVAYOperation::abortNow() {
  operationWillAbort();
  const Error current = error();
  endOperationWithError(current ? current : sharedAbortError());
}

void KYVAYOperation::setCanAbortNow(bool canAbortNow) {
  if (_canAbortNow.exchange(canAbortNow) == canAbortNow) return;
  if (canAbortNow && _inAbortProcess) abortNow();
}

// Waits for the end notification that the base-thread proxy brings into this thread.
class KYV_AYOperationEndWaiter {
 public:
  explicit KYV_AYOperationEndWaiter(std::shared_ptr<KYVAYOperation> operation) : _operation(std::move(operation)) {}

  // The observer is in place before the loop first turns, and the notification needs that loop to
  // get here. Other sources can also make runInMode return, so _finished decides when to leave,
  // and the observer, which captures this, is removed before the waiter dies.
  void waitInMode(std::string_view mode) {
    const std::shared_ptr<RunLoop> loop = RunLoop::current();
    const NotificationCenter::Token token = NotificationCenter::defaultCenter().addObserver(
        KYVAYOperationEndedNotification, _operation.get(), [this, loop](const Notification&) {
          _finished = true;
          loop->stop();
        });
    while (!_finished) loop->runInMode(mode, untilNextSource, true);
    NotificationCenter::defaultCenter().removeObserver(token);
  }

 private:
  std::shared_ptr<KYVAYOperation> _operation;
  std::atomic<bool> _finished{false};
};

void KYVAYOperation::waitForOperationToEnd() { waitForOperationToEndInMode(DefaultRunLoopMode); }

// Must be called in the base thread, because only its run loop receives the end notification. If
// the operation has already ended, the call still turns the loop until the observers have been
// told.
void KYVAYOperation::waitForOperationToEndInMode(std::string_view mode) {
  if (std::this_thread::get_id() != _baseThread)
    throw Exception(AYBadOperationName, "waitForOperationToEnd called in wrong thread");
  const std::shared_ptr<KYVAYOperation> self = shared_from_this();
  if (!hasOperationEnded()) return KYV_AYOperationEndWaiter(self).waitInMode(mode);
  // With a delegate the end does not pass through postNotificationBaseThread, so _endDelivered
  // would stay false and the loop below would not finish.
  if (_notificationDelegate) return;
  const std::shared_ptr<RunLoop> loop = RunLoop::current();
  while (!_endDelivered) loop->runInMode(DefaultRunLoopMode, untilNextSource, true);
}

// Turns the current thread's loop until the operation has ended, whether through its own sources,
// an abort or the time-out. Zero seconds means no time-out.
void KYVAYOperation::runOperationWithTimeOut(std::uint32_t seconds) {
  if (!isRunLoopBased())
    throw Exception(InternalInconsistencyException,
                    "Can't call runOperationWithTimeOut if operation is not declared as run-loop based");
  const std::shared_ptr<RunLoop> loop = RunLoop::current();
  while (!hasOperationEnded()) {
    const std::time_t start = wallClockSeconds();
    // With 30 seconds, a source arriving after 20 ends this turn and the next one waits a full 30
    // again. A turn reported as timed out counts only if the clock confirms the 30 seconds;
    // otherwise the loop goes round once more.
    const RunLoop::RunResult result = loop->runInMode(DefaultRunLoopMode, seconds ? seconds : untilNextSource, true);
    if (result != RunLoop::RunResult::TimedOut || !seconds) continue;
    // Each source starts the count again: the time-out is the longest quiet spell, not the whole run.
    if (wallClockSeconds() - start >= static_cast<std::time_t>(seconds))
      endOperationWithError(timeOutError(seconds));
    else
      QVL_LOG("Run loop 'time out' turn with no real time out");
  }
}

// When not async it simply blocks the thread. Otherwise it waits in the run loop, so that an abort
// event can cut the sleep short.
void KYVAYTimer::sleep(double seconds) {
  if (!isAsync()) return std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const std::shared_ptr<RunLoop> loop = RunLoop::current();
  loop->performAfter(seconds, {this, "endTimerOperation", [this] { endTimerOperation(); }});
  // The margin lets the timer fire well before the time-out: a sleep of 3.5 gives 13 whole
  // seconds. The cancel that follows removes a timer left over when the operation ended early.
  runOperationWithTimeOut(static_cast<std::uint32_t>(seconds + 10.0));
  loop->cancelPerforms(this, "endTimerOperation");
}

void KYVAYTimer::finalizeOperation() {
  const Error current = error();
  if (current.domain() == AYErrorDomain && current.code() == AYTimedOutErrorCode) setError({});
  KYVAYOperation::finalizeOperation();
}

// An unlisted domain keeps its number in the name: domain 5 with code 7 becomes "Error domain 5"
// with code 7.
Error KYVerrorForJxStreamError(std::int32_t domain, std::int32_t code) {
  switch (domain) {
    case 1:
      return Error(PosixErrorDomain, code);
    case 2:
      return Error(OSStatusErrorDomain, code);
    case 12:
      return Error("AYNetDBErrorDomain", code);
    default:
      return Error(formatText("Error domain %i", domain), code);
  }
}

Error KYVbetterStreamError(const JxReadStream& stream) {
  const JxStreamError streamError = stream.streamError();
  return KYVerrorForJxStreamError(streamError.domain, streamError.code);
}

}  // namespace conduit::async
