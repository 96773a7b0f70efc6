/*
 * Gives the strings that stand for calendar entities and their properties wherever a record, a
 * phone description or a client's entity list needs a key. The identifiers carry the data class,
 * the entity and whether a property is an attribute or a relationship, but the strings do not, so
 * the compiler cannot catch a name used with the wrong entity. The constants are inline, so any
 * number of sources can include them, and the inline namespace lets code inside conduit use them
 * without a prefix.
 */
#pragma once

// Corlane's names for calendars, events and tasks. A name's value depends on its last word only, so like-named
// properties of different entities are interchangeable, and the conduit relies on that.
namespace conduit::inline api {

// Differs from the entity "Calendar" by its last letter only; one names the whole class of data
// and the other a single kind of record in it.
inline constexpr char TavoxDataClass_Calendars[] = "Calendars";

// Entity names begin with a capital and property names with a small letter. Case therefore matters
// in comparisons: "Calendar" is this entity, while "calendar" is the relationship that events and
// tasks have.
inline constexpr char TavoxEntity_Calendars_Calendar[] = "Calendar";
inline constexpr char TavoxAttribute_Calendars_Calendar_Title[] = "title";
inline constexpr char TavoxAttribute_Calendars_Calendar_ReadOnly[] = "readOnly";
// These lead from a calendar down to its contents; the way back up is "calendar", in the lists of
// both Event and Task.
inline constexpr char TavoxRelationship_Calendars_Calendar_Events[] = "events";
inline constexpr char TavoxRelationship_Calendars_Calendar_Tasks[] = "tasks";

// Used as a key at two levels: the benchmarks and the fuzzer register an event's property list
// under it, and FuzzedPhone files its priority mapping under it.
inline constexpr char TavoxEntity_Calendars_Event[] = "Event";
inline constexpr char TavoxAttribute_Calendars_Event_Summary[] = "summary";
inline constexpr char TavoxAttribute_Calendars_Event_Description[] = "description";
inline constexpr char TavoxAttribute_Calendars_Event_Location[] = "location";
inline constexpr char TavoxAttribute_Calendars_Event_Url[] = "url";
inline constexpr char TavoxAttribute_Calendars_Event_StartDate[] = "startDate";
// Events end with "endDate" and tasks with "dueDate", so code that handles both kinds has to
// choose here, although "startDate" serves both.
inline constexpr char TavoxAttribute_Calendars_Event_EndDate[] = "endDate";
inline constexpr char TavoxAttribute_Calendars_Event_AllDay[] = "allDay";
// Belongs with "mainEvent" and "detachedEvents" below: these three exist for events only, so a
// task has no names for an occurrence that was taken out of its series.
inline constexpr char TavoxAttribute_Calendars_Event_OriginalDate[] = "originalDate";
inline constexpr char TavoxAttribute_Calendars_Event_ExceptionDates[] = "exceptionDates";
inline constexpr char TavoxAttribute_Calendars_Event_Status[] = "status";
inline constexpr char TavoxAttribute_Calendars_Event_Classification[] = "classification";
// FuzzedPhone writes this word out in its formatting instead of using the constant, so a changed
// value here would have to be changed there as well.
inline constexpr char TavoxAttribute_Calendars_Event_Priority[] = "priority";
inline constexpr char TavoxRelationship_Calendars_Event_Calendar[] = "calendar";
inline constexpr char TavoxRelationship_Calendars_Event_Recurrences[] = "recurrences";
// The three alarm relationships are the plural forms of the entity names AudioAlarm, DisplayAlarm
// and MailAlarm, with a small first letter. Each kind has a list of its own, and no single key
// covers all alarms.
inline constexpr char TavoxRelationship_Calendars_Event_AudioAlarms[] = "audioAlarms";
inline constexpr char TavoxRelationship_Calendars_Event_DisplayAlarms[] = "displayAlarms";
inline constexpr char TavoxRelationship_Calendars_Event_MailAlarms[] = "mailAlarms";
inline constexpr char TavoxRelationship_Calendars_Event_Attendees[] = "attendees";
inline constexpr char TavoxRelationship_Calendars_Event_Organizer[] = "organizer";
inline constexpr char TavoxRelationship_Calendars_Event_MainEvent[] = "mainEvent";
inline constexpr char TavoxRelationship_Calendars_Event_DetachedEvents[] = "detachedEvents";

// Shares most of its property words with Event but has no location, end date or all-day flag.
inline constexpr char TavoxEntity_Calendars_Task[] = "Task";
inline constexpr char TavoxAttribute_Calendars_Task_Summary[] = "summary";
inline constexpr char TavoxAttribute_Calendars_Task_Description[] = "description";
inline constexpr char TavoxAttribute_Calendars_Task_Url[] = "url";
inline constexpr char TavoxAttribute_Calendars_Task_StartDate[] = "startDate";
inline constexpr char TavoxAttribute_Calendars_Task_DueDate[] = "dueDate";
// The fuzzer's parser options contain a key with the same spelling. That one is a setting of the
// codec and this one a property of a task, so the two dictionaries must not be merged.
inline constexpr char TavoxAttribute_Calendars_Task_DueDateIsDateOnly[] = "dueDateIsDateOnly";
inline constexpr char TavoxAttribute_Calendars_Task_CompletionDate[] = "completionDate";
inline constexpr char TavoxAttribute_Calendars_Task_ExceptionDates[] = "exceptionDates";
inline constexpr char TavoxAttribute_Calendars_Task_Status[] = "status";
inline constexpr char TavoxAttribute_Calendars_Task_Classification[] = "classification";
inline constexpr char TavoxAttribute_Calendars_Task_Priority[] = "priority";
inline constexpr char TavoxRelationship_Calendars_Task_Calendar[] = "calendar";
inline constexpr char TavoxRelationship_Calendars_Task_Recurrences[] = "recurrences";
inline constexpr char TavoxRelationship_Calendars_Task_AudioAlarms[] = "audioAlarms";
inline constexpr char TavoxRelationship_Calendars_Task_DisplayAlarms[] = "displayAlarms";
inline constexpr char TavoxRelationship_Calendars_Task_MailAlarms[] = "mailAlarms";
inline constexpr char TavoxRelationship_Calendars_Task_Attendees[] = "attendees";
inline constexpr char TavoxRelationship_Calendars_Task_Organizer[] = "organizer";

inline constexpr char TavoxEntity_Calendars_Recurrence[] = "Recurrence";
// The parts of a rule are stored one by one: RRULE:D1 #10 in the benchmarks is a daily frequency
// with interval 1 and count 10.
inline constexpr char TavoxAttribute_Calendars_Recurrence_Frequency[] = "frequency";
inline constexpr char TavoxAttribute_Calendars_Recurrence_Interval[] = "interval";
inline constexpr char TavoxAttribute_Calendars_Recurrence_Count[] = "count";
inline constexpr char TavoxAttribute_Calendars_Recurrence_Until[] = "until";
// From here to "weekstartday" the words are run together in small letters, unlike "repeatCount" or
// "startDate". A spelling such as "byDayDays" would be another key and find nothing.
inline constexpr char TavoxAttribute_Calendars_Recurrence_Bydaydays[] = "bydaydays";
inline constexpr char TavoxAttribute_Calendars_Recurrence_Bydayfreq[] = "bydayfreq";
inline constexpr char TavoxAttribute_Calendars_Recurrence_Bymonthday[] = "bymonthday";
inline constexpr char TavoxAttribute_Calendars_Recurrence_Bymonth[] = "bymonth";
inline constexpr char TavoxAttribute_Calendars_Recurrence_Byyearday[] = "byyearday";
inline constexpr char TavoxAttribute_Calendars_Recurrence_Byweeknumber[] = "byweeknumber";
inline constexpr char TavoxAttribute_Calendars_Recurrence_Bysetpos[] = "bysetpos";
inline constexpr char TavoxAttribute_Calendars_Recurrence_Weekstartday[] = "weekstartday";
// Events and tasks both have recurrences, and the word is the same for alarms, attendees and
// organizers, so the key alone does not tell which kind of record the owner is.
inline constexpr char TavoxRelationship_Calendars_Recurrence_Owner[] = "owner";

// The three alarm entities have the same five property words, so only the entity name tells one
// kind from another.
inline constexpr char TavoxEntity_Calendars_AudioAlarm[] = "AudioAlarm";
// Mind the mixed spelling: "triggerdate" and "triggerduration" have no inner capital, while
// "repeatCount" and "repeatInterval" do.
inline constexpr char TavoxAttribute_Calendars_AudioAlarm_Triggerdate[] = "triggerdate";
inline constexpr char TavoxAttribute_Calendars_AudioAlarm_Triggerduration[] = "triggerduration";
inline constexpr char TavoxAttribute_Calendars_AudioAlarm_RepeatCount[] = "repeatCount";
inline constexpr char TavoxAttribute_Calendars_AudioAlarm_RepeatInterval[] = "repeatInterval";
inline constexpr char TavoxRelationship_Calendars_AudioAlarm_Owner[] = "owner";

inline constexpr char TavoxEntity_Calendars_DisplayAlarm[] = "DisplayAlarm";
inline constexpr char TavoxAttribute_Calendars_DisplayAlarm_Triggerdate[] = "triggerdate";
inline constexpr char TavoxAttribute_Calendars_DisplayAlarm_Triggerduration[] = "triggerduration";
inline constexpr char TavoxAttribute_Calendars_DisplayAlarm_RepeatCount[] = "repeatCount";
inline constexpr char TavoxAttribute_Calendars_DisplayAlarm_RepeatInterval[] = "repeatInterval";
inline constexpr char TavoxRelationship_Calendars_DisplayAlarm_Owner[] = "owner";

inline constexpr char TavoxEntity_Calendars_MailAlarm[] = "MailAlarm";
inline constexpr char TavoxAttribute_Calendars_MailAlarm_Triggerdate[] = "triggerdate";
inline constexpr char TavoxAttribute_Calendars_MailAlarm_Triggerduration[] = "triggerduration";
inline constexpr char TavoxAttribute_Calendars_MailAlarm_RepeatCount[] = "repeatCount";
inline constexpr char TavoxAttribute_Calendars_MailAlarm_RepeatInterval[] = "repeatInterval";
inline constexpr char TavoxRelationship_Calendars_MailAlarm_Owner[] = "owner";

// Attendee and Organizer have the same three words, so code that reads a person's name and address
// can serve both.
inline constexpr char TavoxEntity_Calendars_Attendee[] = "Attendee";
inline constexpr char TavoxAttribute_Calendars_Attendee_CommonName[] = "commonName";
inline constexpr char TavoxAttribute_Calendars_Attendee_Email[] = "email";
inline constexpr char TavoxRelationship_Calendars_Attendee_Owner[] = "owner";

// An event or task has a list word, "attendees", but the singular "organizer", which differs from
// this entity name by its first letter's case only.
inline constexpr char TavoxEntity_Calendars_Organizer[] = "Organizer";
inline constexpr char TavoxAttribute_Calendars_Organizer_CommonName[] = "commonName";
inline constexpr char TavoxAttribute_Calendars_Organizer_Email[] = "email";
inline constexpr char TavoxRelationship_Calendars_Organizer_Owner[] = "owner";

}  // namespace conduit::inline api
