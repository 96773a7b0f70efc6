#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "backend/synchro/records/filters/ContactFilters.h"
#include "backend/synchro/records/tests/FormattingFakes.h"

namespace conduit::records {
namespace {

using testing::FakeSync;

// Corlane asks filters on threads of its own while syncs of the client come and go: a filter must find the sync that
// runs, or none, and never one that has gone.
TEST(FilterThreads, AGroupFilterFollowsSyncsThatComeAndGo) {
  const Records groups = {{"g1", {{"entity", "Group"}, {GlobalIdentifierKey, "FRIENDS"}}}};
  KYVSyncContactGlobalGroupFilter filter("phone", Set{{"FRIENDS"}});
  const Dictionary friend_ = {{"entity", "Contact"}, {"parentGroups", Array{"g1"}}};
  std::atomic<bool> done = false;
  std::atomic<int> kept = 0;

  std::vector<std::thread> askers;
  {
    FakeSync first("phone", groups);
    for (int thread = 0; thread < 2; ++thread)
      askers.emplace_back([&] {
        while (!done)
          if (filter.shouldApplyRecord(friend_, "c1")) ++kept;
      });
    while (kept < 2) std::this_thread::yield();  // The askers run, and find the sync.
  }
  for (int round = 0; round < 200; ++round) {
    const FakeSync sync("phone", groups, {{ContactsListFromPhoneKey, Set{{"c2"}}}});
    std::this_thread::yield();
  }
  done = true;
  for (std::thread& asker : askers) asker.join();
  EXPECT_FALSE(filter.shouldApplyRecord(friend_, "c1"));
}

}  // namespace
}  // namespace conduit::records
