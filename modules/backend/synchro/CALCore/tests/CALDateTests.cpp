/*
 * Exercises CALDate in its three kinds: a day without a time, a floating wall-clock time, and a
 * zoned time whose fields are kept in GMT and read back through its zone. Most tests build a date,
 * shift, convert, compare or store it, and check the result against a date built directly. Paris
 * serves where clock changes matter, a fixed offset where they must not. Log sinks, the stopped
 * clock and the system zone are shared by the whole process, so a test that sets one must also see
 * it undone.
 */
#include <gtest/gtest.h>

#include "backend/synchro/CALCore/CALDate.h"
#include "kit/Fixtures.h"
#include "platform/Archive.h"
#include "platform/SystemLog.h"

namespace conduit::calcore {
namespace {

using Kind = CALDate::Kind;

// An hour east of GMT in winter, two in summer; clocks go forward at 02:00 local on 2024-03-31.
TimeZone paris() { return *TimeZone::named("Europe/Paris"); }
// A constant offset keeps the expected GMT fields the same on any day of the year.
TimeZone plusOne() { return TimeZone::fixed(3600); }

TEST(CALDate, ReadsAZonedDateOnItsOwnClock) {
  const CALDate date = CALDate::dateTime(2024, 3, 15, 0, 30, 0, plusOne());
  // 00:30 an hour east of GMT is 23:30 GMT the day before. The stored fields therefore say the
  // 14th, while the readers below must apply the offset first to answer the 15th and hour 0.
  EXPECT_EQ(date.cdate(), (CALCDate{0, 30, 23, 14, 3, 2024}));
  EXPECT_EQ(date.dayOfMonth(), 15);
  EXPECT_EQ(date.hourOfDay(), 0);
  EXPECT_EQ(date.offsetFromGMT(), 3600);
  EXPECT_EQ(date.dateRoundedToDay(), CALDate::dateTime(2024, 3, 15, 0, 0, 0, plusOne()));
  EXPECT_EQ(date.dayOfWeek(), 5);
  EXPECT_EQ(CALDate::dateOnly(2024, 12, 31).dayOfYear(), 366);
  // Weeks start on Sunday here and the one holding 1 January is week 1. So Sunday 31 December 2023
  // opens week 53 and Sunday 7 January 2024 opens week 2, where ISO numbering would say 52 and 1.
  EXPECT_EQ(CALDate::dateOnly(2023, 12, 31).weekOfYear(), 53);
  EXPECT_EQ(CALDate::dateOnly(2024, 1, 7).weekOfYear(), 2);
}

TEST(CALDate, SettlesLocalTimesWhereClocksChange) {
  // 02:30 does not exist on the spring night: it becomes 03:30, which is 01:30 GMT.
  const CALDate skipped = CALDate::dateTime(2024, 3, 31, 2, 30, 0, paris());
  EXPECT_EQ(skipped.cdate(), (CALCDate{0, 30, 1, 31, 3, 2024}));
  EXPECT_EQ(skipped.hourOfDay(), 3);
  // 02:30 comes twice on the autumn night: either instant will do.
  const CALDate repeated = CALDate::dateTime(2024, 10, 27, 2, 30, 0, paris());
  EXPECT_EQ(repeated.hourOfDay(), 2);
  // At the summer offset of two hours 02:30 is 00:30 GMT, at the winter offset of one hour it is
  // 01:30 GMT.
  EXPECT_TRUE(repeated.cdate().hour == 0 || repeated.cdate().hour == 1);
  // A day later keeps the time of day, 23 hours after.
  const CALDate saturday = CALDate::dateTime(2024, 3, 30, 9, 0, 0, paris());
  const CALDate sunday = saturday.dateByAddingYears(0, 0, 1);
  EXPECT_EQ(sunday.hourOfDay(), 9);
  // The two intervals differ on purpose. Absolute time counts the seconds that really passed,
  // 82800 over the short night, while timeIntervalSinceDate compares wall clocks, and 09:00 to
  // 09:00 is a full 86400.
  EXPECT_EQ(sunday.absoluteTimeInterval() - saturday.absoluteTimeInterval(), 23 * 3600);
  EXPECT_EQ(sunday.timeIntervalSinceDate(saturday), 86400);
}

TEST(CALDate, ComparesAcrossKinds) {
  const CALDate zoned = CALDate::dateTime(2024, 3, 15, 10, 0, 0, plusOne());
  const CALDate floating = CALDate::floatingDateTime(2024, 3, 15, 10);
  // Against a floating date a zoned one is compared by its wall clock, 10:00, not by its GMT
  // fields, 09:00. The answer must not depend on which side asks. Two zoned dates are compared by
  // instant, so 10:00 an hour east equals 09:00 GMT.
  EXPECT_TRUE(zoned.isEqualToDate(floating));
  EXPECT_TRUE(floating.isEqualToDate(zoned));
  EXPECT_TRUE(zoned.isEqualToDate(CALDate::dateTime(2024, 3, 15, 9)));
  EXPECT_TRUE(CALDate::floatingDateTime(2024, 3, 15, 9).isBefore(zoned));
  EXPECT_EQ(zoned.compare(CALDate::dateTime(2024, 3, 15, 9, 0, 1)), -1);
  EXPECT_TRUE(CALDate::floatingDateTime(2024, 3, 15, 9).isEqualAsDateOnly(CALDate::floatingDateTime(2024, 3, 15, 9)));
  // Between two floating dates the time of day still counts here, 09:00 against 08:00, while two
  // zoned dates on the same day match whatever their hours.
  EXPECT_FALSE(CALDate::floatingDateTime(2024, 3, 15, 9).isEqualAsDateOnly(CALDate::floatingDateTime(2024, 3, 15, 8)));
  EXPECT_TRUE(zoned.isEqualAsDateOnly(CALDate::dateTime(2024, 3, 15, 23, 0, 0, plusOne())));

  std::vector<std::string> warnings;
  // The sink holds a reference to the local vector, so it has to be taken off again before the
  // test ends, or a later message would write to a vector that is gone.
  setLogSink([&](std::string_view, std::string_view message) { warnings.emplace_back(message); });
  // Unlike isEqualToDate, isEqual does not compare across kinds: it answers false for the same
  // wall clock and logs one warning.
  EXPECT_FALSE(zoned.isEqual(floating));
  setLogSink({});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "WARNING : isEqual ran on two dates of different type");
  // Zoned dates at the same instant are equal whatever their zones, so their hashes must agree
  // too, or a hashed container would miss one when asked for the other.
  EXPECT_EQ(zoned.hash(), CALDate::dateTime(2024, 3, 15, 9).hash());
}

TEST(CALDate, RoundsAndAddsOnTheWallClock) {
  const CALDate date = CALDate::floatingDateTime(2024, 3, 15, 18, 45, 30);
  // Rounding to the next day moves on even from an exact midnight, so both 18:45 and 00:00 on the
  // 15th give the 16th. Rounding to the previous day gives midnight on the 14th, not on the 15th.
  // Changing the hour leaves minutes and seconds alone, and a month added to 31 January runs over
  // into 2 March.
  const struct {
    CALDate rounded;
    CALDate expected;
  } cases[] = {
      {date.dateRoundedToMinute(), CALDate::floatingDateTime(2024, 3, 15, 18, 45)},
      {date.dateRoundedToHour(), CALDate::floatingDateTime(2024, 3, 15, 18)},
      {date.dateRoundedToNextDay(), CALDate::floatingDateTime(2024, 3, 16)},
      {CALDate::floatingDateTime(2024, 3, 15).dateRoundedToNextDay(), CALDate::floatingDateTime(2024, 3, 16)},
      {date.dateRoundedToPreviousDay(), CALDate::floatingDateTime(2024, 3, 14)},
      {date.dateRoundedToMonth(), CALDate::floatingDateTime(2024, 3, 1)},
      {date.dateRoundedToYear(), CALDate::floatingDateTime(2024, 1, 1)},
      {date.dateWithHour(7), CALDate::floatingDateTime(2024, 3, 15, 7, 45, 30)},
      {CALDate::floatingDateTime(2024, 1, 31).dateByAddingYears(0, 1, 0), CALDate::floatingDateTime(2024, 3, 2)},
  };
  for (const auto& [rounded, expected] : cases) EXPECT_EQ(rounded, expected) << rounded.description();

  // A day stays a day only for whole days; each part is judged on its own.
  const CALDate day = CALDate::dateOnly(2024, 3, 15);
  EXPECT_EQ(day.dateByAddingRawInterval(86400), CALDate::dateOnly(2024, 3, 16));
  EXPECT_EQ(day.dateByAddingRawInterval(3600), CALDate::floatingDateTime(2024, 3, 15, 1));
  // Twelve hours and 720 minutes add up to a whole day, but neither is one by itself, so the
  // result turns into a floating date at midnight. The 48 hours below are whole days by
  // themselves: two days plus two give the 19th, still a day.
  EXPECT_EQ(day.dateByAddingYears(0, 0, 0, 12, 720), CALDate::floatingDateTime(2024, 3, 16));
  EXPECT_EQ(day.dateByAddingYears(0, 0, 2, 48), CALDate::dateOnly(2024, 3, 19));
}

TEST(CALDate, ConvertsToAndFromCalendarDates) {
  // A day stands for 12:00 GMT of itself wherever the user is.
  EXPECT_EQ(CALDate::dateOnly(2024, 3, 15).FqCalendarDate(), kit::date("2024-03-15 12:00"));
  EXPECT_EQ(CALDate::dateOnly(2024, 3, 15).descriptionWithCalendarFormat("%Y%m%d"), "20240315");
  const CALDate zoned = CALDate::dateTime(2024, 3, 15, 0, 30, 0, paris());
  EXPECT_EQ(zoned.FqCalendarDate(), kit::date("2024-03-15 00:30", "Europe/Paris"));
  EXPECT_EQ(zoned.FqCalendarDate().timeZone(), paris());
  // A floating date keeps its wall clock.
  const CalendarDate floating = CALDate::floatingDateTime(2024, 3, 15, 10).FqCalendarDate();
  EXPECT_TRUE(floating.timeZone().isFloating());
  EXPECT_EQ(floating.local(), (CivilTime{2024, 3, 15, 10, 0, 0}));
  EXPECT_EQ(CALDate::fromCalendarDate(floating), CALDate::floatingDateTime(2024, 3, 15, 10));

  const CalendarDate lateNight = kit::date("2024-03-15 00:30", "Europe/Paris");
  EXPECT_EQ(CALDate::dateOnlyFromCalendarDate(lateNight), CALDate::dateOnly(2024, 3, 15));
  // The day is read on the calendar date's own clock. The same instant seen from GMT is 23:30 on
  // the 14th, so it gives the day before.
  EXPECT_EQ(CALDate::dateOnlyFromCalendarDate(lateNight.inTimeZone(TimeZone::gmt())), CALDate::dateOnly(2024, 3, 14));
  EXPECT_EQ(CALDateFromFqCalendarDate(lateNight, false), zoned);
  EXPECT_EQ(CALDateFromFqCalendarDate(lateNight, true).kind(), Kind::DateOnly);
  // The fraction is cut off towards zero, not rounded down: -1.5 becomes -1, one second before
  // midnight, where rounding down would give 23:59:58.
  EXPECT_EQ(CALDate::dateWithTimeIntervalSince2001(Kind::DateTime, -1.5), CALDate::dateTime(2000, 12, 31, 23, 59, 59));
  EXPECT_EQ(CALDate::dateWithTimeIntervalSince1970(Kind::DateOnly, 86400 * 1.5), CALDate::dateOnly(1970, 1, 2));
  // The reference date converts like any other, with a word in the log.
  std::vector<std::string> warnings;
  setLogSink([&](std::string_view, std::string_view message) { warnings.emplace_back(message); });
  // 01:00 in Paris is midnight GMT on 1 January 2001, the reference instant itself, so this call
  // logs. The next one is a second later and must not, which is why exactly one warning is
  // expected.
  EXPECT_EQ(CALDate::fromCalendarDate(kit::date("2001-01-01 01:00", "Europe/Paris")), CALDate::dateTime(2001, 1, 1));
  EXPECT_EQ(CALDate::fromCalendarDate(kit::date("2001-01-01 00:00:01")), CALDate::dateTime(2001, 1, 1, 0, 0, 1));
  setLogSink({});
  EXPECT_EQ(warnings, std::vector<std::string>{"CALDateTime called on FqDate being reference date"});

  // The clock stays stopped at 10:00 GMT while this object lives, so everything below that asks
  // for the present gets a fixed answer.
  const kit::StoppedClock clock(kit::date("2024-03-15 10:00"));
  EXPECT_EQ(CALDate::dateTime(2024, 3, 15, 11).timeIntervalSinceNow(), 3600);
  EXPECT_EQ(CALDate::floatingDateTime(2024, 3, 15, 9).timeIntervalSinceNow(), -3600);
  // From here on the system zone is nine hours east of GMT, so 10:00 GMT reads as 19:00 and the
  // day is still the 15th.
  const kit::SystemZone zone("Asia/Tokyo");
  EXPECT_EQ(CALDate::now(Kind::DateOnly), CALDate::dateOnly(2024, 3, 15));
  EXPECT_EQ(CALDate::now(Kind::DateTime).hourOfDay(), 19);
  // Day and zone come from the first date, the time of day from the second; the year, month and
  // day of the second are ignored.
  EXPECT_EQ(CALDate::dateWithDatePartFrom(Kind::DateTime, zoned, CALDate::floatingDateTime(1, 1, 1, 18)),
            CALDate::dateTime(2024, 3, 15, 18, 0, 0, paris()));
}

TEST(CALDate, ReadsAndWritesIsoText) {
  const struct {
    const char* text;
    Kind kind;
    // The text expected once the date has been moved to GMT: 10:30 at +0100 is written as 09:30,
    // and 10:30 at -0500 as 15:30. Days and floating times have no offset to shift and come back
    // unchanged.
    const char* written;
  } cases[] = {
      {"20240315", Kind::DateOnly, "20240315"},
      {"20240315T103000", Kind::FloatingDateTime, "20240315T103000"},
      {"20240315T103000+0100", Kind::DateTime, "20240315T093000+0000"},
      {"20240315T103000-0500", Kind::DateTime, "20240315T153000+0000"},
  };
  for (const auto& [text, kind, written] : cases) {
    const std::optional<CALDate> date = CALDate::dateFromIsoString(text);
    ASSERT_TRUE(date) << text;
    EXPECT_EQ(date->kind(), kind) << text;
    CALDate gmt = *date;
    // Changing the zone keeps the instant and only changes how it is written. It is done on a
    // copy, so that the round trip below still runs on the date as it was read.
    gmt.setTimeZone(TimeZone::gmt());
    EXPECT_EQ(gmt.isoStringRepresentation(), written) << text;
    EXPECT_TRUE(CALDate::dateFromIsoString(date->isoStringRepresentation())->isEqualToDate(*date)) << text;
  }
  // Text that names no date gives none, never a made-up one.
  for (const char* text : {"", "2024", "20241315", "20240230", "20240315T256000", "yesterday", "20240315T1030+01"})
    EXPECT_FALSE(CALDate::dateFromIsoString(text)) << text;
  // Reading in a given kind follows the same rule and returns nothing for text it cannot read.
  EXPECT_FALSE(CALDate::dateWithString(Kind::DateTime, "not a date"));
}

TEST(CALDate, KeepsTheFormatItWasReadWithButNotInCopies) {
  const std::optional<CALDate> read = CALDate::dateWithString(Kind::FloatingDateTime, "15.03.2024", "%d.%m.%Y");
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->calendarFormat());
  EXPECT_EQ(*read->calendarFormat(), "%d.%m.%Y");
  EXPECT_EQ(*read, CALDate::floatingDateTime(2024, 3, 15));
  const CALDate copy = *read;  // NOLINT(performance-unnecessary-copy-initialization): the copy is under test.
  EXPECT_FALSE(copy.calendarFormat());
  // Equality takes no notice of the remembered format; otherwise a copy, which loses it, would
  // differ from its source.
  EXPECT_EQ(copy, *read);
  // Only a format passed in by the caller is remembered. Text read without one leaves the format
  // unset.
  EXPECT_FALSE(CALDate::dateWithString(Kind::DateTime, "2024-03-15 10:00:00 +0100")->calendarFormat());
}

TEST(CALDate, AnswersTheLocalPartsAskedFor) {
  // The starting values all differ from the expected ones, so an output that is never written
  // shows up. Hour starts at -1 because 0 is its right answer.
  std::int32_t year = 0, month = 0, day = 0, weekday = -1, yearDay = 0, hour = -1, second = -1;
  CALDate::dateTime(2024, 3, 15, 0, 30, 7, plusOne())
      .year(&year, &month, &day, &weekday, &yearDay, &hour, nullptr, &second);
  // The null pointer above stands for the minute, a part the caller does not want. Day 75 of the
  // year is 31 + 29 + 15.
  EXPECT_EQ(std::vector<std::int32_t>({year, month, day, weekday, yearDay, hour, second}),
            std::vector<std::int32_t>({2024, 3, 15, 5, 75, 0, 7}));
}

TEST(CALDate, MeetsJoinedConditionsAndCountsFromAnotherDate) {
  // Named for their GMT hours: 10:00 an hour east is 09:00 GMT, so it comes first although both
  // clocks show ten.
  const CALDate nine = CALDate::dateTime(2024, 3, 15, 10, 0, 0, plusOne());
  const CALDate ten = CALDate::dateTime(2024, 3, 15, 10);
  const struct {
    // The conditions are bits, and meeting one of those set is enough. With no bit set nothing is
    // met, not even by a date compared with itself.
    unsigned condition;
    bool nineToTen, tenToNine, nineToItself;
  } cases[] = {{CALDate::Equal, false, false, true},
               {CALDate::Before, true, false, false},
               {CALDate::Equal | CALDate::Before, true, false, true},
               {CALDate::After | CALDate::Equal, false, true, true},
               {0, false, false, false}};
  for (const auto& [condition, nineToTen, tenToNine, nineToItself] : cases) {
    EXPECT_EQ(nine.meetComparisonCondition(condition, ten), nineToTen) << condition;
    EXPECT_EQ(ten.meetComparisonCondition(condition, nine), tenToNine) << condition;
    EXPECT_EQ(nine.meetComparisonCondition(condition, nine), nineToItself) << condition;
  }
  // A zoned date counts from the other's instant and keeps its zone; a floating one from its wall clock.
  const CALDate later = CALDate::dateWithTimeInterval(Kind::DateTime, 90.9, nine);
  // The fraction of 90.9 seconds is dropped, which leaves 09:01:30 in GMT.
  EXPECT_EQ(later.cdate(), (CALCDate{30, 1, 9, 15, 3, 2024}));
  EXPECT_EQ(later.timeZone(), plusOne());
  // An hour before the wall clock's 10:00 is 09:00; counting from the GMT fields would have given
  // 08:00.
  EXPECT_EQ(CALDate::dateWithTimeInterval(Kind::FloatingDateTime, -3600, nine),
            CALDate::floatingDateTime(2024, 3, 15, 9));
}

TEST(CALDate, TakesANewReadingInItsOwnKind) {
  CALDate zoned = CALDate::dateTime(2024, 1, 1);
  zoned.setYear(2024, 3, 31, 2, 30, 0, paris());
  // The new reading goes through the same settling as a new date, so the missing 02:30 becomes
  // 03:30.
  EXPECT_EQ(zoned, CALDate::dateTime(2024, 3, 31, 3, 30, 0, paris()));
  CALDate day = CALDate::dateOnly(2024, 1, 1);
  day.setYear(2024, 2, 29, 18, 0, 0, paris());
  // A day stays a day: the time and the zone handed in are dropped, and its zone remains the
  // default one.
  EXPECT_EQ(day, CALDate::dateOnly(2024, 2, 29));
  EXPECT_EQ(day.timeZone(), TimeZone());
}

TEST(CALDate, HoldsATimeOfDayWithoutADate) {
  const CALDate floating = CALDate::timeOnly(Kind::FloatingDateTime, 10, 30, 5);
  // Day, month and year stay 0, which marks the absence of a date.
  EXPECT_EQ(floating.cdate(), (CALCDate{5, 30, 10, 0, 0, 0}));
  EXPECT_TRUE(floating.isFloating());
  // A zoned one is kept in GMT like any zoned date, and reads back on its own clock.
  const CALDate zoned = CALDate::timeOnly(Kind::DateTime, 10, 30, 5, plusOne());
  // Only the hour is shifted to GMT, from 10 to 9; the empty date fields must stay 0 and not be
  // carried into a real day.
  EXPECT_EQ(zoned.cdate(), (CALCDate{5, 30, 9, 0, 0, 0}));
  EXPECT_EQ(zoned.hourOfDay(), 10);
  EXPECT_EQ(zoned.minuteOfHour(), 30);
}

TEST(CALDate, DescribesItself) {
  // The description shows the local clock with the offset in seconds. Only its first 36 characters
  // are compared, so what follows them is left open.
  EXPECT_EQ(CALDate::dateTime(2024, 3, 15, 10, 0, 0, plusOne()).description().substr(0, 36),
            "2024/03/15  10:00:00 (3600) - DateTi");
  EXPECT_EQ(CALDate::floatingDateTime(2024, 3, 5, 7, 8, 9).description(), "2024/03/05  07:08:09 - FloatingDateTime");
  // Years are padded to four digits.
  EXPECT_EQ(CALDate::dateOnly(987, 3, 5).description(), "0987/03/05 - DateOnly");
}

TEST(CALDate, ArchivesItsFieldsAndZone) {
  for (const CALDate& date : {CALDate::dateTime(2024, 3, 15, 10, 0, 0, paris()), CALDate::floatingDateTime(2024, 3, 15),
                              CALDate::dateOnly(2024, 2, 29), CALDate::distantPast()}) {
    // The value goes through the archived form and back, not just through toValue, so field types
    // that the archive failed to keep would show here.
    const std::optional<Value> copy = unarchive(archive(date.toValue()));
    ASSERT_TRUE(copy);
    const std::optional<CALDate> back = CALDate::fromValue(*copy);
    ASSERT_TRUE(back) << date.description();
    EXPECT_EQ(*back, date);
    // Equality of zoned dates looks at the instant, so a lost zone would slip past the line above
    // and needs a check of its own.
    EXPECT_EQ(back->timeZone(), date.timeZone());
  }
  // A stored file is outside input: fields that name no date give nothing.
  Dictionary broken = CALDate::dateOnly(2024, 2, 29).toValue().entries();
  broken.set("monthKey", 13);
  EXPECT_FALSE(CALDate::fromValue(broken));
  // The month would be in range, but text is not taken for a number.
  broken.set("monthKey", "2");
  EXPECT_FALSE(CALDate::fromValue(broken));
  EXPECT_FALSE(CALDate::fromValue(Value("20240229")));
}

TEST(CALDate, ArchivesOnlyItsFieldsWithoutKeys) {
  const CALDate zoned = CALDate::dateTime(2024, 3, 15, 10, 0, 0, paris());
  const std::optional<Value> stored = unarchive(archive(zoned.toSequentialValue()));
  ASSERT_TRUE(stored);
  // This form stores neither kind nor zone. The caller has to name the kind, and the date comes
  // back with the same GMT fields and instant but in the default zone.
  const std::optional<CALDate> back = CALDate::fromSequentialValue(Kind::DateTime, *stored);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cdate(), zoned.cdate());
  EXPECT_TRUE(back->isEqualToDate(zoned));
  EXPECT_EQ(back->timeZone(), TimeZone());
  EXPECT_EQ(CALDate::fromSequentialValue(Kind::DateOnly, CALDate::dateOnly(2024, 2, 29).toSequentialValue()),
            CALDate::dateOnly(2024, 2, 29));
  // Fields run from second to year. The rows are 30 February, an array one field short, a year
  // given as text, and a value that is no array.
  const Value broken[] = {Value(Array{0, 0, 0, 30, 2, 2024}), Value(Array{0, 0, 0, 1, 2}),
                          Value(Array{0, 0, 0, 1, 2, "2024"}), Value("20240229")};
  for (const Value& value : broken) EXPECT_FALSE(CALDate::fromSequentialValue(Kind::DateOnly, value));
}

}  // namespace
}  // namespace conduit::calcore
