/*
 * Posts notifications by way of the main thread and sends observers a change pair for a key.
 */
#include "backend/support/NotificationAdditions.h"

#include <string>

#include "platform/RunLoop.h"

namespace conduit::inline support {

void postNotificationOnMainThreadWithName(NotificationCenter& center, std::string_view name,
                                          std::shared_ptr<void> object) {
  // The centre is captured by reference, so it must outlive the queued call; the name is copied
  // because its view may not.
  performOnMainThread(
      [&center, notification = Notification(std::string(name), std::move(object))] { center.post(notification); },
      false);
}

void refreshForKey(KeyValueObservable& object, std::string_view key) {
  object.willChangeValueForKey(key);
  object.didChangeValueForKey(key);
}

}  // namespace conduit::inline support
