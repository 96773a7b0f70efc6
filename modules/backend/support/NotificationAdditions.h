#pragma once

#include <memory>
#include <string_view>

#include "platform/KeyValueObserving.h"
#include "platform/Notifications.h"

// Additions to the platform's notification centre and observable objects. Any thread may call them.
namespace conduit::inline support {

// Makes the notification now and has the centre post it on the main thread, without waiting for it.
void postNotificationOnMainThreadWithName(NotificationCenter& center, std::string_view name,
                                          std::shared_ptr<void> object);

// Tells the key's observers that its value will change and then that it has, without changing anything: for a value
// that is computed from state the object cannot see change.
void refreshForKey(KeyValueObservable& object, std::string_view key);

}  // namespace conduit::inline support
