#pragma once

#include <optional>

#include "api/Schema.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/dataclasses/calendars/KYVSyncEventTransformer.h"
#include "backend/synchro/records/GenericDataClass.h"
#include "platform/CalendarDate.h"
#include "platform/TimeZone.h"
#include "platform/Value.h"

namespace conduit::dataclasses {

// Brings one record read from the phone back to the engine's conventions, with the notes its push left on it.
//
// Made by its transformer for one record and dropped once the record is read back; it reaches the transformer's
// options and its pieces of the sync. One thread at a time, as its transformer.
class EventReadBack {
 public:
  EventReadBack(KYVSyncEventTransformer& transformer, records::GenericDataClass& object)
      : t(transformer), o(transformer._options), object(object), dict(object.mutableDictionary()) {}

  void run();

 private:
  void _unmangleRecurrenceBeforeTimeZoneUnMangling();
  void _unmangleTimeZone(const std::optional<TimeZone>& eventZone, TimeZone phoneZone);
  void _unmangleRecurrenceAfterTimeZoneUnMangling(const std::optional<TimeZone>& eventZone);
  void _unmangleTask();
  void _unmangleAllDay();
  void _unmangleAlarms(const std::optional<TimeZone>& savedZone, TimeZone phoneZone);
  void convertDates(std::optional<TimeZone> target, std::optional<TimeZone> source) {
    calcore::convertDatesInTimeZone(dict, target, source, o.completionDateIsDateOnly, o.untilDateIsDateOnly,
                                    o.exDatesAreDateOnly);
  }
  Array* rules() {
    Value* found = dict.find(TavoxRelationship_Calendars_Event_Recurrences);
    return found && found->array() && !found->array()->empty() ? found->array() : nullptr;
  }

  KYVSyncEventTransformer& t;
  const EventTransformerOptions& o;
  records::GenericDataClass& object;
  Dictionary& dict;
};

}  // namespace conduit::dataclasses
