/*
 * Calls made in one thread are carried into another thread's run loop and run there inside a
 * perform pool. IRLProxy appends each call to a mutex-guarded queue in a shared core and signals a
 * run-loop source, whose callback runs one call and signals again while others remain. A caller
 * that waits blocks until its own call has run or the target loop has been abandoned. The core can
 * outlive its proxy by holding a reference to itself until the queue is empty. IRLMainProxy has no
 * queue of its own and relies on performOnMainThread; the free functions at the end choose between
 * the two kinds.
 */
#include "backend/Nardle2/async/RunLoopProxy.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "backend/Nardle2/async/PerformPool.h"
#include "backend/support/Log.h"

namespace conduit::async {
namespace {

// Rethrows to find out the type. The pointer must not be null, as rethrowing a null one is
// undefined.
std::string exceptionText(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Tells one waiting caller that its own call has run.
struct Completion {
  std::mutex mutex;
  std::condition_variable condition;
  bool done = false;

  void signal() {
    const std::lock_guard lock(mutex);
    done = true;
    condition.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    // Testing the flag covers a signal that came before the wait as well as a spurious wake-up.
    condition.wait(lock, [&] { return done; });
  }
};

}  // namespace

RunLoopProxy::RunLoopProxy(std::shared_ptr<void> original, bool wait)
    : _original(original.get()), _weakOriginal(original), _owned(std::move(original)), _wait(wait) {}

// Asking to retain again works only while something else still keeps the object alive; otherwise
// the lock gives null and the proxy owns nothing.
void RunLoopProxy::setProxyShouldRetainOriginalObject(bool retains) {
  if (!retains)
    _owned.reset();
  else if (!_owned)
    _owned = _weakOriginal.lock();
}

// What the run-loop source works on. It outlives the proxy while calls queued before its release have not run.
struct IRLProxy::Core {
  struct Item {
    Invocation invocation;
    std::shared_ptr<Completion> completion;  // For a caller that waits.
  };

  // Guards the queue, the scheduled flag and the two references kept until drained. The other
  // fields are set in the proxy's constructor and only read afterwards.
  std::mutex mutex;
  std::deque<Item> performs;
  std::shared_ptr<RunLoop> loop;
  Names modes;
  std::shared_ptr<RunLoopSource> source;
  bool scheduled = false;
  bool wait = false;
  std::string original;
  // A deliberate cycle, made by the proxy's destructor when calls remain: the source holds the
  // core weakly and would otherwise find it gone. performNext or abandon breaks it.
  std::shared_ptr<Core> keptUntilDrained;
  std::shared_ptr<void> ownedUntilDrained;

  // The caller holds the mutex, here as well as for unschedule and signal.
  void scheduleIfNecessary() {
    if (scheduled) return;
    scheduled = true;
    for (const std::string& mode : modes) loop->addSource(source, mode);
  }
  void unschedule() {
    scheduled = false;
    for (const std::string& mode : modes) loop->removeSource(*source, mode);
  }
  void signal() {
    source->signal();
    loop->wakeUp();
  }

  void fire();
  void performNext();
  // Its target thread has ended: what is still queued can never run.
  void abandon() {
    std::deque<Item> dropped;
    // Declared outside the locked block, so that the last reference to the core goes after the
    // mutex is released; otherwise the mutex would be destroyed while held.
    std::shared_ptr<Core> self;
    {
      const std::lock_guard lock(mutex);
      dropped = std::exchange(performs, {});
      scheduled = false;
      ownedUntilDrained.reset();
      self = std::move(keptUntilDrained);
    }
    // A caller that waits is let go, without a result.
    for (const Item& item : dropped)
      if (item.completion) item.completion->signal();
  }
};

void IRLProxy::Core::fire() {
  // The pool goes after performNext has returned, so a waiting caller may be let go before the
  // calls that its own call delayed have run.
  const AYPerformPool pool;
  performNext();
}

void IRLProxy::Core::performNext() {
  std::unique_lock lock(mutex);
  if (performs.empty()) return;
  Item item = std::move(performs.front());
  performs.pop_front();
  // The call runs without the lock, so it can itself forward to this proxy or cancel its calls;
  // the mutex is not recursive.
  lock.unlock();

  QVL_LOG(wait ? "Performing [%@ %s] (sync)" : "Performing [%@ %s] (async)", original, item.invocation.selector);
  try {
    item.invocation.body();
  } catch (...) {
    QVL_LOG(wait ? "Exception while performing synchronous perform %s:\n%@"
                 : "Exception while performing asynchronous perform %s:\n%@",
            item.invocation.selector, exceptionText(std::current_exception()));
  }
  // Reached after an exception too, so a failing call never leaves its caller blocked.
  if (item.completion) item.completion->signal();

  lock.lock();
  // With three calls queued, the first firing runs one, sees two left and signals; the third sees
  // none left and does not signal.
  if (!performs.empty()) {
    scheduleIfNecessary();
    signal();
  } else if (keptUntilDrained) {
    unschedule();
    ownedUntilDrained.reset();
    // Last use of this core: the source's callback holds its own reference for the length of the firing.
    std::shared_ptr<Core> self = std::move(keptUntilDrained);
    // The lock must be released before self goes at the end of this block, since that may destroy
    // the core and its mutex.
    lock.unlock();
  }
}

IRLProxy::IRLProxy(std::shared_ptr<void> original, Names modes, std::shared_ptr<RunLoop> runLoop, bool wait)
    : RunLoopProxy(std::move(original), wait), _core(std::make_shared<Core>()) {
  _core->loop = std::move(runLoop);
  _core->modes = std::move(modes);
  _core->wait = wait;
  _core->original = describeAddress(_original);
  // The core owns the source, so a strong reference in the callbacks would keep both alive for
  // good.
  const std::weak_ptr<Core> weak = _core;
  _core->source = std::make_shared<RunLoopSource>(
      [weak] {
        if (const std::shared_ptr<Core> core = weak.lock()) core->fire();
      },
      [weak] {
        if (const std::shared_ptr<Core> core = weak.lock()) core->abandon();
      });
  const std::lock_guard lock(_core->mutex);
  _core->scheduleIfNecessary();
}

IRLProxy::~IRLProxy() {
  const std::lock_guard lock(_core->mutex);
  if (_core->performs.empty()) {
    _core->unschedule();
    return;
  }
  // A notification queued for another thread must still reach it.
  _core->keptUntilDrained = _core;
  // Null when the proxy was told not to retain its object; the remaining calls then run without
  // keeping it alive.
  _core->ownedUntilDrained = takeOwnedObject();
}

void IRLProxy::forwardInvocation(Invocation invocation) {
  Core& core = *_core;
  if (!_wait) {
    const std::lock_guard lock(core.mutex);
    // cancelPerforms or an earlier abandon may have left the source unscheduled. The call is
    // queued before the signal, so that the firing finds it.
    core.scheduleIfNecessary();
    core.performs.push_back({std::move(invocation), nullptr});
    core.signal();
    // A thread that turns its loop until some flag is set gets back to its test.
    core.loop->stop();
    return;
  }
  // Waiting here would block the very thread that has to run the call. It runs directly instead,
  // ahead of anything queued, and an exception goes straight to the caller.
  if (RunLoop::current() == core.loop) return invocation.body();
  auto completion = std::make_shared<Completion>();
  {
    const std::lock_guard lock(core.mutex);
    core.scheduleIfNecessary();
    core.performs.push_back({std::move(invocation), completion});
    core.signal();
  }
  // Waits with the core's mutex released, as performNext needs it to take the call.
  completion->wait();
}

void IRLProxy::cancelPerforms() {
  // Clearing the queue signals no completion, so on a proxy that waits it would leave callers
  // blocked.
  if (_wait || RunLoop::current() != _core->loop) return;
  const std::lock_guard lock(_core->mutex);
  if (!_core->performs.empty()) {
    QVL_LOG("Cancelling %i performs for %@", _core->performs.size(), _core->original);
    _core->performs.clear();
  }
  _core->unschedule();
}

std::string IRLProxy::description() const {
  return formatText("%@ in runloop %@ in modes %@ (wait:%@)", _core->original, describeAddress(_core->loop.get()),
                    _core->modes, _wait ? "YES" : "NO");
}

IRLMainProxy::IRLMainProxy(std::shared_ptr<void> original, Names modes, bool wait)
    : RunLoopProxy(std::move(original), wait), _modes(std::move(modes)) {}

void IRLMainProxy::forwardInvocation(Invocation invocation) {
  performOnMainThread(
      [invocation = std::move(invocation)] {
        // The exception is held until the pool has gone, so the delayed calls still run, and run
        // outside any unwinding, before it is passed on.
        std::exception_ptr raised;
        {
          const AYPerformPool pool;
          try {
            invocation.body();
          } catch (...) {
            raised = std::current_exception();
          }
        }
        if (raised) std::rethrow_exception(raised);
      },
      _wait, _modes);
}

std::string IRLMainProxy::description() const {
  return formatText("Proxy to %@ in main thread", describeAddress(_original));
}

std::shared_ptr<RunLoopProxy> inLoop(std::shared_ptr<void> object, const std::shared_ptr<RunLoop>& runLoop, bool wait) {
  return inLoop(std::move(object), runLoop, {CommonRunLoopModes}, wait);
}

std::shared_ptr<RunLoopProxy> inLoop(std::shared_ptr<void> object, const std::shared_ptr<RunLoop>& runLoop, Names modes,
                                     bool wait) {
  if (RunLoop::isMainThread()) return inMainLoopModes(std::move(object), std::move(modes), wait);
  return std::make_shared<IRLProxy>(std::move(object), std::move(modes), runLoop, wait);
}

std::shared_ptr<RunLoopProxy> inMainLoopWait(std::shared_ptr<void> object, bool wait) {
  return inMainLoopModes(std::move(object), {CommonRunLoopModes}, wait);
}

std::shared_ptr<RunLoopProxy> inMainLoopModes(std::shared_ptr<void> object, Names modes, bool wait) {
  return std::make_shared<IRLMainProxy>(std::move(object), std::move(modes), wait);
}

}  // namespace conduit::async
