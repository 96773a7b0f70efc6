// Content lines as real phones write them, each through whole syncs: the object a phone sends reaches the computer
// right, travels to a phone of the other vCard dialect, settles on both, and survives an edit on the computer with
// everything the first phone had of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "kit/Fixtures.h"
#include "platform/Text.h"
#include "sync/CalendarWholeSync.h"
#include "sync/Harness.h"

namespace conduit::wholesync {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char NamesNumbersMailAndNotes[] =
    "<key>Contact</key><array><string>firstName</string><string>lastName</string><string>phoneNumbers</string>"
    "<string>emailAddresses</string><string>notes</string></array>"
    "<key>PhoneNumber</key><array><string>type</string><string>value</string></array>"
    "<key>EmailAddress</key><array><string>type</string><string>value</string></array>";

// A phone of either dialect, whose description says that of its codec.
std::string vCardPhone(bool speaks30, std::string_view codecSettings) {
  std::string parser =
      std::string("<dict><key>Name</key><string>") + (speaks30 ? "KYVSyncVCard30Parser" : "VCardParser") + "</string>";
  parser.append(codecSettings).append("</dict>");
  return contactPhone(speaks30 ? "new-30" : "old-21", 2,
                      "<key>MimeType</key><string>text/x-vcard</string><key>Parser</key>" + parser, "",
                      NamesNumbersMailAndNotes);
}

// One object as a phone sends it, and what must become of it.
struct Case {
  const char* what;
  bool from30;                // The sending phone speaks vCard 3.0, the other 2.1; or the other way round.
  std::string lines;          // Between the VERSION line and the END line, N included.
  const char* entity;         // The computer holds a record of this entity
  const char* field;          // whose field
  std::string value;          // is this.
  const char* otherGets;      // The other phone's copy holds this,
  const char* otherLacks;     // and not this, which only the first phone knows.
  const char* firstKeeps;     // After an edit on the computer the first phone's copy still holds this.
  const char* codecSettings;  // What both phones' descriptions say of their codecs.
  int otherRereadChanges;     // The other phone's copy, read back, changes this many contacts on the computer.
  bool bareLineFeeds;         // The object's lines end in a bare line feed.
};

const Case Cases[] = {
    {"a 3.0 fold inside an address", true, "N:Doe;Jo\r\nEMAIL:jo.doe@exam\r\n ple.org\r\n", "EmailAddress", "value",
     "jo.doe@example.org", "EMAIL:jo.doe@example.org\r\n", "exam ple", "EMAIL:jo.doe@example.org\r\n", "", 0, false},
    {"a 3.0 fold inside a character", true, "N:Doe;Jo\r\nNOTE:Ren\xc3\r\n \xa9\x65\r\n", "Contact", "notes",
     "Ren\xc3\xa9\x65", "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Ren=C3=A9e\r\n", "=20",
     "NOTE:Ren\xc3\xa9\x65\r\n", "", 0, false},
    {"a 3.0 fold inside an encoded byte", true,
     "N:Doe;Jo\r\nNOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Ren=C3=\r\n A9e\r\n", "Contact", "notes",
     "Ren\xc3\xa9\x65", "Ren=C3=A9e\r\n", "=20", "NOTE:Ren\xc3\xa9\x65\r\n", "", 0, false},
    {"a charset outside the table", false, "N;CHARSET=WINDOWS-1251:\xc8\xe2\xe0\xed\xee\xe2;Jo\r\n", "Contact",
     "lastName", "Иванов", "N:Иванов;Jo\r\n", "WINDOWS",
     "CHARSET=UTF-8:=D0=98=D0=B2=D0=B0=D0=BD=D0=BE=D0=B2;Edited\r\n", "", 0, false},
    {"a phone that writes in a charset outside the table", false,
     "N;CHARSET=WINDOWS-1251:\xc8\xe2\xe0\xed\xee\xe2;Jo\r\n", "Contact", "lastName", "Иванов",
     "N;CHARSET=WINDOWS-1251:\xc8\xe2\xe0\xed\xee\xe2;Jo\r\n", "UTF-8",
     "CHARSET=WINDOWS-1251:=C8=E2=E0=ED=EE=E2;Edited\r\n", "<key>charset</key><string>WINDOWS-1251</string>", 0, false},
    // Not UTF-8, so read as Latin-1; the trailing byte is a line break there, trimmed as blanks are.
    {"phones that write Latin-1", false, "N:Doe;Jo\r\nNOTE:\xc8\xa6\x85\r\n", "Contact", "notes", "È¦",
     "NOTE;CHARSET=ISO-8859-1:\xc8\xa6\r\n", "UTF-8", "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:=C8=A6\r\n",
     "<key>charset</key><string>ISO-8859-1</string>", 0, false},
    {"the phone's own lines", false,
     "N:Doe;Jo\r\nX-CUSTOM;X-ID=ab12cd:v\r\nX-MS-TEL;CALLBACK:123\r\nGEO:\r\nX-EMPTY:\r\n", "Contact", "firstName",
     "Jo", "N:Doe;Jo\r\n", "X-", "\r\nX-CUSTOM;X-ID=ab12cd:v\r\nX-MS-TEL;CALLBACK:123\r\nGEO:\r\nX-EMPTY:\r\n", "", 0,
     false},
    {"a group of lines", true,
     "N:Doe;Jo\r\nitem1.EMAIL;type=INTERNET:jo@example.org\r\nitem1.X-ABLabel:_$!<Other>!$_\r\n", "EmailAddress",
     "value", "jo@example.org", "EMAIL:jo@example.org\r\n", "item1",
     "\r\nitem1.EMAIL:jo@example.org\r\nitem1.X-ABLabel:_$!<Other>!$_\r\n", "", 0, false},
    {"empty parameter values", true,
     "N:Doe;Jo\r\nTEL;X-EVOLUTION-E164=0123456789,:0123456789\r\nEMAIL;X-INTERN=:jo@example.org\r\n", "PhoneNumber",
     "value", "0123456789", "TEL:0123456789\r\n", "E164", "TEL:0123456789\r\n", "", 0, false},
    {"a comma list of types in 2.1", false, "N:Doe;Jo\r\nTEL;TYPE=HOME,VOICE:555\r\n", "PhoneNumber", "type", "home",
     "TEL;TYPE=HOME:555\r\n", "VOICE", "TEL;HOME:555\r\n", "", 0, false},
    {"lines that end in a bare line feed", false, "N:Doe;Jo\r\nTEL;CELL:+33601020304\r\nX-OWN:kept\r\n", "PhoneNumber",
     "value", "+33601020304", "TEL;TYPE=CELL:+33601020304\r\n", "X-OWN", "\r\nTEL;CELL:+33601020304\r\nX-OWN:kept\r\n",
     "", 0, true},
    {"a NUL in a value", false, "N;ENCODING=QUOTED-PRINTABLE:Mar=00tin;Anne\r\n", "Contact", "lastName",
     std::string("Mar\0tin", 7), "N:Martin;Anne\r\n", "=00", "N:Martin;Edited\r\n", "", 1, false},
};

// One case, on a computer and two phones of their own.
class ContentLineSync {
 public:
  explicit ContentLineSync(const Case& c) : _case(c) {
    makePhone(phone(true), vCardPhone(true, c.codecSettings));
    makePhone(phone(false), vCardPhone(false, c.codecSettings));
  }

  fs::path phone(bool speaks30) const { return _folder / (speaks30 ? "new30" : "old21"); }
  fs::path first() const { return phone(_case.from30); }
  fs::path other() const { return phone(!_case.from30); }

  // A sync that must read every object and move what the counts say, to the phone and to the computer.
  void sync(const fs::path& which, const json& toPhone, const json& toComputer) {
    const json outcome = syncForOutcome(_home, {which, false});
    EXPECT_EQ(outcome["error"], nullptr);
    EXPECT_EQ(outcome["unreadable"], json::array()) << outcome.dump();
    EXPECT_EQ(outcome["toPhone"]["Contacts"], toPhone) << which;
    EXPECT_EQ(outcome["toComputer"]["Contacts"], toComputer) << which;
  }
  std::string file(const fs::path& which) const {
    const NameMap<std::string> texts = objectFiles(which / "Contacts");
    EXPECT_EQ(texts.size(), 1U) << which;
    return texts.empty() ? std::string() : texts.begin()->second;
  }
  // What the computer holds in that field of every record of that entity.
  std::vector<json> held(const char* entity, const char* field) const {
    const json records = show(_home, {entity});
    std::vector<json> values;
    for (const auto& [identifier, record] : records.items()) values.push_back(record[field]);
    return values;
  }
  // The phone's user opens the object and saves it as it was: the phone reports it changed.
  void touchOnPhone(const fs::path& which) const {
    for (const auto& entry : fs::directory_iterator(which / "Contacts"))
      fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) + std::chrono::seconds(5));
  }
  void editFirstNameOnComputer() const {
    const json contacts = show(_home, {"Contact"});
    ASSERT_EQ(contacts.size(), 1U);
    edit(_home, {{contacts.begin().key(), {{"firstName", "Edited"}}}});
  }

 private:
  const Case& _case;
  kit::TemporaryFolder _folder;
  fs::path _home = _folder / "home";
};

TEST(ContentLineSync, WhatPhonesWriteArrivesTravelsSettlesAndSurvivesAComputerEdit) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.what);
    ContentLineSync t(c);
    std::string object =
        std::string("BEGIN:VCARD\r\nVERSION:") + (c.from30 ? "3.0" : "2.1") + "\r\n" + c.lines + "END:VCARD\r\n";
    if (c.bareLineFeeds) object = replaceAll(object, "\r\n", "\n");
    kit::writeText(t.first() / "Contacts" / "1.vcf", object);

    t.sync(t.first(), counts(0, 0, 0), counts(1, 0, 0));
    EXPECT_THAT(t.held(c.entity, c.field), ::testing::ElementsAre(json(c.value)));

    t.sync(t.other(), counts(1, 0, 0), counts(0, 0, 0));
    EXPECT_THAT(t.file(t.other()), HasSubstr(c.otherGets));
    EXPECT_THAT(t.file(t.other()), Not(HasSubstr(c.otherLacks)));
    t.touchOnPhone(t.other());
    t.sync(t.other(), counts(0, 0, 0), counts(0, c.otherRereadChanges, 0));
    t.sync(t.first(), counts(0, c.otherRereadChanges, 0), counts(0, 0, 0));

    t.editFirstNameOnComputer();
    t.sync(t.first(), counts(0, 1, 0), counts(0, 0, 0));
    EXPECT_THAT(t.file(t.first()), HasSubstr("Edited"));
    EXPECT_THAT(t.file(t.first()), HasSubstr(c.firstKeeps));
    t.touchOnPhone(t.first());
    t.sync(t.first(), counts(0, 0, 0), counts(0, 0, 0));
    t.sync(t.other(), counts(0, 1, 0), counts(0, 0, 0));
    EXPECT_THAT(t.file(t.other()), HasSubstr("Edited"));
  }
}

// The vCalendar grammar allows empty lines between the calendar's lines and its entity's; the phone's own lines go
// back as they came here too.
TEST_F(CalendarWholeSync, EventsWithEmptyLinesOrBareLineFeedsArriveAndGoBackInCRLF) {
  const std::string blank =
      "BEGIN:VCALENDAR\r\nVERSION:1.0\r\n\r\nBEGIN:VEVENT\r\nSUMMARY:Blank\r\nDTSTART:20270105T080000Z\r\n"
      "DTEND:20270105T090000Z\r\nX-OWN;x-id=ab12;CALLBACK:v\r\nX-EMPTY:\r\nEND:VEVENT\r\n\r\nEND:VCALENDAR\r\n";
  kit::writeText(base / "rules" / "Calendars" / "1.vcs", blank);
  kit::writeText(base / "rules" / "Calendars" / "2.vcs", replaceAll(replaceAll(blank, "Blank", "Bare"), "\r\n", "\n"));
  json outcome = sync("rules");
  EXPECT_EQ(outcome["unreadable"], json::array());
  EXPECT_EQ(outcome["toComputer"]["Calendars"], counts(2, 0, 0));
  const json events = records("Event");
  Names summaries;
  for (const auto& [identifier, event] : events.items()) summaries.push_back(event["summary"]);
  EXPECT_THAT(summaries, ::testing::UnorderedElementsAre("Blank", "Bare"));
  EXPECT_EQ(sync("flat")["toPhone"]["Calendars"], counts(2, 0, 0));

  for (const auto& [identifier, event] : events.items())
    if (event["summary"] == "Bare") edit({{identifier, {{"summary", "Bare, edited"}}}});
  EXPECT_EQ(sync("rules")["toPhone"]["Calendars"], counts(0, 1, 0));
  const std::string edited = files("rules").at("2.vcs");
  EXPECT_THAT(edited, ::testing::HasSubstr("SUMMARY:Bare, edited\r\n"));
  EXPECT_THAT(edited, ::testing::HasSubstr("\r\nX-OWN;x-id=ab12;CALLBACK:v\r\nX-EMPTY:\r\n"))
      << "as the phone wrote them";
  EXPECT_EQ(std::count(edited.begin(), edited.end(), '\n'), std::count(edited.begin(), edited.end(), '\r'));
  EXPECT_EQ(sync("flat")["toPhone"]["Calendars"], counts(0, 1, 0));
  expectSettled();
}

}  // namespace
}  // namespace conduit::wholesync
