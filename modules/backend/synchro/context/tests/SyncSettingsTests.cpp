/*
 * Checks how sync settings turn into an anchor date and an expansion window, and how reading a
 * missing setting stores its default. Each test starts with an empty dictionary, a clock stopped
 * at a fixed moment and the zone set to Paris, so dates derived from "now" are the same on each
 * run.
 */
#include "backend/synchro/context/SyncSettings.h"
#include "kit/Fixtures.h"

namespace conduit::context {
namespace {

using kit::date;

// A Wednesday; its week began on Sunday 1 March.
class SyncSettingsTest : public ::testing::Test {
 protected:
  kit::SystemZone zone{"Europe/Paris"};
  kit::StoppedClock clock{date("2026-03-04 15:30", "Europe/Paris")};
  Dictionary settings;
};

TEST_F(SyncSettingsTest, EmptySettingsGiveThisWeeksSundayAndNineWeeksAhead) {
  const CalendarDate sunday = date("2026-03-01 00:00", "Europe/Paris");
  EXPECT_EQ(kyv_anchorDate(settings), sunday);
  EXPECT_EQ(kyv_leftExpansionWindow(settings), sunday);
  // Civil days, not hours: 1 March plus 63 days is midnight on 3 May, although Paris moves to
  // summer time in between.
  EXPECT_EQ(kyv_rightExpansionWindow(settings), sunday.adding({.days = 63}));

  EXPECT_EQ(settings[PastLimitIsEnabledKey], Value(false));
  EXPECT_EQ(settings[FutureLimitIsEnabledKey], Value(false));
  // The computed anchor is not stored, so a later sync can derive its own from the week it runs
  // in.
  EXPECT_FALSE(settings.contains(AnchorDateKey));
  EXPECT_FALSE(settings.contains(PastLimitValueKey));
}

TEST_F(SyncSettingsTest, CodesGiveTheirSpanOnEachSide) {
  const CalendarDate anchor = date("2026-06-07 00:00", "Europe/Paris");  // A Sunday.
  const struct {
    int code;
    CivilSpan past;    // Taken off the anchor.
    CivilSpan future;  // Added to it, before the week that is always added.
  } cases[] = {
      {0, {}, {.days = 7}},
      {1, {.days = 7}, {.days = 14}},
      {2, {.days = 14}, {.days = 28}},
      {3, {.months = 1}, {.days = 56}},
      {4, {.days = 28}, {.days = 28}},
      {40, {.days = 28}, {.days = 28}},
      {100, {.months = 1}, {.months = 1}},
      {1200, {.months = 12}, {.months = 12}},
      {7, {.days = 28}, {.days = 28}},
  };
  // Code 3 shows that the sides differ: from 7 June the window opens one month back, on 7 May, and
  // closes 56 + 7 days ahead, on 9 August.
  for (const auto& [code, past, future] : cases) {
    Dictionary coded = {{AnchorDateKey, anchor},
                        {PastLimitIsEnabledKey, true},
                        {PastLimitValueKey, code},
                        {FutureLimitIsEnabledKey, true},
                        {FutureLimitValueKey, code}};
    const CivilSpan back = {.months = -past.months, .days = -past.days};
    EXPECT_EQ(kyv_leftExpansionWindow(coded), anchor.adding(back)) << code;
    const CivilSpan ahead = {.months = future.months, .days = future.days + 7};
    EXPECT_EQ(kyv_rightExpansionWindow(coded), anchor.adding(ahead)) << code;
  }
}

TEST_F(SyncSettingsTest, OneMonthAheadOfASundayIsThatDayNextMonthAndAWeek) {
  settings = {
      {AnchorDateKey, date("2026-01-04", "Europe/Paris")}, {FutureLimitIsEnabledKey, true}, {FutureLimitValueKey, 100}};
  // 4 January plus one month is 4 February, and the added week makes it 11 February; the end is
  // not moved to a Sunday.
  EXPECT_EQ(kyv_rightExpansionWindow(settings), date("2026-02-11", "Europe/Paris"));
}

TEST_F(SyncSettingsTest, ReadingADefaultStoresIt) {
  EXPECT_EQ(kyv_dataClassState(settings, "Calendars"), 0);
  // The class name is lowercased in the stored key.
  EXPECT_EQ(settings["calendars.state"], Value(0));

  kyv_setDataClass(settings, "Contacts", 1);
  // The value comes before the class name here, the reverse of the setter above.
  kyv_setModeOfFirstSync(settings, 1, "Calendars");
  EXPECT_EQ(kyv_dataClassState(settings, "Contacts"), 1);
  EXPECT_EQ(settings["calendarsModeOfFirstSync"], Value(1));
  EXPECT_TRUE(kyv_boolForKey(settings, "SyncAlarm", true));
  EXPECT_EQ(kyv_valueForKey(settings, "fatherCalendarKey", "Home"), Value("Home"));
  EXPECT_EQ(settings["fatherCalendarKey"], Value("Home"));
}

TEST_F(SyncSettingsTest, AnOtherDataClassIsTheCallersMistake) {
  // This style runs the death test in a freshly started process instead of continuing from a bare
  // fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(kyv_dataClassState(settings, "Notes"), "");
}

}  // namespace
}  // namespace conduit::context
