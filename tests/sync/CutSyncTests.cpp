#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <sstream>
#include <thread>

#include "host/cli/Commands.h"
#include "host/cli/SyncCommand.h"
#include "host/phone/FaultyTransport.h"
#include "kit/Fixtures.h"

// A sync cut short at any point, by a failed request, a dropped link or a cancel, loses and doubles nothing: the sync
// after it leaves phone and computer as one clean sync would have.
namespace conduit {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr char Phone[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>DeviceUID</key><string>cut-1</string>
  <key>Version</key><integer>2</integer>
  <key>Description</key><dict>
    <key>SyncDataClasses</key><dict>
      <key>Contacts</key><dict>
        <key>MimeType</key><string>text/x-vcard</string>
        <key>Parser</key><string>KYVSyncVCard30Parser</string>
      </dict>
    </dict>
  </dict>
  <key>Entities</key><dict>
    <key>Contact</key><array><string>firstName</string><string>lastName</string><string>phoneNumbers</string></array>
    <key>PhoneNumber</key><array><string>type</string><string>value</string></array>
  </dict>
</dict></plist>)";

std::string card(const std::string& first, const std::string& number) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;" + first + ";;;\r\nFN:" + first + " Doe\r\nTEL;TYPE=CELL:" + number +
         "\r\nEND:VCARD\r\n";
}

// What a cut sync did, read when the sync lets go of its transport.
struct CutOutcome {
  int requests = 0;
  bool cut = false;
};

class Recording : public phone::FaultyTransport {
 public:
  Recording(SyncTransport& inner, CutOutcome& outcome) : FaultyTransport(inner), _outcome(outcome) {}
  ~Recording() override { _outcome = {requestCount(), cut()}; }

 private:
  CutOutcome& _outcome;
};

// One home and one phone, synced once, then changed on both sides: additions, edits and deletions.
struct Scenario {
  explicit Scenario(const fs::path& root) : home(root / "home"), phone(root / "phone") {
    fs::create_directories(phone / "Contacts");
    kit::writeText(phone / "phone.plist", Phone);
    for (const char* name : {"Ann", "Bob", "Cid", "Fay", "Gus"})
      kit::writeText(phone / "Contacts" / (std::string(name) + ".vcf"),
                     card(name, "+3360000000" + std::string(1, static_cast<char>(name[0] % 10 + '0'))));
    EXPECT_EQ(sync(nullptr), cli::Done);

    kit::writeText(phone / "Contacts" / "Eve.vcf", card("Eve", "+33611111111"));
    kit::writeText(phone / "Contacts" / "Ann.vcf", card("Ann", "+33622222222"));
    fs::remove(phone / "Contacts" / "Cid.vcf");
    std::ostringstream err;
    const json records = show();
    json patch = json::object();
    for (const auto& [identifier, record] : records.items()) {
      const std::string first = record.value("firstName", "");
      if (first == "Fay") patch[identifier] = nullptr;
      if (first == "Bob") patch[identifier]["lastName"] = "Roe";
      if (first == "Gus") patch[identifier]["firstName"] = "Gustav";
    }
    patch["dan"] = {{"entity", "Contact"}, {"firstName", "Dan"}, {"lastName", "Doe"}, {"phoneNumbers", {"dan1"}}};
    patch["dan1"] = {{"entity", "PhoneNumber"}, {"type", "mobile"}, {"value", "+33633333333"}};
    EXPECT_EQ(cli::edit(home, patch.dump(), err), cli::Done) << err.str();
  }

  int sync(const std::function<void(phone::FaultyTransport&)>& fault, CutOutcome* outcome = nullptr) {
    cli::SyncRequest request{phone, false, false, {}, true};
    if (fault)
      request.wrapTransport = [&](SyncTransport& folder) {
        auto faulty = std::make_unique<Recording>(folder, *outcome);
        fault(*faulty);
        return faulty;
      };
    std::ostringstream out, err;
    return cli::sync(home, request, out, err);
  }

  json show() const {
    std::ostringstream out, err;
    EXPECT_EQ(cli::show(home, {}, out, err), cli::Done) << err.str();
    return json::parse(out.str());
  }

  // The contacts with their numbers in place of identifiers, sorted, so that two homes can be compared.
  std::vector<std::string> computer() const {
    const json records = show();
    std::vector<std::string> contacts;
    for (const auto& [identifier, record] : records.items()) {
      if (record["entity"] != "Contact") continue;
      json whole = record;
      std::vector<std::string> numbers;
      for (const auto& number : record.value("phoneNumbers", json::array())) {
        json sub = records.at(number.get<std::string>());
        sub.erase("contact");
        numbers.push_back(sub.dump());
      }
      std::sort(numbers.begin(), numbers.end());
      whole["phoneNumbers"] = numbers;
      contacts.push_back(whole.dump());
    }
    std::sort(contacts.begin(), contacts.end());
    return contacts;
  }

  std::vector<std::string> phoneFiles() const {
    std::vector<std::string> texts;
    for (const auto& entry : fs::directory_iterator(phone / "Contacts"))
      if (entry.is_regular_file()) texts.push_back(kit::readText(entry.path()));
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  fs::path home, phone;
};

struct Cut {
  const char* what;
  std::function<void(phone::FaultyTransport&, int n)> arm;
};

TEST(CutSync, TheSyncAfterACutEndsWhereACleanOneDoes) {
  kit::TemporaryFolder folder;
  Scenario reference(folder / "reference");
  ASSERT_EQ(reference.sync(nullptr), cli::Done);
  const std::vector<std::string> computer = reference.computer(), phone = reference.phoneFiles();
  ASSERT_EQ(computer.size(), 5U);
  ASSERT_EQ(phone.size(), 5U);
  ASSERT_EQ(reference.sync(nullptr), cli::Done);
  ASSERT_EQ(reference.computer(), computer) << "a clean sync after the reference changes nothing";

  const std::vector<Cut> cuts = {
      {"the n-th request fails", [](phone::FaultyTransport& t, int n) { t.failRequest(n); }},
      {"the link drops after the n-th stored object",
       [](phone::FaultyTransport& t, int n) { t.dropLinkAfterStoredObjects(n, true); }},
      {"the user cancels after the n-th stored object",
       [](phone::FaultyTransport& t, int n) {
         t.cancelAfterStoredObjects(n, [] {
           kill(getpid(), SIGINT);
           // Cancelling is asynchronous: let it land before the phone answers.
           std::this_thread::sleep_for(std::chrono::milliseconds(250));
         });
       }},
  };
  for (const Cut& cut : cuts)
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << cut.what << ", n = " << n);
      Scenario run(folder / (std::string(cut.what).substr(4, 4) + std::to_string(n)));
      CutOutcome outcome;
      const int status = run.sync([&](phone::FaultyTransport& t) { cut.arm(t, n); }, &outcome);
      const bool requestFailed = cut.what[4] == 'n' && outcome.requests >= n;
      if (!outcome.cut && !requestFailed) {
        EXPECT_EQ(status, cli::Done) << "nothing was cut";
        break;
      }
      // Closing the link after everything is durable may fail without failing the sync.
      if (outcome.cut || status != cli::Done) {
        EXPECT_EQ(status, cli::Failed);
      }
      EXPECT_EQ(run.sync(nullptr), cli::Done);
      EXPECT_EQ(run.computer(), computer);
      EXPECT_EQ(run.phoneFiles(), phone);
      ASSERT_LT(n, 100) << "the cut never ends";
    }
}

}  // namespace
}  // namespace conduit
