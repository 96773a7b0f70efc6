#include "backend/Nardle2/async/Operation.h"

#include <exception>

#include "backend/Nardle2/async/OperationQueue.h"
#include "backend/support/ErrorDomains.h"
#include "backend/support/Log.h"
#include "platform/RunLoop.h"

namespace conduit::async {
namespace {

// The generic domain's code for a failure nobody expected.
constexpr int unknownExceptionCode = 12000;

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
  std::thread::id unknown;
  if (knownMainThread().compare_exchange_strong(unknown, thread)) KYVAYOperation::initCurrentThread();
}

void noteMainThread() {
  if (RunLoop::isMainThread()) recordMainThread(std::this_thread::get_id());
}

// A waiter may wait in the framework's own mode, so the proxies that deliver into its thread must serve it too.
void declareOperationMode() {
  static const bool declared = (RunLoop::addCommonMode(KYVAYOperationRunLoopMode), true);
  (void)declared;
}

}  // namespace

KYVAYOperation::~KYVAYOperation() = default;

std::string KYVAYOperation::description() const { return formatText("<operation %@>", describeAddress(this)); }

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

KYV_AYProxy& KYVAYOperation::syncFor(KYVAYOperation* parent) {
  if (!_asyncProxy) _asyncProxy = std::make_unique<KYV_AYProxy>(*this);
  _mainOperation = parent ? parent->_mainOperation : nullptr;
  _parentOperation = parent;
  resetOperation();
  _asyncProxy->setAsyncLaunch(false);
  return *_asyncProxy;
}

KYV_AYProxy& KYVAYOperation::synchronous() { return syncFor(currentOperation()); }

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

KYVAYOperation* KYVAYOperation::treeOwner() { return _parentOperation ? _mainOperation : this; }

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

std::optional<std::thread::id> KYVAYOperation::mainThread() {
  noteMainThread();
  const std::thread::id thread = knownMainThread().load();
  if (thread == std::thread::id()) return std::nullopt;
  return thread;
}

void KYVAYOperation::setCurrentThreadInitializer(std::function<void()> initializer) {
  threadInitializer() = std::move(initializer);
}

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

void KYVAYOperation::makeBaseThreadProxy() {
  std::shared_ptr<RunLoopProxy> proxy = inLoop(weak_from_this().lock(), RunLoop::current());
  proxy->setProxyShouldRetainOriginalObject(false);
  const std::lock_guard lock(_fieldsMutex);
  _baseThreadProxy = std::move(proxy);
}

void KYVAYOperation::noteRaisedException() {
  if (!error()) setError(kyvErrorWithDomain(KYVGenericErrorDomain, unknownExceptionCode));
}

std::string KYV_AYProxy::description() const { return formatText("Async proxy for %@", _operation); }

void KYV_AYProxy::forwardInvocation(Invocation invocation) {
  if (!_asyncLaunch) return _operation.runSynchronously(invocation);
  QVL_LOG("async [%@ %@]", _operation, invocation.selector);
  OperationQueue::pushInvocation({_operation.shared_from_this(), std::move(invocation)});
}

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

}  // namespace conduit::async
