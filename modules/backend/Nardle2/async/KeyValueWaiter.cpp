/*
 * Blocks a thread while its run loop keeps serving sources, until a key changes to a value or a
 * child process exits. The waiter registers as an observer and turns the loop; the observer
 * callback clears the shared flag, then stops and wakes that loop, from whichever thread made the
 * change.
 */
#include "backend/Nardle2/async/KeyValueWaiter.h"

#include <sys/wait.h>

#include <ctime>

namespace conduit::async {
namespace {

constexpr double untilNextSource = 10000.0;

bool isRunning(pid_t process) {
  siginfo_t info{};
  // WNOWAIT leaves the child's status for its owner to collect.
  if (waitid(P_PID, static_cast<id_t>(process), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  // With WNOHANG, a child that has not exited leaves si_pid at the zero set above. A failed waitid
  // counts as not running, so that the wait ends.
  return info.si_pid == 0;
}

}  // namespace

void KYVKVOWaiter::begin() {
  _loop = RunLoop::current();
  _continue = true;
  _object.addObserver(*this, _key, KeyValueObservingOptionNew);
}

void KYVKVOWaiter::end() { _object.removeObserver(*this, _key); }

void KYVKVOWaiter::wait() {
  begin();
  while (_continue) _loop->runInMode(DefaultRunLoopMode, untilNextSource, true);
  end();
}

bool KYVKVOWaiter::waitWithTimeout(std::int32_t seconds) {
  begin();
  std::time_t noted = std::time(nullptr);
  while (_continue) {
    _loop->runInMode(DefaultRunLoopMode, seconds, true);
    if (!_continue) break;
    const std::time_t now = std::time(nullptr);
    // An unrelated source may end a turn early. Of 10 seconds, a turn of 3 leaves 7, and `noted`
    // moves on so that those 3 are not subtracted again.
    const std::time_t remaining = seconds - (now - noted);
    if (remaining <= 0) break;
    seconds = static_cast<std::int32_t>(remaining);
    noted = now;
  }
  end();
  return !_continue;
}

void KYVKVOWaiter::observeValueForKeyPath(std::string_view keyPath, KeyValueObservable& object,
                                          const Dictionary& /*change*/, void* /*context*/) {
  if (&object != &_object || keyPath != _key) return;
  const Value value = _object.valueForKey(_key);
  // A null counts as no value, but only where the expected value is absent.
  const bool bothAbsent = (value.isAbsent() || value.isNull()) && _value.isAbsent();
  if (!bothAbsent && !(value == _value)) return;
  _continue = false;
  // The change may come from another thread: it is the waiting thread's loop that must notice.
  _loop->stop();
  _loop->wakeUp();
}

void waitForKey(KeyValueObservable& object, std::string_view key, const Value& expected) {
  KYVKVOWaiter(object, std::string(key), expected).wait();
}

bool waitForKey(KeyValueObservable& object, std::string_view key, const Value& expected, std::int32_t timeout) {
  return KYVKVOWaiter(object, std::string(key), expected).waitWithTimeout(timeout);
}

void kyv_waitUntilExitInMode(pid_t process, std::string_view mode) {
  const std::shared_ptr<RunLoop> loop = RunLoop::current();
  while (isRunning(process)) loop->runInMode(mode, 1.0, true);
}

}  // namespace conduit::async
