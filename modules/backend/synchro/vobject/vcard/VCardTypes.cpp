/*
 * Translates TYPE values between the phone and the engine, preferring the phone description's
 * mappings to the built-in rules. The constructor fetches the mappings first and then derives from
 * them the candidate property names and one prepared reading for each of the four kinds that carry
 * TYPE. When a card is read, a TYPE list is normalized, looked up in that reading, and passed to
 * the mapping itself if the lookup misses. When a card is written, the mapping's phone value is
 * split at its semicolons. Without a mapping, numbers and addresses use the tables, while e-mail
 * addresses and links get a fixed engine type and are written without TYPE.
 */
#include "backend/synchro/vobject/vcard/VCardTypes.h"

#include "api/ContactsSchema.h"
#include "backend/support/Log.h"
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
    // One phone value may hold several tokens: "Home;X-Gym" makes X-GYM count as well, next to the
    // HOME that was there already.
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
    : _vCardAdrType2Corlane(addressTypesToEngine()), _corlaneAdrType2vCard(engineToAddressTypes()) {
  const auto mapping = [&](std::string_view attribute, std::string_view entity) {
    return records::mapperForAttribute(phone, attribute, entity);
  };
  // A phone description may give no mapping for an attribute; the pointer is then null, and the
  // methods below test it before they use it.
  _mapperAdrType = mapping(TavoxAttribute_Contacts_StreetAddress_Type, TavoxEntity_Contacts_StreetAddress);
  _mapperTelType = mapping(TavoxAttribute_Contacts_PhoneNumber_Type, TavoxEntity_Contacts_PhoneNumber);
  _mapperEmailType = mapping(TavoxAttribute_Contacts_EmailAddress_Type, TavoxEntity_Contacts_EmailAddress);
  _mapperURLType = mapping(TavoxAttribute_Contacts_URL_Type, TavoxEntity_Contacts_URL);
  _mapperDateType = mapping(TavoxAttribute_Contacts_Date_Type, TavoxEntity_Contacts_Date);
  _mapperRelatedNameType = mapping(TavoxAttribute_Contacts_RelatedName_Type, TavoxEntity_Contacts_RelatedName);

  const auto addCandidates = [&](const Mapping& types, std::span<const TypedProperty> properties) {
    if (!types) return;
    for (const TypedProperty& property : properties) {
      const Value phoneName = types->transportValueFromCzValue_IfExists(Value(property.engineType));
      // Keyed by the phone's name: if the mapping calls a spouse "X-WIFE", the entry leads from
      // "X-WIFE" to "X-SPOUSE". A type without a phone name adds nothing.
      if (phoneName.text()) _candidatePhoneNames[*phoneName.text()] = std::string(property.property);
    }
  };
  addCandidates(_mapperDateType, DateProperties);
  addCandidates(_mapperRelatedNameType, RelatedNameProperties);
  // Must follow the assignments above, since each reading copies its mapping. The listed values
  // count even if the mapping never names them, so that {HOME, CELL} stays "HOME;CELL" and does
  // not pass for a plain "CELL".
  _telTypes = typeReading(_mapperTelType, {"CELL", "FAX", "HOME", "PAGER", "WORK"});
  _emailTypes = typeReading(_mapperEmailType, {"HOME", "WORK"});
  _urlTypes = typeReading(_mapperURLType, {"HOME", "WORK"});
  _adrTypes = typeReading(_mapperAdrType, {"HOME", "WORK"});
}

// Needs a mapping. Nothing means that the mapping lacks the type, and the writers then fail or
// look elsewhere; an empty list means that the value is written without TYPE.
std::optional<Names> VCardTypes::typesFromEngineType(const Mapping& mapping, const Value& engineType) const {
  const std::optional<Value> phoneValue = mapping->transportValueFromCzValue(engineType);
  if (!phoneValue) {
    QVL_LOG("record should have been filtered before that for %@", engineType);
    return std::nullopt;
  }
  if (!phoneValue->text() || phoneValue->text()->empty()) return Names();
  return split(*phoneValue->text(), ";");
}

VCardTypes::TypeReading VCardTypes::typeReading(const Mapping& mapping, Names mandatory) {
  TypeReading reading{mapping, usefulTypes(mapping, std::move(mandatory)), {}, {}};
  if (!mapping) return reading;
  for (const Value& phoneValue : mapping->allTransportValues()) {
    if (phoneValue.text()) {
      // The key is upper-cased, but the mapping is asked with its own spelling. Of two phone
      // values that differ in case alone, the first keeps the entry.
      reading.engineTypes.try_emplace(uppercaseASCII(*phoneValue.text()),
                                      mapping->CzValueFomTransportValue(phoneValue));
    }
  }
  return reading;
}

// Needs a reading with a mapping; the callers test for that.
Value VCardTypes::engineTypeFromTypes(const TypeReading& reading, const Names* types) const {
  const std::optional<std::string> normalized = normalizeTypes(types, reading.useful);
  if (!normalized) {
    // Reached without TYPE, and also when none of the values counts. The answer does not depend on
    // the list, so the mapping is asked once. This const method writes the field, so one object
    // must not be used by two threads at a time.
    if (!reading.withoutType) reading.withoutType = reading.mapping->CzValueFomTransportValue(Value());
    return *reading.withoutType;
  }
  if (const Value* engineType = lookUp(reading.engineTypes, *normalized)) return *engineType;
  return reading.mapping->CzValueFomTransportValue(Value(*normalized));  // Logged, and read as the default.
}

std::optional<Names> VCardTypes::telTypes(const Value& engineType) const {
  if (_mapperTelType) return typesFromEngineType(_mapperTelType, engineType);
  return telTypesFromEngineType(engineType);
}

std::optional<Names> VCardTypes::addressTypes(const Value& engineType) const {
  // Comes before the mapping, so with a fixed TYPE even an address type that the mapping lacks can
  // be written.
  if (_ADRtype) return Names{*_ADRtype};
  if (_mapperAdrType) return typesFromEngineType(_mapperAdrType, engineType);
  const std::string* type = lookUp(_corlaneAdrType2vCard, engineType.textValue());
  return type ? Names{*type} : Names();
}

std::optional<Names> VCardTypes::mappedTypes(const Mapping& mapping, const Value& engineType) const {
  // An empty list, not nothing: having no mapping is no error, and the line is simply written
  // without TYPE.
  if (!mapping) return Names();
  return typesFromEngineType(mapping, engineType);
}

Value VCardTypes::telEngineType(const Names* types) const {
  if (_mapperTelType) return engineTypeFromTypes(_telTypes, types);
  return Value(engineTypeFromTelTypes(types));
}

Value VCardTypes::addressEngineType(const Names* types) const {
  if (_mapperAdrType) return engineTypeFromTypes(_adrTypes, types);
  return Value(engineTypeFromAddressTypes(types, _vCardAdrType2Corlane));
}

Value VCardTypes::emailEngineType(const Names* types) const {
  // Without a mapping the TYPE values are not looked at: an address marked HOME is read as work
  // too.
  return _mapperEmailType ? engineTypeFromTypes(_emailTypes, types)
                          : Value(TavoxEnumValue_Contacts_EmailAddress_Type_Work);
}

Value VCardTypes::urlEngineType(const Names* types) const {
  return _mapperURLType ? engineTypeFromTypes(_urlTypes, types) : Value(TavoxEnumValue_Contacts_URL_Type_HomePage);
}

}  // namespace conduit::vobject
