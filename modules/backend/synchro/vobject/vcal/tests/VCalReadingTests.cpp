/*
 * Feeds vCalendar 1.0 text to a VCalParser obtained from a CalendarPhone and compares the
 * resulting record, key by key, with the calendar schema. The phone carries the time zone, and the
 * options passed to its parser() carry what the phone supports, so a case is a zone, a set of
 * options and a few property lines wrapped in a calendar frame by vcal(). A refused object comes
 * back as an empty optional, which is why the tests assert the record before looking into it. Days
 * without a time (all-day bounds, exception dates, due dates) are expected at 12:00 UTC of that
 * day, while timed values are expected as exact instants. Several tests reuse one parser for
 * consecutive objects, so nothing from one parse may show up in the next.
 */
#include <gtest/gtest.h>

#include "CalendarPhone.h"
#include "api/Schema.h"

namespace conduit::vobject::test {
namespace {

constexpr const char* Start = TavoxAttribute_Calendars_Event_StartDate;
constexpr const char* End = TavoxAttribute_Calendars_Event_EndDate;
constexpr const char* AllDay = TavoxAttribute_Calendars_Event_AllDay;
constexpr const char* ExDates = TavoxAttribute_Calendars_Event_ExceptionDates;

// Known properties land under their schema keys, with the spaces around the summary trimmed off. A
// property the schema has no place for is kept as a raw property instead of being lost. An event
// gets no status key when the object has none, whereas a task gets "none".
TEST(VCalReading, ReadsATimedEvent) {
  CalendarPhone phone;
  VCalParser parser = phone.parser();
  const std::optional<Dictionary> record =
      parse(parser, vcal("DTSTART:20080315T120000Z\r\nSUMMARY: Lunch \r\nLOCATION:Canteen\r\nX-OWN:kept\r\n"));
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)[TavoxRecordEntityNameKey], Value(TavoxEntity_Calendars_Event));
  EXPECT_EQ((*record)[Start], Value(utc(2008, 3, 15, 12)));
  EXPECT_EQ((*record)[TavoxAttribute_Calendars_Event_Summary], Value("Lunch"));
  EXPECT_EQ((*record)[TavoxAttribute_Calendars_Event_Location], Value("Canteen"));
  EXPECT_EQ((*record)[AllDay], Value(false));
  EXPECT_FALSE(record->contains(TavoxAttribute_Calendars_Event_Status));
  // The size is asserted first because the next line indexes element 0. A size of exactly 1 also
  // shows that the properties already mapped to schema keys are not stored a second time as raw
  // ones.
  ASSERT_EQ((*record)[RawPropertiesKey].elements().size(), 1u);
  EXPECT_EQ((*record)[RawPropertiesKey].elements()[0][RawNameKey], Value("X-OWN"));
}

TEST(VCalReading, ReadsTheFrameInAnyCase) {
  CalendarPhone phone;
  VCalParser parser = phone.parser();
  EXPECT_TRUE(
      parse(parser, "begin:vcalendar\r\nversion:1.0\r\nbegin:vtodo\r\nsummary:x\r\nend:vtodo\r\nend:vcalendar"));
  // Reading stops at END:VCALENDAR, so trailing text does not make the object invalid.
  EXPECT_TRUE(parse(parser, vcal("SUMMARY:x\r\n") + "\r\nwhatever follows"));
  // What it writes of an empty record, and an object without VERSION.
  EXPECT_TRUE(parse(parser, "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VTODO\r\nEND:VTODO\r\nEND:VCALENDAR"));
  EXPECT_TRUE(parse(parser, "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:x\r\nEND:VEVENT\r\nEND:VCALENDAR"));
  // Empty lines may stand between any two lines, and lines may end in a bare line feed.
  EXPECT_TRUE(parse(parser,
                    "BEGIN:VCALENDAR\r\nVERSION:1.0\r\n\r\nBEGIN:VEVENT\r\nSUMMARY:x\r\nEND:VEVENT\r\n"
                    "END:VCALENDAR"));
  EXPECT_TRUE(parse(parser, "BEGIN:VCALENDAR\nVERSION:1.0\n\nBEGIN:VEVENT\nSUMMARY:x\nEND:VEVENT\nEND:VCALENDAR\n"));
}

// Refusal applies to the whole object: another entity type, two entities, an END that does not
// match its BEGIN, or a recurrence rule that cannot be read. An unreadable RRULE is stricter than
// an unreadable date, which merely loses its own property. A missing VERSION is accepted
// elsewhere, so the version cases fail because of the number they state, wherever it stands.
TEST(VCalReading, RefusesObjectsOfAnotherShape) {
  CalendarPhone phone;
  VCalParser parser = phone.parser();
  const char* objects[] = {
      "",
      "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VJOURNAL\r\nSUMMARY:x\r\nEND:VJOURNAL\r\nEND:VCALENDAR",
      ("BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:x\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nSUMMARY:y\r\n"
       "END:VEVENT\r\nEND:VCALENDAR"),
      "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:x\r\nEND:VTODO\r\nEND:VCALENDAR",
      "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nRRULE:X1\r\nEND:VEVENT\r\nEND:VCALENDAR",
      "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nRRULE:M1 #5\r\nEND:VEVENT\r\nEND:VCALENDAR",
      "BEGIN:VCARD\r\nVERSION:2.1\r\nEND:VCARD",
      // Another version, at calendar level or inside the entity.
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20260310\r\nEND:VEVENT\r\nEND:VCALENDAR",
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nVERSION:2.0\r\nSUMMARY:x\r\nEND:VEVENT\r\nEND:VCALENDAR",
      "BEGIN:VCALENDAR\r\nVERSION:1.1\r\nBEGIN:VEVENT\r\nSUMMARY:x\r\nEND:VEVENT\r\nEND:VCALENDAR",
  };
  for (const char* object : objects) EXPECT_FALSE(parse(parser, object)) << object;
}

// The entity type decides which properties have a meaning. DTEND and LOCATION belong to events and
// DUE belongs to tasks, so each is dropped in the other entity even though the parser knows the
// name.
TEST(VCalReading, KeepsEachPropertyWhereItsEntityHasIt) {
  CalendarPhone phone;
  VCalParser parser = phone.parser();
  const std::optional<Dictionary> task =
      parse(parser, vcal("DTEND:20080315T120000Z\r\nLOCATION:x\r\nDUE:20080320\r\nSUMMARY:File taxes\r\n", "VTODO"));
  ASSERT_TRUE(task);
  EXPECT_EQ((*task)[TavoxRecordEntityNameKey], Value(TavoxEntity_Calendars_Task));
  EXPECT_FALSE(task->contains(End));
  EXPECT_FALSE(task->contains(TavoxAttribute_Calendars_Event_Location));
  // DUE:20080320 has no time, so it is stored as noon UTC on 20 March and the date-only flag is
  // set beside it.
  EXPECT_EQ((*task)[TavoxAttribute_Calendars_Task_DueDate], Value(utc(2008, 3, 20, 12)));
  EXPECT_EQ((*task)[TavoxAttribute_Calendars_Task_DueDateIsDateOnly], Value(true));
  EXPECT_EQ((*task)[TavoxAttribute_Calendars_Task_Status], Value("none"));

  // The next object is an event: nothing of the task's table reaches it.
  const std::optional<Dictionary> event = parse(parser, vcal("DUE:20080320\r\nDTEND:20080315T120000Z\r\n"));
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->contains(TavoxAttribute_Calendars_Task_DueDate));
  EXPECT_TRUE(event->contains(End));
}

// Before the entity line no entity says where a value belongs; written back inside the entity, it would mean another
// thing.
TEST(VCalReading, DropsEntityPropertiesOutsideTheEntity) {
  CalendarPhone phone;
  VCalParser parser = phone.parser();
  // The result is ignored on purpose. This leaves the parser having just read a task, so that a
  // property table surviving from it would make the DUE in the next object's header readable and
  // fail the test.
  parse(parser, vcal("SUMMARY:x\r\n", "VTODO"));
  const std::optional<Dictionary> record =
      parse(parser, vcal("SUMMARY:y\r\n", "VEVENT", "DUE:20080320\r\nRRULE:D1\r\nPRODID:phone\r\nX-OWN:1\r\n"));
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->contains(TavoxAttribute_Calendars_Task_DueDate));
  EXPECT_FALSE(record->contains(TavoxRelationship_Calendars_Event_Recurrences));
  // Only the unknown X-OWN survives from the calendar level; PRODID, DUE and RRULE are not kept as
  // raw properties.
  ASSERT_EQ((*record)[RawPropertiesKey].elements().size(), 1u);
  EXPECT_EQ((*record)[RawPropertiesKey].elements()[0][RawNameKey], Value("X-OWN"));
}

// Month 13 and a date with dashes cost only their own property, and the object is still read.
// EXRULE does not become a recurrence even though its value is a well-formed rule. None of the
// dropped lines ends up among the raw properties either, so they would not be written back from
// there.
TEST(VCalReading, DropsWhatItCannotRead) {
  CalendarPhone phone;
  VCalParser parser = phone.parser();
  const std::optional<Dictionary> record =
      parse(parser, vcal("DTSTART:20081315T100000\r\nDTEND:2008-03-15T10:00\r\nEXRULE:W1 #3\r\nRDATE:20080401\r\n"
                         "SUMMARY:x\r\n"));
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->contains(Start));
  EXPECT_FALSE(record->contains(End));
  EXPECT_FALSE(record->contains(TavoxRelationship_Calendars_Event_Recurrences));
  EXPECT_FALSE(record->contains(RawPropertiesKey));
}

// The configured format decides which start and end pairs count as a whole day. The stored end is
// exclusive: DTSTART and DTEND both on 20080315 give an end on 16 March, as do 240000 on the 15th,
// 000000 on the 16th and 235900 on the 15th. A start at midnight with an end at 10:00 stays a
// timed event.
TEST(VCalReading, RecognisesAllDayEventsByFormat) {
  CalendarPhone phone(TimeZone::fixed(-5 * 3600));
  const struct {
    const char* format;
    const char* lines;
    bool allDay;
  } cases[] = {
      {"AllDayEventWithoutTime", "DTSTART:20080315\r\nDTEND:20080315\r\n", true},
      {"AllDayEventWithoutTime", "DTSTART:20080315\r\n", true},
      {"AllDayEventOMA", "DTSTART:20080315T000000\r\nDTEND:20080315T240000\r\n", true},
      {"AllDayEventMidnight", "DTSTART:20080315T000000\r\nDTEND:20080316T000000\r\n", true},
      {"AllDayEventMidnight", "DTSTART:20080315T000000\r\nDTEND:20080315T100000\r\n", false},
      {"AllDayEventFromMidnightTo235900", "DTSTART:20080315T000000\r\nDTEND:20080315T235900\r\n", true},
      {"", "DTSTART:20080315\r\nDTEND:20080315\r\n", false},
  };
  // An end without a start still gets the shift from inclusive to exclusive, so DTEND:20080315
  // alone is stored as 16 March.
  VCalParser withoutTime = phone.parser({{"allDayEventFormat", "AllDayEventWithoutTime"}});
  const std::optional<Dictionary> endOnly = parse(withoutTime, vcal("DTEND:20080315\r\n"));
  ASSERT_TRUE(endOnly);
  EXPECT_EQ((*endOnly)[End], Value(utc(2008, 3, 16, 12)));
  for (const auto& [format, lines, allDay] : cases) {
    VCalParser parser = phone.parser({{"allDayEventFormat", format}});
    const std::optional<Dictionary> record = parse(parser, vcal(lines));
    ASSERT_TRUE(record) << lines;
    EXPECT_EQ((*record)[AllDay], Value(allDay)) << format << " " << lines;
    // The rows that are not all-day check the flag only; their bounds are not moved to noon UTC,
    // so the expectations below do not apply to them.
    if (!allDay) continue;
    EXPECT_EQ((*record)[Start], Value(utc(2008, 3, 15, 12))) << format << " " << lines;
    EXPECT_EQ((*record)[End], Value(utc(2008, 3, 16, 12))) << format << " " << lines;
  }
}

// An all-day event keeps its days whatever zone the phone is in, read as the phone wrote it (in UTC or in local time)
// and read back as we wrote it, in every all-day format, with GMT dates or local ones.
TEST(VCalReading, AllDayEventsKeepTheirDaysInEveryZone) {
  // A one-day event in stored form, with its exclusive end on the 26th. The raw CATEGORIES value
  // matches the allDayCategories option set below, which the category formats need to recognise
  // the event when it is read back.
  const Dictionary christmas{
      {TavoxRecordEntityNameKey, TavoxEntity_Calendars_Event},
      {Start, utc(2026, 12, 25, 12)},
      {End, utc(2026, 12, 26, 12)},
      {AllDay, true},
      {ExDates, Array{Value(utc(2026, 12, 25, 12))}},
      {RawPropertiesKey, Array{Value(Dictionary{{RawNameKey, "CATEGORIES"}, {RawValueKey, Value(toBytes("DAY"))}})}}};
  // A null sample means that the format is tested only by reading back what the parser itself
  // writes.
  const struct {
    const char* format;
    const char* written;  // By a phone, in UTC.
  } formats[] = {
      {"AllDayEventWithoutTime", "DTSTART:20261225\r\nDTEND:20261225\r\n"},
      {"AllDayEventOMA", "DTSTART:20261225T000000Z\r\nDTEND:20261225T240000Z\r\nEXDATE:20261225T000000Z\r\n"},
      {"AllDayEventMidnight", nullptr},
      {"AllDayEventCategories", nullptr},
      {"AllDayEventFromMidnightTo235900", nullptr},
      {"AllDayEventCategoriesAndMidnight", nullptr}};
  // Offsets of 12 hours or more matter here: noon UTC on 25 December is already 01:00 on the 26th
  // at +13. On the other side, the sample 20261225T000000Z is 13:00 on the 24th at -11. Taking the
  // day from the phone's local time would therefore go wrong in both directions.
  for (const int hours : {-11, -5, 0, 1, 9, 13, 14}) {
    CalendarPhone phone(TimeZone::fixed(hours * 3600));
    for (const auto& [format, written] : formats) {
      for (const bool gmt : {false, true}) {
        SCOPED_TRACE(std::string(format) + " at " + std::to_string(hours) + (gmt ? " in GMT" : ""));
        VCalParser parser = phone.parser(
            {{"allDayEventFormat", format}, {"allDayCategories", Names{"DAY"}}, {"supportsGMTDates", gmt}});
        const std::optional<Bytes> object = parser.dumpDataFromObject(christmas);
        ASSERT_TRUE(object);
        for (const std::string& read : {std::string(asChars(*object)), written ? vcal(written) : std::string()}) {
          if (read.empty()) continue;
          const std::optional<Dictionary> record = parse(parser, read);
          ASSERT_TRUE(record) << read;
          EXPECT_EQ((*record)[AllDay], Value(true)) << read;
          EXPECT_EQ((*record)[Start], Value(utc(2026, 12, 25, 12))) << read;
          EXPECT_EQ((*record)[End], Value(utc(2026, 12, 26, 12))) << read;
          // The date-only sample has no EXDATE line, so exception dates are compared only where
          // the text contains one.
          if (std::string_view(read).find("EXDATE") != std::string_view::npos) {
            EXPECT_EQ((*record)[ExDates], Value(Array{Value(utc(2026, 12, 25, 12))})) << read;
          }
        }
      }
    }
  }
}

// With a category format the category outweighs the times: 09:00 to 10:00 still becomes a whole
// day at noon UTC. The value must be decoded before it is compared, since D=41Y is DAY in
// quoted-printable.
TEST(VCalReading, RecognisesAllDayEventsByCategory) {
  CalendarPhone phone;
  VCalParser parser =
      phone.parser({{"allDayEventFormat", "AllDayEventCategories"}, {"allDayCategories", Names{"DAY"}}});
  const std::optional<Dictionary> record =
      parse(parser,
            vcal("DTSTART:20080315T090000\r\nDTEND:20080315T100000\r\nCATEGORIES;ENCODING=QUOTED-PRINTABLE:D=41Y\r\n"));
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)[AllDay], Value(true));
  EXPECT_EQ((*record)[Start], Value(utc(2008, 3, 15, 12)));

  VCalParser midnight =
      phone.parser({{"allDayEventFormat", "AllDayEventCategoriesAndMidnight"}, {"allDayCategories", Names{"DAY"}}});
  // An end at midnight is already exclusive, so it stays on the 16th. Adding a day, as for a
  // date-only end, would give the 17th.
  const std::optional<Dictionary> endOnly = parse(midnight, vcal("DTEND:20080316T000000\r\nCATEGORIES:DAY\r\n"));
  ASSERT_TRUE(endOnly);
  EXPECT_EQ((*endOnly)[End], Value(utc(2008, 3, 16, 12)));
}

// An end before the start is raised to the start, so 11:00 becomes 12:00 and the event has no
// length rather than a negative one.
TEST(VCalReading, EndsNoEarlierThanItStarts) {
  CalendarPhone phone;
  VCalParser parser = phone.parser();
  const std::optional<Dictionary> record =
      parse(parser, vcal("DTSTART:20080315T120000Z\r\nDTEND:20080315T110000Z\r\n"));
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)[End], Value(utc(2008, 3, 15, 12)));
}

// Exception dates are reduced to days, sorted, and stripped of duplicates and unreadable entries.
// At +13, 09:00 on 10 March is 20:00 UTC on the 9th, yet the 10th must be kept. 240000 on the 12th
// also stays the 12th instead of rolling over to the 13th, and the two times on the 5th merge into
// one day.
TEST(VCalReading, SortsExceptionDatesAndKeepsTheirDay) {
  CalendarPhone phone(TimeZone::fixed(13 * 3600));
  VCalParser parser = phone.parser();
  const std::optional<Dictionary> record =
      parse(parser, vcal("DTSTART:20080301T090000\r\nRRULE:D1 #30\r\nEXDATE:20080310T090000;20080305T090000;"
                         "20080310T090000;20080312T240000;nonsense;20080305T230000\r\n"));
  ASSERT_TRUE(record);
  const Array expected = {Value(utc(2008, 3, 5, 12)), Value(utc(2008, 3, 10, 12)), Value(utc(2008, 3, 12, 12))};
  EXPECT_EQ((*record)[ExDates], Value(expected));
}

// A due date is a day: it stays that day whatever offset the object or the phone has.
TEST(VCalReading, KeepsTheDayOfADueDate) {
  CalendarPhone phone(TimeZone::fixed(-5 * 3600));
  VCalParser parser = phone.parser({{"supportsTZ", true}});
  // Midnight on the 15th at +09 is 10:00 on the 14th at the phone's -5, so converting the value as
  // an instant would move the due date back a day.
  const std::optional<Dictionary> record = parse(parser, vcal("DUE:20080315T000000\r\n", "VTODO", "TZ:+09\r\n"));
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)[TavoxAttribute_Calendars_Task_DueDate], Value(utc(2008, 3, 15, 12)));
}

// The object's own TZ and DAYLIGHT lines set the offset for local times, while the resulting date
// still carries the named zone and not a fixed offset.
TEST(VCalReading, ReadsTheDeclaredZoneAndItsDaylightPeriods) {
  CalendarPhone phone(*TimeZone::named("Europe/Paris"));
  TimeZone::overrideSystem(*TimeZone::named("Europe/Paris"));
  VCalParser parser = phone.parser({{"supportsTZ", true}});
  // The standard offset is +01, and +02 applies between the two UTC instants. 12:00 local is
  // therefore 10:00 UTC in June and 11:00 UTC in January, while a time ending in Z ignores both
  // offsets.
  const std::string zone = "TZ:+01\r\nDAYLIGHT:TRUE;+02;20080330T010000Z;20081026T005959Z;CET;CEST\r\n";
  const struct {
    const char* start;
    CalendarDate instant;
  } cases[] = {
      // Inside the period a local time is read at the period's offset, so it writes back as it came.
      {"20080601T120000", utc(2008, 6, 1, 10)},
      {"20080115T120000", utc(2008, 1, 15, 11)},
      {"20080601T120000Z", utc(2008, 6, 1, 12)},
  };
  for (const auto& [start, instant] : cases) {
    const std::optional<Dictionary> record =
        parse(parser, vcal("DTSTART:" + std::string(start) + "\r\n", "VEVENT", zone));
    ASSERT_TRUE(record) << start;
    EXPECT_EQ((*record)[Start], Value(instant)) << start;
    EXPECT_EQ((*record)[Start].date()->timeZone().name(), "Europe/Paris") << start;
  }
  TimeZone::overrideSystem(std::nullopt);
}

// A DAYLIGHT value that is FALSE, incomplete or malformed leaves the TZ offset in force for the
// whole year. The expected 11:00 UTC tells the outcomes apart: applying +02 would give 10:00, and
// falling back to the phone's GMT would give 12:00.
TEST(VCalReading, IgnoresDaylightValuesThatDoNotRead) {
  CalendarPhone phone(TimeZone::gmt());
  VCalParser parser = phone.parser({{"supportsTZ", true}});
  const char* daylights[] = {"FALSE",    "TRUE;;20080330T010000Z;20081026T010000Z", "TRUE;+02;a;b;c;d;e",
                             "TRUE;+02", "TRUE;+02;garbage;20081026T010000Z",       "MAYBE"};
  for (const char* daylight : daylights) {
    const std::string zone = "TZ:+01\r\nDAYLIGHT:" + std::string(daylight) + "\r\n";
    const std::optional<Dictionary> record = parse(parser, vcal("DTSTART:20080601T120000\r\n", "VEVENT", zone));
    ASSERT_TRUE(record) << daylight;
    EXPECT_EQ((*record)[Start], Value(utc(2008, 6, 1, 11))) << daylight;
  }
}

}  // namespace
}  // namespace conduit::vobject::test
