/*
 * Lets a thread sleep until there is work for it, then runs that work one item at a time,
 * signalled sources before delayed calls. Scheduling, waking and stopping set a flag under the
 * loop's mutex before notifying, and a run tests those flags before it sleeps. Callbacks run with
 * the mutex released, so they may schedule, stop or run the same loop again; nested runs stack
 * their modes. The common modes are shared by all loops under a mutex of their own, which is taken
 * while a loop's mutex is held, so the reverse order must not be introduced.
 */
#include "platform/RunLoop.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <future>

#include "platform/SystemLog.h"

namespace conduit::inline platform {
namespace {

// Common modes and the main loop outlive every static object: worker threads may still use them while the process
// exits.
struct CommonModes {
  std::mutex mutex;
  NameSet modes{DefaultRunLoopMode};
};

CommonModes& commonModes() {
  static auto* const modes = new CommonModes;
  return *modes;
}

// An entry scheduled in CommonRunLoopModes is served in any mode of the set; one scheduled in the
// default mode is served only by a run in that very mode.
bool servesIn(std::string_view scheduledMode, std::string_view runningMode) {
  if (scheduledMode == runningMode) return true;
  if (scheduledMode != CommonRunLoopModes) return false;
  CommonModes& common = commonModes();
  const std::lock_guard lock(common.mutex);
  return common.modes.contains(runningMode);
}

bool servesIn(const Names& scheduledModes, std::string_view runningMode) {
  return std::any_of(scheduledModes.begin(), scheduledModes.end(),
                     [&](const std::string& mode) { return servesIn(mode, runningMode); });
}

// A loop's callbacks are the callers' code: what they throw must not unwind through the thread that runs the loop.
void runGuarded(const std::function<void()>& body, std::string_view what) {
  try {
    body();
  } catch (const std::exception& exception) {
    platformLog("run loop: %@ raised %@", what, exception.what());
  } catch (...) {
    platformLog("run loop: %@ raised an unknown exception", what);
  }
}

std::chrono::steady_clock::duration toDuration(double seconds) {
  // Beyond a few centuries the clock would overflow; nobody waits that long.
  constexpr double longest = 1e10;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::clamp(seconds, 0.0, longest)));
}

}  // namespace

// On Linux the thread id of a process's first thread equals the process id.
bool RunLoop::isMainThread() { return syscall(SYS_gettid) == getpid(); }

std::shared_ptr<RunLoop> RunLoop::main() {
  static auto* const loop = new std::shared_ptr<RunLoop>(std::make_shared<RunLoop>());
  return *loop;
}

namespace {

// A thread's own loop, which goes out of work when the thread ends, whoever still holds it.
struct ThreadLoop {
  const std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
  ~ThreadLoop() { loop->invalidate(); }
};

}  // namespace

std::shared_ptr<RunLoop> RunLoop::current() {
  // Tested first, so that the main loop never gets a ThreadLoop, whose destructor would invalidate
  // it while other threads still post to it.
  if (isMainThread()) return main();
  thread_local const ThreadLoop own;
  return own.loop;
}

void RunLoop::invalidate() {
  std::vector<Scheduled> sources;
  std::vector<Pending> pending;
  {
    // The lists are emptied under the lock, but the cancel callbacks run after it is released,
    // since one that calls back into this loop would otherwise deadlock.
    const std::lock_guard lock(_mutex);
    sources = std::exchange(_sources, {});
    pending = std::exchange(_pending, {});
  }
  for (const Scheduled& scheduled : sources)
    if (scheduled.source->_cancel) runGuarded(scheduled.source->_cancel, "cancelling a source");
}

void RunLoop::addCommonMode(std::string_view mode) {
  CommonModes& common = commonModes();
  const std::lock_guard lock(common.mutex);
  common.modes.emplace(mode);
}

RunLoop::RunResult RunLoop::runInMode(std::string_view mode, double seconds, bool returnAfterSourceHandled) {
  const Clock::time_point deadline = Clock::now() + toDuration(seconds);
  std::unique_lock lock(_mutex);
  // A stop left over from before is used up here, before anything is served and before the mode is
  // pushed.
  if (std::exchange(_stopRequested, false)) return RunResult::Stopped;
  _runningModes.emplace_back(mode);
  RunResult result = RunResult::TimedOut;
  for (;;) {
    // Work comes before the deadline test, so a run of 0 seconds still serves one item that is
    // ready. A delayed call counts as a handled source too.
    if (serveOne(lock, mode) && returnAfterSourceHandled) {
      result = RunResult::HandledSource;
      break;
    }
    // Clearing the request lets it end this run alone; an outer run goes on.
    if (std::exchange(_stopRequested, false)) {
      result = RunResult::Stopped;
      break;
    }
    if (Clock::now() >= deadline) break;
    const std::optional<Clock::time_point> fire = nextFire(mode);
    const Clock::time_point until = fire ? std::min(*fire, deadline) : deadline;
    // Each pass serves one item. If two sources were signalled before a single wakeUp, the second
    // is still waiting when _woken has been cleared, and without this test it would sleep until
    // the deadline. Overdue calls need no such test, as their past fire time ends the wait at
    // once.
    const bool signalled = std::any_of(_sources.begin(), _sources.end(), [&](const Scheduled& scheduled) {
      return scheduled.source->_signalled.load() && servesIn(scheduled.mode, mode);
    });
    // The predicate catches a notification sent before the wait began, for instance by a callback
    // that ran while the lock was released.
    if (!signalled) _wake.wait_until(lock, until, [&] { return _woken || _stopRequested; });
    _woken = false;
  }
  _runningModes.pop_back();
  return result;
}

bool RunLoop::serveOne(std::unique_lock<std::mutex>& lock, std::string_view mode) {
  if (const std::shared_ptr<RunLoopSource> source = takeSignalledSource(mode)) {
    // The shared pointer keeps the source alive even if its callback removes it from the loop.
    lock.unlock();
    runGuarded(source->_perform, "a source");
    lock.lock();
    return true;
  }
  if (std::optional<DelayedCall> call = takeDueCall(mode, Clock::now())) {
    lock.unlock();
    runGuarded(call->body, call->name);
    lock.lock();
    return true;
  }
  return false;
}

std::shared_ptr<RunLoopSource> RunLoop::takeSignalledSource(std::string_view mode) {
  // Round robin, so that a source that signals itself again cannot starve the others.
  const std::size_t count = _sources.size();
  for (std::size_t step = 0; step < count; ++step) {
    // _nextSource may lie past the end, after a removal or after serving the last entry; the
    // remainder wraps it. With 3 sources and _nextSource 2 the order is 2, 0, 1.
    const std::size_t index = (_nextSource + step) % count;
    const Scheduled& scheduled = _sources[index];
    // The mode is tested first because the exchange clears the signal: a source of another mode
    // must keep its own. Clearing before the callback runs means a signal sent during it earns
    // another turn.
    if (!servesIn(scheduled.mode, mode) || !scheduled.source->_signalled.exchange(false)) continue;
    _nextSource = index + 1;
    return scheduled.source;
  }
  return nullptr;
}

std::optional<DelayedCall> RunLoop::takeDueCall(std::string_view mode, Clock::time_point now) {
  auto due = _pending.end();
  for (auto pending = _pending.begin(); pending != _pending.end(); ++pending) {
    if (pending->fireAt > now || !servesIn(pending->modes, mode)) continue;
    // Calls due at the same instant run in the order they were scheduled.
    if (due == _pending.end() || std::tie(pending->fireAt, pending->order) < std::tie(due->fireAt, due->order))
      due = pending;
  }
  if (due == _pending.end()) return std::nullopt;
  DelayedCall call = std::move(due->call);
  _pending.erase(due);
  return call;
}

std::optional<RunLoop::Clock::time_point> RunLoop::nextFire(std::string_view mode) const {
  std::optional<Clock::time_point> first;
  // Calls of other modes must not count: once overdue, they would keep ending the wait of a run
  // that cannot make them.
  for (const Pending& pending : _pending)
    if (servesIn(pending.modes, mode) && (!first || pending.fireAt < *first)) first = pending.fireAt;
  return first;
}

std::optional<std::string> RunLoop::currentMode() const {
  const std::lock_guard lock(_mutex);
  if (_runningModes.empty()) return std::nullopt;
  return _runningModes.back();
}

void RunLoop::stop() {
  const std::lock_guard lock(_mutex);
  _stopRequested = true;
  _wake.notify_all();
}

void RunLoop::wakeUp() {
  const std::lock_guard lock(_mutex);
  _woken = true;
  _wake.notify_all();
}

void RunLoop::addSource(const std::shared_ptr<RunLoopSource>& source, std::string_view mode) {
  const std::lock_guard lock(_mutex);
  const bool scheduled = std::any_of(_sources.begin(), _sources.end(), [&](const Scheduled& entry) {
    return entry.source == source && entry.mode == mode;
  });
  if (!scheduled) _sources.push_back({source, std::string(mode)});
  // Wakes the loop even for a duplicate, as the source may have been signalled before it was
  // added.
  _woken = true;
  _wake.notify_all();
}

void RunLoop::removeSource(const RunLoopSource& source, std::string_view mode) {
  const std::lock_guard lock(_mutex);
  std::erase_if(_sources, [&](const Scheduled& entry) { return entry.source.get() == &source && entry.mode == mode; });
}

void RunLoop::performAfter(double seconds, DelayedCall call, Names modes) {
  const std::lock_guard lock(_mutex);
  _pending.push_back({Clock::now() + toDuration(seconds), _order++, std::move(call), std::move(modes)});
  // A run asleep for 10 seconds must wake to learn of a call due in 1, and then shortens its wait.
  _woken = true;
  _wake.notify_all();
}

void RunLoop::cancelPerforms(const void* target, std::optional<std::string_view> name) {
  const std::lock_guard lock(_mutex);
  // A call already taken out to run is no longer in the list and is not stopped.
  std::erase_if(_pending, [&](const Pending& pending) {
    return pending.call.target == target && (!name || pending.call.name == *name);
  });
}

void performOnMainThread(std::function<void()> call, bool wait, Names modes) {
  // Queueing here would deadlock: the thread that has to make the call would be the one waiting
  // for it.
  if (wait && RunLoop::isMainThread()) return call();
  const std::shared_ptr<RunLoop> main = RunLoop::main();
  if (!wait) return main->performAfter(0, {nullptr, "main thread call", std::move(call)}, std::move(modes));

  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  main->performAfter(0,
                     {nullptr, "main thread call",
                      [call = std::move(call), done] {
                        try {
                          call();
                          done->set_value();
                        } catch (...) {
                          // The waiting thread receives the exception from get(); throwing it on
                          // lets runGuarded log it as well.
                          done->set_exception(std::current_exception());
                          throw;
                        }
                      }},
                     std::move(modes));
  finished.get();
}

}  // namespace conduit::inline platform
