#include "backend/synchro/vobject/vcard/VCardParser.h"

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

bool holds(const std::optional<Names>& keys, std::string_view key) { return keys && contains(*keys, key); }

}  // namespace

VCardParser::VCardParser(context::PhoneDescription& phone, const Dictionary& context)
    : VCardParser(phone, context, VCard21) {}

VCardParser::VCardParser(context::PhoneDescription& phone, const Dictionary& context, const VCardVersion& version)
    : CommonParser(&phone),
      _version(version),
      _wellKnownTypes(WellKnownTypes.begin(), WellKnownTypes.end()),
      _vCardAdrType2Corlane(addressTypesToEngine()),
      _corlaneAdrType2vCard(engineToAddressTypes()),
      _vCardNValueParts2CorlaneKeys(NameParts.begin(), NameParts.end()),
      _vCardPropGenerated(OutputOrder.begin(), OutputOrder.end()) {
  loadMappings();
  const std::optional<Names> contactKeys = phone.allKeysForEntity(TavoxEntity_Contacts_Contact);
  _hasADR = holds(contactKeys, TavoxRelationship_Contacts_Contact_StreetAddresses);
  _hasBDAY = holds(contactKeys, TavoxAttribute_Contacts_Contact_Birthday);
  _readsDates = _mapperDateType && holds(contactKeys, TavoxRelationship_Contacts_Contact_Dates);
  _readsRelatedNames = _mapperRelatedNameType && holds(contactKeys, TavoxRelationship_Contacts_Contact_RelatedNames);
  _telTypes = typeReading(_mapperTelType, {"CELL", "FAX", "HOME", "PAGER", "WORK"});
  _emailTypes = typeReading(_mapperEmailType, {"HOME", "WORK"});
  _urlTypes = typeReading(_mapperURLType, {"HOME", "WORK"});
  _adrTypes = typeReading(_mapperAdrType, {"HOME", "WORK"});
  addDialectSettings();
  addTables();
  addReaders();
  addWriters();
  mutableSettings().foldingStyle = version.folding;
  applyContext(context);
  extendPhoneNames();
}

VCardParser::~VCardParser() = default;

void VCardParser::loadMappings() {
  context::PhoneDescription& description = *phone();
  const auto mapping = [&](std::string_view attribute, std::string_view entity) {
    return records::mapperForAttribute(description, attribute, entity);
  };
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
      if (phoneName.text()) _candidatePhoneNames[*phoneName.text()] = std::string(property.property);
    }
  };
  addCandidates(_mapperDateType, DateProperties);
  addCandidates(_mapperRelatedNameType, RelatedNameProperties);
}

// Only these keys, with those of the content lines and the tables, can be set from the phone description.
void VCardParser::addDialectSettings() {
  addSetting("useExtendedAddrFieldInsteadOfStreetField",
             [this](const Value& value) { _useExtendedAddrFieldInsteadOfStreetField = value.boolValue(); });
  addSetting("t60xWithAliasAndEmail", [this](const Value& value) { _t60xWithAliasAndEmail = value.boolValue(); });
  // Either key turns LABEL addresses on; neither turns them off, as phone descriptions that give both expect.
  for (const char* key : {"useLABELStreetAddr", "needsFullAddressInStreetField"}) {
    addSetting(key, [this](const Value& value) { _useLABELStreetAddr = _useLABELStreetAddr || value.boolValue(); });
  }
  addSetting("ADRtype", [this](const Value& value) {
    if (value.text()) _ADRtype = *value.text();
  });
  addSetting("clearADRWithSpace", [this](const Value& value) { _clearADRWithSpace = value.boolValue(); });
  addSetting("clearBDAYWithSpace", [this](const Value& value) { _clearBDAYWithSpace = value.boolValue(); });
}

// The built-in tables, which a phone description may replace under their own names. Each replacement must have the
// table's shape: as many parts, each to a key of its own; properties that have a writer, each once; the engine's
// address types. TYPE values are compared in upper case, as they are read. What would not do is logged, and the
// built-in table stays.
void VCardParser::addTables() {
  const auto upperCased = [](Names names) {
    for (std::string& name : names) name = uppercaseASCII(name);
    return names;
  };
  addTable("wellKnownTypes", [this, upperCased](const Value& value) {
    const std::optional<Names> names = namesTable(value);
    if (!names) return false;
    const Names types = upperCased(*names);
    _wellKnownTypes = NameSet(types.begin(), types.end());
    return true;
  });
  const struct {
    const char* key;
    TypeReading VCardParser::*reading;
  } usefulTypes[] = {{"usefullTelTypes", &VCardParser::_telTypes},
                     {"usefullEmailTypes", &VCardParser::_emailTypes},
                     {"usefullURLTypes", &VCardParser::_urlTypes},
                     {"usefullAdrTypes", &VCardParser::_adrTypes}};
  for (const auto& useful : usefulTypes) {
    addTable(useful.key, [this, reading = useful.reading, upperCased](const Value& value) {
      const std::optional<Names> names = namesTable(value);
      if (names) (this->*reading).useful = upperCased(*names);
      return names.has_value();
    });
  }
  const Names engineTypes = {TavoxEnumValue_Contacts_StreetAddress_Type_Home,
                             TavoxEnumValue_Contacts_StreetAddress_Type_Work,
                             TavoxEnumValue_Contacts_StreetAddress_Type_Other};
  addTable("vCardAdrType2Corlane", [this, engineTypes](const Value& value) {
    std::optional<NameMap<std::string>> table = textsTable(value);
    if (!table || !std::all_of(table->begin(), table->end(),
                               [&](const auto& row) { return contains(engineTypes, row.second); })) {
      return false;
    }
    _vCardAdrType2Corlane.clear();
    for (auto& [type, engineType] : *table) _vCardAdrType2Corlane.emplace(uppercaseASCII(type), std::move(engineType));
    return true;
  });
  addTable("corlaneAdrType2vCard", [this, engineTypes](const Value& value) {
    std::optional<NameMap<std::string>> table = textsTable(value);
    if (!table || !std::all_of(table->begin(), table->end(), [&](const auto& row) {
          return contains(engineTypes, row.first) && !row.second.empty();
        })) {
      return false;
    }
    _corlaneAdrType2vCard = std::move(*table);
    return true;
  });
  const auto parts = [this](const char* key, std::size_t count, const auto& apply) {
    addTable(key, [count, apply](const Value& value) {
      const std::optional<Names> names = namesTable(value);
      if (!names || names->size() != count || !distinctNamesOf(*names, *names) ||
          std::any_of(names->begin(), names->end(), [](const std::string& name) { return name.empty(); })) {
        return false;
      }
      apply(*names);
      return true;
    });
  };
  parts("vCardAdrValueParts2CorlaneKeys", AddressParts.size(),
        [this](const Names& names) { _vCardAdrValueParts2CorlaneKeys = names; });
  parts("vCardNValueParts2CorlaneKeys", NameParts.size(),
        [this](const Names& names) { _vCardNValueParts2CorlaneKeys = names; });
  addTable("vCardPropGenerated", [this](const Value& value) {
    const std::optional<Names> names = namesTable(value);
    if (!names || !distinctNamesOf(*names, Names(OutputOrder.begin(), OutputOrder.end()))) return false;
    _vCardPropGenerated = *names;
    return true;
  });
}

const Names& VCardParser::addressPartKeys() const {
  static const Names standard(AddressParts.begin(), AddressParts.end());
  static const Names streetInExtended(AddressPartsWithStreetInExtended.begin(), AddressPartsWithStreetInExtended.end());
  if (_vCardAdrValueParts2CorlaneKeys) return *_vCardAdrValueParts2CorlaneKeys;
  return _useExtendedAddrFieldInsteadOfStreetField ? streetInExtended : standard;
}

// With these names a phone that writes, say, its anniversaries under a name of its own has them read as such; the
// description's own property-name mapping wins.
void VCardParser::extendPhoneNames() {
  for (const auto& [phoneName, internalName] : _candidatePhoneNames) addPhoneNameIfAbsent(phoneName, internalName);
  QVL_LOG("Final map from phone prop name: %@", mapFromPhonePropName());
}

std::optional<std::string_view> VCardParser::parameterNameForBareValue(std::string_view value, bool beNice) const {
  const std::string upper = uppercaseASCII(value);
  if (_wellKnownTypes.contains(upper)) return "TYPE";
  const Names& encodings = settings().wellKnownEncodings;
  if (beNice && std::any_of(encodings.begin(), encodings.end(),
                            [&](const std::string& known) { return equalsIgnoringASCIICase(known, upper); })) {
    return "ENCODING";
  }
  return std::nullopt;
}

std::optional<Names> VCardParser::typesFromEngineType(const Mapping& mapping, const Value& engineType) const {
  const std::optional<Value> phoneValue = mapping->transportValueFromCzValue(engineType);
  if (!phoneValue) {
    QVL_LOG("record should have been filtered before that for %@", engineType);
    return std::nullopt;
  }
  if (!phoneValue->text() || phoneValue->text()->empty()) return Names();
  return split(*phoneValue->text(), ";");
}

VCardParser::TypeReading VCardParser::typeReading(const Mapping& mapping, Names mandatory) {
  TypeReading reading{mapping, usefulTypes(mapping, std::move(mandatory)), {}, {}};
  if (!mapping) return reading;
  for (const Value& phoneValue : mapping->allTransportValues()) {
    if (phoneValue.text()) {
      reading.engineTypes.try_emplace(uppercaseASCII(*phoneValue.text()),
                                      mapping->CzValueFomTransportValue(phoneValue));
    }
  }
  return reading;
}

Value VCardParser::engineTypeFromTypes(const TypeReading& reading, const Names* types) const {
  const std::optional<std::string> normalized = normalizeTypes(types, reading.useful);
  if (!normalized) {
    if (!reading.withoutType) reading.withoutType = reading.mapping->CzValueFomTransportValue(Value());
    return *reading.withoutType;
  }
  if (const Value* engineType = lookUp(reading.engineTypes, *normalized)) return *engineType;
  return reading.mapping->CzValueFomTransportValue(Value(*normalized));  // Logged, and read as the default.
}

std::optional<Names> VCardParser::telTypes(const Value& engineType) const {
  if (_mapperTelType) return typesFromEngineType(_mapperTelType, engineType);
  return telTypesFromEngineType(engineType);
}

std::optional<Names> VCardParser::addressTypes(const Value& engineType) const {
  if (_ADRtype) return Names{*_ADRtype};
  if (_mapperAdrType) return typesFromEngineType(_mapperAdrType, engineType);
  const std::string* type = lookUp(_corlaneAdrType2vCard, engineType.textValue());
  return type ? Names{*type} : Names();
}

std::optional<Names> VCardParser::mappedTypes(const Mapping& mapping, const Value& engineType) const {
  if (!mapping) return Names();
  return typesFromEngineType(mapping, engineType);
}

Value VCardParser::telEngineType(const Names* types) const {
  if (_mapperTelType) return engineTypeFromTypes(_telTypes, types);
  return Value(engineTypeFromTelTypes(types));
}

Value VCardParser::addressEngineType(const Names* types) const {
  if (_mapperAdrType) return engineTypeFromTypes(_adrTypes, types);
  return Value(engineTypeFromAddressTypes(types, _vCardAdrType2Corlane));
}

}  // namespace conduit::vobject
