#pragma once

#include "backend/synchro/vobject/vcal/VCalParser.h"
#include "platform/Value.h"

namespace conduit::dataclasses {

// What the event transformer asks of the phone's calendar parser: whether the phone keeps all-day events, and whether
// it keeps one recurrence rule as a rule. The vCalendar parser answers both.
using vobject::VCalParserExternal;

// The rule test of a parser for phones of the other family that descriptions name; no parser here offers it, and
// without it such a phone is taken to keep no rules.
class SymbianRecurrenceParser {
 public:
  virtual ~SymbianRecurrenceParser() = default;
  virtual bool deviceHandleRule(const Dictionary& rule, const Dictionary& event,
                                const Dictionary& originalEvent) const = 0;
};

}  // namespace conduit::dataclasses
