// Fields of contacts as real phones write them, each through whole syncs: read from one phone, held on the computer,
// written for a phone of the other dialect, settled, and given back to the first phone after an edit on the computer
// with what only that phone understands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "host/phone/FaultyTransport.h"
#include "kit/Fixtures.h"
#include "sync/Harness.h"

namespace conduit::wholesync {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What both phones hold of a contact: nearly everything a vCard carries, the two address parts the engine keeps
// under names of its own included.
constexpr char ContactFields[] = R"(
  <key>Contact</key><array>
    <string>firstName</string><string>lastName</string><string>middleName</string><string>title</string>
    <string>suffix</string><string>companyName</string><string>department</string><string>birthday</string>
    <string>image</string><string>phoneNumbers</string><string>emailAddresses</string>
    <string>streetAddresses</string><string>urls</string>
  </array>
  <key>PhoneNumber</key><array><string>type</string><string>value</string></array>
  <key>EmailAddress</key><array><string>type</string><string>value</string></array>
  <key>URL</key><array><string>type</string><string>value</string></array>
  <key>StreetAddress</key><array>
    <string>type</string><string>street</string><string>city</string><string>state</string>
    <string>postalCode</string><string>country</string>
    <string>com.velmo.VantrelExtension.post office</string><string>com.velmo.VantrelExtension.extended address</string>
  </array>)";

// The first phone speaks vCard 2.1; the other one 3.0, and gives links without a scheme one.
const std::string FirstPhone = contactPhone("first-21", 2,
                                            "<key>MimeType</key><string>text/x-vcard</string>"
                                            "<key>Parser</key><string>VCardParser</string>",
                                            "", ContactFields);
const std::string OtherPhone =
    contactPhone("other-30", 2, std::string(ModernContacts) + "<key>defaultSchemaForURLs</key><string>http</string>",
                 "", ContactFields);
// Two kinds of numbers: mobile and home.
constexpr char MobileAndHomeNumbers[] =
    "<key>Formatting</key><dict><key>PhoneNumber</key><dict><key>type</key><dict><key>mappings</key><array>"
    "<dict><key>originalValue</key><string>mobile</string><key>mappedValue</key><string>CELL</string></dict>"
    "<dict><key>originalValue</key><string>home</string><key>mappedValue</key><string>HOME</string></dict>"
    "</array></dict></dict></dict>";
// A 3.0 phone that keeps texts in ASCII and knows two kinds of numbers.
const std::string PickyPhone =
    contactPhone("picky-30", 2, std::string(ModernContacts) + "<key>onlyAsciiCharacters</key><true/>",
                 MobileAndHomeNumbers, ContactFields);
// A 2.1 phone described as knowing the same two kinds, which still writes numbers of kinds of its own.
const std::string NarrowPhone = contactPhone("narrow-21", 2,
                                             "<key>MimeType</key><string>text/x-vcard</string>"
                                             "<key>Parser</key><string>VCardParser</string>",
                                             MobileAndHomeNumbers, ContactFields);

// A 2.1 phone described as knowing home and work e-mail addresses, work links and home addresses, which still writes
// them with kinds of its own.
const std::string KindsPhone = contactPhone(
    "kinds-21", 2, "<key>MimeType</key><string>text/x-vcard</string><key>Parser</key><string>VCardParser</string>",
    "<key>Formatting</key><dict>"
    "<key>EmailAddress</key><dict><key>type</key><dict><key>mappings</key><array>"
    "<dict><key>originalValue</key><string>home</string><key>mappedValue</key><string>HOME</string></dict>"
    "<dict><key>originalValue</key><string>work</string><key>mappedValue</key><string>WORK</string></dict>"
    "</array></dict></dict>"
    "<key>URL</key><dict><key>type</key><dict><key>mappings</key><array>"
    "<dict><key>originalValue</key><string>work</string><key>mappedValue</key><string>WORK</string></dict>"
    "</array></dict></dict>"
    "<key>StreetAddress</key><dict><key>type</key><dict><key>mappings</key><array>"
    "<dict><key>originalValue</key><string>home</string><key>mappedValue</key><string>HOME</string></dict>"
    "</array></dict></dict></dict>",
    ContactFields);

class ContactFieldSync : public ::testing::Test {
 public:
  // Each case runs with a computer and phones of its own.
  void startAfresh(const std::string& name) {
    base = folder / name;
    home = base / "home";
    for (const auto& [phone, plist] : {std::pair{"first", FirstPhone},
                                       {"other", OtherPhone},
                                       {"picky", PickyPhone},
                                       {"narrow", NarrowPhone},
                                       {"kinds", KindsPhone}})
      makePhone(base / phone, plist);
  }
  json sync(const char* phone, bool slow = false) { return syncForOutcome(home, {base / phone, slow}); }
  // The phone's one contact file.
  std::string file(const char* phone) {
    const NameMap<std::string> files = objectFiles(base / phone / "Contacts");
    EXPECT_EQ(files.size(), 1U) << phone;
    return files.empty() ? std::string() : files.begin()->second;
  }
  json records(const char* entity) { return show(home, {entity}); }
  std::string contactIdentifier() {
    const json contacts = records("Contact");
    EXPECT_EQ(contacts.size(), 1U) << contacts.dump();
    return contacts.empty() ? std::string() : contacts.begin().key();
  }
  // A further sync, fast or slow, of each of these phones changes nothing on either side.
  void expectSettled(std::initializer_list<const char*> phones) {
    for (const bool slow : {false, true})
      for (const char* phone : phones) {
        SCOPED_TRACE(std::string(phone) + (slow ? ", slow" : ""));
        const std::string before = file(phone);
        const json outcome = sync(phone, slow);
        EXPECT_EQ(outcome["toPhone"]["Contacts"], counts(0, 0, 0));
        EXPECT_EQ(outcome["toComputer"]["Contacts"], counts(0, 0, 0));
        EXPECT_EQ(file(phone), before);
      }
  }

  kit::TemporaryFolder folder;
  fs::path base, home;
};

// Every record of the entity, with each expected record's fields among them; as many records as expected.
void expectRecords(const json& held, const json& expected, const std::string& entity) {
  EXPECT_EQ(held.size(), expected.size()) << entity << " " << held.dump();
  for (const json& fields : expected) {
    bool found = false;
    for (const auto& [identifier, record] : held.items()) {
      bool all = true;
      for (const auto& [key, value] : fields.items()) all = all && record.contains(key) && record[key] == value;
      found = found || all;
    }
    EXPECT_TRUE(found) << entity << " " << fields.dump() << " in " << held.dump();
  }
}

struct FieldCase {
  const char* what;
  const char* lines;  // Of the first phone's vCard 2.1 object, between VERSION and END.
  json computer;      // Entity to the records the computer holds of it, by some of their fields.
  std::vector<std::string> otherHolds, otherLacks;
  std::vector<std::string> firstKeeps, firstLacks;  // After the computer renamed the contact "Zed".
};

TEST_F(ContactFieldSync, WhatAPhoneWritesArrivesTravelsAndStaysWithItsPhone) {
  const FieldCase cases[] = {
      {"an e-mail address beyond ASCII",
       "N:Doe;Ann\r\nEMAIL;CHARSET=UTF-8:jos\xC3\xA9@example.org\r\n",
       {{"EmailAddress", {{{"value", "jos\xC3\xA9@example.org"}}}}},
       {"EMAIL:jos\xC3\xA9@example.org\r\n"},
       {},
       {"EMAIL;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:jos=C3=A9@example.org\r\n"},
       {}},
      {"the post-office box and the extended address",
       "N:Doe;Ann\r\nADR;HOME:PO 12;Bldg 3;1 Main St;Springfield;;12345;USA\r\n",
       {{"StreetAddress",
         {{{"com.velmo.VantrelExtension.post office", "PO 12"},
           {"com.velmo.VantrelExtension.extended address", "Bldg 3"},
           {"street", "1 Main St"},
           {"postalCode", "12345"}}}}},
       {"ADR;TYPE=HOME:PO 12;Bldg 3;1 Main St;Springfield;;12345;USA\r\n"},
       {},
       {"ADR;HOME:PO 12;Bldg 3;1 Main St;Springfield;;12345;USA\r\n"},
       {}},
      {"an address of post-office box only",
       "N:Doe;Ann\r\nADR;WORK:PO 7\r\n",
       {{"StreetAddress", {{{"com.velmo.VantrelExtension.post office", "PO 7"}}}}},
       {"ADR;TYPE=WORK:PO 7\r\n"},
       {},
       {"ADR;WORK:PO 7\r\n"},
       {}},
      {"a birthday without a year",
       "N:Doe;Ann\r\nBDAY:--05-05\r\n",
       {{"Contact", {{{"firstName", "Ann"}}}}},
       {},
       {"BDAY"},
       {"BDAY:--05-05\r\n"},
       {}},
      {"a birthday of five digits",
       "N:Doe;Ann\r\nBDAY:01210\r\n",
       {{"Contact", {{{"firstName", "Ann"}}}}},
       {},
       {"BDAY"},
       {"BDAY:01210\r\n"},
       {}},
      {"a birthday without leading zeros",
       "N:Doe;Ann\r\nBDAY:1970-1-2\r\n",
       {{"Contact", {{{"firstName", "Ann"}}}}},
       {},
       {"BDAY"},
       {"BDAY:1970-1-2\r\n"},
       {}},
      {"a company with more than two parts",
       "N:Doe;Ann\r\nORG:Acme;Sales;East\r\n",
       {{"Contact", {{{"companyName", "Acme"}, {"department", "Sales"}}}}},
       {"ORG:Acme;Sales\r\n"},
       {"East"},
       {"ORG:Acme;Sales;East\r\n"},
       {}},
      {"a name with more than five parts",
       "N:Doe;Ann;B;Dr;Jr;Extra\r\n",
       {{"Contact", {{{"lastName", "Doe"}, {"suffix", "Jr"}}}}},
       {"N:Doe;Ann;B;Dr;Jr\r\nFN:Ann Doe\r\n"},
       {"Extra"},
       {"N:Doe;Zed;B;Dr;Jr;Extra\r\n"},
       {}},
      {"a name with empty parts before the more",
       "N:Doe;;;;;Extra\r\n",
       {{"Contact", {{{"lastName", "Doe"}}}}},
       {"N:Doe\r\n"},
       {"Extra"},
       {"N:Doe;Zed;;;;Extra\r\n"},
       {}},
      {"a label of an address that came whole",
       "N:Doe;Ann\r\nADR;HOME:;;1 Main St;Springfield\r\nLABEL;HOME:1 Main St\r\n",
       {{"StreetAddress", {{{"street", "1 Main St"}, {"city", "Springfield"}}}}},
       {"ADR;TYPE=HOME:;;1 Main St;Springfield\r\n"},
       {"LABEL", "ADR;TYPE=HOME:;;1 Main St\r\n"},
       {"ADR;HOME:;;1 Main St;Springfield\r\n", "LABEL;HOME:1 Main St\r\n"},
       {"ADR;HOME:;;1 Main St\r\n"}},
      {"a label alone",
       "N:Doe;Ann\r\nLABEL;WORK:2 Side St\r\n",
       {{"StreetAddress", {{{"street", "2 Side St"}, {"type", "work"}}}}},
       {"ADR;TYPE=WORK:;;2 Side St\r\n"},
       {},
       {"ADR;WORK:;;2 Side St\r\n"},
       {"LABEL"}},
      {"a photo given as a link",
       "N:Doe;Ann\r\nPHOTO;TYPE=JPEG:http://example.org/ann.jpg\r\n",
       {{"Contact", {{{"firstName", "Ann"}}}}},
       {},
       {"PHOTO"},
       {"PHOTO;TYPE=JPEG:http://example.org/ann.jpg\r\n"},
       {}},
      {"a link without a scheme",
       "N:Doe;Ann\r\nURL:www.example.org/ann\r\n",
       {{"URL", {{{"value", "www.example.org/ann"}}}}},
       {"URL:http://www.example.org/ann\r\n"},
       {},
       {"URL:www.example.org/ann\r\n"},
       {}},
      {"a company and no name",
       "ORG:Acme\r\n",
       {{"Contact", {{{"companyName", "Acme"}}}}},
       {"N:;;;;\r\nFN:Acme\r\n"},
       {},
       {"ORG:Acme\r\n", "N:;Zed\r\n"},
       {}},
      {"a number and nothing else",
       "TEL;CELL:+33601020304\r\n",
       {{"PhoneNumber", {{{"value", "+33601020304"}}}}},
       {"N:;;;;\r\nFN:+33601020304\r\n"},
       {},
       {"TEL;CELL:+33601020304\r\n"},
       {}},
  };
  int row = 0;
  for (const FieldCase& item : cases) {
    SCOPED_TRACE(item.what);
    startAfresh("case" + std::to_string(++row));
    kit::writeText(base / "first" / "Contacts" / "1.vcf",
                   std::string("BEGIN:VCARD\r\nVERSION:2.1\r\n") + item.lines + "END:VCARD\r\n");
    const json in = sync("first");
    EXPECT_EQ(in["toComputer"]["Contacts"], counts(1, 0, 0));
    EXPECT_EQ(in["warnings"], nullptr);
    for (const auto& [entity, expected] : item.computer.items())
      expectRecords(records(entity.c_str()), expected, entity);

    EXPECT_EQ(sync("other")["toPhone"]["Contacts"], counts(1, 0, 0));
    const std::string other = file("other");
    for (const std::string& text : item.otherHolds) EXPECT_THAT(other, HasSubstr(text));
    for (const std::string& text : item.otherLacks) EXPECT_THAT(other, Not(HasSubstr(text)));
    expectSettled({"first", "other"});

    edit(home, {{contactIdentifier(), {{"firstName", "Zed"}}}});
    EXPECT_EQ(sync("first")["toPhone"]["Contacts"], counts(0, 1, 0));
    const std::string first = file("first");
    EXPECT_THAT(first, HasSubstr("Zed"));
    for (const std::string& text : item.firstKeeps) EXPECT_THAT(first, HasSubstr(text));
    for (const std::string& text : item.firstLacks) EXPECT_THAT(first, Not(HasSubstr(text)));
    EXPECT_EQ(sync("other")["toPhone"]["Contacts"], counts(0, 1, 0));
    expectSettled({"first", "other"});
  }
}

// A link typed on the computer is text; read from a phone it is a link. Both must reach a phone alike, gain the scheme
// the phone asks for, and read back as unchanged.
TEST_F(ContactFieldSync, ALinkTypedOnTheComputerTravelsAsOneReadFromAPhone) {
  startAfresh("links");
  edit(home, {{"ann", {{"entity", "Contact"}, {"firstName", "Ann"}, {"urls", {"ann1"}}}},
              {"ann1", {{"entity", "URL"}, {"type", "home page"}, {"value", "www.example.org/ann"}}}});
  EXPECT_EQ(sync("other")["toPhone"]["Contacts"], counts(1, 0, 0));
  EXPECT_THAT(file("other"), HasSubstr("URL:http://www.example.org/ann\r\n"));
  EXPECT_EQ(sync("first")["toPhone"]["Contacts"], counts(1, 0, 0));
  EXPECT_THAT(file("first"), HasSubstr("URL:www.example.org/ann\r\n"));
  expectSettled({"other", "first"});
  EXPECT_EQ(records("URL").begin().value()["value"], "www.example.org/ann");
}

// What a phone cannot hold stays on the computer, and the user is told which contact lacks something on the phone.
TEST_F(ContactFieldSync, APhoneIsRefusedWhatItCannotHoldAndTheSyncSaysSo) {
  startAfresh("picky");
  edit(home, {{"ann",
               {{"entity", "Contact"},
                {"firstName", "Ann"},
                {"lastName", "Doe"},
                {"phoneNumbers", {"ann1", "ann2"}},
                {"emailAddresses", {"ann3"}}}},
              {"ann1", {{"entity", "PhoneNumber"}, {"type", "car"}, {"value", "+33611111111"}}},
              {"ann2", {{"entity", "PhoneNumber"}, {"type", "mobile"}, {"value", "+33622222222"}}},
              {"ann3", {{"entity", "EmailAddress"}, {"type", "work"}, {"value", "jos\xC3\xA9@example.org"}}}});
  const json outcome = sync("picky");
  EXPECT_EQ(outcome["toPhone"]["Contacts"], counts(1, 0, 0));
  ASSERT_TRUE(outcome["warnings"].is_string()) << outcome.dump();
  EXPECT_THAT(outcome["warnings"].get<std::string>(), HasSubstr("Ann Doe"));
  const std::string held = file("picky");
  EXPECT_THAT(held, HasSubstr("TEL;TYPE=CELL:+33622222222\r\n"));
  EXPECT_THAT(held, Not(HasSubstr("+33611111111"))) << "written without its type, it would come back as another";
  EXPECT_THAT(held, Not(HasSubstr("example.org"))) << "cut to ASCII, it would be someone else's address";
  EXPECT_EQ(records("PhoneNumber").size(), 2U);
  EXPECT_EQ(records("EmailAddress").size(), 1U);
  expectSettled({"picky"});

  EXPECT_EQ(sync("other")["toPhone"]["Contacts"], counts(1, 0, 0));
  EXPECT_THAT(file("other"), HasSubstr("EMAIL:jos\xC3\xA9@example.org\r\n")) << "a phone that can hold it gets it";
}

// A number of a kind that the phone's description lacks reaches the computer as "other", which that phone cannot be
// sent. The phone that wrote it keeps it as it wrote it while the computer edits the rest of the contact, and hears of
// the computer's own changes to it.
TEST_F(ContactFieldSync, ANumberOfAKindThePhoneIsNotDescribedWithStaysAsThePhoneWroteIt) {
  startAfresh("own-kinds");
  kit::writeText(base / "narrow" / "Contacts" / "1.vcf",
                 "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Ann\r\nTEL;CELL:+33611111111\r\nTEL;CAR:+33622222222\r\n"
                 "TEL:+33633333333\r\nTEL;PAGER;VOICE:+33677777777\r\nEND:VCARD\r\n");
  const json in = sync("narrow");
  EXPECT_EQ(in["toComputer"]["Contacts"], counts(1, 0, 0));
  EXPECT_EQ(in["warnings"], nullptr);
  expectRecords(records("PhoneNumber"),
                {{{"type", "mobile"}, {"value", "+33611111111"}},
                 {{"type", "other"}, {"value", "+33622222222"}},
                 {{"type", "other"}, {"value", "+33633333333"}},
                 {{"type", "other"}, {"value", "+33677777777"}}},
                "PhoneNumber");
  expectSettled({"narrow"});
  EXPECT_EQ(sync("first")["toPhone"]["Contacts"], counts(1, 0, 0));
  EXPECT_THAT(file("first"), HasSubstr("TEL:+33622222222\r\n")) << "another phone gets it as the computer holds it";
  expectSettled({"first", "narrow"});

  edit(home, {{contactIdentifier(), {{"firstName", "Zed"}}}});
  const json renamed = sync("narrow");
  EXPECT_EQ(renamed["toPhone"]["Contacts"], counts(0, 1, 0));
  EXPECT_EQ(renamed["warnings"], nullptr);
  std::string held = file("narrow");
  EXPECT_THAT(held, HasSubstr("Zed"));
  for (const char* line : {"TEL;CELL:+33611111111\r\n", "TEL;CAR:+33622222222\r\n", "TEL:+33633333333\r\n",
                           "TEL;PAGER;VOICE:+33677777777\r\n"})
    EXPECT_THAT(held, HasSubstr(line));
  expectSettled({"narrow"});
  EXPECT_EQ(records("PhoneNumber").size(), 4U);

  // The computer's own changes: one number edited, one given a kind the phone knows, one deleted, one of that kind
  // added.
  const json numbers = records("PhoneNumber");
  std::string car, pager, bare;
  for (const auto& [identifier, number] : numbers.items()) {
    if (number["value"] == "+33622222222") car = identifier;
    if (number["value"] == "+33677777777") pager = identifier;
    if (number["value"] == "+33633333333") bare = identifier;
  }
  json kept = records("Contact").begin().value()["phoneNumbers"];
  kept.erase(std::find(kept.begin(), kept.end(), bare));
  kept.push_back("ann9");
  edit(home, {{car, {{"value", "+33644444444"}}},
              {pager, {{"type", "home"}}},
              {bare, nullptr},
              {"ann9", {{"entity", "PhoneNumber"}, {"type", "other"}, {"value", "+33655555555"}}},
              {contactIdentifier(), {{"phoneNumbers", kept}}}});
  const json changed = sync("narrow");
  EXPECT_EQ(changed["toPhone"]["Contacts"], counts(0, 1, 0));
  ASSERT_TRUE(changed["warnings"].is_string()) << changed.dump();
  EXPECT_THAT(changed["warnings"].get<std::string>(), HasSubstr("Zed Doe"));
  held = file("narrow");
  EXPECT_THAT(held, HasSubstr("TEL;CELL:+33611111111\r\n"));
  EXPECT_THAT(held, HasSubstr("TEL;HOME:+33677777777\r\n"));
  for (const char* gone : {"+33622222222", "+33633333333", "+33644444444", "+33655555555"})
    EXPECT_THAT(held, Not(HasSubstr(gone)));
  EXPECT_EQ(records("PhoneNumber").size(), 4U);
  expectSettled({"narrow"});
}

// E-mail addresses, links and addresses go the way of such numbers: what the phone wrote with a kind its description
// lacks stays on that phone as it was written while the computer edits the rest of the contact, and only the
// computer's own change of it is refused.
TEST_F(ContactFieldSync, AnEntryOfAKindThePhoneIsNotDescribedWithStaysAsThePhoneWroteIt) {
  startAfresh("own-kinds-of-entries");
  const std::vector<std::string> ownKinds = {"EMAIL;INTERNET:b@example.org\r\n", "EMAIL:c@example.org\r\n",
                                             "URL;HOME:http://a.example.org/\r\n",
                                             "ADR;WORK:;;2 Work St;City;;2;Land\r\n"};
  std::string card =
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Ann\r\nEMAIL;HOME:a@example.org\r\n"
      "URL;WORK:http://b.example.org/\r\nADR;HOME:;;1 Home St;Town;;1;Land\r\n";
  for (const std::string& line : ownKinds) card += line;
  kit::writeText(base / "kinds" / "Contacts" / "1.vcf", card + "END:VCARD\r\n");
  const json in = sync("kinds");
  EXPECT_EQ(in["toComputer"]["Contacts"], counts(1, 0, 0));
  EXPECT_EQ(in["warnings"], nullptr);
  expectRecords(records("EmailAddress"),
                {{{"type", "home"}, {"value", "a@example.org"}},
                 {{"type", "other"}, {"value", "b@example.org"}},
                 {{"type", "other"}, {"value", "c@example.org"}}},
                "EmailAddress");
  EXPECT_EQ(records("URL").size(), 2U);
  EXPECT_EQ(records("StreetAddress").size(), 2U);
  expectSettled({"kinds"});

  edit(home, {{contactIdentifier(), {{"firstName", "Zed"}}}});
  const json renamed = sync("kinds");
  EXPECT_EQ(renamed["toPhone"]["Contacts"], counts(0, 1, 0));
  EXPECT_EQ(renamed["warnings"], nullptr);
  std::string held = file("kinds");
  EXPECT_THAT(held, HasSubstr("Zed"));
  for (const std::string& line : ownKinds) EXPECT_THAT(held, HasSubstr(line));
  expectSettled({"kinds"});

  // The computer changes one of them: the phone cannot hold the new one, and the sync says so.
  std::string changed;
  const json emails = records("EmailAddress");
  for (const auto& [identifier, email] : emails.items())
    if (email["value"] == "b@example.org") changed = identifier;
  edit(home, {{changed, {{"value", "d@example.org"}}}});
  const json refused = sync("kinds");
  ASSERT_TRUE(refused["warnings"].is_string()) << refused.dump();
  EXPECT_THAT(refused["warnings"].get<std::string>(), HasSubstr("Zed Doe"));
  held = file("kinds");
  EXPECT_THAT(held, Not(HasSubstr("d@example.org")));
  EXPECT_THAT(held, Not(HasSubstr("b@example.org")));
  for (const std::string& line : {ownKinds[1], ownKinds[2], ownKinds[3]}) EXPECT_THAT(held, HasSubstr(line));
  EXPECT_EQ(records("EmailAddress").size(), 3U);
  expectSettled({"kinds"});
}

// A phone's TYPE values may say more than the engine's type of the entry holds: a label of its own, a second kind
// beside the one it is read as, the kind of an e-mail address on a phone described without them. After an edit of the
// contact on the computer each entry goes back to the phone as it wrote it; one the computer changed goes as the
// computer has it.
TEST_F(ContactFieldSync, TypesThatSayMoreThanTheEntrysKindStayAsThePhoneWroteThem) {
  startAfresh("own-labels");
  // As the phone writes each entry, and as it gets it back: a word of its own goes with its parameter's name.
  const std::vector<std::pair<std::string, std::string>> ownLabels = {
      {"TEL;X-GYM:+1 555 0101\r\n", "TEL;TYPE=X-GYM:+1 555 0101\r\n"},
      {"TEL;CELL;PREF:+1 555 0102\r\n", "TEL;CELL;PREF:+1 555 0102\r\n"},
      {"EMAIL;INTERNET;HOME:a@example.org\r\n", "EMAIL;INTERNET;HOME:a@example.org\r\n"},
      {"URL;TYPE=X-BLOG:http://a.example.org/\r\n", "URL;TYPE=X-BLOG:http://a.example.org/\r\n"},
      {"ADR;WORK;POSTAL:;;2 Work St;City;;2;Land\r\n", "ADR;WORK;POSTAL:;;2 Work St;City;;2;Land\r\n"}};
  std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Ann\r\n";
  for (const auto& [written, back] : ownLabels) card += written;
  kit::writeText(base / "first" / "Contacts" / "1.vcf", card + "END:VCARD\r\n");
  EXPECT_EQ(sync("first")["toComputer"]["Contacts"], counts(1, 0, 0));
  expectRecords(records("PhoneNumber"),
                {{{"type", "other"}, {"value", "+1 555 0101"}}, {{"type", "mobile"}, {"value", "+1 555 0102"}}},
                "PhoneNumber");

  edit(home, {{contactIdentifier(), {{"firstName", "Zed"}}}});
  const json renamed = sync("first");
  EXPECT_EQ(renamed["toPhone"]["Contacts"], counts(0, 1, 0));
  EXPECT_EQ(renamed["warnings"], nullptr);
  std::string held = file("first");
  EXPECT_THAT(held, HasSubstr("Zed"));
  for (const auto& [written, back] : ownLabels) EXPECT_THAT(held, HasSubstr(back));
  expectSettled({"first"});

  // The computer changes one number: it goes as the computer has it, the others as the phone wrote them.
  std::string changed;
  const json numbers = records("PhoneNumber");
  for (const auto& [identifier, number] : numbers.items())
    if (number["value"] == "+1 555 0101") changed = identifier;
  ASSERT_FALSE(changed.empty());
  edit(home, {{changed, {{"value", "+1 555 0199"}}}});
  const json edited = sync("first");
  EXPECT_EQ(edited["warnings"], nullptr);
  held = file("first");
  EXPECT_THAT(held, HasSubstr("TEL:+1 555 0199\r\n"));
  EXPECT_THAT(held, Not(HasSubstr("0101")));
  for (std::size_t entry = 1; entry < ownLabels.size(); ++entry) EXPECT_THAT(held, HasSubstr(ownLabels[entry].second));
  expectSettled({"first"});
}

// A phone that lost its change log sends everything again, and the computer's parts that it holds nothing of any more
// are matched with what it sends: an entry of a kind the phone is not described with too, which the phone's copy of
// the contact no longer says it wrote. It meets its old self rather than standing beside it, and still goes back to
// the phone as the phone wrote it.
TEST_F(ContactFieldSync, AnEntryOfAKindThePhoneIsNotDescribedWithMeetsItselfAfterAReset) {
  startAfresh("reset-kinds");
  const std::vector<std::string> entries = {"EMAIL;INTERNET;X-OWN:b@example.org\r\n",
                                            "URL;X-BLOG:http://b.example.org/\r\n",
                                            "ADR;WORK:;;2 Work St;City;;2;Land\r\n"};
  std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Ann\r\n";
  for (const std::string& entry : entries) card += entry;
  kit::writeText(base / "kinds" / "Contacts" / "1.vcf", card + "END:VCARD\r\n");
  EXPECT_EQ(sync("kinds")["toComputer"]["Contacts"], counts(1, 0, 0));

  fs::remove_all(base / "kinds" / ".changelog");
  const json reset = sync("kinds");
  EXPECT_EQ(reset["toComputer"]["Contacts"], counts(0, 0, 0));
  EXPECT_EQ(reset["warnings"], nullptr);
  for (const char* entity : {"EmailAddress", "URL", "StreetAddress"}) EXPECT_EQ(records(entity).size(), 1U) << entity;

  edit(home, {{contactIdentifier(), {{"firstName", "Zed"}}}});
  EXPECT_EQ(sync("kinds")["toPhone"]["Contacts"], counts(0, 1, 0));
  const std::string held = file("kinds");
  EXPECT_THAT(held, HasSubstr("Zed"));
  EXPECT_THAT(held, HasSubstr("EMAIL;INTERNET;TYPE=X-OWN:b@example.org"));
  EXPECT_THAT(held, HasSubstr("X-BLOG"));
  EXPECT_THAT(held, HasSubstr("ADR;WORK:;;2 Work St"));
  expectSettled({"kinds"});
}

// A phone deletes a contact while the computer edits it: the edit wins, and the contact goes back to the phone as a new
// one, without the e-mail address of a kind the phone is not described with, which the phone held only as it wrote
// it. That address stays on the computer through the phone's slow sync and its next edit of the contact, which do not
// hold it.
TEST_F(ContactFieldSync, WhatAContactComesBackWithoutStaysOnTheComputer) {
  startAfresh("back-without");
  const fs::path card = base / "kinds" / "Contacts" / "P1.vcf";
  kit::writeText(card, "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Ann\r\nEMAIL;INTERNET:b@example.org\r\nEND:VCARD\r\n");
  EXPECT_EQ(sync("kinds")["toComputer"]["Contacts"], counts(1, 0, 0));
  fs::remove(card);
  edit(home, {{contactIdentifier(), {{"lastName", "Zed"}}}});
  const json back = sync("kinds");
  EXPECT_EQ(back["toPhone"]["Contacts"], counts(1, 0, 0));
  ASSERT_TRUE(back["warnings"].is_string()) << back.dump();
  EXPECT_THAT(back["warnings"].get<std::string>(), HasSubstr("Ann Zed"));
  EXPECT_THAT(file("kinds"), Not(HasSubstr("b@example.org")));

  const json slow = sync("kinds", true);
  EXPECT_EQ(slow["toComputer"]["Contacts"], counts(0, 0, 0));
  std::string held = file("kinds");
  held.replace(held.find("N:Zed"), 5, "N:Ed1");
  for (const auto& entry : fs::directory_iterator(base / "kinds" / "Contacts")) kit::writeText(entry.path(), held);
  EXPECT_EQ(sync("kinds")["toComputer"]["Contacts"], counts(0, 1, 0));
  expectRecords(records("EmailAddress"), {{{"type", "other"}, {"value", "b@example.org"}}}, "EmailAddress");
}

// A phone stores a contact but the link drops before its answer, and the computer then deletes the contact. The phone
// writes the e-mail address without its kind, which it reads back as a work one: it is still the contact it was sent,
// and goes from the phone rather than coming back to the computer as a new one.
TEST_F(ContactFieldSync, AContactStoredWithoutAnAnswerIsKnownAsThePhoneReadsItBack) {
  for (const char* type : {"home", "other"}) {
    SCOPED_TRACE(type);
    startAfresh(std::string("unanswered-") + type);
    edit(home, {{"bob", {{"entity", "Contact"}, {"firstName", "Bob"}, {"emailAddresses", {"m1"}}}},
                {"m1", {{"entity", "EmailAddress"}, {"type", type}, {"value", "bob@example.org"}}}});
    cli::SyncRequest cut{base / "other", false, false, {}, true, [](SyncTransport& folder) {
                           auto faulty = std::make_unique<phone::FaultyTransport>(folder);
                           faulty->dropLinkAfterStoredObjects(1, true);
                           return faulty;
                         }};
    std::ostringstream out, err;
    ASSERT_EQ(cli::sync(home, cut, out, err), cli::Failed) << out.str();
    ASSERT_EQ(objectFiles(base / "other" / "Contacts").size(), 1U);

    edit(home, {{"bob", nullptr}});
    const json after = sync("other");
    EXPECT_EQ(after["toComputer"]["Contacts"], counts(0, 0, 0));
    EXPECT_TRUE(objectFiles(base / "other" / "Contacts").empty());
    EXPECT_TRUE(records("Contact").empty()) << records("Contact").dump();
  }
}
}  // namespace
}  // namespace conduit::wholesync
