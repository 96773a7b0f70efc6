/*
 * Checks zone lookup by name, fixed offsets, the floating and system zones, conversion between
 * instants and wall clocks, and lists of transitions. Expected instants are written as GMT text,
 * which utc turns into seconds since 1970, so the tables compare plain integers. The system zone
 * is state of the whole process, set through the TZ variable or through an override that wins over
 * it. Tests that change either one hold an object whose destructor undoes the change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/Fixtures.h"
#include "platform/CalendarDate.h"
#include "platform/TimeZone.h"

namespace conduit {
namespace {

using kit::date;
using kit::zone;

// Text in none of the formats kit::date knows makes it throw, so a mistyped table entry fails the
// test instead of comparing a wrong number.
std::int64_t utc(std::string_view text) { return date(text, "GMT").timeIntervalSince1970(); }

// Sets TZ for the length of a test and puts back what was there.
class ZoneVariable {
 public:
  ZoneVariable() {
    // The text is copied at once, because the pointer from getenv may no longer be good after a
    // later setenv.
    if (const char* value = std::getenv("TZ")) _saved = value;
  }
  ~ZoneVariable() {
    // A variable that was unset and one that was empty are different states, which is why the
    // saved value is optional.
    if (_saved) {
      setenv("TZ", _saved->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }
  // Changing the environment while another thread reads it is undefined, so use this only where no
  // other threads run.
  void set(const char* value) { setenv("TZ", value, 1); }

 private:
  std::optional<std::string> _saved;
};

TEST(TimeZone, NamedZonesAreLoadedOnce) {
  const auto paris = TimeZone::named("Europe/Paris");
  ASSERT_TRUE(paris);
  EXPECT_EQ(paris->name(), "Europe/Paris");
  EXPECT_EQ(paris, TimeZone::named("Europe/Paris"));
  EXPECT_NE(paris, TimeZone::named("Europe/Berlin"));
  EXPECT_EQ(TimeZone::named("GMT"), TimeZone::gmt());
  EXPECT_EQ(TimeZone().name(), "GMT");
  EXPECT_FALSE(paris->isFloating());
}

TEST(TimeZone, RefusesNamesThatAreNotZones) {
  // Whether a file exists is not enough to decide: as paths, "Europe//Paris" and
  // "Europe/../Europe/Paris" lead to the same place as "Europe/Paris", and "Europe" is a folder of
  // zones. The spelling itself has to be refused.
  for (const char* name : {"", "Europe/Nowhere", "../../../etc/passwd", "/etc/localtime", "Europe/../Europe/Paris",
                           "Europe//Paris", "Europe/Paris/", "Europe/Paris\n", "Europe/Paris ", "localtime",
                           "posixrules", "right/Europe/Paris", "posix/Europe/Paris", "zone.tab", "Europe"}) {
    EXPECT_FALSE(TimeZone::named(name)) << name;
  }
}

TEST(TimeZone, FixedOffsetsHaveNamesThatReadBack) {
  // Offsets are in seconds east of GMT, and the name spells them as hours, minutes and, if there
  // are any, seconds: 45296 is 12 * 3600 + 34 * 60 + 56, hence GMT+123456. Anything of a day or
  // more is cut to 23:59:59, so 86400 becomes 86399.
  const struct {
    int offset;
    const char* name;
    int kept;
  } cases[] = {{19800, "GMT+0530", 19800},
               {-18000, "GMT-0500", -18000},
               {3600, "GMT+0100", 3600},
               {45296, "GMT+123456", 45296},
               {0, "GMT", 0},
               {86400, "GMT+235959", 86399},
               {-200000, "GMT-235959", -86399}};
  for (const auto& [offset, name, kept] : cases) {
    const TimeZone fixed = TimeZone::fixed(offset);
    EXPECT_EQ(fixed.name(), name) << offset;
    // For the cut offsets too, the name tells what was kept, so reading it back gives an equal
    // zone.
    EXPECT_EQ(TimeZone::named(name), fixed) << name;
    EXPECT_EQ(fixed.offsetAt(utc("2024-07-01")), kept) << name;
    EXPECT_TRUE(fixed.transitions(utc("1900-01-01"), utc("2100-01-01")).empty()) << name;
  }
  EXPECT_EQ(TimeZone::fixed(0), TimeZone::gmt());
  // In turn: hour 24, minute 60, two digits, five digits, a wrong sign and a colon. Only four or
  // six digits are read.
  for (const char* name : {"GMT+2400", "GMT+0560", "GMT+05", "GMT+05300", "GMT*0530", "GMT+05:30"}) {
    EXPECT_FALSE(TimeZone::named(name)) << name;
  }
}

TEST(TimeZone, FloatingReadsLikeTheSystemZoneButIsNotIt) {
  kit::SystemZone system("Europe/Paris");
  const TimeZone floating = TimeZone::floating();
  EXPECT_TRUE(floating.isFloating());
  EXPECT_EQ(floating.name(), "Europe/Paris");
  EXPECT_EQ(floating.offsetAt(utc("2024-07-01")), 7200);
  // Both give the same offsets at this point, yet they must compare as different, since only the
  // floating one follows later changes.
  EXPECT_NE(floating, TimeZone::system());
  EXPECT_EQ(floating, TimeZone::floating());

  system.set("Asia/Tokyo");
  // The same object now answers for Tokyo: a floating zone looks up the system zone at each call
  // and keeps no copy from when it was made.
  EXPECT_EQ(floating.offsetAt(utc("2024-07-01")), 9 * 3600);
  // The floating zone cannot stand in for the system one: that would read like itself.
  TimeZone::overrideSystem(floating);
  EXPECT_FALSE(TimeZone::system().isFloating());
}

TEST(TimeZone, SystemZoneComesFromTheEnvironment) {
  ZoneVariable variable;
  // A leading colon and the path of the zone database are taken off before the lookup. A value
  // that names no zone falls back to GMT.
  const struct {
    const char* value;
    const char* zone;
  } cases[] = {{"America/Sao_Paulo", "America/Sao_Paulo"},
               {":Europe/Dublin", "Europe/Dublin"},
               {"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
               {"Nowhere/Zone", "GMT"},
               {"../../etc/passwd", "GMT"}};
  for (const auto& [value, zone] : cases) {
    variable.set(value);
    // Without an override, TZ is looked at again on each call; otherwise every round would see the
    // first zone.
    EXPECT_EQ(TimeZone::system().name(), zone) << value;
  }
  // TZ still holds the last value of the table, which would read as GMT, so this name can only
  // come from the override.
  kit::SystemZone overridden("Pacific/Kiritimati");
  EXPECT_EQ(TimeZone::system().name(), "Pacific/Kiritimati");
}

TEST(TimeZone, KnowsTheDatabaseNamesInOrder) {
  const Names& names = TimeZone::knownNames();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* name : {"Europe/Paris", "America/Sao_Paulo", "Australia/Lord_Howe", "UTC", "Etc/GMT+5"}) {
    EXPECT_TRUE(contains(names, name)) << name;
  }
  for (const auto& name : names) {
    EXPECT_FALSE(name.starts_with("posix/") || name.starts_with("right/") || name == "localtime") << name;
    // The list and the lookup must agree: a listed name that named refuses would offer a choice
    // nobody can use.
    EXPECT_TRUE(TimeZone::named(name)) << name;
  }
}

TEST(TimeZone, OffsetsAtInstants) {
  // The second of a change already has the new offset: Paris is at 3600 at 00:59:59 GMT and at
  // 7200 at 01:00. Lord Howe moves by only half an hour, 39600 to 37800, which code that counts in
  // whole hours would miss.
  const struct {
    const char* zone;
    const char* instant;  // GMT
    int offset;
  } cases[] = {
      {"Europe/Paris", "2024-01-15", 3600},
      {"Europe/Paris", "2024-07-15", 7200},
      {"Europe/Paris", "2024-03-31 00:59:59", 3600},
      {"Europe/Paris", "2024-03-31 01:00", 7200},
      {"America/Sao_Paulo", "2008-10-19 02:59:59", -10800},
      {"America/Sao_Paulo", "2008-10-19 03:00", -7200},
      {"Australia/Lord_Howe", "2024-01-15", 39600},
      {"Australia/Lord_Howe", "2024-07-15", 37800},
      {"Europe/Dublin", "2024-01-15", 0},
      {"Europe/Dublin", "2024-07-15", 3600},
      {"Pacific/Kiritimati", "2024-07-15", 14 * 3600},
      {"Pacific/Pago_Pago", "2024-07-15", -11 * 3600},
  };
  for (const auto& [name, instant, offset] : cases) {
    EXPECT_EQ(zone(name).offsetAt(utc(instant)), offset) << name << " " << instant;
  }
}

TEST(TimeZone, WallClockTimesBecomeInstants) {
  const struct {
    const char* zone;
    const char* wallClock;
    const char* instant;  // GMT
  } cases[] = {
      {"Europe/Paris", "2024-07-15 12:00", "2024-07-15 10:00"},
      {"Europe/Paris", "2024-03-31 02:30", "2024-03-31 01:30"},         // Skipped: reads 03:30 afterwards.
      {"Europe/Paris", "2024-10-27 02:30", "2024-10-27 00:30"},         // Repeated: the first, still in summer time.
      {"America/Sao_Paulo", "2008-10-19 00:00", "2008-10-19 03:00"},    // Midnight skipped: 01:00.
      {"Australia/Lord_Howe", "2024-10-06 02:15", "2024-10-05 15:45"},  // Half an hour skipped: 02:45.
      {"Pacific/Kiritimati", "2024-07-15 00:00", "2024-07-14 10:00"},
      {"Pacific/Pago_Pago", "2024-07-15 00:00", "2024-07-15 11:00"},
  };
  for (const auto& [name, wallClock, instant] : cases) {
    // The wall clock goes through utc as if it were GMT, so instantOf takes the seconds that the
    // clock shows. Skipped and repeated times both use the offset from before the change: 02:30 in
    // March less 3600 is 01:30 GMT, and 02:30 in October less 7200 is 00:30 GMT.
    EXPECT_EQ(zone(name).instantOf(utc(wallClock)), utc(instant)) << name << " " << wallClock;
  }
}

TEST(TimeZone, TransitionsBetweenTwoInstants) {
  const auto paris = zone("Europe/Paris").transitions(utc("2024-01-01"), utc("2024-12-31"));
  // An assertion that stops the test, because the lines below index the list.
  ASSERT_EQ(paris.size(), 2u);
  EXPECT_EQ(paris[0].start, utc("2024-03-31 01:00"));
  EXPECT_EQ(paris[0].offset, 7200);
  EXPECT_TRUE(paris[0].isDaylightSaving);
  EXPECT_EQ(paris[1].start, utc("2024-10-27 01:00"));
  EXPECT_EQ(paris[1].offset, 3600);
  EXPECT_FALSE(paris[1].isDaylightSaving);

  // Both ends count.
  const std::int64_t change = utc("2024-03-31 01:00");
  EXPECT_EQ(zone("Europe/Paris").transitions(change, change).size(), 1u);
  EXPECT_TRUE(zone("Europe/Paris").transitions(change + 1, change + 100).empty());
  EXPECT_TRUE(zone("Pacific/Kiritimati").transitions(utc("2000-01-01"), utc("2030-01-01")).empty());
}

TEST(TimeZone, DaylightTimeIsTheLargerOffset) {
  for (const char* name : {"Europe/Dublin", "Europe/Paris", "Australia/Lord_Howe", "America/Sao_Paulo"}) {
    const auto changes = zone(name).transitions(utc("2005-01-01"), utc("2012-12-31"));
    ASSERT_GT(changes.size(), 4u) << name;
    for (std::size_t i = 1; i < changes.size(); ++i) {
      EXPECT_LT(changes[i - 1].start, changes[i].start) << name;
      // Neighbours with the same flag are passed over, since an offset can change without daylight
      // time starting or ending.
      if (changes[i].isDaylightSaving != changes[i - 1].isDaylightSaving) {
        EXPECT_EQ(changes[i].isDaylightSaving, changes[i].offset > changes[i - 1].offset) << name << " " << i;
      }
    }
  }
  // The zone database can describe Irish winter time as the daylight period, with a negative
  // saving. The flag therefore has to follow from comparing offsets: summer, at 3600, is daylight
  // time.
  const auto dublin = zone("Europe/Dublin").transitions(utc("2024-01-01"), utc("2024-12-31"));
  ASSERT_EQ(dublin.size(), 2u);
  EXPECT_EQ(dublin[0].offset, 3600);
  EXPECT_TRUE(dublin[0].isDaylightSaving);
  EXPECT_FALSE(dublin[1].isDaylightSaving);
}

TEST(TimeZone, EarlierTransitionListsStayValid) {
  const TimeZone paris = zone("Europe/Paris");
  const auto early = paris.transitions(utc("2024-01-01"), utc("2024-12-31"));
  // The elements of early are read again after the longer request, and this copy shows what they
  // must still hold.
  const std::vector<TimeZone::Transition> copy(early.begin(), early.end());
  // Far beyond what has been worked out so far, so the list is made again.
  const auto late = paris.transitions(utc("2024-01-01"), utc("2199-12-31"));
  // Two changes a year over the 176 years from 2024 to 2199 make 352.
  EXPECT_GT(late.size(), 350u);
  ASSERT_EQ(early.size(), copy.size());
  for (std::size_t i = 0; i < copy.size(); ++i) EXPECT_EQ(early[i].start, copy[i].start);
  EXPECT_EQ(late[0].start, copy[0].start);
}

TEST(TimeZone, ThreadsShareOneRegistry) {
  std::vector<std::thread> threads;
  std::vector<std::optional<TimeZone>> found(4);
  // The vector has its full size before the threads start and each thread writes only its own
  // slot, so found needs no lock.
  for (std::size_t i = 0; i < found.size(); ++i) {
    threads.emplace_back([&found, i] {
      // Each round asks for 400 more years of transitions than the one before, so that threads
      // request longer lists while others read. The product starts as an int64_t because it would
      // overflow an int.
      for (int round = 0; round < 20; ++round) {
        found[i] = TimeZone::named("America/Sao_Paulo");
        (void)TimeZone::fixed(3600 * (round % 5));
        (void)found[i]->transitions(0, std::int64_t{round} * 400 * 86400 * 365);
      }
    });
  }
  // Joining comes before found is read, and destroying a thread that is still joinable would end
  // the process.
  for (auto& thread : threads) thread.join();
  for (const auto& zone : found) EXPECT_EQ(zone, TimeZone::named("America/Sao_Paulo"));
}

TEST(TimeZone, Descriptions) {
  // A description shows the abbreviation and offset of the current moment, so the clock is stopped
  // in summer; in January the same zone would read CET and 3600.
  kit::StoppedClock clock(date("2024-07-01"));
  kit::SystemZone system("Europe/Paris");
  EXPECT_EQ(zone("Europe/Paris").description(), "Europe/Paris (CEST) offset 7200 (Daylight)");
  EXPECT_EQ(TimeZone::gmt().description(), "GMT (GMT) offset 0");
  EXPECT_EQ(TimeZone::floating().description(), "floating, reads as Europe/Paris (CEST) offset 7200 (Daylight)");
}

}  // namespace
}  // namespace conduit
