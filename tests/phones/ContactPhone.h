#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "backend/synchro/context/PhoneDescription.h"
#include "host/corlane/Corlane.h"
#include "platform/Value.h"

namespace conduit::testing {

// A phone description whose contacts hold what `contactKeys` says, read back from a real engine client as a sync
// does; `formatting` is its "Formatting" entry. The engine lives in a folder of its own, gone with the phone.
// For the codec's tests, benchmarks and fuzzers; used by one thread.
class ContactPhone {
 public:
  explicit ContactPhone(const Names& contactKeys = allContactKeys(), Dictionary formatting = {});
  ~ContactPhone();
  ContactPhone(const ContactPhone&) = delete;
  ContactPhone& operator=(const ContactPhone&) = delete;

  context::PhoneDescription& operator*() { return *_phone; }

  // Every attribute and relationship of a contact that a vCard can carry.
  static Names allContactKeys();
  // The "Formatting" entry that maps one field: {"originalValue": engine, "mappedValue": phone} pairs.
  static Dictionary mapping(std::string_view entity, std::string_view attribute,
                            std::initializer_list<std::pair<std::string_view, Value>> pairs);

 private:
  class Description;
  std::filesystem::path _folder;
  std::unique_ptr<corlane::CorlaneManager> _engine;
  std::unique_ptr<context::PhoneDescription> _phone;
};

}  // namespace conduit::testing
