#include "backend/synchro/records/KYVSyncMapping.h"

#include "backend/support/Log.h"
#include "backend/synchro/context/ClientStorage.h"
#include "backend/synchro/context/PhoneDescription.h"
#include "platform/Exception.h"

namespace conduit::records {
namespace {

constexpr char OriginalValueKey[] = "originalValue";
constexpr char MappedValueKey[] = "mappedValue";

// The phone having no value for an engine value.
const Value& noPhoneValue() {
  static const Value marker = Value::null();
  return marker;
}

const Value& orNoPhoneValue(const Value& phoneValue) {
  const bool empty = phoneValue.isAbsent() || (phoneValue.text() && phoneValue.text()->empty());
  return empty ? noPhoneValue() : phoneValue;
}

// The phone value that is sent: the first of several.
const Value& sentPhoneValue(const Value& mapped) {
  if (!mapped.array()) return orNoPhoneValue(mapped);
  return mapped.array()->empty() ? noPhoneValue() : orNoPhoneValue(mapped.array()->front());
}

const Dictionary& checkedPair(const Value& pair) {
  if (!pair.dictionary() || pair[OriginalValueKey].isAbsent())
    raiseInvalidArgument("a value mapping needs an %@ and a %@: %@", OriginalValueKey, MappedValueKey, pair);
  return *pair.dictionary();
}

}  // namespace

std::shared_ptr<const KYVSyncMapping> KYVSyncMapping::create(const Value& pairs, const Value& defaultValue) {
  if (pairs.isAbsent()) return nullptr;
  if (!pairs.array()) raiseInvalidArgument("value mappings are a list of pairs, not %@", pairs);
  std::shared_ptr<KYVSyncMapping> mapping(new KYVSyncMapping());
  mapping->_defaultValue = defaultValue;
  for (const Value& pair : *pairs.array()) mapping->addForward(checkedPair(pair));
  for (const Value& pair : *pairs.array()) mapping->addReverse(*pair.dictionary());
  return mapping;
}

const Value* KYVSyncMapping::find(const Table& table, const Value& key) {
  for (const auto& [from, to] : table)
    if (from == key) return &to;
  return nullptr;
}

void KYVSyncMapping::addForward(const Dictionary& pair) {
  const Value& engineValue = pair[OriginalValueKey];
  if (find(_czToTransport, engineValue)) {
    QVL_LOG("inconsistent mapping description.  A given Pelm Key should only occur once");
    raiseInvalidArgument("inconsistent mapping description.  A given Pelm Key should only occur once");
  }
  _czToTransport.emplace_back(engineValue, sentPhoneValue(pair[MappedValueKey]));
}

// The first pair that names a phone value decides what that phone value is read back as.
void KYVSyncMapping::addReverse(const Dictionary& pair) {
  const Value& engineValue = pair[OriginalValueKey];
  const Value& mapped = pair[MappedValueKey];
  Array phoneValues = mapped.array() ? *mapped.array() : Array{mapped};
  if (phoneValues.empty()) phoneValues.push_back(noPhoneValue());
  for (const Value& phoneValue : phoneValues) {
    const Value& key = orNoPhoneValue(phoneValue);
    if (!find(_transportToCz, key)) _transportToCz.emplace_back(key, engineValue);
  }
}

std::optional<Value> KYVSyncMapping::transportValueFromCzValue(const Value& engineValue) const {
  const Value& key = engineValue.isPresent() ? engineValue : _defaultValue;
  if (key.isAbsent()) return Value();
  const Value* phoneValue = find(_czToTransport, key);
  if (!phoneValue) return std::nullopt;
  return phoneValue->isNull() ? Value() : *phoneValue;
}

Value KYVSyncMapping::transportValueFromCzValue_IfExists(const Value& engineValue) const {
  if (engineValue.isAbsent()) return {};
  const Value* phoneValue = find(_czToTransport, engineValue);
  return phoneValue && !phoneValue->isNull() ? *phoneValue : Value();
}

Value KYVSyncMapping::CzValueFomTransportValue(const Value& transportValue) const {
  if (const Value* engineValue = find(_transportToCz, orNoPhoneValue(transportValue))) return *engineValue;
  QVL_LOG("formatting description is incorrect.  Phone sends %@.  Will insert %@ in the Corlane", transportValue,
          _defaultValue);
  return _defaultValue.isPresent() ? _defaultValue : transportValue;
}

Value KYVSyncMapping::formatValue(const Value& engineValue, bool& shouldReject) const {
  const Value& key = engineValue.isPresent() ? engineValue : _defaultValue;
  if (key.isAbsent()) return {};
  const Value* phoneValue = find(_czToTransport, key);
  if (!phoneValue) {
    shouldReject = true;
    return {};
  }
  const Value* representative = find(_transportToCz, *phoneValue);
  return representative ? *representative : key;
}

Array KYVSyncMapping::allAcceptableValues() const {
  Array values;
  for (const auto& entry : _czToTransport) values.push_back(entry.first);
  return values;
}

Array KYVSyncMapping::allTransportValues() const {
  Array values;
  for (const auto& entry : _transportToCz)
    if (!entry.first.isNull()) values.push_back(entry.first);
  return values;
}

std::shared_ptr<const KYVSyncMapping> mapperForAttribute(const context::PhoneDescription& phone,
                                                         std::string_view attribute, std::string_view entity) {
  const Value& pairs = phone.description()[context::FormattingKey][entity][attribute]["mappings"];
  if (pairs.isAbsent()) return nullptr;
  return KYVSyncMapping::create(pairs, context::defaultValueForAttribute(attribute, entity));
}

}  // namespace conduit::records
