#include "platform/KeyValueObserving.h"

#include <algorithm>

namespace conduit::inline platform {

void KeyValueObservable::addObserver(KeyValueObserver& observer, std::string_view keyPath, unsigned options,
                                     void* context) {
  const std::lock_guard lock(_mutex);
  _observations.push_back({&observer, std::string(keyPath), options, context});
}

void KeyValueObservable::removeObserver(KeyValueObserver& observer, std::string_view keyPath) {
  std::unique_lock lock(_mutex);
  const auto found = std::find_if(_observations.begin(), _observations.end(), [&](const Observation& observation) {
    return observation.observer == &observer && observation.keyPath == keyPath;
  });
  if (found != _observations.end()) _observations.erase(found);
  // A report in flight on another thread may still touch the observer, which its owner is about to destroy.
  _deliveryEnded.wait(lock, [&] {
    return std::none_of(_deliveries.begin(), _deliveries.end(), [&](const Delivery& delivery) {
      return delivery.observer == &observer && delivery.thread != std::this_thread::get_id();
    });
  });
}

bool KeyValueObservable::beginDelivery(const Observation& observation) {
  const std::lock_guard lock(_mutex);
  const bool registered = std::any_of(_observations.begin(), _observations.end(), [&](const Observation& current) {
    return current.observer == observation.observer && current.keyPath == observation.keyPath;
  });
  if (registered) _deliveries.push_back({observation.observer, std::this_thread::get_id()});
  return registered;
}

void KeyValueObservable::endDelivery(const Observation& observation) {
  {
    const std::lock_guard lock(_mutex);
    const auto found = std::find_if(_deliveries.begin(), _deliveries.end(), [&](const Delivery& delivery) {
      return delivery.observer == observation.observer && delivery.thread == std::this_thread::get_id();
    });
    if (found != _deliveries.end()) _deliveries.erase(found);
  }
  _deliveryEnded.notify_all();
}

std::vector<KeyValueObservable::Observation> KeyValueObservable::observationsOf(std::string_view key) const {
  const std::lock_guard lock(_mutex);
  std::vector<Observation> matching;
  for (const Observation& observation : _observations)
    if (observation.keyPath == key) matching.push_back(observation);
  return matching;
}

void KeyValueObservable::willChangeValueForKey(std::string_view key) {
  const std::vector<Observation> observations = observationsOf(key);
  const bool wantsOld = std::any_of(observations.begin(), observations.end(), [](const Observation& observation) {
    return observation.options & KeyValueObservingOptionOld;
  });
  // The value is read outside the lock: valueForKey is the subclass's code and may take locks of its own.
  Value old = wantsOld ? valueForKey(key) : Value();
  const std::lock_guard lock(_mutex);
  _oldValues.push_back({std::string(key), std::move(old)});
}

void KeyValueObservable::didChangeValueForKey(std::string_view key) {
  Value old;
  {
    const std::lock_guard lock(_mutex);
    const auto found =
        std::find_if(_oldValues.rbegin(), _oldValues.rend(), [&](const OldValue& entry) { return entry.key == key; });
    if (found != _oldValues.rend()) {
      old = std::move(found->value);
      _oldValues.erase(std::next(found).base());
    }
  }
  const std::vector<Observation> observations = observationsOf(key);
  if (observations.empty()) return;
  const Value now = valueForKey(key);
  for (const Observation& observation : observations) {
    Dictionary change;
    if (observation.options & KeyValueObservingOptionNew) change.set(KeyValueChangeNewKey, now);
    if (observation.options & KeyValueObservingOptionOld) change.set(KeyValueChangeOldKey, old);
    // An observer removed since the list was taken is told nothing more.
    if (!beginDelivery(observation)) continue;
    try {
      observation.observer->observeValueForKeyPath(key, *this, change, observation.context);
    } catch (...) {
      endDelivery(observation);
      throw;
    }
    endDelivery(observation);
  }
}

}  // namespace conduit::inline platform
