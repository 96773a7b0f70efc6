/*
 * Checks how dates, durations and zone offsets turn from vCalendar text into values and back. The
 * date tests go through a parser made by a phone at a fixed offset of one hour, so a mix-up of
 * local and UTC time shows as a shift of an hour or a day. The zone tests call the free functions
 * directly, with real named zones where transitions matter. Tables of cases name the text or value
 * that failed.
 */
#include <gtest/gtest.h>

#include <limits>

#include "CalendarPhone.h"
#include "api/Schema.h"
#include "backend/synchro/vobject/vcal/VCalTimeZones.h"

namespace conduit::vobject::test {
namespace {

// With the phone one hour ahead of GMT, a time without Z moves back by an hour: 12:00 reads as
// 11:00 UTC. A bare date is the local midnight, 23:00 UTC of the day before, and hour 24 is the
// midnight that ends the day. Text of the wrong length, or with a month, day or minute out of
// range, gives no date.
TEST(VCalDates, ReadInTheZoneThatTheValueNames) {
  CalendarPhone phone(TimeZone::fixed(3600));
  VCalParser parser = phone.parser();
  const struct {
    const char* text;
    std::optional<CalendarDate> date;
  } cases[] = {
      {"20080315T120000Z", utc(2008, 3, 15, 12)},
      {"20080315T120000", utc(2008, 3, 15, 11)},
      {"20080315T120000z", utc(2008, 3, 15, 11)},  // Only an upper-case Z is UTC.
      {"20080315", utc(2008, 3, 14, 23)},
      {"20080315T240000", utc(2008, 3, 15, 23)},
      {"20080315T1200", std::nullopt},
      {"20081315T120000", std::nullopt},
      {"20080230", std::nullopt},
      {"20080315T126000", std::nullopt},
      {"2008-03-15T10:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, date] : cases) {
    const std::optional<CalendarDate> read = parser.parseDate(text);
    EXPECT_EQ(read, date) << text;
    if (read) {
      // The result carries the phone's zone even when the text was in UTC; the Z decides the
      // instant alone.
      EXPECT_EQ(read->timeZone(), TimeZone::fixed(3600)) << text;
    }
  }
  // With the second argument true, the value stands for a day and is put at noon GMT. Taken as a
  // local midnight it would be 23:00 GMT on the 14th, and the day would be lost.
  EXPECT_EQ(parser.parseDate("20080315", true), utc(2008, 3, 15, 12));
  EXPECT_EQ(parser.parseDate("20080315T000000", true), utc(2008, 3, 15, 12));
}

TEST(VCalDates, WriteTheTimeFormatsOfAllDayConventions) {
  CalendarPhone phone(TimeZone::fixed(3600));
  VCalParser parser = phone.parser();
  // This is 04:30 UTC on the 16th, and 05:30 on the 16th for the phone. The day-only formats still
  // have to give the 15th, so they must take the day from the date's own zone.
  const CalendarDate lateEvening(CivilTime{2008, 3, 15, 23, 30}, TimeZone::fixed(-5 * 3600));
  const struct {
    CalendarDate date;
    TimeFormat format;
    const char* text;
  } cases[] = {
      {utc(2008, 3, 15, 13), TimeFormat::Plain, "20080315T130000Z"},
      {lateEvening, TimeFormat::DateOnly, "20080315"},
      {lateEvening, TimeFormat::EndOfDay, "20080315T240000"},
      {utc(2008, 3, 15, 12), TimeFormat::LocalMidnight, "20080315T000000"},
      {utc(2008, 3, 15, 12), TimeFormat::Midnight, "20080314T230000Z"},
      {utc(2008, 3, 15, 12), TimeFormat::At2359, "20080315T225900Z"},
      {utc(2008, 3, 15, 12), TimeFormat::At235959, "20080315T225959Z"},
  };
  // The other all-day cases start from noon GMT and take the day's bounds in the phone's zone:
  // midnight of the 15th is 23:00Z on the 14th, and 23:59 local is 22:59Z.
  for (const auto& [date, format, text] : cases) EXPECT_EQ(parser.genDate(date, format), text) << text;
  // The third argument asks for local time, so 13:00 UTC is written as 14:00 without a Z.
  EXPECT_EQ(parser.genDate(utc(2008, 3, 15, 13), TimeFormat::Plain, true), "20080315T140000");
}

TEST(VCalDates, AllDayFormatsChooseTheTimeFormats) {
  CalendarPhone phone;
  const struct {
    const char* name;
    TimeFormat start, end;
  } cases[] = {
      {"", TimeFormat::Plain, TimeFormat::Plain},
      {"AllDayEventWithoutTime", TimeFormat::DateOnly, TimeFormat::DateOnly},
      {"AllDayEventOMA", TimeFormat::LocalMidnight, TimeFormat::EndOfDay},
      {"AllDayEventMidnight", TimeFormat::Midnight, TimeFormat::Midnight},
      {"AllDayEventCategories", TimeFormat::Plain, TimeFormat::Plain},
      {"AllDayEventFromMidnightTo235900", TimeFormat::Midnight, TimeFormat::At2359},
      {"AllDayEventCategoriesAndMidnight", TimeFormat::Midnight, TimeFormat::Midnight},
  };
  // The start follows from the format alone, while the end is asked of a parser, because a setting
  // of the phone can move it. Formats based on categories alone keep plain times at both ends.
  for (const auto& [name, start, end] : cases) {
    VCalParser parser = phone.parser({{"allDayEventFormat", name}});
    const AllDayFormat format = parser.vcalSettings().allDayEventFormat;
    EXPECT_EQ(VCalParser::startTimeFormat(format), start) << name;
    EXPECT_EQ(parser.endTimeFormat(format), end) << name;
  }
  // The extra setting moves the end of the same format from 23:59:00 to 23:59:59.
  VCalParser late = phone.parser(
      {{"allDayEventFormat", "AllDayEventFromMidnightTo235900"}, {"allDayEventWithEndDateAt235959", true}});
  EXPECT_EQ(late.endTimeFormat(late.vcalSettings().allDayEventFormat), TimeFormat::At235959);
}

// Weeks are folded into days, so P2W1D is 2 * 7 + 1 = 15 days. The part before T holds dates and
// the part after it times, which is why M means months in P1M2D and minutes in PT15M. A text
// without the leading P, or with nothing after it, gives no span.
TEST(VCalDates, ReadDurations) {
  const struct {
    const char* text;
    std::optional<CivilSpan> span;
  } cases[] = {
      {"P1D", CivilSpan{0, 0, 1, 0, 0, 0}},
      {"PT15M", CivilSpan{0, 0, 0, 0, 15, 0}},
      {"P1W", CivilSpan{0, 0, 7, 0, 0, 0}},
      {"P1M2D", CivilSpan{0, 1, 2, 0, 0, 0}},
      {"P1Y2M3DT4H5M6S", CivilSpan{1, 2, 3, 4, 5, 6}},
      {"P2W1D", CivilSpan{0, 0, 15, 0, 0, 0}},
      // Weeks and days that no calendar holds are cut, not overflowed.
      {"P9223372036854775807W9223372036854775807D",
       CivilSpan{0, 0, std::numeric_limits<std::int64_t>::max() / 8 * 8, 0, 0, 0}},
      {"1D", std::nullopt},
      {"P", std::nullopt},
  };
  // The largest case comes to max / 8 * 8 days: 7 * (max / 8) for the weeks plus max / 8 for the
  // days, which still fits in 64 bits.
  for (const auto& [text, span] : cases) EXPECT_EQ(VCalParser::parseDuration(text), span) << text;
}

TEST(VCalDates, DurationsNeedATriggerToBeWritten) {
  CalendarPhone phone;
  EXPECT_EQ(phone.parser().genDuration(900), std::nullopt);
}

// A sign is required, hours stay below 24 and minutes below 60, and a single hour digit is taken
// only with two minute digits after it. Anything else reads as 0, which a caller cannot tell from
// a real zero offset. The sign covers the minutes too: -0330 is -(3 * 60 + 30) = -210.
TEST(VCalTimeZone, ReadsOffsets) {
  const struct {
    const char* text;
    int minutes;
  } cases[] = {{"+01", 60},     {"-05", -300}, {"+05:30", 330}, {"+0530", 330}, {"-0330", -210},
               {"+05-30", 0},   {"0100", 0},   {"+1", 0},       {"01", 0},      {"+24", 0},
               {"+99", 0},      {"+0575", 0},  {"", 0},         {"+01:3", 0},   {"+ab", 0},
               {"-5:00", -300}, {"+1:00", 60}, {"+5:30", 330},  {"+530", 330},  {"-10:00", -600},
               {"+24:00", 0},   {"+5:", 0},    {"+:30", 0},     {"+123:00", 0}, {"+5:30:00", 0}};
  // The table is in minutes and the function answers in seconds, so +05:30 has to give 330 * 60 =
  // 19800.
  for (const auto& [text, minutes] : cases) EXPECT_EQ(parseTimeZone(text), minutes * 60) << text;
}

// Minutes are written only when they are not zero, and odd seconds are dropped: 3659 becomes +01,
// while -12600 becomes -03:30.
TEST(VCalTimeZone, WritesOffsets) {
  const struct {
    int seconds;
    const char* text;
  } cases[] = {{3600, "+01"}, {-18000, "-05"}, {19800, "+05:30"}, {0, "+00"}, {-12600, "-03:30"}, {3659, "+01"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(genTZValueForOffset(seconds), text) << seconds;
}

TEST(VCalTimeZone, PeriodsAlternateAndEndBeforeTheNextBegins) {
  const TimeZone paris = *TimeZone::named("Europe/Paris");
  const std::vector<TZPeriod> periods = computeTZPeriodList(paris, utc(2008, 6, 1));
  // This stops the test on a short list, since periods[0] is read further down and the loop needs
  // neighbours to compare.
  ASSERT_GE(periods.size(), 6u);
  for (std::size_t index = 1; index < periods.size(); ++index) {
    // Both bounds are inclusive, so one period ends a second before the next begins. A lookup by
    // instant then finds one period, with neither gap nor overlap.
    EXPECT_EQ(periods[index].startInterval, periods[index - 1].endInterval + 1);
    EXPECT_NE(periods[index].isDST, periods[index - 1].isDST);
    EXPECT_EQ(periods[index].offset, periods[index].isDST ? 7200 : 3600);
  }
  // A fixed zone has no transitions and so no periods; its readers depend on the standard offset.
  EXPECT_TRUE(computeTZPeriodList(TimeZone::fixed(3600), utc(2008, 6, 1)).empty());
  EXPECT_EQ(standardOffset(paris), 3600);
  EXPECT_EQ(daylightSavingOffset(paris), 7200);

  // The copy differs in the daylight flag alone, which shows that equality looks at it and not
  // just at the bounds and the offset.
  TZPeriod other = periods[0];
  EXPECT_EQ(other, periods[0]);
  other.isDST = !other.isDST;
  EXPECT_NE(other, periods[0]);
}

// Where the database calls winter the daylight time, the larger offset is still the one that DAYLIGHT carries.
TEST(VCalTimeZone, DublinKeepsSummerAsItsDaylightTime) {
  const TimeZone dublin = *TimeZone::named("Europe/Dublin");
  // The smaller offset counts as standard and the larger as daylight, whatever flag the database
  // puts on them.
  EXPECT_EQ(standardOffset(dublin), 0);
  EXPECT_EQ(daylightSavingOffset(dublin), 3600);
  // With true as the last argument, the periods given back are those at the daylight offset, one
  // hour for Dublin's summer.
  for (const TZPeriod& period : computeTZPeriodList(dublin, utc(2008, 6, 1), 1, 5, true)) {
    EXPECT_EQ(period.offset, 3600);
  }
}

}  // namespace
}  // namespace conduit::vobject::test
