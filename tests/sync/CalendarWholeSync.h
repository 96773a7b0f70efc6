#pragma once

// What the whole calendar syncs share: two folder phones, one without rules and one with, and one computer per
// scenario, driven through the command as a user would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/SyncTransport.h"
#include "kit/Fixtures.h"
#include "platform/CalendarDate.h"
#include "platform/TimeZone.h"
#include "sync/Harness.h"

namespace conduit::wholesync {

// Local times only, no rules and no all-day events.
inline const std::string FlatPhone = phonePlist("flat-1", 1, dataClass("Calendars", LocalEventsCalendars), R"(
  <key>Event</key><array>
    <string>summary</string><string>startDate</string><string>endDate</string><string>allDay</string>
    <string>recurrences</string><string>exceptionDates</string><string>displayAlarms</string>
  </array>
  <key>Recurrence</key><array><string>frequency</string><string>interval</string><string>count</string></array>
  <key>DisplayAlarm</key><array><string>triggerdate</string><string>triggerduration</string></array>)");

// Events and tasks with weekly rules but no daily ones, alarms and dates in GMT.
inline constexpr char RulesPhone[] = R"(<?xml version="1.0" encoding="UTF-8"?>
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
          <key>vCalRecDaily</key><false/>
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

inline std::string vcalendar(const std::string& lines) {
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

  using Wrap = std::function<std::unique_ptr<SyncTransport>(SyncTransport&)>;
  // One run of the command, as its own process would make it; settings are kept for the phone from run to run.
  json sync(const char* phone, bool slow = false, std::vector<std::string> settings = {}, Wrap wrap = nullptr) {
    return syncForOutcome(home, {base / phone, slow, false, std::move(settings), true, std::move(wrap)});
  }
  void edit(const json& patch) { wholesync::edit(home, patch); }
  json records(const char* entity = nullptr) { return show(home, entity ? Names{entity} : Names{}); }
  NameMap<std::string> files(const char* phone) { return objectFiles(base / phone / "Calendars"); }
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

  static inline const json Unchanged = counts(0, 0, 0);
  // Each scenario runs in a folder of its own, with its own computer.
  void startAfresh(const std::string& name) {
    base = folder / name;
    home = base / "home";
    for (const auto& [phone, plist] : {std::pair{"flat", FlatPhone}, {"rules", std::string(RulesPhone)}})
      makePhone(base / phone, plist, {"Calendars"});
  }

  kit::TemporaryFolder folder;
  fs::path base, home;
};

}  // namespace conduit::wholesync
