#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Export.h"
#include "platform/Value.h"

namespace conduit::inline platform {

// Keys of the change that an observer receives.
inline constexpr char KeyValueChangeNewKey[] = "new";
inline constexpr char KeyValueChangeOldKey[] = "old";

enum KeyValueObservingOptions : unsigned { KeyValueObservingOptionNew = 1, KeyValueObservingOptionOld = 2 };

class KeyValueObservable;

class CONDUIT_EXPORT KeyValueObserver {
 public:
  virtual ~KeyValueObserver() = default;

  // The change holds the old and new values that the options asked for; an absent value is left out.
  virtual void observeValueForKeyPath(std::string_view keyPath, KeyValueObservable& object, const Dictionary& change,
                                      void* context) = 0;
};

// An object whose values others may watch by key. The object brackets each change of a value with
// willChangeValueForKey and didChangeValueForKey; the observers of that key are told after the change, in the thread
// that made it, with no lock held. Any thread may add and remove observers; one key changes in one thread at a time.
// An observer must be removed before it is destroyed. Once removeObserver returns, that observer is no longer being
// told anything by another thread, so it may go at once.
class CONDUIT_EXPORT KeyValueObservable {
 public:
  KeyValueObservable() = default;
  KeyValueObservable(const KeyValueObservable&) = delete;
  KeyValueObservable& operator=(const KeyValueObservable&) = delete;
  virtual ~KeyValueObservable() = default;

  virtual Value valueForKey(std::string_view key) const = 0;

  void addObserver(KeyValueObserver& observer, std::string_view keyPath, unsigned options = 0, void* context = nullptr);
  // Removes one registration of the observer for that key.
  // Waits for a report to the observer that another thread is making; one that this thread is making (the observer
  // removing itself from inside the report) is not waited for.
  void removeObserver(KeyValueObserver& observer, std::string_view keyPath);

  void willChangeValueForKey(std::string_view key);
  void didChangeValueForKey(std::string_view key);

 private:
  struct Observation {
    KeyValueObserver* observer;
    std::string keyPath;
    unsigned options;
    void* context;
  };
  struct OldValue {
    std::string key;
    Value value;
  };

  struct Delivery {
    KeyValueObserver* observer;
    std::thread::id thread;
  };

  std::vector<Observation> observationsOf(std::string_view key) const;
  // Whether the observer is still registered for the key; if so, it is marked as being told by this thread.
  bool beginDelivery(const Observation& observation);
  void endDelivery(const Observation& observation);

  mutable std::mutex _mutex;
  std::condition_variable _deliveryEnded;
  std::vector<Observation> _observations;
  std::vector<Delivery> _deliveries;
  std::vector<OldValue> _oldValues;  // A stack: changes of a key may nest.
};

}  // namespace conduit::inline platform
