#include "platform/Notifications.h"

#include <algorithm>
#include <atomic>

namespace conduit::inline platform {

struct NotificationCenter::Entry {
  Token token;
  std::string name;
  const void* sender;
  Observer observer;
  std::atomic<bool> removed{false};
};

NotificationCenter& NotificationCenter::defaultCenter() {
  // Worker threads may post while the process exits.
  static auto* const center = new NotificationCenter;
  return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string_view name, const void* sender,
                                                          Observer observer) {
  const std::lock_guard lock(_mutex);
  auto entry = std::make_shared<Entry>();
  entry->token = _nextToken++;
  entry->name = name;
  entry->sender = sender;
  entry->observer = std::move(observer);
  _entries.push_back(entry);
  return entry->token;
}

void NotificationCenter::removeObserver(Token token) {
  const std::lock_guard lock(_mutex);
  for (const std::shared_ptr<Entry>& entry : _entries)
    if (entry->token == token) entry->removed = true;
  std::erase_if(_entries, [&](const std::shared_ptr<Entry>& entry) { return entry->token == token; });
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Entry>> matching;
  {
    const std::lock_guard lock(_mutex);
    for (const std::shared_ptr<Entry>& entry : _entries)
      if ((entry->name.empty() || entry->name == notification.name()) &&
          (!entry->sender || entry->sender == notification.sender()))
        matching.push_back(entry);
  }
  // Observers run without the lock: they may add, remove and post themselves.
  for (const std::shared_ptr<Entry>& entry : matching)
    if (!entry->removed) entry->observer(notification);
}

}  // namespace conduit::inline platform
