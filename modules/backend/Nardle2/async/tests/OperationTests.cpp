/*
 * Operations are launched on real worker threads and checked for where they run, how they end,
 * which error they keep and which notifications they send. Helper classes count the framework's
 * callbacks, turn a run loop until an event comes, or hold calls back as a group. Tests mostly
 * wait with waitForOperationToEnd in the launching thread, or turn the main loop until the
 * expected notifications have come. Workers are shared by the whole process, so the tests about
 * process exit and worker set-up run in a child process. The last test covers the mapping of
 * stream errors.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/Nardle2/async/Operation.h"
#include "backend/Nardle2/async/StreamError.h"
#include "backend/Nardle2/async/Timer.h"
#include "backend/support/ErrorDomains.h"
#include "kit/Fixtures.h"
#include "kit/LoopThread.h"
#include "platform/Exception.h"

namespace conduit::async {
namespace {

using testing::ElementsAre;

// Bounds the waits on other threads, so that a failure shows as a failed expectation instead of a
// hang. A wait that succeeds returns as soon as its condition holds.
constexpr auto patience = std::chrono::seconds(10);

// A gate that threads wait at until it opens.
class Gate {
 public:
  void open() {
    const std::lock_guard lock(_mutex);
    _open = true;
    _changed.notify_all();
  }
  // False when the time ran out. A thread that comes after the opening passes at once, because the
  // flag stays set.
  bool wait() {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, patience, [&] { return _open; });
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _open = false;
};

// Counts what the framework does to an operation.
class Probe : public KYVAYOperation {
 public:
  // Replaces the base version without calling it, so tests see just the count. It is atomic
  // because a worker may write it while the test thread exists beside it.
  void finalizeOperation() override { ++finalized; }
  void handleNotificationOfChildOperation(KYVAYOperation&, const Notification& notification) override {
    childNotifications.push_back(notification.name());
  }
  std::atomic<int> finalized{0};
  // Not guarded by a lock; tests read it after the operation has ended.
  Names childNotifications;
};

// Run-loop based: its method turns the loop until someone ends it. It lets an abort through on its own event.
class Looping : public Probe, public AYOperationCompanion {
 public:
  bool isRunLoopBased() const override { return true; }
  // Events are compared by pointer, so a test must send the very object held in finish or
  // allowAbort. Other events go on to the base class.
  bool handleEventInThread(const std::shared_ptr<KYVAYEvent>& event) override {
    eventThreads.push_back(std::this_thread::get_id());
    if (event == finish) return endOperationWithError({}), true;
    if (event == allowAbort) return setCanAbortNow(true), true;
    return KYVAYOperation::handleEventInThread(event);
  }
  void postOperationForOperation(KYVAYOperation&) override { ++companions; }
  void loop() { runOperationWithTimeOut(0); }

  const std::shared_ptr<KYVAYEvent> finish = KYVAYEvent::eventWithDomain("Test", 1);
  const std::shared_ptr<KYVAYEvent> allowAbort = KYVAYEvent::eventWithDomain("Test", 2);
  std::vector<std::thread::id> eventThreads;
  std::atomic<int> companions{0};
};

// Holds its operations back until it is opened, and records what it let through.
class Door : public AYGroup {
 public:
  bool operationShouldBeLaunchedNow(KYVAYOperation& operation) override {
    const std::lock_guard lock(mutex);
    // Setting an error before returning false makes this a refusal with a reason; without one the
    // operation is merely held back. A refusal applies even when the door is open.
    if (refuseWith) operation.setError(refuseWith);
    if (!open || refuseWith) {
      ++heldBack;
      changed.notify_all();
      return false;
    }
    launched.push_back(&operation);
    return true;
  }
  void operationHasEnded(KYVAYOperation&) override {}
  // The count is of refusals, not of operations: one that is asked about twice counts twice. At
  // least that many are awaited, as further attempts may slip in.
  bool waitUntilHeldBack(int times) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, patience, [&] { return heldBack >= times; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  int heldBack = 0;
  bool open = false;
  Error refuseWith;
  // Bare pointers, used only for comparison with operations that the test itself keeps alive.
  std::vector<KYVAYOperation*> launched;
};

// The notifications of one operation that reach the main thread's observers.
class Observed {
 public:
  explicit Observed(const KYVAYOperation& operation) {
    _token = NotificationCenter::defaultCenter().addObserver("", &operation, [this](const Notification& n) {
      const std::lock_guard lock(_mutex);
      const Value& tag = n.userInfo()[AYMarkTagKey];
      // A notification that carries a tag is recorded as text such as "mark -3", one without a tag
      // under its own name, so a single list shows the order of both.
      _seen.push_back(tag.isPresent() ? "mark " + std::to_string(tag.intValue()) : n.name());
      _threads.push_back(std::this_thread::get_id());
    });
  }
  // The observer's callback uses this object, so it has to be gone before the members are
  // destroyed.
  ~Observed() { NotificationCenter::defaultCenter().removeObserver(_token); }
  // Returns a copy made under the lock, so a caller can compare it while more notifications
  // arrive.
  Names seen() const {
    const std::lock_guard lock(_mutex);
    return _seen;
  }
  std::vector<std::thread::id> threads() const {
    const std::lock_guard lock(_mutex);
    return _threads;
  }

 private:
  mutable std::mutex _mutex;
  Names _seen;
  std::vector<std::thread::id> _threads;
  NotificationCenter::Token _token;
};

void launchLoop(const std::shared_ptr<Looping>& operation) {
  // The lambda holds the operation as well, so it lives for as long as the call does.
  operation->async().forward("loop", [operation] { operation->loop(); });
}

TEST(OperationTest, RunsOnAWorkerAndTellsTheLaunchingThreadHowFarItCame) {
  const auto operation = std::make_shared<Probe>();
  const Observed observed(*operation);
  std::thread::id ranOn;
  // The body returns 7 but the launch gives 0: an asynchronous forward does not wait and returns a
  // default result.
  EXPECT_EQ(operation->async().forward<int>("work",
                                            [&] {
                                              ranOn = std::this_thread::get_id();
                                              return 7;
                                            }),
            0);
  operation->waitForOperationToEnd();
  EXPECT_TRUE(operation->hasOperationEnded());
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_FALSE(operation->error());
  EXPECT_EQ(operation->finalized, 1);
  // Delivery goes through this thread's run loop, so the loop has to turn until all three have
  // arrived.
  EXPECT_TRUE(kit::runLoopUntil([&] { return observed.seen().size() == 3; }));
  EXPECT_THAT(observed.seen(), ElementsAre("mark -3", "mark -2", KYVAYOperationEndedNotification));
  for (const std::thread::id thread : observed.threads()) EXPECT_EQ(thread, std::this_thread::get_id());
  // Ended and delivered: a second wait returns at once.
  operation->waitForOperationToEnd();
}

TEST(OperationTest, DeliversTheEndIntoALaunchingThreadThatIsNotTheMainOne) {
  // The worker lets go of its proxy to the launching thread right after the end; the end must still get there.
  std::promise<bool> waited;
  // The future allows a bounded wait for the launcher, which join alone does not.
  std::future<bool> result = waited.get_future();
  std::thread launcher([&] {
    // Whether the proxy goes before the end is delivered depends on timing, so one round could
    // pass by luck.
    for (int round = 0; round < 20; ++round) {
      const auto operation = std::make_shared<Probe>();
      operation->async().forward("work", [] {});
      operation->waitForOperationToEnd();
    }
    waited.set_value(true);
  });
  ASSERT_EQ(result.wait_for(patience), std::future_status::ready);
  launcher.join();
}

TEST(OperationTest, RunsSynchronouslyAsAChildOfTheThreadsCurrentOperation) {
  const auto child = std::make_shared<Probe>();
  // Unlike an asynchronous launch, this returns the body's own 7, and the operation is the current
  // one only while the body runs.
  EXPECT_EQ(child->synchronous().forward<int>("top",
                                              [&] {
                                                EXPECT_EQ(KYVAYOperation::currentOperation(), child.get());
                                                return 7;
                                              }),
            7);
  EXPECT_EQ(child->parentOperation(), nullptr);
  EXPECT_FALSE(child->isAsync());
  EXPECT_EQ(KYVAYOperation::currentOperation(), nullptr);
  EXPECT_FALSE(child->hasOperationEnded());  // The framework never ends a synchronous run.

  const auto parent = std::make_shared<Probe>();
  std::thread::id worker, childThread;
  KYVAYOperation* currentChild = nullptr;
  parent->async().forward("parent", [&] {
    worker = std::this_thread::get_id();
    // The same child now runs inside a worker's operation. It stays on that worker's thread, gains
    // a parent and counts as asynchronous, although it is again launched synchronously.
    child->synchronous().forward("child", [&] {
      childThread = child->operationThread();
      currentChild = parent->currentChildOperation();
      // Of this mark and the end that follows, only the mark may show up in the parent's list.
      child->markWithTag(5);
      child->endOperationWithError({});
    });
  });
  parent->waitForOperationToEnd();
  EXPECT_EQ(childThread, worker);
  EXPECT_EQ(currentChild, child.get());
  EXPECT_EQ(child->parentOperation(), parent.get());
  EXPECT_TRUE(child->isAsync());
  // A child's notifications go to its parent; its end is not one of them.
  EXPECT_THAT(parent->childNotifications, ElementsAre(KYVAYMarkNotification));
}

TEST(OperationTest, AnOperationWhoseMethodRaisesEndsWithTheGenericError) {
  const auto ordinary = std::make_shared<Probe>();
  ordinary->async().forward("raises", [] { throw std::runtime_error("broken"); });
  ordinary->waitForOperationToEnd();
  EXPECT_EQ(ordinary->error().domain(), KYVGenericErrorDomain);
  EXPECT_EQ(ordinary->error().code(), 12000);

  const auto looping = std::make_shared<Looping>();
  // A looping operation is normally ended from outside its method; this shows that an exception
  // ends it too, so the wait below returns.
  looping->async().forward("raises", [] { throw Exception(InvalidArgumentException, "broken"); });
  looping->waitForOperationToEnd();
  EXPECT_EQ(looping->error().code(), 12000);

  const auto synchronous = std::make_shared<Probe>();
  // Here the exception does not reach the caller either: the result is the default 0, the error is
  // set, and the operation still does not count as ended.
  EXPECT_EQ(synchronous->synchronous().forward<int>("raises", []() -> int { throw std::runtime_error("x"); }), 0);
  EXPECT_EQ(synchronous->error().code(), 12000);
  EXPECT_FALSE(synchronous->hasOperationEnded());
}

TEST(OperationTest, TakesEventsIntoTheThreadOfASynchronousRunWithoutParent) {
  // As the sync thread waits for the engine: its own loop turns until a callback from another thread ends it.
  const auto inThread = [](std::thread::id& runThread, std::vector<std::thread::id>& eventThreads) {
    const auto operation = std::make_shared<Looping>();
    std::thread sender;
    operation->synchronous().forward("pull", [&] {
      // The event may be sent before the loop has started to turn, so the test also fails if an
      // early event is lost.
      sender = std::thread([operation] { operation->sendEventToThread(operation->finish); });
      operation->loop();
    });
    sender.join();
    runThread = std::this_thread::get_id();
    // Copied after the run has returned, so no handler is still adding to it.
    eventThreads = operation->eventThreads;
    EXPECT_TRUE(operation->hasOperationEnded());
  };
  std::thread::id runThread;
  std::vector<std::thread::id> eventThreads;
  inThread(runThread, eventThreads);  // On the main thread.
  EXPECT_THAT(eventThreads, ElementsAre(runThread));
  // Repeated on a plain thread, whose run loop is not the main one. The expected single entry is
  // the running thread, not the sender.
  std::thread([&] { inThread(runThread, eventThreads); }).join();
  EXPECT_THAT(eventThreads, ElementsAre(runThread));
}

TEST(OperationTest, AnEndFromAnotherThreadWakesTheLoopOfTheOperation) {
  // No event is involved here: the end is called directly in the other thread, and that call alone
  // has to wake the sleeping loop.
  const auto operation = std::make_shared<Looping>();
  std::thread ender;
  operation->synchronous().forward("pull", [&] {
    // Once the loop turns, another thread ends the operation while the loop sleeps.
    RunLoop::current()->performAfter(
        0, {nullptr, "start", [&] { ender = std::thread([operation] { operation->endOperationWithError({}); }); }});
    operation->loop();
  });
  // The thread has certainly been started by now, since nothing else ends the loop that forward
  // waited for.
  ender.join();
  EXPECT_TRUE(operation->hasOperationEnded());
}

TEST(OperationTest, AbortingAQueuedCallEndsItWithoutErrorFinalisationOrCompanion) {
  const auto door = std::make_shared<Door>();
  const auto operation = std::make_shared<Looping>();
  // The operation is its own companion, through a pointer that shares its ownership. The last line
  // of the test takes it away again, so that no reference to itself can keep it alive.
  operation->setOperationCompanion(std::shared_ptr<AYOperationCompanion>(operation, operation.get()));
  operation->setOperationGroup(door);
  const Observed observed(*operation);
  launchLoop(operation);
  // Two notifications show that the call was tried and held back, so the abort meets a waiting
  // call and not a running one.
  EXPECT_TRUE(kit::runLoopUntil([&] { return observed.seen().size() == 2; }));
  operation->abortOperation();
  operation->waitForOperationToEnd();
  EXPECT_TRUE(operation->hasOperationEnded());
  // A call that never ran leaves no abort error, unlike the running operation in the next test.
  EXPECT_FALSE(operation->error());
  EXPECT_EQ(operation->finalized, 0);
  EXPECT_EQ(operation->companions, 0);
  EXPECT_THAT(observed.seen(), ElementsAre("mark -3", "mark -4", KYVAYOperationEndedNotification));
  operation->setOperationCompanion(nullptr);
}

TEST(OperationTest, AbortWaitsWhileTheOperationCannotAbortAndThenEndsWithTheAbortError) {
  const kit::CapturedLog log;
  const auto operation = std::make_shared<Looping>();
  Gate started;
  operation->async().forward("loop", [&] {
    // Set before the gate opens, so both aborts are sure to come while aborting is not allowed.
    operation->setCanAbortNow(false);
    started.open();
    operation->loop();
  });
  ASSERT_TRUE(started.wait());
  operation->abortOperation();
  operation->abortOperation();  // Sent again; ignored once the abort process is under way.
  // Handled in the operation's own thread, where it allows aborting; the abort held back until
  // then can go through and end the loop.
  operation->sendEventToThread(operation->allowAbort);
  operation->waitForOperationToEnd();
  EXPECT_EQ(operation->error(), sharedAbortError());
  EXPECT_EQ(operation->finalized, 0);
  // The end alone would not prove that the abort was put off; the log line does.
  EXPECT_TRUE(log.contains("has to wait for operation to really end"));
}

TEST(OperationTest, AbortEndsTheDeepestRunningChildOnly) {
  const auto parent = std::make_shared<Looping>();
  const auto child = std::make_shared<Looping>();
  Gate started;
  Error childError;
  parent->async().forward("parent", [&] {
    child->synchronous().forward("child", [&] {
      // Opened inside the child, so the abort finds both operations running.
      started.open();
      child->loop();
    });
    // Reached once the child's loop has ended. The parent then carries on and ends itself without
    // error, and its single finalisation shows that the abort did not touch it.
    childError = child->error();
    parent->endOperationWithError({});
  });
  ASSERT_TRUE(started.wait());
  parent->abortOperation();
  parent->waitForOperationToEnd();
  EXPECT_EQ(childError, sharedAbortError());
  EXPECT_FALSE(parent->error());
  EXPECT_EQ(parent->finalized, 1);
}

TEST(OperationTest, NeverRunsMoreThanFifteenWorkersAndServesTheRestAsTheyFree) {
  Gate release;
  std::mutex mutex;
  int running = 0, most = 0;
  // Five more than there can be workers, so some calls must wait for a thread to become free.
  std::vector<std::shared_ptr<Probe>> operations(20);
  for (auto& operation : operations) {
    operation = std::make_shared<Probe>();
    operation->async().forward("work", [&] {
      {
        const std::lock_guard lock(mutex);
        most = std::max(most, ++running);
        // Each running call holds its thread until fifteen run at once. With fewer workers the
        // gate stays shut and the waits fail; a sixteenth running beside them would raise the
        // maximum.
        if (most == 15) release.open();
      }
      // Waits without the mutex, as the other calls need it to count themselves.
      EXPECT_TRUE(release.wait());
      const std::lock_guard lock(mutex);
      --running;
    });
  }
  for (auto& operation : operations) operation->waitForOperationToEnd();
  EXPECT_EQ(most, 15);
}

TEST(OperationTest, HoldsBackWhatItsGroupRefusesUntilUnblocked) {
  const auto door = std::make_shared<Door>();
  const auto first = std::make_shared<Probe>(), second = std::make_shared<Probe>();
  const Observed observed(*first);
  for (const auto& operation : {first, second}) {
    operation->setOperationGroup(door);
    operation->async().forward("work", [] {});
  }
  ASSERT_TRUE(door->waitUntilHeldBack(2));
  KYVAYOperation::unblockAllOperationsForGroup(door.get());  // Still closed: held back again, marked once.
  // Two operations refused twice each make four refusals.
  ASSERT_TRUE(door->waitUntilHeldBack(4));
  // Still two after the second refusal: being held back again adds no further mark.
  EXPECT_TRUE(kit::runLoopUntil([&] { return observed.seen().size() == 2; }));
  {
    const std::lock_guard lock(door->mutex);
    door->open = true;
  }
  // Without a group, the calls held back by this door are released as well.
  KYVAYOperation::unblockAllOperationsForGroup(nullptr);
  first->waitForOperationToEnd();
  second->waitForOperationToEnd();
  // The order of launching survives both times the calls were held back.
  EXPECT_THAT(door->launched, ElementsAre(first.get(), second.get()));
  EXPECT_THAT(observed.seen(), ElementsAre("mark -3", "mark -4", "mark -2", KYVAYOperationEndedNotification));
}

TEST(OperationTest, EndsPendingCallsOfAGroupAtOnceFromAThreadThatIsNoWorker) {
  const auto door = std::make_shared<Door>();
  const auto blocked = std::make_shared<Probe>();
  blocked->setOperationGroup(door);
  blocked->async().forward("work", [] {});
  // The end must meet a call that is already blocked, not one still on its way to a worker.
  EXPECT_TRUE(kit::runLoopUntil([&] { return blocked->currentMark() == KYVAYMarkBlocked; }));
  const Error cancelled("Test", 9);
  // From a synchronous run on this thread: no worker would ever come back to a deferred end here.
  const auto host = std::make_shared<Probe>();
  host->synchronous().forward("cancel", [&] { KYVAYOperation::endAllPendingOperationsOfGroup(door.get(), cancelled); });
  // Checked without any wait, since the call has to be ended by the time the synchronous run
  // returns.
  EXPECT_TRUE(blocked->hasOperationEnded());
  EXPECT_EQ(blocked->error(), cancelled);
}

TEST(OperationTest, EndsRefusedCallsAndAbortsBesideThemWithoutDeadlock) {
  const auto door = std::make_shared<Door>();
  door->refuseWith = Error("Test", 3);
  // Twice the number of workers, so refusals on several threads overlap with the aborts below.
  std::vector<std::shared_ptr<Probe>> operations(30);
  for (auto& operation : operations) {
    operation = std::make_shared<Probe>();
    operation->setOperationGroup(door);
    operation->async().forward("work", [] {});
  }
  for (auto& operation : operations) operation->abortOperation();
  for (auto& operation : operations) {
    operation->waitForOperationToEnd();
    // Either the refusal or the abort may end an operation first, so the error it keeps is not
    // checked.
    EXPECT_TRUE(operation->hasOperationEnded());
  }
}

TEST(OperationTest, TimesOutOnlyAfterAQuietSpellOfTheWholeTime) {
  const auto operation = std::make_shared<Looping>();
  const auto start = std::chrono::steady_clock::now();
  operation->async().forward("wait", [operation] { operation->runOperationWithTimeOut(1); });
  operation->waitForOperationToEnd();
  // Only a lower bound is checked, as a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(operation->error().domain(), AYErrorDomain);
  EXPECT_EQ(operation->error().code(), AYTimedOutErrorCode);
  EXPECT_EQ(operation->error().userInfo()[AYTimeOutLengthKey], Value(1));

  const auto ordinary = std::make_shared<Probe>();
  // A plain probe is not run-loop based, so the call throws instead of waiting.
  EXPECT_THROW(ordinary->runOperationWithTimeOut(1), Exception) << "only for a run-loop based operation";
}

TEST(OperationTest, ATimerEndsAfterItsTimeWithoutError) {
  const auto timer = std::make_shared<KYVAYTimer>();
  // The loop's own time-out comes to 10 seconds for this sleep, so it is the delayed call that
  // ends the timer.
  timer->async().forward("sleep", [timer] { timer->sleep(0.05); });
  timer->waitForOperationToEnd();
  EXPECT_FALSE(timer->error());

  const auto start = std::chrono::steady_clock::now();
  KYVAYTimer().sleep(0.05);  // Not launched: the thread itself sleeps.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(OperationTest, EndsOnceSilentlyIfAskedAndOnlyWaitsInItsBaseThread) {
  const auto operation = std::make_shared<Probe>();
  operation->setSilent(true);
  const Observed observed(*operation);
  // The method ends its own operation with code 1. Neither its return nor the later end with code
  // 2 changes that, as the first end counts.
  operation->async().forward("work", [&] { operation->endOperationWithError(Error("Test", 1)); });
  // This thread did not launch the operation, so its wait throws; the same wait below, in the
  // launching thread, is accepted.
  std::thread([&] { EXPECT_THROW(operation->waitForOperationToEnd(), Exception); }).join();
  operation->waitForOperationToEnd();
  operation->endOperationWithError(Error("Test", 2));
  EXPECT_EQ(operation->error().code(), 1);
  // Silence drops the marks but not the notification of the end.
  EXPECT_THAT(observed.seen(), ElementsAre(KYVAYOperationEndedNotification));
}

TEST(OperationTest, TheProcessExitsAtOnceWhileIdleWorkersWaitForWork) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The worker that ran the call may still be waiting for another when std::exit destroys the
  // static objects. A crash at that point would change the exit status and fail the test.
  EXPECT_EXIT(
      {
        const auto operation = std::make_shared<Probe>();
        operation->async().forward("work", [] {});
        operation->waitForOperationToEnd();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(OperationTest, SetsUpEachWorkerBeforeItRunsAnything) {
  // In a process started afresh, so that no worker is left from another test and no lock is held by a thread that
  // a fork would not copy.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The initialiser is set before the first launch and records every thread it runs in. The child
  // exits with 0 if the thread that did the work is among them, else with 1, which is how the
  // result reaches the parent process.
  EXPECT_EXIT(
      {
        static std::mutex mutex;
        static std::vector<std::thread::id> setUp;
        KYVAYOperation::setCurrentThreadInitializer([] {
          const std::lock_guard lock(mutex);
          setUp.push_back(std::this_thread::get_id());
        });
        const auto operation = std::make_shared<Probe>();
        std::thread::id ranOn;
        operation->async().forward("work", [&] { ranOn = std::this_thread::get_id(); });
        operation->waitForOperationToEnd();
        const std::lock_guard lock(mutex);
        std::exit(std::find(setUp.begin(), setUp.end(), ranOn) != setUp.end() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(StreamErrorTest, NamesTheDomainOfEachStreamError) {
  const struct {
    std::int32_t domain;
    // Three known domains and one unknown number, whose name is built from the number itself.
    const char* name;
  } cases[] = {{1, PosixErrorDomain}, {2, OSStatusErrorDomain}, {12, "AYNetDBErrorDomain"}, {7, "Error domain 7"}};
  // A stream that reports whatever error the test puts into it.
  struct Failed : JxReadStream {
    JxStreamError error;
    JxStreamError streamError() const override { return error; }
  };
  for (const auto& [domain, name] : cases) {
    const Error error = KYVerrorForJxStreamError(domain, 42);
    EXPECT_EQ(error.domain(), name);
    EXPECT_EQ(error.code(), 42);
    Failed stream;
    // A different code from the direct conversion above, so the two results cannot be mistaken for
    // each other.
    stream.error = {domain, 43};
    const Error read = KYVbetterStreamError(stream);
    EXPECT_EQ(read.domain(), name);
    EXPECT_EQ(read.code(), 43);
    EXPECT_TRUE(read.userInfo().empty());
  }
}

}  // namespace
}  // namespace conduit::async
