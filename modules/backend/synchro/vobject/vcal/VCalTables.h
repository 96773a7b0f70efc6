#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "api/CalendarsSchema.h"
#include "platform/Names.h"

// The fixed vocabulary of the vCalendar dialect: which record key each property fills for an event and for a to-do,
// the output order, week days and alarm kinds. Constant; any thread.
namespace conduit::vobject::vcal {

struct PropertyKey {
  std::string_view property;
  std::string_view eventKey;  // Empty: the property is not read for that entity.
  std::string_view taskKey;
};

// Like-named constants of events and tasks share their values; the table still names each.
inline constexpr PropertyKey PropertyKeys[] = {
    {"ATTENDEE", TavoxRelationship_Calendars_Event_Attendees, TavoxRelationship_Calendars_Task_Attendees},
    {"AALARM", TavoxRelationship_Calendars_Event_AudioAlarms, TavoxRelationship_Calendars_Task_AudioAlarms},
    {"CLASS", TavoxAttribute_Calendars_Event_Classification, TavoxAttribute_Calendars_Task_Classification},
    {"COMPLETED", "", TavoxAttribute_Calendars_Task_CompletionDate},
    {"DESCRIPTION", TavoxAttribute_Calendars_Event_Description, TavoxAttribute_Calendars_Task_Description},
    {"DALARM", TavoxRelationship_Calendars_Event_DisplayAlarms, TavoxRelationship_Calendars_Task_DisplayAlarms},
    {"DUE", "", TavoxAttribute_Calendars_Task_DueDate},
    {"DTEND", TavoxAttribute_Calendars_Event_EndDate, ""},
    {"EXDATE", TavoxAttribute_Calendars_Event_ExceptionDates, TavoxAttribute_Calendars_Task_ExceptionDates},
    {"EXRULE", "", ""},
    {"LOCATION", TavoxAttribute_Calendars_Event_Location, ""},
    {"MALARM", TavoxRelationship_Calendars_Event_MailAlarms, TavoxRelationship_Calendars_Task_MailAlarms},
    {"PRIORITY", TavoxAttribute_Calendars_Event_Priority, TavoxAttribute_Calendars_Task_Priority},
    {"RDATE", TavoxRelationship_Calendars_Event_Recurrences, TavoxRelationship_Calendars_Task_Recurrences},
    {"RRULE", TavoxRelationship_Calendars_Event_Recurrences, TavoxRelationship_Calendars_Task_Recurrences},
    {"DTSTART", TavoxAttribute_Calendars_Event_StartDate, TavoxAttribute_Calendars_Task_StartDate},
    {"STATUS", TavoxAttribute_Calendars_Event_Status, TavoxAttribute_Calendars_Task_Status},
    {"SUMMARY", TavoxAttribute_Calendars_Event_Summary, TavoxAttribute_Calendars_Task_Summary},
    {"URL", TavoxAttribute_Calendars_Event_Url, TavoxAttribute_Calendars_Task_Url},
};

// The keys of a recurrence rule, short.
namespace recurrence {
inline constexpr const char* Frequency = TavoxAttribute_Calendars_Recurrence_Frequency;
inline constexpr const char* Interval = TavoxAttribute_Calendars_Recurrence_Interval;
inline constexpr const char* Until = TavoxAttribute_Calendars_Recurrence_Until;
inline constexpr const char* Count = TavoxAttribute_Calendars_Recurrence_Count;
inline constexpr const char* Days = TavoxAttribute_Calendars_Recurrence_Bydaydays;
inline constexpr const char* Positions = TavoxAttribute_Calendars_Recurrence_Bydayfreq;
inline constexpr const char* MonthDays = TavoxAttribute_Calendars_Recurrence_Bymonthday;
inline constexpr const char* Months = TavoxAttribute_Calendars_Recurrence_Bymonth;
inline constexpr const char* YearDays = TavoxAttribute_Calendars_Recurrence_Byyearday;
inline constexpr const char* WeekNumbers = TavoxAttribute_Calendars_Recurrence_Byweeknumber;
inline constexpr const char* SetPositions = TavoxAttribute_Calendars_Recurrence_Bysetpos;
inline constexpr const char* WeekStart = TavoxAttribute_Calendars_Recurrence_Weekstartday;
}  // namespace recurrence

// Phones expect the properties of an entity in this order.
inline constexpr std::string_view OutputOrder[] = {"DTSTART",  "DTEND",       "COMPLETED", "DUE",    "CLASS", "STATUS",
                                                   "PRIORITY", "AALARM",      "DALARM",    "MALARM", "RRULE", "EXDATE",
                                                   "SUMMARY",  "DESCRIPTION", "LOCATION",  "URL"};

// vCalendar week-day codes, indexed by weekday (0 is Sunday), beside the record's day names.
inline constexpr std::array<std::string_view, 7> WeekDayCodes = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// The three alarm kinds, by the index that the alarm properties use.
struct AlarmKind {
  std::string_view property;
  std::string_view triggerKey;
  std::string_view intervalKey;
};
inline constexpr AlarmKind AlarmKinds[] = {
    {"AALARM", TavoxAttribute_Calendars_AudioAlarm_Triggerdate, TavoxAttribute_Calendars_AudioAlarm_RepeatInterval},
    {"DALARM", TavoxAttribute_Calendars_DisplayAlarm_Triggerdate, TavoxAttribute_Calendars_DisplayAlarm_RepeatInterval},
    {"MALARM", TavoxAttribute_Calendars_MailAlarm_Triggerdate, TavoxAttribute_Calendars_MailAlarm_RepeatInterval},
};

// Bare parameter values that phones write without the parameter's name.
inline constexpr std::string_view WellKnownTypes[] = {"WAVE", "PCM", "VCARD"};
inline constexpr std::string_view WellKnownValues[] = {"INLINE", "URL", "CONTENT-ID", "CID"};

// The record's status values when the phone description maps none.
inline constexpr std::pair<std::string_view, std::string_view> EventStatuses[] = {
    {"TENTATIVE", "tentative"}, {"CONFIRMED", "confirmed"}, {"DECLINED", "cancelled"}};
inline constexpr std::pair<std::string_view, std::string_view> TaskStatuses[] = {
    {"DECLINED", "cancelled"}, {"NEEDS ACTION", "needsaction"}, {"COMPLETED", "completed"}, {"ACCEPTED", "inprocess"}};

}  // namespace conduit::vobject::vcal
