#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "host/cli/Commands.h"
#include "host/cli/SyncCommand.h"
#include "host/phone/FaultyTransport.h"
#include "kit/Fixtures.h"
#include "platform/CalendarDate.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/TimeZone.h"
#include "sync/Harness.h"

// Random histories of edits on the computer and on two phones, mixed with fast, slow and interrupted syncs: once
// two clean rounds are over, nothing travels any more, nothing is doubled and what nobody touched is whole. The
// phones differ in what they hold: `basic` keeps two numbers a contact, is described with home and work e-mail
// addresses only (and writes internet ones all the same), and keeps no rules, so a weekly series reaches it as single
// occurrences; `modern` keeps every number and the rules themselves.
namespace conduit::wholesync {
namespace {

// Each contact also has an e-mail address, which its phone writes with a kind of its own.
constexpr char NamesNumbersAndAddresses[] =
    "<key>Contact</key><array><string>firstName</string><string>lastName</string><string>phoneNumbers</string>"
    "<string>emailAddresses</string></array>"
    "<key>PhoneNumber</key><array><string>type</string><string>value</string></array>"
    "<key>EmailAddress</key><array><string>type</string><string>value</string></array>";
const std::string Entities = std::string(NamesNumbersAndAddresses) + EventsAndRules;

const std::string BasicPhone = phonePlist(
    "basic-1", 1, dataClass("Contacts", BasicContacts) + dataClass("Calendars", LocalEventsCalendars), Entities,
    "<key>EntityFormatters</key><dict><key>PhoneNumber</key><dict><key>MaxNumber</key><integer>2</integer>"
    "</dict></dict>"
    "<key>Formatting</key><dict><key>EmailAddress</key><dict><key>type</key><dict><key>mappings</key><array>"
    "<dict><key>originalValue</key><string>home</string><key>mappedValue</key><string>HOME</string></dict>"
    "<dict><key>originalValue</key><string>work</string><key>mappedValue</key><string>WORK</string></dict>"
    "</array></dict></dict></dict>");

const std::string ModernPhone =
    phonePlist("modern-2", 2, dataClass("Contacts", ModernContacts) + dataClass("Calendars", R"(
  <key>MimeType</key><string>text/x-vcalendar</string>
  <key>Parser</key><dict>
    <key>Name</key><string>VCalParser</string><key>hasEvent</key><true/>
    <key>supportsGMTDates</key><true/><key>vCalRecWeekly</key><true/><key>vCalExDatesSupport</key><true/>
  </dict>
  <key>onlyEvents</key><true/>
  <key>hasVCalRecurrence</key><true/>
  <key>supportsGMTDates</key><true/>)"),
               Entities);

// Of the second layout, in vCard 2.1, with its events and its tasks in classes of their own: a reset of such a phone
// negotiates in two passes.
const std::string ClassicPhone =
    phonePlist("classic-3", 2,
               dataClass("Contacts",
                         "<key>MimeType</key><string>text/x-vcard</string><key>Parser</key>"
                         "<string>VCardParser</string>") +
                   SeparateEventsAndTasks,
               Entities + TasksAndDueDates);

struct PhoneKind {
  const char* name;
  std::string description;
  const char* vCardVersion;
  bool keepsRules;  // Otherwise a series reaches the phone as its occurrences, in local time.
  bool keepsTasks = false;
};

// The phones of the present histories, and the one the widened histories add.
const std::vector<PhoneKind>& allPhones() {
  static const std::vector<PhoneKind> kinds = {
      {"basic", BasicPhone, "2.1", false},
      {"modern", ModernPhone, "3.0", true},
      {"classic", ClassicPhone, "2.1", true, true},
  };
  return kinds;
}

// The value of a vCalendar or vCard property in an object's text, parameters aside; empty when it is absent.
std::string property(const std::string& text, std::string_view name) {
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    if (at != 0 && text[at - 1] != '\n') continue;
    const char after = text[at + name.size()];
    if (after != ':' && after != ';') continue;
    const std::size_t colon = text.find(':', at);
    return text.substr(colon + 1, text.find('\r', colon) - colon - 1);
  }
  return "";
}

// Replaces the property's line, or adds one to the event.
void setProperty(std::string& text, std::string_view name, const std::string& value) {
  const std::string line = std::string(name) + ":" + value + "\r\n";
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const char after = text[at + name.size()];
    if ((at != 0 && text[at - 1] != '\n') || (after != ':' && after != ';')) continue;
    text.replace(at, text.find('\n', at) + 1 - at, line);
    return;
  }
  text.insert(text.find("END:VEVENT"), line);
}

// The calendar's day and time as a phone writes them, "20270106T100000", from the engine's text of a date.
std::string compact(const std::string& engineDate) {
  std::string digits;
  for (const char c : engineDate.substr(0, 19))
    if (c != '-' && c != ':') digits += c;
  return digits;
}

const TimeZone Utc = *TimeZone::named("UTC");
const CalendarDate Monday = CalendarDate(CivilTime{2027, 1, 4, 0, 0, 0}, Utc);

std::string stamp(const CalendarDate& date) { return date.descriptionWithCalendarFormat("%Y%m%dT%H%M%S"); }

// The same instant in GMT, as the phone with rules writes it, from the engine's text of a date on its own clock.
std::string utc(const std::string& engineDate) {
  const std::optional<CalendarDate> date = CalendarDate::parse(engineDate.substr(0, 25), "%Y-%m-%dT%H:%M:%S%z");
  return date ? stamp(date->inTimeZone(Utc)) : compact(engineDate);
}

// The zones the computer may be in when the history takes it, and its phones, travelling.
const char* const Zones[] = {"UTC", "Europe/Paris"};

// What the history expects of a record that nobody has edited or deleted.
struct Untouched {
  std::string lastNameOrLocation;
  std::string start;  // Of an event, as the phones write it.
  int count = 0;      // Of a series.
};

class History {
 public:
  // The widened histories add the classic phone and the steps of their own below. With a zone to change, the history
  // also takes the computer and its phones to another zone and has the computer change the times of a series. With
  // addresses, every contact a phone writes has an e-mail address too (which makes records, and so moves the
  // identifiers that the engine gives and the history's picks among them).
  History(const fs::path& root, unsigned seed, bool widened = false, kit::SystemZone* travels = nullptr,
          bool addresses = false)
      : _root(root), _home(root / "home"), _random(seed), _travels(travels), _widened(widened), _addresses(addresses) {
    _phones.assign(allPhones().begin(), allPhones().begin() + (widened ? 3 : 2));
    for (const PhoneKind& kind : phones()) {
      makePhone(_root / kind.name, kind.description, {"Contacts", "Calendars"});
      if (kind.keepsTasks) fs::create_directories(_root / kind.name / "Tasks");
    }
  }

  void step() {
    if (_widened) return widenedStep();
    if (_travels) return travelStep();
    playStep(pick(12));
  }

  void playStep(int choice) {
    switch (choice) {
      case 0:
        return addContactOnPhone();
      case 1:
        return editContactOnPhone();
      case 2:
        return deleteContactOnPhone();
      case 3:
        return editContactOnComputer();
      case 4:
      case 5:
        return addEventOnPhone();
      case 6:
      case 7:
        return editEventOnPhone();
      case 8:
        return editEventOnComputer();
      default:
        sync(anyPhone().name, pick(4));
        return;
    }
  }

  // Syncs every phone cleanly, twice; then once more, which must change nothing.
  void settle() {
    if (_widened) mendAll();
    for (int round = 0; round < 2; ++round)
      for (const PhoneKind& kind : phones()) sync(kind.name, Fast);
    for (const PhoneKind& kind : phones()) {
      std::ostringstream out, err;
      ASSERT_EQ(cli::sync(_home, {_root / kind.name, false, false, {}, true}, out, err), cli::Done)
          << err.str() << out.str();
      const json outcome = json::parse(out.str());
      const json none = counts(0, 0, 0);
      for (const char* dataClass : {"Contacts", "Calendars"}) {
        EXPECT_EQ(outcome["toPhone"][dataClass], none) << kind.name << " " << dataClass;
        EXPECT_EQ(outcome["toComputer"][dataClass], none) << kind.name << " " << dataClass;
      }
    }
  }

  void check() {
    checkContacts();
    checkEvents();
    if (_widened) checkTasks();
  }

  // Objects that a phone stored while the conduit never learnt of it, and that were edited there before the next
  // sync: they come back beside the record they stand for, an occurrence as a single event beside its series.
  int strandedOccurrences() const { return _stranded; }
  const Names& steps() const { return _steps; }

 private:
  enum SyncKind { Fast, Slow, FailedRequest, DroppedLink };

  int pick(int count) { return static_cast<int>(_random() % static_cast<unsigned>(count)); }
  const std::vector<PhoneKind>& phones() const { return _phones; }
  const PhoneKind& anyPhone() { return phones()[pick(static_cast<int>(phones().size()))]; }

  json show(const char* entity) {
    json records = wholesync::show(_home, {entity});
    for (const auto& [identifier, record] : records.items())
      EXPECT_TRUE(record.is_object()) << identifier << " shows as " << record.dump();
    return records;
  }

  std::vector<fs::path> files(const char* phone, const char* dataClass) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(_root / phone / dataClass))
      if (entry.is_regular_file()) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
  }

  // What the history did, step by step, for a failure to show.
  void write(const fs::path& file, const std::string& text) {
    _steps.push_back("write " + fs::relative(file, _root).string() + ":\n" + text);
    noteEditOfUnanswered(file);
    kit::writeText(file, text);
  }
  void remove(const fs::path& file) {
    _steps.push_back("remove " + fs::relative(file, _root).string());
    noteEditOfUnanswered(file);
    fs::remove(file);
  }
  void editOnComputer(const json& patch) {
    _steps.push_back("edit " + patch.dump());
    wholesync::edit(_home, patch);
  }

  // The phone stored objects in a sync whose last answer went down with the link. Until the phone syncs to the end,
  // the conduit does not know them as its own; one edited meanwhile comes back beside the record it stands for, and
  // only that explains a record held twice.
  std::set<fs::path> allFiles(const char* phone) {
    std::set<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(_root / phone))
      if (entry.is_regular_file() && entry.path().filename() != "phone.plist" &&
          entry.path().parent_path().filename() != ".changelog")
        found.insert(entry.path());
    return found;
  }
  void noteEditOfUnanswered(const fs::path& file) {
    if (!_unanswered.contains(file)) return;
    const std::string text = kit::readText(file);
    const std::string summary = property(text, "SUMMARY");
    _editedUnanswered.insert(summary.empty() ? firstNameIn(text) : taskName(summary));
  }
  // Whether a record held twice is one that the phone stored as its answer was lost and then edited; counted.
  bool strandedTwice(const std::string& name) {
    if (!_editedUnanswered.contains(name)) return false;
    ++_stranded;
    return true;
  }

  // A file of a random phone's class, with its phone, or nothing when that class is empty.
  // Never one whose start the phone lost.
  std::optional<std::pair<const PhoneKind*, fs::path>> anyFile(const char* dataClass) {
    const PhoneKind& kind = anyPhone();
    const std::vector<fs::path> found = files(kind.name, dataClass);
    if (found.empty()) return std::nullopt;
    const fs::path& file = found[pick(static_cast<int>(found.size()))];
    if (_broken.contains(file)) return std::nullopt;
    return std::pair{&kind, file};
  }

  // Every contact's e-mail address, which nobody edits, with a label of the phone's own that the computer has no
  // place for.
  static std::string emailOf(const std::string& first) { return "p" + first.substr(1) + "@example.org"; }
  static constexpr char OwnLabel[] = "X-OWN";
  std::string addressLine(const PhoneKind& kind, const std::string& first) const {
    if (!_addresses) return "";
    const bool bare = std::string_view(kind.vCardVersion) == "2.1";
    return std::string("EMAIL;") + (bare ? "INTERNET;" : "TYPE=INTERNET,") + OwnLabel + ":" + emailOf(first) + "\r\n";
  }

  // The first name in a card, which is never edited: it names the contact for the whole history.
  static std::string firstNameIn(const std::string& text) {
    const std::string name = property(text, "N");
    const std::size_t semicolon = name.find(';');
    return semicolon == std::string::npos ? ""
                                          : name.substr(semicolon + 1, name.find(';', semicolon + 1) - semicolon - 1);
  }

  void addContactOnPhone() {
    const PhoneKind& kind = anyPhone();
    const std::string first = "P" + std::to_string(++_added);
    write(_root / kind.name / "Contacts" / (first + ".vcf"),
          std::string("BEGIN:VCARD\r\nVERSION:") + kind.vCardVersion + "\r\nN:Doe;" + first + "\r\nTEL;CELL:+336" +
              std::to_string(10000000 + _added) + "\r\n" + addressLine(kind, first) + "END:VCARD\r\n");
    _untouchedContacts[first] = {"Doe"};
    _labelledOn[first] = kind.name;
  }

  void editContactOnPhone() {
    const auto chosen = anyFile("Contacts");
    if (!chosen) return;
    std::string text = kit::readText(chosen->second);
    const std::size_t at = text.find("\nN:");
    if (at == std::string::npos) return;
    _untouchedContacts.erase(firstNameIn(text));
    text.replace(at + 3, text.find(';', at) - at - 3, "Ed" + std::to_string(pick(1000)));
    write(chosen->second, text);
  }

  void deleteContactOnPhone() {
    const auto chosen = anyFile("Contacts");
    if (!chosen) return;
    const std::string first = firstNameIn(kit::readText(chosen->second));
    _untouchedContacts.erase(first);
    _withoutAddressOnBasic.insert(first);
    remove(chosen->second);
  }

  void editContactOnComputer() {
    const json records = show("Contact");
    if (records.empty()) return;
    auto chosen = records.begin();
    std::advance(chosen, pick(static_cast<int>(records.size())));
    _untouchedContacts.erase(chosen.value().value("firstName", ""));
    json patch;
    if (pick(3) == 0) {
      patch[chosen.key()] = nullptr;
      _withoutAddressOnBasic.insert(chosen.value().value("firstName", ""));
    } else {
      patch[chosen.key()]["lastName"] = "Co" + std::to_string(pick(1000));
    }
    editOnComputer(patch);
  }

  // A single event on either phone, or a weekly series on the phone that keeps rules. Its summary names it for the
  // whole history: E for a single event, S for a series.
  void addEventOnPhone() {
    const PhoneKind& kind = anyPhone();
    if (!kind.keepsRules && !_basicClockKnown) return;
    const bool series = kind.keepsRules && pick(3) != 0;
    const std::string summary = (series ? "S" : "E") + std::to_string(++_added);
    const CalendarDate start = Monday.adding({.days = pick(14), .hours = 8 + pick(10)});
    const std::string zone = kind.keepsRules ? "Z" : "";
    // The phone without rules writes its own clock's time.
    const auto onPhone = [&](const CalendarDate& date) {
      return stamp(kind.keepsRules ? date : date.inTimeZone(_basicClock));
    };
    std::string event = "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:" + summary +
                        "\r\nLOCATION:Here\r\nDTSTART:" + onPhone(start) + zone +
                        "\r\nDTEND:" + onPhone(start.adding({.hours = 1})) + zone + "\r\n";
    const int count = series ? 2 + pick(4) : 0;
    if (series) {
      static const char* const days[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
      event += std::string("RRULE:W1 ") + days[start.dayOfWeek()] + " #" + std::to_string(count) + "\r\n";
    }
    write(_root / kind.name / "Calendars" / (summary + ".vcs"), event + "END:VEVENT\r\nEND:VCALENDAR\r\n");
    _untouchedEvents[summary] = {"Here", stamp(start), count};
  }

  // Moves the event by an hour or gives it another place, or deletes it. On the phone without rules an occurrence
  // of a series becomes a detached event or an exception date; the series itself stays as it was.
  void editEventOnPhone() {
    const auto chosen = anyFile("Calendars");
    if (!chosen) return;
    const auto& [kind, file] = *chosen;
    if (!kind->keepsRules && !_basicClockKnown) return;
    std::string text = kit::readText(file);
    const std::string summary = property(text, "SUMMARY"), start = property(text, "DTSTART");
    const bool occurrence = summary.starts_with("S") && property(text, "RRULE").empty();
    if (occurrence)
      _removedDays[summary].insert(start.substr(0, 8));
    else
      _untouchedEvents.erase(summary);
    if (pick(3) == 0) return remove(file);
    // A mark of the phone without rules: an edited occurrence that the conduit never learnt of shows by it.
    const std::string mark = (kind->keepsRules ? "M" : "F") + std::to_string(pick(1000));
    setProperty(text, "LOCATION", mark);
    if (occurrence && kind->keepsRules) _editedApart.emplace(summary, mark);
    if (pick(2) == 0 && start.size() >= 15 && start.compare(9, 2, "20") < 0) {
      const auto later = [](std::string stamp) {
        const int hour = std::stoi(stamp.substr(9, 2)) + 1;
        stamp.replace(9, 2, (hour < 10 ? "0" : "") + std::to_string(hour));
        return stamp;
      };
      setProperty(text, "DTSTART", later(start));
      setProperty(text, "DTEND", later(property(text, "DTEND")));
    }
    write(file, text);
  }

  // Another place, another time or another number of occurrences, or a deletion. Editing a detached event leaves
  // its series as it was.
  void editEventOnComputer() {
    const json events = show("Event");
    if (events.empty()) return;
    auto chosen = events.begin();
    std::advance(chosen, pick(static_cast<int>(events.size())));
    const json& event = chosen.value();
    const bool detached = event.contains("mainEvent") && !event["mainEvent"].empty();
    if (!detached) _untouchedEvents.erase(event.value("summary", ""));
    json patch;
    switch (pick(4)) {
      case 0:
        patch[chosen.key()] = nullptr;
        break;
      case 1:
        if (!detached && event.contains("recurrences") && !event["recurrences"].empty()) {
          patch[event["recurrences"][0].get<std::string>()]["count"] = 2 + pick(4);
          break;
        }
        [[fallthrough]];
      default:
        patch[chosen.key()]["location"] = "C" + std::to_string(pick(1000));
    }
    editOnComputer(patch);
  }

  // ---- Steps of the histories with travels only ----

  void travelStep() {
    const int choice = pick(14);
    if (choice == 12) return changeZone();
    if (choice == 13) return editSeriesTimesOnComputer();
    playStep(choice);
  }

  // The computer, and the phone without rules that shows its clock, go to the next zone.
  // A phone that never synced is read in the zone of its first sync: it travels only after that one.
  void changeZone() {
    if (!_basicSynced) return;
    _zone = *TimeZone::named(Zones[(++_zoneIndex) % std::size(Zones)]);
    _steps.push_back("zone " + _zone.name());
    _travels->set(_zone.name());
  }

  // A series starts an hour later, ends an hour later, or both.
  void editSeriesTimesOnComputer() {
    const json events = show("Event");
    std::vector<std::pair<std::string, const json*>> series;
    for (const auto& [identifier, event] : events.items())
      if (!event.value("recurrences", json::array()).empty()) series.emplace_back(identifier, &event);
    if (series.empty()) return;
    const auto& [identifier, event] = series[pick(static_cast<int>(series.size()))];
    _untouchedEvents.erase(event->value("summary", ""));
    const int which = pick(3);
    json patch;
    for (const char* property : {"startDate", "endDate"}) {
      const bool moves = which == 2 || (which == 0) == (std::string_view(property) == "startDate");
      const std::optional<CalendarDate> date =
          CalendarDate::parse(event->value(property, "").substr(0, 25), "%Y-%m-%dT%H:%M:%S%z");
      if (!moves || !date) continue;
      patch[identifier][property] =
          date->adding({.hours = 1}).inTimeZone(Utc).descriptionWithCalendarFormat("%Y-%m-%dT%H:%M:%S+00:00[UTC]");
    }
    if (!patch.empty()) editOnComputer(patch);
  }

  // ---- End of the travels' own steps. ----

  // The conduit reads the phone in the zone it last gave it whole; a sync cut after another zone was given leaves the
  // phone's clock unknown, and the user edits nothing there until a sync ends.
  void noteBasicClock(bool done) {
    if (done) {
      _basicClock = _zone;
      _basicClockKnown = _basicSynced = true;
    } else if (!(_basicClock == _zone)) {
      _basicClockKnown = false;
    }
  }

  // Whether the sync ended done.
  bool sync(const char* phone, int how) {
    cli::SyncRequest request{_root / phone, how == Slow, false, {}, true};
    const int failing = 1 + pick(16), stored = 1 + pick(6);
    const bool loseLastAnswer = pick(2) == 0;
    if (how == FailedRequest || how == DroppedLink)
      request.wrapTransport = [=](SyncTransport& folder) {
        auto faulty = std::make_unique<phone::FaultyTransport>(folder);
        if (how == FailedRequest)
          faulty->failRequest(failing);
        else
          faulty->dropLinkAfterStoredObjects(stored, loseLastAnswer);
        return faulty;
      };
    const std::set<fs::path> before = allFiles(phone);
    std::ostringstream out, err;
    const int status = cli::sync(_home, request, out, err);
    static const char* const kinds[] = {"fast", "slow", "failing request", "dropped link"};
    _steps.push_back(
        formatText("sync %@ %@ (%d, %d, %d): status %d", phone, kinds[how], failing, stored, loseLastAnswer, status));
    const bool done = status == cli::Done || (status == cli::DoneWithWarnings &&
                                              (holdsBroken(phone) || warnsOfAddressesOnly(phone, out.str())));
    if (done) {
      std::erase_if(_unanswered,
                    [&](const fs::path& file) { return fs::relative(file, _root).begin()->string() == phone; });
    } else if (how == DroppedLink && loseLastAnswer) {
      for (const fs::path& file : allFiles(phone))
        if (!before.contains(file)) _unanswered.insert(file);
    }
    if (how == Fast || how == Slow) {
      EXPECT_TRUE(done) << status << err.str() << out.str();
    } else if (status != cli::Done && std::string_view(phone) == "basic") {
      _basicInterrupted = true;
    }
    if (std::string_view(phone) == "basic") noteBasicClock(done);
    return done;
  }

  // ---- The widened histories: a phone that loses its change log, an event that cannot be built until the user
  // mends it, and the tasks of the phone that keeps them apart from its events. ----

  void widenedStep() {
    const int choice = pick(17);
    if (choice < 12) return playStep(choice);
    switch (choice) {
      case 12:
        return addTaskOnPhone();
      case 13:
        return editTask();
      case 14:
        return loseChangeLog();
      case 15:
        return breakEvent();
      default:
        return mendEvent();
    }
  }

  // The phone loses what it reported: its next sync resets its classes, and the computer sends its records again and
  // deletes none. A reset forgets what the phone held, so the computer takes an object the phone changed meanwhile
  // for a new record, and a record it deleted comes back from the phone's copy: the phone first syncs to the end, and
  // then syncs until its reset is done, cut short at first maybe, with nothing else in between.
  void loseChangeLog() {
    const PhoneKind& kind = anyPhone();
    if (holdsBroken(kind.name) || !sync(kind.name, Fast)) return;
    _steps.push_back(std::string("lose the change log of ") + kind.name);
    fs::remove_all(_root / kind.name / ".changelog");
    if (!sync(kind.name, pick(4))) sync(kind.name, Fast);
  }

  // The phone loses an event's start: the object still reads, but is no event until the user mends it.
  void breakEvent() {
    const auto chosen = anyFile("Calendars");
    if (!chosen) return;
    const std::string text = kit::readText(chosen->second);
    const std::size_t at = text.find("\nDTSTART");
    if (at == std::string::npos) return;
    std::string broken = text;
    broken.erase(at + 1, text.find('\n', at + 1) - at);
    _broken[chosen->second] = {broken, text};
    write(chosen->second, broken);
  }
  // Gives a broken event its start back, unless a sync replaced or deleted the object meanwhile.
  void mendEvent() {
    if (_broken.empty()) return;
    auto chosen = _broken.begin();
    std::advance(chosen, pick(static_cast<int>(_broken.size())));
    mend(chosen);
  }
  void mendAll() {
    while (!_broken.empty()) mend(_broken.begin());
  }
  void mend(std::map<fs::path, std::pair<std::string, std::string>>::iterator broken) {
    const auto [file, texts] = *broken;
    _broken.erase(broken);
    if (fs::exists(file) && kit::readText(file) == texts.first) write(file, texts.second);
  }
  // A contact deleted anywhere while another side edited it comes back to `basic`, but the internet address it wrote
  // is no kind that `basic` is described with: that stays on the computer, and the sync says so. Whether that is all
  // the sync warns of.
  bool warnsOfAddressesOnly(std::string_view phone, const std::string& output) const {
    static constexpr std::string_view Lead =
        "\n\n\u2022 The phone could not store some of your contacts. The following contacts will not be synchronized: ";
    const json outcome = json::parse(output, nullptr, false);
    if (phone != "basic" || !outcome.is_object() || !outcome["warnings"].is_string()) return false;
    const std::string warnings = outcome["warnings"];
    if (!warnings.starts_with(Lead) || !warnings.ends_with("\n")) return false;
    for (const std::string& name : split(warnings.substr(Lead.size(), warnings.size() - Lead.size() - 1), ", "))
      if (!_withoutAddressOnBasic.contains(name.substr(0, name.find(' ')))) return false;
    return true;
  }

  bool holdsBroken(std::string_view phone) const {
    return std::any_of(_broken.begin(), _broken.end(), [&](const auto& broken) {
      return fs::relative(broken.first, _root).begin()->string() == phone;
    });
  }

  // A task on the phone that keeps tasks. Its summary starts with a name for the whole history, T and a number, and
  // what follows the dash is what a rename changes.
  void addTaskOnPhone() {
    const PhoneKind& kind = _phones.back();
    if (!kind.keepsTasks) return;
    const std::string name = "T" + std::to_string(++_added);
    const std::string due =
        Monday.adding({.days = pick(14), .hours = 8 + pick(10)}).descriptionWithCalendarFormat("%Y%m%dT%H%M%S");
    write(_root / kind.name / "Tasks" / (name + ".vcs"),
          "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VTODO\r\nSUMMARY:" + name + "-0\r\nDUE:" + due +
              "Z\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
    _untouchedTasks[name] = due;
  }

  static std::string taskName(const std::string& summary) { return summary.substr(0, summary.find('-')); }

  // Renames or deletes a task, on the phone or on the computer.
  void editTask() {
    const PhoneKind& kind = _phones.back();
    if (!kind.keepsTasks) return;
    const bool deleting = pick(3) == 0;
    const std::string rename = "-" + std::to_string(pick(1000));
    if (pick(2) == 0) {
      const std::vector<fs::path> found = files(kind.name, "Tasks");
      if (found.empty()) return;
      const fs::path& file = found[pick(static_cast<int>(found.size()))];
      std::string text = kit::readText(file);
      const std::string summary = property(text, "SUMMARY");
      _untouchedTasks.erase(taskName(summary));
      if (deleting) return remove(file);
      text.replace(text.find(summary), summary.size(), taskName(summary) + rename);
      return write(file, text);
    }
    const json tasks = show("Task");
    if (tasks.empty()) return;
    auto chosen = tasks.begin();
    std::advance(chosen, pick(static_cast<int>(tasks.size())));
    const std::string name = taskName(chosen.value().value("summary", ""));
    _untouchedTasks.erase(name);
    json patch;
    if (deleting)
      patch[chosen.key()] = nullptr;
    else
      patch[chosen.key()]["summary"] = name + rename;
    editOnComputer(patch);
  }

  void checkTasks() {
    std::map<std::string, std::string> onComputer;  // Name to due date, as the phone writes it.
    const json tasks = show("Task");
    for (const auto& [identifier, task] : tasks.items()) {
      const std::string name = taskName(task.value("summary", ""));
      EXPECT_FALSE(onComputer.contains(name) && !strandedTwice(name)) << name << " is doubled";
      onComputer[name] = compact(task.value("dueDate", ""));
    }
    for (const auto& [name, due] : _untouchedTasks) {
      ASSERT_TRUE(onComputer.contains(name)) << name << " was lost";
      EXPECT_EQ(onComputer[name], due) << name;
    }
    for (const PhoneKind& kind : phones()) {
      if (!kind.keepsTasks) continue;
      EXPECT_EQ(files(kind.name, "Tasks").size(), tasks.size()) << kind.name << " holds another number of tasks";
    }
  }

  // ---- End of the widened histories' own steps. ----

  void checkContacts() {
    std::map<std::string, std::string> onComputer;
    const json contacts = show("Contact");
    for (const auto& [identifier, record] : contacts.items()) {
      const std::string first = record.value("firstName", "");
      EXPECT_FALSE(onComputer.contains(first) && !strandedTwice(first)) << first << " is doubled";
      onComputer[first] = record.value("lastName", "");
    }
    for (const auto& [first, expected] : _untouchedContacts) {
      ASSERT_TRUE(onComputer.contains(first)) << first << " was lost";
      EXPECT_EQ(onComputer[first], expected.lastNameOrLocation) << first;
    }
    if (_addresses) {
      // Every contact holds its one address on the computer, whatever a phone could be sent of it.
      std::map<std::string, int> addressesOf;
      const json addresses = show("EmailAddress");
      for (const auto& [identifier, address] : addresses.items())
        if (address.is_object())
          for (const json& owner : address.value("contact", json::array())) ++addressesOf[owner.get<std::string>()];
      for (const auto& [identifier, record] : contacts.items())
        EXPECT_EQ(addressesOf[identifier], 1) << record.value("firstName", "") << " holds another number of addresses";
    }
    for (const PhoneKind& kind : phones()) {
      EXPECT_EQ(files(kind.name, "Contacts").size(), contacts.size())
          << kind.name << " holds another number of contacts";
      // The phone that wrote an address keeps its label, unless the contact came back to it as a new one; a contact
      // it holds twice (another phone stored it without an answer, and edited it) keeps it in one of them.
      std::map<std::string, bool> labelKept;
      for (const fs::path& file : _addresses ? files(kind.name, "Contacts") : std::vector<fs::path>()) {
        const std::string text = kit::readText(file), first = firstNameIn(text);
        if (std::string_view(kind.name) == "basic" && _withoutAddressOnBasic.contains(first)) continue;
        const std::size_t at = text.find(emailOf(first));
        EXPECT_NE(at, std::string::npos) << kind.name << " lost the e-mail address of " << first;
        if (at == std::string::npos) continue;
        const std::size_t line = text.rfind('\n', at) + 1;
        labelKept[first] |= text.substr(line, at - line).find(OwnLabel) != std::string::npos;
      }
      for (const auto& [first, kept] : labelKept) {
        const auto labelled = _labelledOn.find(first);
        if (labelled != _labelledOn.end() && labelled->second == kind.name && !_withoutAddressOnBasic.contains(first)) {
          EXPECT_TRUE(kept) << kind.name << " lost the label of " << first;
        }
      }
    }
  }

  // A single event of a series' summary that the user edited on the phone without rules.
  static bool movedOnBasic(const json& event) {
    return event.value("summary", "").starts_with("S") && event.value("location", "").starts_with("F");
  }

  // A single event of a series' summary that was edited as one: an occurrence moved on the phone without rules, or
  // such an event edited since on a phone with rules, where it stands alone once its series is deleted.
  bool editedApart(const json& event) const {
    return movedOnBasic(event) || _editedApart.contains({event.value("summary", ""), event.value("location", "")});
  }

  // A single event of a series' summary, which only the stranded occurrences explain, also once a phone with rules
  // edited it.
  bool isStranded(const json& event) const { return _basicInterrupted && editedApart(event); }

  void checkEvents() {
    const json events = show("Event"), recurrences = show("Recurrence");
    std::map<std::string, std::vector<std::pair<std::string, const json*>>> bySummary;
    std::set<std::pair<std::string, std::string>> detached;
    // What the phone without rules should hold: each single and detached event once, and each occurrence of a
    // series that is neither excepted nor detached.
    std::multiset<std::pair<std::string, std::string>> expectedOnBasic;
    for (const auto& [identifier, event] : events.items()) {
      if (event.contains("mainEvent") && !event["mainEvent"].empty()) {
        EXPECT_TRUE(detached.emplace(event["mainEvent"][0], event.value("originalDate", "")).second)
            << event.dump() << " is detached twice from one day";
        expectedOnBasic.emplace(event.value("summary", ""), utc(event.value("startDate", "")));
      } else {
        bySummary[event.value("summary", "")].emplace_back(identifier, &event);
      }
    }
    std::map<std::string, std::pair<std::string, const json*>> masters;
    for (auto& [summary, found] : bySummary) {
      // The master is the one that is not stranded; the others must all be, or be occurrences the user moved on
      // the phone without rules while their series was deleted, which stand alone, each on a day of its own.
      std::stable_partition(found.begin(), found.end(), [&](const auto& one) { return !isStranded(*one.second); });
      masters.emplace(summary, found.front());
      const bool seriesGone = std::none_of(found.begin(), found.end(), [](const auto& one) {
        return !one.second->value("recurrences", json::array()).empty();
      });
      for (std::size_t i = 1; i < found.size(); ++i) {
        const std::string start = utc(found[i].second->value("startDate", ""));
        const bool alone =
            seriesGone && editedApart(*found[i].second) && _removedDays[summary].contains(start.substr(0, 8)) &&
            std::none_of(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(i), [&](const auto& other) {
              return utc(other.second->value("startDate", "")).substr(0, 8) == start.substr(0, 8);
            });
        if (isStranded(*found[i].second)) {
          ++_stranded;
        } else if (!alone && strandedTwice(summary)) {
          if (!found[i].second->value("recurrences", json::array()).empty()) {
            addOccurrences(found[i].first, *found[i].second, recurrences, detached, expectedOnBasic);
            continue;
          }
        } else {
          EXPECT_TRUE(alone) << summary << " is doubled: " << found[i].second->dump();
        }
        expectedOnBasic.emplace(summary, start);
      }
    }
    for (const auto& [summary, expected] : _untouchedEvents) {
      ASSERT_TRUE(masters.contains(summary)) << summary << " was lost";
      const json& event = *masters[summary].second;
      EXPECT_EQ(event.value("location", ""), expected.lastNameOrLocation) << summary;
      EXPECT_EQ(utc(event.value("startDate", "")), expected.start) << summary;
      EXPECT_EQ(countOf(event, recurrences), expected.count) << summary;
    }
    for (const auto& [summary, master] : masters)
      addOccurrences(master.first, *master.second, recurrences, detached, expectedOnBasic);
    checkPhoneCalendars(events.size(), expectedOnBasic);
  }

  // The number of occurrences of a series, or 0 for a single event.
  static int countOf(const json& event, const json& recurrences) {
    int count = 0;
    for (const auto& recurrence : event.value("recurrences", json::array()))
      count = recurrences.at(recurrence.get<std::string>()).value("count", 0);
    return count;
  }

  // The occurrences of a weekly series, all inside the expansion window, but for its exception dates and detached
  // events; an exception date is only ever a day the user took an occurrence off the phone without rules.
  void addOccurrences(const std::string& identifier, const json& event, const json& recurrences,
                      const std::set<std::pair<std::string, std::string>>& detached,
                      std::multiset<std::pair<std::string, std::string>>& expected) {
    const std::string summary = event.value("summary", "");
    const int count = std::max(1, countOf(event, recurrences));
    std::set<std::string> excepted;
    for (const auto& day : event.value("exceptionDates", json::array())) {
      const std::string compactDay = compact(day.get<std::string>()).substr(0, 8);
      EXPECT_TRUE(_removedDays[summary].contains(compactDay)) << summary << " gained the exception date " << day;
      excepted.insert(compactDay);
    }
    for (const auto& [master, originalDate] : detached)
      if (master == identifier) excepted.insert(compact(originalDate).substr(0, 8));
    const std::optional<CalendarDate> start =
        CalendarDate::parse(event.value("startDate", "").substr(0, 25), "%Y-%m-%dT%H:%M:%S%z");
    ASSERT_TRUE(start) << event.dump();
    for (int i = 0; i < count; ++i) {
      // A week on the series' own clock, and the day as that clock reads it.
      const CalendarDate occurrence = start->adding({.days = 7 * i});
      if (!excepted.contains(stamp(occurrence).substr(0, 8)))
        expected.emplace(summary, stamp(occurrence.inTimeZone(Utc)));
    }
  }

  void checkPhoneCalendars(std::size_t events,
                           const std::multiset<std::pair<std::string, std::string>>& expectedOnBasic) {
    for (const PhoneKind& kind : phones()) {
      std::multiset<std::pair<std::string, std::string>> held;
      for (const fs::path& file : files(kind.name, "Calendars")) {
        const std::string text = kit::readText(file);
        std::string start = property(text, "DTSTART");
        if (start.ends_with("Z")) {
          start.pop_back();
        } else if (const std::optional<CalendarDate> local = CalendarDate::parse(start, "%Y%m%dT%H%M%S", _zone)) {
          start = stamp(local->inTimeZone(Utc));  // The phone's own clock.
        }
        held.emplace(property(text, "SUMMARY"), start);
      }
      if (kind.keepsRules)
        EXPECT_EQ(held.size(), events) << kind.name << " holds another number of events";
      else
        EXPECT_EQ(held, expectedOnBasic) << kind.name;
    }
  }

  fs::path _root, _home;
  std::mt19937 _random;
  int _added = 0;
  std::map<std::string, Untouched> _untouchedContacts, _untouchedEvents;  // By first name, by summary.
  // Contacts deleted on a phone or on the computer, which may come back to `basic` without their e-mail addresses, and
  // to the phone that wrote them as the computer has them, without the address's label.
  std::set<std::string> _withoutAddressOnBasic;
  std::map<std::string, std::string> _labelledOn;             // The phone that wrote each contact, by first name.
  std::map<std::string, std::set<std::string>> _removedDays;  // The days a series lost on the phone without rules.
  // Occurrences edited on a phone with rules, by summary and mark.
  std::set<std::pair<std::string, std::string>> _editedApart;
  bool _basicInterrupted = false;
  int _stranded = 0;
  Names _steps;
  kit::SystemZone* _travels;
  TimeZone _zone = Utc;
  std::size_t _zoneIndex = 0;
  // The zone whose times the phone without rules shows.
  TimeZone _basicClock = Utc;
  bool _basicClockKnown = true, _basicSynced = false;
  // The widened histories'.
  bool _widened = false;
  bool _addresses = false;
  std::vector<PhoneKind> _phones;
  std::map<fs::path, std::pair<std::string, std::string>> _broken;  // The broken text, and the text to mend it with.
  std::map<std::string, std::string> _untouchedTasks;               // By name, with their due date.
  std::set<fs::path> _unanswered;  // Stored by a phone as their answer was lost, until that phone syncs to the end.
  NameSet _editedUnanswered;       // The names of those edited meanwhile.
};

// The seeds to run: 1 to 24, or those that CONDUIT_HISTORIES names by hand, "N" for 1 to N or "FROM-TO"; with
// CONDUIT_HISTORY_STEPS set, a failing seed also prints what its history did. Seeds past the usual ones that once
// found a fault stay, unless seeds are named.
std::vector<unsigned> seedsToRun(const std::vector<unsigned>& kept) {
  const char* asked = std::getenv("CONDUIT_HISTORIES");
  unsigned from = 1, to = 24;
  if (asked) {
    const std::string text = asked;
    const std::size_t dash = text.find('-');
    if (dash != std::string::npos) from = static_cast<unsigned>(std::stoul(text.substr(0, dash)));
    to = static_cast<unsigned>(std::stoul(dash == std::string::npos ? text : text.substr(dash + 1)));
  }
  std::vector<unsigned> seeds;
  for (unsigned seed = from; seed <= to; ++seed) seeds.push_back(seed);
  if (!asked) seeds.insert(seeds.end(), kept.begin(), kept.end());
  return seeds;
}

int failureCount() { return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

void playHistories(const std::vector<unsigned>& seeds, bool widened, bool travels, bool addresses = false) {
  // The expansion window starts on the Sunday before; every series ends inside it.
  const kit::StoppedClock clock(Monday.adding({.hours = 12}));
  kit::SystemZone zone("UTC");
  int stranded = 0;
  for (const unsigned seed : seeds) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    zone.set("UTC");
    const int failuresBefore = failureCount();
    kit::TemporaryFolder folder;
    // After the folder, whose name must stay apart from other processes': the engine's identifiers order what it
    // sends and what the history picks, so a seed replays only when they do too.
    const kit::SeededUUIDs identifiers(seed);
    History history(folder.path(), seed, widened, travels ? &zone : nullptr, addresses);
    for (int step = 0; step < 24; ++step) history.step();
    history.settle();
    history.check();
    stranded += history.strandedOccurrences();
    if (failureCount() > failuresBefore) {
      std::cerr << "failing seed: " << seed << "\n";
      if (std::getenv("CONDUIT_HISTORY_STEPS"))
        for (const std::string& step : history.steps()) std::cerr << step << "\n";
    }
  }
  // The one thing the conduit cannot help, told rather than hidden.
  std::cout << "objects stored as their answer was lost and then edited on the phone: " << stranded << "\n";
  testing::Test::RecordProperty("strandedOccurrences", stranded);
}

// 212 and 1526 have a slow sync offer again a series the phone had dropped but the computer had changed; 1362 has a
// phone move one occurrence and take another off a series the computer deleted; 2027 has a phone edit an event that
// the computer moved, then deleted; 1289 and 1921 have a phone move an occurrence of a series the computer deleted,
// which the other phone's edit then brings back; 641 has a phone store an occurrence and lose its answer while the
// other phone changes the series; 22225 and 25882 have a phone edit an occurrence moved off a series the computer
// deleted, which the other phone's edit then brings back. 2690, 17313, 23576, 24119 and 24311 have the computer
// delete what a phone stored as its answer was lost, a series among them; 16131 has a phone with rules edit an
// occurrence that stands alone since its series was deleted; 16699 has a phone edit a contact it stored as its answer
// was lost, the one limit, and 9280 an occurrence, which a phone with rules then edits; 13558 has a phone with rules
// delete a series the computer gave another place, in a sync that fails as the series goes back to it, and the
// computer then delete it too. The others found theirs while the engine's identifiers were still drawn at random, so
// that their histories were not the ones they play now; each of those faults has a test of its own, and the seeds
// stay as further histories.
TEST(RandomHistory, SettlesWithNothingLostOrDoubled) {
  playHistories(
      seedsToRun({50,   60,   222, 167,   412,   633,  2022,  337,   726,   651,   212,   1362,  1526, 2027,
                  1289, 1921, 641, 22225, 25882, 2690, 17313, 23576, 24119, 24311, 16131, 16699, 9280, 13558}),
      false, false);
}

// The present histories with an e-mail address in every contact, written as an internet address, which `basic` is
// described without: the phone that wrote it keeps it through every edit on the computer. 1250 has `basic` delete a
// contact it wrote while the computer edits it, get it back without the address, and then sync slowly; 2690 has
// `modern` store a contact, whose address it writes without its kind, as the answer is lost, and the computer delete
// it before `basic`'s edit brings it back.
TEST(RandomHistory, SettlesWithEveryAddressKept) { playHistories(seedsToRun({1250, 2690}), false, false, true); }

// With the classic phone, and phones that lose their change log and events that lose their start. 170, 178 and 203
// lose or double events when one that lost its start reaches the engine, or when a reset forgets what it kept; 730
// has the classic phone move a series it stored as its answer was lost, the one limit.
TEST(RandomHistory, WidenedSettlesWithNothingLostOrDoubled) {
  playHistories(seedsToRun({170, 178, 203, 730}), true, false);
}

// The same, with an e-mail address in every contact as above.
TEST(RandomHistory, WidenedSettlesWithEveryAddressKept) { playHistories(seedsToRun({}), true, false, true); }

// The present histories, while the computer and its phones also change zones and the computer changes the times of
// its series. 56 has a phone store an occurrence and lose its answer in a sync cut after the phone was given another
// zone, then go back to its first zone; 278, 434 and 464 have the phone that writes its times in GMT read, after such
// a cut, on the old zone's clock while it holds records written on the new one's; 1751 and 7180 have the computer
// move a series' start past its end, and a phone send its occurrences again after a cut; 5733 has the phone without
// rules, back in its zone after a sync cut elsewhere, store an occurrence written again on its own clock and lose the
// answer. 7 is left out: it meets the README's limit of a contact stored as its answer was lost and then edited on the
// phone.
TEST(RandomHistoryWithTravels, SettlesWithNothingLostOrDoubled) {
  std::vector<unsigned> seeds = seedsToRun({56, 278, 434, 464, 1751, 5733, 7180});
  if (!std::getenv("CONDUIT_HISTORIES")) std::erase(seeds, 7U);
  playHistories(seeds, false, true);
}

}  // namespace
}  // namespace conduit::wholesync
