/*
 * Checks the formatting methods that adapt events, tasks, alarms and recurrences, with
 * Europe/Paris as the zone in which days are reckoned. Methods that take a record by itself are
 * given a Dictionary and their result is compared. Alarm filters also need the event or task being
 * assembled, which assembled() builds. Methods that follow an owner or an alarm identifier read it
 * from the snapshot, so a test must call snapshot() before them.
 */
#include <memory>

#include "backend/synchro/records/GenericDataClass.h"
#include "backend/synchro/records/formatting/FormattingMethods.h"
#include "backend/synchro/records/tests/FormattingFakes.h"

namespace conduit::records {
namespace {

using kit::date;
using testing::invalidArgumentReason;
using testing::MapSnapshot;

// GoogleTest builds a new fixture for each test, so a snapshot set in one test is not seen by the
// next.
class CalendarFormattingTest : public ::testing::Test {
 protected:
  // Replaces the whole set of records that identifiers are resolved against; an identifier not
  // listed here is treated as unknown.
  void snapshot(Records records) { methods._setSnapShot(std::make_shared<MapSnapshot>(std::move(records))); }

  FormattingMethods methods{kit::zone("Europe/Paris")};
};

TEST_F(CalendarFormattingTest, PrioritiesComeBackAsThePhoneStoresThem) {
  // Priorities run from 1 to 9 and are reduced to the values a scale of max steps can hold. With
  // three steps these are 1, 5 and 9: 3 becomes 1, 5 stays, and 12 is brought back to 9. With nine
  // steps 7 is unchanged. A noPriority of 2 turns both 0 and an absent value into the second of
  // three steps, 5; a noPriority of 0 leaves them as they are.
  const struct {
    int max, noPriority;
    Value priority, expected;
  } cases[] = {
      {3, 0, 1, 1}, {3, 0, 5, 5},       {3, 0, 3, 1},  {3, 0, 9, 9}, {3, 0, 0, 0}, {3, 0, Value(), Value()},
      {3, 2, 0, 5}, {3, 2, Value(), 5}, {3, 0, 12, 9}, {5, 0, 4, 5}, {2, 0, 5, 1}, {9, 0, 7, 7},
  };
  for (const auto& [max, noPriority, priority, expected] : cases)
    EXPECT_EQ(methods.mapPriorityLikeNolt(priority, max, noPriority), expected)
        << priority.description() << " on 1 to " << max;
  // A scale of one step is no scale, and must not divide by zero.
  EXPECT_EQ(invalidArgumentReason([&] { methods.mapPriorityLikeNolt(5, 1, 0); }),
            "a priority scale needs a maximum of 2 or more, not 1");
}

TEST_F(CalendarFormattingTest, WeeklyDaysInWeekOrderKeepEveryPosition) {
  // The two arrays are parallel: position n belongs to day n, so they must be sorted as pairs.
  // Monday 1, Friday 0, Monday 3 becomes Monday 1, Monday 3, Friday 0. A pair is dropped as a
  // duplicate when day and position both match, and an unknown day name takes its position away
  // with it.
  const struct {
    Array days, positions, expectedDays, expectedPositions;
  } cases[] = {
      {{"friday", "monday"}, {1, 2}, {"monday", "friday"}, {2, 1}},
      // The first and the third Monday of the month are two different days.
      {{"monday", "monday"}, {3, 1}, {"monday", "monday"}, {1, 3}},
      {{"monday", "friday", "monday"}, {1, 0, 3}, {"monday", "monday", "friday"}, {1, 3, 0}},
      {{"monday", "monday"}, {1, 1}, {"monday"}, {1}},
      {{"holiday", "sunday"}, {1, -1}, {"sunday"}, {-1}},
      {{}, {}, {}, {}},
  };
  for (const auto& [days, positions, expectedDays, expectedPositions] : cases) {
    const Dictionary sorted = FormattingMethods::formatRecurrenceSortByDayDays(
        {{"frequency", "monthly"}, {"bydaydays", days}, {"bydayfreq", positions}});
    EXPECT_EQ(sorted["bydaydays"], Value(expectedDays)) << Value(days).description();
    EXPECT_EQ(sorted["bydayfreq"], Value(expectedPositions)) << Value(days).description();
    // The general recurrence formatting has to give the same day order as the sort called
    // directly.
    EXPECT_EQ(
        methods.standardFormatRecurrence({{"bydaydays", days}, {"bydayfreq", positions}})->operator[]("bydaydays"),
        Value(expectedDays));
  }
  // With arrays of different lengths the pairs cannot be told, so the record comes back unchanged.
  const Dictionary uneven = {{"bydaydays", Array{"friday", "monday"}}, {"bydayfreq", Array{1}}};
  EXPECT_EQ(FormattingMethods::formatRecurrenceSortByDayDays(uneven), uneven);
}

TEST_F(CalendarFormattingTest, DatesAndDefaults) {
  // The default due date depends on the current day, so the clock is stopped for as long as this
  // object lives.
  kit::StoppedClock clock(date("2026-03-03 23:30", "Europe/Paris"));
  const CalendarDate lateInParis = date("2026-03-03 23:30", "Europe/Paris");
  // Both methods keep the calendar day and replace the time: middayGMT puts it at 12:00 GMT,
  // roundToMidnight at 00:00 in Paris, which is 23:00 GMT of the day before.
  EXPECT_EQ(methods.middayGMT(lateInParis), Value(date("2026-03-03 12:00")));
  EXPECT_EQ(methods.roundToMidnight(lateInParis), Value(date("2026-03-03 00:00", "Europe/Paris")));
  // 23:30 in New York is the next day in Paris.
  EXPECT_EQ(methods.roundCompletionDate(date("2026-03-03 23:30", "America/New_York")),
            Value(date("2026-03-04 00:00", "Europe/Paris")));
  EXPECT_TRUE(methods.roundToMidnight(Value()).isAbsent());
  // An absent due date becomes noon in local time on the day of the stopped clock. A date that is
  // already set keeps its time, even 23:30.
  EXPECT_EQ(methods.setDefaultDueDateIfNotSet(Value()).date()->local(), (CivilTime{2026, 3, 3, 12, 0, 0}));
  EXPECT_EQ(methods.setDefaultDueDateIfNotSet(lateInParis), Value(lateInParis));
  // An empty status counts as not set, just like an absent value would for the classification
  // below.
  EXPECT_EQ(methods.setStatusDefaultIfNotSet(""), Value("needsaction"));
  EXPECT_EQ(methods.setStatusDefaultIfNotSet("completed"), Value("completed"));
  EXPECT_EQ(methods.setClassificationIfNotSet(Value()), Value("public"));
}

// An event or a task as the assembler builds it, with the alarms it already holds.
std::shared_ptr<GenericDataClass> assembled(const Dictionary& original, int audioAlarms = 0) {
  auto object = std::make_shared<GenericDataClass>();
  object->setOriginalRecord(original);
  object->setMasterIdentifier("M");
  object->setMainAttributes(original);
  for (int index = 0; index < audioAlarms; ++index)
    object->addValue({{"entity", "AudioAlarm"}, {"triggerduration", -60}}, "audioAlarms", ":AudioAlarm", "a0");
  return object;
}

TEST_F(CalendarFormattingTest, APhoneGetsOneAlarmBeforeTheStart) {
  // The limit of one alarm spans both kinds: an audio alarm already held by the event is enough to
  // refuse a display alarm.
  const Dictionary event = {{"entity", "Event"}, {"startDate", date("2026-03-03 18:00")}};
  const Dictionary relative = {{"entity", "DisplayAlarm"}, {"triggerduration", -900}};
  EXPECT_FALSE(methods.genericAlarmFilter(*assembled(event, 1), relative));
  EXPECT_TRUE(methods.genericAlarmFilter(*assembled(event), relative));

  // An alarm must fire strictly before the start at 18:00. A duration is in seconds from the
  // start, so -900 is a quarter of an hour early and passes, while 0 is refused just like a date
  // of 18:00. An alarm with neither duration nor date is refused.
  const struct {
    Dictionary alarm;
    bool kept;
  } cases[] = {
      {relative, true},
      {{{"triggerduration", 0}}, false},
      {{{"triggerdate", date("2026-03-03 18:01")}}, false},
      {{{"triggerdate", date("2026-03-03 18:00")}}, false},
      {{{"triggerdate", date("2026-03-03 17:59")}}, true},
      {{{"entity", "AudioAlarm"}}, false},
  };
  for (const auto& [alarm, kept] : cases)
    EXPECT_EQ(methods.genericAlarmFilterWithNoAlarmOnEventOrAfter(*assembled(event), alarm).has_value(), kept)
        << Value(alarm).description();
  // For a task the due date takes the place of the start. cases[4] is the alarm at 17:59, one
  // minute before it, so the table's order matters here. Without a due date there is nothing to
  // compare with and the alarm is refused.
  const Dictionary task = {{"entity", "Task"}, {"dueDate", date("2026-03-03 18:00")}};
  EXPECT_TRUE(methods.genericAlarmFilterWithNoAlarmOnEventOrAfter(*assembled(task), cases[4].alarm));
  EXPECT_FALSE(methods.genericAlarmFilterWithNoAlarmOnEventOrAfter(*assembled({{"entity", "Task"}}), cases[4].alarm));
  // Named for another entity by a wrong description: refused while formatting, without ending the process.
  EXPECT_NE(invalidArgumentReason([&] {
              methods.genericAlarmFilterWithNoAlarmOnEventOrAfter(*assembled({{"entity", "Contact"}}), cases[4].alarm);
            }),
            "nothing raised");
}

TEST_F(CalendarFormattingTest, CompletedTasksLoseTheirAlarmsButNothingIsInThePast) {
  // The alarm lies far in the past, yet dropAlarmInThePast keeps it. For dropAlarmIfTaskCompleted
  // it takes both a Task and the status "completed" to lose it; an event with that status keeps
  // its alarm.
  const Dictionary alarm = {{"entity", "AudioAlarm"}, {"triggerdate", date("2001-01-01 09:00")}};
  EXPECT_TRUE(methods.dropAlarmInThePast(*assembled({{"entity", "Event"}}, 1), alarm));
  EXPECT_FALSE(methods.dropAlarmIfTaskCompleted(*assembled({{"entity", "Task"}, {"status", "completed"}}), alarm));
  EXPECT_TRUE(methods.dropAlarmIfTaskCompleted(*assembled({{"entity", "Task"}, {"status", "inprocess"}}), alarm));
  EXPECT_TRUE(methods.dropAlarmIfTaskCompleted(*assembled({{"entity", "Event"}, {"status", "completed"}}), alarm));
}

TEST_F(CalendarFormattingTest, AlarmsOfDateOnlyTasksCountFromNoon) {
  // The two tasks differ in nothing but the date-only flag, so a different result can come from
  // that flag alone.
  snapshot({{"t1", {{"entity", "Task"}, {"dueDate", date("2026-03-05 12:00")}, {"dueDateIsDateOnly", true}}},
            {"t2", {{"entity", "Task"}, {"dueDate", date("2026-03-05 12:00")}}}});
  // For a date-only task the duration counts from midnight, but the due date stands at noon, so
  // twelve hours are taken off: 9 h becomes -3 h and -1 h becomes -13 h. At 15 h the difference
  // would be +3 h, after the due date, and is held at 0. Task t2 has a real time and keeps its 9
  // h.
  const struct {
    const char* owner;
    int duration, expected;
  } cases[] = {
      {"t1", 9 * 3600, -3 * 3600}, {"t1", 15 * 3600, 0}, {"t1", -3600, -13 * 3600}, {"t2", 9 * 3600, 9 * 3600}};
  for (const auto& [owner, duration, expected] : cases) {
    const Dictionary fixed = methods.fixAlarmTimeIfDateOnlyDueDate(
        {{"entity", "AudioAlarm"}, {"owner", Array{owner}}, {"triggerduration", duration}});
    EXPECT_EQ(fixed["triggerduration"], Value(expected)) << owner << " " << duration;
  }
}

TEST_F(CalendarFormattingTest, ADueDateMovesToALaterAlarmOfItsDay) {
  snapshot({{"late", {{"entity", "AudioAlarm"}, {"triggerdate", date("2026-03-05 15:00", "Europe/Paris")}}},
            {"early", {{"entity", "AudioAlarm"}, {"triggerdate", date("2026-03-05 09:00", "Europe/Paris")}}},
            {"relative", {{"entity", "DisplayAlarm"}, {"triggerduration", 14 * 3600}}}});
  // Noon in Paris is the starting point, and an alarm moves the due date only when it is later.
  // 15:00 wins, 09:00 does not, and a duration of 14 hours counted from midnight gives 14:00. An
  // alarm missing from the snapshot leaves noon.
  const struct {
    const char* relation;
    const char* alarm;
    CalendarDate expected;
  } cases[] = {
      {"audioAlarms", "late", date("2026-03-05 15:00", "Europe/Paris")},
      {"audioAlarms", "early", date("2026-03-05 12:00", "Europe/Paris")},
      {"displayAlarms", "relative", date("2026-03-05 14:00", "Europe/Paris")},
      {"audioAlarms", "unknown", date("2026-03-05 12:00", "Europe/Paris")},
  };
  for (const auto& [relation, alarm, expected] : cases) {
    // The stored 12:00 GMT is 13:00 in Paris, while the expected default is 12:00 in Paris: the
    // day is taken from the stored date and the time is not.
    Dictionary task = {{"entity", "Task"}, {"dueDate", date("2026-03-05 12:00")}, {"dueDateIsDateOnly", true}};
    task.set(relation, Array{alarm});
    const Dictionary timed = methods.setTimedDueDate(task);
    EXPECT_EQ(timed["dueDate"], Value(expected)) << alarm;
    // The flag has to be cleared along with the change, or the new time would still be read as a
    // bare date.
    EXPECT_EQ(timed["dueDateIsDateOnly"], Value(false));
  }
}

TEST_F(CalendarFormattingTest, ACompletedTaskIsCompletedOnItsDueDate) {
  // For a completed task the due date overwrites the completion date, and without a due date the
  // completion date is removed. A task still in process keeps the one it has.
  const CalendarDate due = date("2026-03-03"), done = date("2026-03-05");
  EXPECT_EQ(methods.setDueDateToCompletionDateIfCompleted(
                {{"status", "completed"}, {"dueDate", due}, {"completionDate", done}})["completionDate"],
            Value(due));
  EXPECT_FALSE(methods.setDueDateToCompletionDateIfCompleted({{"status", "completed"}, {"completionDate", done}})
                   .contains("completionDate"));
  EXPECT_EQ(methods.setDueDateToCompletionDateIfCompleted(
                {{"status", "inprocess"}, {"completionDate", done}})["completionDate"],
            Value(done));
}

TEST_F(CalendarFormattingTest, RecurrenceLimitsNeedTheirEvent) {
  snapshot({{"e1", {{"entity", "Event"}, {"startDate", date("2026-03-03 18:00")}}}});
  const Dictionary counted = {{"frequency", "daily"}, {"interval", 1}, {"count", 3}, {"owner", Array{"e1"}}};
  // Turning a count into a date needs the start of the owning event: three daily occurrences from
  // 3 March run through 5 March. Converting back must give 3 again, so neither step may lose or
  // add an occurrence.
  const std::optional<Dictionary> dated = methods.convertRecurrenceLimitToDate(counted);
  ASSERT_TRUE(dated);
  EXPECT_TRUE((*dated)["until"].date());
  EXPECT_EQ(methods.convertRecurrenceLimitToCount(*dated)["count"], Value(3));

  // With an owner that is not in the snapshot the start is unknown. Conversion to a date then
  // returns nothing, while the other two conversions hand the record back unchanged.
  Dictionary orphan = counted;
  orphan.set("owner", Array{"gone"});
  EXPECT_FALSE(methods.convertRecurrenceLimitToDate(orphan));
  EXPECT_EQ(methods.convertRecurrenceLimitToCount(orphan), orphan);
  EXPECT_EQ(methods.convertRecurrenceLimitToLastOcurrenceDate(orphan), orphan);
  // A rule with neither count nor end has nothing to convert, so its missing owner does not
  // matter.
  const Dictionary endless = {{"frequency", "daily"}, {"owner", Array{"gone"}}};
  EXPECT_EQ(methods.convertRecurrenceLimitToDate(endless), endless);
}

}  // namespace
}  // namespace conduit::records
