// Whole calendar syncs through the command, the vCalendar codec and folder phones: a phone that holds no rules gets
// a series as single occurrences, and what is done to them there reaches a phone that keeps the series.

#include <algorithm>
#include <set>

#include "api/Schema.h"
#include "host/phone/FaultyTransport.h"
#include "host/phone/PhonePlist.h"
#include "sync/CalendarWholeSync.h"

namespace conduit::wholesync {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A weekly practice, on Tuesdays at 19:30 GMT, six times.
const std::string Practice = vcalendar(
    "BEGIN:VEVENT\r\nSUMMARY:Practice\r\nDTSTART:20270105T193000Z\r\nDTEND:20270105T210000Z\r\n"
    "RRULE:W1 TU #6\r\nEND:VEVENT\r\n");

// Moves the practice of that day an hour later on the phone without rules, as its user would.
void movePracticeAnHourLater(CalendarWholeSync& t, const std::string& day) {
  const std::string name = t.fileHolding("flat", "DTSTART:" + day + "T193000");
  std::string text = t.files("flat").at(name);
  text.replace(text.find("T193000"), 7, "T203000");
  text.replace(text.find("T210000"), 7, "T220000");
  kit::writeText(t.base / "flat" / "Calendars" / name, text);
}

// Both phones take the practice; then the computer deletes it, and the phone without rules, which has not heard of
// that yet, moves the practice of 19 January an hour later.
void deletePracticeOnComputerWhileFlatMovesOne(CalendarWholeSync& t) {
  kit::writeText(t.base / "rules" / "Calendars" / "practice.vcs", Practice);
  t.sync("rules");
  t.sync("flat");
  t.edit({{t.records("Event").begin().key(), nullptr}});
  movePracticeAnHourLater(t, "20270119");
}

// One run of the command in which the phone's n-th request fails; its exit status.
int syncFailingAt(CalendarWholeSync& t, const char* phone, int failing) {
  cli::SyncRequest request{t.base / phone};
  request.wrapTransport = [failing](SyncTransport& folder) {
    auto faulty = std::make_unique<phone::FaultyTransport>(folder);
    faulty->failRequest(failing);
    return faulty;
  };
  std::ostringstream out, err;
  return cli::sync(t.home, request, out, err);
}

struct Scenario {
  const char* what;
  std::function<void(CalendarWholeSync&)> onFlatPhone;
  std::function<void(CalendarWholeSync&)> expectOnRulesPhone;
};

TEST_F(CalendarWholeSync, WhatIsDoneToAnOccurrenceOnAPhoneWithoutRulesReachesAPhoneWithRules) {
  const std::vector<Scenario> scenarios = {
      {"an occurrence moves", [](CalendarWholeSync& t) { movePracticeAnHourLater(t, "20270119"); },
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

// A phone that stores and answers all it is sent, but whose update never ends: the link goes down at the last step.
class UnendedUpdate : public phone::FaultyTransport {
 public:
  using FaultyTransport::FaultyTransport;
  void endOfUpdate(Error& error) override {
    error = phone::phoneError(phone::LinkDroppedError, "the link to the phone was lost");
  }
};

// The first sync of the phone without rules goes down before the phone closes its update, so the phone has yet to
// take in what it reported and what it stored. It is still the same phone with the same objects: the next sync
// must find them under the names they had, not take them for a wiped phone's new ones.
TEST_F(CalendarWholeSync, APhoneWhoseFirstSyncNeverEndedKeepsItsNames) {
  const std::string lunch =
      vcalendar("BEGIN:VEVENT\r\nSUMMARY:Lunch\r\nDTSTART:20270106T120000\r\nDTEND:20270106T130000\r\nEND:VEVENT\r\n");
  const struct {
    const char* what;
    std::function<void(CalendarWholeSync&)> before, between, expect;
  } scenarios[] = {
      {"an event made on the phone is moved there",
       [&](CalendarWholeSync& t) { kit::writeText(t.base / "flat" / "Calendars" / "lunch.vcs", lunch); },
       [&](CalendarWholeSync& t) {
         std::string moved = lunch;
         moved.replace(moved.find("T120000"), 7, "T123000");
         kit::writeText(t.base / "flat" / "Calendars" / "lunch.vcs", moved);
       },
       [](CalendarWholeSync& t) {
         const json events = t.records("Event");
         ASSERT_EQ(events.size(), 1U) << events.dump();
         EXPECT_EQ(events.begin().value()["startDate"], "2027-01-06T12:30:00+00:00[UTC]");
         EXPECT_EQ(t.files("flat").size(), 1U);
       }},
      {"the computer deletes the series whose occurrences the phone stored",
       [](CalendarWholeSync& t) {
         t.edit(json::parse(R"({
           "work": {"entity": "Calendar", "title": "Work"},
           "gym": {"entity": "Event", "summary": "Gym", "calendar": ["work"], "recurrences": ["gym-rule"],
                   "startDate": "2027-01-05T19:30:00+00:00[UTC]", "endDate": "2027-01-05T21:00:00+00:00[UTC]"},
           "gym-rule": {"entity": "Recurrence", "frequency": "weekly", "interval": 1, "count": 4}})"));
       },
       [](CalendarWholeSync& t) {
         ASSERT_EQ(t.files("flat").size(), 4U) << "the cut sync stored the occurrences";
         t.edit({{"gym", nullptr}});
       },
       [](CalendarWholeSync& t) {
         EXPECT_TRUE(t.records("Event").empty()) << t.records("Event").dump();
         EXPECT_TRUE(t.files("flat").empty());
       }},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.what);
    startAfresh(scenario.what);
    scenario.before(*this);
    std::ostringstream out, err;
    cli::SyncRequest cut{base / "flat"};
    cut.json = true;
    cut.wrapTransport = [](SyncTransport& folder) { return std::make_unique<UnendedUpdate>(folder); };
    ASSERT_EQ(cli::sync(home, cut, out, err), cli::Failed) << out.str();
    scenario.between(*this);
    sync("flat");
    scenario.expect(*this);
    sync("rules");
    expectSettled();
  }
}

// A series that a phone no longer sends in a slow sync, but that changed on the computer since, is offered to it
// again; its rule must come back with it, not be deleted as a part the phone gave up.
TEST_F(CalendarWholeSync, ASeriesOfferedAgainAfterASlowSyncKeepsItsRule) {
  kit::writeText(base / "rules" / "Calendars" / "practice.vcs", Practice);
  sync("rules");
  const json series = records("Event");
  ASSERT_EQ(series.size(), 1U);
  edit({{series.begin().key(), {{"summary", "Swim"}}}});
  fs::remove(base / "rules" / "Calendars" / "practice.vcs");
  sync("rules", true);
  EXPECT_EQ(records("Recurrence").size(), 1U);
  ASSERT_EQ(files("rules").size(), 1U);
  EXPECT_THAT(files("rules").begin()->second, HasSubstr("RRULE:W1 #6"));
  sync("flat");
  EXPECT_EQ(files("flat").size(), 6U);
  expectSettled();
}

// An event that the computer moved and then deleted, while a phone gave it another summary: the phone's edit brings
// it back, and the phone learns the time the computer gave it.
TEST_F(CalendarWholeSync, AnEventEditedOnAPhoneAfterTheComputerMovedAndDeletedItComesBackAtTheNewTime) {
  kit::writeText(base / "rules" / "Calendars" / "dentist.vcs",
                 vcalendar("BEGIN:VEVENT\r\nSUMMARY:Dentist\r\nDTSTART:20270112T093000Z\r\n"
                           "DTEND:20270112T101500Z\r\nEND:VEVENT\r\n"));
  sync("rules");
  sync("flat");
  const std::string identifier = records("Event").begin().key();
  edit(
      {{identifier, {{"startDate", "2027-01-12T10:30:00+00:00[UTC]"}, {"endDate", "2027-01-12T11:15:00+00:00[UTC]"}}}});
  edit({{identifier, nullptr}});
  const std::string name = files("flat").begin()->first;
  std::string text = files("flat").at(name);
  text.replace(text.find("Dentist"), 7, "Orthodontist");
  kit::writeText(base / "flat" / "Calendars" / name, text);
  sync("flat");
  const json events = records("Event");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events.begin().value()["summary"], "Orthodontist");
  EXPECT_EQ(events.begin().value()["startDate"], "2027-01-12T10:30:00+00:00[UTC]");
  EXPECT_THAT(files("flat").at(name), HasSubstr("DTSTART:20270112T103000\r\n"));
  sync("rules");
  EXPECT_THAT(files("rules").begin()->second, HasSubstr("DTSTART:20270112T103000Z\r\n"));
  expectSettled();
}

// The computer deletes a series while the phone without rules moves one occurrence and deletes another: the day
// taken off does not bring the series back, and the moved occurrence stays as an event of its own, no occurrence of
// a series that is gone.
TEST_F(CalendarWholeSync, AnOccurrenceMovedWhileTheComputerDeletedItsSeriesStandsAlone) {
  deletePracticeOnComputerWhileFlatMovesOne(*this);
  fs::remove(base / "flat" / "Calendars" / fileHolding("flat", "DTSTART:20270126T193000"));
  sync("flat");
  sync("rules");
  const json events = records("Event");
  for (const auto& [identifier, event] : events.items())
    EXPECT_EQ(event.contains("originalDate"), event.contains("mainEvent")) << event.dump();
  EXPECT_EQ(events.size(), 1U) << events.dump();
  EXPECT_EQ(files("rules").size(), 1U);
  EXPECT_EQ(files("flat").size(), 1U) << "the moved occurrence alone";
  expectSettled();
}

// The computer deletes a series, and the phone without rules moves one occurrence, which stands alone once it
// reaches the computer; then the phone with rules, which had not heard of the deletion, edits the series and so
// brings it back. The moved occurrence must rejoin it rather than stay beside the day it replaces.
TEST_F(CalendarWholeSync, AnOccurrenceThatStoodAloneRejoinsItsSeriesWhenAnEditBringsItBack) {
  deletePracticeOnComputerWhileFlatMovesOne(*this);
  sync("flat");
  std::string series = files("rules").at("practice.vcs");
  series.insert(series.find("END:VEVENT"), "LOCATION:Hall\r\n");
  kit::writeText(base / "rules" / "Calendars" / "practice.vcs", series);
  sync("rules");
  sync("flat");
  sync("rules");
  const json events = records("Event");
  ASSERT_EQ(events.size(), 2U) << events.dump();
  for (const auto& [identifier, event] : events.items()) {
    if (event.contains("recurrences")) continue;
    EXPECT_EQ(event.value("originalDate", ""), "2027-01-19T19:30:00+00:00[UTC]") << event.dump();
  }
  EXPECT_EQ(files("flat").size(), 6U) << "the moved occurrence and the five left alone";
  EXPECT_EQ(files("rules").size(), 2U);
  EXPECT_THAT(files("rules").at("practice.vcs"), HasSubstr("EXDATE:20270119"));
  expectSettled();
}

// A phone with rules deletes a series while the phone without them takes one day off it: a day taken off is no edit
// to bring the series back for, so it stays deleted, and leaves nothing behind on either phone.
TEST_F(CalendarWholeSync, ASeriesDeletedOnOnePhoneStaysDeletedWhenTheOtherTookADayOffIt) {
  kit::writeText(base / "rules" / "Calendars" / "practice.vcs", Practice);
  sync("rules");
  sync("flat");
  fs::remove(base / "rules" / "Calendars" / "practice.vcs");
  sync("rules");
  fs::remove(base / "flat" / "Calendars" / fileHolding("flat", "DTSTART:20270126T193000"));
  sync("flat");
  sync("rules");
  EXPECT_THAT(records("Event"), testing::IsEmpty());
  EXPECT_THAT(records("Recurrence"), testing::IsEmpty());
  EXPECT_THAT(files("flat"), testing::IsEmpty());
  EXPECT_THAT(files("rules"), testing::IsEmpty());
  expectSettled();
}

// A series deleted on the computer leaves nothing on the phone without rules, an occurrence that the phone moved,
// and that the computer holds as a detached event, included; whether the move reached it in a fast or a slow sync.
// The deletions of the series and of the detached event come in the order of their identifiers, so several seeds
// of them are played, to meet both orders.
TEST_F(CalendarWholeSync, ASeriesDeletedOnTheComputerTakesTheMovedOccurrenceOffThePhone) {
  for (const unsigned seed : {1U, 2U, 3U, 4U})
    for (const bool slow : {false, true}) {
      const std::string scenario = std::to_string(seed) + (slow ? " slow" : " fast");
      SCOPED_TRACE(scenario);
      startAfresh(scenario);
      const kit::SeededUUIDs identifiers(seed);
      kit::writeText(base / "rules" / "Calendars" / "practice.vcs", Practice);
      sync("rules");
      sync("flat");
      movePracticeAnHourLater(*this, "20270119");
      sync("flat", slow);
      const json events = records("Event");
      ASSERT_EQ(events.size(), 2U) << "the series and its detached event";
      for (const auto& [identifier, event] : events.items())
        if (!event.contains("mainEvent")) edit({{identifier, nullptr}});
      sync("flat");
      EXPECT_THAT(files("flat"), testing::IsEmpty());
      sync("rules");
      EXPECT_THAT(files("rules"), testing::IsEmpty());
      EXPECT_THAT(records("Event"), testing::IsEmpty());
    }
}

// The phone with rules holds a series and, as an event of its own, one occurrence moved on the other phone. When
// its user deletes the series, the moved occurrence goes with it on the computer, and so it must on that phone too.
TEST_F(CalendarWholeSync, ASeriesDeletedOnAPhoneTakesItsMovedOccurrenceOffThatPhone) {
  kit::writeText(base / "rules" / "Calendars" / "practice.vcs", Practice);
  sync("rules");
  sync("flat");
  movePracticeAnHourLater(*this, "20270119");
  sync("flat");
  sync("rules");
  ASSERT_EQ(files("rules").size(), 2U) << "the series and its moved occurrence";
  fs::remove(base / "rules" / "Calendars" / "practice.vcs");
  sync("rules");
  EXPECT_THAT(records("Event"), testing::IsEmpty());
  EXPECT_THAT(files("rules"), testing::IsEmpty());
  sync("flat");
  EXPECT_THAT(files("flat"), testing::IsEmpty());
  expectSettled();
}

// The phone with rules deletes the series that the computer gave another place, so the computer's edit sends it
// back; but the sync fails on its way, at whichever request. When the computer then deletes the series too, both
// sides agree and it stays deleted everywhere; when it does not, the series comes back to that phone as edited.
TEST_F(CalendarWholeSync, ASeriesDeletedOnBothSidesAroundAFailedSyncStaysDeleted) {
  for (const bool computerDeletes : {true, false})
    for (int failing = 1;; ++failing) {
      const std::string scenario = std::to_string(failing) + (computerDeletes ? ", deleted" : ", kept");
      SCOPED_TRACE(scenario);
      startAfresh(scenario);
      kit::writeText(base / "rules" / "Calendars" / "practice.vcs", Practice);
      sync("rules");
      sync("flat");
      const std::string series = records("Event").begin().key();
      edit({{series, {{"location", "Hall"}}}});
      fs::remove(base / "rules" / "Calendars" / "practice.vcs");
      const bool failedAtAll = syncFailingAt(*this, "rules", failing) == cli::Failed;
      if (computerDeletes && records("Event").contains(series)) edit({{series, nullptr}});
      sync("flat");
      sync("rules");
      sync("flat");
      if (computerDeletes) {
        EXPECT_THAT(records("Event"), testing::IsEmpty());
        EXPECT_THAT(files("flat"), testing::IsEmpty());
        EXPECT_THAT(files("rules"), testing::IsEmpty());
      } else {
        ASSERT_EQ(records("Event").size(), 1U) << records("Event").dump();
        EXPECT_EQ(files("flat").size(), 6U);
        ASSERT_EQ(files("rules").size(), 1U);
        EXPECT_THAT(files("rules").begin()->second, HasSubstr("LOCATION:Hall"));
      }
      expectSettled();
      if (!failedAtAll) break;  // Past the sync's last request.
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

// A phone that keeps its tasks apart from its events negotiates in two passes when it was reset, for both classes
// hold the calendar entity. A cut sync left the phone's name of a task unconfirmed; then the phone lost its change
// log, and its user renamed the task. The reset must still meet the task under its name, in both passes: it stays
// one task on either side.
TEST_F(CalendarWholeSync, ATaskOfAPhoneResetAfterACutSyncStaysOneWhenBothClassesNegotiate) {
  const fs::path phone = base / "split";
  makePhone(phone, phonePlist("split-2", 2, SeparateEventsAndTasks, std::string(EventsAndRules) + TasksAndDueDates),
            {"Calendars", "Tasks"});
  const auto task = [](const std::string& summary) {
    return vcalendar("BEGIN:VTODO\r\nSUMMARY:" + summary + "\r\nDUE:20270131T170000Z\r\nEND:VTODO\r\n");
  };
  kit::writeText(phone / "Tasks" / "1.vcs", task("Call Bob"));
  sync("split");
  edit({{"rent", {{"entity", "Task"}, {"summary", "Pay rent"}, {"calendar", {records("Calendar").begin().key()}}}}});
  cli::SyncRequest cut{phone, false, false, {}, true};
  cut.wrapTransport = [](SyncTransport& folder) {
    auto faulty = std::make_unique<phone::FaultyTransport>(folder);
    faulty->dropLinkAfterStoredObjects(1);
    return faulty;
  };
  std::ostringstream out, err;
  ASSERT_EQ(cli::sync(home, cut, out, err), cli::Failed);
  fs::remove_all(phone / ".changelog");
  int renamed = 0;
  for (auto [name, text] : objectFiles(phone / "Tasks"))
    if (const std::size_t at = text.find("Pay rent"); at != std::string::npos) {
      kit::writeText(phone / "Tasks" / name, text.replace(at, 8, "Pay the rent"));
      ++renamed;
    }
  ASSERT_EQ(renamed, 1);

  sync("split");
  // A phone that lost its log cannot tell its edits: what the computer holds wins, and the phone gets it back.
  std::multiset<std::string> onComputer;
  const json tasks = records("Task");
  for (const auto& [identifier, record] : tasks.items()) onComputer.insert(record.value("summary", ""));
  EXPECT_EQ(onComputer, (std::multiset<std::string>{"Call Bob", "Pay rent"}));
  const NameMap<std::string> onPhone = objectFiles(phone / "Tasks");
  EXPECT_EQ(onPhone.size(), 2U);
  EXPECT_EQ(std::count_if(onPhone.begin(), onPhone.end(),
                          [](const auto& file) { return file.second.find("SUMMARY:Pay rent\r") != std::string::npos; }),
            1);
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

// An event that reads as vCalendar but has no start cannot become an event: the command names its file, as it does
// a file that does not read at all, and takes in the rest.
TEST_F(CalendarWholeSync, AnEventWithoutAStartIsNamedUnreadable) {
  kit::writeText(base / "rules" / "Calendars" / "practice.vcs", Practice);
  kit::writeText(base / "rules" / "Calendars" / "nostart.vcs",
                 vcalendar("BEGIN:VEVENT\r\nSUMMARY:Someday\r\nEND:VEVENT\r\n"));
  kit::writeText(base / "rules" / "Calendars" / "garbled.vcs", "BEGIN:VCALENDAR\r\nnot a calendar\r\n");
  const json outcome = sync("rules");
  EXPECT_EQ(outcome["unreadable"], json::array({"Calendars/garbled.vcs", "Calendars/nostart.vcs"}));
  EXPECT_EQ(outcome["toComputer"]["Calendars"], counts(1, 0, 0));
}

// The phone's copy of a known event loses its start. It is named unreadable as long as it stays so, and what the
// computer and the other phone hold is the last copy that could be read: a slow sync, which deletes what the phone
// does not send, must not take it for gone. Mended, the event arrives as an edit.
TEST_F(CalendarWholeSync, AnEventThatLosesItsStartOnThePhoneKeepsItsLastGoodCopy) {
  const std::string dentist = "SUMMARY:Dentist\r\nDTSTART:20270106T100000Z\r\nDTEND:20270106T110000Z\r\n";
  kit::writeText(base / "rules" / "Calendars" / "dentist.vcs",
                 vcalendar("BEGIN:VEVENT\r\n" + dentist + "END:VEVENT\r\n"));
  sync("rules");
  sync("flat");
  const json computer = records();
  kit::writeText(base / "rules" / "Calendars" / "dentist.vcs",
                 vcalendar("BEGIN:VEVENT\r\nSUMMARY:Dentist\r\nDTEND:20270106T110000Z\r\nEND:VEVENT\r\n"));
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow" : "fast");
    const json outcome = sync("rules", slow);
    EXPECT_EQ(outcome["unreadable"], json::array({"Calendars/dentist.vcs"}));
    EXPECT_EQ(outcome["toComputer"]["Calendars"], Unchanged);
    EXPECT_EQ(outcome["toPhone"]["Calendars"], Unchanged);
    EXPECT_EQ(records(), computer);
  }
  EXPECT_EQ(sync("flat")["toPhone"]["Calendars"], Unchanged);
  ASSERT_EQ(files("flat").size(), 1U);

  kit::writeText(base / "rules" / "Calendars" / "dentist.vcs",
                 vcalendar("BEGIN:VEVENT\r\nSUMMARY:Dentist at 10\r\nDTSTART:20270106T100000Z\r\n"
                           "DTEND:20270106T110000Z\r\nEND:VEVENT\r\n"));
  EXPECT_EQ(sync("rules")["toComputer"]["Calendars"], counts(0, 1, 0));
  EXPECT_EQ(sync("flat")["toPhone"]["Calendars"], counts(0, 1, 0));
  EXPECT_THAT(files("flat").begin()->second, HasSubstr("SUMMARY:Dentist at 10"));
}

// The settings may name, by its shared identifier, the calendar that takes the phone's new events before the phone
// has ever held it: the computer's calendar of that identifier takes them, and an identifier that names none has
// them go to a calendar of the phone's own.
TEST_F(CalendarWholeSync, NewEventsGoToTheCalendarTheSettingsName) {
  const struct {
    const char* uid;
    const char* title;
  } cases[] = {{"uid-work", "Work"}, {"uid-gone", "Phone Calendar"}};
  for (const auto& [uid, title] : cases) {
    SCOPED_TRACE(uid);
    startAfresh(uid);
    edit({{"work", {{"entity", "Calendar"}, {"title", "Work"}, {GlobalIdentifierKey, "uid-work"}}}});
    kit::writeText(base / "rules" / "Calendars" / "dentist.vcs",
                   vcalendar("BEGIN:VEVENT\r\nSUMMARY:Dentist\r\nDTSTART:20270112T093000Z\r\n"
                             "DTEND:20270112T101500Z\r\nEND:VEVENT\r\n"));
    sync("rules", false, {std::string("fatherCalendarKey=") + uid});
    const json events = records("Event");
    ASSERT_EQ(events.size(), 1U);
    const json calendars = records("Calendar");
    const json calendar = calendars.at(events.begin().value()["calendar"][0].get<std::string>());
    EXPECT_EQ(calendar["title"], title);
    EXPECT_EQ(calendars.size(), std::string(title) == "Work" ? 1U : 2U) << calendars.dump();
  }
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

// A sync of the phone whose link goes down once the phone has stored one object, with that object's answer.
void syncLosingTheFirstAnswer(CalendarWholeSync& t, const char* phone) {
  cli::SyncRequest dropping{t.base / phone};
  dropping.wrapTransport = [](SyncTransport& folder) {
    auto faulty = std::make_unique<phone::FaultyTransport>(folder);
    faulty->dropLinkAfterStoredObjects(1, true);
    return faulty;
  };
  std::ostringstream out, err;
  ASSERT_EQ(cli::sync(t.home, dropping, out, err), cli::Failed) << out.str();
}

// The phone stores an event from the computer, and its answer goes down with the link: nobody learns the key it
// stored the event under. Edited on the computer since, the event no longer meets the phone's copy by name; it meets
// it by what the phone was sent. A series that the phone holds with its rule is met the same way, and its tracker
// takes the phone's key, in the phone's first sync as in a later one.
// The computer's event whose phone copy loses its answer: single on the phone without rules, weekly on the one with,
// in that phone's first sync or a later one.
struct LostAnswerCase {
  const char* what;
  const char* phone;
  bool syncedBefore;
  json event;
};

std::vector<LostAnswerCase> lostAnswerCases() {
  const json dentist = json::parse(R"({
    "work": {"entity": "Calendar", "title": "Work"},
    "dentist": {"entity": "Event", "summary": "Dentist", "location": "Town", "calendar": ["work"],
                "startDate": "2027-01-12T09:30:00+00:00[UTC]", "endDate": "2027-01-12T10:15:00+00:00[UTC]"}})");
  json series = dentist;
  series["dentist"]["recurrences"] = {"rule"};
  series["rule"] = {{"entity", "Recurrence"}, {"frequency", "weekly"}, {"interval", 1}, {"count", 3}};
  return {{"single event", "flat", false, dentist},
          {"series, first sync", "rules", false, series},
          {"series, later sync", "rules", true, series}};
}

TEST_F(CalendarWholeSync, AnEventStoredAsItsAnswerIsLostAndEditedOnTheComputerStaysOne) {
  for (const auto& [what, phone, syncedBefore, event] : lostAnswerCases()) {
    SCOPED_TRACE(what);
    startAfresh(what);
    if (syncedBefore) sync(phone);
    edit(event);
    ASSERT_NO_FATAL_FAILURE(syncLosingTheFirstAnswer(*this, phone));
    ASSERT_EQ(files(phone).size(), 1U) << "the phone stored the event";
    edit({{"dentist", {{"summary", "Orthodontist"}}}});

    sync(phone);
    EXPECT_EQ(records("Event").size(), 1U) << records("Event").dump();
    EXPECT_EQ(records("Recurrence").size(), event.contains("rule") ? 1U : 0U);
    ASSERT_EQ(files(phone).size(), 1U) << "the stored copy is the event, not a new one";
    EXPECT_THAT(files(phone).begin()->second, HasSubstr("SUMMARY:Orthodontist")) << "and it got the edit";
    sync(std::string_view(phone) == "flat" ? "rules" : "flat");
    expectSettled();
  }
}

// The same lost answer, but the computer deletes the event before the next sync, which is slow as after any failed
// one. The deletion wins, as it does when the answer arrived: the phone's copy goes, and the event does not come back.
TEST_F(CalendarWholeSync, AnEventStoredAsItsAnswerIsLostAndDeletedOnTheComputerStaysDeleted) {
  for (const auto& [what, phone, syncedBefore, event] : lostAnswerCases()) {
    SCOPED_TRACE(what);
    startAfresh(what);
    if (syncedBefore) sync(phone);
    edit(event);
    ASSERT_NO_FATAL_FAILURE(syncLosingTheFirstAnswer(*this, phone));
    ASSERT_EQ(files(phone).size(), 1U) << "the phone stored the event";
    edit({{"dentist", nullptr}});

    sync(phone);
    EXPECT_TRUE(records("Event").empty()) << records("Event").dump();
    EXPECT_TRUE(files(phone).empty());
    expectSettled();
  }
}

// The phone without rules stores one occurrence of a series and its answer goes down with the link. The computer
// changes the series before the next sync, so the stored copy no longer is an occurrence of it: it must still be
// taken for the one that was sent, and be brought up to date, not come back as an event of its own.
TEST_F(CalendarWholeSync, AnOccurrenceStoredAsItsAnswerIsLostStaysPartOfItsChangedSeries) {
  const json series = json::parse(R"({
    "work": {"entity": "Calendar", "title": "Work"},
    "choir": {"entity": "Event", "summary": "Choir", "location": "Hall", "calendar": ["work"],
              "recurrences": ["rule"],
              "startDate": "2027-01-12T17:00:00+00:00[UTC]", "endDate": "2027-01-12T18:00:00+00:00[UTC]"},
    "rule": {"entity": "Recurrence", "frequency": "weekly", "interval": 1, "count": 3}})");
  const struct {
    const char* what;
    json change;
    const char* expected;
  } cases[] = {
      {"moved an hour later",
       {{"choir", {{"startDate", "2027-01-12T18:00:00+00:00[UTC]"}, {"endDate", "2027-01-12T19:00:00+00:00[UTC]"}}}},
       "T180000\r\nDTEND"},
      {"renamed", {{"choir", {{"summary", "Choir rehearsal"}}}}, "SUMMARY:Choir rehearsal"},
  };
  for (const auto& [what, change, expected] : cases) {
    SCOPED_TRACE(what);
    startAfresh(what);
    edit(series);
    ASSERT_NO_FATAL_FAILURE(syncLosingTheFirstAnswer(*this, "flat"));
    ASSERT_EQ(files("flat").size(), 1U) << "the phone stored one occurrence";
    edit(change);

    sync("flat");
    EXPECT_EQ(records("Event").size(), 1U) << records("Event").dump();
    EXPECT_EQ(records("Recurrence").size(), 1U);
    EXPECT_EQ(files("flat").size(), 3U) << "one file per occurrence, the stored one among them";
    for (const auto& [name, text] : files("flat")) EXPECT_THAT(text, HasSubstr(expected)) << name;
    sync("rules");
    expectSettled();
  }
}

// The phone without rules loses its change log, and the sync that would reset it fails on its way, at whichever
// request: the computer still counts the phone as reset and has forgotten what it held, while the conduit still
// knows the series it expanded there. A later slow sync must find every occurrence the phone holds as one of the
// series, so that the computer's edit reaches each of them, and none comes back to the computer as an event of its
// own.
TEST_F(CalendarWholeSync, AnExpandedSeriesStaysWholeAfterAResetThatFailed) {
  for (int failing = 1; failing <= 5; ++failing) {
    SCOPED_TRACE(failing);
    startAfresh("failing " + std::to_string(failing));
    kit::writeText(base / "rules" / "Calendars" / "practice.vcs", Practice);
    sync("rules");
    sync("flat");
    ASSERT_EQ(files("flat").size(), 6U);
    fs::remove_all(base / "flat" / ".changelog");
    ASSERT_EQ(syncFailingAt(*this, "flat", failing), cli::Failed);
    sync("flat");
    edit({{records("Event").begin().key(), {{"summary", "Swim"}}}});
    sync("flat", true);
    EXPECT_EQ(records("Event").size(), 1U) << records("Event").dump();
    EXPECT_EQ(files("flat").size(), 6U);
    for (const auto& [name, text] : files("flat")) EXPECT_THAT(text, HasSubstr("SUMMARY:Swim")) << name;
    sync("rules");
    EXPECT_THAT(files("rules").at("practice.vcs"), HasSubstr("SUMMARY:Swim"));
    expectSettled();
  }
}

}  // namespace
}  // namespace conduit::wholesync
