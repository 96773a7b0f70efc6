#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/RunLoop.h"

namespace conduit::kit {

// A thread that does nothing but turn its run loop, until the object goes.
class LoopThread {
 public:
  LoopThread() {
    std::promise<std::shared_ptr<RunLoop>> started;
    std::future<std::shared_ptr<RunLoop>> loop = started.get_future();
    _thread = std::thread([this, &started] {
      const std::shared_ptr<RunLoop> own = RunLoop::current();
      started.set_value(own);
      while (!_quit) own->runInMode(DefaultRunLoopMode, 1000, true);
    });
    _loop = loop.get();
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;
  ~LoopThread() {
    _quit = true;
    _loop->stop();
    _thread.join();
  }

  const std::shared_ptr<RunLoop>& loop() const { return _loop; }
  std::thread::id id() const { return _thread.get_id(); }

 private:
  std::atomic<bool> _quit{false};
  std::shared_ptr<RunLoop> _loop;
  std::thread _thread;
};

// Turns the calling thread's run loop until the condition holds; false if it still does not after ten seconds, so
// that a broken wake-up fails the test instead of hanging it.
inline bool runLoopUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const std::shared_ptr<RunLoop> loop = RunLoop::current();
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    loop->runInMode(DefaultRunLoopMode, 10, true);
  }
  return true;
}

}  // namespace conduit::kit
