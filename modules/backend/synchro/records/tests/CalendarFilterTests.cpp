/*
 * Exercises the calendar filters: each case hands a record to shouldApplyRecord and compares the
 * answer, true meaning that the record is kept. Most cases sit on both sides of a boundary, so
 * they fix whether a limit itself belongs to the range. Several filters are also sent through
 * throughArchive or built by fromValue, because a restored filter must judge as the first one did.
 * The birthday rule also needs a running sync, played by FakeSync, from which the recurrence is
 * read.
 */
#include "backend/synchro/records/filters/CalendarFilters.h"
#include "backend/synchro/records/tests/FormattingFakes.h"

namespace conduit::records {
namespace {

using kit::date;
using testing::FakeSync;
using testing::throughArchive;

// Both dates are optional, so a case can leave out the start, the end or both.
Dictionary event(std::optional<CalendarDate> start, std::optional<CalendarDate> end = std::nullopt) {
  Dictionary record = {{"entity", "Event"}};
  record.set("startDate", start);
  record.set("endDate", end);
  return record;
}

// A recurring event needs exactly one rule and may carry neither originalDate nor mainEvent. Those
// two keys belong together: either one alone is refused, both without a rule are kept. An end one
// second before the start is refused, an end equal to it is kept.
TEST(CalendarFilters, BrokenEventsAreRefused) {
  const CalendarDate start = date("2026-03-03 18:00");
  const struct {
    Dictionary event;
    bool kept;
  } cases[] = {
      {{{"recurrences", Array{"r1", "r2"}}}, false},
      {{{"recurrences", Array{"r1"}}, {"originalDate", start}}, false},
      {{{"recurrences", Array{"r1"}}, {"mainEvent", Array{"m"}}}, false},
      {{{"recurrences", Array{"r1"}}}, true},
      {{{"mainEvent", Array{"m"}}}, false},
      {{{"originalDate", start}}, false},
      {{{"mainEvent", Array{"m"}}, {"originalDate", start}, {"startDate", start}, {"endDate", start}}, true},
      {{{"startDate", start}, {"endDate", start.addingSeconds(-1)}}, false},
      {{{"startDate", start}}, true},
  };
  KYVSyncFilterBrokenEvent filter;
  for (const auto& [record, kept] : cases)
    EXPECT_EQ(filter.shouldApplyRecord(record, "e"), kept) << Value(record).description();
}

TEST(CalendarFilters, AWindowKeepsWhatTouchesIt) {
  // Both limits are inclusive instants. An event ending exactly on 1 June at 00:00 is kept, and so
  // is one starting on 30 June at 00:00, but a start at 00:01 that day is already outside. An
  // event without a start is refused even when its end lies within the window.
  const KYVSyncEventFilterWindow june(date("2026-06-01"), date("2026-06-30"));
  const struct {
    Dictionary event;
    bool kept;
  } cases[] = {
      {event(date("2026-05-25"), date("2026-05-31")), false},
      {event(date("2026-05-31 22:00"), date("2026-06-01")), true},
      {event(date("2026-06-30")), true},
      {event(date("2026-06-30 00:01"), date("2026-06-30 01:00")), false},
      {event(std::nullopt, date("2026-06-10")), false},
  };
  KYVSyncEventFilterWindow filter = june;
  for (const auto& [record, kept] : cases)
    EXPECT_EQ(filter.shouldApplyRecord(record, "e"), kept) << Value(record).description();
  // A recurring event that began long before the window is kept, since later occurrences may reach
  // it. No sync runs here, so the answer cannot depend on reading rule "r".
  Dictionary weekly = event(date("2025-03-03 18:00"));
  weekly.set("recurrences", Array{"r"});
  EXPECT_TRUE(filter.shouldApplyRecord(weekly, "e"));

  // A missing limit leaves that side open, while the other one still refuses.
  KYVSyncEventFilterWindow untilJune(std::nullopt, date("2026-06-30"));
  EXPECT_TRUE(untilJune.shouldApplyRecord(event(date("1990-01-01")), "e"));
  EXPECT_FALSE(untilJune.shouldApplyRecord(event(date("2026-07-01")), "e"));
  KYVSyncEventFilterWindow fromJune(date("2026-06-01"), std::nullopt);
  EXPECT_TRUE(fromJune.shouldApplyRecord(event(date("2030-01-01")), "e"));
  EXPECT_FALSE(fromJune.shouldApplyRecord(event(date("2026-05-01")), "e"));

  EXPECT_TRUE(june.isEqual(*throughArchive(june)));
  EXPECT_FALSE(june.isEqual(untilJune));
  EXPECT_TRUE(untilJune.isEqual(*throughArchive(untilJune)));
  // An archive holding neither date is taken as it is.
  const auto open = KYVSyncEventFilterWindow::fromValue(Dictionary{{"$class", "KYVSyncEventFilterWindow"}});
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->shouldApplyRecord(event(date("1900-01-01")), "e"));
}

TEST(CalendarFilters, OldEventsPassOnlyAsSimpleBirthdays) {
  // A plain yearly rule is the one that passes. The next three add an interval, a count or a month
  // to it, and the last changes the frequency, so each is refused for a single difference.
  const Records rules = {
      {"birthday", {{"frequency", "yearly"}}},
      {"everyOtherYear", {{"frequency", "yearly"}, {"interval", 2}}},
      {"tenYears", {{"frequency", "yearly"}, {"count", 10}}},
      {"inMarch", {{"frequency", "yearly"}, {"bymonth", Array{3}}}},
      {"monthly", {{"frequency", "monthly"}}},
  };
  // The same restored filter is asked before and after the sync exists, so it has to look for the
  // sync at each question and not keep an earlier failure.
  const std::shared_ptr<TavoxFiltering> filter = throughArchive(KYVSynctFilterOldEvent(date("2026-01-01"), "phone"));
  ASSERT_TRUE(filter);
  const auto since1980 = [](const char* rule) {
    Dictionary record = event(date("1980-05-04"));
    record.set("recurrences", Array{rule});
    return record;
  };
  EXPECT_FALSE(filter->shouldApplyRecord(since1980("birthday"), "e"));  // No sync to read the rule from.
  FakeSync sync("phone", rules);
  EXPECT_TRUE(filter->shouldApplyRecord(since1980("birthday"), "e"));
  // "unknown" has no record in rules: a rule that cannot be found counts as a refusal.
  for (const char* rule : {"everyOtherYear", "tenYears", "inMarch", "monthly", "unknown"})
    EXPECT_FALSE(filter->shouldApplyRecord(since1980(rule), "e")) << rule;
  // The reference date itself still passes, the day before does not, and an event without a start
  // is refused.
  EXPECT_TRUE(filter->shouldApplyRecord(event(date("2026-01-01")), "e"));
  EXPECT_FALSE(filter->shouldApplyRecord(event(date("2025-12-31")), "e"));
  EXPECT_FALSE(filter->shouldApplyRecord(event(std::nullopt), "e"));

  // An archive of an older version has no client: it equals nothing and lets no birthday by.
  const auto older = KYVSynctFilterOldEvent::fromValue(
      Dictionary{{"$class", "KYVSynctFilterOldEvent"}, {"referenceDate", date("2026-01-01")}});
  ASSERT_TRUE(older);
  EXPECT_FALSE(older->isEqual(*filter));
  EXPECT_FALSE(older->shouldApplyRecord(since1980("birthday"), "e"));
  // Equality looks at the date and not at which client is named, yet a filter with no client
  // differs from one that has a client, as the check on older shows.
  EXPECT_TRUE(filter->isEqual(KYVSynctFilterOldEvent(date("2026-01-01"), "another phone")));
  // The reference date is required: without it fromValue returns nothing, whereas a missing client
  // is accepted.
  EXPECT_FALSE(KYVSynctFilterOldEvent::fromValue(Dictionary{{"$class", "KYVSynctFilterOldEvent"}}));
}

TEST(CalendarFilters, CompletedTasksAndAllDayEvents) {
  // The limit is inclusive: completion on 1 March at 00:00 is kept, one minute earlier is refused.
  // A task without completionDate is still open and is kept whatever the limit.
  const KYVSyncTaskFilterCompleted sinceMarch(date("2026-03-01"));
  const std::shared_ptr<TavoxFiltering> filter = throughArchive(sinceMarch);
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->shouldApplyRecord({{"completionDate", date("2026-03-02")}}, "t"));
  EXPECT_TRUE(filter->shouldApplyRecord({{"completionDate", date("2026-03-01")}}, "t"));
  EXPECT_FALSE(filter->shouldApplyRecord({{"completionDate", date("2026-02-28 23:59")}}, "t"));
  EXPECT_TRUE(filter->shouldApplyRecord({{"summary", "still to do"}}, "t"));
  EXPECT_TRUE(sinceMarch.isEqual(*filter));
  EXPECT_FALSE(sinceMarch.isEqual(KYVSyncTaskFilterCompleted(date("2026-04-01"))));

  KYVSyncEventFilterAllDay allDay;
  EXPECT_FALSE(allDay.shouldApplyRecord({{"allDay", true}}, "e"));
  EXPECT_TRUE(allDay.shouldApplyRecord({{"allDay", false}}, "e"));
  // A missing allDay key counts as false, so the record is kept.
  EXPECT_TRUE(allDay.shouldApplyRecord({}, "e"));
  EXPECT_TRUE(allDay.isEqual(*throughArchive(allDay)));
}

}  // namespace
}  // namespace conduit::records
