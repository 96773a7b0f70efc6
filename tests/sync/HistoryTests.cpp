#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "host/cli/Commands.h"
#include "host/cli/SyncCommand.h"
#include "host/phone/FaultyTransport.h"
#include "kit/Fixtures.h"

// Random histories of edits on the computer and on two phones, mixed with fast, slow and interrupted syncs: once
// two clean rounds are over, nothing travels any more, nothing is doubled and what nobody touched is whole.
namespace conduit {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string plist(const char* uid, int version, const char* parser, const char* limits) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>DeviceUID</key><string>)") +
         uid + "</string><key>Version</key><integer>" + std::to_string(version) +
         R"(</integer><key>Description</key><dict><key>SyncDataClasses</key><dict><key>Contacts</key><dict>)" + parser +
         "</dict></dict>" + limits + R"(</dict>
  <key>Entities</key><dict>
    <key>Contact</key><array><string>firstName</string><string>lastName</string><string>phoneNumbers</string></array>
    <key>PhoneNumber</key><array><string>type</string><string>value</string></array>
  </dict>
</dict></plist>)";
}

struct PhoneKind {
  const char* name;
  std::string description;
  const char* version;
};

const std::vector<PhoneKind>& phones() {
  static const std::vector<PhoneKind> kinds = {
      {"basic",
       plist("basic-1", 1,
             "<key>DataClassManager</key><string>ContactManager</string><key>Parser</key><string>VCardParser</string>",
             "<key>EntityFormatters</key><dict><key>PhoneNumber</key><dict><key>MaxNumber</key><integer>2</integer>"
             "</dict></dict>"),
       "2.1"},
      {"modern",
       plist("modern-2", 2,
             "<key>MimeType</key><string>text/x-vcard</string><key>Parser</key><string>KYVSyncVCard30Parser</string>",
             ""),
       "3.0"},
  };
  return kinds;
}

class History {
 public:
  History(const fs::path& root, unsigned seed) : _root(root), _home(root / "home"), _random(seed) {
    for (const PhoneKind& kind : phones()) {
      fs::create_directories(_root / kind.name / "Contacts");
      kit::writeText(_root / kind.name / "phone.plist", kind.description);
    }
  }

  void step() {
    switch (pick(6)) {
      case 0:
        return addOnPhone();
      case 1:
        return editOnPhone();
      case 2:
        return deleteOnPhone();
      case 3:
        return editOnComputer();
      default:
        return sync(phones()[pick(2)].name, pick(3));
    }
  }

  // Syncs both phones cleanly, twice; then once more, which must change nothing.
  void settle() {
    for (int round = 0; round < 2; ++round)
      for (const PhoneKind& kind : phones()) sync(kind.name, 0);
    for (const PhoneKind& kind : phones()) {
      std::ostringstream out, err;
      ASSERT_EQ(cli::sync(_home, {_root / kind.name, false, false, {}, true}, out, err), cli::Done) << err.str();
      const json outcome = json::parse(out.str());
      const json none = {{"added", 0}, {"modified", 0}, {"deleted", 0}};
      EXPECT_EQ(outcome["toPhone"]["Contacts"], none) << kind.name;
      EXPECT_EQ(outcome["toComputer"]["Contacts"], none) << kind.name;
    }
  }

  void check() {
    std::ostringstream out, err;
    ASSERT_EQ(cli::show(_home, {"Contact"}, out, err), cli::Done) << err.str();
    std::map<std::string, std::string> onComputer;
    const json records = json::parse(out.str());
    for (const auto& [identifier, record] : records.items()) {
      ASSERT_TRUE(record.is_object()) << identifier << " shows as " << record.dump();
      const std::string first = record.value("firstName", "");
      EXPECT_FALSE(onComputer.contains(first)) << first << " is doubled";
      onComputer[first] = record.value("lastName", "");
    }
    for (const auto& [first, last] : _untouched) {
      ASSERT_TRUE(onComputer.contains(first)) << first << " was lost";
      EXPECT_EQ(onComputer[first], last) << first;
    }
    for (const PhoneKind& kind : phones())
      EXPECT_EQ(cards(kind.name).size(), onComputer.size()) << kind.name << " holds another number of contacts";
  }

 private:
  int pick(int count) { return static_cast<int>(_random() % static_cast<unsigned>(count)); }

  std::vector<fs::path> cards(const char* phone) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(_root / phone / "Contacts"))
      if (entry.is_regular_file()) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
  }

  // The first name in a card, which is never edited: it names the contact for the whole history.
  static std::string firstNameIn(const std::string& text) {
    const std::size_t at = text.find("\nN:");
    const std::size_t semicolon = text.find(';', at);
    const std::size_t end = text.find_first_of(";\r\n", semicolon + 1);
    return at == std::string::npos ? "" : text.substr(semicolon + 1, end - semicolon - 1);
  }

  void addOnPhone() {
    const PhoneKind& kind = phones()[pick(2)];
    const std::string first = "P" + std::to_string(++_added);
    kit::writeText(_root / kind.name / "Contacts" / (first + ".vcf"),
                   std::string("BEGIN:VCARD\r\nVERSION:") + kind.version + "\r\nN:Doe;" + first + "\r\nTEL;CELL:+336" +
                       std::to_string(10000000 + _added) + "\r\nEND:VCARD\r\n");
    _untouched[first] = "Doe";
  }

  void editOnPhone() {
    const PhoneKind& kind = phones()[pick(2)];
    const std::vector<fs::path> found = cards(kind.name);
    if (found.empty()) return;
    const fs::path& card = found[pick(static_cast<int>(found.size()))];
    std::string text = kit::readText(card);
    const std::size_t at = text.find("\nN:");
    if (at == std::string::npos) return;
    const std::size_t end = text.find(';', at);
    _untouched.erase(firstNameIn(text));
    text.replace(at + 3, end - at - 3, "Ed" + std::to_string(pick(1000)));
    kit::writeText(card, text);
  }

  void deleteOnPhone() {
    const PhoneKind& kind = phones()[pick(2)];
    const std::vector<fs::path> found = cards(kind.name);
    if (found.empty()) return;
    const fs::path& card = found[pick(static_cast<int>(found.size()))];
    _untouched.erase(firstNameIn(kit::readText(card)));
    fs::remove(card);
  }

  void editOnComputer() {
    std::ostringstream out, err;
    if (cli::show(_home, {"Contact"}, out, err) != cli::Done) return;
    const json records = json::parse(out.str());
    if (records.empty()) return;
    for (const auto& [identifier, record] : records.items())
      ASSERT_TRUE(record.is_object()) << identifier << " shows as " << record.dump();
    auto chosen = records.begin();
    std::advance(chosen, pick(static_cast<int>(records.size())));
    _untouched.erase(chosen.value().value("firstName", ""));
    json patch;
    if (pick(3) == 0)
      patch[chosen.key()] = nullptr;
    else
      patch[chosen.key()]["lastName"] = "Co" + std::to_string(pick(1000));
    EXPECT_EQ(cli::edit(_home, patch.dump(), err), cli::Done) << err.str();
  }

  // 0: fast, 1: slow, 2: cut after a random request.
  void sync(const char* phone, int how) {
    cli::SyncRequest request{_root / phone, how == 1, false, {}, true};
    const int failing = 1 + pick(12);
    if (how == 2)
      request.wrapTransport = [failing](SyncTransport& folder) {
        auto faulty = std::make_unique<phone::FaultyTransport>(folder);
        faulty->failRequest(failing);
        return faulty;
      };
    std::ostringstream out, err;
    const int status = cli::sync(_home, request, out, err);
    if (how != 2) {
      EXPECT_EQ(status, cli::Done) << err.str();
    }
  }

  fs::path _root, _home;
  std::mt19937 _random;
  int _added = 0;
  std::map<std::string, std::string> _untouched;  // First name to last name, of contacts nobody edited or deleted.
};

TEST(RandomHistory, SettlesWithNothingLostOrDoubled) {
  // CONDUIT_HISTORIES runs more seeds, by hand. Seeds past the usual ones that once found a fault stay: 50 has a
  // phone delete a contact that it reported in a sync whose update it never closed.
  const char* more = std::getenv("CONDUIT_HISTORIES");
  const unsigned count = more ? static_cast<unsigned>(std::atoi(more)) : 24U;
  std::vector<unsigned> seeds;
  for (unsigned seed = 1; seed <= count; ++seed) seeds.push_back(seed);
  for (const unsigned kept : {50U})
    if (kept > count) seeds.push_back(kept);
  for (const unsigned seed : seeds) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    kit::TemporaryFolder folder;
    History history(folder.path(), seed);
    for (int step = 0; step < 12; ++step) history.step();
    history.settle();
    history.check();
    if (testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace conduit
