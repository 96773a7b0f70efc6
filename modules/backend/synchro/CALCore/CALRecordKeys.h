#pragma once

#include "api/Schema.h"

// Short names for the schema constants that the calendar core reads most. Like-named constants of events and tasks
// share their values, so one name serves both.
namespace conduit::calcore::keys {

inline constexpr const char* StartDate = TavoxAttribute_Calendars_Event_StartDate;
inline constexpr const char* EndDate = TavoxAttribute_Calendars_Event_EndDate;
inline constexpr const char* DisplayAlarms = TavoxRelationship_Calendars_Event_DisplayAlarms;
inline constexpr const char* AudioAlarms = TavoxRelationship_Calendars_Event_AudioAlarms;
inline constexpr const char* Recurrences = TavoxRelationship_Calendars_Event_Recurrences;
inline constexpr const char* ExceptionDates = TavoxAttribute_Calendars_Event_ExceptionDates;
inline constexpr const char* TriggerDate = TavoxAttribute_Calendars_DisplayAlarm_Triggerdate;
inline constexpr const char* Frequency = TavoxAttribute_Calendars_Recurrence_Frequency;
inline constexpr const char* Until = TavoxAttribute_Calendars_Recurrence_Until;
inline constexpr const char* Count = TavoxAttribute_Calendars_Recurrence_Count;
inline constexpr const char* Interval = TavoxAttribute_Calendars_Recurrence_Interval;
inline constexpr const char* DayDays = TavoxAttribute_Calendars_Recurrence_Bydaydays;
inline constexpr const char* DayPositions = TavoxAttribute_Calendars_Recurrence_Bydayfreq;
inline constexpr const char* MonthDay = TavoxAttribute_Calendars_Recurrence_Bymonthday;
inline constexpr const char* Month = TavoxAttribute_Calendars_Recurrence_Bymonth;

}  // namespace conduit::calcore::keys
