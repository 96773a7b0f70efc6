/*
 * Runs calendar records through the transformer's outgoing half and checks what a phone with given
 * options would receive. Small builders make events, alarms and rules as dictionaries, and
 * TestTransformer::make takes the options, the phone's zone and the records that can be looked up
 * by identifier. The builders name their owner "ev", so a test that needs the owner registers it
 * under that identifier before calling formatRecord, which returns a dictionary or nothing when
 * the record is dropped. Days without a time are written as noon GMT, and the end of an all-day
 * event is the day after its last one.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "api/Schema.h"
#include "backend/synchro/dataclasses/tests/CalendarFakes.h"
#include "kit/Fixtures.h"

namespace conduit::dataclasses {
namespace {

using kit::date;
using testing::TestTransformer;

Dictionary event(CalendarDate start, CalendarDate end, bool allDay = false) {
  return {{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Event},
          {TavoxAttribute_Calendars_Event_StartDate, start},
          {TavoxAttribute_Calendars_Event_EndDate, end},
          {TavoxAttribute_Calendars_Event_AllDay, allDay}};
}

// The duration is stored negative for an alarm before the start, so a negative argument builds one
// that rings after it: alarmBefore(-600) stores +600.
Dictionary alarmBefore(std::int64_t seconds) {
  return {{TavoxRecordEntityNameKey, TavoxEntity_Calendars_AudioAlarm},
          {TavoxAttribute_Calendars_AudioAlarm_Triggerduration, -seconds},
          {TavoxRelationship_Calendars_AudioAlarm_Owner, Array{"ev"}}};
}

// Takes the fields by value, because entity name and owner are added to them before they are
// returned.
Dictionary rule(Dictionary fields) {
  fields.set(TavoxRecordEntityNameKey, TavoxEntity_Calendars_Recurrence);
  fields.set(TavoxRelationship_Calendars_Recurrence_Owner, Array{"ev"});
  return fields;
}

const Dictionary Meeting = event(date("2026-03-03 10:00", "Europe/Paris"), date("2026-03-03 11:00", "Europe/Paris"));

// The alarm as the phone gets it: its offset in seconds before the start, or nothing when it is dropped.
std::optional<std::int64_t> formattedOffset(const Dictionary& options, const Dictionary& alarm,
                                            const Dictionary& owner = Meeting) {
  // The owner goes in under "ev", the identifier alarmBefore points to, so that the alarm's offset
  // can be set against the owner's start.
  const auto t = TestTransformer::make(options, "Europe/Paris", {{"ev", owner}});
  const std::optional<Dictionary> formatted = t->formatRecord(alarm);
  if (!formatted) return std::nullopt;
  const std::optional<CalendarDate> start = owner[TavoxAttribute_Calendars_Event_StartDate].date();
  // The phone's alarm may carry a date or a duration, and both are brought back to seconds before
  // the start. With a 10:00 start, a trigger date of 09:45 gives 900, and so does a duration of
  // -900. The owner must have a start date, since it is dereferenced here.
  if (const std::optional<CalendarDate> trigger = (*formatted)[TavoxAttribute_Calendars_AudioAlarm_Triggerdate].date())
    return start->timeIntervalSince(*trigger);
  return -(*formatted)[TavoxAttribute_Calendars_AudioAlarm_Triggerduration].int64Value();
}

TEST(EventFormatting, AlarmsMoveToTheNearestOffsetThePhoneOffers) {
  // The allowed values are minutes while the other two columns are seconds. In the third row 1350
  // seconds is 22.5 minutes, 7.5 away from both 15 and 30, so the tie gives 15 minutes, or 900. In
  // the row with {5, 60, 30}, a scan in the given order that stopped when the distance grew would
  // settle on 5, although 30 is only 5 minutes away from 25.
  const struct {
    Array allowed;
    std::int64_t before, expected;
  } cases[] = {
      {{0, 5, 15, 30, 60}, 1200, 900},   // 20 minutes: 15 is nearer than 30.
      {{0, 5, 15, 30, 60}, 1500, 1800},  // 25 minutes: 30 beats 15.
      {{0, 5, 15, 30, 60}, 1350, 900},   // 22 minutes and a half.
      {{0, 5, 15, 30, 60}, -600, 0},     // After the start: only 0 has no sign.
      {{0, 5, 15, 30, 60}, 1800, 1800},  // Offered as it is.
      {{5, 60, 30}, 1500, 1800},         // Searched in ascending order.
      {{30, 10}, 1200, 600},             // A tie goes to the smaller.
  };
  for (const auto& [allowed, before, expected] : cases)
    EXPECT_EQ(formattedOffset({{"allowedAlarmRelativeValues", allowed}}, alarmBefore(before)), expected)
        << Value(allowed).description() << " " << before;
  // A list of nothing but negative values leaves a 10-minute alarm with no offset to move to, so
  // it is dropped instead of being sent unchanged.
  EXPECT_EQ(formattedOffset({{"allowedAlarmRelativeValues", Array{-5, -10}}}, alarmBefore(600)), std::nullopt);
}

TEST(EventFormatting, AlarmsTooFarFromTheirRecordAreDropped) {
  // The limit is in minutes: 10080 is 7 days, so an alarm 8 days ahead is dropped and one 6 days
  // ahead keeps its exact offset.
  const Dictionary week{{"maxMinutesNbDeltaForAlarm", 10080}};
  EXPECT_EQ(formattedOffset(week, alarmBefore(8 * 86400)), std::nullopt);
  EXPECT_EQ(formattedOffset(week, alarmBefore(6 * 86400)), 6 * 86400);
  // A negative limit bounds alarms on the other side of the start: this one rings 120 minutes
  // after it, beyond the 60 allowed.
  EXPECT_EQ(formattedOffset({{"maxMinutesNbDeltaForAlarm", -60}}, alarmBefore(-7200)), std::nullopt);
  EXPECT_EQ(formattedOffset({{"maxMinutesNbDeltaForAlarm", 0}}, alarmBefore(8 * 86400)), 8 * 86400) << "no limit";
}

TEST(EventFormatting, LateAlarmsOfAllDayEventsAreKeptOnTheirDay) {
  const Dictionary holiday = event(date("2026-05-01 12:00"), date("2026-05-02 12:00"), true);
  // Midnight of the day in Paris is 22:00 GMT the day before; 09:00 on the day is 11 hours after it.
  const Dictionary ringsAtNine = alarmBefore(-9 * 3600);
  // This option is about alarms after the start, yet an all-day event's alarm survives it while it
  // still rings on the event's day.
  const Dictionary late{{"doNotSyncAlarmIfAfterStartDateTime", true}};
  EXPECT_TRUE(formattedOffset(late, ringsAtNine, holiday));
  // Works on a copy, because the last check needs the options without the same-day key.
  Dictionary strict = late;
  strict.set("doNotSyncAlarmIfSameDayAsADE", true);
  EXPECT_FALSE(formattedOffset(strict, ringsAtNine, holiday));
  // 33 hours is 24 + 9, so the alarm rings at the same hour as the one above but one day later,
  // outside the one-day event.
  EXPECT_FALSE(formattedOffset(late, alarmBefore(-33 * 3600), holiday)) << "the day after";
}

TEST(EventFormatting, AlarmsFollowTheUsersSetting) {
  const auto t = TestTransformer::make({}, "Europe/Paris", {{"ev", Meeting}});
  testing::Owner sync;
  // The transformer is given the address of a local object, so it must not use it once the test
  // body has ended.
  t->sync = &sync;
  EXPECT_TRUE(t->formatRecord(alarmBefore(600)));
  // The same transformer answers differently after the flag changes, so the setting has to be read
  // at each formatting and not remembered from the first.
  sync.syncAlarm = false;
  EXPECT_FALSE(t->formatRecord(alarmBefore(600)));
}

// The end day is exclusive, so 1 July to 2 July is a single day and stays all-day on a phone that
// only lacks multi-day ones. From 1 to 3 July the event covers two days and becomes 1 July 00:00
// to 2 July 23:59, or to 3 July 00:00 when the phone wants its end at midnight.
TEST(EventFormatting, AllDayEventsThePhoneCannotKeepBecomeTimed) {
  const struct {
    Dictionary options;
    const char *start, *end;
    const char *phoneStart, *phoneEnd;  // Paris time; nothing when the event stays all-day.
  } cases[] = {
      {{{"hasAllDayMultiDay", false}}, "2009-07-01 12:00", "2009-07-02 12:00", nullptr, nullptr},
      {{{"hasAllDayMultiDay", false}}, "2009-07-01 12:00", "2009-07-03 12:00", "2009-07-01 00:00", "2009-07-02 23:59"},
      {{{"hasAllDayMultiDay", false}, {"needsEndDateAtMidnight00", true}},
       "2009-07-01 12:00",
       "2009-07-03 12:00",
       "2009-07-01 00:00",
       "2009-07-03 00:00"},
      {{{"hasAllDayEvents", false}}, "2009-07-01 12:00", "2009-07-02 12:00", "2009-07-01 00:00", "2009-07-01 23:59"},
      // An end that equals the start still means one day.
      {{{"hasAllDayEvents", false}}, "2009-07-01 12:00", "2009-07-01 12:00", "2009-07-01 00:00", "2009-07-01 23:59"},
  };
  for (const auto& [options, start, end, phoneStart, phoneEnd] : cases) {
    const auto t = TestTransformer::make(options, "Europe/Paris");
    // The input days are noon GMT, whereas the timed result must begin at midnight on the phone's
    // Paris clock, not at a GMT midnight.
    const Dictionary formatted = *t->formatRecord(event(date(start), date(end), true));
    SCOPED_TRACE(std::string(start) + " " + end);
    EXPECT_EQ(formatted[TavoxAttribute_Calendars_Event_AllDay].boolValue(), phoneStart == nullptr);
    // A row that stays all-day has null strings for its times, which must not reach date().
    if (!phoneStart) continue;
    EXPECT_EQ(formatted[TavoxAttribute_Calendars_Event_StartDate], Value(date(phoneStart, "Europe/Paris")));
    EXPECT_EQ(formatted[TavoxAttribute_Calendars_Event_EndDate], Value(date(phoneEnd, "Europe/Paris")));
  }
}

// An endless yearly rule lets the start move to the first occurrence after the cut-off: May 2008
// for a cut-off in January 2008, but May 2009 for one in June 2008, when that year's birthday is
// already past. A rule with a count keeps its 1970 start, since three occurrences counted from
// 2008 would be other days than those of 1970 to 1972.
TEST(EventFormatting, BirthdaysStartAtTheirFirstDayAfterTheCutOff) {
  const Dictionary birthday = [] {
    Dictionary record = event(date("1970-05-10 12:00"), date("1970-05-11 12:00"), true);
    // The relation holds an identifier, and the loop below registers the row's rule under that
    // same name.
    record.set(TavoxRelationship_Calendars_Event_Recurrences, Array{"yearly"});
    return record;
  }();
  const Dictionary yearly = rule({{TavoxAttribute_Calendars_Recurrence_Frequency, "yearly"}});
  Dictionary counted = yearly;
  counted.set(TavoxAttribute_Calendars_Recurrence_Count, 3);
  const struct {
    const char* cutOff;
    Dictionary rule;
    const char* start;
  } cases[] = {
      {"2008-01-01 00:00:00 +0000", yearly, "2008-05-10 12:00"},
      {"2008-06-01 00:00:00 +0000", yearly, "2009-05-10 12:00"},
      {"2008-01-01 00:00:00 +0000", counted, "1970-05-10 12:00"},
  };
  for (const auto& [cutOff, found, start] : cases) {
    const auto t = TestTransformer::make({{"dontSyncEventBeforeDate", cutOff}}, "GMT", {{"yearly", found}});
    const Dictionary formatted = *t->formatRecord(birthday);
    EXPECT_EQ(formatted[TavoxAttribute_Calendars_Event_StartDate], Value(date(start))) << cutOff;
  }
}

// Seconds are cut off, not rounded: 10:15:30 goes out as 10:15, where rounding the half minute up
// would give 10:16.
TEST(EventFormatting, TimesGoOutInWholeMinutes) {
  const auto t = TestTransformer::make({});
  const Dictionary formatted = *t->formatRecord(event(date("2026-03-03 10:15:30"), date("2026-03-03 11:00")));
  EXPECT_EQ(formatted[TavoxAttribute_Calendars_Event_StartDate], Value(date("2026-03-03 10:15")));
}

// The number of occurrences the phone will show for a daily rule at 09:00 local that ends, as a day, on the 5th.
std::int64_t occurrencesUntilTheFifth(std::string_view zone, const char* start) {
  // The option makes the formatter replace the rule's end date by a count, which is what gets read
  // below. The event is registered because the count depends on its start and zone.
  const auto t = TestTransformer::make({{"needsToFormatUntilDateToCount", true}}, zone,
                                       {{"ev", event(date(start, zone), date(start, zone).addingSeconds(3600))}});
  const std::optional<Dictionary> formatted =
      t->formatRecord(rule({{TavoxAttribute_Calendars_Recurrence_Frequency, "daily"},
                            {TavoxAttribute_Calendars_Recurrence_Until, date("2026-03-05 12:00")}}));
  // Dereferenced without a check, so the helper is for rules that formatting keeps.
  return (*formatted)[TavoxAttribute_Calendars_Recurrence_Count].int64Value();
}

// The end date is noon GMT on the 5th and stands for the whole day. Compared as a moment, it would
// cut off the Paris occurrence at 18:00 on the 5th (17:00 GMT) and give 4. Converted to local time
// first, it would be 02:00 on the 6th in Kiritimati and let in a sixth occurrence. The day must
// therefore be taken as written and ended on the event's own clock.
TEST(EventFormatting, ADayOnlyUntilDateEndsThatDayOnTheStartsClock) {
  EXPECT_EQ(occurrencesUntilTheFifth("Pacific/Kiritimati", "2026-03-01 09:00"), 5);
  EXPECT_EQ(occurrencesUntilTheFifth("Pacific/Pago_Pago", "2026-03-01 23:00"), 5);
  EXPECT_EQ(occurrencesUntilTheFifth("Europe/Paris", "2026-03-01 18:00"), 5);
}

TEST(EventFormatting, AnUntilDateFarAwayEndsAtItsLastOccurrenceQuickly) {
  // Sunday 1 March 2026, weekly to Thursday 30 December 9999: far more occurrences than one expansion gives.
  const auto t = TestTransformer::make({}, "GMT", {{"ev", event(date("2026-03-01 09:00"), date("2026-03-01 10:00"))}});
  const auto begin = std::chrono::steady_clock::now();
  const std::optional<Dictionary> formatted =
      t->formatRecord(rule({{TavoxAttribute_Calendars_Recurrence_Frequency, "weekly"},
                            {TavoxAttribute_Calendars_Recurrence_Until, date("9999-12-30 12:00")}}));
  // The span holds over 400,000 weeks, so the time limit catches an implementation that walks
  // through them one by one.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
  // 26 December 9999 is the last Sunday before the 30th. The result is the end of that day and not
  // the 09:00 start of the occurrence.
  EXPECT_EQ((*formatted)[TavoxAttribute_Calendars_Recurrence_Until], Value(date("9999-12-26 23:59:59")));
}

TEST(EventFormatting, OneAlarmPerRecordPrefersTheFirstAudioAlarm) {
  records::GenericDataClass object;
  object.setMainAttributes(Meeting);
  int number = 0;
  // Adds a1 and a2 as audio alarms and a3 as a display alarm, at 60, 120 and 180 seconds before
  // the start, so the offset alone tells which one was kept.
  for (const char* key : {TavoxRelationship_Calendars_Event_AudioAlarms, TavoxRelationship_Calendars_Event_AudioAlarms,
                          TavoxRelationship_Calendars_Event_DisplayAlarms}) {
    const std::string identifier = "a" + std::to_string(++number);
    object.addValue(alarmBefore(number * 60), key, ":" + identifier, identifier);
  }
  // Works on the assembled record in place, unlike formatRecord, so the result is read from the
  // object itself.
  TestTransformer::make({})->formatAssembledRecord(object);
  const Dictionary& phone = object.mutableDictionary();
  // Must stop the test on failure, because the next check indexes the first element.
  ASSERT_EQ(phone[TavoxRelationship_Calendars_Event_AudioAlarms].elements().size(), 1u);
  EXPECT_EQ(phone[TavoxRelationship_Calendars_Event_AudioAlarms]
                .elements()[0][TavoxAttribute_Calendars_AudioAlarm_Triggerduration],
            Value(-60));
  EXPECT_TRUE(phone[TavoxRelationship_Calendars_Event_DisplayAlarms].elements().empty());
}

TEST(EventFormatting, TasksGetTheirDefaultsAndDayOnlyDates) {
  const auto t = TestTransformer::make({{"setDefaultStatus", true},
                                        {"setDefaultClass", true},
                                        {"defaultPriority", 5},
                                        {"statusDeducedFromCompletionDate", true},
                                        {"completionDateIsDateOnly", true}},
                                       "Europe/Paris");
  const Dictionary task{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Task},
                        {TavoxAttribute_Calendars_Task_DueDate, date("2026-03-03 23:30", "Europe/Paris")},
                        {TavoxAttribute_Calendars_Task_CompletionDate, date("2026-03-02 08:00")}};
  const Dictionary formatted = *t->formatRecord(task);
  // The task has no status of its own. The one deduced from its completion date has to win over
  // the default status, which is switched on as well.
  EXPECT_EQ(formatted[TavoxAttribute_Calendars_Task_Status], Value("completed"));
  EXPECT_EQ(formatted[TavoxAttribute_Calendars_Task_Classification], Value("public"));
  EXPECT_EQ(formatted[TavoxAttribute_Calendars_Task_Priority], Value(5));
  // The time of day is dropped: 23:30 in Paris on the 3rd becomes noon GMT on the 3rd, and the
  // flag checked next marks it as a day.
  EXPECT_EQ(formatted[TavoxAttribute_Calendars_Task_DueDate], Value(date("2026-03-03 12:00")));
  EXPECT_EQ(formatted[TavoxAttribute_Calendars_Task_DueDateIsDateOnly], Value(1));
  EXPECT_EQ(formatted[TavoxAttribute_Calendars_Task_CompletionDate], Value(date("2026-03-02 12:00")));
}

// Whether a weekly event goes to the phone as its rule.
bool sentAsRule(const Dictionary& options, Dictionary record, testing::RuleParser* parser = nullptr,
                std::optional<TimeZone> nextZone = std::nullopt) {
  // The rule is embedded as a dictionary instead of an identifier, so the transformer needs no
  // registered records here.
  record.set(TavoxRelationship_Calendars_Event_Recurrences,
             Array{Dictionary{{TavoxAttribute_Calendars_Recurrence_Frequency, "weekly"}}});
  const auto t = TestTransformer::make(options);
  testing::Owner sync;
  sync.nextZone = nextZone;
  t->sync = &sync;
  t->parser = parser;
  // The record is built after zone and parser are in place, and the answer depends on both as well
  // as on the options.
  records::GenericDataClass object(record, "ev", std::nullopt);
  return t->deviceSupportRecurrentEvent(object);
}

TEST(EventFormatting, TheRuleGoesToThePhoneOnlyWhereItCanBeKept) {
  testing::RuleParser parser;
  const Dictionary vcal{{"hasVCalRecurrence", true}};
  const Dictionary allDay = event(date("2026-03-02 12:00"), date("2026-03-03 12:00"), true);
  const Dictionary monday = event(date("2026-03-02 23:30", "Europe/Paris"), date("2026-03-03 00:30", "Europe/Paris"));
  // Full recurrence support outweighs the all-day restriction, which does refuse the same event on
  // the vCal phone in the next check.
  EXPECT_TRUE(sentAsRule({{"hasFullRecurrence", true}, {"handleAllDayRecurrent", false}}, allDay));
  EXPECT_FALSE(sentAsRule({{"hasVCalRecurrence", true}, {"handleAllDayRecurrent", false}}, allDay, &parser));
  EXPECT_FALSE(sentAsRule({{"handleMultiDayRecurrent", false}, {"hasFullRecurrence", false}},
                          event(date("2026-03-02 12:00"), date("2026-03-05 12:00"))));
  // 23:30 on Monday in Paris is 07:30 on Tuesday in Tokyo, so a weekly rule would name the wrong
  // weekday on that phone.
  EXPECT_FALSE(sentAsRule(vcal, monday, &parser, kit::zone("Asia/Tokyo"))) << "Monday in Paris is Tuesday there";
  // The two refusals that were handed the parser came from the options and the zone, before it was
  // consulted.
  EXPECT_EQ(parser.asked, 0);
  EXPECT_TRUE(sentAsRule(vcal, monday, &parser, kit::zone("Europe/London")));
  parser.keepsRules = false;
  EXPECT_FALSE(sentAsRule(vcal, monday, &parser));
  // One question for London, where 22:30 is still Monday, and one for the parser that does not
  // keep rules.
  EXPECT_EQ(parser.asked, 2);
  EXPECT_FALSE(sentAsRule({{"hasSymbianRecurrence", true}}, monday, &parser)) << "no parser offers that test";
  EXPECT_FALSE(sentAsRule({}, monday, &parser));
}

}  // namespace
}  // namespace conduit::dataclasses
