#include <memory>
#include <thread>

#include "backend/Nardle2/async/PerformPool.h"
#include "kit/Fixtures.h"
#include "platform/RunLoop.h"

namespace conduit::async {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Records the calls it is asked to delay, by name.
struct Journal {
  Names calls;
  void delay(const std::string& name, bool soon = true) {
    performSelectorDelayed(
        this, name, [this, name] { calls.push_back(name); }, soon);
  }
};

TEST(PerformPoolTest, RunsWhenTheOutermostPoolGoesSoonCallsFirst) {
  Journal journal;
  {
    const AYPerformPool outer;
    journal.delay("late 1", false);
    {
      const AYPerformPool inner;
      EXPECT_EQ(AYPerformPool::performPoolStackCount(), 2);
      journal.delay("soon 1");
      journal.delay("late 2", false);
    }
    EXPECT_THAT(journal.calls, IsEmpty());
    journal.delay("soon 2");
  }
  EXPECT_THAT(journal.calls, ElementsAre("soon 1", "soon 2", "late 1", "late 2"));
  EXPECT_EQ(AYPerformPool::performPoolStackCount(), 0);
}

TEST(PerformPoolTest, LeavesAPoolReleasedOnAnotherThreadToItsOwnThread) {
  const kit::CapturedLog log;
  Journal journal;
  {
    const AYPerformPool outer;
    auto inner = std::make_unique<AYPerformPool>();
    journal.delay("delayed");
    std::thread([&] { inner.reset(); }).join();
    EXPECT_TRUE(log.contains("while it should only be used in thread"));
    EXPECT_EQ(AYPerformPool::performPoolStackCount(), 2);
  }
  EXPECT_TRUE(log.contains("Perform pools unstacked in the wrong order"));
  EXPECT_THAT(journal.calls, ElementsAre("delayed"));
  EXPECT_EQ(AYPerformPool::performPoolStackCount(), 0);
}

TEST(PerformPoolTest, RunsWhatDelayedCallsDelayBeforeTheReleaseReturnsWithoutGrowingTheStack) {
  // A call that delays itself again and again must not recurse: it runs in passes, each inside a fresh pool.
  int remaining = 100000;
  int poolsSeen = 0;
  std::function<void()> again = [&] {
    poolsSeen = std::max(poolsSeen, AYPerformPool::performPoolStackCount());
    if (--remaining > 0) performSelectorDelayed(&remaining, "again", again);
  };
  {
    const AYPerformPool pool;
    performSelectorDelayed(&remaining, "again", again);
  }
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(poolsSeen, 1);
}

TEST(PerformPoolTest, CancelsByTargetAndSelector) {
  Journal journal, other;
  {
    const AYPerformPool pool;
    journal.delay("a");
    journal.delay("b", false);
    journal.delay("a");
    other.delay("a");
    cancelDelayedPerformWithTarget(&journal, "a");
  }
  EXPECT_THAT(journal.calls, ElementsAre("b"));
  EXPECT_THAT(other.calls, ElementsAre("a"));

  journal.calls.clear();
  {
    const AYPerformPool pool;
    journal.delay("a");
    journal.delay("b", false);
    cancelDelayedPerformWithTarget(&journal);
  }
  EXPECT_THAT(journal.calls, IsEmpty());
}

TEST(PerformPoolTest, ReleasingTheOuterPoolFirstRunsEverythingAndTheInnerOneThenOnlyGoes) {
  Journal journal;
  auto outer = std::make_unique<AYPerformPool>();
  auto inner = std::make_unique<AYPerformPool>();
  journal.delay("under inner");
  outer.reset();
  EXPECT_THAT(journal.calls, ElementsAre("under inner"));
  EXPECT_EQ(AYPerformPool::performPoolStackCount(), 0);
  inner.reset();
  EXPECT_THAT(journal.calls, ElementsAre("under inner"));
}

TEST(PerformPoolTest, WithoutAPoolRunsFromTheRunLoopOnlyWhenItRuns) {
  std::thread([] {
    Journal journal;
    journal.delay("from the loop");
    journal.delay("cancelled");
    cancelDelayedPerformWithTarget(&journal, "cancelled");
    EXPECT_THAT(journal.calls, IsEmpty());
    RunLoop::current()->runInMode(DefaultRunLoopMode, 0, false);
    EXPECT_THAT(journal.calls, ElementsAre("from the loop"));
  }).join();
}

TEST(PerformPoolTest, SetsLevelsAsideAndBringsThemBack) {
  Journal journal;
  {
    const AYPerformPool outer;
    journal.delay("outer level");
    AYPerformPool::pushStack();
    EXPECT_EQ(AYPerformPool::performPoolStackCount(), 0);
    {
      const AYPerformPool own;
      journal.delay("own level");
    }
    EXPECT_THAT(journal.calls, ElementsAre("own level"));
    cancelDelayedPerformWithTarget(&journal);  // Calls set aside are out of its reach.
    AYPerformPool::popStack();
    EXPECT_EQ(AYPerformPool::performPoolStackCount(), 1);
  }
  EXPECT_THAT(journal.calls, ElementsAre("own level", "outer level"));
}

}  // namespace
}  // namespace conduit::async
