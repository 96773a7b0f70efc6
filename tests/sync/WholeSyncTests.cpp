#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <sstream>

#include "host/cli/Commands.h"
#include "host/cli/SyncCommand.h"
#include "kit/Fixtures.h"

namespace conduit {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::HasSubstr;

// A phone of the first layout that cuts names to eight letters and keeps two numbers, in vCard 2.1.
constexpr char ShortPhone[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>DeviceUID</key><string>short-1</string>
  <key>Version</key><integer>1</integer>
  <key>Description</key><dict>
    <key>SyncDataClasses</key><dict>
      <key>Contacts</key><dict>
        <key>DataClassManager</key><string>ContactManager</string>
        <key>Parser</key><string>VCardParser</string>
      </dict>
    </dict>
    <key>EntityFormatters</key><dict>
      <key>Contact</key><dict><key>FieldFormatting</key><dict>
        <key>firstName</key><array><array><string>maxLength::</string><integer>8</integer></array></array>
      </dict></dict>
      <key>PhoneNumber</key><dict><key>MaxNumber</key><integer>2</integer></dict>
    </dict>
  </dict>
  <key>Entities</key><dict>
    <key>Contact</key><array><string>firstName</string><string>lastName</string><string>phoneNumbers</string></array>
    <key>PhoneNumber</key><array><string>type</string><string>value</string></array>
  </dict>
</dict></plist>)";

// A phone of the second layout in vCard 3.0, without limits.
constexpr char WidePhone[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>DeviceUID</key><string>wide-2</string>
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
    <key>Contact</key><array>
      <string>firstName</string><string>lastName</string><string>phoneNumbers</string><string>emailAddresses</string>
    </array>
    <key>PhoneNumber</key><array><string>type</string><string>value</string></array>
    <key>EmailAddress</key><array><string>type</string><string>value</string></array>
  </dict>
</dict></plist>)";

constexpr char Annabelle[] =
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;Annabelle\r\nTEL;CELL:+33601020304\r\nEND:VCARD\r\n";

class WholeSync : public ::testing::Test {
 public:
  WholeSync() {
    for (const auto& [name, plist] : {std::pair{"short", ShortPhone}, {"wide", WidePhone}}) {
      fs::create_directories(folder / name / "Contacts");
      kit::writeText(folder / name / "phone.plist", plist);
    }
  }

  // One sync through the command; its JSON outcome.
  json sync(const char* phone) {
    std::ostringstream out, err;
    const int status = cli::sync(home, {folder / phone, false, false, {}, true}, out, err);
    EXPECT_TRUE(status == cli::Done || status == cli::DoneWithWarnings) << status << " " << err.str();
    return json::parse(out.str());
  }
  static json counts(int added, int modified, int deleted) {
    return {{"added", added}, {"modified", modified}, {"deleted", deleted}};
  }
  // The computer's contacts.
  std::vector<json> contacts() {
    std::ostringstream out, err;
    EXPECT_EQ(cli::show(home, {"Contact"}, out, err), cli::Done) << err.str();
    const json records = json::parse(out.str());
    std::vector<json> found;
    for (const auto& [identifier, record] : records.items()) found.push_back(record);
    return found;
  }
  // The phone's contact files, by name.
  NameMap<std::string> files(const char* phone) {
    NameMap<std::string> texts;
    for (const auto& entry : fs::directory_iterator(folder / phone / "Contacts"))
      if (entry.is_regular_file()) texts[entry.path().filename().string()] = kit::readText(entry.path());
    return texts;
  }
  // Rewrites the one file that holds the text, as someone editing the contact on the phone.
  void editOnPhone(const char* phone, std::string_view holding, const std::string& newText) {
    int edited = 0;
    for (const auto& [name, text] : files(phone))
      if (text.find(holding) != std::string::npos) {
        kit::writeText(folder / phone / "Contacts" / name, newText);
        ++edited;
      }
    ASSERT_EQ(edited, 1) << holding;
  }

  kit::TemporaryFolder folder;
  fs::path home = folder / "home";
};

// One step of the story: what someone does before the sync, which phone syncs, and what must hold afterwards.
struct Step {
  const char* what;
  std::function<void(WholeSync&)> before;
  const char* phone;
  json toPhone, toComputer;
  std::function<void(WholeSync&)> after;
};

TEST_F(WholeSync, AContactTravelsBetweenTwoPhonesThroughTheComputer) {
  const auto nothing = [](WholeSync&) {};
  const std::vector<Step> story = {
      {"a contact is added on the short phone",
       [](WholeSync& t) { kit::writeText(t.folder / "short" / "Contacts" / "1.vcf", Annabelle); }, "short",
       counts(0, 0, 0), counts(1, 0, 0),
       [](WholeSync& t) {
         ASSERT_EQ(t.contacts().size(), 1U);
         EXPECT_EQ(t.contacts()[0]["firstName"], "Annabelle");
       }},
      {"it reaches the wide phone", nothing, "wide", counts(1, 0, 0), counts(0, 0, 0),
       [](WholeSync& t) {
         ASSERT_EQ(t.files("wide").size(), 1U);
         EXPECT_THAT(t.files("wide").begin()->second, HasSubstr("VERSION:3.0"));
         EXPECT_THAT(t.files("wide").begin()->second, HasSubstr("Annabelle"));
       }},
      {"the wide phone edits its number and adds an e-mail",
       [](WholeSync& t) {
         t.editOnPhone("wide", "Annabelle",
                       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;Annabelle;;;\r\nFN:Annabelle Smith\r\n"
                       "TEL;TYPE=CELL:+33699999999\r\nEMAIL;TYPE=INTERNET:ann@example.org\r\nEND:VCARD\r\n");
       },
       "wide", counts(0, 0, 0), counts(0, 1, 0), nothing},
      {"the edit comes back to the short phone, whose name is cut", nothing, "short", counts(0, 1, 0), counts(0, 0, 0),
       [](WholeSync& t) {
         const std::string text = t.files("short").at("1.vcf");
         EXPECT_THAT(text, HasSubstr("+33699999999"));
         EXPECT_THAT(text, HasSubstr("Annabell\r\n"));
         EXPECT_EQ(t.contacts()[0]["firstName"], "Annabelle") << "the cut stays on the phone";
       }},
      {"a second sync of the short phone changes nothing", nothing, "short", counts(0, 0, 0), counts(0, 0, 0), nothing},
      {"the short phone edits the number of its cut contact",
       [](WholeSync& t) {
         t.editOnPhone("short", "Annabell",
                       "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;Annabell\r\nTEL;CELL:+33611111111\r\nEND:VCARD\r\n");
       },
       "short", counts(0, 0, 0), counts(0, 1, 0),
       [](WholeSync& t) {
         ASSERT_EQ(t.contacts().size(), 1U);
         EXPECT_EQ(t.contacts()[0]["firstName"], "Annabelle") << "a cut name never changes the computer's copy";
       }},
      {"the wide phone gets the number, with the whole name", nothing, "wide", counts(0, 1, 0), counts(0, 0, 0),
       [](WholeSync& t) {
         const std::string text = t.files("wide").begin()->second;
         EXPECT_THAT(text, HasSubstr("+33611111111"));
         EXPECT_THAT(text, HasSubstr("Annabelle"));
         EXPECT_THAT(text, HasSubstr("ann@example.org")) << "what the short phone cannot hold stays";
       }},
      {"and then nothing more travels", nothing, "wide", counts(0, 0, 0), counts(0, 0, 0), nothing},
  };
  for (const Step& step : story) {
    SCOPED_TRACE(step.what);
    step.before(*this);
    const json outcome = sync(step.phone);
    EXPECT_EQ(outcome["error"], nullptr);
    EXPECT_EQ(outcome["toPhone"]["Contacts"], step.toPhone);
    EXPECT_EQ(outcome["toComputer"]["Contacts"], step.toComputer);
    step.after(*this);
  }
}

TEST_F(WholeSync, AnUnreadableObjectIsReportedAndStopsNothing) {
  kit::writeText(folder / "short" / "Contacts" / "1.vcf", Annabelle);
  kit::writeText(folder / "short" / "Contacts" / "2.vcf", "BEGIN:VCARD\r\nnot a card\r\n");
  std::ostringstream out, err;
  EXPECT_EQ(cli::sync(home, {folder / "short", false, false, {}, true}, out, err), cli::DoneWithWarnings);
  const json outcome = json::parse(out.str());
  EXPECT_EQ(outcome["unreadable"], json::array({"Contacts/2.vcf"}));
  EXPECT_EQ(outcome["toComputer"]["Contacts"], counts(1, 0, 0));
}

TEST_F(WholeSync, ABadDescriptionNamesTheFileAndChangesNothing) {
  kit::writeText(folder / "short" / "phone.plist",
                 R"(<?xml version="1.0"?><plist version="1.0"><dict><key>DeviceUID</key><string>x</string>
                    <key>Version</key><integer>2</integer><key>Description</key><dict><key>SyncDataClasses</key>
                    <dict><key>a/b</key><dict><key>MimeType</key><string>text/x-vcard</string></dict></dict></dict>
                    <key>Entities</key><dict><key>Contact</key><array><string>firstName</string></array></dict>
                    </dict></plist>)");
  std::ostringstream out, err;
  EXPECT_EQ(cli::sync(home, {folder / "short", false, false, {}, false}, out, err), cli::BadInput);
  const std::string said = err.str();
  EXPECT_THAT(said, HasSubstr("phone.plist"));
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
}  // namespace conduit
