/*
 * Checks that attached syncs can be found by client identifier, from the test's own thread and
 * from another, until they are detached. The registry is reached through static calls and hands
 * back the address of the very object registered, so each test must take out what it put in.
 */
#include <thread>

#include "backend/synchro/context/SyncContext.h"
#include "kit/Fixtures.h"

namespace conduit::context {
namespace {

class NamedSync : public SyncContext {
 public:
  // A reference has no null to return, so a call that strays here throws.
  TavoxSession& currentSession() override { throw std::logic_error("no session"); }
  std::shared_ptr<TavoxRecordSnapshot> recordSnapShot() override { return nullptr; }
  PhoneDescription& phone() override { throw std::logic_error("no phone"); }
  Names globalIDForClientIDList(const Names&) override { return {}; }
  void setProperty(const Value&, std::string_view) override {}
  Value propertyForKey(std::string_view) const override { return {}; }
};

TEST(SyncContextRegistry, FindsTheSyncOfAClientWhileItIsAttached) {
  NamedSync first, second;
  EXPECT_EQ(SyncContext::managerForClientIdentifier("phone-a"), nullptr);
  SyncContext::registerForClientIdentifier("phone-a", first);
  SyncContext::registerForClientIdentifier("phone-b", second);
  EXPECT_EQ(SyncContext::managerForClientIdentifier("phone-a"), &first);

  // Filters ask from threads of the engine's choosing.
  SyncContext* seen = nullptr;
  // Joining before the check below ensures that the write to the captured pointer has finished.
  std::thread([&] {
    seen = SyncContext::withManagerForClientIdentifier("phone-b", [](SyncContext* found) { return found; });
  }).join();
  EXPECT_EQ(seen, &second);

  SyncContext::unregisterForClientIdentifier("phone-a", second);  // Not its entry: stays.
  EXPECT_EQ(SyncContext::managerForClientIdentifier("phone-a"), &first);
  // Both objects are locals; entries left behind would point to destroyed syncs.
  SyncContext::unregisterForClientIdentifier("phone-a", first);
  SyncContext::unregisterForClientIdentifier("phone-b", second);
  EXPECT_EQ(SyncContext::managerForClientIdentifier("phone-a"), nullptr);
  EXPECT_EQ(SyncContext::managerForClientIdentifier("phone-b"), nullptr);
}

}  // namespace
}  // namespace conduit::context
