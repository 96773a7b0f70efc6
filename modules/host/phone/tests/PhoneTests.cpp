/*
 * Plays a phone with a temporary folder that holds a phone.plist and a Contacts folder, and checks
 * what the transports report, store and answer. Each connect() opens a new FolderTransport on the
 * same folder, and what it reports is measured against the change log under .changelog, which
 * moves on at the end of an update. Tests therefore chain several connections to see what a later
 * sync would be told. Answers records the replies in order, and FaultyTransport wraps a real
 * transport to make it fail on request. The last two tests need no transport and check the reading
 * of phone.plist and the handling of names.
 */
#include <sys/stat.h>

#include <map>
#include <thread>

#include "host/phone/FaultyTransport.h"
#include "host/phone/FolderTransport.h"
#include "host/phone/PhonePlist.h"
#include "kit/Fixtures.h"

namespace conduit::phone {
namespace {

namespace fs = std::filesystem;

// Calendars is described here, but the fixture makes no folder for it, so Contacts is the only
// class offered. The text is also compared with the file after a send, to show that the send left
// phone.plist alone.
constexpr char PhonePlist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>DeviceUID</key><string>../../phone 1</string>
  <key>Version</key><integer>2</integer>
  <key>Description</key><dict><key>SyncDataClasses</key><dict>
    <key>Contacts</key><dict><key>MimeType</key><string>text/x-vcard</string></dict>
    <key>Calendars</key><dict><key>MimeType</key><string>text/x-vcalendar</string></dict>
  </dict></dict>
  <key>Entities</key><dict>
    <key>Contact</key><array><string>firstName</string><string>phoneNumbers</string></array>
    <key>PhoneNumber</key><array><string>value</string></array>
    <key>Event</key><array><string>summary</string></array>
  </dict>
</dict></plist>)";

// Keeps the phone's answers, and the thread each came on.
struct Answers : SyncTransportDelegate {
  // The tests compare the whole list, so the order of the answers counts as well as their text.
  Names lines;
  std::vector<std::thread::id> threads;

  // Both lists grow together, so a line and the thread it came on share an index.
  void note(std::string line) {
    lines.push_back(std::move(line));
    threads.push_back(std::this_thread::get_id());
  }
  void currentProgress(std::uint32_t, std::uint32_t, Unit) override {}
  void currentProgress(std::uint32_t, std::uint32_t, Unit, std::string_view) override {}
  void setTavoxStatus(std::string_view) override {}
  void acceptAddition(std::string_view identifier, std::string_view index, std::string_view) override {
    note("added " + std::string(identifier) + " as " + std::string(index));
  }
  void acceptModification(std::string_view index, std::string_view) override { note("modified " + std::string(index)); }
  void acceptDeletion(std::string_view index, std::string_view) override { note("deleted " + std::string(index)); }
  // The number is the error's code: 4 is BadIndexError and 7 is RefusedError, but a failed file
  // operation gives an errno value such as ENOENT. The identifier is the sender's own for an
  // addition and the phone's index for a change or deletion.
  void error(const Error& reason, std::string_view identifier, std::string_view) override {
    note("refused " + std::string(identifier) + " " + std::to_string(reason.code()));
  }
  bool recordExistWithIdentifier(std::string_view, std::string_view) override { return false; }
  Value extraPropertiesCapabilitiesForDeviceDataClass(std::string_view) override { return {}; }
  Value capabilitiesForDeviceDataClass(std::string_view) override { return {}; }
};

// Gives each test its own phone with one contact, 1.vcf. All connections of a test answer into the
// same `answers`, so lines pile up until the test clears them.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::writeText(folder / "phone.plist", PhonePlist);
    kit::writeText(folder / "Contacts" / "1.vcf", "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n");
    Error error;
    definition = *readPhoneDefinition(folder.path(), error);
    ASSERT_FALSE(error) << error.description();
  }

  std::unique_ptr<FolderTransport> connect() {
    auto transport = std::make_unique<FolderTransport>(folder.path(), definition);
    // The transport keeps pointing at the fixture's member, which outlives every transport made
    // inside a test body.
    transport->setDelegate(&answers);
    Error error;
    transport->openConnection(error);
    EXPECT_FALSE(error);
    return transport;
  }

  // One whole round: what the phone reports, then an end of update.
  Names reportedNames(FolderTransport& transport, bool endUpdate = true) {
    // Names come as added, then modified, then deleted, marked +, ~ and -. With `endUpdate` false
    // the log stays where it was, as when a sync is cut short, and the next connection reports the
    // same again.
    Error error;
    Names names;
    for (const auto& [name, object] : transport.addedForDeviceDataClass("Contacts", error)) names.push_back("+" + name);
    for (const auto& [name, object] : transport.modifiedForDeviceDataClass("Contacts", error))
      names.push_back("~" + name);
    for (const std::string& name : transport.deletedForDeviceDataClass("Contacts", error)) names.push_back("-" + name);
    EXPECT_FALSE(error) << error.description();
    if (endUpdate) transport.endOfUpdate(error);
    return names;
  }

  kit::TemporaryFolder folder;
  PhoneDefinition definition;
  Answers answers;
};

// A phone met for the first time counts as reset. Once met it does not, even when that first sync never ended its
// update: what it reported then is reported again, from the same phone.
TEST_F(Folder, OffersOnlyClassesWithAFolderAndCountsAsResetWithoutALog) {
  auto transport = connect();
  Error error;
  EXPECT_EQ(transport->deviceDataClassesToSync(error), std::optional(Names{"Contacts"}));
  EXPECT_TRUE(transport->deviceHasBeenResetForDeviceDataClass("Contacts"));
  // The update is left open here, so 1.vcf is still new for the next connection, although that one
  // no longer counts as a reset.
  EXPECT_EQ(reportedNames(*transport, false), Names{"+1.vcf"});
  EXPECT_TRUE(transport->deviceHasBeenResetForDeviceDataClass("Contacts")) << "the answer holds for the connection";
  auto unended = connect();
  EXPECT_FALSE(unended->deviceHasBeenResetForDeviceDataClass("Contacts"));
  EXPECT_EQ(reportedNames(*unended), Names{"+1.vcf"});
  auto again = connect();
  EXPECT_FALSE(again->deviceHasBeenResetForDeviceDataClass("Contacts"));
  EXPECT_TRUE(reportedNames(*again).empty());
}

TEST_F(Folder, ReportsChangesBySizeAndTimeAndIgnoresWhatIsNoObject) {
  {
    auto transport = connect();
    // Puts 1.vcf in the log as the state to compare with; the connection closes at the end of the
    // block.
    reportedNames(*transport);
  }
  // The new name is four bytes longer, so the size differs even if both writes fall on the same
  // time stamp.
  kit::writeText(folder / "Contacts" / "1.vcf", "BEGIN:VCARD\r\nFN:Ann Lee\r\nEND:VCARD\r\n");
  kit::writeText(folder / "Contacts" / "2.vcf", "BEGIN:VCARD\r\nFN:Bob\r\nEND:VCARD\r\n");
  // None of the next three may be reported: a dot file, a file in a subfolder and a symbolic link,
  // even one that points to a readable file.
  kit::writeText(folder / "Contacts" / ".hidden.vcf", "x");
  kit::writeText(folder / "Contacts" / "sub" / "3.vcf", "x");
  fs::create_symlink(folder / "phone.plist", folder / "Contacts" / "4.vcf");
  auto transport = connect();
  EXPECT_EQ(reportedNames(*transport, false), (Names{"+2.vcf", "~1.vcf"}));
  auto unchanged = connect();
  EXPECT_EQ(reportedNames(*unchanged), (Names{"+2.vcf", "~1.vcf"})) << "the log moves only at the end of an update";
  // The connection before this one ended its update, so the log now holds 2.vcf and the new 1.vcf.
  // Only the removal is left to report.
  fs::remove(folder / "Contacts" / "2.vcf");
  auto later = connect();
  EXPECT_EQ(reportedNames(*later), Names{"-2.vcf"});
}

// An update that changes nothing leaves the log as it is, and one that changes something replaces it.
TEST_F(Folder, LogIsWrittenOnlyWhenItMovesOn) {
  // The inode number tells a replaced file from one left alone, which equal content or an equal
  // size could not.
  const auto logIdentity = [&] {
    struct stat status {};
    EXPECT_EQ(::stat((folder / ".changelog" / "Contacts.plist").c_str(), &status), 0);
    return status.st_ino;
  };
  // The temporary transport lives to the end of the statement, so it is gone before the next
  // connection opens.
  reportedNames(*connect());
  const auto first = logIdentity();
  EXPECT_TRUE(reportedNames(*connect()).empty());
  EXPECT_EQ(logIdentity(), first);
  kit::writeText(folder / "Contacts" / "2.vcf", "BEGIN:VCARD\r\nFN:Bob\r\nEND:VCARD\r\n");
  EXPECT_EQ(reportedNames(*connect()), Names{"+2.vcf"});
  EXPECT_NE(logIdentity(), first);
  EXPECT_TRUE(reportedNames(*connect()).empty()) << "the new log holds the new object";
}

// Names that XML must escape are logged and known afterwards. (A name with a control character, which XML cannot
// carry, never reaches the log: the listing skips it and says so.)
TEST_F(Folder, LogKeepsEveryNameItCanCarry) {
  for (const char* name : {"Tom & Jerry <2>.vcf", "Zoë.vcf"}) kit::writeText(folder / "Contacts" / name, "x");
  // The two names above and the fixture's 1.vcf. Their content is a single letter, so listing does
  // not depend on a valid card.
  EXPECT_EQ(reportedNames(*connect()).size(), 3U);
  EXPECT_TRUE(reportedNames(*connect()).empty()) << "each name read back from the log";
}

// A log of many objects is written in pieces: each of them is read back, with its size and time, whatever piece it
// fell in.
TEST_F(Folder, LogOfManyObjectsIsReadBackWhole) {
  constexpr int Count = 3000;
  // Sizes run from 0 to 6 bytes and differ between neighbours, so an entry read back with its
  // neighbour's size would show up as modified.
  for (int i = 0; i < Count; ++i)
    kit::writeText(folder / "Contacts" / ("contact number " + std::to_string(i) + ".vcf"), std::string(i % 7, 'x'));
  EXPECT_EQ(reportedNames(*connect()).size(), Count + 1U);
  // The bound is 262,144 bytes, about 87 for each of the 3001 objects, so that the log is long
  // enough for the case under test.
  EXPECT_GT(fs::file_size(folder / ".changelog" / "Contacts.plist"), 4 * 64 * 1024U);
  EXPECT_TRUE(reportedNames(*connect()).empty());
  // 1234 % 7 is 2, so the object grows from 2 to 7 bytes and must be the only one reported.
  kit::writeText(folder / "Contacts" / "contact number 1234.vcf", "changed");
  EXPECT_EQ(reportedNames(*connect()), Names{"~contact number 1234.vcf"});
}

TEST_F(Folder, SendAnswersEveryChangeDeletionsFirstAndItsWritesAreNotReportedBack) {
  auto transport = connect();
  reportedNames(*transport);
  Error error;
  // Additions are keyed by the sender's identifier, changes by the phone's index, and deletions
  // are a list of indexes. The phone picks the name of an addition: 1.vcf is taken, so engine-1
  // becomes 2.vcf.
  transport->sendAdditions({{"engine-1", Value(toBytes("BEGIN:VCARD\r\nFN:Cy\r\nEND:VCARD\r\n"))}},
                           {{"1.vcf", Value(toBytes("BEGIN:VCARD\r\nFN:Ann B\r\nEND:VCARD\r\n"))},
                            {"../phone.plist", Value(toBytes("owned"))}},
                           {"9.vcf", "1.vcf/../../phone.plist"}, "Contacts", error);
  transport->endOfUpdate(error);
  EXPECT_FALSE(error) << error.description();
  // Deleting 9.vcf, which does not exist, is answered as done. An index that contains a path is
  // refused with BadIndexError, while the other changes of the same send go through.
  EXPECT_EQ(answers.lines, (Names{"deleted 9.vcf", "refused 1.vcf/../../phone.plist 4", "refused ../phone.plist 4",
                                  "modified 1.vcf", "added engine-1 as 2.vcf"}));
  EXPECT_EQ(kit::readText(folder / "phone.plist"), PhonePlist);
  EXPECT_EQ(kit::readText(folder / "Contacts" / "2.vcf"), "BEGIN:VCARD\r\nFN:Cy\r\nEND:VCARD\r\n");
  // The end of update after the send took the phone's own writes into the log, so a new connection
  // has nothing to report.
  auto next = connect();
  EXPECT_TRUE(reportedNames(*next).empty());

  // A name once used is never given again, even after its object is gone.
  fs::remove(folder / "Contacts" / "2.vcf");
  auto third = connect();
  // This round reports the removal of 2.vcf and moves the log past it. The next addition must
  // still be named 3.vcf.
  reportedNames(*third);
  answers.lines.clear();
  third->sendAdditions({{"engine-2", Value(toBytes("x"))}}, {}, {}, "Contacts", error);
  EXPECT_EQ(answers.lines, Names{"added engine-2 as 3.vcf"});
}

// A send answered later is stored while the caller goes on, and answered on the caller's thread with the next
// request, its answers before any of that request's own. A batch that fails is answered, with its error, by the next
// send, which then stores nothing.
TEST_F(Folder, SendAnsweredLaterIsAnsweredInOrderWithTheNextRequest) {
  auto transport = connect();
  reportedNames(*transport);
  Error error;
  transport->sendAdditionsAnsweredLater({{"engine-1", Value(toBytes("one"))}},
                                        {{"1.vcf", Value(toBytes("BEGIN:VCARD\r\nFN:Ann B\r\nEND:VCARD\r\n"))}}, {},
                                        "Contacts", error);
  EXPECT_TRUE(answers.lines.empty()) << "nothing is answered before the next request";
  transport->sendAdditionsAnsweredLater({{"engine-2", Value(toBytes("two"))}}, {}, {"9.vcf"}, "Contacts", error);
  // The first batch is answered in full, then the deletion of the second. The addition of engine-2
  // is still open at this point.
  EXPECT_EQ(answers.lines, (Names{"modified 1.vcf", "added engine-1 as 2.vcf", "deleted 9.vcf"}));
  EXPECT_EQ(kit::readText(folder / "Contacts" / "2.vcf"), "one");
  // With no further send to carry it, the answer to the last batch has to be asked for.
  transport->answerSentChanges(error);
  transport->endOfUpdate(error);
  EXPECT_FALSE(error) << error.description();
  EXPECT_EQ(answers.lines.back(), "added engine-2 as 3.vcf");
  EXPECT_EQ(kit::readText(folder / "Contacts" / "3.vcf"), "two");
  for (const std::thread::id thread : answers.threads) EXPECT_EQ(thread, std::this_thread::get_id());
  EXPECT_TRUE(reportedNames(*connect()).empty()) << "its writes are not reported back";

  auto failing = connect();
  reportedNames(*failing, false);
  answers.lines.clear();
  // Without its class folder the phone cannot store the next batch, which fails with ENOENT.
  fs::remove_all(folder / "Contacts");
  failing->sendAdditionsAnsweredLater({{"engine-3", Value(toBytes("three"))}}, {}, {}, "Contacts", error);
  EXPECT_FALSE(error) << "the phone has not stored it yet";
  // The error that comes back here belongs to engine-3, and engine-4 gets no answer at all.
  failing->sendAdditionsAnsweredLater({{"engine-4", Value(toBytes("four"))}}, {}, {}, "Contacts", error);
  EXPECT_EQ(error.code(), ENOENT);
  EXPECT_EQ(answers.lines, Names{"refused engine-3 " + std::to_string(ENOENT)});
  // A fresh Error, because the earlier one still holds ENOENT and would hide that this call
  // succeeds.
  Error after;
  failing->answerSentChanges(after);
  EXPECT_FALSE(after);
  EXPECT_EQ(answers.lines.size(), 1U) << "what came after the failed batch was never stored";
}

// A full send of a large class is read on several threads; what the caller gets, and hears of, is as from one.
TEST_F(Folder, FullSendOfManyObjectsReadsEachWholeUnderItsNameWithProgressOnTheCallersThread) {
  // Counts only the progress calls that carry a text, and notes the thread of each.
  struct Progress : Answers {
    std::vector<std::uint32_t> counts;
    void currentProgress(std::uint32_t current, std::uint32_t, Unit, std::string_view) override {
      counts.push_back(current);
      threads.push_back(std::this_thread::get_id());
    }
  } progress;
  constexpr int Objects = 1500;  // Several slices, each shared by several threads.
  // Starts with the contact that SetUp wrote, so the map describes the whole class folder; the
  // loop adds the other 1499.
  std::map<std::string, std::string> written{{"1.vcf", kit::readText(folder / "Contacts" / "1.vcf")}};
  for (int index = 2; index <= Objects; ++index) {
    const std::string name = std::to_string(index) + ".vcf";
    // One object larger than a single read takes.
    written[name] = index == 700 ? std::string(200'000, 'x') : "BEGIN:VCARD\r\nFN:" + name + "\r\nEND:VCARD\r\n";
    kit::writeText(folder / "Contacts" / name, written[name]);
  }
  auto transport = connect();
  // Takes the place of the delegate that connect() set.
  transport->setDelegate(&progress);
  Error error;
  const PhoneObjects objects = transport->allRecordsForDeviceDataClass("Contacts", error);
  EXPECT_FALSE(error) << error.description();
  // Collected by name, so the comparison does not depend on the order in which the objects come.
  // Content stored under the wrong name would fail it.
  std::map<std::string, std::string> read;
  for (const auto& [name, object] : objects) read[name] = std::string(asChars(*object.bytes()));
  EXPECT_EQ(read, written);
  ASSERT_EQ(progress.counts.size(), std::size_t{Objects});
  // Progress gives the number of objects before the present one: it starts at 0, ends at 1499 and
  // must neither skip nor repeat. ASSERT stops at the first mismatch instead of printing up to
  // 1500 of them.
  for (std::size_t i = 0; i < progress.counts.size(); ++i) ASSERT_EQ(progress.counts[i], i);
  for (const std::thread::id thread : progress.threads) ASSERT_EQ(thread, std::this_thread::get_id());
}

TEST_F(Folder, WipedPhoneCountsAsReset) {
  for (int index = 2; index <= 10; ++index) kit::writeText(folder / "Contacts" / (std::to_string(index) + ".vcf"), "x");
  {
    auto transport = connect();
    reportedNames(*transport);
  }
  // Only the files go and the folder stays. Ten logged objects that are all gone count as a reset
  // phone.
  for (const auto& entry : fs::directory_iterator(folder / "Contacts")) fs::remove(entry.path());
  auto transport = connect();
  EXPECT_TRUE(transport->deviceHasBeenResetForDeviceDataClass("Contacts"));
}

TEST_F(Folder, ListingThatFailsIsAnErrorNotAShortList) {
  auto transport = connect();
  // A plain file in the folder's place makes the listing fail. Without the error, the empty result
  // would look like a phone that holds no contacts.
  fs::remove_all(folder / "Contacts");
  kit::writeText(folder / "Contacts", "not a folder");
  Error error;
  EXPECT_TRUE(transport->allRecordsForDeviceDataClass("Contacts", error).empty());
  EXPECT_TRUE(error);
}

TEST_F(Folder, FaultyTransportDropsRefusesFillsUpAndAnswersFromAnotherThread) {
  auto inner = connect();
  FaultyTransport faulty(*inner);
  faulty.setDelegate(&answers);
  faulty.refuseObjects({"e2"});
  // There is room for one object: e1 takes it, e2 is refused by name with RefusedError, and e3
  // finds the memory full. Both refusals are answered before the addition.
  faulty.setFreeMemory(1);
  faulty.answerFromAnotherThread(true);
  Error error;
  faulty.sendAdditions({{"e1", Value(toBytes("a"))}, {"e2", Value(toBytes("b"))}, {"e3", Value(toBytes("c"))}}, {}, {},
                       "Contacts", error);
  EXPECT_FALSE(error);
  EXPECT_EQ(answers.lines, (Names{"refused e2 7", "refused e3 6", "added e1 as 2.vcf"}));
  for (const auto& thread : answers.threads) EXPECT_NE(thread, std::this_thread::get_id());

  answers.lines.clear();
  // A negative number lifts the limit, so that only the dropped link can stop the next send.
  faulty.setFreeMemory(-1);
  // The count includes objects stored by earlier sends: e1 was the first and e4 is the second, so
  // the link drops before e5, which gets no answer.
  faulty.dropLinkAfterStoredObjects(2);  // One was stored already.
  faulty.sendAdditions({{"e4", Value(toBytes("d"))}, {"e5", Value(toBytes("e"))}}, {}, {}, "Contacts", error);
  EXPECT_EQ(error.code(), LinkDroppedError);
  EXPECT_EQ(answers.lines, Names{"added e4 as 3.vcf"});
  // A dropped link stays dropped, so a later request fails with the same code. The fresh Error
  // shows that this call set it.
  Error later;
  faulty.endOfUpdate(later);
  EXPECT_EQ(later.code(), LinkDroppedError);

  // A second wrapper around the same transport, with an unbroken link and its own count of
  // requests: the first passes and the second fails.
  FaultyTransport failing(*inner);
  failing.failRequest(2);
  Error first, second;
  failing.deviceDataClassesToSync(first);
  failing.allRecordsForDeviceDataClass("Contacts", second);
  EXPECT_FALSE(first);
  EXPECT_EQ(second.code(), InjectedError);
}

TEST(PhoneFile, MalformedPhoneFilesAreRefusedWithWhatIsWrong) {
  // Each case pairs a file with a part of the message it must give, so the rest of the wording may
  // change. In turn: no property list, an array at the top, no DeviceUID, version 3, and an entity
  // whose properties are a string where a list is needed.
  const struct {
    const char* text;
    const char* complaint;
  } cases[] = {
      {"not xml", "phone.plist"},
      {"<plist version=\"1.0\"><array/></plist>", "not a dictionary"},
      {"<plist version=\"1.0\"><dict><key>Version</key><integer>1</integer></dict></plist>", "DeviceUID"},
      {"<plist version=\"1.0\"><dict><key>DeviceUID</key><string>p</string><key>Version</key><integer>3</integer>"
       "</dict></plist>",
       "Version"},
      {"<plist version=\"1.0\"><dict><key>DeviceUID</key><string>p</string><key>Version</key><integer>1</integer>"
       "<key>Description</key><dict><key>SyncDataClasses</key><dict/></dict><key>Entities</key><dict>"
       "<key>Contact</key><string>firstName</string></dict></dict></plist>",
       "Contact"},
  };
  for (const auto& [text, complaint] : cases) {
    kit::TemporaryFolder folder;
    kit::writeText(folder / "phone.plist", text);
    Error error;
    // A refusal shows in two ways, an empty result and an error, and both are checked.
    EXPECT_FALSE(readPhoneDefinition(folder.path(), error)) << text;
    EXPECT_NE(error.localizedDescription().find(complaint), std::string::npos) << error.localizedDescription();
  }
}

TEST(PhoneFile, OutsideNamesStayInsideTheirFolder) {
  const struct {
    const char* text;
    // A leading dot, a slash and a space become percent codes, while a dot further on stays:
    // \"..\" gives \"%2E.\". An empty name becomes a lone percent sign, so the component is never
    // empty.
    const char* safe;
  } cases[] = {{"phone-1", "phone-1"}, {"..", "%2E."},  {"../x", "%2E.%2Fx"}, {"", "%"},
               {".git", "%2Egit"},     {"a b", "a%20b"}};
  for (const auto& [text, safe] : cases) EXPECT_EQ(safePathComponent(text), safe) << text;
  // The phone's own properties come first, then the entity key and the link to the master, here
  // the contact that a phone number belongs to.
  EXPECT_EQ(completedEntities({{"PhoneNumber", Value(Names{"value"})}})["PhoneNumber"].names(),
            (Names{"value", "entity", "contact"}));
}

}  // namespace
}  // namespace conduit::phone
