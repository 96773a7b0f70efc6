/*
 * Checks run loops, notifications and key-value observing, much of it across threads. Work reaches
 * a loop as a signalled source, a delayed call or a call for the main thread, and runInMode serves
 * it and tells by its result why it returned. The tests mostly run a loop made on a finished
 * thread, so that the main thread's own loop stays out of them. The observing tests check what an
 * observer is told and that removal is synchronised with a report in progress.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "kit/Fixtures.h"
#include "kit/LoopThread.h"
#include "platform/KeyValueObserving.h"
#include "platform/Notifications.h"
#include "platform/RunLoop.h"

namespace conduit {
namespace {

using Result = RunLoop::RunResult;
using testing::ElementsAre;

// The thread has ended before the loop is returned, and the shared pointer keeps the loop alive.
// The calling test is then the one that runs it. The join also makes the assignment to loop
// visible here.
std::shared_ptr<RunLoop> otherThreadsLoop() {
  std::shared_ptr<RunLoop> loop;
  std::thread([&] { loop = RunLoop::current(); }).join();
  return loop;
}

TEST(RunLoopTest, KeepsAStopOrASignalSentBeforeItRuns) {
  const std::shared_ptr<RunLoop> loop = otherThreadsLoop();
  loop->stop();
  // The long limit makes a lost stop show: the run would sleep instead of returning Stopped.
  EXPECT_EQ(loop->runInMode(DefaultRunLoopMode, 1000, true), Result::Stopped);

  int fired = 0;
  const auto source = std::make_shared<RunLoopSource>([&] { ++fired; });
  loop->addSource(source, DefaultRunLoopMode);
  source->signal();
  EXPECT_EQ(loop->runInMode(DefaultRunLoopMode, 1000, true), Result::HandledSource);
  EXPECT_EQ(fired, 1);
  // Served once only: with nothing left the run sleeps until its time is up.
  EXPECT_EQ(loop->runInMode(DefaultRunLoopMode, 0, true), Result::TimedOut);
  EXPECT_EQ(fired, 1);
}

TEST(RunLoopTest, WakesASleepingRunForASignalOrAStopFromAnotherThread) {
  // This is the test thread's own loop, which lives on after the test, so the source has to be
  // removed at the end.
  const std::shared_ptr<RunLoop> loop = RunLoop::current();
  const auto source = std::make_shared<RunLoopSource>([] {});
  loop->addSource(source, DefaultRunLoopMode);
  std::thread signaller([&] {
    // The signal comes before the wake-up. The other way round, the loop could wake, find nothing
    // to serve and go back to sleep.
    source->signal();
    loop->wakeUp();
  });
  // The other thread may act before this run sleeps or while it does. Both orders must give the
  // same result, because a signal sent early is kept.
  EXPECT_EQ(loop->runInMode(DefaultRunLoopMode, 1000, true), Result::HandledSource);
  signaller.join();
  std::thread stopper([&] { loop->stop(); });
  EXPECT_EQ(loop->runInMode(DefaultRunLoopMode, 1000, false), Result::Stopped);
  stopper.join();
  loop->removeSource(*source, DefaultRunLoopMode);
}

TEST(RunLoopTest, ServesASourceOnlyInItsModes) {
  const std::shared_ptr<RunLoop> loop = otherThreadsLoop();
  int fired = 0;
  const auto source = std::make_shared<RunLoopSource>([&] { ++fired; });
  loop->addSource(source, "OtherMode");
  source->signal();
  // A run in another mode neither serves the source nor uses up its signal, which the next run
  // still finds.
  EXPECT_EQ(loop->runInMode(DefaultRunLoopMode, 0, true), Result::TimedOut);
  EXPECT_EQ(loop->runInMode("OtherMode", 0, true), Result::HandledSource);
  EXPECT_EQ(fired, 1);

  // The common modes take in a mode once it is declared common.
  loop->performAfter(0, {nullptr, "late", [&] { ++fired; }}, {CommonRunLoopModes});
  // The call was queued for the common modes, and ThirdMode is not one of them yet.
  EXPECT_EQ(loop->runInMode("ThirdMode", 0, true), Result::TimedOut);
  // Called on the class and not on this loop, yet it must reach the call that already waits here.
  RunLoop::addCommonMode("ThirdMode");
  EXPECT_EQ(loop->runInMode("ThirdMode", 0, true), Result::HandledSource);
  EXPECT_EQ(fired, 2);
}

TEST(RunLoopTest, RunsDelayedCallsInTheirOrderAndCancelsThemByTargetAndName) {
  const std::shared_ptr<RunLoop> loop = otherThreadsLoop();
  Names calls;
  // Only the addresses matter: they serve as two distinct targets, although both values are 0.
  const int first = 0, second = 0;
  const auto record = [&](const char* name) { return [&calls, name] { calls.emplace_back(name); }; };
  loop->performAfter(0, {&first, "a", record("first a")});
  loop->performAfter(0, {&second, "a", record("second a")});
  loop->performAfter(0, {&first, "b", record("first b")});
  loop->performAfter(0, {&first, "c", record("first c")});
  // Target and name must both match, so the calls a and c of the same target stay queued.
  loop->cancelPerforms(&first, "b");
  // Each run serves one delayed call, so the loop repeats until a run times out with nothing left.
  while (loop->runInMode(DefaultRunLoopMode, 0, true) == Result::HandledSource) {
  }
  EXPECT_THAT(calls, ElementsAre("first a", "second a", "first c"));

  loop->performAfter(0, {&first, "a", record("again")});
  loop->performAfter(0, {&first, "b", record("again")});
  // Without a name, the calls of this target are cancelled whatever they are called.
  loop->cancelPerforms(&first);
  EXPECT_EQ(loop->runInMode(DefaultRunLoopMode, 0, true), Result::TimedOut);
}

TEST(RunLoopTest, WaitsForADelayedCallThatIsNotDueYet) {
  const std::shared_ptr<RunLoop> loop = otherThreadsLoop();
  bool fired = false;
  // Taken before the call is queued, so the measured time cannot be shorter than the delay. Only
  // the lower bound is checked, since a busy machine may be late.
  const auto start = std::chrono::steady_clock::now();
  loop->performAfter(0.05, {nullptr, "later", [&] { fired = true; }});
  EXPECT_EQ(loop->runInMode(DefaultRunLoopMode, 1000, true), Result::HandledSource);
  EXPECT_TRUE(fired);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(RunLoopTest, KeepsGoingWhenACallRaises) {
  const std::shared_ptr<RunLoop> loop = otherThreadsLoop();
  bool next = false;
  loop->performAfter(0, {nullptr, "raises", [] { throw std::runtime_error("broken"); }});
  loop->performAfter(0, {nullptr, "next", [&] { next = true; }});
  // The call that throws still counts as handled, and the exception does not leave the run. The
  // second call then takes a run of its own.
  EXPECT_EQ(loop->runInMode(DefaultRunLoopMode, 0, true), Result::HandledSource);
  EXPECT_EQ(loop->runInMode(DefaultRunLoopMode, 0, true), Result::HandledSource);
  EXPECT_TRUE(next);
}

TEST(RunLoopTest, PerformsOnTheMainThreadWithAndWithoutWaiting) {
  ASSERT_TRUE(RunLoop::isMainThread()) << "the tests run on the main thread";
  std::atomic<int> ran{0};
  performOnMainThread([&] { ++ran; }, true);  // On the main thread itself: at once.
  EXPECT_EQ(ran, 1);

  std::thread caller([&] {
    // Queued without waiting, and still run before the next one: when the waiting call returns,
    // both have counted, which with the direct call above makes 3.
    performOnMainThread([&] { ++ran; }, false);
    performOnMainThread([&] { ++ran; }, true);  // Returns once the main thread has run it.
    EXPECT_EQ(ran, 3);
  });
  // The main thread has to run its loop here. Joining the caller first would deadlock, because the
  // caller waits for a call that only this thread can run.
  EXPECT_TRUE(kit::runLoopUntil([&] { return ran == 3; }));
  caller.join();
}

TEST(NotificationCenterTest, DeliversByNameAndSenderUntilRemoved) {
  // This center is shared, so both observers are removed before seen, which they capture by
  // reference, goes out of scope.
  NotificationCenter& center = NotificationCenter::defaultCenter();
  const auto sender = std::make_shared<int>(1);
  const auto other = std::make_shared<int>(2);
  Names seen;
  // A null sender matches any sender, just as the empty name below matches any name.
  const auto byName = center.addObserver(
      "Changed", nullptr, [&](const Notification& n) { seen.push_back("name " + std::to_string(*n.object<int>())); });
  const auto bySender = center.addObserver("", sender.get(), [&](const Notification& n) {
    seen.push_back("sender " + n.name() + " " + std::string(*n.userInfo()["what"].text()));
  });
  center.post(Notification("Changed", sender, {{"what", "a"}}));
  center.post(Notification("Changed", other, {{"what", "b"}}));
  center.post(Notification("Other", sender, {{"what", "c"}}));
  center.removeObserver(byName);
  center.post(Notification("Changed", sender, {{"what", "d"}}));
  center.removeObserver(bySender);
  center.post(Notification("Changed", sender, {{"what", "e"}}));
  // Post a reaches both observers in the order they were added. Post b has another sender and post
  // c another name, so each reaches one. After the first removal d reaches only the sender's
  // observer, and e reaches nobody.
  EXPECT_THAT(seen, ElementsAre("name 1", "sender Changed a", "name 2", "sender Other c", "sender Changed d"));
}

class Counter : public KeyValueObservable {
 public:
  Value valueForKey(std::string_view key) const override { return key == "count" ? Value(_count) : Value(); }
  // The field changes between the two calls, so valueForKey still gives the old value during the
  // first and the new one during the second.
  void set(int count) {
    willChangeValueForKey("count");
    _count = count;
    didChangeValueForKey("count");
  }

 private:
  int _count = 0;
};

// Stores each report as text, such as "count 0 -> 3", because the change dictionary is only lent
// for the call.
class Recorder : public KeyValueObserver {
 public:
  void observeValueForKeyPath(std::string_view keyPath, KeyValueObservable&, const Dictionary& change, void*) override {
    changes.push_back(std::string(keyPath) + " " + change[KeyValueChangeOldKey].description() + " -> " +
                      change[KeyValueChangeNewKey].description());
  }
  Names changes;
};

TEST(KeyValueObservingTest, TellsObserversTheOldAndNewValuesOfTheirKey) {
  Counter counter;
  Recorder recorder;
  counter.addObserver(recorder, "count", KeyValueObservingOptionOld | KeyValueObservingOptionNew);
  counter.set(3);
  counter.set(4);
  counter.removeObserver(recorder, "count");
  counter.set(5);
  EXPECT_THAT(recorder.changes, ElementsAre("count 0 -> 3", "count 3 -> 4"));
}

// A waiter is removed and destroyed as soon as it has seen what it waited for, often while the thread that made the
// change is still inside the report.
TEST(KeyValueObservingTest, RemovingAnObserverWaitsForAReportThatAnotherThreadIsMaking) {
  // Holds its report open until the test releases it. Each promise can be fulfilled only once, so
  // a second report would throw.
  class Slow : public KeyValueObserver {
   public:
    void observeValueForKeyPath(std::string_view, KeyValueObservable&, const Dictionary&, void*) override {
      entered.set_value();
      release.get_future().wait();
      finished = true;
    }
    std::promise<void> entered, release;
    std::atomic<bool> finished = false;
  };
  Counter counter;
  Slow slow;
  counter.addObserver(slow, "count");
  std::thread changer([&] { counter.set(1); });
  // From here on the report is known to be in progress on the other thread.
  slow.entered.get_future().wait();
  // The release needs a thread of its own because the removal below blocks this one. The yield
  // only makes it likelier that the removal starts first; the check holds in either order.
  std::thread releaser([&] {
    std::this_thread::yield();
    slow.release.set_value();
  });
  // Must not return before the report has ended. Otherwise finished could still be false, and an
  // observer destroyed after its removal would still be in use.
  counter.removeObserver(slow, "count");
  EXPECT_TRUE(slow.finished);
  changer.join();
  releaser.join();
}

TEST(KeyValueObservingTest, AnObserverMayRemoveItselfFromInsideAReport) {
  class Once : public KeyValueObserver {
   public:
    void observeValueForKeyPath(std::string_view key, KeyValueObservable& object, const Dictionary&, void*) override {
      ++reports;
      // This removal runs on the reporting thread itself. If it waited for the report to end, as a
      // removal from another thread does, it would wait for itself for ever.
      object.removeObserver(*this, key);
    }
    int reports = 0;
  };
  Counter counter;
  Once once;
  counter.addObserver(once, "count");
  counter.set(1);
  counter.set(2);
  EXPECT_EQ(once.reports, 1);
}

}  // namespace
}  // namespace conduit
