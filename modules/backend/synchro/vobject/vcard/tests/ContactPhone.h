#pragma once

#include <memory>
#include <string>

#include "backend/synchro/context/PhoneDescription.h"
#include "host/corlane/Corlane.h"
#include "kit/Fixtures.h"
#include "platform/Value.h"

namespace conduit::vobject::test {

// A phone description whose contacts hold what `contactKeys` says, read back from a real engine client as a sync
// does; `formatting` is its "Formatting" entry.
class ContactPhone {
 public:
  explicit ContactPhone(Names contactKeys = allContactKeys(), Dictionary formatting = {});

  context::PhoneDescription& operator*() { return *_phone; }

  static Names allContactKeys();
  // {"originalValue": engine, "mappedValue": phone} pairs of one field.
  static Dictionary mapping(std::string_view entity, std::string_view attribute,
                            std::initializer_list<std::pair<std::string_view, Value>> pairs);

 private:
  class Description;
  kit::TemporaryFolder _folder;
  std::unique_ptr<corlane::CorlaneManager> _engine;
  std::unique_ptr<context::PhoneDescription> _phone;
};

// Also shows what was written when it does not read.
inline std::string text(const std::optional<Bytes>& bytes) {
  return bytes ? std::string(asChars(*bytes)) : std::string("(nothing)");
}

}  // namespace conduit::vobject::test
