#pragma once

#include "platform/Value.h"

namespace conduit::dataclasses {

// What the event transformer asks of the phone's calendar parser: whether the phone keeps all-day events, and whether
// it keeps one recurrence rule as a rule. A parser that offers neither leaves the transformer to its own options.
// The calendar parser of the vCalendar codec offers the first form.
class VCalParserExternal {
 public:
  virtual ~VCalParserExternal() = default;
  // `extraProperties` are the raw properties last stored for the event, `originalEvent` the engine's record of it.
  virtual bool deviceHandleRule(const Dictionary& rule, const Dictionary& event, const Value& extraProperties,
                                const Dictionary& originalEvent) const = 0;
  virtual bool supportsADE() const = 0;
};

// The rule test of a parser for phones of the other family that the descriptions name; no parser here offers it,
// and without it such a phone is taken to keep no rules.
class SymbianRecurrenceParser {
 public:
  virtual ~SymbianRecurrenceParser() = default;
  virtual bool deviceHandleRule(const Dictionary& rule, const Dictionary& event,
                                const Dictionary& originalEvent) const = 0;
};

}  // namespace conduit::dataclasses
