/*
 * Checks how CALEventExploder turns an event record and its recurrence record into a rule, lists
 * the occurrence dates within a range, and makes one event record per date. Records are built from
 * short recurrence text and then damaged or extended field by field. A second group covers the
 * static conversions between a count and an until date, which change the recurrence record in
 * place. The last test only asks that extreme or mistyped records come to an end within bounds.
 */
#include <gtest/gtest.h>

#include "RecurrenceText.h"
#include "backend/synchro/CALCore/CALEventExploder.h"
#include "kit/MapSnapshot.h"
#include "platform/Exception.h"

namespace conduit::calcore {
namespace {

using test::dateFrom;
using test::eventFrom;
using test::isoText;
using test::recurrenceFrom;

TimeZone paris() { return *TimeZone::named("Europe/Paris"); }

// March 2024 in the given zone. As a range includes its end, midnight on 1 April still belongs to
// it.
CALTimeRange march(TimeZone zone = TimeZone::gmt()) {
  return CALTimeRange(CALDate::dateTime(2024, 3, 1, 0, 0, 0, zone), CALDate::dateTime(2024, 4, 1, 0, 0, 0, zone));
}

TEST(CALEventExploder, BuildsTheRuleFromTheRecord) {
  const Dictionary event = eventFrom(dateFrom("20240101T090000"));
  std::optional<CALEventExploder> exploder =
      CALEventExploder::create(event, recurrenceFrom("FREQ=MONTHLY;INTERVAL=2;COUNT=4;BYDAY=MO,-1FR;WKST=SU"));
  ASSERT_TRUE(exploder);
  const CALRecurrenceRule& rule = exploder->rule();
  EXPECT_EQ(rule.frequency(), CALFrequency::Monthly);
  // Three values in one number: interval 2, count 4 and week start 0, which is Sunday, make 240.
  EXPECT_EQ(rule.interval() * 100 + rule.count() * 10 + rule.weekStart(), 240);
  // Each weekday carries its position in the month: 0 for every Monday, -1 for the last Friday.
  EXPECT_EQ(*rule.byDay(), (std::vector<CALWeekDayNumber>{{1, 0}, {5, -1}}));
  // A part the record does not name stays unset, which is not the same as an empty list.
  EXPECT_FALSE(rule.byMonth());

  Dictionary unknownWeekStart = recurrenceFrom("FREQ=WEEKLY");
  unknownWeekStart.set(TavoxAttribute_Calendars_Recurrence_Weekstartday, "Sunday");
  // A week start that cannot be read is dropped and the rule is still built, whereas an unreadable
  // day in BYDAY makes create refuse the whole rule.
  EXPECT_FALSE(CALEventExploder::create(event, unknownWeekStart)->rule().hasWeekStart());
}

TEST(CALEventExploder, RefusesRulesItCannotBuild) {
  const Dictionary event = eventFrom(dateFrom("20240101T090000"));
  // A record without a frequency gives no exploder. A frequency that is present but unknown throws
  // instead, and the capital in "Weekly" is enough for that.
  EXPECT_FALSE(CALEventExploder::create(event, Dictionary{}));
  Dictionary badDay = recurrenceFrom("FREQ=WEEKLY;BYDAY=MO");
  badDay.set(TavoxAttribute_Calendars_Recurrence_Bydaydays, Array{"Monday"});
  EXPECT_FALSE(CALEventExploder::create(event, badDay));

  try {
    CALEventExploder::create(event, Dictionary{{TavoxAttribute_Calendars_Recurrence_Frequency, "Weekly"}});
    // Reached only when nothing was thrown; without it the test would pass in silence.
    ADD_FAILURE() << "no exception";
  } catch (const Exception& exception) {
    EXPECT_EQ(exception.name(), InvalidArgumentException);
    EXPECT_EQ(exception.reason(), "Invalid frequency: Weekly");
  }
  Dictionary uneven = recurrenceFrom("FREQ=WEEKLY;BYDAY=MO,TU");
  // Days and their positions are stored as two arrays matched by index. Two days with a single
  // position cannot be paired, so this throws and does not guess the missing one.
  uneven.set(TavoxAttribute_Calendars_Recurrence_Bydayfreq, Array{0});
  try {
    CALEventExploder::create(event, uneven);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& exception) {
    EXPECT_EQ(exception.name(), InternalInconsistencyException);
    EXPECT_EQ(exception.reason(), "|bydayfreq| != |bydaydays|");
  }

  EXPECT_FALSE(CALEventExploder::withAssembledEvent(nullptr));
  Dictionary assembled = event;
  // An assembled event must carry exactly one recurrence. None at all and two are both refused, as
  // is a null event above.
  EXPECT_FALSE(CALEventExploder::withAssembledEvent(&assembled));
  assembled.set(TavoxRelationship_Calendars_Event_Recurrences,
                Array{Value(recurrenceFrom("FREQ=DAILY")), Value(recurrenceFrom("FREQ=WEEKLY"))});
  EXPECT_FALSE(CALEventExploder::withAssembledEvent(&assembled));
  assembled.set(TavoxRelationship_Calendars_Event_Recurrences, Array{Value(recurrenceFrom("FREQ=DAILY"))});
  EXPECT_TRUE(CALEventExploder::withAssembledEvent(&assembled));
}

TEST(CALEventExploder, LeavesOutExceptionsAndDetachedOccurrences) {
  Dictionary event = eventFrom(dateFrom("20240301T090000", paris()));
  // 23:30 in New York on the 4th is the 5th in Paris: its own day, the 4th, goes.
  event.set(TavoxAttribute_Calendars_Event_ExceptionDates,
            Array{dateFrom("20240304T233000", *TimeZone::named("America/New_York")), Value("not a date")});
  kit::MapSnapshot snapshot;
  // The snapshot maps the event's id to the ids of its detached occurrences, whose records are
  // then looked up. "unknown" has no record on purpose.
  snapshot.targets["event"] = {"moved", "broken", "unknown"};  // Its detached occurrences.
  // Stored in GMT at 23:30 on the 6th, it is the 7th on the event's clock.
  snapshot.records["moved"] = {{TavoxAttribute_Calendars_Event_OriginalDate, dateFrom("20240306T233000Z")}};
  snapshot.records["broken"] = {{TavoxAttribute_Calendars_Event_Summary, "no original date"}};

  std::optional<CALEventExploder> exploder = CALEventExploder::create(event, recurrenceFrom("FREQ=DAILY;COUNT=8"));
  ASSERT_TRUE(exploder);
  // COUNT=8 yields 1 to 8 March. The 4th goes as an exception and the 7th as a detached
  // occurrence, both matched by day and not by time. The unreadable exception, the record without
  // an original date and the unknown id remove nothing.
  EXPECT_EQ(isoText(exploder->produceDatesForTimeRange(march(), &snapshot, "event")),
            "20240301T090000+0100 20240302T090000+0100 20240303T090000+0100 20240305T090000+0100 "
            "20240306T090000+0100 20240308T090000+0100");
  // With the last argument true nothing is left out, and all eight dates return.
  EXPECT_EQ(exploder->produceDatesForTimeRange(march(), &snapshot, "event", true).size(), 8u);
}

TEST(CALEventExploder, MakesOneEventPerDate) {
  // Two hours long, a length that every occurrence made from it has to keep.
  Dictionary event = eventFrom(dateFrom("20240304T100000", paris()), false, dateFrom("20240304T120000", paris()));
  event.set(TavoxAttribute_Calendars_Event_Summary, "Gym");
  event.set(TavoxAttribute_Calendars_Event_ExceptionDates, Array{dateFrom("20240311T100000", paris())});
  event.set(TavoxRelationship_Calendars_Event_DetachedEvents, Array{"moved"});
  event.set(TavoxRelationship_Calendars_Event_Recurrences, Array{Value(recurrenceFrom("FREQ=WEEKLY"))});
  std::optional<CALEventExploder> exploder = CALEventExploder::withAssembledEvent(&event);
  ASSERT_TRUE(exploder);
  // The Mondays in the range are 4, 11, 18 and 25 March; the exception takes out the 11th and
  // leaves three. Without a snapshot the detached id cannot be looked up.
  const std::vector<CALDate> dates = exploder->produceDatesForTimeRange(march(), nullptr, {});
  const std::vector<Dictionary> events = exploder->eventsForDates(dates);
  ASSERT_EQ(events.size(), 3u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i][TavoxAttribute_Calendars_Event_StartDate], Value(dates[i].FqCalendarDate()));
    const std::optional<CalendarDate> start = events[i][TavoxAttribute_Calendars_Event_StartDate].date();
    const std::optional<CalendarDate> end = events[i][TavoxAttribute_Calendars_Event_EndDate].date();
    EXPECT_EQ(end->timeIntervalSince(*start), 7200);
    EXPECT_EQ(events[i][TavoxAttribute_Calendars_Event_Summary].textValue(), "Gym");
    // An occurrence stands for a single date. If it kept the recurrence keys, it would itself read
    // as a repeating event.
    for (const char* key :
         {TavoxRelationship_Calendars_Event_Recurrences, TavoxAttribute_Calendars_Event_ExceptionDates,
          TavoxRelationship_Calendars_Event_DetachedEvents})
      EXPECT_FALSE(events[i].contains(key)) << key;
  }
  EXPECT_THROW(CALEventExploder::create(Dictionary{}, recurrenceFrom("FREQ=DAILY"))->eventsForDates(dates), Exception);
}

TEST(CALEventExploder, TurnsACountIntoAnUntilDate) {
  const struct {
    const char* rule;
    bool allDay;
    const char* start;
    // The expected until date; an absent value means the record must come back untouched. The
    // event is in Paris, so the last second of a day is 22:59:59 GMT in winter and 21:59:59 in
    // summer, as for the third occurrence of the two-monthly rule, 1 July.
    Value until;
  } cases[] = {
      // The last second of the fifth day on the event's clock, in GMT.
      {"FREQ=DAILY;COUNT=5", false, "20240301T090000", dateFrom("20240305T225959Z")},
      // An all-day rule ends on the day itself, at 12:00 GMT.
      {"FREQ=DAILY;COUNT=5", true, "20240301", dateFrom("20240305")},
      {"FREQ=YEARLY;COUNT=10", false, "20240301T090000", dateFrom("20330301T225959Z")},
      {"FREQ=MONTHLY;COUNT=3;INTERVAL=2", false, "20240301T090000", dateFrom("20240701T215959Z")},
      {"FREQ=WEEKLY;COUNT=3;BYDAY=FR", false, "20240301T090000", dateFrom("20240315T225959Z")},
      // Where the count cannot be reached the rule stays as it was, at once: 30 February never comes, and two
      // billion days do not fit before the year 10000.
      {"FREQ=YEARLY;COUNT=10;BYMONTH=2;BYMONTHDAY=30", false, "20240301T090000", Value()},
      {"FREQ=DAILY;COUNT=2000000000", false, "20240301T090000", Value()},
      {"FREQ=DAILY;COUNT=0", false, "20240301T090000", Value()},
      {"FREQ=DAILY;COUNT=-3", false, "20240301T090000", Value()},
  };
  for (const auto& [rule, allDay, start, until] : cases) {
    const Dictionary event = eventFrom(dateFrom(start, paris()), allDay);
    Dictionary recurrence = recurrenceFrom(rule);
    // The conversion writes into its argument, so a copy is needed to tell that nothing changed.
    const Dictionary before = recurrence;
    CALEventExploder::convertRuleFromCountToUntilDate(recurrence, event);
    if (until.isAbsent()) {
      EXPECT_EQ(recurrence, before) << rule;
      continue;
    }
    EXPECT_EQ(recurrence[TavoxAttribute_Calendars_Recurrence_Until], until) << rule;
    // The until date must be expressed in GMT although the event's own zone is Paris.
    EXPECT_EQ(recurrence[TavoxAttribute_Calendars_Recurrence_Until].date()->timeZone(), TimeZone::gmt()) << rule;
    // The until date replaces the count; a record that kept both would be limited twice.
    EXPECT_FALSE(recurrence.contains(TavoxAttribute_Calendars_Recurrence_Count)) << rule;
  }
}

TEST(CALEventExploder, TurnsAnUntilDateIntoACount) {
  const struct {
    const char* rule;
    const char* start;
    // How many dates the rule yields as it stands, which can differ from the count written into
    // the record, as in the last row.
    std::uint32_t produced;
    // In March 2024 there are five Fridays and four Mondays, hence 9 for the weekly rule. An
    // occurrence exactly at the until date still counts: 1 to 5 March at 09:00 make 5.
    std::int64_t count;
  } cases[] = {
      {"FREQ=DAILY;UNTIL=20240305T090000", "20240301T090000", 5, 5},
      {"FREQ=WEEKLY;BYDAY=MO,FR;UNTIL=20240331T000000", "20240301T090000", 9, 9},
      // A count already there is kept.
      {"FREQ=DAILY;COUNT=3;UNTIL=20240305T090000", "20240301T090000", 3, 3},
      // Nothing lies up to an until date before the start, but the start always occurs: a count of 0 would mean
      // no end at all.
      {"FREQ=DAILY;UNTIL=20240220T090000", "20240301T090000", 0, 1},
  };
  for (const auto& [rule, start, produced, count] : cases) {
    const Dictionary event = eventFrom(dateFrom(start, paris()));
    // The zone is that of the until date, so it is read on the same clock as the event's start.
    Dictionary recurrence = recurrenceFrom(rule, paris());
    EXPECT_EQ(CALEventExploder::datesProducedCountForRecurrence(recurrence, event), produced) << rule;
    CALEventExploder::convertRuleFromUntilDateToCount(recurrence, event);
    EXPECT_EQ(recurrence[TavoxAttribute_Calendars_Recurrence_Count].int64Value(), count) << rule;
    // The until date goes in every case, also where the record already had a count and that count
    // was kept.
    EXPECT_FALSE(recurrence.contains(TavoxAttribute_Calendars_Recurrence_Until)) << rule;
  }
  // Without an exploder there is nothing to count: the rule stays.
  Dictionary noFrequency{{TavoxAttribute_Calendars_Recurrence_Until, dateFrom("20240305T090000Z")}};
  const Dictionary before = noFrequency;
  CALEventExploder::convertRuleFromUntilDateToCount(noFrequency, eventFrom(dateFrom("20240301T090000Z")));
  EXPECT_EQ(noFrequency, before);

  Dictionary last = recurrenceFrom("FREQ=WEEKLY;UNTIL=20240330T120000", paris());
  CALEventExploder::convertRuleFromUntilDateToLastOcurrenceDate(last, eventFrom(dateFrom("20240301T090000", paris())));
  // Weekly from Friday 1 March, the last date before Saturday the 30th is Friday the 29th. Until
  // becomes the last second of that day in Paris, still on winter time, so 22:59:59 GMT.
  EXPECT_EQ(last[TavoxAttribute_Calendars_Recurrence_Until], Value(dateFrom("20240329T225959Z")));
}

// However wrong a recurrence, the exploder answers soon, within bounded memory, or refuses it.
TEST(CALEventExploder, SurvivesAnyRecurrence) {
  // Numbers at the edge of 32 bits, positions that no month or year has, and until dates at both
  // ends of the calendar. They push loops, multiplications and table lookups as far as a record
  // can.
  const char* rules[] = {
      "FREQ=DAILY;INTERVAL=2147483647;COUNT=5",
      "FREQ=YEARLY;INTERVAL=-2147483647",
      "FREQ=DAILY;COUNT=2147483647",
      "FREQ=DAILY;UNTIL=99991231T000000",
      "FREQ=WEEKLY;UNTIL=00010101T000000",
      "FREQ=MONTHLY;BYDAY=2147483647MO,-2147483647FR;COUNT=9",
      "FREQ=YEARLY;BYWEEKNO=53,-53,2147483647;BYDAY=MO;COUNT=40",
      "FREQ=YEARLY;BYYEARDAY=366,-366,0;BYSETPOS=-2147483647,2147483647;COUNT=40",
      "FREQ=MONTHLY;BYMONTH=-2147483647,2147483647;BYMONTHDAY=-40",
      "FREQ=WEEKLY;BYMONTH=2;BYWEEKNO=9;BYDAY=SU;WKST=SA;COUNT=1000",
  };
  // A leap day and the first and last days of the four-digit calendar, where stepping backwards or
  // forwards soon leaves the range.
  const char* starts[] = {"20240229T235959", "00010101T000000", "99991231T235959"};
  for (const char* rule : rules) {
    for (const char* start : starts) {
      const Dictionary event = eventFrom(dateFrom(start));
      const Dictionary recurrence = recurrenceFrom(rule);
      std::optional<CALEventExploder> exploder = CALEventExploder::create(event, recurrence);
      // Extreme numbers do not make create refuse a rule; the limits have to hold later, while
      // dates are produced.
      ASSERT_TRUE(exploder) << rule;
      const CALTimeRange everything(CALDate::floatingDateTime(1, 1, 1), CALDate::floatingDateTime(9999, 12, 31));
      // MaxOccurrences is what bounds the memory: a daily rule over these 9999 years would
      // otherwise give more than three million dates.
      EXPECT_LE(exploder->produceDatesForTimeRange(everything, nullptr, {}).size(), CALRecurrenceRule::MaxOccurrences);
      // The three conversions run one after another on the same copy, so each meets what the one
      // before left behind. Their results are not checked; they only have to return.
      Dictionary converted = recurrence;
      CALEventExploder::convertRuleFromCountToUntilDate(converted, event);
      CALEventExploder::convertRuleFromUntilDateToCount(converted, event);
      CALEventExploder::convertRuleFromUntilDateToLastOcurrenceDate(converted, event);
    }
  }
  // Values of the wrong kind read as nothing, or as zero.
  Dictionary wrongKinds{{TavoxAttribute_Calendars_Recurrence_Frequency, "daily"},
                        {TavoxAttribute_Calendars_Recurrence_Count, "many"},
                        {TavoxAttribute_Calendars_Recurrence_Until, 12},
                        {TavoxAttribute_Calendars_Recurrence_Bymonth, "june"},
                        {TavoxAttribute_Calendars_Recurrence_Bymonthday, Array{"first", Value::null()}}};
  const Dictionary event = eventFrom(dateFrom("20240301T090000"));
  EXPECT_TRUE(CALEventExploder::create(event, wrongKinds));
  // The answer is an empty list, not a missing one, even though hardly a field of the record is
  // usable.
  EXPECT_TRUE(CALEventExploder::datesProducedForRecurrence(wrongKinds, event)->empty());
  wrongKinds.set(TavoxAttribute_Calendars_Recurrence_Frequency, 3);
  // The frequency is the exception among mistyped values: a number there throws and is not read as
  // absent.
  EXPECT_THROW(CALEventExploder::create(event, wrongKinds), Exception);
}

}  // namespace
}  // namespace conduit::calcore
