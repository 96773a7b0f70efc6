// Whole syncs of a calendar phone that holds no recurrence rules, against the stand-ins: the computer's weekly event
// reaches the phone as single occurrences inside the window, and what the user does to them comes back.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "api/CalendarsSchema.h"
#include "backend/synchro/context/ClientStorage.h"
#include "backend/synchro/dataclasses/calendars/CalendarManager.h"
#include "backend/synchro/dataclasses/tests/ContactSync.h"
#include "backend/synchro/engine/PhoneClasses.h"
#include "backend/synchro/engine/SyncConduitManager.h"
#include "host/phone/FaultyTransport.h"
#include "phones/RecordPlistParser.h"
#include "platform/Exception.h"
#include "platform/PropertyList.h"

namespace conduit::dataclasses::test {
namespace {

TimeZone paris() { return *TimeZone::named("Europe/Paris"); }
CalendarDate parisTime(int month, int day, int hour) {
  return CalendarDate(CivilTime{2026, month, day, hour, 0, 0}, paris());
}

// A calendar phone keeps wall-clock times and no zone, as vCalendar phones do: its objects are records as property
// lists with each date written as the local time it shows.
constexpr char WallClockFormat[] = "wall %Y-%m-%d %H:%M:%S";

// The value with each of its leaves, however deep, replaced by what `leaf` makes of it.
template <class Leaf>
Value mapLeaves(const Value& value, const Leaf& leaf) {
  if (const Dictionary* entries = value.dictionary()) {
    Dictionary converted;
    for (const auto& [key, element] : *entries) converted.set(key, mapLeaves(element, leaf));
    return converted;
  }
  if (const Array* elements = value.array()) {
    Array converted;
    for (const Value& element : *elements) converted.push_back(mapLeaves(element, leaf));
    return converted;
  }
  return leaf(value);
}

Value toWallClock(const Value& value) {
  return mapLeaves(value, [](const Value& leaf) {
    const std::optional<CalendarDate> date = leaf.date();
    return date ? Value(date->descriptionWithCalendarFormat(WallClockFormat)) : leaf;
  });
}

Value fromWallClock(const Value& value) {
  return mapLeaves(value, [](const Value& leaf) {
    const std::optional<CalendarDate> date = CalendarDate::parse(leaf.textValue(), WallClockFormat);
    return date ? Value(*date) : leaf;
  });
}

class WallClockParser : public PhoneObjectParser {
 public:
  std::optional<Dictionary> parseData(ByteView object) override {
    const std::optional<Dictionary> record = conduit::test::readRecordPlist(object);
    if (!record) return std::nullopt;
    return fromWallClock(*record).entries();
  }
  std::optional<Bytes> dumpDataFromObject(const Dictionary& record) override {
    return conduit::test::writeRecordPlist(toWallClock(record));
  }
  Value getCapabilities() override { return Dictionary{}; }
  Value getExtraPropertiesCapabilities() override { return Array{}; }
};

class CalendarSync : public ContactSync {
 protected:
  CalendarSync() {
    // A Wednesday: the window runs from Sunday 1 March to nine weeks later.
    CalendarDate::overrideNow(parisTime(3, 4, 12));
    TimeZone::overrideSystem(paris());
    engine::PhoneClasses::shared().addParser("WallClockParser", [](context::PhoneDescription&, const Dictionary&) {
      return std::make_unique<WallClockParser>();
    });
    classFolder = "Calendars";
    std::filesystem::create_directories(phoneFolder / classFolder);
    const Dictionary entities{{TavoxEntity_Calendars_Event, Names{"summary", "startDate", "endDate"}},
                              {TavoxEntity_Calendars_Recurrence, Names{"frequency", "interval"}}};
    const Dictionary calendars{{"MimeType", "text/x-vcalendar"}, {"Parser", "WallClockParser"}, {"onlyEvents", true}};
    definition = {"phone-2", 2, Dictionary{{"SyncDataClasses", Dictionary{{"Calendars", calendars}}}}, entities};
    desktopEntities = entities;
  }
  ~CalendarSync() override {
    CalendarDate::overrideNow(std::nullopt);
    TimeZone::overrideSystem(std::nullopt);
  }

  void addWeeklyEventOnComputer() {
    editOnComputer({{"work", Dictionary{{"entity", "Calendar"}, {"title", "Work"}}},
                    {"gym", Dictionary{{"entity", "Event"},
                                       {"summary", "Gym"},
                                       {"startDate", parisTime(3, 3, 18)},
                                       {"endDate", parisTime(3, 3, 19)},
                                       {"calendar", Names{"work"}},
                                       {"recurrences", Names{"gym1"}}}},
                    {"gym1", Dictionary{{"entity", "Recurrence"}, {"frequency", "weekly"}, {"interval", 1}}}});
  }

  Dictionary phoneRecord(std::string_view name) const { return fromWallClock(recordOnPhone(name)).entries(); }
  void putOnPhone(std::string_view name, const Dictionary& record) {
    writeRecordOnPhone(name, toWallClock(record).entries());
  }

  // The phone's file for the occurrence that starts at that time.
  std::string fileStartingAt(const CalendarDate& start) {
    for (const auto& [name, text] : phoneFiles())
      if (phoneRecord(name)["startDate"] == Value(start)) return name;
    return {};
  }

  // The engine's events other than the master, as the phone's client names them.
  Records detachedEvents() {
    Records detached;
    for (const auto& [name, record] : engineRecords(TavoxEntity_Calendars_Event))
      if (!record["mainEvent"].elements().empty()) detached.emplace(name, record);
    return detached;
  }

  Dictionary master() {
    for (const auto& [name, record] : engineRecords(TavoxEntity_Calendars_Event))
      if (!record["recurrences"].elements().empty()) return record;
    return {};
  }
};

TEST_F(CalendarSync, ExpandsAWeeklyEventAndBringsBackWhatTheUserDoes) {
  addWeeklyEventOnComputer();
  SyncOutcome outcome = sync();
  ASSERT_FALSE(outcome.error) << outcome.error.description();
  // Nine Tuesdays from 3 March to 28 April.
  ASSERT_EQ(phoneFiles().size(), 9u);
  ASSERT_FALSE(fileStartingAt(parisTime(3, 10, 18)).empty());
  // Across the change to summer time on 29 March the occurrences keep their local time.
  EXPECT_FALSE(fileStartingAt(parisTime(4, 7, 18)).empty());

  // A further sync changes nothing on either side.
  const NameMap<std::string> before = phoneFiles();
  outcome = sync();
  ASSERT_FALSE(outcome.error) << outcome.error.description();
  EXPECT_EQ(phoneFiles(), before);
  EXPECT_TRUE(detachedEvents().empty());

  // The user renames the 10 March occurrence and deletes the 17 March one.
  const std::string edited = fileStartingAt(parisTime(3, 10, 18));
  Dictionary record = phoneRecord(edited);
  record.set("summary", "Gym with Ann");
  putOnPhone(edited, record);
  std::filesystem::remove(phoneFolder / classFolder / fileStartingAt(parisTime(3, 17, 18)));
  outcome = sync();
  ASSERT_FALSE(outcome.error) << outcome.error.description();

  const Records detached = detachedEvents();
  ASSERT_EQ(detached.size(), 1u);
  const Dictionary& changed = detached.begin()->second;
  EXPECT_EQ(changed["summary"], Value("Gym with Ann"));
  EXPECT_EQ(changed["originalDate"], Value(parisTime(3, 10, 18)));
  EXPECT_EQ(changed["startDate"], Value(parisTime(3, 10, 18)));
  EXPECT_EQ(changed["calendar"].elements().size(), 1u);
  const Dictionary gym = master();
  ASSERT_FALSE(gym.empty());
  const Array& exceptionDates = gym["exceptionDates"].elements();
  EXPECT_NE(std::find(exceptionDates.begin(), exceptionDates.end(), Value(parisTime(3, 17, 18))), exceptionDates.end())
      << gym["exceptionDates"].description();
  EXPECT_EQ(phoneFiles().size(), 8u);

  // And again nothing moves, in a further sync and in a slow one, in which the phone sends all it holds.
  const NameMap<std::string> settled = phoneFiles();
  const Dictionary settledMaster = master();
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow sync" : "fast sync");
    if (slow) context::setBool(*client, false, "CleanForNextSync");
    outcome = sync();
    ASSERT_FALSE(outcome.error) << outcome.error.description();
    EXPECT_EQ(phoneFiles(), settled);
    EXPECT_EQ(detachedEvents().size(), 1u);
    EXPECT_EQ(master()["exceptionDates"], settledMaster["exceptionDates"]);
  }
}

}  // namespace
}  // namespace conduit::dataclasses::test

namespace conduit::dataclasses::test {
namespace {

const CalendarManager& calendarManager(engine::SyncConduitManager& driver) {
  return dynamic_cast<const CalendarManager&>(*driver.managerForDeviceDataClass("Calendars"));
}

TEST_F(CalendarSync, FollowsTheWindowWhenTheAnchorMoves) {
  addWeeklyEventOnComputer();
  ASSERT_FALSE(sync().error);
  settings.set("AnchorDate", parisTime(3, 8, 0));
  const SyncOutcome outcome = sync();
  ASSERT_FALSE(outcome.error) << outcome.error.description();
  EXPECT_EQ(phoneFiles().size(), 9u);
  EXPECT_TRUE(fileStartingAt(parisTime(3, 3, 18)).empty());
  EXPECT_FALSE(fileStartingAt(CalendarDate(CivilTime{2026, 5, 5, 18, 0, 0}, paris())).empty());
}

// When the phone's zone changes, every occurrence is sent again in the new local time, although no instant moved.
TEST_F(CalendarSync, RewritesTheOccurrencesInTheNewZone) {
  addWeeklyEventOnComputer();
  ASSERT_FALSE(sync().error);
  ASSERT_FALSE(fileStartingAt(parisTime(3, 10, 18)).empty());
  context::setCurrentTimeZoneName(*client, "America/New_York");
  const SyncOutcome outcome = sync();
  ASSERT_FALSE(outcome.error) << outcome.error.description();
  ASSERT_FALSE(phoneFiles().empty());
  for (const auto& [name, text] : phoneFiles())
    EXPECT_EQ(text.find(" 18:00:00"), std::string::npos) << name << " still shows the time in Paris\n" << text;
  EXPECT_TRUE(detachedEvents().empty());
}

// A sync that fails before the phone was given the new zone leaves it in the old one, so the next sync still sees the
// change and sends everything again.
TEST_F(CalendarSync, KeepsThePreviousZoneUntilThePhoneGotTheNewOne) {
  addWeeklyEventOnComputer();
  ASSERT_FALSE(sync().error);
  context::setCurrentTimeZoneName(*client, "America/New_York");
  std::optional<TimeZone> previous;
  const auto previousZone = [&](engine::SyncConduitManager& driver) {
    previous = calendarManager(driver).previousTimeZone();
  };
  faults = [](phone::FaultyTransport& transport) { transport.failRequest(4); };  // Reading the phone's changes.
  SyncOutcome outcome = sync(previousZone);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(previous, paris());
  faults = nullptr;
  outcome = sync(previousZone);
  ASSERT_FALSE(outcome.error) << outcome.error.description();
  EXPECT_EQ(previous, TimeZone::named("America/New_York"));
}

// A phone that holds rules gets the master itself. Turned away once for a reason that is no verdict on the record,
// it gets it again at the next sync, still as the master: no occurrences appear when the window moves.
TEST_F(CalendarSync, SendsTheMasterAgainAfterThePhoneTurnedItAway) {
  Dictionary classes = definition.description["SyncDataClasses"].entries();
  Dictionary calendars = classes["Calendars"].entries();
  calendars.set("hasFullRecurrence", true);
  classes.set("Calendars", calendars);
  definition.description.set("SyncDataClasses", classes);
  addWeeklyEventOnComputer();
  faults = [this](phone::FaultyTransport& transport) {
    NameSet masters;
    for (const auto& [name, record] : engineRecords(TavoxEntity_Calendars_Event)) masters.insert(name);
    transport.refuseObjects(masters);
  };
  SyncOutcome outcome = sync();
  ASSERT_FALSE(outcome.error) << outcome.error.description();
  EXPECT_TRUE(phoneFiles().empty());
  faults = nullptr;
  settings.set("AnchorDate", parisTime(3, 8, 0));
  outcome = sync();
  ASSERT_FALSE(outcome.error) << outcome.error.description();
  ASSERT_EQ(phoneFiles().size(), 1u);
  const Dictionary held = phoneRecord(phoneFiles().begin()->first);
  EXPECT_EQ(held["recurrences"].elements().size(), 1u);
  EXPECT_EQ(held["startDate"], Value(parisTime(3, 3, 18)));
}

// The computer's changes to the series reach every occurrence, and its deletion takes them all away.
TEST_F(CalendarSync, CarriesTheComputersChangesToEveryOccurrence) {
  addWeeklyEventOnComputer();
  ASSERT_FALSE(sync().error);
  editOnComputer({{"gym", Dictionary{{"entity", "Event"},
                                     {"summary", "Gym late"},
                                     {"startDate", parisTime(3, 3, 19)},
                                     {"endDate", parisTime(3, 3, 20)},
                                     {"calendar", Names{"work"}},
                                     {"recurrences", Names{"gym1"}}}}});
  SyncOutcome outcome = sync();
  ASSERT_FALSE(outcome.error) << outcome.error.description();
  ASSERT_EQ(phoneFiles().size(), 9u);
  for (const auto& [name, text] : phoneFiles()) EXPECT_EQ(phoneRecord(name)["summary"], Value("Gym late")) << name;
  EXPECT_FALSE(fileStartingAt(parisTime(3, 10, 19)).empty());

  editOnComputer({}, {"gym"});
  outcome = sync();
  ASSERT_FALSE(outcome.error) << outcome.error.description();
  EXPECT_TRUE(phoneFiles().empty());
  EXPECT_TRUE(engineRecords(TavoxEntity_Calendars_Event).empty());
}

// A phone wiped and reset gets the expansion again, from a tracker that starts anew.
TEST_F(CalendarSync, ExpandsAgainForAResetPhone) {
  addWeeklyEventOnComputer();
  ASSERT_FALSE(sync().error);
  std::filesystem::remove_all(phoneFolder / classFolder);
  std::filesystem::create_directories(phoneFolder / classFolder);
  std::filesystem::remove_all(phoneFolder / ".changelog");
  const SyncOutcome outcome = sync();
  ASSERT_FALSE(outcome.error) << outcome.error.description();
  EXPECT_EQ(phoneFiles().size(), 9u);
  EXPECT_TRUE(detachedEvents().empty());
  EXPECT_TRUE(master()["exceptionDates"].elements().empty());
}

// An event made on the phone reaches the computer with a calendar.
TEST_F(CalendarSync, GivesAPhoneEventACalendar) {
  addWeeklyEventOnComputer();
  ASSERT_FALSE(sync().error);
  putOnPhone("50.vcs", Dictionary{{"entity", "Event"},
                                  {"summary", "Dentist"},
                                  {"startDate", parisTime(3, 12, 9)},
                                  {"endDate", parisTime(3, 12, 10)}});
  const SyncOutcome outcome = sync();
  ASSERT_FALSE(outcome.error) << outcome.error.description();
  Dictionary dentist;
  for (const auto& [name, record] : engineRecords(TavoxEntity_Calendars_Event))
    if (record["summary"] == Value("Dentist")) dentist = record;
  ASSERT_FALSE(dentist.empty());
  EXPECT_EQ(dentist["calendar"].elements().size(), 1u);
  EXPECT_TRUE(dentist["mainEvent"].elements().empty());
}

// A phone without rules gets a recurring task as a single task; what it sends back never takes the rule away.
TEST_F(CalendarSync, SendsARecurringTaskAloneAndKeepsItsRule) {
  Dictionary entities = definition.entities;
  entities.set(TavoxEntity_Calendars_Task, Names{"summary", "dueDate", "recurrences"});
  definition.entities = entities;
  desktopEntities = entities;
  Dictionary classes = definition.description["SyncDataClasses"].entries();
  Dictionary calendars = classes["Calendars"].entries();
  calendars.set("onlyEvents", false);
  classes.set("Calendars", calendars);
  definition.description.set("SyncDataClasses", classes);
  editOnComputer({{"work", Dictionary{{"entity", "Calendar"}, {"title", "Work"}}},
                  {"bins", Dictionary{{"entity", "Task"},
                                      {"summary", "Bins"},
                                      {"dueDate", parisTime(3, 5, 8)},
                                      {"calendar", Names{"work"}},
                                      {"recurrences", Names{"bins1"}}}},
                  {"bins1", Dictionary{{"entity", "Recurrence"}, {"frequency", "weekly"}, {"interval", 1}}}});
  SyncOutcome outcome = sync();
  ASSERT_FALSE(outcome.error) << outcome.error.description();
  ASSERT_EQ(phoneFiles().size(), 1u);
  const std::string file = phoneFiles().begin()->first;
  Dictionary task = phoneRecord(file);
  EXPECT_FALSE(task.contains("recurrences"));
  task.set("summary", "Bins out");
  putOnPhone(file, task);
  outcome = sync();
  ASSERT_FALSE(outcome.error) << outcome.error.description();
  const Records tasks = engineRecords(TavoxEntity_Calendars_Task);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks.begin()->second["summary"], Value("Bins out"));
  EXPECT_EQ(tasks.begin()->second["recurrences"].elements().size(), 1u);
}

// What a calendar class syncs, by its description, and how its records are named in the warnings.
TEST_F(CalendarSync, ReadsWhatItSyncsAndNamesItsRecords) {
  const struct {
    Dictionary properties;
    const char* synced;  // "events", "tasks", "both", or "invalid".
  } descriptions[] = {
      {{}, "both"},
      {{{"PListVersion", 1}}, "both"},
      {{{"PListVersion", 2}, {"onlyTasks", false}}, "events"},
      {{{"PListVersion", 2}, {"onlyEvents", false}}, "both"},
      {{{"PListVersion", 2}, {"onlyEvents", true}}, "events"},
      {{{"PListVersion", 2}, {"onlyTasks", true}}, "tasks"},
      {{{"PListVersion", 2}}, "invalid"},
  };
  const CalendarDate march7 = CalendarDate(CivilTime{2008, 3, 7, 14, 30, 0}, TimeZone::gmt());
  const struct {
    Dictionary record;
    const char* title;
  } records[] = {
      {{{"entity", "Event"}, {"startDate", march7}}, "<event with no summary>, 03/07/2008 14:30"},
      {{{"entity", "Event"}, {"startDate", march7}, {"allDay", true}}, "<event with no summary>, 03/07/2008"},
      {{{"entity", "Event"}, {"summary", "Gym"}, {"startDate", march7}, {"recurrences", Names{"r"}}}, "Gym"},
      {{{"entity", "Task"}}, "<task with no summary>"},
  };
  sync([&](engine::SyncConduitManager& driver) {
    for (const auto& [properties, synced] : descriptions) {
      SCOPED_TRACE(Value(properties).description());
      std::shared_ptr<CalendarManager> manager;
      try {
        manager = engine::DataClassManager::create<CalendarManager>(properties, "Calendars", driver);
      } catch (const Exception&) {
        EXPECT_STREQ(synced, "invalid");
        continue;
      }
      const std::string what = manager->hasEvent() && manager->hasTask() ? "both"
                               : manager->hasEvent()                     ? "events"
                                                                         : "tasks";
      EXPECT_EQ(what, synced);
      EXPECT_EQ(manager->masterEntities().size(), what == "both" ? 2u : 1u);
    }
    const CalendarManager& manager = calendarManager(driver);
    for (const auto& [record, title] : records) {
      std::string type;
      EXPECT_EQ(manager.stringOfRecord(record, &type), std::optional<std::string>(title));
      EXPECT_FALSE(type.empty());
    }
    EXPECT_FALSE(manager.stringOfRecord({{"entity", "Contact"}}, nullptr));
  });
}

}  // namespace
}  // namespace conduit::dataclasses::test
