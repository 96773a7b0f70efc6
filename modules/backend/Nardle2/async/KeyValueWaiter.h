#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/KeyValueObserving.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"

namespace conduit::async {

// Keeps the calling thread's run loop turning until a change of one key of an object finds the expected value. The
// value the key has at the start does not count: only a change does. The change may come from any thread. The
// object must outlive the wait; the waiter belongs to the thread that waits.
class KYVKVOWaiter : public KeyValueObserver {
 public:
  // An absent expected value waits for a change that leaves the key without a value.
  KYVKVOWaiter(KeyValueObservable& object, std::string key, Value value)
      : _object(object), _key(std::move(key)), _value(std::move(value)) {}

  void wait();
  // False when the seconds, counted in whole wall-clock seconds, ran out first.
  bool waitWithTimeout(std::int32_t seconds);

  void observeValueForKeyPath(std::string_view keyPath, KeyValueObservable& object, const Dictionary& change,
                              void* context) override;

 private:
  void begin();
  void end();

  KeyValueObservable& _object;
  std::string _key;
  Value _value;
  std::atomic<bool> _continue{false};
  std::shared_ptr<RunLoop> _loop;
};

void waitForKey(KeyValueObservable& object, std::string_view key, const Value& expected);
bool waitForKey(KeyValueObservable& object, std::string_view key, const Value& expected, std::int32_t timeout);

// Turns the calling thread's run loop in the mode, a second at a time, until the child process has exited. It does
// not collect the child's status.
void kyv_waitUntilExitInMode(pid_t process, std::string_view mode);

}  // namespace conduit::async
