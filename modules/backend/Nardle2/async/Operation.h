#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "backend/Nardle2/async/Invocation.h"
#include "backend/Nardle2/async/OperationEvent.h"
#include "backend/Nardle2/async/RunLoopProxy.h"
#include "platform/Error.h"
#include "platform/Format.h"
#include "platform/Notifications.h"
#include "platform/Value.h"

namespace conduit::async {

inline constexpr char KYVAYOperationEndedNotification[] = "KYVAYOperationEndedNotification";
inline constexpr char KYVAYMarkNotification[] = "KYVAYMarkNotification";
inline constexpr char AYMarkTagKey[] = "AYMarkTagKey";
inline constexpr char KYVAYOperationRunLoopMode[] = "KYVAYOperationRunLoopMode";

// Marks that the framework itself sets.
inline constexpr std::int32_t KYVAYMarkQueued = -3;
inline constexpr std::int32_t KYVAYMarkBlocked = -4;
inline constexpr std::int32_t KYVAYMarkDispatched = -2;

class KYVAYOperation;

// Decides, for the host, when the operations it holds may start. Called by a worker with the queue lock held; inside
// operationHasEnded it may unblock or end the group's queued calls, which then do not take that lock again.
class AYGroup {
 public:
  virtual ~AYGroup() = default;
  virtual bool operationShouldBeLaunchedNow(KYVAYOperation& operation) = 0;
  virtual void operationHasEnded(KYVAYOperation& operation) = 0;
  virtual std::string description() const { return describeAddress(this); }
};

// Receives an operation's notifications in the thread that sends them, in place of the notification centre.
class AYNotificationDelegate {
 public:
  virtual ~AYNotificationDelegate() = default;
  virtual void operation(KYVAYOperation& operation, const Notification& notification) = 0;
};

// Told at every end of an operation, after its finalisation.
class AYOperationCompanion {
 public:
  virtual ~AYOperationCompanion() = default;
  virtual void postOperationForOperation(KYVAYOperation& operation) = 0;
};

// Passes the end on to another companion, which it does not own.
class KYVAYSimpleOperationCompanion : public AYOperationCompanion {
 public:
  explicit KYVAYSimpleOperationCompanion(AYOperationCompanion* operation) : _operation(operation) {}
  AYOperationCompanion* operation() const { return _operation; }
  void postOperationForOperation(KYVAYOperation& operation) override {
    if (_operation) _operation->postOperationForOperation(operation);
  }

 private:
  AYOperationCompanion* _operation;
};

// Launches the next call of a method of its operation: queued for a worker after async(), run at once in the calling
// thread, as a child of the thread's current operation, after synchronous() or syncFor().
class KYV_AYProxy {
 public:
  explicit KYV_AYProxy(KYVAYOperation& operation) : _operation(operation) {}

  void setAsyncLaunch(bool asyncLaunch) { _asyncLaunch = asyncLaunch; }

  // The method's result from a synchronous launch; a default result from an asynchronous one, at once.
  template <class Result>
  Result forward(std::string selector, std::function<Result()> body) {
    auto result = std::make_shared<std::optional<Result>>();
    forwardInvocation({std::move(selector), [result, body = std::move(body)] { *result = body(); }});
    return !_asyncLaunch && *result ? **result : Result{};
  }
  void forward(std::string selector, std::function<void()> body) {
    forwardInvocation({std::move(selector), std::move(body)});
  }

  void forwardInvocation(Invocation invocation);
  std::string description() const;

 private:
  KYVAYOperation& _operation;
  bool _asyncLaunch = false;
};

// A unit of work that runs on a worker thread or at once in the caller's thread, ends once per launch, can be aborted,
// receives events in its own thread and tells observers how far it has come.
//
// Made with std::make_shared. Any thread may end, abort, mark, notify, send events and read the state; launching
// belongs to the thread that launches; runOperationWithTimeOut and the waits to the threads named at each.
// Lock order: the operation lock before the queue lock.
class KYVAYOperation : public std::enable_shared_from_this<KYVAYOperation> {
 public:
  KYVAYOperation() = default;
  KYVAYOperation(const KYVAYOperation&) = delete;
  KYVAYOperation& operator=(const KYVAYOperation&) = delete;
  virtual ~KYVAYOperation();

  // Launching.
  KYV_AYProxy& async();
  KYV_AYProxy& syncFor(KYVAYOperation* parent);
  KYV_AYProxy& synchronous();
  void resetOperation();

  KYVAYOperation* parentOperation() const { return _parentOperation; }
  KYVAYOperation* mainOperation() const { return _mainOperation; }
  std::thread::id operationThread() const { return _currentThread.load(); }
  std::thread::id baseThread() const { return _baseThread; }
  KYVAYOperation* currentChildOperation() const { return _currentChildOperation.load(); }
  // Launched asynchronously, or run as a child inside such a tree.
  bool isAsync() const { return _mainOperation != nullptr; }
  // What a subclass answers when its method keeps the thread's run loop turning until the operation ends.
  virtual bool isRunLoopBased() const { return false; }
  virtual std::string description() const;

  // The tree's lock; nothing where the tree has none.
  void lockOperation();
  void unlockOperation();

  void setOperationGroup(std::shared_ptr<AYGroup> group);
  std::shared_ptr<AYGroup> operationGroup() const;

  void markWithTag(std::int32_t tag, bool notify = true);
  std::int32_t currentMark() const { return _currentMark.load(); }

  void setInfo(Value info, std::string_view key);
  Value infoForKey(std::string_view key) const;
  virtual void removeInfoForKey(std::string_view key);

  // Ending.
  void endOperationWithError(const Error& error);
  bool hasOperationEnded() const { return _operationEnded.load(); }
  virtual void setError(const Error& error);
  virtual Error error() const;
  virtual void finalizeOperation() {}
  void postOperation();
  void setOperationCompanion(std::shared_ptr<AYOperationCompanion> companion);
  std::shared_ptr<AYOperationCompanion> operationCompanion() const;

  // Aborting.
  void abortOperation();
  void setCanAbortNow(bool canAbortNow);
  bool canAbortNow() const { return _canAbortNow.load(); }
  bool isAborting() const { return _inAbortProcess.load(); }
  virtual void operationWillAbort() {}

  // Events, handled in the thread that runs the operation.
  void sendEventToThread(const std::shared_ptr<KYVAYEvent>& event);
  // YES when handled. A subclass handles its own events and passes the others here.
  virtual bool handleEventInThread(const std::shared_ptr<KYVAYEvent>& event);

  // Notifications.
  virtual void notifyWithName(std::string_view name, const Dictionary& infos);
  virtual void handleNotificationOfChildOperation(KYVAYOperation& /*child*/, const Notification& /*notification*/) {}
  void setNotificationDelegate(AYNotificationDelegate* delegate) { _notificationDelegate = delegate; }
  AYNotificationDelegate* notificationDelegate() const { return _notificationDelegate; }
  void setSilent(bool silent) { _silent = silent; }
  bool isSilent() const { return _silent.load(); }
  virtual std::int64_t operationProgress() const { return 0; }
  virtual std::int64_t operationTotal() const { return 0; }

  // Waiting, in the thread that launched the operation asynchronously.
  void waitForOperationToEnd();
  void waitForOperationToEndInMode(std::string_view mode);
  // In the operation's method, on its thread: turns the run loop until the operation has ended, or until `seconds`
  // pass without a source (0: never).
  void runOperationWithTimeOut(std::uint32_t seconds);

  // The calling thread's current operation.
  static KYVAYOperation* currentOperation();
  // The main thread, once known; and the mode name offered to the host.
  static std::optional<std::thread::id> mainThread();
  static std::string operationRunLoopMode();
  // Per-thread set-up (a locale, a log context), run at the start of every worker and on the main thread when it
  // is recorded. None by default; a host installs it before its first operation.
  static void setCurrentThreadInitializer(std::function<void()> initializer);
  static void initCurrentThread();
  // Records the calling thread as the main thread and sets it up; the host calls it where the process starts.
  static void initMainThread();

  // The queue, for the host and its groups.
  static void lockOperations();
  static void unlockOperations();
  static void noLockForThread(std::thread::id thread);
  static void lockForAllThreads();
  // Either none stands for every group.
  static void unblockAllOperationsForGroup(const AYGroup* group);
  static void endAllPendingOperationsOfGroup(const AYGroup* group, const Error& error);

 private:
  friend class KYV_AYProxy;
  friend class OperationQueue;
  friend class KYV_AYOperationEndWaiter;

  KYVAYOperation* treeOwner();
  void runSynchronously(const Invocation& invocation);
  void startRun(const std::shared_ptr<RunLoop>& loop);
  void finishRun();
  void makeBaseThreadProxy();
  void deliverEvent(const std::shared_ptr<KYVAYEvent>& event);
  void handleEventRecursively(KYVAYOperation* target, const std::shared_ptr<KYVAYEvent>& event);
  void startAbortProcess();
  void abortNow();
  void postNotificationBaseThread(const Notification& notification);
  void stopOwnRunLoop();
  void noteRaisedException();
  void notifyMark(std::int32_t tag);

  std::unique_ptr<KYV_AYProxy> _asyncProxy;
  std::atomic<std::thread::id> _currentThread{};
  std::thread::id _baseThread{};
  KYVAYOperation* _parentOperation = nullptr;
  KYVAYOperation* _mainOperation = nullptr;
  std::atomic<KYVAYOperation*> _currentChildOperation{nullptr};
  std::unique_ptr<std::mutex> _operationLock;

  std::atomic<bool> _operationEnded{false};
  std::atomic<bool> _silent{false};
  std::atomic<bool> _canAbortNow{true};
  std::atomic<bool> _inAbortProcess{false};
  std::atomic<bool> _endDelivered{false};
  std::atomic<std::int32_t> _currentMark{0};
  AYNotificationDelegate* _notificationDelegate = nullptr;

  // Guards what follows. A leaf lock: nothing is called while it is held.
  mutable std::mutex _fieldsMutex;
  Error _error;
  std::shared_ptr<AYGroup> _group;
  std::shared_ptr<RunLoopProxy> _baseThreadProxy;
  std::shared_ptr<RunLoopProxy> _dispatchThreadProxy;
  std::shared_ptr<RunLoop> _operationRunLoop;
  std::shared_ptr<AYOperationCompanion> _companion;
  Dictionary _privateInfos;
};

}  // namespace conduit::async
