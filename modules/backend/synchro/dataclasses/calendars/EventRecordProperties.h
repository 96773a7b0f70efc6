#pragma once

// The per-record properties that the event transformer writes on a record object before it goes to the phone. The
// record store keeps them with the record and hands them back when the phone sends it again; the read-back undoes
// with them what was changed for the phone's sake. The record store and the calendar manager read the calendar ones.
namespace conduit::dataclasses::properties {

inline constexpr char EventTimeZone[] = "sTimeZone";
inline constexpr char ReadOnly[] = "ReadOnly";
inline constexpr char HomeCalendar[] = "HomeCalendar";
inline constexpr char NoModify[] = "NoModify";
inline constexpr char DateReferenceForAlarm[] = "DateReferenceForAlarm";
inline constexpr char AlarmIsAbsolute[] = "AlarmIsAbsolute";
inline constexpr char IsDisplayAlarm[] = "IsDisplayAlarm";
inline constexpr char UntilDateDateOnly[] = "UntilDateDateOnly";
inline constexpr char MangledDetachDates[] = "MangledDetachDates";
inline constexpr char MangledExDates[] = "MangledExDates";
inline constexpr char EventTimeZoneWhenReadBack[] = "EventTimeZoneWhenReadBack";
// The completion date is kept under the name of the task's attribute.
inline constexpr char CompletionDate[] = "completionDate";

// Every alarm as the engine had it, for phones that convert alarms or keep one kind: an array of dictionaries, one
// per alarm, with the instant it rings at and its kind and form. The read-back finds each alarm by that instant.
inline constexpr char MangledAlarms[] = "MangledAlarms";
inline constexpr char AlarmTrigger[] = "Trigger";

}  // namespace conduit::dataclasses::properties
