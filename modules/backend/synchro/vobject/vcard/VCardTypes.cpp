#include "backend/synchro/vobject/vcard/VCardTypes.h"

#include "api/ContactsSchema.h"
#include "backend/support/Log.h"
#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/records/KYVSyncMapping.h"
#include "backend/synchro/vobject/vcard/VCardTables.h"
#include "platform/Text.h"

namespace conduit::vobject {

using namespace vcard;

namespace {

// The mandatory values, then every token of the mapping's phone values, once each. Phones write TYPE values in any
// case and the reader upper-cases them, so the tokens are upper-cased too.
Names usefulTypes(const std::shared_ptr<const records::KYVSyncMapping>& mapping, Names mandatory) {
  if (!mapping) return mandatory;
  for (const Value& phoneValue : mapping->allTransportValues()) {
    for (const std::string& token : split(phoneValue.textValue(), ";")) {
      std::string type = uppercaseASCII(token);
      if (!type.empty() && !contains(mandatory, type)) mandatory.push_back(std::move(type));
    }
  }
  QVL_LOG("Usefull types for mapper %@: %@", mapping.get(), Value(mandatory));
  return mandatory;
}

}  // namespace

VCardTypes::VCardTypes(const context::PhoneDescription& phone)
    : _addressTypesToEngine(addressTypesToEngine()), _engineToAddressTypes(engineToAddressTypes()) {
  const auto mapping = [&](std::string_view attribute, std::string_view entity) {
    return records::mapperForAttribute(phone, attribute, entity);
  };
  _address = mapping(TavoxAttribute_Contacts_StreetAddress_Type, TavoxEntity_Contacts_StreetAddress);
  _tel = mapping(TavoxAttribute_Contacts_PhoneNumber_Type, TavoxEntity_Contacts_PhoneNumber);
  _email = mapping(TavoxAttribute_Contacts_EmailAddress_Type, TavoxEntity_Contacts_EmailAddress);
  _url = mapping(TavoxAttribute_Contacts_URL_Type, TavoxEntity_Contacts_URL);
  _date = mapping(TavoxAttribute_Contacts_Date_Type, TavoxEntity_Contacts_Date);
  _relatedName = mapping(TavoxAttribute_Contacts_RelatedName_Type, TavoxEntity_Contacts_RelatedName);
  _telReading = reading(_tel, {"CELL", "FAX", "HOME", "PAGER", "WORK"});
  _emailReading = reading(_email, {"HOME", "WORK"});
  _urlReading = reading(_url, {"HOME", "WORK"});
  _addressReading = reading(_address, {"HOME", "WORK"});
}

void VCardTypes::setAddressTypesToEngine(const NameMap<std::string>& table) {
  _addressTypesToEngine.clear();
  for (const auto& [type, engineType] : table) _addressTypesToEngine.emplace(uppercaseASCII(type), engineType);
}

std::optional<Names> VCardTypes::typesFromEngineType(const Mapping& mapping, const Value& engineType) {
  const std::optional<Value> phoneValue = mapping->transportValueFromCzValue(engineType);
  if (!phoneValue) {
    QVL_LOG("record should have been filtered before that for %@", engineType);
    return std::nullopt;
  }
  if (!phoneValue->text() || phoneValue->text()->empty()) return Names();
  return split(*phoneValue->text(), ";");
}

VCardTypes::Reading VCardTypes::reading(const Mapping& mapping, Names mandatory) {
  Reading reading{mapping, usefulTypes(mapping, std::move(mandatory)), {}, {}};
  if (!mapping) return reading;
  for (const Value& phoneValue : mapping->allTransportValues()) {
    if (phoneValue.text()) {
      reading.engineTypes.try_emplace(uppercaseASCII(*phoneValue.text()),
                                      mapping->CzValueFomTransportValue(phoneValue));
    }
  }
  return reading;
}

Value VCardTypes::engineTypeFromTypes(const Reading& reading, const Names* types) {
  const std::optional<std::string> normalized = normalizeTypes(types, reading.useful);
  if (!normalized) {
    if (!reading.withoutType) reading.withoutType = reading.mapping->CzValueFomTransportValue(Value());
    return *reading.withoutType;
  }
  if (const Value* engineType = lookUp(reading.engineTypes, *normalized)) return *engineType;
  return reading.mapping->CzValueFomTransportValue(Value(*normalized));  // Logged, and read as the default.
}

std::optional<Names> VCardTypes::telTypes(const Value& engineType) const {
  if (_tel) return typesFromEngineType(_tel, engineType);
  return telTypesFromEngineType(engineType);
}

std::optional<Names> VCardTypes::addressTypes(const Value& engineType) const {
  if (_addressType) return Names{*_addressType};
  if (_address) return typesFromEngineType(_address, engineType);
  const std::string* type = lookUp(_engineToAddressTypes, engineType.textValue());
  return type ? Names{*type} : Names();
}

std::optional<Names> VCardTypes::mappedTypes(const Mapping& mapping, const Value& engineType) {
  if (!mapping) return Names();
  return typesFromEngineType(mapping, engineType);
}

Value VCardTypes::telEngineType(const Names* types) const {
  if (_tel) return engineTypeFromTypes(_telReading, types);
  return Value(engineTypeFromTelTypes(types));
}

Value VCardTypes::addressEngineType(const Names* types) const {
  if (_address) return engineTypeFromTypes(_addressReading, types);
  return Value(engineTypeFromAddressTypes(types, _addressTypesToEngine));
}

}  // namespace conduit::vobject
