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

// The TYPE values of a contact's numbers, addresses, e-mail addresses and links, and the property names of its dates
// and related names, both ways: the phone description's value mapping of each where it gives one, else the built-in
// rules of the vCard grammar. Fixed once the parser is made, but for the tables a phone description may replace.
class VCardTypes {
 public:
  using Mapping = std::shared_ptr<const records::KYVSyncMapping>;

  explicit VCardTypes(const context::PhoneDescription& phone);

  const Mapping& telMapping() const { return _mapperTelType; }
  const Mapping& addressMapping() const { return _mapperAdrType; }
  const Mapping& emailMapping() const { return _mapperEmailType; }
  const Mapping& urlMapping() const { return _mapperURLType; }
  const Mapping& dateMapping() const { return _mapperDateType; }
  const Mapping& relatedNameMapping() const { return _mapperRelatedNameType; }
  // The phone's names of the engine's date and related-name types, as properties that a phone may write them as.
  const NameMap<std::string>& candidatePhoneNames() const { return _candidatePhoneNames; }

  // The built-in tables, which a phone description may replace.
  Names& usefulTelTypes() { return _telTypes.useful; }
  Names& usefulEmailTypes() { return _emailTypes.useful; }
  Names& usefulURLTypes() { return _urlTypes.useful; }
  Names& usefulAddressTypes() { return _adrTypes.useful; }
  NameMap<std::string>& addressTypesRead() { return _vCardAdrType2Corlane; }
  NameMap<std::string>& addressTypesWritten() { return _corlaneAdrType2vCard; }
  // One TYPE for every address, whatever its type.
  void setAddressType(std::string type) { _ADRtype = std::move(type); }

  // The TYPE values written for an engine type. Nothing for a type that the phone's mapping lacks: written without
  // it, the value would come back as another type.
  std::optional<Names> telTypes(const Value& engineType) const;
  std::optional<Names> addressTypes(const Value& engineType) const;
  // No TYPE without a mapping.
  std::optional<Names> emailTypes(const Value& engineType) const { return mappedTypes(_mapperEmailType, engineType); }
  std::optional<Names> urlTypes(const Value& engineType) const { return mappedTypes(_mapperURLType, engineType); }

  // The engine type of the TYPE values read; absent where the mapping gives none.
  Value telEngineType(const Names* types) const;
  Value addressEngineType(const Names* types) const;
  Value emailEngineType(const Names* types) const;
  Value urlEngineType(const Names* types) const;

 private:
  // How the TYPE values of one property read with its mapping: the values that count, and the engine value of each
  // phone value, found without regard to case.
  struct TypeReading {
    Mapping mapping;
    Names useful;
    NameMap<Value> engineTypes;  // By upper-case phone value.
    mutable std::optional<Value> withoutType;
  };
  static TypeReading typeReading(const Mapping& mapping, Names mandatory);
  Value engineTypeFromTypes(const TypeReading& reading, const Names* types) const;
  std::optional<Names> typesFromEngineType(const Mapping& mapping, const Value& engineType) const;
  std::optional<Names> mappedTypes(const Mapping& mapping, const Value& engineType) const;

  Mapping _mapperAdrType, _mapperTelType, _mapperEmailType, _mapperURLType, _mapperDateType, _mapperRelatedNameType;
  NameMap<std::string> _candidatePhoneNames;
  TypeReading _telTypes, _emailTypes, _urlTypes, _adrTypes;
  NameMap<std::string> _vCardAdrType2Corlane, _corlaneAdrType2vCard;  // Without an address mapping.
  std::optional<std::string> _ADRtype;
};

}  // namespace conduit::vobject
