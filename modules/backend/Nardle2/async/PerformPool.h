#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace conduit::async {

// One call that a thread makes once its current unit of work is over.
class AYPerform {
 public:
  AYPerform(const void* target, std::string selector, std::function<void()> call)
      : _target(target), _selector(std::move(selector)), _call(std::move(call)) {}

  // Without a selector, every call of the target matches.
  bool matchTarget(const void* target, std::optional<std::string_view> selector) const {
    return target == _target && (!selector || *selector == _selector);
  }
  void doPerform() const { _call(); }
  std::string description() const;

  const void* target() const { return _target; }
  const std::string& selector() const { return _selector; }

 private:
  const void* _target;
  std::string _selector;
  std::function<void()> _call;
};

// Marks a unit of work in the thread that makes it. Pools nest; when the outermost one goes, the calls delayed under
// any of them run, the "soon" ones first, each kind in the order delayed, pass after pass until none is left.
// A pool belongs to its thread: it is made and destroyed there, as a local variable.
class AYPerformPool {
 public:
  AYPerformPool();
  AYPerformPool(const AYPerformPool&) = delete;
  AYPerformPool& operator=(const AYPerformPool&) = delete;
  ~AYPerformPool();

  // Pools of the calling thread's current level.
  static int performPoolStackCount();
  // Sets the calling thread's pools and delayed calls aside, and brings them back. Pools made in between form a
  // level of their own.
  static void pushStack();
  static void popStack();

  struct Entry;

 private:
  std::shared_ptr<Entry> _entry;
};

// Runs the call once the calling thread's outermost pool goes; a thread without a pool makes it from its run loop,
// after no delay, whenever that loop runs. The same call delayed twice runs twice.
void performSelectorDelayed(const void* target, std::string selector, std::function<void()> call, bool soon = true);
// Withdraws the calling thread's delayed calls of the target, or only those of that selector.
void cancelDelayedPerformWithTarget(const void* target, std::optional<std::string_view> selector = std::nullopt);

}  // namespace conduit::async
