// Whole calendar syncs that take a series through each of its states: held by a phone with its rule, held by another
// as single occurrences, changed on the computer or on either phone. Every step is a run of the command of its own,
// so what the conduit remembers of the series is written at the end of one run and read back at the start of the next.

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/phone/FaultyTransport.h"
#include "sync/CalendarWholeSync.h"

namespace conduit::wholesync {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A weekly practice on Tuesdays at 19:30 GMT, six times from 5 January.
json practice(bool readOnlyCalendar) {
  json records = json::parse(R"({
    "work": {"entity": "Calendar", "title": "Work"},
    "practice": {"entity": "Event", "summary": "Practice", "calendar": ["work"],
                 "startDate": "2027-01-05T19:30:00+00:00[UTC]", "endDate": "2027-01-05T21:00:00+00:00[UTC]",
                 "recurrences": ["practice-rule"]},
    "practice-rule": {"entity": "Recurrence", "frequency": "weekly", "interval": 1, "count": 6}})");
  records["work"]["readOnly"] = readOnlyCalendar;
  return records;
}

class CalendarTrackerSync : public CalendarWholeSync {
 public:
  // The computer's series reaches the phone with rules as itself, and the other one as its six occurrences.
  void putPracticeOnBothPhones(bool readOnlyCalendar) {
    edit(practice(readOnlyCalendar));
    sync("rules");
    sync("flat");
    ASSERT_EQ(files("rules").size(), 1U);
    ASSERT_THAT(files("rules").begin()->second, HasSubstr("RRULE:W1 #6"));
    ASSERT_EQ(files("flat").size(), 6U);
  }
  // The phone without rules learns to keep places, and gets the series, in the gym, as its six occurrences.
  void putPracticeInTheGymOnAPhoneWithPlaces() {
    std::string flatWithPlaces = FlatPhone;
    const std::string summary = "<string>summary</string>";
    flatWithPlaces.insert(flatWithPlaces.find(summary) + summary.size(), "<string>location</string>");
    kit::writeText(base / "flat" / "phone.plist", flatWithPlaces);
    json records = practice(false);
    records["practice"]["location"] = "Gym";
    edit(records);
    sync("flat");
  }
  // A change made in one place reaches both phones, whichever it was made on.
  void carryEverywhere() {
    for (const char* phone : {"flat", "rules", "flat"}) outcomes.emplace_back(phone, sync(phone));
  }
  void replaceInFile(const char* phone, const std::string& name, std::string_view from, std::string_view to) {
    std::string text = files(phone).at(name);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << text;
    text.replace(at, from.size(), to);
    kit::writeText(base / phone / "Calendars" / name, text);
  }
  void removeFile(const char* phone, const std::string& name) { fs::remove(base / phone / "Calendars" / name); }
  // A run whose link drops once the phone stored `count` objects; with `loseLastAnswer` the last one's answer goes
  // down with it. Whether the run failed, as it must.
  bool syncCutAfterStoredObjects(const char* phone, int count, bool loseLastAnswer = false) {
    cli::SyncRequest cut{base / phone, false, false, {}, true, [=](SyncTransport& folder) {
                           auto faulty = std::make_unique<phone::FaultyTransport>(folder);
                           faulty->dropLinkAfterStoredObjects(count, loseLastAnswer);
                           return faulty;
                         }};
    std::ostringstream out, err;
    const int status = cli::sync(home, cut, out, err);
    EXPECT_EQ(status, cli::Failed) << out.str();
    return status == cli::Failed;
  }

  json events() { return records("Event"); }
  json master() {
    for (const json& event : events())
      if (event.contains("recurrences") && !event["recurrences"].empty()) return event;
    return json::object();
  }
  // The phone's files, each reduced to its start.
  std::vector<std::string> startsOn(const char* phone) {
    std::vector<std::string> starts;
    for (const auto& [name, text] : files(phone)) {
      const std::size_t at = text.find("DTSTART:");
      starts.push_back(at == std::string::npos ? std::string() : text.substr(at + 8, text.find("\r\n", at) - at - 8));
    }
    std::sort(starts.begin(), starts.end());
    return starts;
  }
  // Some run of the phone since the series was put on it warned of the text.
  void expectWarning(const char* phone, std::string_view text) {
    std::string warnings;
    for (const auto& [synced, outcome] : outcomes)
      if (synced == phone && outcome["warnings"].is_string()) warnings += outcome["warnings"].get<std::string>();
    EXPECT_THAT(warnings, HasSubstr(text));
  }

  std::vector<std::pair<std::string, json>> outcomes;
};

const std::vector<std::string> PracticeTuesdays = {"20270105T193000", "20270112T193000", "20270119T193000",
                                                   "20270126T193000", "20270202T193000", "20270209T193000"};

std::vector<std::string> withZ(std::vector<std::string> starts) {
  for (std::string& start : starts) start += "Z";
  return starts;
}

struct Transition {
  const char* what;
  bool readOnlyCalendar;
  std::function<void(CalendarTrackerSync&)> act;
  std::function<void(CalendarTrackerSync&)> expect;
};

TEST_F(CalendarTrackerSync, ASeriesGoesThroughEveryStateAcrossRuns) {
  const std::vector<Transition> transitions = {
      {"the computer renames the series", false,
       [](CalendarTrackerSync& t) {
         t.edit({{"practice", {{"summary", "Band practice"}}}});
       },
       [](CalendarTrackerSync& t) {
         for (const char* phone : {"flat", "rules"})
           for (const auto& [name, text] : t.files(phone)) EXPECT_THAT(text, HasSubstr("SUMMARY:Band practice"));
         EXPECT_EQ(t.startsOn("flat"), PracticeTuesdays);
       }},
      {"the computer excepts a day", false,
       [](CalendarTrackerSync& t) {
         t.edit({{"practice", {{"exceptionDates", {"2027-01-19T19:30:00+00:00[UTC]"}}}}});
       },
       [](CalendarTrackerSync& t) {
         std::vector<std::string> kept = PracticeTuesdays;
         kept.erase(kept.begin() + 2);
         EXPECT_EQ(t.startsOn("flat"), kept);
         EXPECT_THAT(t.files("rules").begin()->second, HasSubstr("EXDATE:20270119"));
       }},
      {"the computer makes the series daily, which the phone with rules cannot hold", false,
       [](CalendarTrackerSync& t) {
         t.edit({{"practice-rule", {{"frequency", "daily"}}}});
       },
       [](CalendarTrackerSync& t) {
         const std::vector<std::string> days = {"20270105T193000", "20270106T193000", "20270107T193000",
                                                "20270108T193000", "20270109T193000", "20270110T193000"};
         EXPECT_EQ(t.startsOn("flat"), days);
         EXPECT_EQ(t.startsOn("rules"), withZ(days)) << "its master left and its occurrences came";
         for (const auto& [name, text] : t.files("rules")) EXPECT_THAT(text, Not(HasSubstr("RRULE")));
         EXPECT_EQ(t.events().size(), 1U);
       }},
      {"the series becomes daily and then weekly again", false,
       [](CalendarTrackerSync& t) {
         t.edit({{"practice-rule", {{"frequency", "daily"}}}});
         t.carryEverywhere();
         t.edit({{"practice-rule", {{"frequency", "weekly"}}}});
       },
       [](CalendarTrackerSync& t) {
         ASSERT_EQ(t.files("rules").size(), 1U) << "the occurrences left and the master came back";
         EXPECT_THAT(t.files("rules").begin()->second, HasSubstr("RRULE:W1 #6"));
         EXPECT_EQ(t.startsOn("flat"), PracticeTuesdays);
       }},
      {"the computer ends the series", false,
       [](CalendarTrackerSync& t) {
         t.edit({{"practice", {{"recurrences", json::array()}}}, {"practice-rule", nullptr}});
       },
       [](CalendarTrackerSync& t) {
         for (const char* phone : {"flat", "rules"}) {
           ASSERT_EQ(t.files(phone).size(), 1U) << phone;
           EXPECT_THAT(t.files(phone).begin()->second, Not(HasSubstr("RRULE"))) << phone;
         }
         EXPECT_EQ(t.startsOn("flat"), std::vector<std::string>{PracticeTuesdays.front()});
       }},
      {"the computer deletes the series", false,
       [](CalendarTrackerSync& t) {
         t.edit({{"practice", nullptr}});
       },
       [](CalendarTrackerSync& t) {
         EXPECT_TRUE(t.files("flat").empty());
         EXPECT_TRUE(t.files("rules").empty());
         EXPECT_TRUE(t.events().empty());
       }},
      {"the computer deletes the series while the phone without rules deletes an occurrence and moves another", false,
       [](CalendarTrackerSync& t) {
         t.removeFile("flat", t.fileHolding("flat", "DTSTART:20270112T193000"));
         t.replaceInFile("flat", t.fileHolding("flat", "DTSTART:20270119T193000"), "T193000", "T203000");
         t.edit({{"practice", nullptr}});
       },
       [](CalendarTrackerSync& t) {
         const json events = t.events();
         ASSERT_EQ(events.size(), 1U) << "the series stays deleted: " << events.dump();
         const json& moved = events.begin().value();
         EXPECT_EQ(moved["startDate"], "2027-01-19T20:30:00+00:00[UTC]");
         EXPECT_FALSE(moved.contains("recurrences") || moved.contains("mainEvent")) << moved.dump();
         EXPECT_EQ(t.startsOn("flat"), std::vector<std::string>{"20270119T203000"});
         EXPECT_EQ(t.startsOn("rules"), std::vector<std::string>{"20270119T203000Z"});
       }},
      {"the phone with rules renames the series", false,
       [](CalendarTrackerSync& t) {
         t.replaceInFile("rules", t.files("rules").begin()->first, "SUMMARY:Practice", "SUMMARY:Choir");
       },
       [](CalendarTrackerSync& t) {
         EXPECT_EQ(t.master()["summary"], "Choir");
         for (const auto& [name, text] : t.files("flat")) EXPECT_THAT(text, HasSubstr("SUMMARY:Choir"));
       }},
      {"the phone with rules deletes the series", false,
       [](CalendarTrackerSync& t) { t.removeFile("rules", t.files("rules").begin()->first); },
       [](CalendarTrackerSync& t) {
         EXPECT_TRUE(t.events().empty());
         EXPECT_TRUE(t.files("flat").empty());
       }},
      {"an occurrence is moved and then deleted", false,
       [](CalendarTrackerSync& t) {
         const std::string name = t.fileHolding("flat", "DTSTART:20270112T193000");
         t.replaceInFile("flat", name, "SUMMARY:Practice", "SUMMARY:Practice at the hall");
         t.carryEverywhere();
         ASSERT_EQ(t.events().size(), 2U) << "the occurrence became a detached event";
         t.removeFile("flat", name);
       },
       [](CalendarTrackerSync& t) {
         EXPECT_EQ(t.events().size(), 1U) << "the detached event went with the phone's file";
         EXPECT_THAT(t.files("rules").begin()->second, HasSubstr("EXDATE:20270112"));
         EXPECT_EQ(t.files("flat").size(), 5U);
       }},
      {"an occurrence is made a series of its own", false,
       [](CalendarTrackerSync& t) {
         const std::string name = t.fileHolding("flat", "DTSTART:20270202T193000");
         t.replaceInFile("flat", name, "SUMMARY:Practice", "SUMMARY:Extra practice\r\nRRULE:W1 #2");
       },
       [](CalendarTrackerSync& t) {
         EXPECT_EQ(t.events().size(), 2U);
         for (const json& event : t.events()) EXPECT_EQ(event["calendar"].size(), 1U) << event.dump();
         EXPECT_THAT(t.files("rules").at(t.fileHolding("rules", "SUMMARY:Practice")), HasSubstr("EXDATE:20270202"));
         EXPECT_THAT(t.files("rules").at(t.fileHolding("rules", "SUMMARY:Extra practice")), HasSubstr("RRULE:W1"));
       }},
      {"the phone without rules, in a slow sync, no longer holds an occurrence", false,
       [](CalendarTrackerSync& t) {
         t.removeFile("flat", t.fileHolding("flat", "DTSTART:20270126T193000"));
         t.sync("flat", true);
       },
       [](CalendarTrackerSync& t) {
         EXPECT_THAT(t.files("rules").begin()->second, HasSubstr("EXDATE:20270126"));
         EXPECT_EQ(t.files("flat").size(), 5U);
       }},
      {"the window moves two weeks on", false,
       [](CalendarTrackerSync& t) { t.sync("flat", false, {"AnchorDate=2027-01-17"}); },
       [](CalendarTrackerSync& t) {
         EXPECT_EQ(t.startsOn("flat"), std::vector<std::string>(PracticeTuesdays.begin() + 2, PracticeTuesdays.end()));
         EXPECT_EQ(t.files("rules").size(), 1U);
       }},
      {"the phones move to New York", false,
       [](CalendarTrackerSync&) { TimeZone::overrideSystem(*TimeZone::named("America/New_York")); },
       [](CalendarTrackerSync& t) {
         EXPECT_EQ(t.startsOn("flat").front(), "20270105T143000") << "the phone's clock shows the new zone";
         EXPECT_EQ(t.files("flat").size(), 6U);
         EXPECT_EQ(t.events().size(), 1U);
         EXPECT_EQ(t.master()["startDate"], "2027-01-05T19:30:00+00:00[UTC]");
       }},
      {"the phone without rules stops syncing alarms", false,
       [](CalendarTrackerSync& t) {
         t.edit({{"practice", {{"displayAlarms", {"practice-alarm"}}}},
                 {"practice-alarm", {{"entity", "DisplayAlarm"}, {"triggerduration", -3600}}}});
         t.carryEverywhere();
         for (const auto& [name, text] : t.files("flat")) EXPECT_THAT(text, HasSubstr("DALARM:"));
         t.sync("flat", false, {"SyncAlarm=false"});
       },
       [](CalendarTrackerSync& t) {
         for (const auto& [name, text] : t.files("flat")) EXPECT_THAT(text, Not(HasSubstr("DALARM")));
         EXPECT_EQ(t.records("DisplayAlarm").size(), 1U) << "the computer keeps its reminder";
       }},
      {"the phone without rules has room for two occurrences only, then for all", false,
       [](CalendarTrackerSync& t) {
         t.edit({{"concert",
                  {{"entity", "Event"},
                   {"summary", "Concert rehearsal"},
                   {"calendar", {"work"}},
                   {"startDate", "2027-01-07T18:00:00+00:00[UTC]"},
                   {"endDate", "2027-01-07T20:00:00+00:00[UTC]"},
                   {"recurrences", {"concert-rule"}}}},
                 {"concert-rule", {{"entity", "Recurrence"}, {"frequency", "weekly"}, {"interval", 1}, {"count", 4}}}});
         const json full = t.sync("flat", false, {}, [](SyncTransport& folder) {
           auto faulty = std::make_unique<phone::FaultyTransport>(folder);
           faulty->setFreeMemory(2);
           return faulty;
         });
         EXPECT_TRUE(full["warnings"].is_string()) << full.dump();
         EXPECT_EQ(t.files("flat").size(), 8U);
       },
       [](CalendarTrackerSync& t) {
         EXPECT_EQ(t.files("flat").size(), 10U) << "what found no room went at the next sync";
         for (const char* day : {"20270107T180000", "20270114T180000", "20270121T180000", "20270128T180000"})
           t.fileHolding("flat", std::string("DTSTART:") + day);
       }},
      {"an occurrence in a read-only calendar is changed on the phone", true,
       [](CalendarTrackerSync& t) {
         t.replaceInFile("flat", t.fileHolding("flat", "DTSTART:20270112T193000"), "SUMMARY:Practice",
                         "SUMMARY:Skipped");
       },
       [](CalendarTrackerSync& t) {
         t.expectWarning("flat", "read only calendar");
         EXPECT_EQ(t.startsOn("flat"), PracticeTuesdays);
         for (const auto& [name, text] : t.files("flat")) EXPECT_THAT(text, HasSubstr("SUMMARY:Practice\r\n"));
         EXPECT_EQ(t.events().size(), 1U);
         EXPECT_EQ(t.master()["summary"], "Practice");
       }},
      {"a series in a read-only calendar is changed on the phone with rules", true,
       [](CalendarTrackerSync& t) {
         t.replaceInFile("rules", t.files("rules").begin()->first, "SUMMARY:Practice", "SUMMARY:Skipped");
       },
       [](CalendarTrackerSync& t) {
         t.expectWarning("rules", "read only calendar");
         ASSERT_EQ(t.files("rules").size(), 1U);
         EXPECT_THAT(t.files("rules").begin()->second, HasSubstr("SUMMARY:Practice\r\n"));
         EXPECT_EQ(t.master()["summary"], "Practice");
       }},
  };
  for (const Transition& transition : transitions) {
    SCOPED_TRACE(transition.what);
    startAfresh(transition.what);
    outcomes.clear();
    TimeZone::overrideSystem(*TimeZone::named("UTC"));
    putPracticeOnBothPhones(transition.readOnlyCalendar);
    transition.act(*this);
    carryEverywhere();
    transition.expect(*this);
    expectSettled();
  }
}

// A single event that both phones hold becomes a series on the computer: the phone with rules gets the series in its
// place, and the other one its occurrences in place of the single event.
TEST_F(CalendarTrackerSync, ASingleEventOnThePhonesBecomesASeries) {
  kit::writeText(base / "flat" / "Calendars" / "lunch.vcs",
                 vcalendar("BEGIN:VEVENT\r\nSUMMARY:Lunch\r\nDTSTART:20270106T120000\r\nDTEND:20270106T130000\r\n"
                           "END:VEVENT\r\n"));
  sync("flat");
  sync("rules");
  ASSERT_EQ(events().size(), 1U);
  const std::string lunch = events().begin().key();
  edit({{lunch, {{"recurrences", {"lunch-rule"}}}},
        {"lunch-rule", {{"entity", "Recurrence"}, {"frequency", "weekly"}, {"interval", 1}, {"count", 3}}}});
  carryEverywhere();
  EXPECT_EQ(startsOn("flat"), (std::vector<std::string>{"20270106T120000", "20270113T120000", "20270120T120000"}));
  EXPECT_FALSE(fs::exists(base / "flat" / "Calendars" / "lunch.vcs")) << "the single event made way for the series";
  ASSERT_EQ(files("rules").size(), 1U);
  EXPECT_THAT(files("rules").begin()->second, HasSubstr("RRULE:W1"));
  EXPECT_EQ(events().size(), 1U);
  expectSettled();
}

// A full send brings every occurrence back from the phone without rules. One the user gave another place there is
// the user's edit, and becomes an occurrence of its own; those the phone holds as it got them change nothing.
TEST_F(CalendarTrackerSync, AnOccurrenceGivenAnotherPlaceOnThePhoneOutlivesAFullSend) {
  putPracticeInTheGymOnAPhoneWithPlaces();
  const std::string second = fileHolding("flat", "DTSTART:20270112T193000");
  replaceInFile("flat", second, "LOCATION:Gym", "LOCATION:Pool");

  sync("flat", true);
  std::vector<json> detached;
  for (const json& event : events())
    if (event.contains("mainEvent") && !event["mainEvent"].empty()) detached.push_back(event);
  ASSERT_EQ(detached.size(), 1U) << events().dump();
  EXPECT_EQ(detached[0]["location"], "Pool");
  EXPECT_EQ(detached[0]["startDate"], "2027-01-12T19:30:00+00:00[UTC]");
  EXPECT_EQ(master()["location"], "Gym");
  EXPECT_EQ(startsOn("flat"), PracticeTuesdays);
  EXPECT_THAT(files("flat").at(fileHolding("flat", "DTSTART:20270112T193000")), HasSubstr("LOCATION:Pool"));
}

// The computer gives the series another place; the phone stores the first occurrence it is sent, but the answer
// is lost with the link, and the user then gives that occurrence a place of its own. The user's place is an edit,
// not a copy from before the unanswered change: it reaches the computer and stays on the phone.
TEST_F(CalendarTrackerSync, AnOccurrenceGivenAnotherPlaceAfterAChangeItNeverAnsweredReachesTheComputer) {
  putPracticeInTheGymOnAPhoneWithPlaces();
  edit({{"practice", {{"location", "Hall"}}}});
  ASSERT_TRUE(syncCutAfterStoredObjects("flat", 1, true));
  const std::string stored = fileHolding("flat", "LOCATION:Hall");
  replaceInFile("flat", stored, "LOCATION:Hall", "LOCATION:Pool");

  sync("flat");
  std::vector<json> detached;
  for (const json& event : events())
    if (event.contains("mainEvent")) detached.push_back(event);
  ASSERT_EQ(detached.size(), 1U) << events().dump();
  EXPECT_EQ(detached[0]["location"], "Pool");
  EXPECT_EQ(master()["location"], "Hall");
  for (const auto& [name, text] : files("flat"))
    EXPECT_THAT(text, HasSubstr(name == stored ? "LOCATION:Pool" : "LOCATION:Hall")) << name;
}

// The computer lengthens the series, and the sync that carries it drops the link before the phone stored anything.
// The occurrences the phone still holds are its copies from before, not six edits: the next sync replaces them.
TEST_F(CalendarTrackerSync, AnOccurrenceTheLongerSeriesNeverReachedIsReplacedNotDetached) {
  putPracticeOnBothPhones(false);
  edit({{"practice", {{"endDate", "2027-01-05T22:00:00+00:00[UTC]"}}}});
  ASSERT_TRUE(syncCutAfterStoredObjects("flat", 0));
  for (const auto& [name, text] : files("flat")) ASSERT_THAT(text, HasSubstr("T210000")) << "nothing reached the phone";

  sync("flat");
  for (const json& event : events()) EXPECT_FALSE(event.contains("mainEvent")) << event.dump();
  EXPECT_EQ(startsOn("flat"), PracticeTuesdays);
  for (const auto& [name, text] : files("flat")) EXPECT_THAT(text, HasSubstr("T220000")) << name;
  EXPECT_EQ(master()["endDate"], "2027-01-05T22:00:00+00:00[UTC]");
}

// The computer moves the series' start past its end. A phone reads an end before the start as the start, so that is
// how both phones get it: what comes back from either one, sent again after a cut whose last answer was lost or in a
// full send, is then what they were sent, and no occurrence looks edited nor comes back as an event of its own. The
// computer keeps its own end.
TEST_F(CalendarTrackerSync, ASeriesWhoseStartMovesPastItsEndIsHeldOnceAndKeepsItsEnd) {
  putPracticeOnBothPhones(false);
  edit({{"practice", {{"startDate", "2027-01-05T21:30:00+00:00[UTC]"}}}});
  ASSERT_TRUE(syncCutAfterStoredObjects("flat", 6, true));
  carryEverywhere();

  ASSERT_EQ(events().size(), 1U) << events().dump();
  EXPECT_EQ(master()["startDate"], "2027-01-05T21:30:00+00:00[UTC]");
  EXPECT_EQ(master()["endDate"], "2027-01-05T21:00:00+00:00[UTC]");
  std::vector<std::string> starts = PracticeTuesdays;
  for (std::string& start : starts) start.replace(9, 4, "2130");
  EXPECT_EQ(startsOn("flat"), starts);
  for (const auto& [name, text] : files("flat")) {
    const std::size_t at = text.find("DTSTART:");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_THAT(text, HasSubstr("DTEND:" + text.substr(at + 8, 15))) << name;
  }
  ASSERT_EQ(files("rules").size(), 1U);
  EXPECT_THAT(files("rules").begin()->second, HasSubstr("DTEND:20270105T213000Z"));
  expectSettled();
}

CalendarWholeSync::Wrap refusing(const std::string& identifier) {
  return [identifier](SyncTransport& folder) {
    auto faulty = std::make_unique<phone::FaultyTransport>(folder);
    faulty->refuseObjects({identifier});
    return faulty;
  };
}

// The phone with rules turns the series away, in its own words, when it first gets it or when it gets it in place of
// the occurrences it held. Nothing of the series stays behind to be expanded in its place when the window moves, and
// the series reaches the phone once the phone takes it.
TEST_F(CalendarTrackerSync, ASeriesThePhoneRefusesLeavesNothingBehindAndComesAgain) {
  const struct {
    const char* what;
    const char* frequencyFirst;  // The phone can hold weekly rules, not daily ones.
  } cases[] = {{"the series is new to the phone", "weekly"}, {"the series replaces its occurrences", "daily"}};
  for (const auto& [what, frequencyFirst] : cases) {
    SCOPED_TRACE(what);
    startAfresh(what);
    json series = practice(false);
    series["practice-rule"]["frequency"] = frequencyFirst;
    edit(series);
    if (std::string_view(frequencyFirst) != "weekly") {
      sync("rules");
      ASSERT_EQ(files("rules").size(), 6U);
      edit({{"practice-rule", {{"frequency", "weekly"}}}});
    }
    const json refused = sync("rules", false, {}, refusing("corlane-practice"));
    ASSERT_TRUE(refused["warnings"].is_string()) << refused.dump();
    EXPECT_THAT(refused["warnings"].get<std::string>(), HasSubstr("the phone refused the object"));
    EXPECT_THAT(refused["warnings"].get<std::string>(), Not(HasSubstr("5000")));
    EXPECT_TRUE(files("rules").empty());

    sync("rules", false, {"AnchorDate=2027-01-10"}, refusing("corlane-practice"));
    EXPECT_TRUE(files("rules").empty()) << "no occurrence stands in for the refused series";

    sync("rules", false, {"AnchorDate=2027-01-03"});
    ASSERT_EQ(files("rules").size(), 1U);
    EXPECT_THAT(files("rules").begin()->second, HasSubstr("RRULE:W1 #6"));
    EXPECT_EQ(events().size(), 1U);
    sync("flat");
    expectSettled();
  }
}

// Phones keep exception dates as days, at noon. Far from GMT, noon GMT of the event's own day is another day on the
// clocks of its zone and the phone's, and the day must still be the one excepted, whichever phone excepts it.
TEST_F(CalendarTrackerSync, ExceptedDaysKeepTheirDayFarFromGMT) {
  const struct {
    const char* zone;
    const char* start;  // Tuesdays or Wednesdays at 09:30 in the zone, that is Tuesdays at 19:30 or 20:30 GMT.
    const char* secondOnFlat;
    const char* secondOnComputer;
    const char* exceptedByThePhone;   // What the phone with rules writes when its user excepts the second occurrence.
    const char* exceptedForThePhone;  // What it gets when the other phone deletes it.
  } zones[] = {
      {"Pacific/Kiritimati", "2027-01-06T09:30:00+14:00[Pacific/Kiritimati]", "20270113T093000",
       "2027-01-13T09:30:00+14:00[Pacific/Kiritimati]", "EXDATE:20270112T193000Z", "EXDATE:20270112T220000Z"},
      {"Pacific/Pago_Pago", "2027-01-05T09:30:00-11:00[Pacific/Pago_Pago]", "20270112T093000",
       "2027-01-12T09:30:00-11:00[Pacific/Pago_Pago]", "EXDATE:20270112T203000Z", "EXDATE:20270112T120000Z"},
  };
  for (const auto& [zone, start, secondOnFlat, secondOnComputer, exceptedByThePhone, exceptedForThePhone] : zones)
    for (const bool onRules : {false, true}) {
      SCOPED_TRACE(std::string(zone) + (onRules ? ", excepted on the phone with rules" : ", deleted on the other"));
      startAfresh(std::string(zone) + (onRules ? " rules" : " flat"));
      TimeZone::overrideSystem(*TimeZone::named(zone));
      json series = practice(false);
      series["practice"]["startDate"] = start;
      series["practice"]["endDate"] = std::string(start).replace(11, 5, "10:30");
      edit(series);
      sync("rules");
      sync("flat");
      ASSERT_EQ(files("flat").size(), 6U);
      if (onRules) {
        replaceInFile("rules", files("rules").begin()->first, "RRULE:", std::string(exceptedByThePhone) + "\r\nRRULE:");
      } else {
        removeFile("flat", fileHolding("flat", std::string("DTSTART:") + secondOnFlat));
        sync("flat");
        sync("rules");
        EXPECT_THAT(files("rules").begin()->second, HasSubstr(std::string(exceptedForThePhone) + "\r\n"));
      }
      carryEverywhere();
      EXPECT_EQ(files("flat").size(), 5U);
      for (const auto& [name, text] : files("flat")) EXPECT_THAT(text, Not(HasSubstr(secondOnFlat)));
      EXPECT_EQ(master()["exceptionDates"], json::array({secondOnComputer}));
      expectSettled();
    }
}

// The phone without rules lists only a rule's frequency, interval and count; its occurrences still fall on the days
// the computer's whole rule gives, not on the start's weekday or day of the month.
TEST_F(CalendarTrackerSync, ASeriesReachesAPhoneListingPartOfItsRuleOnItsOwnDays) {
  const struct {
    const char* what;
    json rule;
    std::vector<std::string> starts;
  } rules[] = {
      {"weekly on Mondays and Wednesdays",
       {{"frequency", "weekly"},
        {"interval", 1},
        {"count", 6},
        {"bydaydays", {"monday", "wednesday"}},
        {"bydayfreq", {0, 0}}},
       {"20270104T090000", "20270106T090000", "20270111T090000", "20270113T090000", "20270118T090000",
        "20270120T090000"}},
      {"monthly on the 31st",
       {{"frequency", "monthly"}, {"interval", 1}, {"count", 3}, {"bymonthday", {31}}},
       {"20270104T090000", "20270131T090000"}},  // The start is always the first, and February has no 31st.
  };
  for (const auto& [what, rule, starts] : rules) {
    SCOPED_TRACE(what);
    startAfresh(what);
    json series = practice(false);
    series["practice"]["startDate"] = "2027-01-04T09:00:00+00:00[UTC]";
    series["practice"]["endDate"] = "2027-01-04T10:00:00+00:00[UTC]";
    series["practice-rule"] = rule;
    series["practice-rule"]["entity"] = "Recurrence";
    edit(series);
    sync("flat");
    EXPECT_EQ(startsOn("flat"), starts);
    for (const bool slow : {false, true}) {
      const json outcome = sync("flat", slow);
      EXPECT_EQ(outcome["toPhone"]["Calendars"], Unchanged);
      EXPECT_EQ(outcome["toComputer"]["Calendars"], Unchanged);
    }
    EXPECT_EQ(startsOn("flat"), starts);
    json kept = records("Recurrence")["practice-rule"];
    kept.erase("owner");
    EXPECT_EQ(kept, series["practice-rule"]) << "the computer keeps its whole rule";
  }
}

// A series in New York that crosses the change to summer time keeps its local time on a phone that shows local
// times, and the phone with rules gets it once, at its start in GMT.
TEST_F(CalendarTrackerSync, ASeriesKeepsItsLocalTimeAcrossSummerTime) {
  TimeZone::overrideSystem(*TimeZone::named("America/New_York"));
  json series = practice(false);
  series["practice"]["startDate"] = "2027-03-02T19:30:00-05:00[America/New_York]";
  series["practice"]["endDate"] = "2027-03-02T21:00:00-05:00[America/New_York]";
  series["practice-rule"]["count"] = 4;
  edit(series);
  sync("rules");
  sync("flat", false, {"AnchorDate=2027-02-28"});
  EXPECT_EQ(startsOn("flat"),
            (std::vector<std::string>{"20270302T193000", "20270309T193000", "20270316T193000", "20270323T193000"}));
  ASSERT_EQ(files("rules").size(), 1U);
  EXPECT_THAT(files("rules").begin()->second, HasSubstr("DTSTART:20270303T003000Z"));
  expectSettled();
}

}  // namespace
}  // namespace conduit::wholesync
