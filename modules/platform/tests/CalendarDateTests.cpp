/*
 * Checks how CalendarDate turns a wall clock in a zone into an instant and back, through
 * construction, parsing, printing and calendar arithmetic. Dates compare by instant alone, so
 * tests that care about the zone or the wall clock look at the name, the offset or the printed
 * text as well. Many cases sit on clock changes in Paris, São Paulo and Lord Howe, where a local
 * time is skipped or occurs twice. The arithmetic tests belong together: spanSince must return
 * exactly what adding needs to get from one date to the other.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "kit/Fixtures.h"
#include "platform/CalendarDate.h"

namespace conduit {

inline namespace platform {
// GoogleTest finds this by looking in the namespace of the argument's type, so it has to stand in
// platform and not in the unnamed namespace below. Without it a failing comparison would not show
// the fields by name.
void PrintTo(const CivilSpan& span, std::ostream* out) {
  *out << span.years << "y " << span.months << "m " << span.days << "d " << span.hours << "h " << span.minutes << "min "
       << span.seconds << "s";
}
}  // namespace platform

namespace {

using kit::date;
using kit::zone;

// The offset is part of the text because 02:30 +0200 and 02:30 +0100 on the same autumn day are an
// hour apart and otherwise look alike.
std::string shown(const CalendarDate& date) { return date.descriptionWithCalendarFormat("%Y-%m-%d %H:%M:%S %z"); }

// isValid is strict where the constructor is lenient: hour 24, second 60 and month 13 are out of
// range here, yet the same fields carry over in the next test. 1900 and 2000 cover both sides of
// the leap-year rule for centuries.
TEST(CivilTime, KnowsWhichFieldsAreInRange) {
  const struct {
    CivilTime time;
    bool valid;
  } cases[] = {{{2024, 2, 29}, true},           {{2023, 2, 29}, false},          {{1900, 2, 29}, false},
               {{2000, 2, 29}, true},           {{2024, 4, 31}, false},          {{2024, 12, 31, 23, 59, 59}, true},
               {{2024, 1, 1, 24, 0, 0}, false}, {{2024, 1, 1, 0, 60, 0}, false}, {{2024, 1, 1, 0, 0, 60}, false},
               {{2024, 0, 1}, false},           {{2024, 13, 1}, false},          {{2024, 1, 0}, false},
               {{2024, 1, 1, -1, 0, 0}, false}};
  for (const auto& [time, valid] : cases) {
    EXPECT_EQ(time.isValid(), valid) << time.year << "-" << time.month << "-" << time.day << " " << time.hour;
  }
}

// Out-of-range fields are counted on from the start of their unit. Month 0 of 2024 is December
// 2023, so month -12 is twelve months earlier, December 2022; day 0 of March is the last day of
// February.
TEST(CalendarDate, FieldsCarryOver) {
  const struct {
    CivilTime time;
    const char* expected;
  } cases[] = {
      {{2024, 13, 1}, "2025-01-01 00:00:00"},          {{2024, 0, 1}, "2023-12-01 00:00:00"},
      {{2024, -12, 1}, "2022-12-01 00:00:00"},         {{2023, 2, 29}, "2023-03-01 00:00:00"},
      {{2024, 3, 0}, "2024-02-29 00:00:00"},           {{2024, 1, 1, 24, 0, 0}, "2024-01-02 00:00:00"},
      {{2024, 3, 1, 0, 0, -1}, "2024-02-29 23:59:59"}, {{2024, 12, 31, 23, 59, 60}, "2025-01-01 00:00:00"},
  };
  for (const auto& [time, expected] : cases) {
    EXPECT_EQ(CalendarDate(time, TimeZone::gmt()).descriptionWithCalendarFormat("%Y-%m-%d %H:%M:%S"), expected)
        << expected;
  }
}

TEST(CalendarDate, ReadsTheWallClockOfItsZone) {
  const CalendarDate paris(CivilTime{2024, 3, 15, 0, 30}, zone("Europe/Paris"));
  EXPECT_EQ(paris.local(), (CivilTime{2024, 3, 15, 0, 30}));
  EXPECT_EQ(paris.dayOfWeek(), 5);  // Friday.
  EXPECT_EQ(paris.offsetFromGMT(), 3600);
  const CalendarDate gmt = paris.inTimeZone(TimeZone::gmt());
  // Equality says nothing about the zone, so the wall clock and weekday are checked separately:
  // 00:30 on Friday in Paris is 23:30 on Thursday in GMT.
  EXPECT_EQ(gmt, paris);
  EXPECT_EQ(gmt.local(), (CivilTime{2024, 3, 14, 23, 30}));
  EXPECT_EQ(gmt.dayOfWeek(), 4);
  EXPECT_EQ(CalendarDate(0).dayOfWeek(), 4);  // 1970-01-01 was a Thursday.
  // Kiritimati is 14 hours ahead, so its midnight on the 14th is 10:00 GMT on the 13th.
  EXPECT_EQ(CalendarDate(CivilTime{2024, 7, 14}, zone("Pacific/Kiritimati")).timeIntervalSince1970(),
            CalendarDate(CivilTime{2024, 7, 13, 10}, TimeZone::gmt()).timeIntervalSince1970());
  // addingSeconds keeps the zone: eleven hours before midnight in Pago Pago reads 13:00 on the
  // previous day there.
  EXPECT_EQ(CalendarDate(CivilTime{2024, 7, 14}, zone("Pacific/Pago_Pago")).addingSeconds(-11 * 3600).local(),
            (CivilTime{2024, 7, 13, 13}));
}

TEST(CalendarDate, DistantDatesSaturateInsteadOfOverflowing) {
  constexpr auto largest = std::numeric_limits<std::int64_t>::max();
  const CalendarDate farFuture(largest), farPast(std::numeric_limits<std::int64_t>::min());
  EXPECT_GT(farFuture.local().year, 4'000'000);
  EXPECT_LT(farPast.local().year, -4'000'000);
  // A sum past the end stays at the end. Wrapping round would turn the far future into the far
  // past.
  EXPECT_EQ(farFuture.addingSeconds(largest), farFuture);
  EXPECT_EQ(farPast.addingSeconds(-largest), farPast);
  // Several fields at their limit at once must not overflow in the steps between them either.
  EXPECT_EQ(farFuture.adding({.years = largest, .days = largest, .seconds = largest}), farFuture);
  EXPECT_EQ(farPast.adding({.years = -largest, .months = -largest, .hours = -largest}), farPast);

  // Across the whole range, also where the zone's wall clock runs on past the last instant.
  for (const char* name : {"GMT", "Europe/Paris", "Pacific/Kiritimati"}) {
    // Both extremes are paired with a very distant month end and, in Paris, with a time that
    // occurs twice on 25 October 2026.
    const CalendarDate ends[] = {farFuture.inTimeZone(zone(name)), farPast.inTimeZone(zone(name)),
                                 CalendarDate(CivilTime{-1'000'000, 3, 31, 13, 17, 5}, zone(name)),
                                 CalendarDate(CivilTime{2026, 10, 25, 2, 30}, zone(name))};
    // All 16 ordered pairs are tried, each date with itself included, so the span from one extreme
    // to the other must be representable and lead back exactly.
    for (const CalendarDate& from : ends)
      for (const CalendarDate& to : ends) EXPECT_EQ(from.adding(to.spanSince(from)), to) << name;
  }

  // The calendar's own distant past and future lie well inside.
  for (const int year : {1'000'000, -1'000'000}) {
    for (const char* name : {"GMT", "Europe/Paris"}) {
      // At these years nothing may saturate yet, so the wall clock has to come back unchanged.
      EXPECT_EQ(CalendarDate(CivilTime{year, 1, 1}, zone(name)).local(), (CivilTime{year, 1, 1})) << year << name;
    }
  }
}

TEST(CalendarDate, NowCanBeStopped) {
  kit::SystemZone system("Europe/Paris");
  const CalendarDate before = CalendarDate::now();
  EXPECT_EQ(before.timeZone(), TimeZone::system());
  EXPECT_GT(before.timeIntervalSince1970(), 1'700'000'000);
  {
    // The block bounds the life of the stopped clock; the check after it needs time to be running
    // again.
    kit::StoppedClock clock(date("2024-03-15 10:00"));
    EXPECT_EQ(CalendarDate::now(), date("2024-03-15 10:00"));
  }
  // Equality is allowed because both readings can fall in the same second.
  EXPECT_GE(CalendarDate::now(), before);
}

TEST(CalendarDate, ParsesOnlyTextsThatFitWholly) {
  // The zone passed to parse counts only when the text brings none: 10:30 without offset is 09:30
  // GMT by way of Paris. An offset gives a zone named after it, such as GMT+0100, and a zone name
  // given along with an offset decides the zone. A format without date fields starts from 1
  // January 1970, 00:00 in Paris, which is 23:00 GMT the day before.
  const struct {
    const char* text;
    const char* format;
    std::optional<const char*> expected;  // In GMT.
    // Rows that expect nothing never reach the zone check, so they can leave this at its default.
    const char* zone = "GMT";
  } cases[] = {
      {"2024-03-15 10:30:00 +0100", "%Y-%m-%d %H:%M:%S %z", "2024-03-15 09:30:00", "GMT+0100"},
      {"20240315T103000-0500", "%Y%m%dT%H%M%S%z", "2024-03-15 15:30:00", "GMT-0500"},
      {"20240315T103000Z", "%Y%m%dT%H%M%S%z", "2024-03-15 10:30:00"},
      {"20240315T103000+05:30", "%Y%m%dT%H%M%S%z", "2024-03-15 05:00:00", "GMT+0530"},
      {"20240315T103000", "%Y%m%dT%H%M%S", "2024-03-15 09:30:00", "Europe/Paris"},
      {"20240315", "%Y%m%d", "2024-03-14 23:00:00", "Europe/Paris"},
      {"2024-3-5", "%Y-%m-%d", "2024-03-04 23:00:00", "Europe/Paris"},
      {"2024-07-01 12:00 Asia/Tokyo", "%Y-%m-%d %H:%M %Z", "2024-07-01 03:00:00", "Asia/Tokyo"},
      {"2026-03-03T18:00:00+01:00[Europe/Paris]", "%Y-%m-%dT%H:%M:%S%z[%Z]", "2026-03-03 17:00:00", "Europe/Paris"},
      {"100%", "100%%", "1969-12-31 23:00:00", "Europe/Paris"},
      {"2024-02-30", "%Y-%m-%d", std::nullopt},
      {"2023-02-29", "%Y-%m-%d", std::nullopt},
      {"2024-13-01", "%Y-%m-%d", std::nullopt},
      {"2024-01-01 24:00", "%Y-%m-%d %H:%M", std::nullopt},
      {"2024-01-01 extra", "%Y-%m-%d", std::nullopt},
      {"2024-01", "%Y-%m-%d", std::nullopt},
      {"24-01-01", "%Y-%m-%d", std::nullopt},
      {"2024-01-01 +2500", "%Y-%m-%d %z", std::nullopt},
      {"2024-01-01 0100", "%Y-%m-%d %z", std::nullopt},
      {"2024-01-01 Nowhere/Zone", "%Y-%m-%d %Z", std::nullopt},
      {"2024-01-01 ../../etc/passwd", "%Y-%m-%d %Z", std::nullopt},
      {"2024-01-01", "%Y-%m-%d %q", std::nullopt},
      {"", "%Y", std::nullopt},
  };
  for (const auto& [text, format, expected, zoneName] : cases) {
    const auto parsed = CalendarDate::parse(text, format, zone("Europe/Paris"));
    // This has to be an ASSERT, since the lines below dereference both optionals. Fields out of
    // range, such as 30 February or 24:00, make parse refuse the text and do not carry over as in
    // the constructor.
    ASSERT_EQ(parsed.has_value(), expected.has_value()) << text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->inTimeZone(TimeZone::gmt()).descriptionWithCalendarFormat("%Y-%m-%d %H:%M:%S"), *expected)
        << text;
    EXPECT_EQ(parsed->timeZone().name(), zoneName) << text;
  }
}

TEST(CalendarDate, TextRoundTrips) {
  kit::SystemZone system("America/Sao_Paulo");
  const CalendarDate sample(CivilTime{2008, 10, 19, 1, 30}, zone("America/Sao_Paulo"));
  EXPECT_EQ(sample.description(), "2008-10-19 01:30:00 -0200");
  EXPECT_EQ(CalendarDate::parse(sample.description()), sample);
  // When printing, an unknown conversion and a lone percent sign at the end are copied as they
  // stand, whereas parse refuses a format with %q.
  EXPECT_EQ(sample.descriptionWithCalendarFormat("%d/%m/%Y %Z 100%% %q %"), "19/10/2008 America/Sao_Paulo 100% %q %");
  const CalendarDate lordHowe(CivilTime{2024, 1, 15, 9}, zone("Australia/Lord_Howe"));
  EXPECT_EQ(lordHowe.descriptionWithCalendarFormat("%Y%m%dT%H%M%S%z"), "20240115T090000+1100");
  EXPECT_EQ(CalendarDate::parse("20240115T090000+1100", "%Y%m%dT%H%M%S%z"), lordHowe);
  // The year is padded to four digits after the sign, and longer years are not cut.
  EXPECT_EQ(CalendarDate(CivilTime{-44, 3, 15}, TimeZone::gmt()).descriptionWithCalendarFormat("%Y"), "-0044");
  EXPECT_EQ(CalendarDate(CivilTime{12345, 3, 15}, TimeZone::gmt()).descriptionWithCalendarFormat("%Y"), "12345");
}

// Years and months move first, with the day held to the length of the month reached, then days;
// the result is placed in the zone, and hours, minutes and seconds are added as elapsed time. From
// 26 October 02:30 in Paris, a day leads to the first 02:30 on the 27th (+0200), and the hour
// after it to the second (+0100).
TEST(CalendarDate, AddingMovesTheWallClockThenTheTime) {
  const struct {
    const char* start;
    const char* zone;
    CivilSpan span;
    // A wall clock that the zone skips moves on by the length of the gap: 02:30 becomes 03:30 in
    // Paris, but 02:15 becomes 02:45 on Lord Howe, where the clock shifts by half an hour.
    const char* expected;
  } cases[] = {
      {"2024-01-31 10:00", "GMT", {.months = 1}, "2024-02-29 10:00:00 +0000"},
      {"2023-01-31 10:00", "GMT", {.months = 1}, "2023-02-28 10:00:00 +0000"},
      {"2024-02-29", "GMT", {.years = 1}, "2025-02-28 00:00:00 +0000"},
      {"2024-03-31", "GMT", {.months = -1}, "2024-02-29 00:00:00 +0000"},
      {"2024-01-31", "GMT", {.months = 1, .days = 1}, "2024-03-01 00:00:00 +0000"},
      {"2024-12-15", "GMT", {.months = 14}, "2026-02-15 00:00:00 +0000"},
      {"2024-03-01", "GMT", {.days = -1}, "2024-02-29 00:00:00 +0000"},
      {"2024-12-31 23:59:59", "GMT", {.seconds = 1}, "2025-01-01 00:00:00 +0000"},
      // A day keeps the wall clock across a change; hours are time that passes.
      {"2024-03-30 12:00", "Europe/Paris", {.days = 1}, "2024-03-31 12:00:00 +0200"},
      {"2024-03-30 12:00", "Europe/Paris", {.hours = 24}, "2024-03-31 13:00:00 +0200"},
      {"2024-03-30 02:30", "Europe/Paris", {.days = 1}, "2024-03-31 03:30:00 +0200"},
      {"2024-10-27 02:30", "Europe/Paris", {.hours = 1}, "2024-10-27 02:30:00 +0100"},
      {"2024-10-26 02:30", "Europe/Paris", {.days = 1, .hours = 1}, "2024-10-27 02:30:00 +0100"},
      {"2008-10-18", "America/Sao_Paulo", {.days = 1}, "2008-10-19 01:00:00 -0200"},
      {"2024-10-05 02:15", "Australia/Lord_Howe", {.days = 1}, "2024-10-06 02:45:00 +1100"},
      {"2024-10-06 01:45", "Australia/Lord_Howe", {.minutes = 30}, "2024-10-06 02:45:00 +1100"},
  };
  for (const auto& [start, zoneName, span, expected] : cases) {
    EXPECT_EQ(shown(date(start, zoneName).adding(span)), expected) << start << " " << zoneName;
  }
}

// The largest units are taken first, as long as they do not pass the end. From 28 February 2023
// 10:00, a year leads to 28 February 2024, a day to the 29th and 23 hours to 1 March 09:00. Going
// back, a year leads to 1 March 2023 09:00 and 23 hours finish it, so the two directions are not
// each other's negative.
TEST(CalendarDate, SpanSinceIsWhatAddingTakes) {
  const struct {
    const char* start;
    const char* end;
    const char* zone;
    // From noon to 11:00 across the Paris change is 22 hours, since one hour is skipped. On Lord
    // Howe a day from 02:15 lands on 02:45, which leaves 15 minutes to 03:00.
    CivilSpan span;
  } cases[] = {
      {"2024-01-31", "2024-03-01", "GMT", {.months = 1, .days = 1}},
      {"2023-02-28 10:00", "2024-03-01 09:00", "GMT", {.years = 1, .days = 1, .hours = 23}},
      {"2024-03-01 09:00", "2023-02-28 10:00", "GMT", {.years = -1, .hours = -23}},
      {"2024-01-01", "2024-01-01", "GMT", {}},
      {"2024-01-01 00:00", "2023-12-31 23:59:59", "GMT", {.seconds = -1}},
      {"2024-06-15 12:30",
       "2026-08-20 12:45:10",
       "GMT",
       {.years = 2, .months = 2, .days = 5, .minutes = 15, .seconds = 10}},
      {"2024-03-30 12:00", "2024-03-31 12:00", "Europe/Paris", {.days = 1}},
      {"2024-03-30 12:00", "2024-03-31 11:00", "Europe/Paris", {.hours = 22}},
      {"2008-10-18 00:00", "2008-10-19 01:00", "America/Sao_Paulo", {.days = 1}},
      {"2024-10-05 02:15", "2024-10-06 03:00", "Australia/Lord_Howe", {.days = 1, .minutes = 15}},
  };
  for (const auto& [start, end, zoneName, span] : cases) {
    const CalendarDate from = date(start, zoneName), to = date(end, zoneName);
    const CivilSpan found = to.spanSince(from);
    EXPECT_EQ(found, span) << start << " to " << end;
    // The table fixes which span is chosen; this checks that adding follows the same rules, which
    // a change to just one of the two methods would break.
    EXPECT_EQ(from.adding(found), to) << start << " to " << end;
  }
}

}  // namespace
}  // namespace conduit
