#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "host/cli/Commands.h"
#include "host/cli/SyncCommand.h"
#include "kit/Fixtures.h"
#include "platform/Format.h"

// `conduit` as a process of its own, as people use it: killed or interrupted at any moment, with its own files
// overwritten, run twice at once on one home, and fed a phone folder of damaged and oversized objects. It never
// aborts or hangs, its exit status tells the truth, and the next sync loses and doubles nothing.
namespace conduit {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Contacts, and timed events without rules: a series reaches this phone as its occurrences.
constexpr char Phone[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>DeviceUID</key><string>%UID%</string>
  <key>Version</key><integer>2</integer>
  <key>Description</key><dict><key>SyncDataClasses</key><dict>
    <key>Contacts</key><dict>
      <key>MimeType</key><string>text/x-vcard</string><key>Parser</key><string>KYVSyncVCard30Parser</string>
    </dict>
    <key>Calendars</key><dict>
      <key>MimeType</key><string>text/x-vcalendar</string>
      <key>Parser</key><dict><key>Name</key><string>VCalParser</string><key>hasEvent</key><true/></dict>
      <key>onlyEvents</key><true/><key>hasAllDayEvents</key><false/>
    </dict>
  </dict></dict>
  <key>Entities</key><dict>
    <key>Contact</key><array><string>firstName</string><string>lastName</string><string>phoneNumbers</string></array>
    <key>PhoneNumber</key><array><string>type</string><string>value</string></array>
    <key>Event</key><array>
      <string>summary</string><string>startDate</string><string>endDate</string><string>allDay</string>
      <string>recurrences</string><string>exceptionDates</string>
    </array>
    <key>Recurrence</key><array><string>frequency</string><string>interval</string><string>count</string></array>
  </dict>
</dict></plist>)";

// The expansion window starts on this Sunday whatever the day the tests run.
constexpr char Anchor[] = "AnchorDate=2027-01-03";

std::string card(const std::string& first) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;" + first + ";;;\r\nFN:" + first + " Doe\r\nTEL;TYPE=CELL:+336" +
         std::to_string(std::hash<std::string>()(first) % 90000000 + 10000000) + "\r\nEND:VCARD\r\n";
}

// A single event on a day of January 2027, in the phone's local time.
std::string event(const std::string& summary, int day) {
  const std::string date = "202701" + std::string(day < 10 ? "0" : "") + std::to_string(day);
  return "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:" + summary + "\r\nDTSTART:" + date +
         "T090000\r\nDTEND:" + date + "T100000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

struct Ended {
  int status = 0;  // As waitpid gives it.
  bool hung = false;
  std::string out, err;
};

// Starts `conduit ARGS` on the home given, its output going to files beside `logs`. Waiting gives up on it, killed,
// after a deadline.
class Command {
 public:
  Command(const fs::path& home, std::vector<std::string> arguments, const fs::path& logs)
      : _out(logs.string() + ".out"), _err(logs.string() + ".err") {
    arguments.insert(arguments.begin(), {CONDUIT_COMMAND, "--home", home.string()});
    // Made before the fork: the child of a process with threads may not allocate.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    _child = fork();
    if (_child != 0) return;
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(open(_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
    dup2(open(_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
    execv(CONDUIT_COMMAND, argv.data());
    _exit(127);
  }

  void signal(int number) { kill(_child, number); }

  Ended wait(std::chrono::seconds deadline = 300s) {
    Ended ended;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (waitpid(_child, &ended.status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ended.hung = true;
        kill(_child, SIGKILL);
        waitpid(_child, &ended.status, 0);
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
    // A process killed before it ran wrote nothing.
    if (fs::exists(_out)) ended.out = kit::readText(_out);
    if (fs::exists(_err)) ended.err = kit::readText(_err);
    return ended;
  }

 private:
  fs::path _out, _err;
  pid_t _child = -1;
};

// One home and one phone folder under a root of their own.
struct Place {
  explicit Place(const fs::path& root, const std::string& uid = "process-1")
      : root(root), home(root / "home"), phone(root / uid) {
    for (const char* dataClass : {"Contacts", "Calendars"}) fs::create_directories(phone / dataClass);
    std::string plist = Phone;
    plist.replace(plist.find("%UID%"), 5, uid);
    kit::writeText(phone / "phone.plist", plist);
  }

  // Sends the signal, if a moment is given, that long after the start.
  Ended run(std::vector<std::string> arguments, std::optional<std::chrono::milliseconds> signalAfter = {},
            int signal = SIGKILL) {
    Command command(home, std::move(arguments), root / ("run" + std::to_string(++_runs)));
    if (signalAfter) {
      std::this_thread::sleep_for(*signalAfter);
      command.signal(signal);
    }
    return command.wait();
  }
  Ended sync(std::optional<std::chrono::milliseconds> signalAfter = {}, int signal = SIGKILL) {
    return run({"sync", phone.string(), "--set", Anchor, "--json"}, signalAfter, signal);
  }

  // A clean sync in this process.
  json syncHere() {
    std::ostringstream out, err;
    const int status = cli::sync(home, {phone, false, false, {Anchor}, true}, out, err);
    EXPECT_TRUE(status == cli::Done || status == cli::DoneWithWarnings) << status << err.str() << out.str();
    return json::parse(out.str(), nullptr, false);
  }
  json show(const char* entity) const {
    std::ostringstream out, err;
    EXPECT_EQ(cli::show(home, {entity}, out, err), cli::Done) << err.str();
    return json::parse(out.str());
  }
  void edit(const json& patch) const {
    std::ostringstream err;
    EXPECT_EQ(cli::edit(home, patch.dump(), err), cli::Done) << err.str();
  }

  // "Gym" on the computer, on Tuesdays at 18:00 from the fifth of January.
  void addWeeklySeries(int count) const {
    edit({{"work", {{"entity", "Calendar"}, {"title", "Work"}}},
          {"gym",
           {{"entity", "Event"},
            {"summary", "Gym"},
            {"calendar", {"work"}},
            {"recurrences", {"gym1"}},
            {"startDate", "2027-01-05T18:00:00+00:00[UTC]"},
            {"endDate", "2027-01-05T19:00:00+00:00[UTC]"}}},
          {"gym1", {{"entity", "Recurrence"}, {"frequency", "weekly"}, {"interval", 1}, {"count", count}}}});
  }

  // The first names of the computer's contacts, each of which must be there once.
  std::multiset<std::string> contactsOnComputer() const {
    std::multiset<std::string> names;
    const json contacts = show("Contact");
    for (const auto& [identifier, contact] : contacts.items()) names.insert(contact.value("firstName", ""));
    return names;
  }
  // What the phone counts as an object: not the half-written file that a killed write leaves behind it, hidden.
  static bool isObject(const fs::directory_entry& entry) {
    return entry.is_regular_file() && !entry.path().filename().string().starts_with(".");
  }
  // The summary and start of each event the phone holds.
  std::multiset<std::string> eventsOnPhone() const {
    std::multiset<std::string> events;
    for (const auto& entry : fs::directory_iterator(phone / "Calendars")) {
      if (!isObject(entry)) continue;
      const std::string text = kit::readText(entry.path());
      const auto value = [&](const std::string& name) {
        const std::size_t at = text.find("\n" + name + ":");
        return at == std::string::npos
                   ? std::string()
                   : text.substr(at + name.size() + 2, text.find('\r', at + 1) - at - name.size() - 2);
      };
      events.insert(value("SUMMARY") + " " + value("DTSTART"));
    }
    return events;
  }
  std::size_t filesIn(const char* dataClass) const {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(phone / dataClass)) count += isObject(entry);
    return count;
  }
  // The half-written files that a killed write leaves, anywhere in the phone folder or the home.
  std::size_t leftTemporaries() const {
    std::size_t count = 0;
    for (const fs::path& folder : {phone, home})
      for (const auto& entry : fs::recursive_directory_iterator(folder))
        count += entry.path().filename().string().ends_with(".tmp");
    return count;
  }
  void describe(const std::function<void(std::string& plist)>& change) const {
    std::string plist = kit::readText(phone / "phone.plist");
    change(plist);
    kit::writeText(phone / "phone.plist", plist);
  }

  fs::path root, home, phone;
  int _runs = 0;
};

// "Gym 20270105T190000" for the fifth of January, counted on from there into February.
std::string eventLine(const std::string& summary, int dayOfJanuary, const char* time) {
  const int month = dayOfJanuary > 31 ? 2 : 1, day = dayOfJanuary > 31 ? dayOfJanuary - 31 : dayOfJanuary;
  return summary + formatText(" 2027%02d%02d%@", month, day, time);
}

// Whether the process ended as its exit status and report say: on its own, with an error in the report exactly when
// the status is 1, or by the signal sent.
void expectTrueEnd(const Ended& ended, std::optional<int> signal = {}) {
  ASSERT_FALSE(ended.hung) << "the command hung";
  if (signal && WIFSIGNALED(ended.status)) {
    EXPECT_EQ(WTERMSIG(ended.status), *signal);
    return;
  }
  ASSERT_TRUE(WIFEXITED(ended.status)) << "ended by signal " << WTERMSIG(ended.status) << ": " << ended.err;
  const int status = WEXITSTATUS(ended.status);
  ASSERT_TRUE(status == cli::Done || status == cli::Failed || status == cli::DoneWithWarnings)
      << status << ": " << ended.err;
  const json report = json::parse(ended.out, nullptr, false);
  if (report.is_discarded()) {
    EXPECT_EQ(status, cli::Failed) << "a sync that did its work reports it: " << ended.out << ended.err;
    EXPECT_FALSE(ended.err.empty()) << "a failure says what is wrong";
    return;
  }
  EXPECT_EQ(report["error"].is_null(), status != cli::Failed) << ended.out;
  EXPECT_EQ(status == cli::DoneWithWarnings, !report["warnings"].is_null() || !report["unreadable"].empty())
      << ended.out;
}

// A weekly series of eight on the computer; contacts and single events on the phone; synced once. Then each side
// changes: the series moves by an hour, so that every occurrence on the phone is moved, and both sides add.
struct KilledRun : Place {
  explicit KilledRun(const fs::path& root) : Place(root) {
    for (int i = 0; i < 30; ++i)
      kit::writeText(phone / "Contacts" / ("c" + std::to_string(i) + ".vcf"), card("C" + std::to_string(i)));
    for (int i = 0; i < 6; ++i)
      kit::writeText(phone / "Calendars" / ("e" + std::to_string(i) + ".vcs"), event("E" + std::to_string(i), 4 + i));
    addWeeklySeries(8);
    syncHere();
    EXPECT_EQ(filesIn("Calendars"), 14U) << "six events and eight occurrences";

    for (int i = 30; i < 40; ++i)
      kit::writeText(phone / "Contacts" / ("c" + std::to_string(i) + ".vcf"), card("C" + std::to_string(i)));
    for (int i = 6; i < 9; ++i)
      kit::writeText(phone / "Calendars" / ("e" + std::to_string(i) + ".vcs"), event("E" + std::to_string(i), 4 + i));
    edit({{"gym", {{"startDate", "2027-01-05T19:00:00+00:00[UTC]"}, {"endDate", "2027-01-05T20:00:00+00:00[UTC]"}}},
          {"dan", {{"entity", "Contact"}, {"firstName", "Dan"}, {"lastName", "Roe"}}}});
  }

  // After the sync that follows the cut one: everything once on both sides, the series whole at its new time. Its
  // occurrences move where the phone holds them, so none leaves the phone to come back as an exception date.
  void expectWhole() {
    std::multiset<std::string> contacts{"Dan"};
    for (int i = 0; i < 40; ++i) contacts.insert("C" + std::to_string(i));
    EXPECT_EQ(contactsOnComputer(), contacts);
    EXPECT_EQ(filesIn("Contacts"), 41U);

    const json events = show("Event");
    std::multiset<std::string> summaries;
    const json* gym = nullptr;
    for (const auto& [identifier, record] : events.items()) {
      summaries.insert(record.value("summary", ""));
      if (identifier == "gym") gym = &record;
    }
    std::multiset<std::string> expectedSummaries{"Gym"};
    for (int i = 0; i < 9; ++i) expectedSummaries.insert("E" + std::to_string(i));
    EXPECT_EQ(summaries, expectedSummaries);
    ASSERT_TRUE(gym);
    EXPECT_EQ(gym->value("startDate", ""), "2027-01-05T19:00:00+00:00[UTC]");
    EXPECT_EQ(show("Recurrence").at("gym1").value("count", 0), 8);

    std::set<std::string> excepted;
    for (const auto& day : gym->value("exceptionDates", json::array()))
      excepted.insert(compactDay(day.get<std::string>()));
    std::multiset<std::string> expected;
    for (int i = 0; i < 9; ++i) expected.insert(eventLine("E" + std::to_string(i), 4 + i, "T090000"));
    for (int week = 0; week < 8; ++week) expected.insert(eventLine("Gym", 5 + 7 * week, "T190000"));
    EXPECT_EQ(eventsOnPhone(), expected);
    EXPECT_TRUE(excepted.empty()) << "excepted days: " << testing::PrintToString(excepted);
    exceptionDates += excepted.size();
  }

  static std::string compactDay(std::string date) {
    date.resize(10);
    std::erase(date, '-');
    return date;
  }

  std::size_t exceptionDates = 0;
};

TEST(KilledSync, TheNextSyncLosesAndDoublesNothing) {
  kit::TemporaryFolder folder;
  // How long the whole run takes here, so that the moments spread over it.
  KilledRun reference(folder / "reference");
  const auto started = std::chrono::steady_clock::now();
  const Ended clean = reference.sync();
  const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  expectTrueEnd(clean);
  reference.expectWhole();

  std::size_t exceptionDates = 0;
  for (const int signal : {SIGKILL, SIGINT})
    for (int tenth = 0; tenth < 12; ++tenth) {
      const auto moment = length * tenth / 10;
      SCOPED_TRACE(testing::Message() << "signal " << signal << " after " << moment.count() << " ms");
      KilledRun run(folder / (std::to_string(signal) + "-" + std::to_string(tenth)));
      const Ended cut = run.sync(moment, signal);
      expectTrueEnd(cut, signal);
      run.syncHere();
      run.expectWhole();
      EXPECT_EQ(run.leftTemporaries(), 0U) << "what the killed sync was writing is cleared away";
      exceptionDates += run.exceptionDates;
    }
  testing::Test::RecordProperty("exceptionDates", static_cast<int>(exceptionDates));
}

// The zone the phone and the conduit read local times in, for as long as it lives; the command started meanwhile takes
// it too.
class LocalZone {
 public:
  explicit LocalZone(const char* name) { setenv("TZ", name, 1); }
  ~LocalZone() { unsetenv("TZ"); }
  void set(const char* name) { setenv("TZ", name, 1); }
};

// Six single events on the phone and a weekly series of eight on the computer, synced in Paris. Then the user takes
// the phone to London: the next sync writes every event again, an hour earlier on the phone's clock.
struct MovedPhone : Place {
  explicit MovedPhone(const fs::path& root) : Place(root) {
    for (int i = 0; i < 6; ++i)
      kit::writeText(phone / "Calendars" / ("e" + std::to_string(i) + ".vcs"), event("E" + std::to_string(i), 4 + i));
    addWeeklySeries(8);
    syncHere();
    EXPECT_EQ(filesIn("Calendars"), 14U) << "six events and eight occurrences";
    before = show("Event");
    zone.set("Europe/London");
  }

  // After the sync that follows the cut one: the computer as it was, and the phone on London's clock.
  void expectWhole() {
    EXPECT_EQ(show("Event"), before);
    std::multiset<std::string> expected;
    for (int i = 0; i < 6; ++i) expected.insert(eventLine("E" + std::to_string(i), 4 + i, "T080000"));
    for (int week = 0; week < 8; ++week) expected.insert(eventLine("Gym", 5 + 7 * week, "T180000"));
    EXPECT_EQ(eventsOnPhone(), expected);
  }

  LocalZone zone{"Europe/Paris"};
  json before;
};

TEST(KilledSync, AfterThePhonesZoneChangedTheComputerKeepsItsTimes) {
  kit::TemporaryFolder folder;
  MovedPhone reference(folder / "reference");
  const auto started = std::chrono::steady_clock::now();
  expectTrueEnd(reference.sync());
  const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  reference.expectWhole();
  for (int tenth = 0; tenth < 12; ++tenth) {
    const auto moment = length * tenth / 10;
    SCOPED_TRACE(testing::Message() << "killed after " << moment.count() << " ms");
    MovedPhone run(folder / std::to_string(tenth));
    expectTrueEnd(run.sync(moment, SIGKILL), SIGKILL);
    run.syncHere();
    run.expectWhole();
  }
}

// A phone synced once with a computer that holds a weekly series of four; then each side adds a contact, and the
// phone an event.
struct SyncedPlace : Place {
  explicit SyncedPlace(const fs::path& root) : Place(root) {
    for (int i = 0; i < 10; ++i) writeContact(i);
    for (int i = 0; i < 4; ++i) writeEvent(i);
    addWeeklySeries(4);
    syncHere();
    writeContact(10);
    writeEvent(4);
    edit({{"dan", {{"entity", "Contact"}, {"firstName", "Dan"}, {"lastName", "Roe"}}}});
  }
  void writeContact(int i) {
    kit::writeText(phone / "Contacts" / ("c" + std::to_string(i) + ".vcf"), card("C" + std::to_string(i)));
  }
  void writeEvent(int i) {
    kit::writeText(phone / "Calendars" / ("e" + std::to_string(i) + ".vcs"), event("E" + std::to_string(i), 4 + i));
  }
  std::string persistence() const { return (home / "phones" / phone.filename()).string(); }

  void expectWhole() {
    std::multiset<std::string> contacts{"Dan"};
    for (int i = 0; i < 11; ++i) contacts.insert("C" + std::to_string(i));
    EXPECT_EQ(contactsOnComputer(), contacts);
    EXPECT_EQ(filesIn("Contacts"), contacts.size());
    std::multiset<std::string> events{"Gym 20270105T180000", "Gym 20270112T180000", "Gym 20270119T180000",
                                      "Gym 20270126T180000"};
    for (int i = 0; i < 5; ++i) events.insert(eventLine("E" + std::to_string(i), 4 + i, "T090000"));
    EXPECT_EQ(eventsOnPhone(), events);
    std::multiset<std::string> summaries{"Gym"};
    const json records = show("Event");
    for (const auto& [identifier, record] : records.items()) {
      if (record.value("summary", "") != "Gym") summaries.insert("E");
      EXPECT_FALSE(record.contains("exceptionDates")) << record.dump();
    }
    EXPECT_EQ(records.size(), 6U) << records.dump();
  }
};

// A store that the conduit keeps of what the phone held, or its list of the phone's calendars, overwritten: the
// conduit reads the phone afresh and pairs what it finds with the computer's records.
TEST(DamagedHome, AStoreOverwrittenWithNoiseCostsNoRecord) {
  const struct {
    const char* what;
    std::function<std::string(const std::string& contents)> damage;
  } damages[] = {
      {"noise",
       [](const std::string& contents) {
         std::mt19937 random(7);
         std::string noise(std::max<std::size_t>(contents.size(), 4096), '\0');
         for (char& c : noise) c = static_cast<char>(random());
         return noise;
       }},
      {"nothing", [](const std::string&) { return std::string(); }},
      {"its first half", [](const std::string& contents) { return contents.substr(0, contents.size() / 2); }},
  };
  kit::TemporaryFolder folder;
  for (const char* file : {"Contacts.db", "Calendars.db", "CalendarsList"})
    for (const auto& [what, damage] : damages) {
      SCOPED_TRACE(testing::Message() << file << " holds " << what);
      SyncedPlace place(folder / (std::string(file) + "-" + what));
      const fs::path stored = fs::path(place.persistence()) / file;
      ASSERT_TRUE(fs::exists(stored));
      kit::writeText(stored, damage(kit::readText(stored)));
      expectTrueEnd(place.sync());
      place.syncHere();
      place.expectWhole();
    }
}

// One home is used by one command at a time: a second one is told so and changes nothing, whatever the moment.
TEST(TwoCommands, OnOneHomeTheSecondChangesNothing) {
  kit::TemporaryFolder folder;
  Place first(folder.path(), "first-1"), second(folder.path(), "second-2");
  for (int i = 0; i < 20; ++i) {
    kit::writeText(first.phone / "Contacts" / ("a" + std::to_string(i) + ".vcf"), card("A" + std::to_string(i)));
    kit::writeText(second.phone / "Contacts" / ("b" + std::to_string(i) + ".vcf"), card("B" + std::to_string(i)));
  }
  std::set<std::string> added;
  for (const int gap : {0, 1, 3, 6, 10, 20}) {
    SCOPED_TRACE(testing::Message() << gap << " ms apart");
    const fs::path logs = folder / ("gap" + std::to_string(gap));
    Command one(first.home, {"sync", first.phone.string(), "--json"}, logs.string() + "-first");
    std::this_thread::sleep_for(std::chrono::milliseconds(gap));
    Command two(second.home, {"sync", second.phone.string(), "--json"}, logs.string() + "-second");
    const std::string name = "Edit" + std::to_string(gap);
    kit::writeText(logs.string() + ".json", json{{name, {{"entity", "Contact"}, {"firstName", name}}}}.dump());
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * gap));
    Command three(first.home, {"edit", logs.string() + ".json"}, logs.string() + "-edit");
    for (Command* command : {&one, &two, &three}) {
      const Ended ended = command->wait();
      ASSERT_FALSE(ended.hung);
      ASSERT_TRUE(WIFEXITED(ended.status)) << ended.err;
      const int status = WEXITSTATUS(ended.status);
      EXPECT_TRUE(status == cli::Done || status == cli::Failed) << status << ended.err;
      if (status == cli::Failed) {
        EXPECT_THAT(ended.err, testing::HasSubstr("another conduit command is using"));
      }
      if (command == &three && status == cli::Done) added.insert(name);
    }
  }
  for (Place* place : {&first, &second, &first}) place->syncHere();
  std::multiset<std::string> expected(added.begin(), added.end());
  for (int i = 0; i < 20; ++i) expected.insert({"A" + std::to_string(i), "B" + std::to_string(i)});
  EXPECT_EQ(first.contactsOnComputer(), expected);
  EXPECT_EQ(first.filesIn("Contacts"), expected.size());
  EXPECT_EQ(second.filesIn("Contacts"), expected.size());
}

// Objects as a broken cable, a full memory or a hostile phone leave them.
std::map<std::string, std::string> hostileObjects(const std::string& sound, const char* extension) {
  std::mt19937 random(11);
  const auto noise = [&](std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  };
  const auto repeated = [](const std::string& part, std::size_t size) {
    std::string whole;
    while (whole.size() < size) whole += part;
    return whole;
  };
  // An object's first line, and the lines after it.
  const std::string begin = sound.substr(0, sound.find('\n') + 1), rest = sound.substr(begin.size());
  std::map<std::string, std::string> objects = {
      {"empty", ""},
      {"binary", noise(1 << 16)},
      {"truncated", sound.substr(0, sound.size() / 2)},
      {"no end", sound.substr(0, sound.rfind("END:"))},
      {"long line", begin + "X-NOTE:" + std::string(4 << 20, 'x') + "\r\n" + rest},
      {"many lines", begin + repeated("X-JUNK;A=B:" + std::string(100, 'j') + "\r\n", 6 << 20) + rest},
      {"nested", begin + sound + rest},
      {"unfolded forever", begin + "X-FOLD:" + repeated("a\r\n ", 4 << 20) + "\r\n" + rest},
  };
  for (int i = 0; i < 24; ++i) {
    std::string flipped = sound;
    for (int flip = 0; flip < 1 + i % 4; ++flip) {
      char& byte = flipped[random() % flipped.size()];
      byte = static_cast<char>(byte ^ (1 << random() % 8));
    }
    objects["flipped " + std::to_string(i)] = flipped;
  }
  std::map<std::string, std::string> files;
  int index = 0;
  for (auto& [what, text] : objects) files["hostile" + std::to_string(index++) + extension] = std::move(text);
  return files;
}

TEST(HostilePhone, DamagedAndOversizedObjectsNeitherStopTheSyncNorDoubleARecord) {
  kit::TemporaryFolder folder;
  Place place(folder.path());
  for (int i = 0; i < 5; ++i) {
    kit::writeText(place.phone / "Contacts" / ("c" + std::to_string(i) + ".vcf"), card("C" + std::to_string(i)));
    kit::writeText(place.phone / "Calendars" / ("e" + std::to_string(i) + ".vcs"),
                   event("E" + std::to_string(i), 4 + i));
  }
  for (const auto& [name, text] : hostileObjects(card("Mutant"), ".vcf"))
    kit::writeText(place.phone / "Contacts" / name, text);
  const std::string rules =
      "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:Mutant\r\nDTSTART:20270104T090000\r\n"
      "DTEND:20270104T100000\r\nRRULE:D1 #0\r\nEXDATE:20270105T090000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  for (const auto& [name, text] : hostileObjects(rules, ".vcs")) kit::writeText(place.phone / "Calendars" / name, text);

  const Ended first = place.sync();
  expectTrueEnd(first);
  ASSERT_EQ(WEXITSTATUS(first.status), cli::DoneWithWarnings) << "the unreadable files are named";
  const std::size_t contacts = place.filesIn("Contacts"), events = place.filesIn("Calendars");
  const Ended second = place.sync();
  expectTrueEnd(second);
  const json report = json::parse(second.out);
  for (const char* dataClass : {"Contacts", "Calendars"})
    EXPECT_EQ(report["toComputer"][dataClass], json({{"added", 0}, {"modified", 0}, {"deleted", 0}})) << dataClass;
  EXPECT_EQ(place.filesIn("Contacts"), contacts);
  EXPECT_EQ(place.filesIn("Calendars"), events);

  const std::multiset<std::string> names = place.contactsOnComputer();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(names.count("C" + std::to_string(i)), 1U);
  EXPECT_LE(names.size(), contacts);
  const json records = place.show("Event");
  std::multiset<std::string> summaries;
  for (const auto& [identifier, record] : records.items()) summaries.insert(record.value("summary", ""));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(summaries.count("E" + std::to_string(i)), 1U);
}

// Every file under a folder with what it holds, links as where they lead.
std::map<std::string, std::string> treeOf(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    if (entry.is_symlink())
      tree[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file())
      tree[name] = kit::readText(entry.path());
  }
  return tree;
}

// The exit status, or a note of the signal that ended the process.
int exitOf(const Ended& ended) {
  EXPECT_FALSE(ended.hung);
  EXPECT_TRUE(WIFEXITED(ended.status)) << "ended by signal " << WTERMSIG(ended.status) << ": " << ended.err;
  return WIFEXITED(ended.status) ? WEXITSTATUS(ended.status) : -1;
}

std::size_t linesIn(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A phone folder whose class folder or change log leads elsewhere would have the sync read, write and delete there:
// it is refused before anything is touched, on either side.
TEST(HostileFolder, ALinkInPlaceOfAClassFolderOrChangeLogIsRefusedAndNothingOutsideIsTouched) {
  kit::TemporaryFolder folder;
  int index = 0;
  for (const char* linked : {"Contacts", "Calendars", ".changelog", ".changelog/Contacts.plist"}) {
    SCOPED_TRACE(linked);
    Place place(folder / ("place" + std::to_string(index++)));
    kit::writeText(place.phone / "Contacts" / "c0.vcf", card("C0"));
    const fs::path outside = place.root / "thesis";
    kit::writeText(outside / "thesis.txt", "Chapter one");
    kit::writeText(outside / "1.vcf", card("Stranger"));
    kit::writeText(outside / "log.plist", "mine");
    const fs::path link = place.phone / linked;
    if (std::string(linked).ends_with(".plist")) {
      fs::create_directories(link.parent_path());
      fs::create_symlink(outside / "log.plist", link);
    } else {
      fs::remove_all(link);
      fs::create_directory_symlink(outside, link);
    }
    const auto before = treeOf(outside);

    for (const bool replace : {false, true}) {
      std::vector<std::string> arguments{"sync", place.phone.string(), "--json"};
      if (replace) arguments.emplace_back("--replace-phone");
      const Ended ended = place.run(arguments);
      EXPECT_EQ(exitOf(ended), cli::BadInput) << ended.out << ended.err;
      EXPECT_THAT(ended.err, testing::HasSubstr(link.string() + " is a link"));
      EXPECT_EQ(linesIn(ended.err), 1U) << ended.err;
    }
    EXPECT_EQ(treeOf(outside), before);
    EXPECT_FALSE(fs::exists(place.home / "engine.db")) << "nothing was changed on the computer either";
  }
}

// A description that names a parser or manager that does not exist would have every object unreadable, and the
// change log move past them all: it is refused, naming the name. Once it is mended, every object reaches the
// computer.
TEST(HostileFolder, ADescriptionNamingAClassThatDoesNotExistIsRefusedByName) {
  const struct {
    const char* sound;
    const char* broken;
  } cases[] = {
      {"<string>KYVSyncVCard30Parser</string>", "<string>KYVSyncVCard30Parsr</string>"},
      {"<string>VCalParser</string>", "<string>VCalParsr</string>"},
      {"<key>MimeType</key><string>text/x-vcard</string>",
       "<key>MimeType</key><string>text/x-vcard</string>"
       "<key>DataClassManagerClassName</key><string>ContactManagr</string>"},
  };
  kit::TemporaryFolder folder;
  int index = 0;
  for (const auto& named : cases) {
    const std::string sound = named.sound, broken = named.broken;
    SCOPED_TRACE(broken);
    Place place(folder / ("place" + std::to_string(index++)));
    for (int i = 0; i < 3; ++i)
      kit::writeText(place.phone / "Contacts" / ("c" + std::to_string(i) + ".vcf"), card("C" + std::to_string(i)));
    kit::writeText(place.phone / "Calendars" / "e0.vcs", event("E0", 4));
    const auto replaceIn = [](std::string& plist, const std::string& from, const std::string& to) {
      plist.replace(plist.find(from), from.size(), to);
    };
    place.describe([&](std::string& plist) { replaceIn(plist, sound, broken); });
    const Ended refused = place.sync();
    EXPECT_EQ(exitOf(refused), cli::BadInput) << refused.out << refused.err;
    const std::string name = broken.substr(broken.rfind("<string>") + 8);
    EXPECT_THAT(refused.err, testing::HasSubstr("\"" + name.substr(0, name.find('<')) + "\""));
    EXPECT_THAT(refused.err, testing::HasSubstr("phone.plist"));
    EXPECT_FALSE(fs::exists(place.phone / ".changelog")) << "the phone was not touched";

    place.describe([&](std::string& plist) { replaceIn(plist, broken, sound); });
    const Ended mended = place.sync();
    expectTrueEnd(mended);
    EXPECT_EQ(exitOf(mended), cli::Done) << mended.out << mended.err;
    EXPECT_EQ(place.contactsOnComputer(), (std::multiset<std::string>{"C0", "C1", "C2"}));
  }
}

// An object that cannot be read is still on the phone: it is said at every sync, also after the phone's change log
// has moved past it, and neither doubles nor loses the record the computer holds for it. Once it reads, its change
// reaches the computer.
TEST(HostilePhone, AnObjectThatCannotBeReadIsSaidAtEverySyncUntilItReads) {
  kit::TemporaryFolder folder;
  Place place(folder.path());
  for (int i = 0; i < 3; ++i)
    kit::writeText(place.phone / "Contacts" / ("c" + std::to_string(i) + ".vcf"), card("C" + std::to_string(i)));
  place.edit({{"dan", {{"entity", "Contact"}, {"firstName", "Dan"}, {"lastName", "Roe"}}}});
  expectTrueEnd(place.sync());
  std::string written;  // The file that the conduit wrote for Dan.
  for (const auto& entry : fs::directory_iterator(place.phone / "Contacts"))
    if (kit::readText(entry.path()).find("Dan") != std::string::npos) written = entry.path().filename().string();
  ASSERT_FALSE(written.empty());

  kit::writeText(place.phone / "Contacts" / written, "BEGIN:VCARD\r\nnot a card any more\r\n");
  for (int sync = 0; sync < 3; ++sync) {
    SCOPED_TRACE(testing::Message() << "sync " << sync);
    const Ended ended = place.sync();
    expectTrueEnd(ended);
    EXPECT_EQ(exitOf(ended), cli::DoneWithWarnings);
    const json report = json::parse(ended.out, nullptr, false);
    EXPECT_EQ(report["unreadable"], json::array({"Contacts/" + written})) << ended.out;
    EXPECT_EQ(place.contactsOnComputer(), (std::multiset<std::string>{"C0", "C1", "C2", "Dan"}));
  }

  kit::writeText(place.phone / "Contacts" / written, card("Daniel"));
  const Ended mended = place.sync();
  expectTrueEnd(mended);
  EXPECT_EQ(exitOf(mended), cli::Done) << mended.out;
  EXPECT_EQ(place.contactsOnComputer(), (std::multiset<std::string>{"C0", "C1", "C2", "Daniel"}));
  EXPECT_EQ(exitOf(place.sync()), cli::Done);
}

// A file whose name the computer's side cannot keep as an index is left alone and named; the rest syncs.
TEST(HostilePhone, AFileNameThatCannotBeAnIndexIsSkippedAndSaid) {
  const struct {
    std::string name;
    std::string said;
  } names[] = {
      {"Ren\xe9"
       "e.vcf",
       "Ren\\xE9e.vcf"},
      {"new\nline.vcf", "new\\x0Aline.vcf"},
      {"tab\t.vcf", "tab\\x09.vcf"},
      {"back\\slash.vcf", "back\\slash.vcf"},
  };
  kit::TemporaryFolder folder;
  Place place(folder.path());
  for (int i = 0; i < 3; ++i)
    kit::writeText(place.phone / "Contacts" / ("c" + std::to_string(i) + ".vcf"), card("C" + std::to_string(i)));
  for (const auto& [name, said] : names) kit::writeText(place.phone / "Contacts" / name, card("Odd"));

  for (int sync = 0; sync < 2; ++sync) {
    SCOPED_TRACE(testing::Message() << "sync " << sync);
    const Ended ended = place.sync();
    expectTrueEnd(ended);
    EXPECT_EQ(exitOf(ended), cli::DoneWithWarnings) << ended.out << ended.err;
    const json report = json::parse(ended.out, nullptr, false);
    ASSERT_TRUE(report["warnings"].is_string()) << ended.out;
    for (const auto& [name, said] : names)
      EXPECT_THAT(report["warnings"].get<std::string>(), testing::HasSubstr("Skipped Contacts/" + said));
    EXPECT_EQ(place.contactsOnComputer(), (std::multiset<std::string>{"C0", "C1", "C2"}));
  }
  for (const auto& [name, said] : names) EXPECT_EQ(kit::readText(place.phone / "Contacts" / name), card("Odd"));
}

// A phone whose identifier is too long for a file name gets a folder whose name fits, the same at every sync, and
// its own even when another phone's identifier differs from it only at its end.
TEST(HostileFolder, APhoneIdentifierTooLongForAFileNameStillSyncs) {
  std::string accented;
  for (int i = 0; i < 150; ++i) accented += "\xc3\xa9";
  const std::string identifiers[] = {std::string(300, 'x') + "1", std::string(300, 'x') + "2", accented};
  kit::TemporaryFolder folder;
  const fs::path home = folder / "home";
  int index = 0;
  for (const std::string& identifier : identifiers) {
    Place place(folder / ("place" + std::to_string(index++)));
    place.home = home;
    place.describe([&](std::string& plist) {
      const std::string uid = "<string>" + place.phone.filename().string() + "</string>";
      plist.replace(plist.find(uid), uid.size(), "<string>" + identifier + "</string>");
    });
    kit::writeText(place.phone / "Contacts" / "c.vcf", card("P" + std::to_string(index)));
    for (int sync = 0; sync < 2; ++sync) {
      const Ended ended = place.sync();
      expectTrueEnd(ended);
      EXPECT_EQ(exitOf(ended), cli::Done) << ended.out << ended.err;
    }
  }
  std::size_t phones = 0;
  for (const auto& entry : fs::directory_iterator(home / "phones")) {
    ++phones;
    EXPECT_LE(entry.path().filename().string().size(), 255U);
  }
  EXPECT_EQ(phones, 3U);

  // A class is named after its folder and its store: one too long for them is a description that cannot be used.
  Place longClass(folder / "long-class");
  longClass.describe([](std::string& plist) {
    plist.replace(plist.find("<key>Contacts</key>"), 19, "<key>" + std::string(300, 'C') + "</key>");
  });
  const Ended refused = longClass.sync();
  EXPECT_EQ(exitOf(refused), cli::BadInput) << refused.err;
  EXPECT_THAT(refused.err, testing::HasSubstr("phone.plist: bad device data class name"));
}

// What a killed sync was writing, hidden beside its file, is removed by the next one, and never taken for an object;
// the user's own dot files stay.
TEST(HostilePhone, TheLeftoversOfAKilledSyncAreRemovedAndNeverTakenForObjects) {
  kit::TemporaryFolder folder;
  Place place(folder.path());
  kit::writeText(place.phone / "Contacts" / "c0.vcf", card("C0"));
  expectTrueEnd(place.sync());
  const std::string uuid = "0a1b2c3d-0000-4000-8000-00112233aabb";
  for (const fs::path& left : {place.phone / "Contacts" / (".c1.vcf." + uuid + ".tmp"),
                               place.phone / "Calendars" / (".2.vcs." + uuid + ".tmp"),
                               place.phone / ".changelog" / (".Contacts.plist." + uuid + ".tmp"),
                               place.home / "phones" / place.phone.filename() / (".settings.plist." + uuid + ".tmp")})
    kit::writeText(left, card("Half"));
  kit::writeText(place.phone / "Contacts" / ".keep", "the user's");
  const Ended ended = place.sync();
  expectTrueEnd(ended);
  EXPECT_EQ(exitOf(ended), cli::Done) << ended.out;
  EXPECT_EQ(place.leftTemporaries(), 0U);
  EXPECT_TRUE(fs::exists(place.phone / "Contacts" / ".keep"));
  EXPECT_EQ(place.contactsOnComputer(), (std::multiset<std::string>{"C0"}));
}

// Patches from anyone: a value of any size is refused in one line that says where, never a crash.
TEST(HostileEdit, OversizedValuesAreRefusedInOneLineThatNamesThem) {
  kit::TemporaryFolder folder;
  Place place(folder.path());
  place.addWeeklySeries(2);
  const json before = place.show("Event");
  const struct {
    const char* key;
    json value;
  } cases[] = {
      {"startDate", "2027-01-05T18:00:00+00:00[" + std::string(30000, 'A') + "]"},
      {"startDate", "2027-01-05T18:00:00+00:00[" + std::string(1 << 20, 'A') + "]"},
      {"startDate", std::string(1 << 20, '9')},
      {"summary", json::array({std::string(100000, 'x')})},
  };
  int index = 0;
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(testing::Message() << key << " #" << index);
    const fs::path patch = folder / ("patch" + std::to_string(index++) + ".json");
    kit::writeText(patch, json{{"gym", {{key, value}}}}.dump());
    const Ended ended = place.run({"edit", patch.string()});
    EXPECT_EQ(exitOf(ended), cli::BadInput);
    EXPECT_THAT(ended.err, testing::HasSubstr(std::string("gym.") + key + ": " + value.dump().substr(0, 20)));
    EXPECT_EQ(linesIn(ended.err), 1U);
    EXPECT_LT(ended.err.size(), 400U);
  }
  EXPECT_EQ(place.show("Event"), before);
}

// Whatever the conduit makes holds someone's address book: its owner's alone, whatever the umask. A home the user
// made keeps its mode, and the user hears that others can read it.
TEST(HomeModes, WhatTheConduitMakesIsItsOwnersAloneAndAnOpenHomeIsSaid) {
  kit::TemporaryFolder folder;
  Place place(folder / "made");
  kit::writeText(place.phone / "Contacts" / "c0.vcf", card("C0"));
  const mode_t umaskBefore = umask(0);
  const Ended ended = place.sync();
  umask(umaskBefore);
  expectTrueEnd(ended);
  EXPECT_EQ(exitOf(ended), cli::Done) << ended.out;
  const auto modeOf = [](const fs::path& path) { return static_cast<int>(fs::status(path).permissions()); };
  std::size_t checked = 0;
  for (const fs::path& root : {place.home, place.phone / ".changelog"}) {
    EXPECT_EQ(modeOf(root), 0700) << root;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      EXPECT_EQ(modeOf(entry.path()), entry.is_directory() ? 0700 : 0600) << entry.path();
      ++checked;
    }
  }
  EXPECT_GE(checked, 6U) << "the engine, the lock, the phones, the stores, the change logs";

  Place open(folder / "open");
  open.home = open.root / "h\xe9me";  // Named in the warning, and not UTF-8: the report is still JSON.
  fs::create_directories(open.home);
  fs::permissions(open.home, static_cast<fs::perms>(0755));
  const Ended warned = open.sync();
  expectTrueEnd(warned);
  EXPECT_EQ(exitOf(warned), cli::DoneWithWarnings);
  EXPECT_THAT(json::parse(warned.out, nullptr, false)["warnings"].dump(), testing::HasSubstr("others can read"));
  EXPECT_EQ(modeOf(open.home), 0755) << "the user's choice is kept";
}

}  // namespace
}  // namespace conduit
