/*
 * Checks which start date a recurrence produces last before its until date, and that the answer
 * comes within a time limit. Each row turns into a recurrence record that is applied to one event,
 * Tuesday 3 March 2026 from 18:00 to 19:00 in Paris.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "backend/synchro/CALCore/CALEventExploder.h"

namespace conduit::calcore {
namespace {

// An until date far in the future is met from its end: the last occurrence is right, and found at once.
TEST(CALEventExploder, FindsTheLastOccurrenceBeforeAFarUntilDate) {
  const TimeZone paris = *TimeZone::named("Europe/Paris");
  const Dictionary event{{"entity", "Event"},
                         {"startDate", CalendarDate(CivilTime{2026, 3, 3, 18}, paris)},
                         {"endDate", CalendarDate(CivilTime{2026, 3, 3, 19}, paris)}};
  // An until at 12:00 on 30 December shuts out that day's 18:00 start, so the daily rule ends on
  // the 29th. Every ten years from 2026 reaches 9996, as the next step would be 10006.
  const struct {
    const char* frequency;
    int interval;
    CivilTime until;
    CivilTime last;
  } cases[] = {
      {"daily", 1, {9999, 12, 30, 12}, {9999, 12, 29, 18}},  {"weekly", 1, {9999, 12, 30, 12}, {9999, 12, 28, 18}},
      {"monthly", 1, {9999, 12, 30, 12}, {9999, 12, 3, 18}}, {"yearly", 10, {9999, 12, 30, 12}, {9996, 3, 3, 18}},
      {"weekly", 1, {2026, 3, 20, 0}, {2026, 3, 17, 18}},
  };
  for (const auto& [frequency, interval, until, last] : cases) {
    Dictionary rule{{"entity", "Recurrence"},
                    {"frequency", frequency},
                    {"interval", interval},
                    {"until", CalendarDate(until, paris)}};
    // Stepping through the daily rule one day at a time would take about 2.9 million steps; the
    // limit is there to catch that.
    const auto started = std::chrono::steady_clock::now();
    const std::optional<CALDate> found = CALEventExploder::lastDateProducedForRecurrence(rule, event);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500)) << frequency;
    ASSERT_TRUE(found) << frequency;
    EXPECT_EQ(found->FqCalendarDate(), CalendarDate(last, paris)) << frequency << " " << found->description();
  }
  Dictionary before{
      {"entity", "Recurrence"}, {"frequency", "weekly"}, {"until", CalendarDate(CivilTime{2026, 3, 1}, paris)}};
  EXPECT_FALSE(CALEventExploder::lastDateProducedForRecurrence(before, event)) << "ends before it starts";
}

}  // namespace
}  // namespace conduit::calcore
