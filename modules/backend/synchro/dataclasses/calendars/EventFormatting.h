#pragma once

#include <cstdint>
#include <optional>

#include "api/Schema.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/dataclasses/calendars/KYVSyncEventTransformer.h"
#include "backend/synchro/records/GenericDataClass.h"
#include "platform/CalendarDate.h"
#include "platform/TimeZone.h"
#include "platform/Value.h"

namespace conduit::dataclasses {

// The formatting steps of one record; each reads the options and the phone's zone of its transformer.
//
// Made by its transformer for each record it formats and dropped afterwards. One thread at a time, as its transformer.
class EventFormatting {
 public:
  explicit EventFormatting(KYVSyncEventTransformer& transformer)
      : t(transformer), o(transformer._options), phoneZone(transformer.phoneTimeZoneForFormatting()) {}

  Dictionary formatEventRecord(Dictionary record);
  Dictionary formatTaskRecord(Dictionary record);
  std::optional<Dictionary> formatRecurrence(Dictionary rule);
  std::optional<Dictionary> formatDisplayAndAudioAlarm(Dictionary alarm);

 private:
  void formatYearlyEvent(Dictionary& record);
  void formatAllDayEventRecord(Dictionary& record);
  bool privateConvertToTimedEvent(Dictionary& record);
  void formatTimedEventRecord(Dictionary& record);
  void formatTaskDueDate(Dictionary& record);
  void formatRecurrenceUntilDate(Dictionary& rule, const CalendarDate& start, bool mayBeADay);

  // The alarm rules, against the alarm's owner and its reference date.
  struct Alarm {
    Dictionary& alarm;
    Dictionary owner;
    std::optional<CalendarDate> reference;
    bool ownerIsAllDay;
    bool ownerIsTask;
  };
  std::optional<std::int64_t> privateGetFromAlarm(const Alarm& a);
  bool privateDropAlarmIfAfterStartDate(const Alarm& a);
  bool privateDropAlarmIfItDoesNotRespectMaxMinutesNbDelta(const Alarm& a, std::int64_t limit);
  bool privateAdaptToAllowedAlarmRelativeValues(Alarm& a);
  void privateSetAlarmToMidnight(Alarm& a);
  bool privateAlarmIsSameDayAsADEStartDate(const Alarm& a);
  // One step of an alarm's way to the phone: false drops the alarm.
  using AlarmRule = bool (*)(EventFormatting& f, Alarm& a);
  static const AlarmRule AlarmRules[];
  std::optional<CalendarDate> instantOf(const Alarm& a) {
    return calcore::getAbsoluteAlarmForReferenceDate(a.alarm, a.reference);
  }

  KYVSyncEventTransformer& t;
  const EventTransformerOptions& o;
  TimeZone phoneZone;
};

}  // namespace conduit::dataclasses
