/*
 * Builds calendar records as attribute dictionaries, runs the record helpers on them and compares
 * dates, flags and recurrence attributes with worked values. Conversion, normalisation and alarm
 * setting change the dictionary they are given, so the table loops build a fresh record for each
 * row. Two conventions run through the expected values: an all-day date is 12:00 GMT of its day,
 * and a conversion keeps either the instant or the wall clock, depending on which zone argument is
 * filled.
 */
#include <gtest/gtest.h>

#include "RecurrenceText.h"
#include "api/Schema.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "kit/Fixtures.h"

namespace conduit::calcore {
namespace {

using test::dateFrom;
using test::recurrenceFrom;

// Taking the values by value lets the entity name be added to a copy, so a dictionary passed in by
// a caller stays as it was.
Dictionary record(const char* entity, Dictionary values = {}) {
  values.set(TavoxRecordEntityNameKey, entity);
  return values;
}

// The zone lookup is dereferenced unchecked, so the time zone data must know Europe/Paris. On the
// winter dates used here Paris is one hour ahead of GMT.
CalendarDate paris(const char* text) { return dateFrom(text, *TimeZone::named("Europe/Paris")); }

TEST(CALRecords, AnswersWhatARecordIs) {
  const CalendarDate start = paris("20240304T100000");
  // The border lies just past one day: an end 86400 seconds after the start is still a single day,
  // while 86401 seconds makes the event multi-day.
  const Dictionary oneDay =
      record(TavoxEntity_Calendars_Event, {{TavoxAttribute_Calendars_Event_StartDate, start},
                                           {TavoxAttribute_Calendars_Event_EndDate, start.addingSeconds(86400)}});
  Dictionary longer = oneDay;
  longer.set(TavoxAttribute_Calendars_Event_EndDate, start.addingSeconds(86401));
  EXPECT_FALSE(isMultiDayEvent(oneDay));
  EXPECT_TRUE(isMultiDayEvent(longer));
  EXPECT_TRUE(_isEvent(oneDay));
  EXPECT_FALSE(isRecurrent(oneDay));
  EXPECT_FALSE(isDetached(oneDay));

  // The date-only flag on the due date is enough to make a task all-day. The check for events must
  // still refuse it, since it looks at a task.
  const Dictionary allDayTask =
      record(TavoxEntity_Calendars_Task, {{TavoxAttribute_Calendars_Task_DueDateIsDateOnly, true}});
  EXPECT_TRUE(isAllDayTask(allDayTask) && isAllDayEventOrTask(allDayTask));
  EXPECT_FALSE(isAllDayEvent(allDayTask));
  // The flag is stored as the number 1 rather than a bool and still has to count as set.
  EXPECT_TRUE(
      isCalendarReadOnly(record(TavoxEntity_Calendars_Calendar, {{TavoxAttribute_Calendars_Calendar_ReadOnly, 1}})));

  // Simple means once every year with nothing else said. An interval of 1 equals no interval, but
  // another interval, a by-month or a count each disqualifies the rule.
  const struct {
    const char* rule;
    bool simple;
  } yearly[] = {{"FREQ=YEARLY", true},
                {"FREQ=YEARLY;INTERVAL=1", true},
                {"FREQ=YEARLY;INTERVAL=2", false},
                {"FREQ=YEARLY;BYMONTH=3", false},
                {"FREQ=YEARLY;COUNT=4", false},
                {"FREQ=MONTHLY", false}};
  for (const auto& [rule, simple] : yearly) EXPECT_EQ(kyv_isSimpleYearlyEvent(recurrenceFrom(rule)), simple) << rule;
}

TEST(CALRecords, FindsAlarms) {
  const CalendarDate ring = paris("20240304T094500");
  Dictionary event = record(TavoxEntity_Calendars_Event);
  // The audio alarm is set first but rings at 09:46, one minute after the display alarm at 09:45.
  // Neither the order of setting nor the kind of alarm may outweigh the earlier trigger date.
  event.set(TavoxRelationship_Calendars_Event_AudioAlarms,
            Array{Value(record(TavoxEntity_Calendars_AudioAlarm,
                               {{TavoxAttribute_Calendars_AudioAlarm_Triggerdate, ring.addingSeconds(60)}}))});
  event.set(TavoxRelationship_Calendars_Event_DisplayAlarms,
            Array{Value(record(TavoxEntity_Calendars_DisplayAlarm,
                               {{TavoxAttribute_Calendars_DisplayAlarm_Triggerdate, ring}}))});
  std::string relation;
  const Dictionary* first = getFirstAlarmWithRelation(event, &relation);
  // A null result has to stop the test here, because the next check dereferences the pointer.
  ASSERT_TRUE(first);
  EXPECT_TRUE(isDisplayAlarm(*first));
  EXPECT_EQ(relation, TavoxRelationship_Calendars_Event_DisplayAlarms);
  EXPECT_EQ(getFirstAlarmDate(event), ring);

  // A relative alarm holds an offset in seconds: -900 from 09:45 gives 09:30. Without a reference
  // date there is nothing to count from, so no date comes back.
  const Dictionary relative =
      record(TavoxEntity_Calendars_AudioAlarm, {{TavoxAttribute_Calendars_AudioAlarm_Triggerduration, -900}});
  EXPECT_EQ(getAbsoluteAlarmForReferenceDate(relative, ring), ring.addingSeconds(-900));
  EXPECT_FALSE(getAbsoluteAlarmForReferenceDate(relative, std::nullopt));
  EXPECT_FALSE(isAbsoluteAlarm(relative));

  Dictionary plain = record(TavoxEntity_Calendars_Event);
  EXPECT_FALSE(getFirstAlarm(plain));
  // The event has no alarm yet, so setting the first one has to create it, not merely change a
  // date.
  setFirstAlarm(plain, ring);
  EXPECT_EQ(getFirstAlarmDate(plain), ring);

  bool allDay = false;
  const Dictionary allDayEvent =
      record(TavoxEntity_Calendars_Event, {{TavoxAttribute_Calendars_Event_StartDate, allDayDateWithYear(2024, 3, 4)},
                                           {TavoxAttribute_Calendars_Event_AllDay, true}});
  // The stored start is 12:00 GMT on 4 March, but alarms of an all-day event count from midnight
  // of that day in the zone asked for, here 00:00 in Paris.
  EXPECT_EQ(referenceDateForAlarmComputationInTimeZone(allDayEvent, *TimeZone::named("Europe/Paris"), &allDay),
            paris("20240304T000000"));
  EXPECT_TRUE(allDay);
  // The flag is still true from the call before, so this also proves that it is written when no
  // reference date is found.
  EXPECT_FALSE(referenceDateForAlarmComputationInTimeZone(record(TavoxEntity_Calendars_Task), std::nullopt, &allDay));
  EXPECT_FALSE(allDay);
}

TEST(CALRecords, MovesARecordsDatesBetweenZones) {
  const TimeZone gmt = TimeZone::gmt(), tokyo = *TimeZone::named("Asia/Tokyo");
  // Monday 00:30 in Paris is Sunday 23:30 in GMT: a rule on the start's weekday, day or month follows the start.
  const CalendarDate start = paris("20240101T003000");
  // The start is 1 January in Paris and 31 December in GMT, hence day 1 becomes 31 and month 1
  // becomes 12. A rule with two weekdays is left alone, although one of them is the start's.
  const struct {
    const char* rule;
    const char* key;
    Value before, after;
  } rules[] = {
      {"FREQ=WEEKLY;BYDAY=MO", TavoxAttribute_Calendars_Recurrence_Bydaydays, Array{"monday"}, Array{"sunday"}},
      {"FREQ=WEEKLY;BYDAY=MO,TU", TavoxAttribute_Calendars_Recurrence_Bydaydays, Array{"monday", "tuesday"},
       Array{"monday", "tuesday"}},
      {"FREQ=MONTHLY;BYMONTHDAY=1", TavoxAttribute_Calendars_Recurrence_Bymonthday, Array{1}, Array{31}},
      {"FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=1", TavoxAttribute_Calendars_Recurrence_Bymonth, Array{1}, Array{12}},
      // The day moves with the month: 1 January must not become 1 December.
      {"FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=1", TavoxAttribute_Calendars_Recurrence_Bymonthday, Array{1}, Array{31}},
  };
  // The zone passed third keeps the instant and changes only how it is read: 00:30 in Paris turns
  // into 23:30 GMT of the day before.
  for (const auto& [rule, key, before, after] : rules) {
    Dictionary event = record(TavoxEntity_Calendars_Event, {{TavoxAttribute_Calendars_Event_StartDate, start}});
    event.set(TavoxRelationship_Calendars_Event_Recurrences, Array{Value(recurrenceFrom(rule))});
    // Checks the attribute before the conversion, so that the later comparison shows a real change
    // and not what the rule text gave from the beginning.
    ASSERT_EQ(event[TavoxRelationship_Calendars_Event_Recurrences].elements()[0][key], before) << rule;
    convertDatesInTimeZone(event, std::nullopt, gmt, false, false, false);
    EXPECT_EQ(event[TavoxRelationship_Calendars_Event_Recurrences].elements()[0][key], after) << rule;
    EXPECT_EQ(event[TavoxAttribute_Calendars_Event_StartDate].date()->timeZone(), gmt);
    // The value equals the Paris start although its zone is now GMT, so this comparison sees the
    // instant alone. That is why the zone has a check of its own.
    EXPECT_EQ(event[TavoxAttribute_Calendars_Event_StartDate], Value(start));
  }

  // With a target zone only, the wall clock stays and the instant moves.
  Dictionary event = record(TavoxEntity_Calendars_Event,
                            {{TavoxAttribute_Calendars_Event_StartDate, paris("20240304T090000")},
                             {TavoxAttribute_Calendars_Event_ExceptionDates, Array{paris("20240311T090000")}}});
  // 09:00 in Paris becomes 09:00 in Tokyo, eight hours earlier in time. The exception date has to
  // move in the same way, or it would no longer fall on the occurrence it excludes.
  convertDatesInTimeZone(event, tokyo, std::nullopt, false, false, false);
  EXPECT_EQ(event[TavoxAttribute_Calendars_Event_StartDate].date()->local(), (CivilTime{2024, 3, 4, 9, 0, 0}));
  EXPECT_EQ(event[TavoxAttribute_Calendars_Event_StartDate].date()->timeZone(), tokyo);
  EXPECT_EQ(event[TavoxAttribute_Calendars_Event_ExceptionDates].elements()[0],
            Value(dateFrom("20240311T090000", tokyo)));

  // An all-day event keeps its dates; only its alarms move.
  const CalendarDate ring = paris("20240303T180000");
  Dictionary allDay =
      record(TavoxEntity_Calendars_Event, {{TavoxAttribute_Calendars_Event_StartDate, allDayDateWithYear(2024, 3, 4)},
                                           {TavoxAttribute_Calendars_Event_AllDay, true}});
  // The alarm carries no entity name, so the conversion has to reach it through the relationship
  // it is stored under.
  allDay.set(TavoxRelationship_Calendars_Event_DisplayAlarms,
             Array{Value(Dictionary{{TavoxAttribute_Calendars_DisplayAlarm_Triggerdate, ring}})});
  convertDatesInTimeZone(allDay, tokyo, std::nullopt, false, false, false);
  EXPECT_EQ(allDay[TavoxAttribute_Calendars_Event_StartDate], Value(allDayDateWithYear(2024, 3, 4)));
  EXPECT_EQ(allDay[TavoxRelationship_Calendars_Event_DisplayAlarms]
                .elements()[0][TavoxAttribute_Calendars_DisplayAlarm_Triggerdate],
            Value(dateFrom("20240303T180000", tokyo)));
}

TEST(CALRecords, NormalisesRecurrences) {
  const CalendarDate thursday = paris("20240307T090000");
  // Missing parts are filled from the start, Thursday 7 March: a weekly rule gets its weekday, a
  // monthly one day 7, a yearly one month 3. An empty expected value means the attribute must stay
  // unset: a plain weekly rule gets no week start, and a monthly rule with a weekday gets no month
  // day.
  const struct {
    const char* rule;
    const char* key;
    Value expected;
  } cases[] = {
      {"FREQ=WEEKLY", TavoxAttribute_Calendars_Recurrence_Bydaydays, Array{"thursday"}},
      {"FREQ=WEEKLY", TavoxAttribute_Calendars_Recurrence_Bydayfreq, Array{0}},
      {"FREQ=WEEKLY", TavoxAttribute_Calendars_Recurrence_Weekstartday, Value()},
      {"FREQ=WEEKLY;BYDAY=MO", TavoxAttribute_Calendars_Recurrence_Weekstartday, "sunday"},
      {"FREQ=MONTHLY", TavoxAttribute_Calendars_Recurrence_Bymonthday, Array{7}},
      {"FREQ=MONTHLY;BYDAY=1MO", TavoxAttribute_Calendars_Recurrence_Bymonthday, Value()},
      {"FREQ=YEARLY", TavoxAttribute_Calendars_Recurrence_Bymonth, Array{3}},
      {"FREQ=DAILY", TavoxAttribute_Calendars_Recurrence_Interval, 1},
      {"FREQ=DAILY;INTERVAL=3", TavoxAttribute_Calendars_Recurrence_Interval, 3},
  };
  for (const auto& [rule, key, expected] : cases) {
    Dictionary recurrence = recurrenceFrom(rule);
    normalizeRecurrence(recurrence, thursday, "sunday", false, false);
    EXPECT_EQ(recurrence[key], expected) << rule << " " << key;
  }
  // An all-day until date becomes 12:00 GMT of its day.
  Dictionary recurrence{
      {TavoxAttribute_Calendars_Recurrence_Until, dateFrom("20240310T230000", TimeZone::fixed(-3600))}};
  // 23:00 at one hour behind GMT is already 11 March in GMT. The expected 10 March shows that the
  // day is read in the date's own zone before it is moved to noon.
  normalizeRecurrence(recurrence, std::nullopt, std::nullopt, true, false);
  EXPECT_EQ(recurrence[TavoxAttribute_Calendars_Recurrence_Until], Value(allDayDateWithYear(2024, 3, 10)));

  // Exception dates come back in time order with duplicates dropped: three go in, two come out.
  EXPECT_EQ(normalizedExDates(Array{paris("20240303T090000"), paris("20240301T090000"), paris("20240303T090000")}),
            (Array{paris("20240301T090000"), paris("20240303T090000")}));
}

// Stands in for a stored snapshot with fixed answers. Both records come back whatever identifiers
// are asked for, and the relationship lookup depends on the source alone.
class Detached : public TavoxRecordSnapshot {
 public:
  Records recordsWithIdentifiers(const Names&) const override {
    return {{"a", {{TavoxAttribute_Calendars_Event_OriginalDate, dateFrom("20240306T233000Z")}}}, {"b", {}}};
  }
  Records recordsWithMatchingAttributes(const Dictionary&) const override { return {}; }
  Names targetIdentifiersForRelationshipName(std::string_view, std::string_view source) const override {
    return source == "gym" ? Names{"a", "b"} : Names{};
  }
};

TEST(CALRecords, ReadsTheOriginalDatesOfDetachedEvents) {
  const TimeZone zone = *TimeZone::named("Europe/Paris");
  // A source without detached events gives no list at all, which differs from an empty list.
  EXPECT_FALSE(datesOfDetachedEventsForIdentifier(Detached(), "swim", zone));
  const std::optional<std::vector<CalendarDate>> dates = datesOfDetachedEventsForIdentifier(Detached(), "gym", zone);
  ASSERT_TRUE(dates);
  // Two records are linked to the source, but the second has no original date and is skipped. The
  // first, 23:30 GMT on 6 March, reads as 00:30 on 7 March in Paris.
  ASSERT_EQ(dates->size(), 1u);
  EXPECT_EQ((*dates)[0].timeZone(), zone);
  EXPECT_EQ((*dates)[0].local(), (CivilTime{2024, 3, 7, 0, 30, 0}));
}

TEST(CALRecords, ConvertsCalendarDates) {
  // These conversions work on the wall clock: the day stays 15 March, and 23:30 in Paris becomes
  // 23:30 GMT, one hour later in time.
  const CalendarDate lateNight = paris("20240315T233000");
  EXPECT_EQ(convertToMidnightInTimeZone(lateNight, TimeZone::gmt()), dateFrom("20240315T000000Z"));
  EXPECT_EQ(convertToMiddayInTimeZone(lateNight, TimeZone::gmt()), dateFrom("20240315T120000Z"));
  EXPECT_EQ(convertInTimeZone(lateNight, TimeZone::gmt()), dateFrom("20240315T233000Z"));
  EXPECT_EQ(allDayDateWithYear(2024, 3, 15), dateFrom("20240315T120000Z"));
}

}  // namespace
}  // namespace conduit::calcore
