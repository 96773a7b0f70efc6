#pragma once

// What the whole syncs share: the descriptions of folder phones that hold contacts, the objects of a phone's folder,
// and the computer's side, driven through the command's own functions as `conduit` would drive them.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

#include "host/cli/Commands.h"
#include "host/cli/SyncCommand.h"
#include "kit/Fixtures.h"
#include "platform/Names.h"

namespace conduit::wholesync {

namespace fs = std::filesystem;
using json = nlohmann::json;

// How the contacts class of a phone of the first layout, in vCard 2.1, and of one of the second, in vCard 3.0, is
// described.
inline constexpr char BasicContacts[] =
    "<key>DataClassManager</key><string>ContactManager</string><key>Parser</key><string>VCardParser</string>";
inline constexpr char ModernContacts[] =
    "<key>MimeType</key><string>text/x-vcard</string><key>Parser</key><string>KYVSyncVCard30Parser</string>";

// A phone that holds names and numbers, and nothing else.
inline constexpr char NamesAndNumbers[] =
    "<key>Contact</key><array><string>firstName</string><string>lastName</string><string>phoneNumbers</string>"
    "</array><key>PhoneNumber</key><array><string>type</string><string>value</string></array>";

// A phone that holds the summary, place and times of events, and simple rules.
inline constexpr char EventsAndRules[] = R"(
  <key>Event</key><array>
    <string>summary</string><string>location</string><string>startDate</string><string>endDate</string>
    <string>allDay</string><string>recurrences</string><string>exceptionDates</string>
  </array>
  <key>Recurrence</key><array><string>frequency</string><string>interval</string><string>count</string></array>)";

// The calendars class of a phone that keeps timed events only, in local time: no rules, tasks or all-day events.
inline constexpr char LocalEventsCalendars[] = R"(
  <key>DataClassManager</key><dict>
    <key>Name</key><string>CalendarManager</string>
    <key>onlyEvents</key><true/>
    <key>hasAllDayEvents</key><false/>
  </dict>
  <key>Parser</key><dict><key>Name</key><string>VCalParser</string><key>hasEvent</key><true/></dict>)";

// A phone that keeps its events and its tasks in classes of their own, both of the calendar entity: events with
// weekly rules in GMT in "Calendars", tasks in "Tasks".
inline constexpr char SeparateEventsAndTasks[] = R"(
  <key>Calendars</key><dict>
    <key>MimeType</key><string>text/x-vcalendar</string>
    <key>Parser</key><dict>
      <key>Name</key><string>VCalParser</string><key>hasEvent</key><true/>
      <key>supportsGMTDates</key><true/><key>vCalRecWeekly</key><true/><key>vCalExDatesSupport</key><true/>
    </dict>
    <key>onlyEvents</key><true/>
    <key>hasVCalRecurrence</key><true/>
    <key>supportsGMTDates</key><true/>
  </dict>
  <key>Tasks</key><dict>
    <key>MimeType</key><string>text/x-vcalendar</string>
    <key>Parser</key><dict>
      <key>Name</key><string>VCalParser</string><key>hasTask</key><true/><key>supportsGMTDates</key><true/>
      <key>dueDateIsDateOnly</key><false/>
    </dict>
    <key>onlyTasks</key><true/>
    <key>supportsGMTDates</key><true/>
    <key>dueDateIsDateOnly</key><false/>
  </dict>)";

// What a phone holds of tasks: their summary and when they are due.
inline constexpr char TasksAndDueDates[] =
    "<key>Task</key><array><string>summary</string><string>dueDate</string></array>";

// One entry of a description's data classes.
inline std::string dataClass(std::string_view name, std::string_view keys) {
  return std::string("<key>").append(name).append("</key><dict>").append(keys).append("</dict>");
}

// A phone's description: its identifier and layout, its data classes, the entities it holds, and what else its
// description says (formatters, for one).
inline std::string phonePlist(std::string_view uid, int version, std::string_view dataClasses,
                              std::string_view entities, std::string_view description = "") {
  std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>DeviceUID</key><string>)";
  plist.append(uid).append("</string><key>Version</key><integer>").append(std::to_string(version));
  plist.append("</integer><key>Description</key><dict><key>SyncDataClasses</key><dict>").append(dataClasses);
  plist.append("</dict>").append(description).append("</dict>");
  plist.append("<key>Entities</key><dict>").append(entities).append("</dict></dict></plist>");
  return plist;
}

// A phone that syncs contacts only, described by the keys of its contacts class.
inline std::string contactPhone(std::string_view uid, int version, std::string_view contactsClass,
                                std::string_view description = "", std::string_view entities = NamesAndNumbers) {
  return phonePlist(uid, version, dataClass("Contacts", contactsClass), entities, description);
}

// A new phone folder: its description and the empty folders of its data classes.
inline void makePhone(const fs::path& phone, std::string_view description,
                      std::initializer_list<std::string_view> dataClasses = {"Contacts"}) {
  for (const std::string_view dataClass : dataClasses) fs::create_directories(phone / dataClass);
  kit::writeText(phone / "phone.plist", description);
}

// The objects in one folder of a phone, by file name.
inline NameMap<std::string> objectFiles(const fs::path& folder) {
  NameMap<std::string> texts;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) texts[entry.path().filename().string()] = kit::readText(entry.path());
  return texts;
}

// What a sync outcome counts for one data class and direction.
inline json counts(int added, int modified, int deleted) {
  return {{"added", added}, {"modified", modified}, {"deleted", deleted}};
}

// The computer's records of those entities, or of all, as `conduit show` prints them.
inline json show(const fs::path& home, const Names& entities = {}) {
  std::ostringstream out, err;
  EXPECT_EQ(cli::show(home, entities, out, err), cli::Done) << err.str();
  return json::parse(out.str());
}

// Applies a merge patch to the computer's records, as `conduit edit` does; it must take.
inline void edit(const fs::path& home, const json& patch) {
  std::ostringstream err;
  ASSERT_EQ(cli::edit(home, patch.dump(), err), cli::Done) << err.str() << patch.dump();
}

// One sync that must end done, with warnings at the most; its JSON outcome.
inline json syncForOutcome(const fs::path& home, cli::SyncRequest request) {
  request.json = true;
  std::ostringstream out, err;
  const int status = cli::sync(home, request, out, err);
  EXPECT_TRUE(status == cli::Done || status == cli::DoneWithWarnings) << status << " " << err.str() << out.str();
  return json::parse(out.str());
}

}  // namespace conduit::wholesync
