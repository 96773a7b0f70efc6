#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backend/Nardle2/async/Invocation.h"
#include "platform/Names.h"
#include "platform/RunLoop.h"

namespace conduit::async {

// Stands for an object in another thread: every call forwarded to it runs in that thread's run loop, inside a perform
// pool of its own, so that what the call delays runs right after it there. A proxy that waits returns once the call
// has run; one that does not wait returns at once. Any thread may forward calls.
class RunLoopProxy {
 public:
  RunLoopProxy(std::shared_ptr<void> original, bool wait);
  RunLoopProxy(const RunLoopProxy&) = delete;
  RunLoopProxy& operator=(const RunLoopProxy&) = delete;
  virtual ~RunLoopProxy() = default;

  virtual void forwardInvocation(Invocation invocation) = 0;
  // Drops the calls not yet run; only the target thread can, and only on a proxy that does not wait.
  virtual void cancelPerforms() = 0;
  virtual bool isAsynchronousProxy() const { return false; }
  virtual std::string description() const = 0;

  // The call's result when the proxy waits; otherwise, and when the call raised, a default result.
  template <class Result>
  Result forward(std::string selector, std::function<Result()> body) {
    auto result = std::make_shared<std::optional<Result>>();
    forwardInvocation({std::move(selector), [result, body = std::move(body)] { *result = body(); }});
    return _wait && *result ? **result : Result{};
  }
  void forward(std::string selector, std::function<void()> body) {
    forwardInvocation({std::move(selector), std::move(body)});
  }

  const void* originalObject() const { return _original; }
  bool waits() const { return _wait; }
  // Whether the proxy keeps the object alive. When it does not, it must not outlive the object.
  void setProxyShouldRetainOriginalObject(bool retains);

 protected:
  std::shared_ptr<void> takeOwnedObject() { return std::move(_owned); }

  const void* _original;
  std::weak_ptr<void> _weakOriginal;
  std::shared_ptr<void> _owned;
  const bool _wait;
};

// Feeds a run-loop source of its own in the target loop, one call per firing, so that other sources of a busy loop
// still run between its calls. Calls queued before the proxy is released still run.
class IRLProxy : public RunLoopProxy {
 public:
  IRLProxy(std::shared_ptr<void> original, Names modes, std::shared_ptr<RunLoop> runLoop, bool wait);
  ~IRLProxy() override;

  void forwardInvocation(Invocation invocation) override;
  void cancelPerforms() override;
  bool isAsynchronousProxy() const override { return true; }
  std::string description() const override;

 private:
  struct Core;
  std::shared_ptr<Core> _core;
};

// Hands each call to the main thread's loop.
class IRLMainProxy : public RunLoopProxy {
 public:
  IRLMainProxy(std::shared_ptr<void> original, Names modes, bool wait);

  void forwardInvocation(Invocation invocation) override;
  void cancelPerforms() override {}
  std::string description() const override;

 private:
  Names _modes;
};

// Default modes: the common ones. Made on the main thread, each of these gives a main-thread proxy, whatever loop
// was named.
std::shared_ptr<RunLoopProxy> inLoop(std::shared_ptr<void> object, const std::shared_ptr<RunLoop>& runLoop,
                                     bool wait = false);
std::shared_ptr<RunLoopProxy> inLoop(std::shared_ptr<void> object, const std::shared_ptr<RunLoop>& runLoop, Names modes,
                                     bool wait);
std::shared_ptr<RunLoopProxy> inMainLoopWait(std::shared_ptr<void> object, bool wait);
std::shared_ptr<RunLoopProxy> inMainLoopModes(std::shared_ptr<void> object, Names modes, bool wait);

}  // namespace conduit::async
