#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Value.h"

namespace conduit::context {
class PhoneDescription;
}

namespace conduit::records {

// The two-way table between the engine's values of one field and the phone's: which engine values the phone can
// hold, the phone value each is sent as, and the engine value each phone value is read back as. Built from the
// "mappings" of a field in the phone description: pairs of an "originalValue" (engine) and a "mappedValue" (a phone
// value, or several of which the first is sent and all are read back; empty when the phone has no value for it).
// Read only once built, so any thread may read it.
class KYVSyncMapping {
 public:
  // Nothing when there are no pairs. A description that is not a list of such pairs, or that maps one engine value
  // twice, raises an invalid-argument exception.
  static std::shared_ptr<const KYVSyncMapping> create(const Value& pairs, const Value& defaultValue);

  // The phone value of an engine value; no value stands for the default. An absent answer means that the phone has
  // no value for it. Nothing when the table lacks the value: the record cannot be written as the phone holds it.
  std::optional<Value> transportValueFromCzValue(const Value& engineValue) const;
  // The phone value, or absent for no value, an unmapped one, or one the phone has no value for.
  Value transportValueFromCzValue_IfExists(const Value& engineValue) const;
  // The engine value that a phone value stands for; no value or an empty text is the phone having no value. A phone
  // value the table lacks is logged and read as the default, or kept as it is when the field has no default.
  Value CzValueFomTransportValue(const Value& transportValue) const;
  // The engine value that the value's phone value is read back as, so that the engine's copy compares equal with what
  // comes back from the phone; no value stands for the default. An unmapped value asks to reject the record.
  Value formatValue(const Value& engineValue, bool& shouldReject) const;

  // In the description's order.
  Array allAcceptableValues() const;
  Array allTransportValues() const;
  const Value& defaultValue() const { return _defaultValue; }

 private:
  using Table = std::vector<std::pair<Value, Value>>;
  KYVSyncMapping() = default;

  static const Value* find(const Table& table, const Value& key);
  void addForward(const Dictionary& pair);
  void addReverse(const Dictionary& pair);

  // Engine value to phone value, and back. The phone having no value is null on both sides, never handed out.
  Table _czToTransport;
  Table _transportToCz;
  Value _defaultValue;
};

// The mapping of an attribute under the description's "Formatting", with the engine's default for the attribute; null
// when the description gives none.
std::shared_ptr<const KYVSyncMapping> mapperForAttribute(const context::PhoneDescription& phone,
                                                         std::string_view attribute, std::string_view entity);

}  // namespace conduit::records
