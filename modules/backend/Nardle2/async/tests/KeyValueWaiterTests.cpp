#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/Nardle2/async/KeyValueWaiter.h"
#include "kit/Fixtures.h"

namespace conduit::async {
namespace {

// A state that any thread may change.
class Status : public KeyValueObservable {
 public:
  Value valueForKey(std::string_view key) const override {
    const std::lock_guard lock(_mutex);
    return key == "state" ? _state : Value();
  }
  void set(Value state) {
    willChangeValueForKey("state");
    {
      const std::lock_guard lock(_mutex);
      _state = std::move(state);
    }
    didChangeValueForKey("state");
  }

 private:
  mutable std::mutex _mutex;
  Value _state;
};

// Once the calling thread's run loop turns, that is once the wait has begun, another thread makes the changes.
class LaterChanges {
 public:
  LaterChanges(Status& status, const std::vector<Value>& values) {
    RunLoop::current()->performAfter(0, {this, "start", [this, &status, values] {
                                           _changer = std::thread([&status, values] {
                                             for (const Value& value : values) status.set(value);
                                           });
                                         }});
  }
  ~LaterChanges() { _changer.join(); }

 private:
  std::thread _changer;
};

TEST(KeyValueWaiterTest, WaitsForAChangeFromAnotherThreadToReachTheValue) {
  Status status;
  status.set("ready");
  // The value it has at the start counts only once a change brings it; the thread that waits sleeps meanwhile.
  const LaterChanges changes(status, {"busy", "ready"});
  waitForKey(status, "state", "ready");
  EXPECT_EQ(status.valueForKey("state"), Value("ready"));
}

TEST(KeyValueWaiterTest, EndsOnAChangeToNoValueWhenWaitingForNone) {
  Status status;
  status.set("something");
  const LaterChanges changes(status, {"other", Value()});
  EXPECT_TRUE(waitForKey(status, "state", Value(), 10));
}

TEST(KeyValueWaiterTest, GivesUpAfterTheTimeOutEvenWhenTheValueIsThereAlready) {
  Status status;
  status.set("ready");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(waitForKey(status, "state", "ready", 1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(waitForKey(status, "state", "ready", 0));
}

TEST(KeyValueWaiterTest, WaitsForAChildProcessToExit) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  kyv_waitUntilExitInMode(child, DefaultRunLoopMode);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);        // Left for its owner to collect.
  kyv_waitUntilExitInMode(child, DefaultRunLoopMode);  // Gone altogether: at once.
}

}  // namespace
}  // namespace conduit::async
