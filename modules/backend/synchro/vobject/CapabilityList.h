#pragma once

#include <string_view>

#include "backend/synchro/vobject/CommonParser.h"

// The properties that a codec tells the transport its phone takes: each under the phone's own name for it, with the
// values and parameters it may hold and whether it stands once at most. Made and used on one thread.
namespace conduit::vobject {

class CapabilityList {
 public:
  explicit CapabilityList(const CommonParser& codec) : _codec(codec) {}

  void add(std::string_view name, Value values = {}, bool once = false, Value parameters = {});
  // A property known by the phone's name alone, as a mapping sends it.
  void addPhoneName(const Value& phoneName);

  Array properties() && { return std::move(_properties); }

 private:
  const CommonParser& _codec;
  Array _properties;
};

}  // namespace conduit::vobject
