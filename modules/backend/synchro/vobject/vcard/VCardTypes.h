#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Names.h"
#include "platform/Value.h"

namespace conduit::context {
class PhoneDescription;
}

namespace conduit::records {
class KYVSyncMapping;
}

namespace conduit::vobject {

// The TYPE values of a vCard's numbers, addresses, e-mail addresses and links, to and from the engine's types, and the
// phone's names for the types of its dates and related names. Each follows the phone description's value mapping
// where it has one; without, numbers and addresses follow the vCard grammar's rules, and the rest go without TYPE.
// The phone description may replace the tables below while the codec is made; fixed from then on.
class VCardTypes {
 public:
  using Mapping = std::shared_ptr<const records::KYVSyncMapping>;

  explicit VCardTypes(const context::PhoneDescription& phone);

  // The description's mappings, each null where it has none.
  const Mapping& tel() const { return _tel; }
  const Mapping& address() const { return _address; }
  const Mapping& email() const { return _email; }
  const Mapping& url() const { return _url; }
  const Mapping& date() const { return _date; }
  const Mapping& relatedName() const { return _relatedName; }

  // The TYPE values written for an engine type. Nothing for a type that the phone's mapping lacks: written without
  // it, the value would come back as another type.
  std::optional<Names> telTypes(const Value& engineType) const;
  std::optional<Names> addressTypes(const Value& engineType) const;
  // No TYPE without a mapping.
  std::optional<Names> emailTypes(const Value& engineType) const { return mappedTypes(_email, engineType); }
  std::optional<Names> urlTypes(const Value& engineType) const { return mappedTypes(_url, engineType); }

  // The engine type of the TYPE values read, none for a line without them. Those of e-mail addresses and links only
  // with their mapping.
  Value telEngineType(const Names* types) const;
  Value addressEngineType(const Names* types) const;
  Value emailEngineType(const Names* types) const { return engineTypeFromTypes(_emailReading, types); }
  Value urlEngineType(const Names* types) const { return engineTypeFromTypes(_urlReading, types); }

  // What a phone description may set instead of the built-in tables. The TYPE values that count when read, in upper
  // case:
  void setUsefulTelTypes(Names types) { _telReading.useful = std::move(types); }
  void setUsefulEmailTypes(Names types) { _emailReading.useful = std::move(types); }
  void setUsefulURLTypes(Names types) { _urlReading.useful = std::move(types); }
  void setUsefulAddressTypes(Names types) { _addressReading.useful = std::move(types); }
  // Without an address mapping: the TYPE values read to the engine's address types (compared in upper case), and the
  // engine's types to the TYPE written.
  void setAddressTypesToEngine(const NameMap<std::string>& table);
  void setEngineToAddressTypes(NameMap<std::string> table) { _engineToAddressTypes = std::move(table); }
  // The one TYPE that every address is written with, whatever its engine type.
  void setAddressType(std::string type) { _addressType = std::move(type); }

 private:
  // How the TYPE values of one property read with its mapping: the values that count, and the engine value of each
  // phone value, found without regard to case.
  struct Reading {
    Mapping mapping;
    Names useful;
    NameMap<Value> engineTypes;  // By upper-case phone value.
    mutable std::optional<Value> withoutType;
  };
  static Reading reading(const Mapping& mapping, Names mandatory);
  static std::optional<Names> typesFromEngineType(const Mapping& mapping, const Value& engineType);
  static std::optional<Names> mappedTypes(const Mapping& mapping, const Value& engineType);
  static Value engineTypeFromTypes(const Reading& reading, const Names* types);

  Mapping _tel, _address, _email, _url, _date, _relatedName;
  Reading _telReading, _emailReading, _urlReading, _addressReading;
  NameMap<std::string> _addressTypesToEngine, _engineToAddressTypes;
  std::optional<std::string> _addressType;
};

}  // namespace conduit::vobject
