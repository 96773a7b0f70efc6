/*
 * Checks calendar durations and time ranges: how a duration splits into parts, which bounds a
 * range includes, how ranges combine and subtract, and how open ends and whole-day rounding
 * behave. Most ranges are built from whole hours of one floating day by the helpers at the top.
 * The table tests turn results into short texts such as "10-14", so each row reads as arithmetic
 * on hours. Those texts hold hours only, so the tests that care about days or elapsed seconds
 * compare dates and intervals instead.
 */
#include <gtest/gtest.h>

#include "backend/synchro/CALCore/CALTimeRange.h"
#include "platform/Archive.h"

namespace conduit::calcore {
namespace {

CALDate at(int hour, int day = 15) { return CALDate::floatingDateTime(2024, 3, day, hour); }
CALTimeRange hours(int from, int to) { return CALTimeRange(at(from), at(to)); }
CALTimeRange from(int hour) { return CALTimeRange::unboundedWithStartDate(at(hour)); }

// An absent range reads "none" and an absent end "inf". Day and minutes are dropped, so 12:00 to
// 12:15 would read "12-12".
std::string text(const std::optional<CALTimeRange>& range) {
  if (!range) return "none";
  return std::to_string(range->startDate().hourOfDay()) + "-" +
         (range->endDate() ? std::to_string(range->endDate()->hourOfDay()) : "inf");
}

TEST(CALDuration, ReadsItsParts) {
  const CALDuration mixed = CALDuration::withDays(1, 2);
  // Each part gets its own decimal digit, so 1 day and 2 hours read 1200 and a wrong part shows in
  // its place.
  EXPECT_EQ(mixed.daysPart() * 1000 + mixed.hoursPart() * 100 + mixed.minutesPart() * 10 + mixed.secondsPart(), 1200);
  // 90,061 is 86,400 + 3,600 + 60 + 1, one of each part; with a negative interval every part
  // carries the sign.
  const CALDuration backwards = CALDuration::withRawInterval(-90'061);
  EXPECT_EQ(
      std::vector({backwards.daysPart(), backwards.hoursPart(), backwards.minutesPart(), backwards.secondsPart()}),
      std::vector({-1, -1, -1, -1}));
  EXPECT_EQ(CALDuration::withWeeks(3).weeksPart(), 3);

  // Rounding goes up to the next whole day, which for negative intervals means towards zero:
  // 86,401 s gives 2 days, -3,600 s gives 0 and -90,000 s gives -1.
  const struct { double seconds, days; } rounded[] = {{1, 1}, {86'400, 1}, {86'401, 2}, {-3'600, 0}, {-90'000, -1}};
  for (const auto& [seconds, days] : rounded)
    EXPECT_EQ(CALDuration::withRawInterval(seconds).roundedToDay().rawInterval(), days * 86400) << seconds;
  EXPECT_EQ(CALDuration::withRawInterval(90'000).withoutDayPart().rawInterval(), 3600);

  CALDuration zero;
  zero.inverse();
  EXPECT_FALSE(zero.isNegative());
  // Length is compared by magnitude, so the sign of -2 days does not make it shorter than 1 day.
  EXPECT_TRUE(CALDuration::withDays(-2).isLongerThan(CALDuration::withDays(1)));
  // A day count this large fits no integer, so the part is expected to read 0.
  EXPECT_EQ(CALDuration::withRawInterval(1e300).daysPart(), 0);
}

TEST(CALTimeRange, IncludesItsBounds) {
  const CALTimeRange range = hours(10, 12);
  EXPECT_TRUE(range.includesDate(at(10)) && range.includesDate(at(12)));
  EXPECT_FALSE(range.includesDateExcludingBounds(at(10)) || range.includesDateExcludingBounds(at(12)));
  EXPECT_TRUE(range.includesDateExcludingEndDate(at(10)));
  EXPECT_FALSE(range.includesDateExcludingEndDate(at(12)));

  // The two ranges share only the instant 12:00, so the answer depends wholly on whether bounds
  // count.
  EXPECT_TRUE(hours(10, 12).intersectsTimeRange(hours(12, 14)));
  EXPECT_FALSE(hours(10, 12).intersectsTimeRangeExcludingBounds(hours(12, 14)));
  EXPECT_FALSE(hours(10, 12).intersectsTimeRangeExcludingUpperBound(hours(12, 14)));
  // Only the receiver's end is left out, so the order matters: 10-12 without its 12:00 misses
  // 12-14, while 12-14 keeps its start and meets the 12:00 that ends 10-12.
  EXPECT_TRUE(hours(12, 14).intersectsTimeRangeExcludingUpperBound(hours(10, 12)));
  EXPECT_TRUE(hours(10, 14).strictlyIncludesTimeRange(hours(11, 13)));
  EXPECT_FALSE(hours(10, 14).strictlyIncludesTimeRange(hours(10, 13)));
  EXPECT_EQ(hours(10, 12).description(),
            "CALTimeRange [2024/03/15  10:00:00 - FloatingDateTime,2024/03/15  12:00:00 - FloatingDateTime]");
}

TEST(CALTimeRange, CombinesRanges) {
  // A union spans the gap between its ranges: 10-11 with 13-14 gives 10-14, although neither
  // covers 12:00.
  const struct {
    CALTimeRange a, b;
    const char *unionText, *intersectionText;
  } cases[] = {
      {hours(10, 11), hours(13, 14), "10-14", "none"},
      {hours(10, 13), hours(12, 14), "10-14", "12-13"},
      {hours(12, 14), hours(10, 13), "10-14", "12-13"},
      // No end means no end, on either side.
      {from(10), hours(12, 14), "10-inf", "12-14"},
      {hours(12, 14), from(10), "10-inf", "12-14"},
      {from(10), from(12), "10-inf", "12-inf"},
      {hours(8, 9), from(10), "8-inf", "none"},
  };
  for (const auto& [a, b, unionText, intersectionText] : cases) {
    EXPECT_EQ(text(a.unionWith(b)), unionText) << text(a) << " " << text(b);
    EXPECT_EQ(text(a.intersection(b)), intersectionText) << text(a) << " " << text(b);
  }
}

TEST(CALTimeRange, SubtractsRanges) {
  // Subtraction answers two optional pieces, and a single remaining piece comes first even when it
  // lies after the cut: 10-14 minus 9-11 gives "11-14" and "none".
  const struct {
    CALTimeRange a, b;
    const char *first, *second;
  } cases[] = {
      {hours(10, 14), hours(11, 12), "10-11", "12-14"},
      {hours(10, 14), hours(9, 11), "11-14", "none"},
      {hours(10, 14), hours(13, 15), "10-13", "none"},
      {hours(10, 14), hours(8, 16), "none", "none"},
      {hours(10, 14), hours(15, 16), "10-14", "none"},
      {from(10), hours(11, 12), "10-11", "12-inf"},
      {from(10), from(12), "10-12", "none"},
      {hours(10, 14), from(8), "none", "none"},
  };
  for (const auto& [a, b, first, second] : cases) {
    const auto [before, after] = a.minus(b);
    EXPECT_EQ(text(before), first) << text(a) << " minus " << text(b);
    EXPECT_EQ(text(after), second) << text(a) << " minus " << text(b);
  }
  // The quarter hour from 12:00 lies inside 10-13 and must not shorten it; the gap from 13:00 to
  // 14:00 keeps the last range apart.
  const std::vector<CALTimeRange> merged = CALTimeRange::simplifyOverlappingTimeRanges(
      {hours(10, 12), hours(11, 13), CALTimeRange(at(12), CALDuration::withMinutes(15)), hours(14, 15)});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(text(merged[0]) + " " + text(merged[1]), "10-13 14-15");
}

TEST(CALTimeRange, KeepsAnOpenEndOpen) {
  const CALTimeRange open = from(10);
  EXPECT_TRUE(open.isInfinite());
  EXPECT_TRUE(open.includesDate(CALDate::distantFuture(CALDate::Kind::FloatingDateTime)));
  // An open range is compared with an empty one of the same start, in both directions, so that a
  // missing end is not taken for an end equal to the start.
  EXPECT_FALSE(open.isEqualTo(hours(10, 10)));
  EXPECT_FALSE(hours(10, 10).isEqualTo(open));
  EXPECT_TRUE(open.isEqualTo(from(10)));
  EXPECT_FALSE(hours(10, 12).includesOrEqualsTimeRange(open));
  EXPECT_TRUE(open.includesOrEqualsTimeRange(from(11)));
  const CALTimeRange copy = open;  // NOLINT(performance-unnecessary-copy-initialization): the copy is under test.
  EXPECT_TRUE(copy.isInfinite());
  EXPECT_TRUE(CALTimeRange::withShift(open, CALDuration::withHours(1)).isInfinite());
  EXPECT_NE(open.description().find(",+inf]"), std::string::npos);
  // The missing end must also survive being turned into a value, archived and read back.
  const std::optional<CALTimeRange> back = CALTimeRange::fromValue(*unarchive(archive(open.toValue())));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isInfinite());
}

TEST(CALTimeRange, RoundsToWholeDays) {
  // Bounds are inclusive, so an end at midnight on the 16th already touches that day and rounds on
  // to midnight on the 17th.
  const CALTimeRange rounded = CALTimeRange::roundedToFullDays(CALTimeRange(at(10), at(0, 16)));
  EXPECT_EQ(rounded.startDate(), at(0));
  EXPECT_EQ(*rounded.endDate(), at(0, 17));
  // On the spring-forward day, local midnight to local midnight is 23 hours.
  const CALDate sunday = CALDate::dateTime(2024, 3, 31, 15, 0, 0, *TimeZone::named("Europe/Paris"));
  const CALTimeRange day = CALTimeRange::forDayEnglobing(sunday);
  EXPECT_EQ(day.endDate()->absoluteTimeInterval() - day.startDate().absoluteTimeInterval(), 23 * 3600);
  // The duration counts calendar days, hence 86,400 s, although only 82,800 s pass between the two
  // midnights.
  EXPECT_EQ(day.duration()->rawInterval(), 86400);
  // Adding 24 elapsed hours to the first midnight would land at 01:00 instead.
  EXPECT_EQ(day.endDate()->hourOfDay(), 0);
}

}  // namespace
}  // namespace conduit::calcore
