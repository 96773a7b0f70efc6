/*
 * Keeps a process-wide table from client identifiers to attached syncs and hands out sync serials.
 * The static functions of SyncContext go through one Registry to one State, whose mutex guards the
 * table. The table holds plain pointers and owns nothing, so a sync must be unregistered before it
 * is destroyed.
 */
#include "backend/synchro/context/SyncContext.h"

#include <atomic>
#include <mutex>
#include <string>

namespace conduit::context {

// Recursive, so that a function given to withManagerForClientIdentifier may look up another client.
struct SyncContext::Registry::State {
  std::recursive_mutex mutex;
  NameMap<SyncContext*> contexts;
};

SyncContext::Registry::State& SyncContext::Registry::state() {
  static State shared;
  return shared;
}

void SyncContext::Registry::add(std::string_view clientIdentifier, SyncContext& context) {
  std::lock_guard lock(state().mutex);
  state().contexts.insert_or_assign(std::string(clientIdentifier), &context);
}

void SyncContext::Registry::remove(std::string_view clientIdentifier, const SyncContext& context) {
  std::lock_guard lock(state().mutex);
  const auto found = state().contexts.find(clientIdentifier);
  // If sync B has replaced sync A for "phone", A's late removal finds B's address here and leaves
  // the entry alone.
  if (found != state().contexts.end() && found->second == &context) state().contexts.erase(found);
}

// The mutex is released on return; the pointer stays protected only if the caller already holds it
// through lock().
SyncContext* SyncContext::Registry::find(std::string_view clientIdentifier) {
  std::lock_guard lock(state().mutex);
  SyncContext** found = lookUp(state().contexts, clientIdentifier);
  return found ? *found : nullptr;
}

void SyncContext::Registry::lock() { state().mutex.lock(); }
void SyncContext::Registry::unlock() { state().mutex.unlock(); }

std::uint64_t SyncContext::nextSerial() {
  static std::atomic<std::uint64_t> next{1};
  // Relaxed order is enough, since only the uniqueness of the number matters.
  return next.fetch_add(1, std::memory_order_relaxed);
}

SyncContext::Registry& SyncContext::registry() {
  static Registry shared;
  return shared;
}

void SyncContext::registerForClientIdentifier(std::string_view clientIdentifier, SyncContext& context) {
  registry().add(clientIdentifier, context);
}

void SyncContext::unregisterForClientIdentifier(std::string_view clientIdentifier, const SyncContext& context) {
  registry().remove(clientIdentifier, context);
}

SyncContext* SyncContext::managerForClientIdentifier(std::string_view clientIdentifier) {
  return registry().find(clientIdentifier);
}

}  // namespace conduit::context
