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

// Fits one record object to the phone's conventions just before it is written, and notes on it what was changed.
//
// Made by its transformer for one record and dropped once the record is fitted; it reaches the transformer's options
// and its pieces of the sync. One thread at a time, as its transformer.
class EventPush {
 public:
  EventPush(KYVSyncEventTransformer& transformer, records::GenericDataClass& object)
      : t(transformer),
        o(transformer._options),
        object(object),
        dict(object.mutableDictionary()),
        engine(object.hasOriginalRecord() ? object.originalRecord() : Dictionary()),
        phoneZone(transformer.phoneTimeZoneForFormatting()) {}

  void run();

 private:
  std::optional<TimeZone> eventTimeZone() const;
  void noteCalendar();
  bool protectAllDay(bool isTask);
  void _mangleAlarms();
  void _mangleCompletionDate();
  void _mangleRecurrenceBeforeTimeZoneMangling(bool convertAllDayToDateTime);
  void _mangleTimeZone(const std::optional<TimeZone>& eventZone);
  void _mangleRecurrenceAfterTimeZoneMangling();
  Array* rules() {
    Value* found = dict.find(TavoxRelationship_Calendars_Event_Recurrences);
    return found && found->array() && !found->array()->empty() ? found->array() : nullptr;
  }
  void convertDates(std::optional<TimeZone> target, std::optional<TimeZone> source) {
    calcore::convertDatesInTimeZone(dict, target, source, o.completionDateIsDateOnly, o.untilDateIsDateOnly,
                                    o.exDatesAreDateOnly);
  }

  KYVSyncEventTransformer& t;
  const EventTransformerOptions& o;
  records::GenericDataClass& object;
  Dictionary& dict;
  const Dictionary engine;
  const TimeZone phoneZone;
};

}  // namespace conduit::dataclasses
