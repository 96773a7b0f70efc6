#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "api/TavoxRecordSnapshot.h"
#include "api/TavoxSession.h"
#include "platform/Export.h"
#include "platform/Value.h"

namespace conduit::context {

class PhoneDescription;

// What the record model, the codec and the data classes may ask of the sync that runs them. The session driver
// implements it, and registers itself by its client's identifier while a sync is attached, so that engine filters,
// which Corlane runs on a thread of its choosing, can find the sync of their client.
// The accessors are for the sync thread; the registry may be used from any thread.
class CONDUIT_EXPORT SyncContext {
 public:
  virtual ~SyncContext() = default;

  // The Corlane session of this sync; asking before the host set one is the host's mistake.
  virtual TavoxSession& currentSession() = 0;
  // The engine's records as the pull phase sees them, taken on first request and kept for the rest of the sync.
  virtual std::shared_ptr<TavoxRecordSnapshot> recordSnapShot() = 0;
  virtual PhoneDescription& phone() = 0;

  // Each record's global identifier, in the same order, leaving out the records that have none.
  virtual Names globalIDForClientIDList(const Names& identifiers) = 0;

  // Values kept for the length of one sync. An absent value removes the key.
  virtual void setProperty(const Value& value, std::string_view key) = 0;
  virtual Value propertyForKey(std::string_view key) const = 0;

  // Never the same for two syncs of one process, unlike an address, which a later sync may take over: what is kept
  // of one sync, outside it, goes by this.
  std::uint64_t serial() const { return _serial; }

  // The registry. A sync registers between attaching and detaching; registering a second sync for one client
  // replaces the first. Unregistering removes the entry only when it is that sync's.
  static void registerForClientIdentifier(std::string_view clientIdentifier, SyncContext& context);
  static void unregisterForClientIdentifier(std::string_view clientIdentifier, const SyncContext& context);
  // The sync registered for the client, or null. The caller does not own it, and may only use it while that sync
  // stays attached; withManagerForClientIdentifier guarantees that by holding the registry for the call.
  static SyncContext* managerForClientIdentifier(std::string_view clientIdentifier);
  // Calls the function with the registered sync, or with null, while no sync can detach. Answers what it answers.
  template <class Function>  // R(SyncContext* context)
  static auto withManagerForClientIdentifier(std::string_view clientIdentifier, Function function);

 private:
  class Registry;
  static Registry& registry();
  static std::uint64_t nextSerial();

  const std::uint64_t _serial = nextSerial();
};

class SyncContext::Registry {
 public:
  void add(std::string_view clientIdentifier, SyncContext& context);
  void remove(std::string_view clientIdentifier, const SyncContext& context);
  SyncContext* find(std::string_view clientIdentifier);

  void lock();
  void unlock();

 private:
  struct State;
  State& state();
};

template <class Function>
auto SyncContext::withManagerForClientIdentifier(std::string_view clientIdentifier, Function function) {
  Registry& entries = registry();
  entries.lock();
  struct Unlock {
    Registry& entries;
    ~Unlock() { entries.unlock(); }
  } unlock{entries};
  return function(entries.find(clientIdentifier));
}

}  // namespace conduit::context
