/*
 * Expands recurrence rules and compares the resulting dates, joined into one text, with expected
 * lists. Most tables go through expand, which turns rule text into an exploder for an event and
 * asks it for a time range; the later tests call the rule object directly to reach its caches,
 * part orders and comparisons. A range includes its start and excludes its end. A rule remembers
 * what it has worked out for a start, so some tests reuse one rule on purpose and depend on the
 * order of their calls.
 */
#include <gtest/gtest.h>

#include "RecurrenceText.h"
#include "backend/synchro/CALCore/CALEventExploder.h"
#include "backend/synchro/CALCore/CALRecurrenceRule.h"
#include "platform/SystemLog.h"

namespace conduit::calcore {
namespace {

using test::dateFrom;
using test::eventFrom;
using test::isoText;
using test::recurrenceFrom;

// The occurrences of a rule from a floating start up to an end, that excluded.
std::string expand(std::string_view rule, std::string_view start, std::string_view end = "21000101T000000",
                   std::string_view from = "") {
  // The event's start and the range's start are separate. Moving the range later with from leaves
  // the event where it began, so counts and intervals still run from the event's start.
  const Dictionary event = eventFrom(dateFrom(start));
  std::optional<CALEventExploder> exploder = CALEventExploder::create(event, recurrenceFrom(rule));
  // Returned as text so that a rule without an exploder shows up as a plain mismatch in the table,
  // with its rule, and the remaining rows still run.
  if (!exploder) return "no exploder";
  const CALDate first = CALDate::fromCalendarDate(dateFrom(from.empty() ? start : from));
  const CALTimeRange range(first, CALDate::fromCalendarDate(dateFrom(end)));
  return isoText(exploder->produceDatesForTimeRange(range, nullptr, {}, true));
}

// Expected dates from an independent implementation of the iCalendar rules, for rules where ours agrees with them.
TEST(CALRecurrenceRule, AgreesWithTheCalendarStandard) {
  // The count includes the start, and periods without a matching day use up none of it. Monthly
  // from 31 January with a count of 5 gives January, March, May, July and August, as the months
  // between have no day 31. Yearly from 29 February steps from leap year to leap year in the same
  // way.
  const struct {
    // The week start matters once weeks are skipped. For Tuesday and Sunday every two weeks from
    // Tuesday 5 August 1997, weeks from Monday put Sunday the 10th in the first week. Weeks from
    // Sunday put it in the skipped one, so the 17th comes next.
    const char* rule;
    // Positions count through the whole period, even the part before the start. With BYSETPOS=3 on
    // Tuesday, Wednesday and Thursday, September 1997 offers the 2nd, 3rd and 4th, so the 4th is
    // third although the start rules out the first two.
    const char* start;
    // Week numbers follow the year the week belongs to, not the year of the date: Monday 29
    // December 1997 is in week 1 of 1998. Year days 366 and -1 are the same day in 2024 and give
    // one date, while in 2025 day 366 does not exist and -1 alone finds 31 December.
    const char* expected;
  } cases[] = {
      {"FREQ=DAILY;COUNT=10", "19970902T090000",
       "19970902T090000 19970903T090000 19970904T090000 19970905T090000 19970906T090000 19970907T090000 "
       "19970908T090000 19970909T090000 19970910T090000 19970911T090000"},
      {"FREQ=DAILY;INTERVAL=10;COUNT=5", "19970902T090000",
       "19970902T090000 19970912T090000 19970922T090000 19971002T090000 19971012T090000"},
      {"FREQ=DAILY;UNTIL=19970907T090000", "19970902T090000",
       "19970902T090000 19970903T090000 19970904T090000 19970905T090000 19970906T090000 19970907T090000"},
      {"FREQ=DAILY;BYMONTH=9,10;BYDAY=MO;COUNT=5", "19970908T090000",
       "19970908T090000 19970915T090000 19970922T090000 19970929T090000 19971006T090000"},
      {"FREQ=WEEKLY;COUNT=10", "19970902T090000",
       "19970902T090000 19970909T090000 19970916T090000 19970923T090000 19970930T090000 19971007T090000 "
       "19971014T090000 19971021T090000 19971028T090000 19971104T090000"},
      {"FREQ=WEEKLY;UNTIL=19971007T000000;WKST=SU;BYDAY=TU,TH", "19970902T090000",
       "19970902T090000 19970904T090000 19970909T090000 19970911T090000 19970916T090000 19970918T090000 "
       "19970923T090000 19970925T090000 19970930T090000 19971002T090000"},
      {"FREQ=WEEKLY;INTERVAL=2;WKST=SU;BYDAY=TU,TH;COUNT=8", "19970902T090000",
       "19970902T090000 19970904T090000 19970916T090000 19970918T090000 19970930T090000 19971002T090000 "
       "19971014T090000 19971016T090000"},
      {"FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO", "19970805T090000",
       "19970805T090000 19970810T090000 19970819T090000 19970824T090000"},
      {"FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU", "19970805T090000",
       "19970805T090000 19970817T090000 19970819T090000 19970831T090000"},
      {"FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=10", "20240108T090000",
       "20240108T090000 20240110T090000 20240112T090000 20240115T090000 20240117T090000 20240119T090000 "
       "20240122T090000 20240124T090000 20240126T090000 20240129T090000"},
      {"FREQ=MONTHLY;COUNT=10;BYDAY=1FR", "19970905T090000",
       "19970905T090000 19971003T090000 19971107T090000 19971205T090000 19980102T090000 19980206T090000 "
       "19980306T090000 19980403T090000 19980501T090000 19980605T090000"},
      {"FREQ=MONTHLY;INTERVAL=2;COUNT=10;BYDAY=1SU,-1SU", "19970907T090000",
       "19970907T090000 19970928T090000 19971102T090000 19971130T090000 19980104T090000 19980125T090000 "
       "19980301T090000 19980329T090000 19980503T090000 19980531T090000"},
      {"FREQ=MONTHLY;COUNT=6;BYDAY=-2MO", "19970922T090000",
       "19970922T090000 19971020T090000 19971117T090000 19971222T090000 19980119T090000 19980216T090000"},
      {"FREQ=MONTHLY;BYMONTHDAY=-3;COUNT=6", "19970928T090000",
       "19970928T090000 19971029T090000 19971128T090000 19971229T090000 19980129T090000 19980226T090000"},
      {"FREQ=MONTHLY;COUNT=10;BYMONTHDAY=2,15", "19970902T090000",
       "19970902T090000 19970915T090000 19971002T090000 19971015T090000 19971102T090000 19971115T090000 "
       "19971202T090000 19971215T090000 19980102T090000 19980115T090000"},
      {"FREQ=MONTHLY;COUNT=10;BYMONTHDAY=1,-1", "19970930T090000",
       "19970930T090000 19971001T090000 19971031T090000 19971101T090000 19971130T090000 19971201T090000 "
       "19971231T090000 19980101T090000 19980131T090000 19980201T090000"},
      {"FREQ=MONTHLY;INTERVAL=18;COUNT=10;BYMONTHDAY=10,11,12,13,14,15", "19970910T090000",
       "19970910T090000 19970911T090000 19970912T090000 19970913T090000 19970914T090000 19970915T090000 "
       "19990310T090000 19990311T090000 19990312T090000 19990313T090000"},
      {"FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13;COUNT=5", "19980213T090000",
       "19980213T090000 19980313T090000 19981113T090000 19990813T090000 20001013T090000"},
      {"FREQ=MONTHLY;BYDAY=SA;BYMONTHDAY=7,8,9,10,11,12,13;COUNT=10", "19970913T090000",
       "19970913T090000 19971011T090000 19971108T090000 19971213T090000 19980110T090000 19980207T090000 "
       "19980307T090000 19980411T090000 19980509T090000 19980613T090000"},
      {"FREQ=MONTHLY;COUNT=3;BYDAY=TU,WE,TH;BYSETPOS=3", "19970904T090000",
       "19970904T090000 19971007T090000 19971106T090000"},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2;COUNT=7", "19970929T090000",
       "19970929T090000 19971030T090000 19971127T090000 19971230T090000 19980129T090000 19980226T090000 "
       "19980330T090000"},
      {"FREQ=MONTHLY;COUNT=5", "20240131T090000",
       "20240131T090000 20240331T090000 20240531T090000 20240731T090000 20240831T090000"},
      {"FREQ=MONTHLY;BYDAY=2TU;COUNT=6", "20240109T090000",
       "20240109T090000 20240213T090000 20240312T090000 20240409T090000 20240514T090000 20240611T090000"},
      {"FREQ=YEARLY;COUNT=10;BYMONTH=6,7", "19970610T090000",
       "19970610T090000 19970710T090000 19980610T090000 19980710T090000 19990610T090000 19990710T090000 "
       "20000610T090000 20000710T090000 20010610T090000 20010710T090000"},
      {"FREQ=YEARLY;INTERVAL=2;COUNT=10;BYMONTH=1,2,3", "19970310T090000",
       "19970310T090000 19990110T090000 19990210T090000 19990310T090000 20010110T090000 20010210T090000 "
       "20010310T090000 20030110T090000 20030210T090000 20030310T090000"},
      {"FREQ=YEARLY;INTERVAL=3;COUNT=10;BYYEARDAY=1,100,200", "19970101T090000",
       "19970101T090000 19970410T090000 19970719T090000 20000101T090000 20000409T090000 20000718T090000 "
       "20030101T090000 20030410T090000 20030719T090000 20060101T090000"},
      {"FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO;COUNT=5", "19970512T090000",
       "19970512T090000 19980511T090000 19990517T090000 20000515T090000 20010514T090000"},
      {"FREQ=YEARLY;BYMONTH=3;BYDAY=TH;COUNT=11", "19970313T090000",
       "19970313T090000 19970320T090000 19970327T090000 19980305T090000 19980312T090000 19980319T090000 "
       "19980326T090000 19990304T090000 19990311T090000 19990318T090000 19990325T090000"},
      {"FREQ=YEARLY;BYDAY=TH;BYMONTH=6,7,8;COUNT=13", "19970605T090000",
       "19970605T090000 19970612T090000 19970619T090000 19970626T090000 19970703T090000 19970710T090000 "
       "19970717T090000 19970724T090000 19970731T090000 19970807T090000 19970814T090000 19970821T090000 "
       "19970828T090000"},
      {"FREQ=YEARLY;COUNT=4", "20000229T090000", "20000229T090000 20040229T090000 20080229T090000 20120229T090000"},
      {"FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO;COUNT=4", "19971229T090000",
       "19971229T090000 19990104T090000 20000103T090000 20010101T090000"},
      {"FREQ=YEARLY;BYWEEKNO=53;BYDAY=MO;COUNT=3", "19981228T090000",
       "19981228T090000 20041227T090000 20091228T090000"},
      {"FREQ=YEARLY;BYWEEKNO=-1;BYDAY=FR;COUNT=4", "19971226T090000",
       "19971226T090000 19990101T090000 19991231T090000 20001229T090000"},
      {"FREQ=YEARLY;BYYEARDAY=366,-1;COUNT=4", "20241231T090000",
       "20241231T090000 20251231T090000 20261231T090000 20271231T090000"},
      {"FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=24,31;BYSETPOS=-1;COUNT=3", "20231231T090000",
       "20231231T090000 20241231T090000 20251231T090000"},
      {"FREQ=MONTHLY;BYMONTH=12,3;BYMONTHDAY=1;COUNT=4", "20240301T090000",
       "20240301T090000 20241201T090000 20250301T090000 20251201T090000"},
      {"FREQ=MONTHLY;BYMONTHDAY=31,-1;COUNT=3", "20240131T090000", "20240131T090000 20240229T090000 20240331T090000"},
      {"FREQ=DAILY;COUNT=3", "20241230T235959", "20241230T235959 20241231T235959 20250101T235959"},
  };
  // Each rule above has a count or an until date and so ends by itself, long before the default
  // end of the range in 2100.
  for (const auto& [rule, start, expected] : cases) EXPECT_EQ(expand(rule, start), expected) << rule;
}

// Where the phones and the computer expect something else than iCalendar says.
TEST(CALRecurrenceRule, DepartsFromTheStandardOnPurpose) {
  // The start uses up one of the count even when the rule would not select it: from Tuesday 9
  // January, a count of 3 on Mondays leaves room for the 15th and the 22nd only.
  const struct {
    const char* rule;
    const char* start;
    const char* end;
    // In the row with by-month 1, Friday 2 February is expected because its week begins on Monday
    // 29 January and so meets January. Where a positional day is ignored in a weekly rule, nothing
    // but the start remains.
    const char* expected;
  } cases[] = {
      // The start always occurs, whether the by-parts select it or not.
      {"FREQ=WEEKLY;BYDAY=MO;COUNT=3", "20240109T090000", "20250101T000000",
       "20240109T090000 20240115T090000 20240122T090000"},
      // A yearly rule without by-month keeps to the start's month.
      {"FREQ=YEARLY;BYDAY=MO;COUNT=4", "20240108T090000", "20250101T000000",
       "20240108T090000 20240115T090000 20240122T090000 20240129T090000"},
      // A daily rule ignores by-month-day without by-month, and a weekly rule any positional day.
      {"FREQ=DAILY;BYMONTHDAY=15;COUNT=3", "20240108T090000", "20250101T000000",
       "20240108T090000 20240109T090000 20240110T090000"},
      {"FREQ=WEEKLY;BYDAY=1MO", "20240108T090000", "20240401T000000", "20240108T090000"},
      // A weekly rule with by-month keeps each week that meets the month whole.
      {"FREQ=WEEKLY;BYMONTH=1;BYDAY=MO,FR", "20240129T090000", "20240401T000000", "20240129T090000 20240202T090000"},
      // A count that ends after 2049 makes the rule endless.
      {"FREQ=DAILY;COUNT=20000", "20240101T090000", "20790103T000000", "20790101T090000 20790102T090000"},
      // The range's end is never an occurrence; an until date within it is.
      {"FREQ=DAILY", "20240101T090000", "20240103T090000", "20240101T090000 20240102T090000"},
      {"FREQ=DAILY;UNTIL=20240102T090000", "20240101T090000", "20240103T090000", "20240101T090000 20240102T090000"},
  };
  for (const auto& [rule, start, end, expected] : cases) {
    // Only the endless rule is asked for a window far from its start. Its 20000th day would fall
    // in October 2078, so dates in January 2079 can appear only if the count has been dropped.
    const std::string from = std::string(end).starts_with("2079") ? "20790101T000000" : "";
    EXPECT_EQ(expand(rule, start, end, from), expected) << rule;
  }
}

// Numbers that name nothing select nothing, and no rule reads outside its tables or steps backwards.
TEST(CALRecurrenceRule, IgnoresNumbersThatNameNothing) {
  // The start always occurs, so a lone 1 January means that the numbers selected nothing. An
  // interval of 0 or below works as 1, which keeps the expansion moving forward. January 2024 has
  // 23 weekdays, so positions -1 and 23 both name the 31st, and it must come out once.
  const struct {
    const char* rule;
    const char* expected;
  } cases[] = {
      {"FREQ=MONTHLY;BYMONTH=13,0,-5;BYMONTHDAY=1", "20240101T090000"},
      {"FREQ=YEARLY;BYMONTH=14", "20240101T090000"},
      {"FREQ=MONTHLY;BYMONTHDAY=40,0,-32", "20240101T090000"},
      {"FREQ=YEARLY;BYWEEKNO=0,54,-60", "20240101T090000"},
      {"FREQ=MONTHLY;BYDAY=MO;BYSETPOS=0,400", "20240101T090000"},
      {"FREQ=DAILY;INTERVAL=0;COUNT=3", "20240101T090000 20240102T090000 20240103T090000"},
      {"FREQ=DAILY;INTERVAL=-7;COUNT=3", "20240101T090000 20240102T090000 20240103T090000"},
      // Two numbers for one day give it once.
      {"FREQ=MONTHLY;BYMONTHDAY=31,-1;COUNT=2", "20240101T090000 20240131T090000"},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1,23;COUNT=2", "20240101T090000 20240131T090000"},
  };
  for (const auto& [rule, expected] : cases)
    EXPECT_EQ(expand(rule, "20240101T090000", "20240301T000000"), expected) << rule;

  // A position that names nothing is told once, with the period's dates.
  std::vector<std::string> warnings;
  // The sink is global and holds a reference to the local list, so it has to be removed before the
  // list goes out of scope.
  setLogSink([&](std::string_view, std::string_view message) { warnings.emplace_back(message); });
  // The dates are not looked at here; the call is made for the warning it logs.
  expand("FREQ=MONTHLY;BYDAY=MO;BYSETPOS=0", "20240101T090000", "20240301T000000");
  // Reset before the assertion below, which leaves the function at once when it fails and would
  // leave the sink pointing at a dead list.
  setLogSink({});
  ASSERT_EQ(warnings.size(), 1u);
  // January 2024 has five Mondays, the 1st to the 29th, so index 5 lies one past the last of them.
  // The range also covers February, yet a single warning is expected.
  EXPECT_EQ(warnings[0].rfind("filterBySetpos problem for 0 (index:5) and ", 0), 0u) << warnings[0];
  EXPECT_NE(warnings[0].find("20240129T090000"), std::string::npos) << warnings[0];
}

// Dates must not depend on the range they are asked for: week 1 may begin in December, the last week end in January.
TEST(CALRecurrenceRule, GivesTheSameDatesWhateverTheRange) {
  // The first two rows differ only in the range's end, one stopping before January and one
  // reaching into it, and must agree on 29 December 1997. The last week of 1998 runs to 3 January
  // 1999, so its Friday is 1 January. The weekly row needs the week of 30 December 2024, which
  // reaches January only after the range has ended.
  const struct {
    const char* rule;
    const char* start;
    const char* from;
    const char* end;
    const char* expected;
  } cases[] = {
      {"FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO", "19970101T090000", "19971201T000000", "19980101T000000", "19971229T090000"},
      {"FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO", "19970101T090000", "19971201T000000", "19980201T000000", "19971229T090000"},
      {"FREQ=YEARLY;BYWEEKNO=-1;BYDAY=FR", "19980101T090000", "19990101T000000", "19990102T000000", "19990101T090000"},
      {"FREQ=WEEKLY;BYMONTH=1;BYDAY=MO", "20230101T090000", "20241225T000000", "20250101T000000", "20241230T090000"},
      {"FREQ=DAILY;BYWEEKNO=1", "20230101T090000", "20241229T000000", "20250101T000000",
       "20241230T090000 20241231T090000"},
  };
  for (const auto& [rule, start, from, end, expected] : cases)
    EXPECT_EQ(expand(rule, start, end, from), expected) << rule << " from " << from;
}

TEST(CALRecurrenceRule, KeepsToTheWallClockWhereClocksChangeAtMidnight) {
  // In 2008 the clocks of Sao Paulo went from 00:00 straight to 01:00 on October 19.
  const TimeZone zone = *TimeZone::named("America/Sao_Paulo");
  // The start carries its zone, while the range below is given in GMT. The range only has to
  // enclose the five days, as the occurrences keep to the clock of the start.
  const Dictionary event = eventFrom(dateFrom("20081017T000000", zone));
  std::optional<CALEventExploder> exploder = CALEventExploder::create(event, recurrenceFrom("FREQ=DAILY;COUNT=5"));
  ASSERT_TRUE(exploder);
  const CALTimeRange range(CALDate::fromCalendarDate(dateFrom("20081001T000000Z")),
                           CALDate::fromCalendarDate(dateFrom("20081101T000000Z")));
  // Midnight does not exist on the 19th, so that occurrence moves to 01:00, but the 20th is back
  // at 00:00. Stepping by 24 hours from the shifted date would leave every later one at 01:00.
  EXPECT_EQ(isoText(exploder->produceDatesForTimeRange(range, nullptr, {}, true)),
            "20081017T000000-0300 20081018T000000-0300 20081019T010000-0200 20081020T000000-0200 "
            "20081021T000000-0200");
}

TEST(CALRecurrenceRule, GivesOccurrencesOfTheStartsKind) {
  const CALTimeRange range(CALDate::dateTime(2024, 3, 1, 0, 0, 0, *TimeZone::named("Asia/Tokyo")),
                           CALDate::dateTime(2024, 3, 4, 0, 0, 0, *TimeZone::named("Asia/Tokyo")));
  // One rule serves three starts of different kinds in turn, so dates worked out for one start
  // must not turn up in the answer for the next.
  CALRecurrenceRule rule(CALFrequency::Daily);
  // A day and a floating start read the range on their own wall clock, whatever its zone.
  EXPECT_EQ(isoText(rule.occurrencesOnTimeRange(range, CALDate::dateOnly(2024, 2, 1))), "20240301 20240302 20240303");
  // The start's hour is carried to each day: 23:00 on 3 March still lies before the range's end at
  // midnight.
  EXPECT_EQ(isoText(rule.occurrencesOnTimeRange(range, CALDate::floatingDateTime(2024, 2, 1, 23))),
            "20240301T230000 20240302T230000 20240303T230000");
  // A zoned start reads it in its own zone: 00:00 in Tokyo is 16:00 the day before in GMT.
  EXPECT_EQ(isoText(rule.occurrencesOnTimeRange(range, CALDate::dateTime(2024, 2, 1, 17))),
            "20240229T170000+0000 20240301T170000+0000 20240302T170000+0000");
  // The calls above read the range on other clocks, and the caller's range must come through with
  // its own zone.
  EXPECT_EQ(range.startDate().timeZone(), *TimeZone::named("Asia/Tokyo"));
}

TEST(CALRecurrenceRule, ExpandsEachDateOnceAsTheRangeGrows) {
  // The same rule object answers every call below. Building it anew for each range would leave its
  // cache untested.
  CALRecurrenceRule rule(CALFrequency::Weekly);
  const CALDate start = CALDate::floatingDateTime(2024, 1, 1, 9);
  auto between = [&](int fromMonth, int toMonth) {
    return isoText(rule.occurrencesOnTimeRange(
        CALTimeRange(CALDate::floatingDateTime(2024, fromMonth, 1), CALDate::floatingDateTime(2024, toMonth, 1)),
        start));
  };
  const std::string february = "20240205T090000 20240212T090000 20240219T090000 20240226T090000";
  // The first request leaves February in the cache, so the wider one that follows has to add dates
  // both before and after it.
  EXPECT_EQ(between(2, 3), february);
  // Wider on both sides: the cache adds what it lacks, in order, each date once.
  const std::string all = between(1, 4);
  EXPECT_EQ(all.substr(0, 15), "20240101T090000");
  // February must sit between 29 January and 4 March without a gap or a repeat, which checks both
  // seams where new dates meet cached ones.
  EXPECT_NE(all.find("20240129T090000 " + february + " 20240304T090000"), std::string::npos);
  // There are 13 Mondays from 1 January up to 1 April. Each date takes 15 characters and a space,
  // except that the last has no space: 13 * 16 - 1 = 207. A repeated date would make the text
  // longer.
  EXPECT_EQ(all.size(), 13 * 16 - 1);
  // The cache now holds three months, but a narrow request must still get no more than its own
  // range.
  EXPECT_EQ(between(2, 3), february);
}

TEST(CALRecurrenceRule, ReportsTheOrderOfItsLowestPart) {
  // Without by-parts the frequency sets the order: 4 for daily, 7 for yearly. A by-part can lower
  // it but not raise it, so by-month, at 6, changes yearly and leaves daily alone.
  CALRecurrenceRule daily(CALFrequency::Daily), yearly(CALFrequency::Yearly);
  EXPECT_EQ(daily.lastSpecifiedRulePartOrder(), 4);
  EXPECT_EQ(yearly.lastSpecifiedRulePartOrder(), 7);
  daily.setByMonth(CALRecurrenceRule::Numbers{6});
  EXPECT_EQ(daily.lastSpecifiedRulePartOrder(), 4);
  // An empty list still counts as a part that was specified, and lowers the order just as a filled
  // one does.
  yearly.setByMonth(CALRecurrenceRule::Numbers{});
  EXPECT_EQ(yearly.lastSpecifiedRulePartOrder(), 6);
  yearly.setByMinute(CALRecurrenceRule::Numbers{30});
  EXPECT_EQ(yearly.lastSpecifiedRulePartOrder(), 2);
}

TEST(CALRecurrenceRule, PicksHoursMinutesAndSecondsBelowADay) {
  CALRecurrenceRule rule(CALFrequency::Daily);
  // The hours are given out of order, and the dates must still come out in time order.
  rule.setByHour(CALRecurrenceRule::Numbers{18, 9});
  rule.setByMinute(CALRecurrenceRule::Numbers{59});
  // The range ends at noon on the second day, so 09:59 is the last occurrence and 18:59 of that
  // day is cut off.
  const CALTimeRange range(CALDate::floatingDateTime(2024, 1, 1), CALDate::floatingDateTime(2024, 1, 2, 12));
  EXPECT_EQ(isoText(rule.occurrencesOnTimeRange(range, CALDate::floatingDateTime(2024, 1, 1, 9, 59))),
            "20240101T095900 20240101T185900 20240102T095900");
}

TEST(CALRecurrenceRule, FindsTheEndOfItsCount) {
  CALRecurrenceRule rule(CALFrequency::Weekly);
  rule.setCount(2);
  // The first number is the weekday, with 0 for Sunday and 1 for Monday; the second is the
  // position, where 0 means none. A count of 2 from Monday 1 January is used up on Sunday the 7th.
  rule.setByDay(std::vector<CALWeekDayNumber>{{0, 0}, {1, 0}});
  // Sunday ends the week that starts on Monday.
  EXPECT_EQ(rule.cachedEndDateForRecurrenceStart(CALDate::floatingDateTime(2024, 1, 1, 9))->isoStringRepresentation(),
            "20240107T090000");
  // At two dates a week, a million occurrences take 500,000 weeks, far past any end the rule will
  // work out, so it reports none. The start moves to 10:00 to get an entry of its own.
  rule.setCount(1'000'000);
  EXPECT_FALSE(rule.cachedEndDateForRecurrenceStart(CALDate::floatingDateTime(2024, 1, 1, 10)));
  // Both starts are remembered, each with what it found.
  const auto ends = rule.cachedEndDates();
  // Guards the indexing below. The entry for 09:00 keeps the end found with a count of 2, although
  // the count has changed since.
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].first, CALDate::floatingDateTime(2024, 1, 1, 9));
  EXPECT_EQ(ends[0].second, CALDate::floatingDateTime(2024, 1, 7, 9));
  // Finding no end is remembered too, as an entry with an empty second value.
  EXPECT_FALSE(ends[1].second);
}

}  // namespace
}  // namespace conduit::calcore

namespace conduit::calcore {
namespace {

// Returns the rule by value because the exploder it comes from lives only until the end of that
// statement. The result of create is used unchecked, so the text must be a rule that gives an
// exploder.
CALRecurrenceRule ruleFrom(const char* text) {
  return CALEventExploder::create(test::eventFrom(test::dateFrom("20240101T090000")), test::recurrenceFrom(text))
      ->rule();
}

TEST(CALRecurrenceRule, TellsDatesAndRulesApart) {
  const CALDate tuesday = CALDate::floatingDateTime(2024, 3, 12, 9);  // The second Tuesday of March.
  // A date matches when the by-parts pin it down, not merely when it could occur. A bare frequency
  // matches nothing, a weekly rule needs a plain weekday, and a monthly rule needs a position with
  // it: 2TU matches while TU does not.
  const struct {
    const char* rule;
    bool matches;
  } matches[] = {
      {"FREQ=DAILY", false},
      {"FREQ=WEEKLY", false},
      {"FREQ=WEEKLY;BYDAY=TU", true},
      {"FREQ=WEEKLY;BYDAY=2MO", false},
      {"FREQ=MONTHLY;BYDAY=2TU", true},
      {"FREQ=MONTHLY;BYDAY=TU", false},
      {"FREQ=MONTHLY;BYMONTHDAY=12", true},
      {"FREQ=YEARLY;BYMONTH=3;BYDAY=2TU", true},
      {"FREQ=YEARLY;BYMONTH=4", false},
  };
  for (const auto& [rule, expected] : matches) EXPECT_EQ(ruleFrom(rule).ruleMatchesDate(tuesday), expected) << rule;

  // A daily rule leaves no room to move an occurrence, so there is no range.
  EXPECT_FALSE(ruleFrom("FREQ=DAILY").acceptableMoveToTimeRangeForDate(tuesday));
  // The range is the period around the date, taken from midnight. With weeks from Sunday, Tuesday
  // 12 March belongs to the week starting on the 10th; the monthly range ends on 1 April, the
  // first moment outside March.
  EXPECT_EQ(ruleFrom("FREQ=WEEKLY;WKST=SU").acceptableMoveToTimeRangeForDate(tuesday)->startDate(),
            CALDate::floatingDateTime(2024, 3, 10));
  EXPECT_EQ(*ruleFrom("FREQ=MONTHLY").acceptableMoveToTimeRangeForDate(tuesday)->endDate(),
            CALDate::floatingDateTime(2024, 4, 1));

  // Equality is judged for a given start, because a missing part is taken from it. On Monday 1
  // January, plain weekly equals weekly on Monday, plain monthly equals day 1, and plain yearly
  // equals month 1. The count is left out of the comparison, while interval, week start and
  // frequency take part in it.
  const CALDate monday = CALDate::floatingDateTime(2024, 1, 1, 9);
  const struct {
    const char *a, *b;
    bool equal;
  } rules[] = {
      {"FREQ=DAILY;COUNT=3", "FREQ=DAILY", true},
      {"FREQ=DAILY", "FREQ=DAILY;INTERVAL=2", false},
      {"FREQ=WEEKLY", "FREQ=WEEKLY;BYDAY=MO", true},
      {"FREQ=WEEKLY;BYDAY=MO", "FREQ=WEEKLY;BYDAY=MO;WKST=SU", false},
      {"FREQ=MONTHLY", "FREQ=MONTHLY;BYMONTHDAY=1", true},
      {"FREQ=MONTHLY;BYMONTHDAY=1", "FREQ=MONTHLY;BYDAY=MO;BYMONTHDAY=1", false},
      {"FREQ=YEARLY", "FREQ=YEARLY;BYMONTH=1", true},
      {"FREQ=YEARLY", "FREQ=MONTHLY", false},
  };
  // Each pair is compared in one direction only, a against b.
  for (const auto& [a, b, equal] : rules)
    EXPECT_EQ(ruleFrom(a).isEqualToRule(ruleFrom(b), monday), equal) << a << " ~ " << b;
}

}  // namespace
}  // namespace conduit::calcore
