/*
 * Checks the text that the vCal codec writes for events, to-dos and alarms, mostly by searching it
 * for expected lines and by reading it back. A record is a Dictionary whose entity name picks the
 * object written, and noon GMT in it stands for a whole day. Each test sets up its own
 * CalendarPhone, usually with a zone, and takes parsers from it whose context Dictionary holds the
 * settings under test. One parser both writes and reads in a round trip, so both directions work
 * under the same settings. Tests of stability compare a later writing or reading with an earlier
 * one, as the first may settle a zone or a spelling.
 */
#include <gtest/gtest.h>

#include "CalendarPhone.h"
#include "api/Schema.h"

namespace conduit::vobject::test {
namespace {

constexpr const char* Start = TavoxAttribute_Calendars_Event_StartDate;
constexpr const char* End = TavoxAttribute_Calendars_Event_EndDate;

// The entity name goes in first and the fields after it, so a field under the same key would
// replace it.
Dictionary event(std::initializer_list<std::pair<std::string_view, Value>> fields) {
  Dictionary record{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Event}};
  for (const auto& [key, value] : fields) record.set(key, value);
  return record;
}

// One whole day, 15 March: the end is exclusive and lies at noon GMT of the day after the last
// one. The extra fields are set last, so they win over these defaults.
Dictionary allDay(std::initializer_list<std::pair<std::string_view, Value>> fields = {}) {
  Dictionary record = event(
      {{Start, utc(2008, 3, 15, 12)}, {End, utc(2008, 3, 16, 12)}, {TavoxAttribute_Calendars_Event_AllDay, true}});
  for (const auto& [key, value] : fields) record.set(key, value);
  return record;
}

// A property in its raw form, as a record carries it under RawPropertiesKey: the value is bytes,
// not text, so it must go through toBytes.
Value category(std::string_view value) {
  return Dictionary{{RawNameKey, "CATEGORIES"}, {RawValueKey, Value(toBytes(value))}};
}

// Compares the whole object, so the order of the lines and the missing line end after
// END:VCALENDAR count too. The record's lower-case status and classification come out in capitals,
// priority 7 comes out as 3, and the semicolon in the summary stays unescaped under the default
// settings.
TEST(VCalWriting, WritesATimedEventInLocalTime) {
  CalendarPhone phone(TimeZone::fixed(3600));
  VCalParser parser = phone.parser();
  // Local times are written in the zone of the start.
  const TimeZone zone = TimeZone::fixed(3600);
  // The dates carry the zone themselves: 12:00 GMT is 13:00 an hour east, which is the time
  // expected in DTSTART.
  const Dictionary record = event({{Start, utc(2008, 3, 15, 12).inTimeZone(zone)},
                                   {End, utc(2008, 3, 15, 13).inTimeZone(zone)},
                                   {TavoxAttribute_Calendars_Event_Summary, "Lunch; with Ann"},
                                   {TavoxAttribute_Calendars_Event_Status, "confirmed"},
                                   {TavoxAttribute_Calendars_Event_Classification, "private"},
                                   {TavoxAttribute_Calendars_Event_Priority, 7}});
  EXPECT_EQ(text(parser.dumpDataFromObject(record)),
            "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nDTSTART:20080315T130000\r\nDTEND:20080315T140000\r\n"
            "CLASS:PRIVATE\r\nSTATUS:CONFIRMED\r\nPRIORITY:3\r\nSUMMARY:Lunch; with Ann\r\nEND:VEVENT\r\n"
            "END:VCALENDAR");
  // The same record for a phone that takes GMT dates: the instant is written with a Z, 12:00
  // instead of 13:00, although the dates carry the zone an hour east.
  VCalParser gmt = phone.parser({{"supportsGMTDates", true}});
  EXPECT_NE(text(gmt.dumpDataFromObject(record)).find("DTSTART:20080315T120000Z\r\nDTEND:20080315T130000Z\r\n"),
            std::string::npos);
}

TEST(VCalWriting, WritesOnlyWhatTheEntityHas) {
  CalendarPhone phone(TimeZone::gmt());
  VCalParser parser = phone.parser();
  // The end date and the location are keys of an event, and the status "none" has no spelling in
  // the object. All three must vanish without making the writing fail, and COMPLETED comes before
  // DUE whatever the order here.
  Dictionary task{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Task},
                  {TavoxAttribute_Calendars_Task_DueDate, utc(2008, 3, 20, 12)},
                  {TavoxAttribute_Calendars_Task_CompletionDate, utc(2008, 3, 19, 8)},
                  {TavoxAttribute_Calendars_Task_Status, "none"},
                  {End, utc(2008, 3, 21)},
                  {TavoxAttribute_Calendars_Event_Location, "Office"}};
  EXPECT_EQ(text(parser.dumpDataFromObject(task)),
            "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VTODO\r\nCOMPLETED:20080319T080000\r\nDUE:20080320T120000\r\n"
            "END:VTODO\r\nEND:VCALENDAR");
  // An entity name that the codec does not write gives no data at all, rather than an empty
  // calendar.
  task.set(TavoxRecordEntityNameKey, "Journal");
  EXPECT_EQ(parser.dumpDataFromObject(task), std::nullopt);
}

TEST(VCalWriting, WritesAllDayEventsInThePhonesConvention) {
  CalendarPhone phone(TimeZone::fixed(3600));
  // Each format paired with the lines it must give for the same one-day event. The exclusive end,
  // noon on the 16th, becomes the 15th as a bare date, 24:00 or 23:59 on the 15th, or midnight on
  // the 16th.
  const struct {
    const char* format;
    const char* lines;
  } cases[] = {
      {"AllDayEventWithoutTime", "DTSTART:20080315\r\nDTEND:20080315\r\n"},
      {"AllDayEventOMA", "DTSTART:20080315T000000\r\nDTEND:20080315T240000\r\n"},
      {"AllDayEventMidnight", "DTSTART:20080315T000000\r\nDTEND:20080316T000000\r\n"},
      {"AllDayEventFromMidnightTo235900", "DTSTART:20080315T000000\r\nDTEND:20080315T235900\r\n"},
      {"", "DTSTART:20080315T130000\r\nDTEND:20080315T130000\r\n"},
  };
  for (const auto& [format, lines] : cases) {
    VCalParser parser = phone.parser({{"allDayEventFormat", format}});
    const std::string written = text(parser.dumpDataFromObject(allDay()));
    EXPECT_NE(written.find(lines), std::string::npos) << format << "\n" << written;
    // The case without a format is checked as written only: both its lines say 13:00 on the 15th,
    // which is noon GMT an hour east.
    if (*format == 0) continue;
    // The parser that wrote the text reads it, as the format setting governs both ways. Whatever
    // the spelling of the end, the record must return to noon GMT on the 15th and on the 16th.
    const std::optional<Dictionary> again = parser.parseData(asBytes(written));
    ASSERT_TRUE(again) << format;
    EXPECT_EQ((*again)[Start], Value(utc(2008, 3, 15, 12))) << format;
    EXPECT_EQ((*again)[End], Value(utc(2008, 3, 16, 12))) << format;
  }
}

// Noon GMT falls on the next day far east: the day is written, not the instant.
TEST(VCalWriting, KeepsTheDayOfDateOnlyValues) {
  // Thirteen hours east, noon GMT on the 20th is 01:00 on the 21st. Converting the instant would
  // move the due date by a day, so the text must say 12:00 on the 20th.
  CalendarPhone phone(TimeZone::fixed(13 * 3600));
  VCalParser parser = phone.parser();
  const Dictionary task{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Task},
                        {TavoxAttribute_Calendars_Task_DueDate, utc(2008, 3, 20, 12)}};
  EXPECT_NE(text(parser.dumpDataFromObject(task)).find("DUE:20080320T120000\r\n"), std::string::npos);
  EXPECT_NE(text(parser.dumpDataFromObject(allDay())).find("DTSTART:20080315T120000\r\n"), std::string::npos);

  // In UTC too, with or without the zone written: each reads back on its own day, however far east.
  const Dictionary event{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Event},
                         {TavoxAttribute_Calendars_Event_StartDate, utc(2008, 3, 3, 9)},
                         {TavoxAttribute_Calendars_Event_ExceptionDates, Array{Value(utc(2008, 3, 10, 12))}}};
  // The two contexts differ only in whether the object also declares its zone. Reading must find
  // the right day from a UTC time in either case, once with the declared offset to go by and once
  // without it.
  for (const Dictionary& context :
       {Dictionary{{"supportsGMTDates", true}}, Dictionary{{"supportsGMTDates", true}, {"supportsTZ", true}}}) {
    VCalParser gmt = phone.parser(context);
    const std::optional<Dictionary> due = gmt.parseData(*gmt.dumpDataFromObject(task));
    ASSERT_TRUE(due);
    EXPECT_EQ((*due)[TavoxAttribute_Calendars_Task_DueDate], Value(utc(2008, 3, 20, 12)));
    // The start, 09:00 GMT on the 3rd, is a real time and is 22:00 local, while the exception date
    // is a day. The whole array is compared, so a lost or doubled exception fails as well as a
    // moved one.
    const std::optional<Dictionary> excepted = gmt.parseData(*gmt.dumpDataFromObject(event));
    ASSERT_TRUE(excepted);
    EXPECT_EQ((*excepted)[TavoxAttribute_Calendars_Event_ExceptionDates], Value(Array{Value(utc(2008, 3, 10, 12))}));
  }
}

TEST(VCalWriting, GivesEachEventTheCategoryThatFitsIt) {
  CalendarPhone phone;
  // Under this format the category is what tells an all-day event from a timed one, so a category
  // from the wrong list would change the kind of event when it is read back.
  const Dictionary context{{"allDayEventFormat", "AllDayEventCategories"},
                           {"allDayCategories", Names{"DAY"}},
                           {"timedCategories", Names{"MEETING", "APPOINTMENT"}}};
  VCalParser parser = phone.parser(context);
  // The raw category DAY belongs to the all-day list, but this event has a time. It must be
  // dropped, and the first of the timed categories, MEETING, takes its place.
  const Dictionary timed = event({{Start, utc(2008, 3, 15, 12)}, {RawPropertiesKey, Array{category("DAY")}}});
  const std::string written = text(parser.dumpDataFromObject(timed));
  EXPECT_EQ(written.find("CATEGORIES:DAY"), std::string::npos) << written;
  EXPECT_NE(written.find("CATEGORIES:MEETING\r\n"), std::string::npos) << written;

  // APPOINTMENT is in the timed list, though not first, so it stays. The search includes
  // END:VEVENT right behind it, which shows that MEETING was not added after it.
  const Dictionary kept = event({{Start, utc(2008, 3, 15, 12)}, {RawPropertiesKey, Array{category("APPOINTMENT")}}});
  const std::string keptText = text(parser.dumpDataFromObject(kept));
  EXPECT_NE(keptText.find("CATEGORIES:APPOINTMENT\r\nEND:VEVENT"), std::string::npos) << keptText;

  // A forced category replaces the record's own, here WORK, even though no list is given. The é is
  // two bytes in UTF-8, C3 A9, so the line needs quoted-printable and names its charset.
  VCalParser forced = phone.parser({{"forceCategories", "Café"}});
  const Dictionary other = event({{Start, utc(2008, 3, 15, 12)}, {RawPropertiesKey, Array{category("WORK")}}});
  const std::string forcedText = text(forced.dumpDataFromObject(other));
  EXPECT_EQ(forcedText.find("WORK"), std::string::npos) << forcedText;
  EXPECT_NE(forcedText.find("CATEGORIES;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Caf=C3=A9\r\n"), std::string::npos)
      << forcedText;
  // Read back, the encoded category is the forced one: nothing more is added.
  const std::optional<Dictionary> again = forced.parseData(asBytes(forcedText));
  ASSERT_TRUE(again);
  // Equal text shows that the forced category is recognised in its decoded form. A comparison with
  // the encoded bytes would find no match and add a second CATEGORIES line at each round.
  EXPECT_EQ(text(forced.dumpDataFromObject(*again)), forcedText);
}

TEST(VCalWriting, WritesTheZoneOfItsLocalTimes) {
  const TimeZone paris = *TimeZone::named("Europe/Paris");
  CalendarPhone phone(paris);
  // The zone written is that of the record's start, so the date is built with Paris in it: 10:00
  // GMT is 12:00 there in June.
  const Dictionary record = event({{Start, CalendarDate(utc(2008, 6, 1, 10).timeIntervalSince1970(), paris)}});
  // A limit of 0 does not mean no lines but the default of five; the other limits are taken as
  // they are.
  const struct {
    int limit;
    std::size_t lines;
  } cases[] = {{0, 5}, {2, 2}, {9, 9}};
  for (const auto& [limit, lines] : cases) {
    VCalParser parser = phone.parser({{"supportsTZ", true}, {"maxDAYLIGHTNumber", limit}});
    const std::string written = text(parser.dumpDataFromObject(record));
    // TZ gives the standard offset and DAYLIGHT the summer one. Both ends are in local summer
    // time: it starts at 03:00, as the clock skips from 02:00, and ends with its last second,
    // 02:59:59. The line for the year of the event must come first, so that a low limit still
    // covers it.
    EXPECT_NE(written.find("VERSION:1.0\r\nTZ:+01\r\nDAYLIGHT:TRUE;+02;20080330T030000;20081026T025959\r\n"),
              std::string::npos)
        << written;
    std::size_t count = 0;
    // The search goes on one character past each hit, or it would find the same line for ever.
    for (std::size_t at = written.find("DAYLIGHT:"); at != std::string::npos; at = written.find("DAYLIGHT:", at + 1))
      ++count;
    EXPECT_EQ(count, lines) << limit;
    // What it wrote reads back at the same instant.
    const std::optional<Dictionary> again = parser.parseData(asBytes(written));
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[Start], Value(utc(2008, 6, 1, 10)));
  }
  // With this setting off, a timed event gets no zone even though the phone supports them. The
  // all-day event below gets none either, with the setting left at its default.
  VCalParser noTZ = phone.parser({{"supportsTZ", true}, {"supportsTZInRegularEvents", false}});
  EXPECT_EQ(text(noTZ.dumpDataFromObject(record)).find("TZ:"), std::string::npos);
  VCalParser allDayNoTZ = phone.parser({{"supportsTZ", true}});
  EXPECT_EQ(text(allDayNoTZ.dumpDataFromObject(allDay())).find("TZ:"), std::string::npos);
}

// The two kinds of alarm share one trigger time, so matching alarms by time alone would lose one
// of them. Both orders of the lines are read, and the writer puts AALARM first for either.
TEST(VCalAlarms, KeepsAnAudioAndADisplayAlarmOfOneTrigger) {
  CalendarPhone phone(TimeZone::gmt());
  VCalParser parser = phone.parser();
  const char* orders[] = {"AALARM:20080315T110000Z\r\nDALARM:20080315T110000Z\r\n",
                          "DALARM:20080315T110000Z\r\nAALARM:20080315T110000Z\r\n"};
  for (const char* lines : orders) {
    const std::optional<Dictionary> record = parse(parser, vcal(lines));
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)[TavoxRelationship_Calendars_Event_AudioAlarms].elements().size(), 1u) << lines;
    EXPECT_EQ((*record)[TavoxRelationship_Calendars_Event_DisplayAlarms].elements().size(), 1u) << lines;
    const std::string written = text(parser.dumpDataFromObject(*record));
    EXPECT_NE(written.find("AALARM:20080315T110000\r\nDALARM:20080315T110000\r\n"), std::string::npos) << written;
  }
  // The second DALARM has an empty trigger and counts as no alarm, so one display alarm remains of
  // two lines.
  const std::optional<Dictionary> both =
      parse(parser, vcal("AALARM:20080315T110000Z;PT5M;2;beep.wav\r\nDALARM:20080315T100000Z\r\nDALARM:;x\r\n"));
  ASSERT_TRUE(both);
  const Array& audio = (*both)[TavoxRelationship_Calendars_Event_AudioAlarms].elements();
  ASSERT_EQ(audio.size(), 1u);
  // Compares all entries of the alarm: without a description of the parts only the trigger is
  // kept, and the duration, count and sound behind it leave no trace.
  EXPECT_EQ(audio[0].entries(), (Dictionary{{TavoxAttribute_Calendars_AudioAlarm_Triggerdate, utc(2008, 3, 15, 11)}}));
  EXPECT_EQ((*both)[TavoxRelationship_Calendars_Event_DisplayAlarms].elements().size(), 1u);
}

// The swap applies on reading and again on writing. An AALARM line becomes a display alarm in the
// record and goes back to the phone as AALARM; a swap in one direction only would change its kind
// at each sync.
TEST(VCalAlarms, SwapsAudioAndDisplayAlarmsBothWays) {
  CalendarPhone phone(TimeZone::gmt());
  VCalParser parser = phone.parser({{"swapAudioAndDisplayAlarms", true}});
  const std::string object = vcal("DTSTART:20080315T120000\r\nAALARM:20080315T110000\r\n");
  const std::optional<Dictionary> record = parse(parser, object);
  ASSERT_TRUE(record);
  // The key must be absent, not present with an empty list.
  EXPECT_FALSE(record->contains(TavoxRelationship_Calendars_Event_AudioAlarms));
  EXPECT_EQ((*record)[TavoxRelationship_Calendars_Event_DisplayAlarms].elements().size(), 1u);
  EXPECT_NE(text(parser.dumpDataFromObject(*record)).find("AALARM:20080315T110000\r\n"), std::string::npos);
}

TEST(VCalAlarms, ReadsAndWritesThePartsThatTheDescriptionNames) {
  CalendarPhone phone(TimeZone::gmt());
  // Describes one part of an alarm line: the record key it fills and the names of the methods that
  // read and write it.
  const auto part = [](const char* key, const char* parse, const char* gen) {
    return Value(Dictionary{{"CorlaneKey", key}, {"ParseMethod", parse}, {"GenMethod", gen}});
  };
  // The order is that of the parts between semicolons, so moving an entry would read the count as
  // a duration.
  const Array audio = {part(TavoxAttribute_Calendars_AudioAlarm_Triggerdate, "parseDate:", "genDate:"),
                       part(TavoxAttribute_Calendars_AudioAlarm_RepeatInterval, "parseDuration:", "genDuration:"),
                       part(TavoxAttribute_Calendars_AudioAlarm_RepeatCount, "parseInt:", "genInt:")};
  // The description is a list of three lists, and the audio alarms take the first. The empty ones
  // must stay in place to keep the positions.
  VCalParser parser = phone.parser({{"vCalAlarmPartsDesc", Array{Value(audio), Value(Array()), Value(Array())}}});
  const std::optional<Dictionary> record = parse(parser, vcal("AALARM:20080315T110000;PT15M;3\r\n"));
  ASSERT_TRUE(record);
  const Value& alarm = (*record)[TavoxRelationship_Calendars_Event_AudioAlarms].elements()[0];
  // Intervals are kept in seconds: PT15M is 15 * 60 = 900.
  EXPECT_EQ(alarm[TavoxAttribute_Calendars_AudioAlarm_RepeatInterval], Value(900));
  EXPECT_EQ(alarm[TavoxAttribute_Calendars_AudioAlarm_RepeatCount], Value(3));
  EXPECT_NE(text(parser.dumpDataFromObject(*record)).find("AALARM:20080315T110000;PT15M;3\r\n"), std::string::npos);

  // A repeat that reaches beyond the years of a date is none, read or written, and is answered at once.
  const std::optional<Dictionary> endless = parse(parser, vcal("AALARM:20080315T110000;PT5555555555555555555M;3\r\n"));
  ASSERT_TRUE(endless);
  // Only the interval is dropped. The alarm stays, and the count is still found in the third
  // place, so a part that cannot be read does not shift the ones behind it.
  const Value& kept = (*endless)[TavoxRelationship_Calendars_Event_AudioAlarms].elements()[0];
  EXPECT_TRUE(kept[TavoxAttribute_Calendars_AudioAlarm_RepeatInterval].isAbsent());
  EXPECT_EQ(kept[TavoxAttribute_Calendars_AudioAlarm_RepeatCount], Value(3));
  // An interval of some twelve million years. Writing is stricter than reading here: no object
  // comes out at all, where reading drops just the one part.
  Dictionary huge = *record;
  huge.set(TavoxRelationship_Calendars_Event_AudioAlarms,
           Array{Value(Dictionary{{TavoxAttribute_Calendars_AudioAlarm_Triggerdate, utc(2008, 3, 15, 11)},
                                  {TavoxAttribute_Calendars_AudioAlarm_RepeatInterval, 400'000'000'000'000}})});
  EXPECT_EQ(parser.dumpDataFromObject(huge), std::nullopt);
}

}  // namespace
}  // namespace conduit::vobject::test

namespace conduit::vobject::test {
namespace {

// A UTC time in an object that declares its zone belongs to that zone: written again, the object keeps it.
TEST(VCalWriting, KeepsTheZoneThatTheObjectDeclared) {
  CalendarPhone phone(*TimeZone::named("Europe/Paris"));
  VCalParser parser = phone.parser({{"supportsTZ", true}, {"supportsGMTDates", true}});
  // The UTC time names no offset, so the zone can come only from the TZ and DAYLIGHT lines: an
  // hour west of GMT, and GMT itself in summer. The phone is in Paris, whose standard offset would
  // be written as TZ:+01.
  const std::string object = vcal("COMPLETED:20080806T000000Z\r\n", "VTODO",
                                  "TZ:-01\r\nDAYLIGHT:TRUE;+00;20080330T010000Z;20081026T005959Z\r\n");
  const std::optional<Dictionary> record = parse(parser, object);
  ASSERT_TRUE(record);
  // The first writing may spell the zone in its own way, so the two writings are compared with
  // each other and not with the object. The search for TZ:+01 then rules out that both settled on
  // the phone's zone.
  const std::string written = text(parser.dumpDataFromObject(*record));
  const std::optional<Dictionary> again = parse(parser, written);
  ASSERT_TRUE(again);
  EXPECT_EQ(text(parser.dumpDataFromObject(*again)), written);
  EXPECT_EQ(written.find("TZ:+01"), std::string::npos) << written;
}

}  // namespace
}  // namespace conduit::vobject::test

namespace conduit::vobject::test {
namespace {

// A local time in summer after the last DAYLIGHT line written would be read at the standard offset: it goes in UTC.
TEST(VCalWriting, WritesInUTCWhatTheZoneLinesDoNotCover) {
  const TimeZone paris = *TimeZone::named("Europe/Paris");
  CalendarPhone phone(paris);
  // With a limit of one line, only the summer of 2008 is described. The start falls within it, but
  // the alarm lies four years later.
  VCalParser parser = phone.parser({{"supportsTZ", true}, {"maxDAYLIGHTNumber", 1}});
  const Dictionary record{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Event},
                          {TavoxAttribute_Calendars_Event_StartDate, utc(2008, 6, 1, 10).inTimeZone(paris)},
                          {TavoxRelationship_Calendars_Event_AudioAlarms,
                           Array{Value(Dictionary{{TavoxAttribute_Calendars_AudioAlarm_Triggerdate,
                                                   utc(2012, 6, 1, 10).inTimeZone(paris)}})}}};
  const std::string written = text(parser.dumpDataFromObject(record));
  // The start keeps its local time, 12:00, as the line for 2008 covers it. The alarm as 12:00
  // local would be read at +01, as 11:00 GMT instead of 10:00, so it carries a Z even though
  // supportsGMTDates is not set.
  EXPECT_NE(written.find("DTSTART:20080601T120000\r\n"), std::string::npos) << written;
  EXPECT_NE(written.find("AALARM:20120601T100000Z\r\n"), std::string::npos) << written;
  const std::optional<Dictionary> again = parse(parser, written);
  ASSERT_TRUE(again);
  EXPECT_EQ(text(parser.dumpDataFromObject(*again)), written);
}

}  // namespace
}  // namespace conduit::vobject::test

namespace conduit::vobject::test {
namespace {

// Long before zones had rules no named zone fits: the object settles on a fixed offset, at the same instant.
TEST(VCalWriting, SettlesOnAFixedZoneWhereNoNamedOneFits) {
  const TimeZone paris = *TimeZone::named("Europe/Paris");
  CalendarPhone phone(paris);
  VCalParser parser = phone.parser({{"supportsTZ", true}});
  const Dictionary record{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Event},
                          {TavoxAttribute_Calendars_Event_StartDate, utc(1004, 3, 1, 11).inTimeZone(paris)}};
  // The first text is not compared with the second, as the zone may change once when it is read.
  // The instant must not change even then, and from the second writing on the text must stay the
  // same.
  const std::string first = text(parser.dumpDataFromObject(record));
  const std::optional<Dictionary> again = parse(parser, first);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[TavoxAttribute_Calendars_Event_StartDate], Value(utc(1004, 3, 1, 11)));
  const std::string second = text(parser.dumpDataFromObject(*again));
  EXPECT_EQ(text(parser.dumpDataFromObject(*parse(parser, second))), second);
}

}  // namespace
}  // namespace conduit::vobject::test

namespace conduit::vobject::test {
namespace {

// An object whose exception dates, kept as days, stay on their days however often it goes back and forth.
void keepsItsDays(VCalParser& parser, const std::string& object) {
  std::optional<Dictionary> record = parse(parser, object);
  ASSERT_TRUE(record) << object;
  // Each round is measured against the first reading and not against the one before, so small
  // shifts cannot add up unseen.
  const Value days = (*record)[TavoxAttribute_Calendars_Event_ExceptionDates];
  for (int round = 0; round < 3; ++round) {
    // The result of one round is the input of the next. An error that shows only once the object
    // has been rewritten with other zone lines comes out in a later round.
    record = parse(parser, text(parser.dumpDataFromObject(*record)));
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)[TavoxAttribute_Calendars_Event_ExceptionDates], days) << object << round;
  }
}

// Times in UTC at an offset far from GMT: twenty hours east, or, a thousand years back, the local mean time of a zone
// whose offsets the zone lines written do not describe.
TEST(VCalWriting, KeepsTheDaysOfObjectsFarFromGMTInUTC) {
  // The phone is in Paris, far from the offsets in the objects, so falling back to its zone would
  // give other days.
  CalendarPhone phone(*TimeZone::named("Europe/Paris"));
  VCalParser parser = phone.parser({{"supportsTZ", true}, {"supportsGMTDates", true}});
  const std::string event = "BEGIN:VEVENT\r\nDTSTART:20080601T120000\r\n";
  const std::string end = "\r\nEND:VEVENT\r\nEND:VCALENDAR";
  // At +20 noon GMT on 2 March is already 08:00 on 3 March, so the day depends on the declared
  // offset surviving each round.
  keepsItsDays(parser, "BEGIN:VCALENDAR\r\nTZ:+20\r\n" + event + "EXDATE:20090302T120000Z" + end);
  // The exception date is local, in the year 820, while the only DAYLIGHT line describes 2008. Its
  // offset must be the same on the way out in UTC and on the way back, or it slips to a
  // neighbouring day.
  keepsItsDays(parser, "BEGIN:VCALENDAR\r\nTZ:-10\r\nDAYLIGHT:TRUE;-09;20080309T120000Z;20081102T105959Z\r\n" + event +
                           "EXDATE:08200603T120000" + end);
}

}  // namespace
}  // namespace conduit::vobject::test

namespace conduit::vobject::test {
namespace {

// A phone that escapes backslashes does so in every text: what is read unescaped is written escaped.
TEST(VCalWriting, EscapesEveryTextThatItUnescapes) {
  CalendarPhone phone(TimeZone::gmt());
  VCalParser parser = phone.parser({{"escapeBackslash", true}});
  // Four backslashes on the line are two in the record.
  const std::string object = vcal("CLASS:A\\\\\\\\B\r\nURL:http://example.org/a\\\\\\\\b\r\nSUMMARY:c\\\\\\\\d\r\n");
  const std::optional<Dictionary> record = parse(parser, object);
  ASSERT_TRUE(record);
  // The classification is also put in lower case, so the A and B of the line are small letters
  // here, while the URL keeps its spelling.
  EXPECT_EQ((*record)[TavoxAttribute_Calendars_Event_Classification], Value("a\\\\b"));
  EXPECT_EQ((*record)[TavoxAttribute_Calendars_Event_Url], Value("http://example.org/a\\\\b"));
  const std::optional<Dictionary> again = parse(parser, text(parser.dumpDataFromObject(*record)));
  ASSERT_TRUE(again);
  // Comparing whole records covers the summary as well, which has no check of its own. A text that
  // is unescaped on reading but not escaped on writing would come back with half its backslashes.
  EXPECT_EQ(*again, *record);
}

}  // namespace
}  // namespace conduit::vobject::test

namespace conduit::vobject::test {
namespace {

// A to-do's until date stays the instant that the phone wrote, not a day at noon GMT: written back, in UTC or in local
// time, it must not move, not even where noon GMT is another day.
TEST(VCalWriting, KeepsTheUntilDateOfAToDo) {
  // The zone is fourteen hours east: 22:00 GMT on the 29th is noon on the 30th there, and noon GMT
  // on the 29th is 02:00 on the 30th. Taking the until date for a day would show as a changed date
  // or time.
  CalendarPhone phone(*TimeZone::named("Pacific/Kiritimati"));
  for (const Dictionary& context : {Dictionary{{"supportsGMTDates", true}}, Dictionary{}}) {
    VCalParser parser = phone.parser(context);
    std::optional<Dictionary> record =
        parse(parser, vcal("DUE:20080320\r\nRRULE:YD1 100 20081229T220000Z\r\n", "VTODO"));
    ASSERT_TRUE(record);
    // The writings are compared with each other, as the two contexts spell the date differently,
    // with or without a Z.
    const std::string first = text(parser.dumpDataFromObject(*record));
    record = parse(parser, first);
    ASSERT_TRUE(record);
    EXPECT_EQ(text(parser.dumpDataFromObject(*record)), first) << Value(context).description();
  }
}

}  // namespace
}  // namespace conduit::vobject::test
