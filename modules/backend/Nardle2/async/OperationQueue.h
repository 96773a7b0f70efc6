#pragma once

#include <functional>
#include <memory>

#include "backend/Nardle2/async/Invocation.h"

namespace conduit::async {

class KYVAYOperation;

// A call waiting for a worker; it keeps its operation alive meanwhile.
struct QueuedCall {
  std::shared_ptr<KYVAYOperation> operation;
  Invocation invocation;
};

// The process-wide queue of asynchronous calls and its workers: up to 15 threads, each waiting up to 20 seconds for
// the next call before it ends. Workers are detached and the queue is never destroyed, so the process may exit
// while idle workers wait.
class OperationQueue {
 public:
  static void pushInvocation(QueuedCall call);
  // With the queue lock held: takes the operation's first queued call, else its first blocked one.
  static bool popOperation(const KYVAYOperation& operation);
  // What the calling thread does once it has released the queue lock: ends and notifications may not run under it.
  static void afterUnlock(std::function<void()> action);
  static void setCurrentOperation(KYVAYOperation* operation);
  static KYVAYOperation* currentOperation();

 private:
  friend class KYVAYOperation;
  static void launchOneThread();
  static void workerThread(const std::function<void()>& counted);
  static bool lockWaitingForOperation();
  static bool dispatchNextOperationInQueue();
  static void run(QueuedCall call);
  static void endPendingOperations();
};

}  // namespace conduit::async
