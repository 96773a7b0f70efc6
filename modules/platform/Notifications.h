#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"
#include "platform/Value.h"

namespace conduit::inline platform {

// Something that happened, told to whoever listens: a name, the object it is about and details.
class CONDUIT_EXPORT Notification {
 public:
  explicit Notification(std::string name, std::shared_ptr<void> object = {}, Dictionary userInfo = {})
      : _name(std::move(name)), _object(std::move(object)), _userInfo(std::move(userInfo)) {}

  const std::string& name() const { return _name; }
  // The object's identity, which is what observers filter on.
  const void* sender() const { return _object.get(); }
  // The object, for an observer that knows from the name what it is.
  template <class T>
  std::shared_ptr<T> object() const {
    return std::static_pointer_cast<T>(_object);
  }
  const Dictionary& userInfo() const { return _userInfo; }

 private:
  std::string _name;
  std::shared_ptr<void> _object;
  Dictionary _userInfo;
};

// Hands each posted notification to the observers of its name and object, in the posting thread, in the order they
// were added. Any thread may add, remove and post; once removeObserver has returned, later posts skip that observer.
class CONDUIT_EXPORT NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;
  using Token = std::uint64_t;

  static NotificationCenter& defaultCenter();

  // An empty name stands for every name, a null sender for every object.
  Token addObserver(std::string_view name, const void* sender, Observer observer);
  void removeObserver(Token token);
  void post(const Notification& notification);

 private:
  struct Entry;

  std::mutex _mutex;
  std::vector<std::shared_ptr<Entry>> _entries;
  Token _nextToken = 1;
};

}  // namespace conduit::inline platform
