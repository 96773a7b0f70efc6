#include <gtest/gtest.h>

#include "CalendarPhone.h"
#include "api/Schema.h"

namespace conduit::vobject::test {
namespace {

constexpr const char* Rules = TavoxRelationship_Calendars_Event_Recurrences;

Dictionary readRule(VCalParser& parser, std::string_view rule) {
  const std::optional<Dictionary> record =
      parse(parser, vcal("DTSTART:20080303T090000Z\r\nRRULE:" + std::string(rule) + "\r\n"));
  if (!record || (*record)[Rules].elements().empty()) return {};
  return (*record)[Rules].elements()[0].entries();
}

// The RRULE line that the parser writes for a record holding the rule.
std::string writtenRule(VCalParser& parser, const Dictionary& rule) {
  const Dictionary record{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Event},
                          {TavoxAttribute_Calendars_Event_StartDate, utc(2008, 3, 3, 9)},
                          {Rules, Array{Value(rule)}}};
  std::string object = text(parser.dumpDataFromObject(record));
  const std::size_t start = object.find("RRULE:");
  if (start == std::string::npos) return object;
  return object.substr(start + 6, object.find("\r\n", start) - start - 6);
}

TEST(VCalRules, ReadAndWriteBackTheSameRule) {
  CalendarPhone phone(TimeZone::gmt());
  VCalParser parser = phone.parser({{"supportsGMTDates", true}});
  const struct {
    const char* rule;
    const char* written;
  } cases[] = {
      {"D1 #5", "D1 #5"},
      {"W2 MO WE FR #0", "W2 MO WE FR #0"},
      {"MP1 1+ MO 2- FR #3", "MP1 1+ MO 2- FR #3"},
      {"MP1 MO", "MP1 MO #0"},
      {"MD1 1 LD", "MD1 1 LD #0"},
      {"MD1 3- 10", "MD1 3- 10 #0"},
      {"YM1 6", "YM1 6 #0"},
      {"YD1 100", "YD1 100 #0"},
      {"D1", "D1 #0"},
      {"W1 MO 20080331T090000Z", "W1 MO 20080331T120000Z"},
      // Positions in a row all apply to the day after them; a 0+ is a position too.
      {"MP1 1+ 3+ MO #2", "MP1 1+ MO 3+ MO #2"},
      {"MP1 0+ MO 1+ TU", "MP1 MO 1+ TU #0"},
      // What no calendar has is left out: interval 0, negative counts, day 0, month 13, unknown days.
      {"D0 #5", "D1 #5"},
      {"D1 #-4", "D1 #0"},
      {"MD1 0 40 5", "MD1 5 #0"},
      {"YM1 13 0 7", "YM1 7 #0"},
      {"W1 XX MO", "W1 MO #0"},
      {"MP1 9+ MO", "MP1 MO #0"},
      // Numbers at the edge of the integers are no days either, whichever their sign.
      {"MD1 -2147483648 2147483648- 2", "MD1 2 #0"},
      {"YD1 -2147483648 -2147483648- 3", "YD1 3 #0"},
      {"MP1 2147483648- MO", "MP1 MO #0"},
      // Positions may stand signed first; days of the year count from its start only.
      {"MP1 +1 MO #3", "MP1 1+ MO #3"},
      {"MP1 -1 FR +2 TU", "MP1 1- FR 2+ TU #0"},
      {"YD1 100-", "YD1 100 #0"},
  };
  for (const auto& [rule, written] : cases) {
    const Dictionary read = readRule(parser, rule);
    ASSERT_FALSE(read.empty()) << rule;
    EXPECT_EQ(writtenRule(parser, read), written) << rule;
  }
}

TEST(VCalRules, ReadTheEngineFields) {
  CalendarPhone phone(TimeZone::gmt());
  VCalParser parser = phone.parser();
  const Dictionary rule = readRule(parser, "MP2 1+ MO 2- FR #3");
  EXPECT_EQ(rule[TavoxAttribute_Calendars_Recurrence_Frequency], Value("monthly"));
  EXPECT_EQ(rule[TavoxAttribute_Calendars_Recurrence_Interval], Value(2));
  EXPECT_EQ(rule[TavoxAttribute_Calendars_Recurrence_Count], Value(3));
  EXPECT_EQ(rule[TavoxAttribute_Calendars_Recurrence_Bydaydays], Value(Names{"monday", "friday"}));
  EXPECT_EQ(rule[TavoxAttribute_Calendars_Recurrence_Bydayfreq], Value(Array{Value(1), Value(-2)}));
  const Dictionary until = readRule(parser, "D1 20080310T090000Z");
  EXPECT_TRUE(until.contains(TavoxAttribute_Calendars_Recurrence_Until));
  EXPECT_FALSE(until.contains(TavoxAttribute_Calendars_Recurrence_Count));
}

TEST(VCalRules, WriteWhatThePhoneKeeps) {
  CalendarPhone phone(TimeZone::gmt());
  const Dictionary weekly{{TavoxAttribute_Calendars_Recurrence_Frequency, "weekly"},
                          {TavoxAttribute_Calendars_Recurrence_Interval, 0},
                          {TavoxAttribute_Calendars_Recurrence_Bydaydays, Names{"monday", "tuesday"}}};
  VCalParser withoutDays = phone.parser({{"vCalRecWeeklyWithWeekDay", false}});
  EXPECT_EQ(writtenRule(withoutDays, weekly), "W1 #0");

  const Dictionary monthly{{TavoxAttribute_Calendars_Recurrence_Frequency, "monthly"},
                           {TavoxAttribute_Calendars_Recurrence_Count, 4},
                           {TavoxAttribute_Calendars_Recurrence_Until, utc(2008, 5, 1, 12)},
                           {TavoxAttribute_Calendars_Recurrence_Bydaydays, Names{"monday"}}};
  // A position that the record lacks is no position.
  VCalParser gmt = phone.parser({{"supportsGMTDates", true}});
  EXPECT_EQ(writtenRule(gmt, monthly), "MP1 MO 20080501T120000Z");

  const Dictionary bare{{TavoxAttribute_Calendars_Recurrence_Frequency, "monthly"}};
  EXPECT_EQ(writtenRule(gmt, bare), "MD1 #0");
  VCalParser noMonthly = phone.parser({{"vCalRecMonthlyByDay", false}, {"vCalRecMonthlyByPos", false}});
  EXPECT_EQ(writtenRule(noMonthly, bare), "(nothing)");
  EXPECT_EQ(writtenRule(gmt, {{TavoxAttribute_Calendars_Recurrence_Frequency, "hourly"}}), "(nothing)");
}

// A rule that the phone is said to keep is one that the writer can write: otherwise the event would be refused
// instead of expanded.
TEST(VCalRules, WhatThePhoneKeepsIsWritten) {
  CalendarPhone phone(TimeZone::gmt());
  const Value birthday = Array{Value(Dictionary{{RawNameKey, "CATEGORIES"}, {RawValueKey, Value(toBytes("BDAY"))}})};
  const struct {
    Dictionary context;
    const char* frequency;
    Value rawProperties;
  } cases[] = {
      {{{"vCalRecMonthlyByDay", false}, {"vCalRecMonthlyByPos", false}}, "monthly", {}},
      {{{"vCalRecMonthlyByDay", false}}, "monthly", {}},
      {{{"vCalRecYearlyByMonth", false}, {"birthdayCategories", Names{"BDAY"}}}, "yearly", birthday},
      {{{"vCalRecYearlyByMonth", false}}, "yearly", {}},
  };
  for (const auto& [context, frequency, rawProperties] : cases) {
    VCalParser parser = phone.parser(context);
    const Dictionary rule{{TavoxAttribute_Calendars_Recurrence_Frequency, frequency}};
    Dictionary event{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Event},
                     {TavoxAttribute_Calendars_Event_StartDate, utc(2008, 3, 3, 12)},
                     {TavoxAttribute_Calendars_Event_EndDate, utc(2008, 3, 4, 12)},
                     {TavoxAttribute_Calendars_Event_AllDay, true},
                     {Rules, Array{Value(rule)}}};
    if (rawProperties.isPresent()) event.set(RawPropertiesKey, rawProperties);
    const bool kept = parser.deviceHandleRule(rule, event, rawProperties, {});
    EXPECT_EQ(parser.dumpDataFromObject(event).has_value(), kept) << frequency << Value(context).description();
  }
}

// An until date that stands for a day is written on that day, at the start's time where the phone wants it.
TEST(VCalRules, WriteUntilDatesOnTheirDay) {
  CalendarPhone phone(TimeZone::fixed(13 * 3600));
  const Dictionary rule{{TavoxAttribute_Calendars_Recurrence_Frequency, "daily"},
                        {TavoxAttribute_Calendars_Recurrence_Until, utc(2008, 3, 10, 12)}};
  VCalParser local = phone.parser();
  const Dictionary record{
      {TavoxRecordEntityNameKey, TavoxEntity_Calendars_Event},
      {TavoxAttribute_Calendars_Event_StartDate, CalendarDate(CivilTime{2008, 3, 3, 9}, TimeZone::fixed(13 * 3600))},
      {Rules, Array{Value(rule)}}};
  EXPECT_NE(text(local.dumpDataFromObject(record)).find("RRULE:D1 20080310T120000\r\n"), std::string::npos);
  VCalParser withStart = phone.parser({{"setUntilTimeWithStartTime", true}});
  EXPECT_NE(text(withStart.dumpDataFromObject(record)).find("RRULE:D1 20080310T090000\r\n"), std::string::npos);
}

TEST(VCalRules, WriteExceptionDatesOnOneLine) {
  CalendarPhone phone(TimeZone::gmt());
  VCalParser parser = phone.parser({{"supportsGMTDates", true}, {"setExDateTimeWithStartTime", true}});
  const Dictionary record{
      {TavoxRecordEntityNameKey, TavoxEntity_Calendars_Event},
      {TavoxAttribute_Calendars_Event_StartDate, utc(2008, 3, 3, 9, 30)},
      {TavoxAttribute_Calendars_Event_ExceptionDates,
       Array{Value(utc(2008, 3, 4, 12)), Value("not a date"), Value(utc(2008, 3, 5, 12)), Value(utc(2008, 3, 6, 12))}}};
  EXPECT_NE(
      text(parser.dumpDataFromObject(record)).find("EXDATE:20080304T093000Z;20080305T093000Z;20080306T093000Z\r\n"),
      std::string::npos);
}

// An exception day is kept at 12:00 GMT. Written in UTC for a phone far from GMT, it is the time the phone reads on
// that day, so that the phone, and this reader after it, except that day and not the next or the one before.
TEST(VCalRules, ExceptionDaysWrittenInUTCKeepTheirDayOnThePhone) {
  const struct {
    int hours;  // The phone's offset from GMT.
    const char* written;
  } phones[] = {
      {14, "EXDATE:20270112T220000Z\r\n"}, {-11, "EXDATE:20270113T120000Z\r\n"}, {0, "EXDATE:20270113T120000Z\r\n"}};
  for (const auto& [hours, written] : phones) {
    SCOPED_TRACE(hours);
    const TimeZone zone = TimeZone::fixed(hours * 3600);
    CalendarPhone phone(zone);
    VCalParser parser = phone.parser({{"supportsGMTDates", true}});
    const Dictionary record{
        {TavoxRecordEntityNameKey, TavoxEntity_Calendars_Event},
        {TavoxAttribute_Calendars_Event_StartDate, CalendarDate(CivilTime{2027, 1, 6, 9, 30}, zone)},
        {TavoxAttribute_Calendars_Event_ExceptionDates, Array{Value(utc(2027, 1, 13, 12))}}};
    const std::string object = text(parser.dumpDataFromObject(record));
    EXPECT_NE(object.find(written), std::string::npos) << object;
    VCalParser reader = phone.parser({{"supportsGMTDates", true}});
    const std::optional<Dictionary> read = parse(reader, object);
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)[TavoxAttribute_Calendars_Event_ExceptionDates], Value(Array{Value(utc(2027, 1, 13, 12))}));
  }
}

}  // namespace
}  // namespace conduit::vobject::test

namespace conduit::vobject::test {
namespace {

// A position repeated does not multiply the days after it.
TEST(VCalRules, RepeatedPositionsCountOnce) {
  CalendarPhone phone(TimeZone::gmt());
  VCalParser parser = phone.parser();
  std::string rule = "MP1";
  for (int i = 0; i < 2000; ++i) rule += " 1+ 2+";
  for (int i = 0; i < 2000; ++i) rule += " MO";
  const Dictionary read = readRule(parser, rule + " #2");
  EXPECT_EQ(read[TavoxAttribute_Calendars_Recurrence_Bydaydays].elements().size(), 4000u);
}

}  // namespace
}  // namespace conduit::vobject::test
