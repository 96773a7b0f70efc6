// Whole calendar syncs through the command, the vCalendar codec and folder phones: a phone that holds no rules gets
// a series as single occurrences, and what is done to them there reaches a phone that keeps the series.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <sstream>

#include "host/cli/Commands.h"
#include "host/cli/SyncCommand.h"
#include "kit/Fixtures.h"
#include "platform/CalendarDate.h"
#include "platform/TimeZone.h"

namespace conduit {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Local times only, no rules and no all-day events.
constexpr char FlatPhone[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>DeviceUID</key><string>flat-1</string>
  <key>Version</key><integer>1</integer>
  <key>Description</key><dict>
    <key>SyncDataClasses</key><dict>
      <key>Calendars</key><dict>
        <key>DataClassManager</key><dict>
          <key>Name</key><string>CalendarManager</string>
          <key>onlyEvents</key><true/>
          <key>hasAllDayEvents</key><false/>
        </dict>
        <key>Parser</key><dict><key>Name</key><string>VCalParser</string><key>hasEvent</key><true/></dict>
      </dict>
    </dict>
  </dict>
  <key>Entities</key><dict>
    <key>Event</key><array>
      <string>summary</string><string>startDate</string><string>endDate</string><string>allDay</string>
      <string>recurrences</string><string>exceptionDates</string>
    </array>
    <key>Recurrence</key><array><string>frequency</string><string>interval</string><string>count</string></array>
  </dict>
</dict></plist>)";

// Events and tasks with rules, alarms and dates in GMT.
constexpr char RulesPhone[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>DeviceUID</key><string>rules-2</string>
  <key>Version</key><integer>2</integer>
  <key>Description</key><dict>
    <key>SyncDataClasses</key><dict>
      <key>Calendars</key><dict>
        <key>MimeType</key><string>text/x-vcalendar</string>
        <key>Parser</key><dict>
          <key>Name</key><string>VCalParser</string>
          <key>hasEvent</key><true/><key>hasTask</key><true/>
          <key>supportsGMTDates</key><true/>
          <key>vCalRecWeekly</key><true/>
          <key>vCalExDatesSupport</key><true/>
          <key>allDayEventFormat</key><string>AllDayEventWithoutTime</string>
          <key>dueDateIsDateOnly</key><false/>
        </dict>
        <key>onlyEvents</key><false/>
        <key>hasVCalRecurrence</key><true/>
        <key>supportsGMTDates</key><true/>
        <key>dueDateIsDateOnly</key><false/>
        <key>alarmTypeIsDisplay</key><true/>
      </dict>
    </dict>
  </dict>
  <key>Entities</key><dict>
    <key>Event</key><array>
      <string>summary</string><string>location</string><string>startDate</string><string>endDate</string>
      <string>allDay</string><string>recurrences</string><string>exceptionDates</string>
    </array>
    <key>Recurrence</key><array><string>frequency</string><string>interval</string><string>count</string></array>
    <key>Task</key><array>
      <string>summary</string><string>dueDate</string><string>priority</string><string>displayAlarms</string>
    </array>
    <key>DisplayAlarm</key><array><string>triggerdate</string><string>triggerduration</string></array>
  </dict>
</dict></plist>)";

std::string vcalendar(const std::string& lines) {
  return "BEGIN:VCALENDAR\r\nVERSION:1.0\r\n" + lines + "END:VCALENDAR\r\n";
}

class CalendarWholeSync : public ::testing::Test {
 public:
  CalendarWholeSync() {
    // A Monday; the expansion window reaches several weeks ahead.
    CalendarDate::overrideNow(CalendarDate(CivilTime{2027, 1, 4, 12, 0, 0}, *TimeZone::named("UTC")));
    TimeZone::overrideSystem(*TimeZone::named("UTC"));
    startAfresh("first");
  }
  ~CalendarWholeSync() override {
    CalendarDate::overrideNow(std::nullopt);
    TimeZone::overrideSystem(std::nullopt);
  }

  json sync(const char* phone, bool slow = false) {
    std::ostringstream out, err;
    const int status = cli::sync(home, {base / phone, slow, false, {}, true}, out, err);
    EXPECT_TRUE(status == cli::Done || status == cli::DoneWithWarnings) << status << " " << err.str() << out.str();
    return json::parse(out.str());
  }
  json records(const char* entity = nullptr) {
    std::ostringstream out, err;
    EXPECT_EQ(cli::show(home, entity ? Names{entity} : Names{}, out, err), cli::Done) << err.str();
    return json::parse(out.str());
  }
  NameMap<std::string> files(const char* phone) {
    NameMap<std::string> texts;
    for (const auto& entry : fs::directory_iterator(base / phone / "Calendars"))
      if (entry.is_regular_file()) texts[entry.path().filename().string()] = kit::readText(entry.path());
    return texts;
  }
  // The name of the one file of the phone that holds the text.
  std::string fileHolding(const char* phone, std::string_view text) {
    std::string found;
    for (const auto& [name, contents] : files(phone))
      if (contents.find(text) != std::string::npos) {
        EXPECT_TRUE(found.empty()) << text << " in " << found << " and " << name;
        found = name;
      }
    EXPECT_FALSE(found.empty()) << text;
    return found;
  }
  // Neither a further sync nor a slow sync of each phone changes anything on either side.
  void expectSettled() {
    for (const bool slow : {false, true})
      for (const char* phone : {"flat", "rules"}) {
        SCOPED_TRACE(std::string(phone) + (slow ? ", slow" : ""));
        const json computer = records();
        const NameMap<std::string> before = files(phone);
        const json outcome = sync(phone, slow);
        EXPECT_EQ(outcome["toPhone"]["Calendars"], Unchanged);
        EXPECT_EQ(outcome["toComputer"]["Calendars"], Unchanged);
        EXPECT_EQ(records(), computer);
        EXPECT_EQ(files(phone), before);
      }
  }

  static inline const json Unchanged = {{"added", 0}, {"modified", 0}, {"deleted", 0}};
  // Each scenario runs in a folder of its own, with its own computer.
  void startAfresh(const std::string& name) {
    base = folder / name;
    home = base / "home";
    for (const auto& [phone, plist] : {std::pair{"flat", FlatPhone}, {"rules", RulesPhone}}) {
      fs::create_directories(base / phone / "Calendars");
      kit::writeText(base / phone / "phone.plist", plist);
    }
  }

  kit::TemporaryFolder folder;
  fs::path base, home;
};

// A weekly practice, on Tuesdays at 19:30 GMT, six times.
const std::string Practice = vcalendar(
    "BEGIN:VEVENT\r\nSUMMARY:Practice\r\nDTSTART:20270105T193000Z\r\nDTEND:20270105T210000Z\r\n"
    "RRULE:W1 TU #6\r\nEND:VEVENT\r\n");

struct Scenario {
  const char* what;
  std::function<void(CalendarWholeSync&)> onFlatPhone;
  std::function<void(CalendarWholeSync&)> expectOnRulesPhone;
};

TEST_F(CalendarWholeSync, WhatIsDoneToAnOccurrenceOnAPhoneWithoutRulesReachesAPhoneWithRules) {
  const std::vector<Scenario> scenarios = {
      {"an occurrence moves",
       [](CalendarWholeSync& t) {
         const std::string name = t.fileHolding("flat", "DTSTART:20270119T193000");
         std::string text = t.files("flat").at(name);
         text.replace(text.find("T193000"), 7, "T203000");
         text.replace(text.find("T210000"), 7, "T220000");
         kit::writeText(t.base / "flat" / "Calendars" / name, text);
       },
       [](CalendarWholeSync& t) {
         const std::string series = t.files("rules").at(t.fileHolding("rules", "RRULE"));
         EXPECT_THAT(series, HasSubstr("EXDATE:20270119")) << "the series excepts the moved day";
         t.fileHolding("rules", "DTSTART:20270119T203000Z");
       }},
      {"an occurrence is deleted",
       [](CalendarWholeSync& t) {
         fs::remove(t.base / "flat" / "Calendars" / t.fileHolding("flat", "DTSTART:20270126T193000"));
       },
       [](CalendarWholeSync& t) {
         const std::string series = t.files("rules").at(t.fileHolding("rules", "RRULE"));
         EXPECT_THAT(series, HasSubstr("EXDATE:20270126"));
         for (const auto& [name, text] : t.files("rules"))
           EXPECT_THAT(text, Not(HasSubstr("DTSTART:20270126"))) << name;
       }},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.what);
    startAfresh(scenario.what);
    kit::writeText(base / "rules" / "Calendars" / "practice.vcs", Practice);
    sync("rules");
    sync("flat");
    ASSERT_EQ(files("flat").size(), 6U) << "the series reaches the flat phone as its occurrences";
    scenario.onFlatPhone(*this);
    sync("flat");
    sync("rules");
    scenario.expectOnRulesPhone(*this);
    expectSettled();
  }
}

TEST_F(CalendarWholeSync, ATaskAndItsAlarmComeBackUnchanged) {
  kit::writeText(base / "rules" / "Calendars" / "task.vcs",
                 vcalendar("BEGIN:VTODO\r\nSUMMARY:Renew passport\r\nDUE:20270131T170000Z\r\nPRIORITY:1\r\n"
                           "DALARM:20270125T090000Z\r\nEND:VTODO\r\n"));
  sync("rules");
  const json tasks = records("Task");
  ASSERT_EQ(tasks.size(), 1U);
  const json task = tasks.begin().value();
  EXPECT_EQ(task["dueDate"], "2027-01-31T17:00:00+00:00[UTC]");
  const json alarms = records("DisplayAlarm");
  ASSERT_EQ(alarms.size(), 1U);
  EXPECT_EQ(alarms.begin().value()["triggerduration"], -(6 * 86400 + 8 * 3600));
  expectSettled();
  EXPECT_THAT(files("rules").begin()->second, HasSubstr("DALARM:20270125T090000Z"));
}

// A phone described as keeping one alarm kind, not the display one, whose lists yet hold display alarms only: an
// alarm sent to it as an audio one would come back without it, and a slow sync would delete the computer's alarm.
TEST_F(CalendarWholeSync, ADisplayAlarmOutlivesASlowSyncOfAPhoneListingOnlyDisplayAlarms) {
  std::string plist = RulesPhone;
  const auto replace = [&](std::string_view from, std::string_view to) {
    const std::size_t at = plist.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    plist.replace(at, from.size(), to);
  };
  replace("rules-2", "one-kind-3");
  replace("<key>alarmTypeIsDisplay</key><true/>", "<key>alarmTypeIsDisplay</key><false/>");
  fs::create_directories(base / "oneKind" / "Calendars");
  kit::writeText(base / "oneKind" / "phone.plist", plist);
  kit::writeText(base / "rules" / "Calendars" / "task.vcs",
                 vcalendar("BEGIN:VTODO\r\nSUMMARY:Renew passport\r\nDUE:20270131T170000Z\r\n"
                           "DALARM:20270125T090000Z\r\nEND:VTODO\r\n"));
  const auto expectOneDisplayAlarm = [&] {
    const json alarms = records("DisplayAlarm");
    ASSERT_EQ(alarms.size(), 1U);
    EXPECT_EQ(alarms.begin().value()["triggerduration"], -(6 * 86400 + 8 * 3600));
    EXPECT_TRUE(records("AudioAlarm").empty());
  };
  sync("rules");
  expectOneDisplayAlarm();
  sync("oneKind");
  EXPECT_THAT(files("oneKind").begin()->second, HasSubstr("DALARM:20270125T090000Z"));
  const json computer = records();
  const json outcome = sync("oneKind", true);
  EXPECT_EQ(outcome["toComputer"]["Calendars"], Unchanged);
  expectOneDisplayAlarm();
  EXPECT_EQ(records(), computer);
}

TEST_F(CalendarWholeSync, AllDayEventsKeepTheirDaysInEveryZone) {
  for (const char* zone : {"Pacific/Pago_Pago", "Etc/GMT+11", "America/New_York", "UTC", "Asia/Tokyo",
                           "Pacific/Auckland", "Pacific/Kiritimati"}) {
    SCOPED_TRACE(zone);
    TimeZone::overrideSystem(*TimeZone::named(zone));
    startAfresh(zone);
    const std::string festival =
        vcalendar("BEGIN:VEVENT\r\nSUMMARY:Festival\r\nDTSTART:20270710\r\nDTEND:20270712\r\nEND:VEVENT\r\n");
    kit::writeText(base / "rules" / "Calendars" / "festival.vcs", festival);
    sync("rules");
    const json events = records("Event");
    ASSERT_EQ(events.size(), 1U);
    const json event = events.begin().value();
    EXPECT_EQ(event["allDay"], true);
    EXPECT_THAT(event["startDate"].get<std::string>(), HasSubstr("2027-07-10T"));
    EXPECT_THAT(event["endDate"].get<std::string>(), HasSubstr("2027-07-13T")) << "the computer's end is the next day";
    sync("flat");
    ASSERT_EQ(files("flat").size(), 1U);
    const std::string timed = files("flat").begin()->second;
    EXPECT_THAT(timed, HasSubstr("DTSTART:20270710T000000\r\n")) << "a phone without all-day events gets the days";
    EXPECT_THAT(timed, HasSubstr("DTEND:20270712T235900\r\n"));
    expectSettled();
    EXPECT_EQ(files("rules").at("festival.vcs"), festival);
  }
}

}  // namespace
}  // namespace conduit
