#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

#include "api/Schema.h"
#include "backend/support/SQLDB.h"
#include "backend/support/WriteFaults.h"
#include "host/cli/Commands.h"
#include "host/cli/SyncCommand.h"
#include "host/phone/FaultyTransport.h"
#include "kit/Fixtures.h"
#include "sync/Harness.h"

// A sync cut short at any point, by a failed request, a dropped link, a cancel or a storage write that fails, loses and
// doubles nothing: the sync after it leaves phone and computer as one clean sync would have. The scenario holds
// contacts, single events and a series that reaches the phone as single occurrences, changed on both sides.
namespace conduit::wholesync {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Contacts in vCard 2.1 and a calendar of timed events in local time, without rules.
const std::string Phone =
    phonePlist("cut-1", 1, dataClass("Contacts", BasicContacts) + dataClass("Calendars", LocalEventsCalendars),
               std::string(NamesAndNumbers) + EventsAndRules);

std::string card(const std::string& first, const std::string& number) {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;" + first + "\r\nTEL;CELL:" + number + "\r\nEND:VCARD\r\n";
}

// On the phone's clock, "20270112T093000".
std::string event(const std::string& summary, const std::string& start, const std::string& end) {
  return "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:" + summary + "\r\nDTSTART:" + start +
         "\r\nDTEND:" + end + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Copies a folder with the modification times of its files, by which the phone tells its changes.
// Modes too: a home that others could read is warned about.
void copyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::permissions(to, fs::status(from).permissions());
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      fs::create_directories(target);
      fs::permissions(target, entry.status().permissions());
    } else {
      fs::copy_file(entry.path(), target);
      fs::last_write_time(target, entry.last_write_time());
    }
  }
}

// The lines of one sorted side missing from the other: a short message where a whole comparison would print every
// record twice.
struct Difference {
  std::vector<std::string> lost, added;  // Added holds what is new or doubled.

  bool empty() const { return lost.empty() && added.empty(); }
  std::string text() const {
    std::string text;
    for (const std::string& line : lost) text += "- " + line + "\n";
    for (const std::string& line : added) text += "+ " + line + "\n";
    return text;
  }
};

Difference compare(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  Difference difference;
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                      std::back_inserter(difference.lost));
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                      std::back_inserter(difference.added));
  return difference;
}

// The lines of the computer's records of one entity, or of all others.
std::vector<std::string> ofEntity(const std::vector<std::string>& lines, const std::string& entity,
                                  bool wanted = true) {
  const std::string key = R"("entity":")" + entity + '"';
  std::vector<std::string> kept;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(kept),
               [&](const std::string& line) { return (line.find(key) != std::string::npos) == wanted; });
  return kept;
}

// What a cut sync did, read when the sync lets go of its transport.
struct CutOutcome {
  int requests = 0;
  bool cut = false;
  bool writeFailed = false;
  std::string said;  // Standard output, then standard error.
};

class Recording : public phone::FaultyTransport {
 public:
  Recording(SyncTransport& inner, CutOutcome& outcome) : FaultyTransport(inner), _outcome(outcome) {}
  ~Recording() override {
    _outcome.requests = requestCount();
    _outcome.cut = cut();
  }

 private:
  CutOutcome& _outcome;
};

// One home and one phone: what they hold, and the syncs between them.
struct Side {
  explicit Side(const fs::path& root) : home(root / "home"), phone(root / "phone") {}

  int sync(const std::function<void(phone::FaultyTransport&)>& fault = nullptr, CutOutcome* outcome = nullptr) const {
    cli::SyncRequest request{phone, false, false, {}, true};
    if (fault)
      request.wrapTransport = [&](SyncTransport& folder) {
        auto faulty = std::make_unique<Recording>(folder, *outcome);
        fault(*faulty);
        return faulty;
      };
    std::ostringstream out, err;
    const int status = cli::sync(home, request, out, err);
    if (outcome) outcome->said = out.str() + err.str();
    return status;
  }

  json show() const { return wholesync::show(home); }
  void edit(const json& patch) const { wholesync::edit(home, patch); }

  // The identifier of the one record of the entity whose property has the value.
  std::string find(const std::string& entity, const std::string& property, const json& value) const {
    std::string found;
    const json records = show();
    for (const auto& [identifier, record] : records.items())
      if (record["entity"] == entity && record.value(property, json()) == value) {
        EXPECT_TRUE(found.empty()) << "two of " << value;
        found = identifier;
      }
    EXPECT_FALSE(found.empty()) << "no " << entity << " with " << value;
    return found;
  }

  // The one file of the class folder that holds the text.
  fs::path fileHolding(const char* deviceDataClass, std::string_view text) const {
    fs::path found;
    for (const auto& entry : fs::directory_iterator(phone / deviceDataClass))
      if (kit::readText(entry.path()).find(text) != std::string::npos) {
        EXPECT_TRUE(found.empty()) << text << " twice";
        found = entry.path();
      }
    EXPECT_FALSE(found.empty()) << text;
    return found;
  }

  // A file of the class folder that holds the text, if the phone stored one yet.
  std::optional<fs::path> storedHolding(const char* deviceDataClass, std::string_view text) const {
    for (const auto& entry : fs::directory_iterator(phone / deviceDataClass))
      if (kit::readText(entry.path()).find(text) != std::string::npos) return entry.path();
    return std::nullopt;
  }

  // Every record, with the records it names in place of their identifiers, sorted: identifiers differ from home to
  // home, and a record doubled or lost shows as a line more or less.
  std::vector<std::string> computer() const {
    const json records = show();
    const auto isRelationship = [&](const json& value) {
      return value.is_array() && !value.empty() && std::all_of(value.begin(), value.end(), [&](const json& target) {
               return target.is_string() && records.contains(target);
             });
    };
    const auto own = [&](const json& record) {
      json attributes = json::object();
      for (const auto& [key, value] : record.items())
        if (!isRelationship(value) && key != GlobalIdentifierKey) attributes[key] = value;
      return attributes.dump();
    };
    std::vector<std::string> lines;
    for (const auto& [identifier, record] : records.items()) {
      json whole = json::parse(own(record));
      for (const auto& [key, value] : record.items()) {
        if (!isRelationship(value)) continue;
        std::vector<std::string> targets;
        for (const json& target : value) targets.push_back(own(records.at(target.get<std::string>())));
        std::sort(targets.begin(), targets.end());
        whole[key] = targets;
      }
      lines.push_back(whole.dump());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  std::vector<std::string> phoneFiles() const {
    std::vector<std::string> texts;
    for (const char* deviceDataClass : {"Contacts", "Calendars"})
      for (const auto& [name, text] : objectFiles(phone / deviceDataClass)) texts.push_back(text);
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  fs::path home, phone;
};

// Contacts and single events on the phone, and a weekly series on the computer that the phone holds as its six
// occurrences, synced twice.
void syncTwice(const Side& side) {
  fs::create_directories(side.phone / "Contacts");
  fs::create_directories(side.phone / "Calendars");
  kit::writeText(side.phone / "phone.plist", Phone);
  const fs::path contacts = side.phone / "Contacts", calendars = side.phone / "Calendars";
  for (const char* name : {"Ann", "Bob", "Cid", "Fay", "Gus"})
    kit::writeText(contacts / (std::string(name) + ".vcf"), card(name, "+3360000000" + std::to_string(name[0] % 10)));
  kit::writeText(calendars / "dentist.vcs", event("Dentist", "20270112T093000", "20270112T101500"));
  kit::writeText(calendars / "lunch.vcs", event("Lunch", "20270113T120000", "20270113T133000"));
  kit::writeText(calendars / "call.vcs", event("Call", "20270114T160000", "20270114T163000"));
  kit::writeText(calendars / "review.vcs", event("Review", "20270115T100000", "20270115T110000"));
  ASSERT_EQ(side.sync(), cli::Done);

  const std::string calendar = side.show()[side.find("Event", "summary", "Dentist")]["calendar"][0];
  side.edit({{"practice",
              {{"entity", "Event"},
               {"summary", "Practice"},
               {"location", "Gym"},
               {"calendar", {calendar}},
               {"recurrences", {"practice1"}},
               {"startDate", "2027-01-05T19:30:00+01:00[Europe/Paris]"},
               {"endDate", "2027-01-05T21:00:00+01:00[Europe/Paris]"}}},
             {"practice1", {{"entity", "Recurrence"}, {"frequency", "weekly"}, {"interval", 1}, {"count", 6}}}});
  ASSERT_EQ(side.sync(), cli::Done);
  ASSERT_EQ(side.phoneFiles().size(), 5U + 4U + 6U) << "the series reaches the phone as its occurrences";
}

// Then changed on both sides: additions, edits and deletions of contacts, of single events and of the series: one
// occurrence moved and one deleted on the phone, and the series moved to another place and made a week longer on the
// computer.
void changeBothSides(const Side& side) {
  syncTwice(side);
  if (testing::Test::HasFatalFailure()) return;
  const fs::path contacts = side.phone / "Contacts", calendars = side.phone / "Calendars";
  kit::writeText(contacts / "Eve.vcf", card("Eve", "+33611111111"));
  kit::writeText(contacts / "Ann.vcf", card("Ann", "+33622222222"));
  fs::remove(contacts / "Cid.vcf");
  kit::writeText(calendars / "concert.vcs", event("Concert", "20270120T203000", "20270120T230000"));
  kit::writeText(calendars / "dentist.vcs", event("Dentist", "20270112T103000", "20270112T111500"));
  fs::remove(calendars / "lunch.vcs");
  const fs::path moved = side.fileHolding("Calendars", "DTSTART:20270119T193000");
  std::string text = kit::readText(moved);
  text.replace(text.find("T193000"), 7, "T203000");
  text.replace(text.find("T210000"), 7, "T220000");
  kit::writeText(moved, text);
  fs::remove(side.fileHolding("Calendars", "DTSTART:20270126T193000"));

  const std::string calendar = side.show()[side.find("Event", "summary", "Dentist")]["calendar"][0];
  json patch = json::object();
  patch[side.find("Contact", "firstName", "Fay")] = nullptr;
  patch[side.find("Contact", "firstName", "Bob")]["lastName"] = "Roe";
  patch[side.find("Contact", "firstName", "Gus")]["firstName"] = "Gustav";
  patch["dan"] = {{"entity", "Contact"}, {"firstName", "Dan"}, {"lastName", "Doe"}, {"phoneNumbers", {"dan1"}}};
  patch["dan1"] = {{"entity", "PhoneNumber"}, {"type", "mobile"}, {"value", "+33633333333"}};
  patch[side.find("Event", "summary", "Call")]["location"] = "Office";
  patch[side.find("Event", "summary", "Review")] = nullptr;
  patch["party"] = {{"entity", "Event"},
                    {"summary", "Party"},
                    {"calendar", {calendar}},
                    {"startDate", "2027-01-22T20:00:00+01:00[Europe/Paris]"},
                    {"endDate", "2027-01-22T23:00:00+01:00[Europe/Paris]"}};
  patch["practice"]["location"] = "Pool";
  patch["practice1"]["count"] = 7;  // One more occurrence for the phone.
  side.edit(patch);
}

// Then the computer makes each practice start half an hour later and end an hour later, one week fewer.
void changeTheSeriesTimes(const Side& side) {
  syncTwice(side);
  side.edit({{"practice",
              {{"startDate", "2027-01-05T20:00:00+01:00[Europe/Paris]"},
               {"endDate", "2027-01-05T22:00:00+01:00[Europe/Paris]"}}},
             {"practice1", {{"count", 5}}}});
}

// What is changed before the cut sync, and the phone's zone during it and after.
struct Scenario {
  const char* name;
  std::function<void(const Side&)> prepare;
  const char* zone = "Europe/Paris";
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

const Scenario Scenarios[] = {
    {"ChangesOnBothSides", changeBothSides},
    // The user takes the phone to London: every event it holds is written again an hour earlier on its clock.
    {"ThePhonesZoneChanges", syncTwice, "Europe/London"},
    {"TheComputerChangesTheSeriesTimes", changeTheSeriesTimes},
};

// One way of cutting a sync short at its n-th step.
struct Cut {
  const char* name;
  // Called before the sync; what it answers is done to the sync's transport.
  std::function<std::function<void(phone::FaultyTransport&)>(int n)> arm;
  // Whether the sync met the fault; once it does not, n has passed the last step.
  std::function<bool(const CutOutcome&, int n)> met;
};

void PrintTo(const Cut& cut, std::ostream* out) { *out << cut.name; }

bool objectsCut(const CutOutcome& outcome, int) { return outcome.cut; }

const Cut Cuts[] = {
    {"TheNthRequestFails", [](int n) { return [n](phone::FaultyTransport& t) { t.failRequest(n); }; },
     [](const CutOutcome& outcome, int n) { return outcome.requests >= n; }},
    {"TheLinkDropsAfterTheNthStoredObject",
     [](int n) { return [n](phone::FaultyTransport& t) { t.dropLinkAfterStoredObjects(n); }; }, objectsCut},
    {"TheLinkDropsAfterTheNthStoredObjectWithItsAnswer",
     [](int n) { return [n](phone::FaultyTransport& t) { t.dropLinkAfterStoredObjects(n, true); }; }, objectsCut},
    {"TheUserCancelsAfterTheNthStoredObject",
     [](int n) {
       return [n](phone::FaultyTransport& t) {
         t.cancelAfterStoredObjects(n, [] {
           kill(getpid(), SIGINT);
           // Cancelling is asynchronous: let it land before the phone answers.
           std::this_thread::sleep_for(std::chrono::milliseconds(250));
         });
       };
     },
     objectsCut},
    {"TheNthStorageWriteFails",
     [](int n) {
       WriteFaults::failWrite(n);
       return [](phone::FaultyTransport&) {};
     },
     [](const CutOutcome& outcome, int) { return outcome.writeFailed; }},
};

// Each scenario, changed and not synced yet, and what a clean sync makes of it: made once for every kind of cut.
class CutSync : public testing::TestWithParam<std::tuple<Scenario, Cut>> {
 protected:
  // What a clean sync of the scenario ends with.
  struct Reference {
    std::vector<std::string> computer, phone;
  };

  static void SetUpTestSuite() {
    // A Monday in winter; the series lies within the window of occurrences the phone is given.
    clock.emplace(kit::date("2027-01-04 12:00", "Europe/Paris"));
    zone.emplace("Europe/Paris");
    folder.emplace();
  }
  static void TearDownTestSuite() {
    references.clear();
    folder.reset();
    zone.reset();
    clock.reset();
  }
  // The scenario made and its reference taken, on first use; the phone's zone is then the scenario's.
  static const Reference* prepared(const Scenario& scenario) {
    zone->set("Europe/Paris");
    if (const auto found = references.find(scenario.name); found != references.end()) {
      zone->set(scenario.zone);
      return found->second ? &*found->second : nullptr;
    }
    std::optional<Reference>& reference = references[scenario.name];
    scenario.prepare(changed(scenario));
    if (testing::Test::HasFatalFailure()) return nullptr;
    zone->set(scenario.zone);
    const Side clean = start(scenario, "reference");
    EXPECT_EQ(clean.sync(), cli::Done);
    const Reference made{clean.computer(), clean.phoneFiles()};
    EXPECT_EQ(clean.sync(), cli::Done);
    EXPECT_EQ(clean.computer(), made.computer) << "a clean sync after the reference changes nothing";
    EXPECT_EQ(clean.phoneFiles(), made.phone);
    if (testing::Test::HasFailure()) return nullptr;
    reference = made;
    return &*reference;
  }

  static Side changed(const Scenario& scenario) { return Side(*folder / scenario.name / "changed"); }
  // A copy of the changed scenario.
  static Side start(const Scenario& scenario, const std::string& name) {
    Side side(*folder / scenario.name / name);
    copyTree(changed(scenario).home, side.home);
    copyTree(changed(scenario).phone, side.phone);
    return side;
  }

  static inline std::optional<kit::StoppedClock> clock;
  static inline std::optional<kit::SystemZone> zone;
  static inline std::optional<kit::TemporaryFolder> folder;
  static inline std::map<std::string, std::optional<Reference>> references;
};

TEST_P(CutSync, TheSyncAfterTheCutEndsWhereACleanOneDoes) {
  const auto& [scenario, cut] = GetParam();
  const Reference* reference = prepared(scenario);
  ASSERT_TRUE(reference) << "the scenario could not be made";
  for (int n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    const Side run = start(scenario, std::string(cut.name) + "-" + std::to_string(n));
    CutOutcome outcome;
    const int status = run.sync(cut.arm(n), &outcome);
    outcome.writeFailed = WriteFaults::failed();
    WriteFaults::failWrite(0);
    if (!cut.met(outcome, n)) {
      EXPECT_EQ(status, cli::Done) << "nothing was cut";
      EXPECT_GT(n, 1) << "nothing was ever cut";
      break;
    }
    // Closing the link after everything is durable may fail without failing the sync; nothing else may. The
    // settings are written last, once the sync is durable: losing them is a warning. A full disk is said as such.
    if (outcome.writeFailed && status == cli::DoneWithWarnings) {
      EXPECT_THAT(outcome.said, HasSubstr("The settings could not be kept"));
    } else if (outcome.cut || outcome.writeFailed || status != cli::Done) {
      EXPECT_EQ(status, cli::Failed);
    }
    if (outcome.writeFailed) {
      EXPECT_THAT(outcome.said, HasSubstr("free some space")) << "the user is told what to do";
      EXPECT_THAT(outcome.said, HasSubstr(run.home.string())) << "and which file could not be written";
    }
    EXPECT_EQ(run.sync(), cli::Done);
    const Difference onComputer = compare(run.computer(), reference->computer);
    const Difference onPhone = compare(run.phoneFiles(), reference->phone);
    EXPECT_TRUE(onComputer.empty()) << "on the computer:\n" << onComputer.text();
    EXPECT_TRUE(onPhone.empty()) << "on the phone:\n" << onPhone.text();
    ASSERT_LT(n, 300) << "the cut never ends";
  }
}

INSTANTIATE_TEST_SUITE_P(AtEveryStep, CutSync, testing::Combine(testing::ValuesIn(Scenarios), testing::ValuesIn(Cuts)),
                         [](const testing::TestParamInfo<std::tuple<Scenario, Cut>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The scenario the single cases below start from, with what a clean sync makes of it.
class CutBothSides : public CutSync {
 protected:
  void SetUp() override {
    reference = prepared(Scenarios[0]);
    if (!reference) GTEST_SKIP() << "the scenario could not be made";
    computer = reference->computer;
    phone = reference->phone;
  }
  static Side changed() { return CutSync::changed(Scenarios[0]); }
  static Side start(const std::string& name) { return CutSync::start(Scenarios[0], name); }

  const Reference* reference = nullptr;
  std::vector<std::string> computer, phone;
};

// What the next sync cannot know: an occurrence the phone stored while its answer went down with the link, then edited
// there, is no longer an occurrence of the series and reaches the computer as an event of its own. Even so, nothing
// is deleted on the computer, and the series is whole on both sides.
TEST_F(CutBothSides, AnUnrecordedOccurrenceEditedOnThePhoneArrivesAsAnEventOfItsOwn) {
  constexpr char Added[] = "DTSTART:20270216T193000";  // The occurrence the longer series adds.
  for (int n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    const Side run = start("edited-" + std::to_string(n));
    CutOutcome outcome;
    run.sync([n](phone::FaultyTransport& t) { t.dropLinkAfterStoredObjects(n, true); }, &outcome);
    ASSERT_TRUE(outcome.cut) << "the added occurrence never reached the phone";
    const std::optional<fs::path> stored = run.storedHolding("Calendars", Added);
    if (!stored) continue;  // Not the n-th object yet.

    std::string text = kit::readText(*stored);
    text.replace(text.find(Added), std::strlen(Added), "DTSTART:20270216T180000");
    kit::writeText(*stored, text);
    ASSERT_EQ(run.sync(), cli::Done);

    // The edited occurrence is one event more, and nothing else changed on either side.
    const std::vector<std::string> after = run.computer();
    const Difference events = compare(ofEntity(after, "Event"), ofEntity(computer, "Event"));
    EXPECT_TRUE(events.lost.empty()) << events.text();
    ASSERT_EQ(events.added.size(), 1U) << events.text();
    EXPECT_THAT(events.added[0], HasSubstr(R"("startDate":"2027-02-16T18:00:00)"));
    EXPECT_THAT(events.added[0], Not(HasSubstr("mainEvent")));
    const Difference others = compare(ofEntity(ofEntity(after, "Event", false), "Calendar", false),
                                      ofEntity(ofEntity(computer, "Event", false), "Calendar", false));
    EXPECT_TRUE(others.empty()) << others.text();
    EXPECT_EQ(ofEntity(after, "Calendar").size(), ofEntity(computer, "Calendar").size());
    const Difference onPhone = compare(run.phoneFiles(), phone);
    EXPECT_TRUE(onPhone.lost.empty()) << onPhone.text();
    ASSERT_EQ(onPhone.added.size(), 1U) << onPhone.text();
    EXPECT_THAT(onPhone.added[0], HasSubstr("DTSTART:20270216T180000"));
    break;
  }
}

// A phone's first sync, cut after the phone stored a contact from the computer, never closes the phone's update, and
// the next sync hears of that contact as of a new one. Edited since on the computer, it meets nothing by content; it
// must still meet the record it came from, and not come back as a second one.
TEST_F(CutBothSides, AContactStoredInACutFirstSyncAndEditedOnTheComputerStaysOne) {
  constexpr char Sent[] = "+33633333333";  // The number of the contact added on the computer.
  for (int n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    const Side run = start("first-" + std::to_string(n));
    fs::remove_all(run.phone);
    fs::create_directories(run.phone / "Contacts");
    fs::create_directories(run.phone / "Calendars");
    kit::writeText(run.phone / "phone.plist", std::string(Phone).replace(std::string(Phone).find("cut-1"), 5, "cut-2"));
    CutOutcome outcome;
    run.sync([n](phone::FaultyTransport& t) { t.dropLinkAfterStoredObjects(n); }, &outcome);
    ASSERT_TRUE(outcome.cut) << "the contact never reached the phone";
    const std::optional<fs::path> stored = run.storedHolding("Contacts", Sent);
    if (!stored) continue;  // Not the n-th object yet.

    run.edit({{run.find("Contact", "firstName", "Dan"), {{"lastName", "Dee"}}}});
    ASSERT_EQ(run.sync(), cli::Done);
    ASSERT_EQ(run.sync(), cli::Done);

    const std::size_t contacts = ofEntity(changed().computer(), "Contact").size();
    EXPECT_EQ(ofEntity(run.computer(), "Contact").size(), contacts);
    EXPECT_EQ(run.show()[run.find("Contact", "firstName", "Dan")]["lastName"], "Dee");
    std::vector<std::string> cards;
    for (const auto& entry : fs::directory_iterator(run.phone / "Contacts"))
      cards.push_back(kit::readText(entry.path()));
    EXPECT_EQ(cards.size(), contacts) << "nothing doubled on the phone";
    EXPECT_EQ(std::count_if(cards.begin(), cards.end(),
                            [](const std::string& card) { return card.find("N:Dee;Dan") != std::string::npos; }),
              1);
    break;
  }
}

// An acceptance of names only, which the record store keeps as a block of lengths and names, as the version before
// kept it: a dictionary of each record's identifier to its suffix.
Value namesAsBefore(const Value& acceptance) {
  const Bytes* block = acceptance.bytes();
  if (!block) return acceptance;
  std::string_view rest = asChars(*block);
  const auto next = [&rest] {
    std::size_t length = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(rest.front());
      rest.remove_prefix(1);
      length |= static_cast<std::size_t>(byte & 0x7f) << shift;
      if (byte < 0x80) break;
    }
    const std::string_view text = rest.substr(0, length);
    rest.remove_prefix(length);
    return text;
  };
  Dictionary suffixes;
  while (!rest.empty()) {
    const std::string_view identifier = next();
    suffixes.set(identifier, Value(next()));
  }
  return Dictionary{{"suffixes", suffixes}};
}

// Writes the acceptances that the record store under `home` keeps in parts back as the version before kept them: one
// value, an array of batches. Whether it kept any.
bool keepAcceptancesInOneValue(const fs::path& home) {
  std::optional<fs::path> file;
  for (const auto& entry : fs::recursive_directory_iterator(home))
    if (entry.path().filename() == "Contacts.db") file = entry.path();
  if (!file) return false;
  KYVSQLDB store(*file);
  Error error;
  EXPECT_TRUE(store.open(error)) << error.description();
  const auto property = [&](const std::string& key) { return store.objectForKey(key, error)["engine"]["property"]; };
  const int parts = property("unconfirmedAcceptances").intValue();
  std::map<int, Dictionary> batches;
  for (int index = 0; index < parts; ++index) {
    const std::string key = "unconfirmedAcceptances." + std::to_string(index);
    const Value part = property(key);
    for (const auto& [key, acceptance] : part["acceptances"].entries())
      batches[part["batch"].intValue()].set(key, namesAsBefore(acceptance));
    EXPECT_TRUE(store.removeObjectForKey(key, error));
  }
  Array oneValue;
  for (auto& [batch, acceptances] : batches) oneValue.emplace_back(std::move(acceptances));
  EXPECT_TRUE(store.setObject(Dictionary{{"engine", Dictionary{{"property", std::move(oneValue)}}}},
                              "unconfirmedAcceptances", error));
  EXPECT_FALSE(error) << error.description();
  return parts > 0;
}

// A sync cancelled while the phone stores a contact from the computer drops the engine's session, but the record store
// keeps the phone's key for it. The user then renames that contact on the phone: the next sync takes the edit for a
// change of the contact the computer sent, not for a new one. So it does when the sync that tells the engine again of
// that contact is cancelled too, after it read the rename and stored an object of the computer's on the phone: the
// record store keeps the rename, the engine has neither it nor the contact's acceptance.
TEST_F(CutBothSides, AContactStoredAsTheSyncIsCancelledAndEditedOnThePhoneStaysOne) {
  constexpr char Sent[] = "N:Doe;Dan";  // The contact added on the computer.
  const struct {
    const char* name;
    bool cancelledAgain, keptAsBefore;
  } cases[] = {{"the next sync whole", false, false},
               {"the next sync cancelled too", true, false},
               {"the next sync whole, the acceptance kept as the version before kept it", false, true}};
  for (const auto& [name, cancelledAgain, keptAsBefore] : cases) {
    SCOPED_TRACE(name);
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << "n = " << n);
      const Side run =
          start("cancelled-" + std::to_string(cancelledAgain) + std::to_string(keptAsBefore) + "-" + std::to_string(n));
      CutOutcome outcome;
      run.sync(Cuts[3].arm(n), &outcome);
      ASSERT_TRUE(outcome.cut) << "the contact never reached the phone";
      const std::optional<fs::path> stored = run.storedHolding("Contacts", Sent);
      if (!stored) continue;  // Not the n-th object yet.
      if (keptAsBefore) {
        ASSERT_TRUE(keepAcceptancesInOneValue(run.home));
      }

      std::string text = kit::readText(*stored);
      text.replace(text.find(Sent), std::strlen(Sent), "N:Doe;Daniel");
      kit::writeText(*stored, text);
      if (cancelledAgain) {
        CutOutcome again;
        run.sync(Cuts[3].arm(1), &again);
        ASSERT_TRUE(again.cut) << "the second sync stored nothing on the phone";
      }
      ASSERT_EQ(run.sync(), cli::Done);
      ASSERT_EQ(run.sync(), cli::Done);

      const Difference contacts = compare(ofEntity(run.computer(), "Contact"), ofEntity(computer, "Contact"));
      ASSERT_EQ(contacts.lost.size(), 1U) << contacts.text();
      ASSERT_EQ(contacts.added.size(), 1U) << "only the edited contact differs:\n" << contacts.text();
      EXPECT_THAT(contacts.added[0], HasSubstr(R"("firstName":"Daniel")"));
      EXPECT_THAT(contacts.lost[0], HasSubstr(R"("firstName":"Dan")"));
      const Difference onPhone = compare(run.phoneFiles(), phone);
      ASSERT_EQ(onPhone.added.size(), 1U) << onPhone.text();
      EXPECT_THAT(onPhone.added[0], HasSubstr("N:Doe;Daniel"));
      EXPECT_EQ(onPhone.lost.size(), 1U) << onPhone.text();
      break;
    }
  }
}

// Then the computer moves the series to another place and makes it a week longer: its dates stay.
void changeThePlaceAndCount(const Side& side) {
  syncTwice(side);
  side.edit({{"practice", {{"location", "Pool"}}}, {"practice1", {{"count", 7}}}});
}

// The names of the phone's files that hold the text.
NameSet filesHolding(const fs::path& folder, std::string_view text) {
  NameSet names;
  for (const auto& [name, contents] : objectFiles(folder))
    if (contents.find(text) != std::string::npos) names.insert(name);
  return names;
}

// A sync that dies, killed, while the phone stores what it is sent. Its stores of what the phone holds roll back, and
// the phone's update never closes: the phone tells again what it held before, and reports as its own changes what
// the sync stored on it. A cancel drops the engine's session as a kill does; the stores and the phone's log are then
// taken back to where they were.
bool killedAfterStoredObjects(const Side& side, int n) {
  const fs::path kept = side.phone.parent_path() / "before-kill";
  const std::pair<fs::path, fs::path> rolledBack[] = {{side.phone / ".changelog", kept / "changelog"},
                                                      {side.home / "phones", kept / "phones"}};
  fs::remove_all(kept);
  for (const auto& [folder, copy] : rolledBack) copyTree(folder, copy);
  CutOutcome outcome;
  side.sync(Cuts[3].arm(n), &outcome);
  // A sync that stored fewer objects ran whole, and keeps what it wrote.
  if (!outcome.cut) return false;
  for (const auto& [folder, copy] : rolledBack) {
    fs::remove_all(folder);
    copyTree(copy, folder);
  }
  return true;
}

// A sync killed after the n-th object the phone stored, for every n, then either whole or killed again after the first;
// the whole sync after that ends where a clean one does.
class CutTwice : public CutSync {
 protected:
  // Then alsoExpect checks what else the whole sync must leave.
  void killedThenWhole(const Scenario& scenario, const std::function<void(const Side&)>& alsoExpect) {
    const Reference* reference = prepared(scenario);
    ASSERT_TRUE(reference) << "the scenario could not be made";
    int cutAgain = 0;
    for (const bool killedAgain : {false, true}) {
      SCOPED_TRACE(killedAgain ? "the next sync killed too" : "the next sync whole");
      for (int n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "n = " << n);
        const Side run = start(scenario, "twice-" + std::to_string(killedAgain) + "-" + std::to_string(n));
        if (!killedAfterStoredObjects(run, n)) {
          EXPECT_GT(n, 1) << "nothing was ever cut";
          break;
        }
        if (killedAgain && killedAfterStoredObjects(run, 1)) ++cutAgain;
        ASSERT_EQ(run.sync(), cli::Done);
        const Difference onComputer = compare(run.computer(), reference->computer);
        const Difference onPhone = compare(run.phoneFiles(), reference->phone);
        EXPECT_TRUE(onComputer.empty()) << "on the computer:\n" << onComputer.text();
        EXPECT_TRUE(onPhone.empty()) << "on the phone:\n" << onPhone.text();
        alsoExpect(run);
        ASSERT_LT(n, 50) << "the cut never ends";
      }
    }
    EXPECT_GT(cutAgain, 0) << "no next sync was ever cut";
  }
};

// A sync killed after the phone stored the occurrences of a series that only changed its place and count leaves the
// phone holding the series as the computer has it, unanswered: the next sync finds the occurrences changed, but they
// are its own change, which it makes where the phone holds them instead of replacing them. Killed in its turn, the
// next sync has then nothing of the series' to leave half done, and no occurrence becomes an exception date.
TEST_F(CutTwice, AnotherPlaceAndOneWeekMoreChangeTheOccurrencesWhereThePhoneHoldsThem) {
  const Scenario scenario{"ThePlaceAndCountChange", changeThePlaceAndCount};
  ASSERT_TRUE(prepared(scenario)) << "the scenario could not be made";
  const NameSet held = filesHolding(changed(scenario).phone / "Calendars", "SUMMARY:Practice");
  ASSERT_EQ(held.size(), 6U);
  killedThenWhole(scenario, [&](const Side& run) {
    const NameSet pool = filesHolding(run.phone / "Calendars", "LOCATION:Pool");
    EXPECT_TRUE(std::includes(pool.begin(), pool.end(), held.begin(), held.end()))
        << "the occurrences the phone held are changed, not replaced";
  });
}

// So with a series whose times change and which loses its last week: each occurrence the phone holds is moved where
// it is, and the last one leaves. Unanswered, the move is known for the computer's and the departure for the
// conduit's own, so neither a second kill nor the next sync makes an exception date of any.
TEST_F(CutTwice, LaterTimesAndOneWeekLessMoveTheOccurrencesWhereThePhoneHoldsThem) {
  const Scenario& scenario = Scenarios[2];
  ASSERT_TRUE(prepared(scenario)) << "the scenario could not be made";
  const NameSet held = filesHolding(changed(scenario).phone / "Calendars", "SUMMARY:Practice");
  ASSERT_EQ(held.size(), 6U);
  killedThenWhole(scenario, [&](const Side& run) {
    const NameSet later = filesHolding(run.phone / "Calendars", "T200000");
    EXPECT_EQ(later.size(), 5U);
    EXPECT_TRUE(std::includes(held.begin(), held.end(), later.begin(), later.end()))
        << "the occurrences the phone held are moved, not replaced";
  });
}

// The phone's objects with their lines sorted: one the user wrote keeps the user's order of properties until the
// conduit writes it again, in its own, which a cut sync may or may not have done.
std::vector<std::string> byContent(std::vector<std::string> texts) {
  for (std::string& text : texts) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.ends_with('\r')) line.pop_back();
      if (!line.empty()) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    text.clear();
    for (const std::string& line : lines) text += line + "\n";
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

// The phone is taken to London and back home, and each of its syncs is cut: away, after it stored some of what it is
// sent again for London; at home, as it stores the first of what it is sent again for home, before its answer comes.
// That one was last known on London's clock, but holds home's times again: read on London's clock it would look moved
// by an hour and reach the computer as an event of its own. The sync after ends where two clean ones, away and back,
// do.
TEST_F(CutTwice, ARecordWrittenAgainAtHomeAsItsAnswerIsLostKeepsItsTime) {
  const Scenario scenario{"ThePhoneGoesAwayAndBack", syncTwice};
  ASSERT_TRUE(prepared(scenario)) << "the scenario could not be made";
  const Side clean = start(scenario, "away-clean");
  zone->set("Europe/London");
  ASSERT_EQ(clean.sync(), cli::Done);
  zone->set(scenario.zone);
  ASSERT_EQ(clean.sync(), cli::Done);
  const Reference reference{clean.computer(), byContent(clean.phoneFiles())};
  for (int n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    const Side run = start(scenario, "away-" + std::to_string(n));
    zone->set("Europe/London");
    CutOutcome away;
    run.sync([n](phone::FaultyTransport& t) { t.dropLinkAfterStoredObjects(n); }, &away);
    zone->set(scenario.zone);
    if (!away.cut) {
      EXPECT_GT(n, 1) << "nothing was ever cut";
      break;
    }
    CutOutcome back;
    run.sync([](phone::FaultyTransport& t) { t.dropLinkAfterStoredObjects(1, true); }, &back);
    ASSERT_TRUE(back.cut) << "nothing was sent again at home";
    ASSERT_EQ(run.sync(), cli::Done);
    const Difference onComputer = compare(run.computer(), reference.computer);
    const Difference onPhone = compare(byContent(run.phoneFiles()), reference.phone);
    EXPECT_TRUE(onComputer.empty()) << "on the computer:\n" << onComputer.text();
    EXPECT_TRUE(onPhone.empty()) << "on the phone:\n" << onPhone.text();
    ASSERT_LT(n, 50) << "the cut never ends";
  }
}

// More contacts than one batch of the phone holds: the first batch goes while the computer's records are still being
// read, and the phone's answers to it arrive among them. Cut as that batch or the next is stored, with or without the
// answer of the last object stored, or cancelled by the user, the sync after it ends where a clean one does. Cut
// inside the first batch, the rest of the computer's records are read and nothing more is sent.
TEST(CutSyncOfManyContacts, BatchesSentWhileTheComputerIsReadLoseAndDoubleNothing) {
  constexpr int Contacts = 4200;  // Several full batches and part of one.
  kit::TemporaryFolder folder;
  const Side changed(folder.path() / "changed");
  fs::create_directories(changed.phone / "Contacts");
  fs::create_directories(changed.phone / "Calendars");
  kit::writeText(changed.phone / "phone.plist", Phone);
  ASSERT_EQ(changed.sync(), cli::Done);
  json patch = json::object();
  for (int i = 0; i < Contacts; ++i) {
    const std::string id = "c" + std::to_string(i);
    patch[id] = {{"entity", "Contact"}, {"firstName", id}, {"lastName", "Doe"}, {"phoneNumbers", {id + "n"}}};
    patch[id + "n"] = {{"entity", "PhoneNumber"}, {"type", "mobile"}, {"value", "+336" + std::to_string(10000000 + i)}};
  }
  changed.edit(patch);
  const auto start = [&](const std::string& name) {
    Side side(folder.path() / name);
    copyTree(changed.home, side.home);
    copyTree(changed.phone, side.phone);
    return side;
  };

  const Side clean = start("clean");
  ASSERT_EQ(clean.sync(), cli::Done);
  const std::vector<std::string> computer = clean.computer(), phone = clean.phoneFiles();
  ASSERT_EQ(phone.size(), std::size_t{Contacts});
  ASSERT_EQ(clean.sync(), cli::Done);
  ASSERT_EQ(clean.phoneFiles(), phone) << "a clean sync after the first changes nothing";

  const std::pair<std::string, std::function<void(phone::FaultyTransport&)>> cuts[] = {
      {"the link drops after 4095 stored", [](phone::FaultyTransport& t) { t.dropLinkAfterStoredObjects(4095); }},
      {"the link drops after 4096 stored", [](phone::FaultyTransport& t) { t.dropLinkAfterStoredObjects(4096); }},
      {"the link drops with the answer of the 4096th",
       [](phone::FaultyTransport& t) { t.dropLinkAfterStoredObjects(4096, true); }},
      {"the link drops with the answer of the 4097th",
       [](phone::FaultyTransport& t) { t.dropLinkAfterStoredObjects(4097, true); }},
      {"the user cancels after 4096 stored",
       [](phone::FaultyTransport& t) {
         t.cancelAfterStoredObjects(4096, [] {
           kill(getpid(), SIGINT);
           std::this_thread::sleep_for(std::chrono::milliseconds(250));
         });
       }},
  };
  int runs = 0;
  for (const auto& [name, cut] : cuts) {
    SCOPED_TRACE(name);
    const Side run = start("cut-" + std::to_string(++runs));
    CutOutcome outcome;
    EXPECT_EQ(run.sync(cut, &outcome), cli::Failed);
    EXPECT_TRUE(outcome.cut);
    ASSERT_EQ(run.sync(), cli::Done);
    const Difference onComputer = compare(run.computer(), computer);
    const Difference onPhone = compare(run.phoneFiles(), phone);
    EXPECT_TRUE(onComputer.empty()) << "on the computer:\n" << onComputer.text();
    EXPECT_TRUE(onPhone.empty()) << "on the phone:\n" << onPhone.text();
  }
}

}  // namespace
}  // namespace conduit::wholesync
