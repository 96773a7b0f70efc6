/*
 * Appends one dictionary per call: `add` puts the phone's name in place of the codec's where the
 * map has one, and leaves out the keys for values, occurrence and parameters that were not given.
 */
#include "backend/synchro/vobject/CapabilityList.h"

namespace conduit::vobject {

void CapabilityList::add(std::string_view name, Value values, bool once, Value parameters) {
  const std::string* phoneName = lookUp(_codec.capabilityToPhoneNames(), name);
  Dictionary property{{"PropertyName", phoneName ? *phoneName : std::string(name)}};
  if (values.isPresent()) property.set("PropertyValues", std::move(values));
  if (once) property.set("MaxOccur", "1");
  if (parameters.isPresent()) property.set("Parameters", std::move(parameters));
  _properties.push_back(Value(std::move(property)));
}

void CapabilityList::addPhoneName(const Value& phoneName) {
  _properties.push_back(Value(Dictionary{{"PropertyName", phoneName}}));
}

}  // namespace conduit::vobject
