#pragma once

#include <optional>

#include "platform/CalendarDate.h"
#include "platform/Value.h"

// How the push and the read-back of the event transformer walk a record's alarms. Internal to the transformer.
namespace conduit::dataclasses::alarms {

struct Alarms {
  Array display;
  Array audio;
};

// The record's display alarms, then its audio alarms, each with the kind it was found under.
template <class Function>  // void(const Dictionary& alarm, bool isDisplay)
void forEachAlarm(const Dictionary& record, Function function);

// Puts the alarms back under their keys; a kind left without alarm loses its key, unless it had one, empty, before.
void setAlarms(Dictionary& record, Alarms alarms);

// The instant the alarm rings at: its own date, else the reference plus its offset.
std::optional<CalendarDate> ringsAt(const Dictionary& alarm, const std::optional<CalendarDate>& reference);

}  // namespace conduit::dataclasses::alarms

#include "api/Schema.h"

namespace conduit::dataclasses::alarms {

template <class Function>
void forEachAlarm(const Dictionary& record, Function function) {
  for (const Value& alarm : record[TavoxRelationship_Calendars_Event_DisplayAlarms].elements())
    if (alarm.dictionary()) function(*alarm.dictionary(), true);
  for (const Value& alarm : record[TavoxRelationship_Calendars_Event_AudioAlarms].elements())
    if (alarm.dictionary()) function(*alarm.dictionary(), false);
}

}  // namespace conduit::dataclasses::alarms
