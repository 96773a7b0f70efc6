#pragma once

#include <optional>
#include <string_view>

#include "backend/synchro/records/GenericDataClass.h"
#include "platform/Value.h"

namespace conduit::dataclasses {

// What the calendar manager asks of its record transformer beyond what every transformer answers: whether the phone
// can hold a record's recurrence rule itself. The event transformer implements it.
class CalendarHelper {
 public:
  virtual ~CalendarHelper() = default;
  virtual bool deviceSupportRecurrentEvent(records::GenericDataClass& object) = 0;
};

// What the calendar manager asks of the phone's list of calendars: the calendar an event created on the phone goes
// to, and forgetting the list when the phone's records are replaced. The calendar list implements it.
class NewEventCalendars {
 public:
  virtual ~NewEventCalendars() = default;
  virtual std::optional<Dictionary> calendarRecordForIdentifier(std::string_view identifier) = 0;
  // The calendar relationship of a new phone event: an array of one engine identifier, or empty.
  virtual Array calendarRelationForNewEvents() = 0;
  virtual void refresh() = 0;
};

}  // namespace conduit::dataclasses
