#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "backend/Nardle2/async/PerformPool.h"
#include "backend/Nardle2/async/RunLoopProxy.h"
#include "kit/Fixtures.h"
#include "kit/LoopThread.h"

namespace conduit::async {
namespace {

using testing::ElementsAre;

// What the proxied calls did, from whichever thread.
struct Journal {
  std::mutex mutex;
  std::condition_variable changed;
  Names calls;
  std::thread::id lastThread;

  void add(std::string call) {
    const std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
    lastThread = std::this_thread::get_id();
    changed.notify_all();
  }
  std::size_t size() {
    const std::lock_guard lock(mutex);
    return calls.size();
  }
  // False if the calls have not come within ten seconds.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= count; });
  }
};

std::shared_ptr<IRLProxy> proxyTo(const std::shared_ptr<Journal>& journal, const kit::LoopThread& thread, bool wait) {
  return std::make_shared<IRLProxy>(journal, Names{CommonRunLoopModes}, thread.loop(), wait);
}

TEST(RunLoopProxyTest, RunsCallsInTheTargetThreadInOrderEachInAPoolOfItsOwn) {
  const kit::LoopThread target;
  const auto journal = std::make_shared<Journal>();
  const std::shared_ptr<IRLProxy> proxy = proxyTo(journal, target, false);
  for (const char* name : {"one", "two", "three"})
    proxy->forward(name, [journal, name] {
      performSelectorDelayed(journal.get(), "after", [journal, name] { journal->add(std::string(name) + " after"); });
      journal->add(name);
    });
  EXPECT_EQ(proxy->forward<int>("result", [] { return 7; }), 0);  // Not waiting: a default result at once.
  EXPECT_TRUE(journal->waitFor(6));
  EXPECT_THAT(journal->calls, ElementsAre("one", "one after", "two", "two after", "three", "three after"));
  EXPECT_EQ(journal->lastThread, target.id());
}

TEST(RunLoopProxyTest, AWaitingProxyGivesTheResultAndRunsAtOnceOnItsOwnThread) {
  const kit::LoopThread target;
  const auto journal = std::make_shared<Journal>();
  const std::shared_ptr<IRLProxy> waiting = proxyTo(journal, target, true);
  EXPECT_EQ(waiting->forward<std::thread::id>("thread", [] { return std::this_thread::get_id(); }), target.id());

  // From the target thread itself, ahead of what another proxy has queued there.
  const std::shared_ptr<IRLProxy> queued = proxyTo(journal, target, false);
  std::promise<void> done;
  queued->forward("outer", [&] {
    queued->forward("queued", [journal] { journal->add("queued"); });
    waiting->forward("at once", [journal] { journal->add("at once"); });
    done.set_value();
  });
  done.get_future().wait();
  EXPECT_TRUE(journal->waitFor(2));
  EXPECT_THAT(journal->calls, ElementsAre("at once", "queued"));
}

TEST(RunLoopProxyTest, GivesEachCallerOfAWaitingProxyItsOwnResult) {
  const kit::LoopThread target;
  const std::shared_ptr<IRLProxy> waiting = proxyTo(std::make_shared<Journal>(), target, true);
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  callers.reserve(8);
  for (int caller = 0; caller < 8; ++caller)
    callers.emplace_back([&, caller] {
      for (int call = 0; call < 50; ++call)
        if (waiting->forward<int>("echo", [=] { return caller * 1000 + call; }) != caller * 1000 + call) ++wrong;
    });
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong, 0);
}

TEST(RunLoopProxyTest, KeepsServingAfterACallRaises) {
  const kit::LoopThread target;
  const auto journal = std::make_shared<Journal>();
  const std::shared_ptr<IRLProxy> waiting = proxyTo(journal, target, true);
  EXPECT_EQ(waiting->forward<int>("raises", []() -> int { throw std::runtime_error("broken"); }), 0);
  const std::shared_ptr<IRLProxy> queued = proxyTo(journal, target, false);
  queued->forward("raises", [] { throw std::runtime_error("broken"); });
  queued->forward("next", [journal] { journal->add("next"); });
  EXPECT_TRUE(journal->waitFor(1));
}

TEST(RunLoopProxyTest, DropsWhatIsQueuedWhenItsTargetThreadEnds) {
  const auto journal = std::make_shared<Journal>();
  std::promise<std::shared_ptr<RunLoop>> started;
  std::promise<void> release;
  // Serves one call, then ends.
  std::thread target([&] {
    started.set_value(RunLoop::current());
    RunLoop::current()->runInMode(DefaultRunLoopMode, 1000, true);
  });
  auto proxy = std::make_shared<IRLProxy>(journal, Names{CommonRunLoopModes}, started.get_future().get(), false);
  proxy->forward("block", [future = release.get_future().share()] { future.wait(); });
  proxy->forward("never", [journal] { journal->add("never"); });
  proxy.reset();  // Released with calls queued, which keep it going as long as its thread might run them.
  release.set_value();
  target.join();
  EXPECT_EQ(journal->size(), 0u);
}

TEST(RunLoopProxyTest, RunsWhatWasQueuedBeforeItsRelease) {
  // The target is busy while the proxy goes, so the call is still queued then.
  const kit::LoopThread target;
  const auto journal = std::make_shared<Journal>();
  std::promise<void> release;
  {
    const std::shared_ptr<IRLProxy> blocker = proxyTo(journal, target, false);
    blocker->forward("block", [future = release.get_future().share()] { future.wait(); });
    blocker->forward("still runs", [journal] { journal->add("still runs"); });
  }
  release.set_value();
  EXPECT_TRUE(journal->waitFor(1));
}

TEST(RunLoopProxyTest, CancelsOnlyFromTheTargetThreadAndOnlyWithoutWaiting) {
  const kit::LoopThread target;
  const auto journal = std::make_shared<Journal>();
  const std::shared_ptr<IRLProxy> proxy = proxyTo(journal, target, false);
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  proxy->forward("block", [released] { released.wait(); });
  proxy->forward("kept", [journal] { journal->add("kept"); });
  proxy->cancelPerforms();  // From another thread: nothing.
  release.set_value();
  EXPECT_TRUE(journal->waitFor(1));

  std::promise<void> cancelled;
  proxy->forward("cancel", [&, proxy] {
    proxy->forward("dropped", [journal] { journal->add("dropped"); });
    proxy->cancelPerforms();
    cancelled.set_value();
  });
  cancelled.get_future().wait();
  const std::shared_ptr<IRLProxy> waiting = proxyTo(journal, target, true);
  waiting->forward("after", [journal] { journal->add("after"); });
  EXPECT_THAT(journal->calls, ElementsAre("kept", "after"));
}

TEST(RunLoopProxyTest, MadeOnTheMainThreadAProxyGoesToTheMainThread) {
  const kit::LoopThread other;
  const auto journal = std::make_shared<Journal>();
  const std::shared_ptr<RunLoopProxy> proxy = inLoop(journal, other.loop());
  EXPECT_FALSE(proxy->isAsynchronousProxy());
  EXPECT_TRUE(
      std::make_shared<IRLProxy>(journal, Names{CommonRunLoopModes}, other.loop(), false)->isAsynchronousProxy());
  std::thread([&] { proxy->forward("main", [journal] { journal->add("main"); }); }).join();
  EXPECT_TRUE(kit::runLoopUntil([&] { return journal->size() == 1; }));
  EXPECT_EQ(journal->lastThread, std::this_thread::get_id());
}

}  // namespace
}  // namespace conduit::async
