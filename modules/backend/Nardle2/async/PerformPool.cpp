/*
 * Calls that a thread puts off wait in thread-local lists until that thread's outermost pool is
 * destroyed, then run on the same thread. Making a pool pushes a shared entry on the thread's
 * stack, and destroying it takes the entry off; the removal that empties the stack starts the
 * passes over the lists. All state is per thread, so no lock is needed. pushStack and popStack
 * swap that whole state for an empty one and back, and so must be paired on one thread. Without a
 * pool, delaying and cancelling both go to the current run loop.
 */
#include "backend/Nardle2/async/PerformPool.h"

#include <algorithm>
#include <exception>
#include <sstream>
#include <thread>
#include <vector>

#include "backend/support/Log.h"
#include "platform/RunLoop.h"

namespace conduit::async {

// Shared by the pool object and its thread's stack, so that either can outlast the other. A
// disabled entry tells the destructor that the stack has already dealt with it.
struct AYPerformPool::Entry {
  bool disabled = false;
  std::thread::id thread = std::this_thread::get_id();
};

namespace {

using Pools = std::vector<std::shared_ptr<AYPerformPool::Entry>>;
using Performs = std::vector<AYPerform>;

// What a thread keeps for its pools. Absent lists and stacks are told apart from empty ones, as the logs do.
struct ThreadPerforms {
  std::optional<Pools> stack;
  std::optional<Performs> soon;
  std::optional<Performs> late;
  // The three saved lists move in step: pushStack adds one element to each and popStack takes one
  // from each.
  std::optional<std::vector<Pools>> savedStacks;
  std::optional<std::vector<Performs>> savedSoon;
  std::optional<std::vector<Performs>> savedLate;
};

ThreadPerforms& threadPerforms() {
  thread_local ThreadPerforms performs;
  return performs;
}

Pools& poolStack() {
  ThreadPerforms& performs = threadPerforms();
  if (!performs.stack) performs.stack.emplace();
  return *performs.stack;
}

// Only looks, and so never creates the stack the way poolStack does.
bool hasPool() {
  const ThreadPerforms& performs = threadPerforms();
  return performs.stack && !performs.stack->empty();
}

// Exceptions are logged and swallowed, so that one failing call does not stop those after it. They
// must not escape either: this runs under a pool's destructor, where a leaving exception would end
// the process.
void processPerformsInArray(const Performs& performs) {
  for (const AYPerform& perform : performs) {
    QVL_LOG("Performing %@", perform);
    try {
      perform.doPerform();
    } catch (const std::exception& exception) {
      QVL_LOG("Uncatched exception raised when performing delayed %@:\n%@", perform, exception.what());
    } catch (...) {
      QVL_LOG("Uncatched exception raised when performing delayed %@:\n%@", perform, "unknown exception");
    }
  }
}

// Runs what the thread delayed, pass after pass: a call may delay others, which then run in the next pass. Each pass
// runs inside a pool of its own, so that what it delays waits for the pass to end.
void processAllPerforms() {
  ThreadPerforms& performs = threadPerforms();
  for (;;) {
    // Both lists are moved out before anything runs, so a call that delays another appends to a
    // fresh list and not to the one being iterated. If A delays B, the first pass runs A and the
    // second runs B.
    std::optional<Performs> soon = std::exchange(performs.soon, std::nullopt);
    std::optional<Performs> late = std::exchange(performs.late, std::nullopt);
    if (!soon && !late) return;
    // A bare entry instead of a pool object: taking it off does not start processAllPerforms
    // again, and while it lies on the stack, a pool made and destroyed inside a call is not the
    // outermost one.
    const auto pass = std::make_shared<AYPerformPool::Entry>();
    poolStack().push_back(pass);
    if (soon) processPerformsInArray(*soon);
    if (late) processPerformsInArray(*late);
    Pools& stack = poolStack();
    // Removed by value rather than from the top, so the right entry goes even if a call has left
    // others above it.
    std::erase(stack, pass);
  }
}

std::string threadText(std::thread::id thread) {
  std::ostringstream text;
  text << thread;
  return text.str();
}

}  // namespace

std::string AYPerform::description() const {
  return formatText("[%@ %s] (delayed)", describeAddress(_target), _selector);
}

AYPerformPool::AYPerformPool() : _entry(std::make_shared<Entry>()) { poolStack().push_back(_entry); }

AYPerformPool::~AYPerformPool() {
  if (_entry->disabled) return;
  if (_entry->thread != std::this_thread::get_id()) {
    // Another thread's pools and delayed calls are not ours to run; the owner's stack keeps the pool, and the owner
    // meets it as one released out of order.
    QVL_LOG("%@ is release in thread %@ while it should only be used in thread %@", describeAddress(this),
            threadText(std::this_thread::get_id()), threadText(_entry->thread));
    return;
  }
  Pools& stack = poolStack();
  // The search comes first because the loop below pops until it meets this entry; were the entry
  // missing, it would run off an empty stack.
  const auto position = std::find(stack.begin(), stack.end(), _entry);
  if (stack.empty() || position == stack.end()) {
    QVL_LOG("Pool unstacked while it was never stacked");
    return;
  }
  // With a stack of A, B, C, destroying A disables and pops C, then B, and leaves A for the common
  // path below. The destructors of B and C later return at their first test.
  if (stack.back() != _entry) {
    QVL_LOG("Perform pools unstacked in the wrong order");
    // The newer pools are treated as released already; their creators will only free them.
    while (stack.back() != _entry) {
      stack.back()->disabled = true;
      stack.pop_back();
    }
  }
  _entry->disabled = true;
  stack.pop_back();
  // With A and B stacked, destroying B runs nothing; destroying A then runs what was delayed under
  // both.
  if (stack.empty()) processAllPerforms();
}

int AYPerformPool::performPoolStackCount() {
  const ThreadPerforms& performs = threadPerforms();
  return performs.stack ? static_cast<int>(performs.stack->size()) : 0;
}

void AYPerformPool::pushStack() {
  ThreadPerforms& performs = threadPerforms();
  if (!performs.savedStacks) performs.savedStacks.emplace();
  if (!performs.savedSoon) performs.savedSoon.emplace();
  if (!performs.savedLate) performs.savedLate.emplace();
  // The stack is copied but its entries are shared, so a pool made before the push is found again
  // once popStack has restored the list. An absent list is saved as an empty one and comes back
  // present.
  performs.savedStacks->push_back(performs.stack.value_or(Pools{}));
  Performs soon = performs.soon.value_or(Performs{});
  Performs late = performs.late.value_or(Performs{});
  QVL_LOG("Stacking perform pools (%i performs pending):\nLate:\n%@\nSoon:\n%@", soon.size() + late.size(), late, soon);
  performs.savedSoon->push_back(std::move(soon));
  performs.savedLate->push_back(std::move(late));
  performs.stack.reset();
  performs.soon.reset();
  performs.late.reset();
}

namespace {

// Gives nothing when no level is saved, which popStack logs as an unpaired call.
template <class T>
std::optional<T> popLast(std::optional<std::vector<T>>& saved) {
  if (!saved || saved->empty()) return std::nullopt;
  T last = std::move(saved->back());
  saved->pop_back();
  return last;
}

}  // namespace

void AYPerformPool::popStack() {
  QVL_LOG("Unstacking perform pools");
  ThreadPerforms& performs = threadPerforms();
  if (performs.stack) {
    if (!performs.stack->empty()) QVL_LOG("Some perform pools were not pop'ed at the right time");
    // Their creators will only free them.
    for (const std::shared_ptr<Entry>& pool : *performs.stack) pool->disabled = true;
    performs.stack.reset();
  }
  if (std::optional<Pools> stack = popLast(performs.savedStacks))
    performs.stack = std::move(stack);
  else
    QVL_LOG("Trying to unstack pool stacks while there is no more pool stacks");
  if (std::optional<Performs> soon = popLast(performs.savedSoon))
    performs.soon = std::move(soon);
  else
    QVL_LOG("Trying to unstack pool stacks while there were no soon performs stacked");
  if (std::optional<Performs> late = popLast(performs.savedLate))
    performs.late = std::move(late);
  else
    QVL_LOG("Trying to unstack pool stacks while there were no late performs stacked");
}

// The target is a bare pointer, used here for matching and logging; the call itself must keep
// alive whatever it works on, or be withdrawn before that goes.
void performSelectorDelayed(const void* target, std::string selector, std::function<void()> call, bool soon) {
  if (hasPool()) {
    ThreadPerforms& performs = threadPerforms();
    std::optional<Performs>& list = soon ? performs.soon : performs.late;
    if (!list) list.emplace();
    list->emplace_back(target, std::move(selector), std::move(call));
    return;
  }
  QVL_LOG("No perform pool registered. Performing [%@ %s] after delay 0 in runloop", describeAddress(target), selector);
  const std::shared_ptr<RunLoop> loop = RunLoop::current();
  const std::optional<std::string> mode = loop->currentMode();
  // A loop that is turning gets the call in its present mode; one that is not has no mode yet, and
  // the common modes are used.
  loop->performAfter(0, {target, std::move(selector), std::move(call)},
                     {mode.value_or(std::string(CommonRunLoopModes))});
}

namespace {

// Reaches only what is still in the list: calls that a running pass has already moved out, or that
// pushStack has set aside, are not withdrawn.
void cancelInPerforms(std::optional<Performs>& performs, const void* target, std::optional<std::string_view> selector) {
  if (!performs) return;
  std::erase_if(*performs, [&](const AYPerform& perform) { return perform.matchTarget(target, selector); });
}

}  // namespace

void cancelDelayedPerformWithTarget(const void* target, std::optional<std::string_view> selector) {
  if (hasPool()) {
    ThreadPerforms& performs = threadPerforms();
    cancelInPerforms(performs.soon, target, selector);
    cancelInPerforms(performs.late, target, selector);
    return;
  }
  QVL_LOG("Cancelling delayed perform from runloop for [%@ %s]", describeAddress(target),
          selector.value_or("ALL_SELECTORS"));
  RunLoop::current()->cancelPerforms(target, selector);
}

}  // namespace conduit::async
