/*
 * Runs whole syncs between a computer and several phones through the sync command, then checks
 * what both sides hold. A phone is a folder with a description and a Contacts folder of object
 * files, and the computer is a home folder, so both keep their state from one sync to the next and
 * the order of syncs within a test matters. Longer stories are tables of steps that `play` runs
 * one after another on that shared state. Tests that need a misbehaving or observed link wrap the
 * folder's transport through `wrapTransport`, then mostly run an ordinary sync to see how the two
 * sides recover.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <sstream>

#include "api/ContactsSchema.h"
#include "api/Schema.h"
#include "backend/support/WriteFaults.h"
#include "backend/synchro/context/ClientStorage.h"
#include "backend/synchro/engine/PhoneClasses.h"
#include "backend/synchro/engine/SyncNotification.h"
#include "host/cli/Commands.h"
#include "host/cli/SyncCommand.h"
#include "host/corlane/Corlane.h"
#include "host/phone/FaultyTransport.h"
#include "host/phone/PhonePlist.h"
#include "kit/Fixtures.h"
#include "phones/RecordPlistParser.h"
#include "platform/PropertyList.h"
#include "sync/Harness.h"

namespace conduit::wholesync {
namespace {

using cli::SyncRequest;
using ::testing::HasSubstr;
using ::testing::Not;

// A phone of the first layout that cuts names to eight letters and keeps two numbers, in vCard 2.1.
const std::string ShortPhone = contactPhone(
    "short-1", 1, BasicContacts,
    "<key>EntityFormatters</key><dict><key>Contact</key><dict><key>FieldFormatting</key><dict><key>firstName</key>"
    "<array><array><string>maxLength::</string><integer>8</integer></array></array></dict></dict>"
    "<key>PhoneNumber</key><dict><key>MaxNumber</key><integer>2</integer></dict></dict>");

// A phone of the second layout in vCard 3.0, without limits, that holds e-mail addresses too.
constexpr char NamesNumbersAndMail[] =
    "<key>Contact</key><array><string>firstName</string><string>lastName</string><string>phoneNumbers</string>"
    "<string>emailAddresses</string></array><key>PhoneNumber</key><array><string>type</string><string>value</string>"
    "</array><key>EmailAddress</key><array><string>type</string><string>value</string></array>";
// Holds what the short phone has no place for: longer names, more than two numbers and e-mail
// addresses. A contact that passes through both phones therefore shows whether the poorer one
// damages it.
const std::string WidePhone = contactPhone("wide-2", 2, ModernContacts, "", NamesNumbersAndMail);
// The wide phone, but one that cannot change an object in place: each edit deletes the old object and adds the new
// one.
const std::string SwappingPhone = contactPhone(
    "swap-3", 2, std::string(ModernContacts) + "<key>needsDeleteAddOnModify</key><true/>", "", NamesNumbersAndMail);

// The first name has nine letters, one more than the short phone keeps when it is sent a name.
// Stories rely on that to make the phone's copy differ from the computer's.
constexpr char Annabelle[] =
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;Annabelle\r\nTEL;CELL:+33601020304\r\nEND:VCARD\r\n";

// Declared ahead because `play` takes steps while a step's functions take the fixture, so each
// type mentions the other.
struct Step;

// Googletest builds a new fixture for each test, so phones and computer start without contacts and
// no test sees what another one left. Tests that need the phone with groups add it themselves.
class WholeSync : public ::testing::Test {
 public:
  // Writes the three phones under the names that the tests pass to `sync`, `files` and the edit
  // helpers.
  WholeSync() {
    // Only the first entry spells out its pair type. The list's element type is deduced from it,
    // and the later braces are converted to that type.
    for (const auto& [name, plist] : {std::pair{"short", ShortPhone}, {"wide", WidePhone}, {"swap", SwappingPhone}})
      makePhone(folder / name, plist);
  }

  // One sync through the command; its JSON outcome.
  json sync(const char* phone, bool slow = false) { return syncForOutcome(home, {folder / phone, slow}); }
  // The phone stores the first object sent, answers it, and the link goes down; or the answer goes down with it.
  int syncDroppingTheLinkAfterOneStoredObject(const char* phone, bool loseTheAnswer = false) {
    // The count of one means that exactly one object reaches the phone's folder, however many were
    // due. With `loseTheAnswer` the computer does not learn that it was stored.
    return syncWithFault(phone,
                         [=](phone::FaultyTransport& link) { link.dropLinkAfterStoredObjects(1, loseTheAnswer); });
  }
  // One sync through the command, over a link that misbehaves as `fault` asks; its exit status.
  int syncWithFault(const char* phone, const std::function<void(phone::FaultyTransport&)>& fault) {
    // After the phone's folder come the slow-sync flag, the flag that replaces the phone's
    // contents, the settings to store, and the flag for JSON output. The other tests fill the same
    // positions.
    SyncRequest faulty{folder / phone, false, false, {}, true};
    faulty.wrapTransport = [fault](SyncTransport& folderLink) {
      auto link = std::make_unique<phone::FaultyTransport>(folderLink);
      // The misbehaviour is set up before the link is handed over, so it is in force from the
      // first request on.
      fault(*link);
      return link;
    };
    // Both streams are dropped here; a test that needs the outcome or the messages makes its own
    // request and keeps them.
    std::ostringstream out, err;
    return cli::sync(home, faulty, out, err);
  }
  // The computer's contacts.
  std::vector<json> contacts() {
    // `show` gives an object keyed by record identifier. The keys are dropped, so an index such as
    // `contacts()[0]` names a certain contact only while there is just one.
    const json records = show(home, {"Contact"});
    std::vector<json> found;
    for (const auto& [identifier, record] : records.items()) found.push_back(record);
    return found;
  }
  // The phone's contact files, by name.
  NameMap<std::string> files(const char* phone) { return objectFiles(folder / phone / "Contacts"); }
  // Rewrites the one file that holds the text, as someone editing the contact on the phone; or removes it.
  void editOnPhone(const char* phone, std::string_view holding, const std::string& newText) {
    // Counts the files that were touched, so that a text found in no file, or in two, fails the
    // test instead of quietly editing the wrong contact. The assertion leaves this helper only;
    // the calling test runs on.
    int edited = 0;
    for (const auto& [name, text] : files(phone))
      if (text.find(holding) != std::string::npos) {
        // An empty new text stands for deletion, so this helper cannot write an empty file.
        // Removing files inside the loop is fine, because `files` returned a copy of the folder's
        // contents.
        if (newText.empty())
          fs::remove(folder / phone / "Contacts" / name);
        else
          kit::writeText(folder / phone / "Contacts" / name, newText);
        ++edited;
      }
    ASSERT_EQ(edited, 1) << holding;
  }
  // Replaces the first occurrence in the first file that holds `from`, then passes the whole new
  // text to `editOnPhone`. That call searches for `from` again, so a second file with the same
  // text fails the test. Choose a text that only one contact has.
  void replaceOnPhone(const char* phone, const std::string& from, const std::string& to) {
    // The binding is a copy, not a reference, because `replace` changes the text in place.
    for (auto [name, text] : files(phone))
      if (const std::size_t at = text.find(from); at != std::string::npos)
        return editOnPhone(phone, from, text.replace(at, from.size(), to));
    ADD_FAILURE() << from;
  }
  // Changes the computer's one contact as the user would, by a merge patch of its fields.
  void editOnComputer(const json& fields) {
    // The patch needs the record's identifier, which the computer chose, so it is looked up. That
    // is only clear with exactly one contact, hence the check before the first key is used. In a
    // merge patch a null value clears a field and an unnamed field stays as it is.
    const json records = show(home, {"Contact"});
    ASSERT_EQ(records.size(), 1U) << records.dump();
    edit(home, {{records.begin().key(), fields}});
  }
  // Counts the number records in the computer's store, not those of one contact, so a number left
  // behind by an edit would raise the result.
  int numbersOnComputer() { return static_cast<int>(show(home, {"PhoneNumber"}).size()); }

  // Plays the steps in order, each a sync whose counts must be as the step says.
  void play(const std::vector<Step>& story);

  // Must stay above `home`: members are initialised in the order of their declaration, and `home`
  // is built from this folder.
  kit::TemporaryFolder folder;
  // Not constant, because a test may point it to another folder to get a second, empty computer
  // for the same phones.
  fs::path home = folder / "home";
};

// One step of the story: what someone does before the sync, which phone syncs, and what must hold afterwards.
struct Step {
  // Shown by googletest with each failure inside the step, which is how a failure in a long story
  // is traced to its place.
  const char* what;
  // Called without a check, as is `after`. An empty `std::function` would throw, so a step with
  // nothing to do passes a lambda that does nothing.
  std::function<void(WholeSync&)> before;
  const char* phone;
  // Counts of objects added, modified and deleted, in that order. `counts(0, 1, 0)` for the phone
  // and `counts(0, 0, 0)` for the computer mean that one object was changed on the phone and
  // nothing came back.
  json toPhone, toComputer;
  std::function<void(WholeSync&)> after;
  // Has a default so that steps can leave it out; it comes last for the same reason.
  bool slow = false;
};

// A step starts from what the steps before it left on the phones and the computer, so steps cannot
// be moved or removed alone. The checks do not stop the story, and one failure early on can bring
// others after it.
void WholeSync::play(const std::vector<Step>& story) {
  for (const Step& step : story) {
    SCOPED_TRACE(step.what);
    step.before(*this);
    const json outcome = sync(step.phone, step.slow);
    // The outcome is constant, so looking up a key does not add it: the command must write `error`
    // even when there is none, as null.
    EXPECT_EQ(outcome["error"], nullptr);
    EXPECT_EQ(outcome["toPhone"]["Contacts"], step.toPhone);
    EXPECT_EQ(outcome["toComputer"]["Contacts"], step.toComputer);
    step.after(*this);
  }
}

// The contact starts on the poorer phone, grows on the richer one and travels back, so the cut
// name and the left-out number are put to the test in both directions. The deletion at the end
// must then cross the computer as well.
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
         // Asserted, not expected, because the next lines read the first file and there must be
         // one.
         ASSERT_EQ(t.files("wide").size(), 1U);
         // The contact came in as vCard 2.1, so version 3.0 here shows that the phone got a card
         // written from the computer's records and not a copy of the other phone's file.
         EXPECT_THAT(t.files("wide").begin()->second, HasSubstr("VERSION:3.0"));
         EXPECT_THAT(t.files("wide").begin()->second, HasSubstr("Annabelle"));
       }},
      {"the wide phone edits the number and adds two more and an e-mail",
       [](WholeSync& t) {
         // One number changes and two are added, which makes three on the computer. The whole edit
         // still counts as one modified object, since numbers and e-mail addresses travel inside
         // the contact's card.
         t.editOnPhone("wide", "Annabelle",
                       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;Annabelle;;;\r\nFN:Annabelle Smith\r\n"
                       "TEL;TYPE=CELL:+33699999999\r\nTEL;TYPE=WORK:+33100000000\r\nTEL;TYPE=HOME:+33200000000\r\n"
                       "EMAIL;TYPE=INTERNET:ann@example.org\r\nEND:VCARD\r\n");
       },
       "wide", counts(0, 0, 0), counts(0, 1, 0), [](WholeSync& t) { EXPECT_EQ(t.numbersOnComputer(), 3); }},
      {"the edit comes back to the short phone, which cuts the name and keeps two numbers", nothing, "short",
       counts(0, 1, 0), counts(0, 0, 0),
       [](WholeSync& t) {
         // Looking the file up by its old name also checks that the phone changed its object in
         // place.
         const std::string text = t.files("short").at("1.vcf");
         // The line end belongs to the check. "Annabell" alone would be found in the uncut name
         // too; followed by the line end it proves that the ninth letter is gone.
         EXPECT_THAT(text, HasSubstr("Annabell\r\n"));
         std::size_t numbers = 0;
         // Counts lines that begin with TEL; starting again one character after a match keeps the
         // search from finding the same line forever.
         for (std::size_t at = text.find("\nTEL"); at != std::string::npos; at = text.find("\nTEL", at + 1)) ++numbers;
         EXPECT_EQ(numbers, 2U) << text;
         EXPECT_EQ(t.contacts()[0]["firstName"], "Annabelle") << "the cut stays on the phone";
       }},
      {"a second sync of the short phone changes nothing", nothing, "short", counts(0, 0, 0), counts(0, 0, 0), nothing},
      {"the short phone edits the last name of its cut contact",
       [](WholeSync& t) { t.replaceOnPhone("short", "N:Smith;", "N:Smyth;"); }, "short", counts(0, 0, 0),
       counts(0, 1, 0),
       [](WholeSync& t) {
         // The phone's card now says "Annabell" and has two of three numbers, yet only the last
         // name was edited there. The sync must tell the user's edit from the phone's own limits.
         ASSERT_EQ(t.contacts().size(), 1U);
         EXPECT_EQ(t.contacts()[0]["lastName"], "Smyth");
         EXPECT_EQ(t.contacts()[0]["firstName"], "Annabelle") << "a cut name never changes the computer's copy";
         EXPECT_EQ(t.numbersOnComputer(), 3) << "nor does a number the phone had no room for";
       }},
      {"the wide phone gets the new last name, with all the rest", nothing, "wide", counts(0, 1, 0), counts(0, 0, 0),
       [](WholeSync& t) {
         const std::string text = t.files("wide").begin()->second;
         EXPECT_THAT(text, HasSubstr("Smyth;Annabelle"));
         EXPECT_THAT(text, HasSubstr("+33200000000"));
         EXPECT_THAT(text, HasSubstr("ann@example.org")) << "what the short phone cannot hold stays";
       }},
      {"a slow sync changes nothing", nothing, "wide", counts(0, 0, 0), counts(0, 0, 0), nothing, true},
      {"the wide phone deletes the contact", [](WholeSync& t) { t.editOnPhone("wide", "Smyth", ""); }, "wide",
       counts(0, 0, 0), counts(0, 0, 1), [](WholeSync& t) { EXPECT_TRUE(t.contacts().empty()); }},
      {"the deletion reaches the short phone", nothing, "short", counts(0, 0, 1), counts(0, 0, 0),
       [](WholeSync& t) { EXPECT_TRUE(t.files("short").empty()); }},
      {"and then nothing more travels", nothing, "short", counts(0, 0, 0), counts(0, 0, 0), nothing},
  };
  play(story);
}

// Follows one contact through cleared fields and a property that the computer has no field for,
// then through a phone that replaces objects instead of changing them. The wide phone comes last
// again to show that its own property outlives edits made elsewhere.
TEST_F(WholeSync, ClearedFieldsAndPhoneOnlyPropertiesTravelAndADeleteAndAddPhoneKeepsOneCopy) {
  const auto nothing = [](WholeSync&) {};
  // Uses an expectation, because googletest's fatal assertions cannot be used in a function that
  // returns a value. Without a file it returns an empty text, so that the caller's matchers fail
  // and nothing reads past the end of the map.
  const auto onePhoneFile = [](WholeSync& t, const char* phone) {
    const NameMap<std::string> texts = t.files(phone);
    EXPECT_EQ(texts.size(), 1U) << phone;
    return texts.empty() ? std::string() : texts.begin()->second;
  };
  // Carries the file name from one step to the next. The steps capture it by reference, so it has
  // to live outside the table until `play` returns.
  std::string swapFile;
  const std::vector<Step> story = {
      {"the wide phone adds a contact with a property of its own",
       [](WholeSync& t) {
         kit::writeText(t.folder / "wide" / "Contacts" / "eve.vcf",
                        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Eve;;;\r\nFN:Eve Doe\r\nTEL;TYPE=CELL:+33611111111\r\n"
                        "EMAIL;TYPE=INTERNET:eve@example.org\r\nX-RINGTONE:chimes\r\nEND:VCARD\r\n");
       },
       "wide", counts(0, 0, 0), counts(1, 0, 0), nothing},
      {"the computer clears the last name and renames her",
       [](WholeSync& t) {
         // The null clears the last name; leaving the key out would keep it.
         t.editOnComputer({{"lastName", nullptr}, {"firstName", "Evelyn"}});
       },
       "wide", counts(0, 1, 0), counts(0, 0, 0),
       [&](WholeSync& t) {
         const std::string text = onePhoneFile(t, "wide");
         EXPECT_THAT(text, HasSubstr("Evelyn"));
         // The card had the last name in both its N and its FN line, so this also checks that the
         // formatted name was written anew.
         EXPECT_THAT(text, Not(HasSubstr("Doe"))) << "a cleared field is cleared on the phone";
         EXPECT_THAT(text, HasSubstr("X-RINGTONE:chimes")) << "what only the phone knows survives the edit";
         EXPECT_THAT(text, HasSubstr("eve@example.org"));
       }},
      {"the wide phone clears the e-mail",
       [](WholeSync& t) {
         t.editOnPhone("wide", "Evelyn",
                       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Evelyn;;;\r\nFN:Evelyn\r\nTEL;TYPE=CELL:+33611111111\r\n"
                       "X-RINGTONE:chimes\r\nEND:VCARD\r\n");
       },
       "wide", counts(0, 0, 0), counts(0, 1, 0),
       [](WholeSync& t) {
         ASSERT_EQ(t.contacts().size(), 1U);
         // The phone's card has an empty last-name part. It must come back as no field at all, not
         // as an empty text.
         EXPECT_FALSE(t.contacts()[0].contains("lastName")) << t.contacts()[0].dump();
         EXPECT_TRUE(show(t.home, {"EmailAddress"}).empty()) << "a cleared field is cleared on the computer";
       }},
      {"the contact reaches the swapping phone without what was cleared", nothing, "swap", counts(1, 0, 0),
       counts(0, 0, 0),
       [&](WholeSync& t) {
         const std::string text = onePhoneFile(t, "swap");
         EXPECT_THAT(text, HasSubstr("Evelyn"));
         EXPECT_THAT(text, Not(HasSubstr("Doe")));
         EXPECT_THAT(text, Not(HasSubstr("eve@example.org")));
         // Remembered so that the next step can show that the object was stored under another
         // name.
         swapFile = t.files("swap").begin()->first;
       }},
      {"an edit on the computer replaces the swapping phone's object",
       [](WholeSync& t) {
         t.editOnComputer({{"firstName", "Eva"}});
       },
       "swap", counts(0, 1, 0), counts(0, 0, 0),
       [&](WholeSync& t) {
         // The replacement takes a deletion and an addition on the phone, but the step above
         // expects it to be counted as one modification.
         EXPECT_THAT(onePhoneFile(t, "swap"), HasSubstr("N:;Eva\r\n"));
         EXPECT_FALSE(t.files("swap").contains(swapFile)) << "the old object is gone, a new one stands in its place";
         EXPECT_EQ(t.contacts().size(), 1U);
       }},
      {"and the swapping phone then has nothing to say", nothing, "swap", counts(0, 0, 0), counts(0, 0, 0),
       [&](WholeSync& t) {
         // The phone now holds an object under a name that the first contact never had. If the
         // computer had not tied it to its contact, this sync would bring in a second one.
         EXPECT_THAT(onePhoneFile(t, "swap"), HasSubstr("N:;Eva\r\n"));
         EXPECT_EQ(t.contacts().size(), 1U) << "the new object is the computer's contact, not another";
       }},
      {"the wide phone gets the new name and still keeps its own property", nothing, "wide", counts(0, 1, 0),
       counts(0, 0, 0),
       [&](WholeSync& t) {
         const std::string text = onePhoneFile(t, "wide");
         EXPECT_THAT(text, HasSubstr("N:;Eva\r\n"));
         EXPECT_THAT(text, HasSubstr("X-RINGTONE:chimes"));
       }},
  };
  play(story);
}

// A phone with groups, whose objects are records as property lists: no vCard carries a group.
const std::string ClubPhone =
    contactPhone("club-4", 2,
                 "<key>MimeType</key><string>text/x-vcard</string><key>Parser</key><string>RecordPlistParser</string>"
                 "<key>hasGroups</key><true/>",
                 "",
                 "<key>Contact</key><array><string>firstName</string><string>lastName</string></array>"
                 "<key>Group</key><array><string>name</string><string>members</string></array>");

// The group refers to its members by the phone's own file names, while the other phones know
// nothing of groups. Deleting a contact on one of those must still reach the group, first on the
// computer and then on the club phone.
TEST_F(WholeSync, GroupsNameOnlyContactsOnThePhone) {
  // The club phone's description asks for its parser by name, so the parser has to be registered
  // before that phone's first sync.
  engine::PhoneClasses::shared().addParser(test::RecordParserName, [](context::PhoneDescription&, const Dictionary&) {
    return std::make_unique<test::RecordPlistParser>();
  });
  makePhone(folder / "club", ClubPhone);
  const auto writeRecord = [&](const char* name, const Dictionary& record) {
    Error error;
    kit::writeText(folder / "club" / "Contacts" / name, writePropertyList(record, error));
    ASSERT_FALSE(error) << error.description();
  };
  // Reads back a file as the phone holds it after a sync, so the test sees what was really written
  // there.
  const auto readRecord = [&](const std::string& name) {
    Error error;
    const Value record = readPropertyList(kit::readText(folder / "club" / "Contacts" / name), error);
    EXPECT_FALSE(error) << error.description();
    return record.entries();
  };
  const auto person = [](const char* firstName) {
    return Dictionary{{TavoxRecordEntityNameKey, TavoxEntity_Contacts_Contact}, {"firstName", firstName}};
  };
  writeRecord("ann.plist", person("Ann"));
  writeRecord("bob.plist", person("Bob"));
  writeRecord("friends.plist", {{TavoxRecordEntityNameKey, TavoxEntity_Contacts_Group},
                                {"name", "Friends"},
                                {"members", Value(Names{"ann.plist", "bob.plist"})}});
  // Two contacts and one group make three additions, since all of them belong to the Contacts
  // class.
  EXPECT_EQ(sync("club")["toComputer"]["Contacts"], counts(3, 0, 0));
  sync("wide");
  ASSERT_EQ(files("wide").size(), 2U) << "a phone without groups gets the contacts only";

  editOnPhone("wide", "Bob", "");
  // The one deletion is the contact's. The one modification is the group's, which the wide phone
  // never held: the computer changed it because a member went away.
  EXPECT_EQ(sync("wide")["toComputer"]["Contacts"], counts(0, 1, 1)) << "the computer's group loses its member";
  const json club = sync("club");
  // The same two changes arrive here: `bob.plist` is deleted and `friends.plist` is rewritten
  // without that member.
  EXPECT_EQ(club["toPhone"]["Contacts"], counts(0, 1, 1)) << club.dump();
  EXPECT_FALSE(fs::exists(folder / "club" / "Contacts" / "bob.plist"));
  EXPECT_EQ(readRecord("friends.plist")["members"], Value(Names{"ann.plist"}))
      << "the group names no contact the phone no longer holds";
  // A further sync must be quiet; if it were not, the group would be sent again and again.
  EXPECT_EQ(sync("club")["toPhone"]["Contacts"], counts(0, 0, 0));
}

TEST_F(WholeSync, EqualContactsMatchAWipedPhoneIsRefilledAndAReplacedOneHoldsTheComputersRecords) {
  // Both phones get the same text, so the two objects agree in name and number and differ only in
  // their file names.
  constexpr char AnnDoe[] = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Ann\r\nTEL;CELL:+33600000001\r\nEND:VCARD\r\n";
  kit::writeText(folder / "short" / "Contacts" / "1.vcf", AnnDoe);
  kit::writeText(folder / "wide" / "Contacts" / "ann.vcf", AnnDoe);
  sync("short");
  sync("wide");
  EXPECT_EQ(contacts().size(), 1U) << "the same contact on two phones is one contact";
  EXPECT_EQ(files("wide").size(), 1U);

  // Removes the objects together with the phone's own notes of them. Deleting only the files would
  // look like the user deleting the contacts, and that would be carried to the computer.
  fs::remove_all(folder / "short" / "Contacts");
  fs::remove_all(folder / "short" / ".changelog");
  fs::create_directories(folder / "short" / "Contacts");
  const json refilled = sync("short");
  EXPECT_EQ(refilled["toComputer"]["Contacts"], counts(0, 0, 0)) << "a wiped phone deletes nothing";
  EXPECT_EQ(files("short").size(), 1U);
  EXPECT_EQ(contacts().size(), 1U);

  // This contact exists on the wide phone only and has not been synced, so it shows what a
  // replacing sync does with something the computer never saw.
  kit::writeText(folder / "wide" / "Contacts" / "zed.vcf",
                 "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Zed;Only here;;;\r\nFN:Only here Zed\r\nEND:VCARD\r\n");
  std::ostringstream out, err;
  // The third value asks for the phone's contents to be replaced by the computer's.
  EXPECT_EQ(cli::sync(home, {folder / "wide", false, true, {}, true}, out, err), cli::Done) << err.str();
  const NameMap<std::string> replaced = files("wide");
  ASSERT_EQ(replaced.size(), 1U) << "the phone holds the computer's records, and only those";
  EXPECT_THAT(replaced.begin()->second, HasSubstr("Doe;Ann"));
  EXPECT_EQ(contacts().size(), 1U) << "what the replaced phone held does not reach the computer";
}

// A first sync of many records reaches the phone in several sends (here 1,500 objects of 3 KiB, over 4 MiB). The link
// going down in the second one loses and doubles nothing: what the phone stored and answered is known, and the rest,
// sent or not, comes with the next sync.
TEST_F(WholeSync, ALinkLostAfterTheFirstOfSeveralSendsCostsNothing) {
  constexpr int Contacts = 1500;
  json patch = json::object();
  // The index makes each last name unique and the 3,000 letters make the card large. The digits
  // are followed by letters, so contact 1 and contact 10 keep different names.
  for (int i = 0; i < Contacts; ++i)
    patch["contact" + std::to_string(i)] = {
        {"entity", "Contact"}, {"firstName", "Ann"}, {"lastName", "Berg" + std::to_string(i) + std::string(3000, 'g')}};
  edit(home, patch);

  EXPECT_EQ(syncWithFault("short", [](phone::FaultyTransport& link) { link.dropLinkAfterStoredObjects(1400); }),
            cli::Failed);
  // Leaves 100 of the 1,500 contacts for the next sync. The number has to lie beyond the first
  // send and below the total, or the link would not go down in the middle of a later one.
  EXPECT_EQ(files("short").size(), 1400U);
  sync("short");

  // Counts the files for each last name, taken from the start of the N line up to its first
  // semicolon. The number of entries shows whether a contact was lost, and a count above one shows
  // a contact stored twice.
  NameMap<int> copies;
  for (const auto& [name, text] : files("short"))
    if (const std::size_t at = text.find("N:Berg"); at != std::string::npos)
      ++copies[text.substr(at, text.find(';', at) - at)];
  EXPECT_EQ(copies.size(), std::size_t{Contacts}) << "every contact reached the phone";
  EXPECT_TRUE(std::all_of(copies.begin(), copies.end(), [](const auto& entry) { return entry.second == 1; }))
      << "none of them twice";
  EXPECT_EQ(contacts().size(), std::size_t{Contacts});
}

TEST_F(WholeSync, AnUnreadableObjectIsReportedAndStopsNothing) {
  kit::writeText(folder / "short" / "Contacts" / "1.vcf", Annabelle);
  kit::writeText(folder / "short" / "Contacts" / "2.vcf", "BEGIN:VCARD\r\nnot a card\r\n");
  std::ostringstream out, err;
  // One bad object is a warning: the sync finishes and the readable contact still arrives.
  EXPECT_EQ(cli::sync(home, {folder / "short", false, false, {}, true}, out, err), cli::DoneWithWarnings);
  const json outcome = json::parse(out.str());
  // The object is named by its path within the phone's folder, so that a user can find it.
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
  // JSON output is off, so the complaint is read from the error stream. It must be a single line
  // that names the description file.
  EXPECT_EQ(cli::sync(home, {folder / "short", false, false, {}, false}, out, err), cli::BadInput);
  const std::string said = err.str();
  EXPECT_THAT(said, HasSubstr("phone.plist"));
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// A disk that fills up is no fault of the phone's description, and a script must not take it for one.
TEST_F(WholeSync, AFullDiskBeforeTheSessionFailsTheSyncAndNamesTheEngineFile) {
  kit::writeText(folder / "short" / "Contacts" / "1.vcf", Annabelle);
  // The fault is tried at two different writes, so the sync is stopped at two points before the
  // session begins.
  for (const int write : {1, 2}) {
    SCOPED_TRACE(write);
    WriteFaults::failWrite(write);
    std::ostringstream out, err;
    EXPECT_EQ(cli::sync(home, {folder / "short", false, false, {}, false}, out, err), cli::Failed);
    // Shows that the planned fault really happened; otherwise the failure could have another cause
    // and the test would prove nothing.
    EXPECT_TRUE(WriteFaults::failed());
    // The fault is set for the whole process and not for one sync, so it is taken back before
    // anything else writes.
    WriteFaults::failWrite(0);
    EXPECT_THAT(err.str(), HasSubstr(cli::engineFile(home).filename().string()));
    EXPECT_THAT(err.str(), HasSubstr("full"));
  }
  // After two failed attempts an ordinary sync must work and bring the contact in once.
  sync("short");
  EXPECT_EQ(contacts().size(), 1U);
}

TEST_F(WholeSync, ALinkDroppedWhileSendingLeavesTheComputerDirtyAndMakesNoDuplicates) {
  for (const char* name : {"Ann", "Bob", "Cid"})
    kit::writeText(
        folder / "wide" / "Contacts" / (std::string(name) + ".vcf"),
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;" + std::string(name) + ";;;\r\nFN:" + name + " Doe\r\nEND:VCARD\r\n");
  sync("wide");

  // Three contacts are due and one gets through, so two remain unsent or unanswered when the link
  // drops.
  EXPECT_EQ(syncDroppingTheLinkAfterOneStoredObject("short"), cli::Failed);
  EXPECT_EQ(files("short").size(), 1U);
  {
    // The block closes the engine file again before the next sync opens it. The test reads the
    // file directly because the command's outcome does not show this mark.
    Error error;
    auto engine = corlane::CorlaneManager::open(cli::engineFile(home), error);
    ASSERT_TRUE(engine) << error.description();
    // The computer knows a phone by the identifier in its description, not by the name of its
    // folder.
    corlane::CorlaneClient* client = engine->clientWithIdentifier("short-1");
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->objectForKey(context::CleanForNextSyncKey).boolValue())
        << "changes were left unanswered: the next sync must not trust what the computer thinks the phone holds";
  }

  sync("short");
  EXPECT_EQ(files("short").size(), 3U) << "no contact twice on the phone";
  EXPECT_EQ(contacts().size(), 3U) << "nor on the computer";
}

// A link that goes down as the phone is asked which classes it syncs says nothing of them. That is a lost link, not a
// phone that refuses every class: a host told to disable them would switch its syncing off.
TEST_F(WholeSync, ALinkLostAsThePhoneNamesItsClassesFailsTheSyncAndDisablesNoClass) {
  kit::writeText(folder / "short" / "Contacts" / "1.vcf", Annabelle);
  SyncRequest dropping{folder / "short", false, false, {}, true};
  dropping.wrapTransport = [](SyncTransport& folderLink) {
    auto faulty = std::make_unique<phone::FaultyTransport>(folderLink);
    faulty->dropLinkWhenAskedForClasses();
    return faulty;
  };
  std::ostringstream out, err;
  EXPECT_EQ(cli::sync(home, dropping, out, err), cli::Failed);
  // A failed sync still writes its JSON outcome, and the error is found there.
  const json outcome = json::parse(out.str());
  EXPECT_EQ(outcome["error"]["code"], 3000) << outcome.dump();
  // Had the class been switched off, this sync would leave the contact on the phone.
  EXPECT_EQ(sync("short")["toComputer"]["Contacts"], counts(1, 0, 0));
}

// The phone stored the contact and answered, but the link went down before it closed its update, so it never noted
// the file: when the user deletes it, the phone reports nothing, and only a full send tells the computer it is gone.
TEST_F(WholeSync, AContactDeletedAfterASyncWhoseUpdateNeverClosedIsDeletedOnTheComputer) {
  sync("short");  // A phone that has synced before: without its notes it would count as wiped.
  kit::writeText(folder / "wide" / "Contacts" / "Ann.vcf",
                 "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Ann;;;\r\nEND:VCARD\r\n");
  sync("wide");

  // Here the answer does arrive, so the computer knows which object the phone stored, while the
  // phone has no note of it.
  EXPECT_EQ(syncDroppingTheLinkAfterOneStoredObject("short"), cli::Failed);
  ASSERT_EQ(files("short").size(), 1U);
  // Deletes the only file the phone has, as the user would.
  fs::remove(folder / "short" / "Contacts" / files("short").begin()->first);

  sync("short");
  EXPECT_TRUE(contacts().empty()) << "the user deleted the contact on the phone";
  EXPECT_TRUE(files("short").empty()) << "and it is not sent back";
  // The wide phone is where the contact came from, so this checks that the deletion travels all
  // the way back.
  sync("wide");
  EXPECT_TRUE(files("wide").empty());
}

// The phone stores a contact from the computer, and its answer goes down with the link: nobody learns the key it
// stored the contact under. Edited on the computer since, the contact no longer meets the phone's copy by name; it
// meets it by what the phone was sent, in a phone's first sync as in a later one.
TEST_F(WholeSync, AContactStoredAsItsAnswerIsLostAndEditedOnTheComputerStaysOne) {
  // The phones differ in card version and in whether they have synced with this computer before;
  // the contact must be recognised in both cases.
  const struct {
    const char* phone;
    std::string first;
    bool syncedBefore;
  } cases[] = {{"short", "Ann", false}, {"wide", "Bob", true}};
  for (const auto& [phone, first, syncedBefore] : cases) {
    SCOPED_TRACE(phone);
    // A computer of its own for each case, so that the first case's contact is not sent to the
    // second phone.
    home = folder / (std::string("home-") + phone);
    if (syncedBefore) sync(phone);
    // The patch creates the contact and its number as two records, tied together by the number's
    // identifier, for example "Ann1" in the contact's list.
    edit(home,
         {{first, {{"entity", "Contact"}, {"firstName", first}, {"lastName", "Doe"}, {"phoneNumbers", {first + "1"}}}},
          {first + "1", {{"entity", "PhoneNumber"}, {"type", "mobile"}, {"value", "+33601020304"}}}});
    EXPECT_EQ(syncDroppingTheLinkAfterOneStoredObject(phone, true), cli::Failed);
    ASSERT_EQ(files(phone).size(), 1U);
    // Now the computer says "Roe" and the phone still "Doe". Matching by name would take them for
    // two people and leave two contacts on each side.
    edit(home, {{first, {{"lastName", "Roe"}}}});

    sync(phone);
    EXPECT_EQ(contacts().size(), 1U);
    const NameMap<std::string> held = files(phone);
    EXPECT_EQ(held.size(), 1U) << "the stored copy is the contact, not a new one";
    EXPECT_THAT(held.begin()->second, HasSubstr("N:Roe;" + first)) << "and it got the edit";
  }
}

// The same lost answer, but the computer deletes the contact before the next sync. The deletion wins, as it does when
// the answer arrived: the phone's copy goes, and nothing brings the contact back on either side.
TEST_F(WholeSync, AContactStoredAsItsAnswerIsLostAndDeletedOnTheComputerStaysDeleted) {
  // Gives the phone a completed sync first, so that the later one is not its first.
  sync("wide");
  edit(home, {{"Ann", {{"entity", "Contact"}, {"firstName", "Ann"}, {"lastName", "Doe"}, {"phoneNumbers", {"Ann1"}}}},
              {"Ann1", {{"entity", "PhoneNumber"}, {"type", "mobile"}, {"value", "+33601020304"}}}});
  // The short phone gets the contact before it is deleted, so that there is a second copy which
  // has to go and must not bring the contact back.
  sync("short");
  EXPECT_EQ(syncDroppingTheLinkAfterOneStoredObject("wide", true), cli::Failed);
  ASSERT_EQ(files("wide").size(), 1U);
  // A null in place of a whole record deletes the record; inside a record it would clear one
  // field.
  edit(home, {{"Ann", nullptr}});

  sync("wide");
  EXPECT_TRUE(contacts().empty());
  EXPECT_TRUE(files("wide").empty()) << "the phone's copy is deleted";
  sync("short");
  EXPECT_TRUE(files("short").empty());
  EXPECT_TRUE(contacts().empty());
}

// The sixth request is the one that must fail, because by then the phone's edit has been read but
// the sync is not complete. A request added before the deletions would move that point, and the
// number would have to follow.
TEST_F(WholeSync, AnEditReadDuringACancelledSyncArrivesWithTheNext) {
  kit::writeText(folder / "short" / "Contacts" / "1.vcf", Annabelle);
  sync("short");
  replaceOnPhone("short", "+33601020304", "+33677777777");

  // Open, classes, the slow-sync question, additions, modifications: the deletions fail, after the edit was read.
  EXPECT_EQ(syncWithFault("short", [](phone::FaultyTransport& link) { link.failRequest(6); }), cli::Failed);
  // The cancelled sync must not leave the new number beside the old one.
  EXPECT_EQ(numbersOnComputer(), 1);

  const json next = sync("short");
  EXPECT_EQ(next["toComputer"]["Contacts"], counts(0, 1, 0)) << "what the cancelled sync read is not taken for known";
  EXPECT_THAT(show(home, {"PhoneNumber"}).dump(), HasSubstr("+33677777777"));
}

TEST_F(WholeSync, AChangeThePhoneRefusesReachesTheWarnings) {
  kit::writeText(folder / "short" / "Contacts" / "1.vcf", Annabelle);
  sync("short");
  sync("wide");
  // The edit is made on the other phone, so the computer has a newer number to send to the phone
  // that will refuse it.
  replaceOnPhone("wide", "+33601020304", "+33688888888");
  sync("wide");

  SyncRequest refusing{folder / "short", false, false, {}, true};
  refusing.wrapTransport = [](SyncTransport& folderLink) {
    auto faulty = std::make_unique<phone::FaultyTransport>(folderLink);
    // Objects are refused by their file name on the phone; others would pass.
    faulty->refuseObjects({"1.vcf"});
    return faulty;
  };
  std::ostringstream out, err;
  EXPECT_EQ(cli::sync(home, refusing, out, err), cli::DoneWithWarnings) << err.str();
  const json outcome = json::parse(out.str());
  ASSERT_TRUE(outcome["warnings"].is_string()) << outcome.dump();
  EXPECT_THAT(outcome["warnings"].get<std::string>(), HasSubstr("refused"));
  // The refused change leaves the old number in the phone's file, so the warning tells the truth.
  EXPECT_THAT(files("short").at("1.vcf"), HasSubstr("+33601020304")) << "the phone kept its own";
}

TEST_F(WholeSync, AFullPhoneReachesTheWarnings) {
  for (const char* name : {"Ann", "Bob", "Cid"})
    kit::writeText(
        folder / "wide" / "Contacts" / (std::string(name) + ".vcf"),
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;" + std::string(name) + ";;;\r\nFN:" + name + " Doe\r\nEND:VCARD\r\n");
  sync("wide");
  SyncRequest full{folder / "short", false, false, {}, true};
  full.wrapTransport = [](SyncTransport& folderLink) {
    auto faulty = std::make_unique<phone::FaultyTransport>(folderLink);
    // Leaves room for one object: of the three contacts one is stored, as the counts below show.
    faulty->setFreeMemory(1);
    return faulty;
  };
  std::ostringstream out, err;
  EXPECT_EQ(cli::sync(home, full, out, err), cli::DoneWithWarnings) << err.str();
  const json outcome = json::parse(out.str());
  // A full phone ends in a warning, not in an error, and what did fit counts as added.
  EXPECT_EQ(outcome["error"], nullptr);
  EXPECT_TRUE(outcome["warnings"].is_string()) << outcome.dump();
  EXPECT_EQ(outcome["toPhone"]["Contacts"], counts(1, 0, 0));
  EXPECT_EQ(files("short").size(), 1U);
  EXPECT_EQ(contacts().size(), 3U) << "what the phone had no room for stays on the computer";
}

// Passes the phone on unchanged and keeps the sync's progress notifications, as a host's window would show them.
class ProgressRecorder : public phone::FaultyTransport {
 public:
  ProgressRecorder(SyncTransport& inner, std::vector<Dictionary>& notes) : FaultyTransport(inner), _notes(notes) {}
  // Keeps the sync notification alone but passes on all of them, so that recording does not change
  // what the link behind it receives.
  void notifyWithName(std::string_view name, const Dictionary& infos) override {
    if (name == engine::TavoxClientSyncNotification) _notes.push_back(infos);
    FaultyTransport::notifyWithName(name, infos);
  }

 private:
  // Refers to the test's own list, which must outlive the sync. The recorder is handed over to the
  // command, so the test could not ask it for the notes afterwards.
  std::vector<Dictionary>& _notes;
};

TEST_F(WholeSync, ProgressNotificationsComeInOrder) {
  kit::writeText(folder / "short" / "Contacts" / "1.vcf", Annabelle);
  sync("short");
  // One contact waits on the computer and another on the phone, so both downloading and uploading
  // have something to do.
  kit::writeText(folder / "wide" / "Contacts" / "bob.vcf",
                 "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Bob;;;\r\nFN:Bob Doe\r\nEND:VCARD\r\n");

  std::vector<Dictionary> notes;
  SyncRequest watched{folder / "wide", false, false, {}, true};
  watched.wrapTransport = [&notes](SyncTransport& folderLink) {
    return std::make_unique<ProgressRecorder>(folderLink, notes);
  };
  std::ostringstream out, err;
  ASSERT_EQ(cli::sync(home, watched, out, err), cli::Done) << err.str();
  const json outcome = json::parse(out.str());
  ASSERT_EQ(outcome["toPhone"]["Contacts"], counts(1, 0, 0));
  ASSERT_EQ(outcome["toComputer"]["Contacts"], counts(1, 0, 0));

  const std::vector<std::string> phases = {engine::TavoxClientConnectingPhase, engine::TavoxClientDownloadingPhase,
                                           engine::TavoxClientMinglingPhase, engine::TavoxClientUploadingPhase,
                                           engine::TavoxClientDisconnectingPhase};
  std::vector<std::string> seen;
  // Highest percentage seen in the current phase. It starts from zero again when the phase
  // changes: 100 followed by 10 is fine across two phases, but a fall from 40 to 30 within one is
  // not.
  double percent = 0;
  for (const Dictionary& note : notes) {
    const std::string& phase = note[engine::TavoxClientCurrentPhase].textValue();
    // Phases outside the list are skipped, so they neither break the order nor reset the
    // percentage.
    if (!contains(phases, phase)) continue;
    // Notes that repeat the current phase are taken together. A phase that came back later would
    // be entered a second time, and the comparison at the end would fail.
    if (seen.empty() || seen.back() != phase) {
      seen.push_back(phase);
      percent = 0;
    }
    // The percentage is optional, so a note without one leaves the last value standing.
    if (const Value& now = note[engine::TavoxClientPercentProgressionPhase]; now.isPresent()) {
      EXPECT_GE(now.realValue(), percent) << phase << " goes back";
      EXPECT_LE(now.realValue(), 100.0) << phase;
      percent = now.realValue();
    }
  }
  EXPECT_EQ(seen, phases) << "each phase once, in the order of the sync";
}

TEST_F(WholeSync, KeepsSettingsFromSyncToSync) {
  // Reads the file from the computer's folder for this phone, found by way of the phone's
  // description, and not from the phone itself.
  const auto settings = [&] {
    Error error;
    const std::optional<phone::PhoneDefinition> definition = phone::readPhoneDefinition(folder / "short", error);
    EXPECT_TRUE(definition) << error.description();
    Value stored =
        readPropertyList(kit::readText(phone::persistenceFolder(home, *definition) / "settings.plist"), error);
    EXPECT_FALSE(error) << error.description();
    return stored;
  };
  std::ostringstream out, err;
  ASSERT_EQ(cli::sync(home, {folder / "short", false, false, {"AnchorDate=2026-03-01", "Window=3", "Name=x=y"}, false},
                      out, err),
            cli::Done)
      << err.str();
  // Passes no settings at all, so whatever is read below was kept from the sync before.
  ASSERT_EQ(cli::sync(home, {folder / "short", false, false, {}, false}, out, err), cli::Done) << err.str();
  const Value kept = settings();
  // The setting was given as text and is stored as a number.
  EXPECT_EQ(kept["Window"], Value(3));
  // Only the first equals sign divides name from value: "Name=x=y" gives "x=y" for "Name".
  EXPECT_EQ(kept["Name"], Value("x=y"));
  ASSERT_TRUE(kept["AnchorDate"].date());
  // Checked in local time: a day read as midnight UTC would fall on the day before in time zones
  // west of Greenwich.
  EXPECT_EQ(kept["AnchorDate"].date()->local().day, 1);
  // A setting without a name is refused as bad input.
  EXPECT_EQ(cli::sync(home, {folder / "short", false, false, {"=3"}, false}, out, err), cli::BadInput);
}

}  // namespace
}  // namespace conduit::wholesync
