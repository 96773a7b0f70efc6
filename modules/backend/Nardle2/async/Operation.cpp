/*
 * Carries an operation through launch, run, events, abort and end. A launch call resets the state
 * and hands out a proxy, which either queues the next method call or runs it at once as a child of
 * the thread's current operation. Operations form a tree: the asynchronously launched root owns
 * the one lock that its children share, events travel down the tree and notifications travel up.
 * An end is accepted once per launch; it stops the operation's loop, finalises, tells the
 * companion and, for a root, notifies the base thread, where the waits are served.
 */
#include "backend/Nardle2/async/Operation.h"

#include <ctime>
#include <exception>

#include "backend/Nardle2/async/OperationQueue.h"
#include "backend/support/ErrorDomains.h"
#include "backend/support/Log.h"
#include "platform/Exception.h"
#include "platform/RunLoop.h"

namespace conduit::async {
namespace {

// The generic domain's code for a failure nobody expected.
constexpr int unknownExceptionCode = 12000;

// Long enough to mean "until a source comes".
constexpr double untilNextSource = 100000.0;

std::time_t wallClockSeconds() { return std::time(nullptr); }

// Allocated once and never destroyed, so threads still running while the process exits can go on
// using it.
std::atomic<std::thread::id>& knownMainThread() {
  static auto* const thread = new std::atomic<std::thread::id>();
  return *thread;
}

std::function<void()>& threadInitializer() {
  static auto* const initializer = new std::function<void()>();
  return *initializer;
}

// Recorded once: the set-up must not run again each time the main thread asks.
void recordMainThread(std::thread::id thread) {
  // The exchange succeeds only while the stored id is still the empty one. A later call neither
  // replaces the thread nor runs the initializer again.
  std::thread::id unknown;
  if (knownMainThread().compare_exchange_strong(unknown, thread)) KYVAYOperation::initCurrentThread();
}

void noteMainThread() {
  if (RunLoop::isMainThread()) recordMainThread(std::this_thread::get_id());
}

// A waiter may wait in the framework's own mode, so the proxies that deliver into its thread must serve it too.
void declareOperationMode() {
  // The initialisation of a function's static runs once even when several threads arrive together,
  // so the mode is added a single time.
  static const bool declared = (RunLoop::addCommonMode(KYVAYOperationRunLoopMode), true);
  (void)declared;
}

}  // namespace

KYVAYOperation::~KYVAYOperation() = default;

std::string KYVAYOperation::description() const { return formatText("<operation %@>", describeAddress(this)); }

// Makes this operation the root of a new tree: it is its own main operation, which is what
// isAsync() tests, and it has no parent. The calling thread becomes the base thread, the one that
// may wait for the end. Nothing is launched until a call is forwarded through the returned proxy.
KYV_AYProxy& KYVAYOperation::async() {
  declareOperationMode();
  noteMainThread();
  if (!_asyncProxy) _asyncProxy = std::make_unique<KYV_AYProxy>(*this);
  if (!_operationLock) _operationLock = std::make_unique<std::mutex>();
  _asyncProxy->setAsyncLaunch(true);
  _mainOperation = this;
  _parentOperation = nullptr;
  resetOperation();
  _baseThread = std::this_thread::get_id();
  _currentThread = std::thread::id();
  return *_asyncProxy;
}

// A child takes over its parent's main operation, and with it the answer to isAsync(). Without a
// parent there is no main operation either, so abortOperation() refuses the call.
KYV_AYProxy& KYVAYOperation::syncFor(KYVAYOperation* parent) {
  if (!_asyncProxy) _asyncProxy = std::make_unique<KYV_AYProxy>(*this);
  _mainOperation = parent ? parent->_mainOperation : nullptr;
  _parentOperation = parent;
  resetOperation();
  _asyncProxy->setAsyncLaunch(false);
  return *_asyncProxy;
}

KYV_AYProxy& KYVAYOperation::synchronous() { return syncFor(currentOperation()); }

// Clears what belongs to a single launch. The group, companion, infos, silence and canAbortNow
// setting stay as they were for the next one.
void KYVAYOperation::resetOperation() {
  {
    const std::lock_guard lock(_fieldsMutex);
    _error = {};
  }
  _inAbortProcess = false;
  _operationEnded = false;
  _endDelivered = false;
  _currentMark = 0;
}

// A child answers with the root of its tree, which is null when that tree was not launched
// asynchronously. An operation without a parent answers with itself.
KYVAYOperation* KYVAYOperation::treeOwner() { return _parentOperation ? _mainOperation : this; }

// The mutex is not recursive, so a thread that holds it must not lock any operation of the same
// tree again. That is why callers unlock before they notify, finalise or deliver events.
void KYVAYOperation::lockOperation() {
  KYVAYOperation* owner = treeOwner();
  if (owner && owner->_operationLock) owner->_operationLock->lock();
}

void KYVAYOperation::unlockOperation() {
  KYVAYOperation* owner = treeOwner();
  if (owner && owner->_operationLock) owner->_operationLock->unlock();
}

void KYVAYOperation::setOperationGroup(std::shared_ptr<AYGroup> group) {
  const std::lock_guard lock(_fieldsMutex);
  _group = std::move(group);
}

std::shared_ptr<AYGroup> KYVAYOperation::operationGroup() const {
  const std::lock_guard lock(_fieldsMutex);
  return _group;
}

// The mark is stored even when nobody is told: after markWithTag(5, false) currentMark() is 5 and
// no notification was sent.
void KYVAYOperation::markWithTag(std::int32_t tag, bool notify) {
  _currentMark = tag;
  if (notify) notifyMark(tag);
}

void KYVAYOperation::notifyMark(std::int32_t tag) {
  if (!isSilent()) notifyWithName(KYVAYMarkNotification, {{AYMarkTagKey, tag}});
}

void KYVAYOperation::setInfo(Value info, std::string_view key) {
  const std::lock_guard lock(_fieldsMutex);
  _privateInfos.set(key, std::move(info));
}

Value KYVAYOperation::infoForKey(std::string_view key) const {
  const std::lock_guard lock(_fieldsMutex);
  return _privateInfos[key];
}

void KYVAYOperation::removeInfoForKey(std::string_view key) {
  const std::lock_guard lock(_fieldsMutex);
  _privateInfos.remove(key);
}

void KYVAYOperation::setOperationCompanion(std::shared_ptr<AYOperationCompanion> companion) {
  const std::lock_guard lock(_fieldsMutex);
  _companion = std::move(companion);
}

std::shared_ptr<AYOperationCompanion> KYVAYOperation::operationCompanion() const {
  const std::lock_guard lock(_fieldsMutex);
  return _companion;
}

// Nothing until the main thread has been recorded, either by this call when it comes from that
// thread or by an earlier one.
std::optional<std::thread::id> KYVAYOperation::mainThread() {
  noteMainThread();
  const std::thread::id thread = knownMainThread().load();
  if (thread == std::thread::id()) return std::nullopt;
  return thread;
}

void KYVAYOperation::setCurrentThreadInitializer(std::function<void()> initializer) {
  threadInitializer() = std::move(initializer);
}

// Calling an empty std::function would throw, so a host that installed no initializer is served by
// this test.
void KYVAYOperation::initCurrentThread() {
  if (const std::function<void()>& initializer = threadInitializer()) initializer();
}

void KYVAYOperation::initMainThread() { recordMainThread(std::this_thread::get_id()); }

std::string KYVAYOperation::operationRunLoopMode() {
  noteMainThread();
  declareOperationMode();
  return KYVAYOperationRunLoopMode;
}

// The thread that runs the operation now, and the loop in which its events reach it.
void KYVAYOperation::startRun(const std::shared_ptr<RunLoop>& loop) {
  std::shared_ptr<RunLoopProxy> proxy = inLoop(weak_from_this().lock(), loop);
  // The calls it carries keep the operation alive; the proxy itself must not, or neither would ever go.
  proxy->setProxyShouldRetainOriginalObject(false);
  const std::lock_guard lock(_fieldsMutex);
  _dispatchThreadProxy = std::move(proxy);
  _operationRunLoop = loop;
}

// Takes the proxies out under the leaf lock but cancels and releases them after it, since nothing
// may be called while that lock is held. From here on events are handled in the sender's thread,
// and base-thread notifications find no proxy.
void KYVAYOperation::finishRun() {
  std::shared_ptr<RunLoopProxy> base;
  std::shared_ptr<RunLoopProxy> dispatch;
  {
    const std::lock_guard lock(_fieldsMutex);
    base = std::move(_baseThreadProxy);
    dispatch = std::move(_dispatchThreadProxy);
    _operationRunLoop.reset();
  }
  if (dispatch) dispatch->cancelPerforms();
}

// Has to run in the thread that is to receive the notifications, because it binds the proxy to the
// calling thread's loop.
void KYVAYOperation::makeBaseThreadProxy() {
  std::shared_ptr<RunLoopProxy> proxy = inLoop(weak_from_this().lock(), RunLoop::current());
  proxy->setProxyShouldRetainOriginalObject(false);
  const std::lock_guard lock(_fieldsMutex);
  _baseThreadProxy = std::move(proxy);
}

// An error that the method set before it raised is kept; 12000 is used only where there was none.
void KYVAYOperation::noteRaisedException() {
  if (!error()) setError(kyvErrorWithDomain(KYVGenericErrorDomain, unknownExceptionCode));
}

std::string KYV_AYProxy::description() const { return formatText("Async proxy for %@", _operation); }

void KYV_AYProxy::forwardInvocation(Invocation invocation) {
  if (!_asyncLaunch) return _operation.runSynchronously(invocation);
  QVL_LOG("async [%@ %@]", _operation, invocation.selector);
  // The queued entry shares ownership, so the caller may drop its own reference before the call
  // runs. An operation that no shared_ptr owns makes shared_from_this throw.
  OperationQueue::pushInvocation({_operation.shared_from_this(), std::move(invocation)});
}

// Makes this the thread's current operation while the body runs, so that a nested synchronous()
// finds it as its parent, and gives the place back to the parent afterwards. An exception goes no
// further than this method: it becomes the operation's error, and a caller expecting a result gets
// a default one.
void KYVAYOperation::runSynchronously(const Invocation& invocation) {
  KYVAYOperation* const parent = _parentOperation;
  OperationQueue::setCurrentOperation(this);
  if (parent) parent->_currentChildOperation = this;
  _currentThread = parent ? parent->_currentThread.load() : std::thread::id();
  startRun(RunLoop::current());

  try {
    invocation.body();
  } catch (const std::exception& exception) {
    QVL_LOG("Uncatched exception %@ in operation %@", exception.what(), *this);
    noteRaisedException();
  } catch (...) {
    QVL_LOG("Uncatched exception %@ in operation %@", "unknown exception", *this);
    noteRaisedException();
  }

  lockOperation();
  _currentThread = std::thread::id();
  if (parent) parent->_currentChildOperation = nullptr;
  OperationQueue::setCurrentOperation(parent);
  unlockOperation();
  finishRun();
}

// Setting the same error again does nothing. Replacing one error by another is allowed but logged,
// after the leaf lock is released, because formatting the message calls description().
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

// The first end wins and later ones return without effect. The ended flag is set before the loop
// is stopped, so that runOperationWithTimeOut sees it when its turn returns. Finalisation happens
// only without an error, the companion hears of either outcome, and a child's end sends no
// notification.
void KYVAYOperation::endOperationWithError(const Error& error) {
  lockOperation();
  if (_operationEnded) {
    unlockOperation();
    return;
  }
  setError(error);
  // A pending abort overrides the outcome: a method that ends with no error after an abort was
  // requested still ends with the abort error, and so skips finalizeOperation().
  if (_inAbortProcess) {
    setError(sharedAbortError());
    _inAbortProcess = false;
  }
  _operationEnded = true;
  _currentThread = std::thread::id();
  unlockOperation();

  // The loop that runOperationWithTimeOut turns, whichever thread ends the operation.
  if (isRunLoopBased()) stopOwnRunLoop();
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

// Picks one route: the parent if there is one, then the delegate, then the base thread of an
// asynchronous launch, and otherwise the centre in the calling thread. A child's mark therefore
// reaches observers only if the parent's handler passes it on. Silence holds back everything
// except the end of a root.
void KYVAYOperation::notifyWithName(std::string_view name, const Dictionary& infos) {
  const bool isEnd = name == KYVAYOperationEndedNotification;
  if (isSilent() && !isEnd) return;
  if (isEnd && _parentOperation) return;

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

void KYVAYOperation::postNotificationBaseThread(const Notification& notification) {
  NotificationCenter::defaultCenter().post(notification);
  // Set after the post, so that a thread waiting on this flag goes on only when the observers have
  // been called.
  if (notification.name() == KYVAYOperationEndedNotification) _endDelivered = true;
}

// A call still in the queue is removed and ended here. One that already runs gets the abort event
// in its own thread. Both locks are held, operation lock first, while that choice is made, and
// released before anything is notified or delivered.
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
  // Keeps the operation alive to the end of this method, even if the queue held the last other
  // reference.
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

// An event for an ended operation is dropped without notice. The operation may still end between
// this test and the delivery, so a handler cannot rely on its still running.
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

// Climbs from this operation to the target, then offers the event to the target and down the chain
// of current children until one handles it. A target that is neither this operation nor an
// ancestor gets nothing.
void KYVAYOperation::handleEventRecursively(KYVAYOperation* target, const std::shared_ptr<KYVAYEvent>& event) {
  KYVAYOperation* found = this;
  while (found && found != target) found = found->_parentOperation;
  for (KYVAYOperation* offered = found; offered; offered = offered->currentChildOperation())
    if (offered->handleEventInThread(event)) return;
}

// Recognises the abort event by identity, so another event object is left to subclasses. The abort
// starts at the deepest running child; the operations above it are not marked as aborting.
bool KYVAYOperation::handleEventInThread(const std::shared_ptr<KYVAYEvent>& event) {
  QVL_LOG("%@ handling event %@ in thread %@", *this, event, describeAddress(RunLoop::current().get()));
  if (event != sharedAbortEvent()) return false;
  KYVAYOperation* deepest = this;
  while (KYVAYOperation* child = deepest->currentChildOperation()) deepest = child;
  QVL_LOG("%@ starting abort process for %@", *this, *deepest);
  deepest->startAbortProcess();
  return true;
}

// The exchange lets one caller begin the abort. If the operation cannot abort now, the flag stays
// set until setCanAbortNow(true) acts on it or the operation ends by itself.
void KYVAYOperation::startAbortProcess() {
  if (_inAbortProcess.exchange(true)) return;
  if (canAbortNow())
    abortNow();
  else
    QVL_LOG("Abort process for %@ has to wait for operation to really end", *this);
}

// The hook runs before the end, while hasOperationEnded() is still false and without the tree's
// lock held by this method.
void KYVAYOperation::abortNow() {
  operationWillAbort();
  const Error current = error();
  endOperationWithError(current ? current : sharedAbortError());
}

// Only a real change counts. Turning it on carries out an abort that was waiting, at once and in
// the calling thread.
void KYVAYOperation::setCanAbortNow(bool canAbortNow) {
  if (_canAbortNow.exchange(canAbortNow) == canAbortNow) return;
  if (canAbortNow && _inAbortProcess) abortNow();
}

// Waits for the end notification that the base-thread proxy brings into this thread.
class KYV_AYOperationEndWaiter {
 public:
  explicit KYV_AYOperationEndWaiter(std::shared_ptr<KYVAYOperation> operation) : _operation(std::move(operation)) {}

  // The end notification is delivered through this thread's own loop, so one sent before the
  // observer was added still waits for the first turn below. Other sources also end a turn, hence
  // the loop on the flag.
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

void KYVAYOperation::waitForOperationToEndInMode(std::string_view mode) {
  if (std::this_thread::get_id() != _baseThread)
    throw Exception(AYBadOperationName, "waitForOperationToEnd called in wrong thread");
  const std::shared_ptr<KYVAYOperation> self = shared_from_this();
  if (!hasOperationEnded()) return KYV_AYOperationEndWaiter(self).waitInMode(mode);
  // The operation has ended, but its notification may still be queued for this thread, so the loop
  // below turns until it has been posted. A delegate was told directly, which leaves nothing to
  // wait for.
  if (_notificationDelegate) return;
  const std::shared_ptr<RunLoop> loop = RunLoop::current();
  while (!_endDelivered) loop->runInMode(DefaultRunLoopMode, untilNextSource, true);
}

// With 30 seconds, an operation whose sources fire every 20 never times out, however long it runs.
// A turn reported as timed out after only 12 seconds on the wall clock is logged and the loop
// turns again.
void KYVAYOperation::runOperationWithTimeOut(std::uint32_t seconds) {
  if (!isRunLoopBased())
    throw Exception(InternalInconsistencyException,
                    "Can't call runOperationWithTimeOut if operation is not declared as run-loop based");
  const std::shared_ptr<RunLoop> loop = RunLoop::current();
  while (!hasOperationEnded()) {
    const std::time_t start = wallClockSeconds();
    const RunLoop::RunResult result = loop->runInMode(DefaultRunLoopMode, seconds ? seconds : untilNextSource, true);
    if (result != RunLoop::RunResult::TimedOut || !seconds) continue;
    // Each source starts the count again: the time-out is the longest quiet spell, not the whole run.
    if (wallClockSeconds() - start >= static_cast<std::time_t>(seconds))
      endOperationWithError(timeOutError(seconds));
    else
      QVL_LOG("Run loop 'time out' turn with no real time out");
  }
}

}  // namespace conduit::async
