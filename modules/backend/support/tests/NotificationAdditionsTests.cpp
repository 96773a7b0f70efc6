/*
 * Checks that a notification posted from another thread reaches its observer later, on the main
 * thread, and that refreshing a key reports the present value to those who observe it.
 */
#include <atomic>
#include <thread>

#include "backend/support/NotificationAdditions.h"
#include "kit/Fixtures.h"
#include "kit/LoopThread.h"

namespace conduit {
namespace {

TEST(NotificationAdditionsTest, PostsOnTheMainThreadWithoutWaiting) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  const auto sender = std::make_shared<int>(7);
  std::atomic<bool> posted{false};
  // Needs no lock of its own: it is written before the atomic flag is set, and read after the loop
  // has seen that flag.
  std::thread::id postedOn;
  const auto token = center.addObserver("Refreshed", sender.get(), [&](const Notification& notification) {
    postedOn = std::this_thread::get_id();
    EXPECT_EQ(*notification.object<int>(), 7);
    posted = true;
  });
  // The main thread is blocked in join here, so a poster that waited for delivery would hang the
  // test. Delivery needs the run loop, which starts two lines further down.
  std::thread([&] { postNotificationOnMainThreadWithName(center, "Refreshed", sender); }).join();
  EXPECT_FALSE(posted) << "the poster does not wait for the main thread";
  EXPECT_TRUE(kit::runLoopUntil([&] { return posted.load(); }));
  EXPECT_EQ(postedOn, std::this_thread::get_id());
  center.removeObserver(token);
}

// Answers any key with source and announces nothing when source changes, so observers depend on
// refreshForKey.
class Computed : public KeyValueObservable {
 public:
  Value valueForKey(std::string_view) const override { return source; }
  int source = 1;
};

class Watcher : public KeyValueObserver {
 public:
  void observeValueForKeyPath(std::string_view, KeyValueObservable&, const Dictionary& change, void*) override {
    // Packs both values into one number: old 1 and new 2 would give 12.
    seen.push_back(change[KeyValueChangeOldKey].intValue() * 10 + change[KeyValueChangeNewKey].intValue());
  }
  std::vector<int> seen;
};

TEST(NotificationAdditionsTest, RefreshingAKeyTellsItsObserversTheValueAsItIsNow) {
  Computed computed;
  Watcher watcher;
  computed.addObserver(watcher, "total", KeyValueObservingOptionOld | KeyValueObservingOptionNew);
  refreshForKey(computed, "total");
  computed.source = 2;  // Changed behind the object's back: only a refresh tells.
  refreshForKey(computed, "total");
  computed.removeObserver(watcher, "total");
  // The second entry is 22, not 12: the old value is also asked for at the refresh, when source is
  // already 2.
  EXPECT_THAT(watcher.seen, testing::ElementsAre(11, 22));
}

}  // namespace
}  // namespace conduit
