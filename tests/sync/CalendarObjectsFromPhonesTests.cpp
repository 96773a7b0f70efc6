// Whole syncs of vCalendar objects as real phones write them: each arrives on the computer as the phone meant it,
// travels to a phone of another dialect, settles, and survives an edit on the computer with what the phone sent.

#include "sync/CalendarWholeSync.h"

namespace conduit::wholesync {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What the sending phones hold of an event; which keys their codec reads differs from row to row.
constexpr char SenderEntities[] = R"(
  <key>Event</key><array>
    <string>summary</string><string>startDate</string><string>endDate</string><string>allDay</string>
    <string>recurrences</string><string>exceptionDates</string><string>audioAlarms</string>
    <string>displayAlarms</string>
  </array>
  <key>Recurrence</key><array>
    <string>frequency</string><string>interval</string><string>count</string><string>until</string>
    <string>bydaydays</string><string>bydayfreq</string><string>bymonthday</string>
  </array>
  <key>AudioAlarm</key><array><string>triggerdate</string><string>triggerduration</string></array>
  <key>DisplayAlarm</key><array><string>triggerdate</string><string>triggerduration</string></array>)";

// A phone that keeps events with every kind of rule and both alarm kinds; `parser` adds to its codec's keys. Its
// transformer is told the same of zones and GMT dates.
std::string eventPhone(std::string_view uid, const std::string& parser) {
  std::string manager;
  for (const char* key : {"<key>supportsTZ</key><true/>", "<key>supportsGMTDates</key><true/>"})
    if (parser.find(key) != std::string::npos) manager += key;
  return phonePlist(uid, 2,
                    dataClass("Calendars", R"(
    <key>MimeType</key><string>text/x-vcalendar</string>
    <key>Parser</key><dict>
      <key>Name</key><string>VCalParser</string><key>hasEvent</key><true/>)" +
                                               parser + R"(
    </dict>
    <key>onlyEvents</key><true/>
    <key>hasVCalRecurrence</key><true/>
    <key>hasOneAlarm</key><false/>
    <key>hasOneAlarmType</key><false/>)" + manager),
                    SenderEntities);
}

constexpr char GMTDates[] = "<key>supportsGMTDates</key><true/>";
constexpr char Zones[] = "<key>supportsTZ</key><true/><key>supportsGMTDates</key><true/>";
// A phone of local times that keeps no monthly rules: it gets them as occurrences, with their days and positions.
constexpr char Expanding[] = "<key>vCalRecMonthlyByPos</key><false/><key>vCalRecMonthlyByDay</key><false/>";

struct PhoneObject {
  const char* what;
  const char* zone;  // The computer's, which the phones share.
  std::string parser;
  const char* calendarLines;            // Before the VEVENT: TZ and DAYLIGHT.
  std::string lines;                    // Of the VEVENT.
  std::vector<std::string> onComputer;  // In the computer's events and their parts, as `show` prints them.
  const char* otherPhone;               // "rules", "flat" or "other", which expands monthly rules.
  std::vector<std::string> otherPhoneGets;
  std::vector<std::string> otherPhoneLacks;
  std::vector<std::string> phoneKeeps;  // After the computer renamed the event.
};

const PhoneObject Objects[] = {
    {"an OMA all-day event written in GMT, on a computer west of it",
     "America/New_York",
     GMTDates + std::string("<key>allDayEventFormat</key><string>AllDayEventOMA</string>"),
     "",
     "DTSTART:20261225T000000Z\r\nDTEND:20261225T240000Z\r\n",
     {R"("allDay":true)", R"("startDate":"2026-12-25T)", R"("endDate":"2026-12-26T)"},
     "rules",
     {"DTSTART:20261225\r\n", "DTEND:20261225\r\n"},
     {},
     {"DTSTART:20261225T000000", "DTEND:20261225T240000"}},
    {"an OMA all-day event written in GMT, on a computer far east of it",
     "Pacific/Kiritimati",
     GMTDates + std::string("<key>allDayEventFormat</key><string>AllDayEventOMA</string>"),
     "",
     "DTSTART:20261225T000000Z\r\nDTEND:20261226T240000Z\r\n",
     {R"("allDay":true)", R"("startDate":"2026-12-25T)", R"("endDate":"2026-12-27T)"},
     "rules",
     {"DTSTART:20261225\r\n", "DTEND:20261226\r\n"},
     {},
     {"DTSTART:20261225T000000", "DTEND:20261226T240000"}},
    {"an all-day event without times, on a phone declaring a zone far from the computer's",
     "America/New_York",
     "<key>supportsTZ</key><true/><key>allDayEventFormat</key><string>AllDayEventWithoutTime</string>",
     "TZ:+14:00\r\n",
     "DTSTART:20261225\r\nDTEND:20261225\r\n",
     {R"("allDay":true)", R"("startDate":"2026-12-25T)", R"("endDate":"2026-12-26T)"},
     "rules",
     {"DTSTART:20261225\r\n", "DTEND:20261225\r\n"},
     {},
     {"DTSTART:20261225\r\n", "DTEND:20261225\r\n"}},
    {"an audio and a display alarm at one instant",
     "UTC",
     GMTDates,
     "",
     "DTSTART:20270110T090000Z\r\nDTEND:20270110T100000Z\r\nAALARM:20270110T083000Z\r\n"
     "DALARM:20270110T083000Z\r\n",
     {R"("entity":"AudioAlarm")", R"("entity":"DisplayAlarm")"},
     "flat",
     {"DALARM:20270110T083000\r\n"},
     {},
     {"AALARM:20270110T083000Z\r\n", "DALARM:20270110T083000Z\r\n"}},
    {"a zone with one-digit hours west of GMT",
     "UTC",
     Zones,
     "TZ:-5:00\r\n",
     "DTSTART:20270110T090000\r\nDTEND:20270110T100000\r\n",
     {R"("startDate":"2027-01-10T14:00:00+00:00)"},
     "rules",
     {"DTSTART:20270110T140000Z\r\n"},
     {},
     {"DTSTART:20270110T140000Z\r\n"}},
    {"a zone with one-digit hours and minutes east of GMT",
     "UTC",
     Zones,
     "TZ:+5:30\r\n",
     "DTSTART:20270110T090000\r\nDTEND:20270110T100000\r\n",
     {R"("startDate":"2027-01-10T03:30:00+00:00)"},
     "rules",
     {"DTSTART:20270110T033000Z\r\n"},
     {},
     {"DTSTART:20270110T033000Z\r\n"}},
    {"a monthly rule whose position word comes signed first",
     "UTC",
     GMTDates,
     "",
     "DTSTART:20270104T090000Z\r\nDTEND:20270104T100000Z\r\nRRULE:MP1 +1 MO #2\r\n",
     {R"("bydaydays":["monday"])", R"("bydayfreq":[1])", R"("count":2)"},
     "other",
     {"DTSTART:20270104T090000\r\n", "DTSTART:20270201T090000\r\n"},
     {"DTSTART:20270111T090000\r\n"},
     {"RRULE:MP1 1+ MO #2\r\n"}},
};

// Every event of the computer with its parts, one JSON text, so that a row names what it expects as it is printed.
std::string computerText(CalendarWholeSync& t) {
  std::string text;
  for (const char* entity : {"Event", "Recurrence", "AudioAlarm", "DisplayAlarm"}) text += t.records(entity).dump();
  return text;
}

void expectHolds(const std::string& text, const std::vector<std::string>& wanted,
                 const std::vector<std::string>& lacking) {
  for (const std::string& part : wanted) EXPECT_THAT(text, HasSubstr(part));
  for (const std::string& part : lacking) EXPECT_THAT(text, Not(HasSubstr(part)));
}

std::string allFiles(CalendarWholeSync& t, const char* phone) {
  std::string text;
  for (const auto& [name, contents] : t.files(phone)) text += contents;
  return text;
}

TEST_F(CalendarWholeSync, ObjectsFromRealPhonesArriveTravelAndSurviveAnEdit) {
  int row = 0;
  for (const PhoneObject& object : Objects) {
    SCOPED_TRACE(object.what);
    TimeZone::overrideSystem(*TimeZone::named(object.zone));
    startAfresh("row" + std::to_string(++row));
    makePhone(base / "sender", eventPhone("sender-9", object.parser), {"Calendars"});
    makePhone(base / "other", eventPhone("other-8", Expanding), {"Calendars"});
    const std::string sent = vcalendar(std::string(object.calendarLines) + "BEGIN:VEVENT\r\nSUMMARY:Sent\r\n" +
                                       object.lines + "END:VEVENT\r\n");
    kit::writeText(base / "sender" / "Calendars" / "sent.vcs", sent);

    const json in = sync("sender");
    EXPECT_EQ(in["toComputer"]["Calendars"], counts(1, 0, 0)) << in.dump();
    EXPECT_EQ(records("Event").size(), 1U);
    expectHolds(computerText(*this), object.onComputer, {});

    sync(object.otherPhone);
    expectHolds(allFiles(*this, object.otherPhone), object.otherPhoneGets, object.otherPhoneLacks);
    for (const char* phone : {"sender", object.otherPhone}) {
      const json again = sync(phone);
      EXPECT_EQ(again["toPhone"]["Calendars"], Unchanged) << phone;
      EXPECT_EQ(again["toComputer"]["Calendars"], Unchanged) << phone;
    }
    EXPECT_EQ(files("sender").at("sent.vcs"), sent) << "a phone's own object stays as it sent it";

    edit({{records("Event").begin().key(), {{"summary", "Renamed"}}}});
    sync("sender");
    const std::string kept = files("sender").at("sent.vcs");
    expectHolds(kept, object.phoneKeeps, {});
    EXPECT_THAT(kept, HasSubstr("SUMMARY:Renamed"));
    const json settled = sync("sender");
    EXPECT_EQ(settled["toComputer"]["Calendars"], Unchanged);
    expectHolds(computerText(*this), object.onComputer, {});
  }
}

// An object of another version than 1.0, such as an iCalendar 2.0 one, means other things by the same words: it is
// named unreadable and changes nothing, beside an object that reads.
TEST_F(CalendarWholeSync, ObjectsOfAnotherVersionAreNamedUnreadable) {
  const std::string readable = vcalendar(
      "BEGIN:VEVENT\r\nSUMMARY:Dentist\r\nDTSTART:20270112T093000Z\r\nDTEND:20270112T101500Z\r\nEND:VEVENT\r\n");
  const char* others[] = {
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:Call\r\n"
      "DTSTART;TZID=America/New_York:20260310T090000\r\nDTEND;TZID=America/New_York:20260310T100000\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n",
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:Fair\r\nDTSTART;VALUE=DATE:20260310\r\n"
      "DTEND;VALUE=DATE:20260311\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nVERSION:2.0\r\nSUMMARY:Inside\r\nDTSTART:20260310T090000Z\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n",
  };
  kit::writeText(base / "rules" / "Calendars" / "a.vcs", readable);
  int index = 0;
  for (const char* other : others)
    kit::writeText(base / "rules" / "Calendars" / ("v" + std::to_string(++index) + ".vcs"), other);
  const json outcome = sync("rules");
  EXPECT_EQ(outcome["unreadable"], json::array({"Calendars/v1.vcs", "Calendars/v2.vcs", "Calendars/v3.vcs"}));
  EXPECT_EQ(outcome["toComputer"]["Calendars"], counts(1, 0, 0));
  EXPECT_EQ(records("Event").size(), 1U);
  EXPECT_EQ(files("rules").at("v1.vcs"), others[0]);
}

}  // namespace
}  // namespace conduit::wholesync
