/*
 * Checks how a phone's settings, given as a context dictionary, change what the parser does with
 * values, property names, recurrence rules and the capabilities it reports. One phone description
 * can serve many parsers, each built with its own context, so cases in a table do not share
 * settings. Conversion tests wrap a few lines in an object, parse them into a record and often
 * write that record again with the same parser. Rule tests skip the text and hand a rule, its
 * event, the raw properties and the original record to deviceHandleRule.
 */
#include <gtest/gtest.h>

#include <limits>

#include "CalendarPhone.h"
#include "api/Schema.h"
#include "backend/synchro/vobject/vcal/VCalTables.h"
#include "kit/Fixtures.h"

namespace conduit::vobject::test {
namespace {

TEST(VCalSettings, DependentFeaturesFollowTheBroadOnes) {
  CalendarPhone phone;
  // The settings are copied out here, because the parser is a temporary that ends with the
  // statement.
  const VCalSettings defaults = phone.parser().vcalSettings();
  EXPECT_FALSE(defaults.supportsTZ);
  EXPECT_FALSE(defaults.supportsTZInRecurrentEvents || defaults.supportsTZInRegularEvents ||
               defaults.supportsTZInTodo || defaults.supportsDAYLIGHT);
  EXPECT_TRUE(defaults.dueDateIsDateOnly && defaults.untilDateIsDateOnly && defaults.exDatesAreDateOnly);
  EXPECT_EQ(defaults.priorityMax, 3);

  // DAYLIGHT lines go with TZ lines: turning on supportsTZ brings them along, but asking for
  // supportsDAYLIGHT while supportsTZ is off leaves them off.
  EXPECT_TRUE(phone.parser({{"supportsTZ", true}}).vcalSettings().supportsDAYLIGHT);
  EXPECT_FALSE(phone.parser({{"supportsDAYLIGHT", true}}).vcalSettings().supportsDAYLIGHT);
  // Turning off a broad recurrence feature does not turn off the whole frequency. It turns on the
  // narrower limits instead: one week day, and that the day of the start date. The monthly and
  // yearly settings below follow the same pattern.
  const VCalSettings weekly = phone.parser({{"vCalRecWeeklyWithWeekDay", false}}).vcalSettings();
  EXPECT_TRUE(weekly.vCalRecWeeklyOnlyOnStartDateWeekDay && weekly.vCalRecWeeklyOnlyOneWeekDay);
  const VCalSettings monthly = phone.parser({{"vCalRecMonthlyByDayWithMonthDay", false}}).vcalSettings();
  EXPECT_TRUE(monthly.vCalRecMonthlyByDayOnlyOnStartDateMonthDay && monthly.vCalRecMonthlyByDayOnlyOneMonthDay);
  const VCalSettings yearly = phone.parser({{"vCalRecYearlyByMonthWithMonthNumber", false}}).vcalSettings();
  EXPECT_TRUE(yearly.vCalRecYearlyByMonthOnlyOnStartDateMonthNumber && yearly.vCalRecYearlyByMonthOnlyOneMonthNumber);

  const Names categories = {"DAY"};
  // Categories given for a format that does not mark all-day events by category are dropped; a
  // format that uses them keeps the list as given.
  EXPECT_TRUE(phone.parser({{"allDayEventFormat", "AllDayEventMidnight"}, {"allDayCategories", categories}})
                  .vcalSettings()
                  .allDayCategories.empty());
  EXPECT_EQ(phone.parser({{"allDayEventFormat", "AllDayEventCategoriesAndMidnight"}, {"allDayCategories", categories}})
                .vcalSettings()
                .allDayCategories,
            categories);
  // An unknown format name falls back to None and does not fail.
  EXPECT_EQ(phone.parser({{"allDayEventFormat", "Sometimes"}}).vcalSettings().allDayEventFormat, AllDayFormat::None);
  EXPECT_TRUE(phone.parser({{"hasTimeZone", true}}).vcalSettings().supportsGMTDates);
  // A number given as text is converted, so a description may write "5" for 5.
  EXPECT_EQ(phone.parser({{"priorityMax", "5"}}).vcalSettings().priorityMax, 5);
}

// A format counts as support when the object itself marks the day: by a bare date, by an end at
// 24:00 or by a category. With midnight or 23:59 bounds alone the answer is no, as it is with no
// format.
TEST(VCalSettings, AnswersWhetherThePhoneKeepsAllDayEvents) {
  CalendarPhone phone;
  const struct {
    const char* format;
    bool supported;
  } cases[] = {{"", false},
               {"AllDayEventWithoutTime", true},
               {"AllDayEventOMA", true},
               {"AllDayEventMidnight", false},
               {"AllDayEventCategories", true},
               {"AllDayEventFromMidnightTo235900", false},
               {"AllDayEventCategoriesAndMidnight", true}};
  for (const auto& [format, supported] : cases) {
    EXPECT_EQ(phone.parser({{"allDayEventFormat", format}}).supportsADE(), supported) << format;
  }
}

TEST(VCalSettings, ToDosGoUnderTheirOwnPropertyNames) {
  CalendarPhone phone(TimeZone::gmt());
  VCalParser parser = phone.parser({{"todoPropertyNameMapping", Dictionary{{"DUE", "X-DEADLINE"}}}});
  // X-DEADLINE stands for DUE inside a VTODO, so the bare date becomes a due date at noon GMT. The
  // phone is at GMT, so writing it gives 12:00 as local time, again under the phone's own name.
  const std::optional<Dictionary> task = parse(parser, vcal("X-DEADLINE:20080320\r\n", "VTODO"));
  ASSERT_TRUE(task);
  EXPECT_EQ((*task)[TavoxAttribute_Calendars_Task_DueDate], Value(utc(2008, 3, 20, 12)));
  EXPECT_NE(text(parser.dumpDataFromObject(*task)).find("X-DEADLINE:20080320T120000\r\n"), std::string::npos);
  // The mapping is for to-dos alone. In an event the same line is an unknown property, and it is
  // kept as one raw property so that it is not lost.
  const std::optional<Dictionary> event = parse(parser, vcal("X-DEADLINE:20080320\r\n"));
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)[RawPropertiesKey].elements().size(), 1u);
}

// The property table of events as built in, with one property's record key changed.
Dictionary eventKeysWith(std::string_view property, std::string_view key) {
  // The whole built-in table is copied first, because a replacement that leaves out a property is
  // refused and the test would then see the built-in table.
  Dictionary table;
  for (const vcal::PropertyKey& row : vcal::PropertyKeys) table.set(row.property, row.eventKey);
  table.set(property, key);
  return table;
}

// A phone description may give its own table for any built-in one, under the table's name; one that has not the
// table's shape, or names what the codec cannot read or write, leaves the built-in table as it is.
TEST(VCalTables, ThePhoneDescriptionMayReplaceThem) {
  CalendarPhone phone(TimeZone::gmt());
  // Reading and writing use separate tables, so the French codes are given in both directions.
  // They cover two days, which is enough for the rule below.
  const Dictionary frenchDays{{"LU", "monday"}, {"MA", "tuesday"}};
  const Dictionary frenchCodes{{"monday", "LU"}, {"tuesday", "MA"}};
  // 3 March 2008 is a Monday, so LU is the start date's own day. The backslash in the summary is
  // there for the escaping case, which expects it doubled.
  const std::string weekly = "DTSTART:20080303T090000Z\r\nRRULE:W1 LU MA #4\r\nSUMMARY:a\\b\r\n";
  // Accepted tables show in the text written: LU stays LU, OPEN comes back as STARTED, and a
  // property with an empty record key disappears. Refused ones show the built-in behaviour:
  // "lundi" is no day of the engine, so LU is unknown and drops out of the rule while MO stays. An
  // order with a repeated or unwritable property leaves DTSTART first, and two encoding names
  // where six are needed leave QUOTED-PRINTABLE in use. In the alarm case only the display alarm
  // of 08:45 comes back.
  const struct {
    const char* what;
    Dictionary context;
    std::string lines;
    std::string entity;
    std::vector<std::string> written, notWritten;
  } cases[] = {
      {"week days",
       {{"vCalWeekDay2Corlane", frenchDays}, {"corlaneWeekDay2vCal", frenchCodes}},
       weekly,
       "VEVENT",
       {"RRULE:W1 LU MA #4\r\n"},
       {}},
      {"week days that are none of the engine's",
       {{"vCalWeekDay2Corlane", Dictionary{{"LU", "lundi"}}}, {"corlaneWeekDay2vCal", Dictionary{{"monday", "L U"}}}},
       "DTSTART:20080303T090000Z\r\nRRULE:W1 MO LU #4\r\n",
       "VEVENT",
       {"RRULE:W1 MO #4\r\n"},
       {}},
      {"task statuses",
       {{"vCalStatus2CorlaneTask", Dictionary{{"OPEN", "inprocess"}}},
        {"corlaneTaskStatus2vCal", Dictionary{{"inprocess", "STARTED"}}}},
       "STATUS:OPEN\r\n",
       "VTODO",
       {"STATUS:STARTED\r\n"},
       {}},
      {"record keys",
       {{"vCalProp2CorlaneEventKey", eventKeysWith("LOCATION", "")}},
       "DTSTART:20080303T090000Z\r\nLOCATION:Hall\r\n",
       "VEVENT",
       {},
       {"LOCATION"}},
      {"record keys that the entity lacks",
       {{"vCalProp2CorlaneEventKey", eventKeysWith("LOCATION", "nickname")}},
       "DTSTART:20080303T090000Z\r\nLOCATION:Hall\r\n",
       "VEVENT",
       {"LOCATION:Hall\r\n"},
       {}},
      {"record keys that take one kind of alarm nowhere",
       {{"vCalProp2CorlaneEventKey", eventKeysWith("AALARM", "")}, {"swapAudioAndDisplayAlarms", true}},
       "DTSTART:20080303T090000Z\r\nAALARM:20080303T083000Z\r\nDALARM:20080303T084500Z\r\n",
       "VEVENT",
       {"DALARM:20080303T084500"},
       {"AALARM"}},
      {"record keys without every property",
       {{"vCalProp2CorlaneEventKey", Dictionary{{"LOCATION", ""}}}},
       "DTSTART:20080303T090000Z\r\nLOCATION:Hall\r\n",
       "VEVENT",
       {"LOCATION:Hall\r\n"},
       {}},
      {"output order",
       {{"vCalPropGenerated", Names{"SUMMARY", "DTSTART"}}},
       weekly,
       "VEVENT",
       {"BEGIN:VEVENT\r\nSUMMARY:a\\b\r\nDTSTART:"},
       {"RRULE"}},
      {"output order with a property twice",
       {{"vCalPropGenerated", Names{"SUMMARY", "SUMMARY"}}},
       weekly,
       "VEVENT",
       {"BEGIN:VEVENT\r\nDTSTART:", "RRULE:W1"},
       {}},
      {"output order with a property that has no writer",
       {{"vCalPropGenerated", Names{"SUMMARY", "X-OWN"}}},
       weekly,
       "VEVENT",
       {"BEGIN:VEVENT\r\nDTSTART:"},
       {}},
      {"the settings' own fields",
       {{"tweakEscapeBackslash", true}, {"tweakEscapeStrings", Names{"#"}}},
       weekly + "DESCRIPTION:x#y\r\n",
       "VEVENT",
       {"SUMMARY:a\\\\b\r\n", "DESCRIPTION:x\\#y\r\n"},
       {}},
      {"encoding names",
       {{"encodingTable", Names{"", "7BIT", "8BIT", "QP", "BASE64", "NONE"}}},
       "DTSTART:20080303T090000Z\r\nSUMMARY:caf\xc3\xa9\r\n",
       "VEVENT",
       {"SUMMARY;ENCODING=QP;CHARSET=UTF-8:"},
       {}},
      {"encoding names that are too few",
       {{"encodingTable", Names{"", "QP"}}},
       "DTSTART:20080303T090000Z\r\nSUMMARY:caf\xc3\xa9\r\n",
       "VEVENT",
       {"SUMMARY;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:"},
       {}},
  };
  for (const auto& [what, context, lines, entity, written, notWritten] : cases) {
    SCOPED_TRACE(what);
    // One parser does both halves of the trip, so a table for reading and its counterpart for
    // writing are tested together.
    VCalParser parser = phone.parser(context);
    const std::optional<Dictionary> record = parse(parser, vcal(lines, entity));
    ASSERT_TRUE(record);
    const std::string object = text(parser.dumpDataFromObject(*record));
    // The whole object goes into the failure text, since a missing part alone would not show what
    // was written in its place.
    for (const std::string& part : written) EXPECT_NE(object.find(part), std::string::npos) << part << "\n" << object;
    for (const std::string& part : notWritten)
      EXPECT_EQ(object.find(part), std::string::npos) << part << "\n" << object;
  }
}

TEST(VCalValues, ConvertStatusClassAndPriority) {
  CalendarPhone phone(TimeZone::gmt());
  VCalParser parser = phone.parser();
  // DELEGATED reads differently for a to-do and an event, so each entity has its own status
  // values. CLASS is matched without regard to case. With the default maximum of 3, priority 2 is
  // the middle of the phone's scale and becomes 5, the middle of 1 to 9. Zero stays zero, and
  // numbers too large for an int are held at its limits and do not wrap.
  const struct {
    const char* entity;
    const char* line;
    const char* key;
    Value value;
  } cases[] = {
      {"VTODO", "STATUS:ACTION", TavoxAttribute_Calendars_Task_Status, "needsaction"},
      {"VTODO", "STATUS:ACCEPTED", TavoxAttribute_Calendars_Task_Status, "inprocess"},
      {"VTODO", "STATUS:DELEGATED", TavoxAttribute_Calendars_Task_Status, "needsaction"},
      {"VEVENT", "STATUS:DELEGATED", TavoxAttribute_Calendars_Event_Status, "tentative"},
      {"VEVENT", "STATUS:DECLINED", TavoxAttribute_Calendars_Event_Status, "cancelled"},
      {"VEVENT", "CLASS:Private", TavoxAttribute_Calendars_Event_Classification, "private"},
      {"VEVENT", "PRIORITY:2", TavoxAttribute_Calendars_Event_Priority, 5},
      {"VEVENT", "PRIORITY:0", TavoxAttribute_Calendars_Event_Priority, 0},
      {"VEVENT", "PRIORITY:99999999999", TavoxAttribute_Calendars_Event_Priority, std::numeric_limits<int>::max()},
      {"VEVENT", "PRIORITY:-99999999999", TavoxAttribute_Calendars_Event_Priority, std::numeric_limits<int>::min()},
  };
  for (const auto& [entity, line, key, value] : cases) {
    const std::optional<Dictionary> record = parse(parser, vcal(std::string(line) + "\r\n", entity));
    ASSERT_TRUE(record) << line;
    EXPECT_EQ((*record)[key], value) << line;
  }
}

TEST(VCalValues, ScalePrioritiesToThePhone) {
  CalendarPhone phone(TimeZone::gmt());
  // The rows match (engine - 1) * (maximum - 1) / 8, rounded with halves going to the even number,
  // plus 1. For a maximum of 5, engine 4 gives 1.5, rounded to 2 and written as 3; engine 6 gives
  // 2.5, also rounded to 2 and written as 3. Zero is outside the scale and stays 0, and a maximum
  // of 9 changes nothing.
  const struct {
    int maximum;
    std::vector<int> written;  // For engine priorities 0 to 9.
  } cases[] = {{3, {0, 1, 1, 1, 2, 2, 2, 3, 3, 3}},
               {5, {0, 1, 1, 2, 3, 3, 3, 4, 5, 5}},
               {9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
               {1, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}}};
  for (const auto& [maximum, written] : cases) {
    VCalParser parser = phone.parser({{"priorityMax", maximum}});
    for (int engine = 0; engine <= 9; ++engine) {
      // The record holds no start date, so the priority line has to be written without one.
      const Dictionary record{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Event},
                              {TavoxAttribute_Calendars_Event_Priority, engine}};
      const std::string expected = "PRIORITY:" + std::to_string(written[static_cast<std::size_t>(engine)]) + "\r\n";
      EXPECT_NE(text(parser.dumpDataFromObject(record)).find(expected), std::string::npos) << maximum << " " << engine;
    }
  }
  // A one-step scale cannot be stretched: the phone's number is kept.
  VCalParser single = phone.parser({{"priorityMax", 1}});
  EXPECT_EQ((*parse(single, vcal("PRIORITY:4\r\n")))[TavoxAttribute_Calendars_Event_Priority], Value(4));
}

TEST(VCalValues, MappingsOfTheDescriptionDecide) {
  // The mapping covers the priority of events and not of to-dos, which the last two checks tell
  // apart.
  CalendarPhone phone(TimeZone::gmt(), CalendarPhone::mapping(TavoxEntity_Calendars_Event, "priority",
                                                              {{"1", "HIGH"}, {"5", "NORMAL"}, {"9", "LOW"}}));
  // Capturing starts before the parser is built, so that messages logged while it takes in its
  // context are caught as well.
  const kit::CapturedLog log;
  VCalParser parser = phone.parser({{"StatusFromVCal", Dictionary{{"BUSY", "confirmed"}}}});
  EXPECT_EQ((*parse(parser, vcal("STATUS:BUSY\r\n")))[TavoxAttribute_Calendars_Event_Status], Value("confirmed"));
  EXPECT_TRUE(log.contains("KVC ignored: StatusFromVCal"));
  // No mapping applies to the to-do, so its 9 is scaled to the default maximum and written as 3.
  const Dictionary task{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Task},
                        {TavoxAttribute_Calendars_Task_Priority, 9}};
  EXPECT_NE(text(parser.dumpDataFromObject(task)).find("PRIORITY:3\r\n"), std::string::npos);
  // The event's priority is the text "9", like the original value in the mapping, and it is
  // written as the mapped word and not as a scaled number.
  const Dictionary event{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Event},
                         {TavoxAttribute_Calendars_Event_Priority, "9"}};
  EXPECT_NE(text(parser.dumpDataFromObject(event)).find("PRIORITY:LOW\r\n"), std::string::npos);
}

// ----- Whether the phone keeps a rule.

Dictionary weeklyEvent() {
  // The start date matters to the rule tests: a Monday, the 3rd, in March. Rules are compared with
  // these when a phone accepts only the start date's own day.
  return {{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Event},
          {TavoxAttribute_Calendars_Event_StartDate, utc(2008, 3, 3, 9)}};  // A Monday.
}

Dictionary rule(std::initializer_list<std::pair<std::string_view, Value>> fields) {
  // The interval is set first, so a case that gives its own replaces it.
  Dictionary result{{TavoxAttribute_Calendars_Recurrence_Interval, 1}};
  for (const auto& [key, value] : fields) result.set(key, value);
  return result;
}

TEST(VCalRecurrenceSupport, RefusesWhatThePhoneOrTheFormatCannotHold) {
  CalendarPhone phone(TimeZone::gmt());
  using namespace std::string_view_literals;
  const Value days = Names{"monday", "wednesday"};
  const char* F = TavoxAttribute_Calendars_Recurrence_Frequency;
  const char* D = TavoxAttribute_Calendars_Recurrence_Bydaydays;
  // With week days turned off, Monday passes because the event starts on one, while Friday, or
  // Monday with Wednesday, is refused. The same holds for a yearly rule by month day: 3 is the
  // start's own day and adds nothing, 9 would be lost. Of the daily intervals 1 and 2, an interval
  // of 3 is refused, yet 0 is let through. The table with a code for Monday alone cannot express a
  // rule that also needs Wednesday.
  const struct {
    Dictionary context;
    Dictionary rule;
    bool supported;
  } cases[] = {
      {{}, rule({{F, "weekly"}, {D, days}, {TavoxAttribute_Calendars_Recurrence_Count, 10}}), true},
      {{{"vCalRecWeeklyWithWeekDay", false}}, rule({{F, "weekly"}, {D, Names{"monday"}}}), true},
      {{{"vCalRecWeeklyWithWeekDay", false}}, rule({{F, "weekly"}, {D, days}}), false},
      {{{"vCalRecWeeklyWithWeekDay", false}}, rule({{F, "weekly"}, {D, Names{"friday"}}}), false},
      {{{"vCalRecOnlyForever", true}}, rule({{F, "daily"}, {TavoxAttribute_Calendars_Recurrence_Count, 5}}), false},
      {{{"vCalRecOnlyForever", true}}, rule({{F, "daily"}}), true},
      {{{"vCalRecDailyInterval", Array{Value(1), Value(2)}}},
       rule({{F, "daily"}, {TavoxAttribute_Calendars_Recurrence_Interval, 3}}),
       false},
      {{{"vCalRecDailyInterval", Array{Value(1), Value(2)}}},
       rule({{F, "daily"}, {TavoxAttribute_Calendars_Recurrence_Interval, 2}}),
       true},
      {{{"vCalRecDailyInterval", Array{Value(1), Value(2)}}},
       rule({{F, "daily"}, {TavoxAttribute_Calendars_Recurrence_Interval, 0}}),
       true},
      {{}, rule({{F, "yearly"}, {TavoxAttribute_Calendars_Recurrence_Byyearday, Array{Value(100)}}}), false},
      {{}, rule({{F, "yearly"}, {D, Names{"monday"}}}), false},
      {{}, rule({{F, "weekly"}, {TavoxAttribute_Calendars_Recurrence_Weekstartday, "monday"}}), false},
      {{}, rule({{F, "hourly"}}), false},
      // What the writer could not say is expanded instead of simplified.
      {{}, rule({{F, "daily"}, {D, Names{"monday"}}}), false},
      {{},
       rule({{F, "monthly"}, {D, Names{"monday"}}, {TavoxAttribute_Calendars_Recurrence_Bymonthday, Array{Value(3)}}}),
       false},
      {{}, rule({{F, "monthly"}, {TavoxAttribute_Calendars_Recurrence_Bymonth, Array{Value(3)}}}), false},
      {{}, rule({{F, "yearly"}, {TavoxAttribute_Calendars_Recurrence_Bymonthday, Array{Value(9)}}}), false},
      {{}, rule({{F, "yearly"}, {TavoxAttribute_Calendars_Recurrence_Bymonthday, Array{Value(3)}}}), true},
      {{}, rule({{F, "monthly"}, {TavoxAttribute_Calendars_Recurrence_Bysetpos, Array{Value(1)}}}), false},
      {{}, rule({{F, "yearly"}, {TavoxAttribute_Calendars_Recurrence_Byweeknumber, Array{Value(10)}}}), false},
      {{},
       rule({{F, "weekly"}, {D, Names{"someday"}}, {TavoxAttribute_Calendars_Recurrence_Bydayfreq, Array{Value(0)}}}),
       false},
      // Days need the phone's codes for them.
      {{{"corlaneWeekDay2vCal", Dictionary{{"monday", "LU"}}}}, rule({{F, "weekly"}, {D, Names{"monday"}}}), true},
      {{{"corlaneWeekDay2vCal", Dictionary{{"monday", "LU"}}}}, rule({{F, "weekly"}, {D, days}}), false},
  };
  for (const auto& [context, tested, supported] : cases) {
    const VCalParser parser = phone.parser(context);
    // The two empty arguments are the raw properties and the original record, so nothing but the
    // rule, the start date and the settings decides here.
    EXPECT_EQ(parser.deviceHandleRule(tested, weeklyEvent(), {}, {}), supported)
        << Value(tested).description() << Value(context).description();
  }
}

TEST(VCalRecurrenceSupport, CountsExceptionsAndDetachedEvents) {
  CalendarPhone phone(TimeZone::gmt());
  const Dictionary daily = rule({{TavoxAttribute_Calendars_Recurrence_Frequency, "daily"}});
  // Exceptions are the daily occurrences at 09:00 from 4 March, the day after the start. Detached
  // events are bare identifiers, as their number is what the tests vary.
  const auto original = [](int exceptions, int detached) {
    Array dates, events;
    for (int i = 0; i < exceptions; ++i) dates.push_back(Value(utc(2008, 3, 4 + i, 9)));
    for (int i = 0; i < detached; ++i) events.push_back(Value("detached" + std::to_string(i)));
    return Dictionary{{TavoxAttribute_Calendars_Event_ExceptionDates, Value(dates)},
                      {TavoxRelationship_Calendars_Event_DetachedEvents, Value(events)}};
  };
  // A phone without exception dates can still keep a rule that has none, so it is the single
  // exception that turns the answer to no.
  const VCalParser none = phone.parser({{"vCalExDatesSupport", false}});
  EXPECT_FALSE(none.deviceHandleRule(daily, weeklyEvent(), {}, original(1, 0)));
  EXPECT_TRUE(none.deviceHandleRule(daily, weeklyEvent(), {}, original(0, 0)));
  // Detached events use up exception dates too: 2 + 1 = 3 is over the limit of 2, and 1 + 1 = 2
  // just fits.
  const VCalParser two = phone.parser({{"vCalRecMaxExDatesNb", 2}});
  EXPECT_FALSE(two.deviceHandleRule(daily, weeklyEvent(), {}, original(2, 1)));
  EXPECT_TRUE(two.deviceHandleRule(daily, weeklyEvent(), {}, original(1, 1)));
  // Without a maximum in the context the number is not limited, even at 30 of both.
  EXPECT_TRUE(phone.parser().deviceHandleRule(daily, weeklyEvent(), {}, original(30, 30)));
}

TEST(VCalRecurrenceSupport, KeepsBirthdaysYearlyForever) {
  CalendarPhone phone(TimeZone::gmt());
  // Yearly rules by month are turned off, so a plain yearly rule is refused and the birthday
  // category is what lets one through.
  const VCalParser parser = phone.parser({{"birthdayCategories", Names{"BIRTHDAY"}}, {"vCalRecYearlyByMonth", false}});
  Dictionary birthday = weeklyEvent();
  // The birthday is an all-day event whose category arrives as a raw property, its value held as
  // bytes.
  birthday.set(TavoxAttribute_Calendars_Event_AllDay, true);
  const Value raw = Array{Value(Dictionary{{RawNameKey, "CATEGORIES"}, {RawValueKey, Value(toBytes("BIRTHDAY"))}})};
  const Dictionary yearly = rule({{TavoxAttribute_Calendars_Recurrence_Frequency, "yearly"}});
  EXPECT_TRUE(parser.deviceHandleRule(yearly, birthday, raw, {}));
  // A birthday recurs for ever. With a count of 3 the exception no longer applies, and the
  // ordinary setting refuses the rule.
  Dictionary counted = yearly;
  counted.set(TavoxAttribute_Calendars_Recurrence_Count, 3);
  EXPECT_FALSE(parser.deviceHandleRule(counted, birthday, raw, {}));
  // The same event and rule without the raw category are treated as any other yearly rule.
  EXPECT_FALSE(parser.deviceHandleRule(yearly, birthday, {}, {}));
}

TEST(VCalRecurrenceSupport, DropsRulesThatGiveOneOccurrence) {
  CalendarPhone phone(TimeZone::gmt());
  const VCalParser parser = phone.parser({{"vCalRecDropIfUseless", true}});
  // The event starts on 3 March at 09:00 and the rule ends at 12:00 that day. The next daily
  // occurrence would be 4 March at 09:00, so one remains and the rule says nothing more than the
  // event does.
  const Dictionary once = rule({{TavoxAttribute_Calendars_Recurrence_Frequency, "daily"},
                                {TavoxAttribute_Calendars_Recurrence_Until, utc(2008, 3, 3, 12)}});
  EXPECT_FALSE(parser.deviceHandleRule(once, weeklyEvent(), {}, {}));
  Dictionary twice = once;
  // One day more takes in 4 March at 09:00, which makes two occurrences, and the rule is worth
  // keeping.
  twice.set(TavoxAttribute_Calendars_Recurrence_Until, utc(2008, 3, 4, 12));
  EXPECT_TRUE(parser.deviceHandleRule(twice, weeklyEvent(), {}, {}));
  // A rule that cannot be counted cannot be kept either; the question is answered, not thrown back.
  Dictionary uneven = twice;
  uneven.set(TavoxAttribute_Calendars_Recurrence_Frequency, "monthly");
  // Two week days stand against one frequency, so the lists do not pair up and the occurrences
  // cannot be worked out.
  uneven.set(TavoxAttribute_Calendars_Recurrence_Bydaydays, Names{"monday", "friday"});
  uneven.set(TavoxAttribute_Calendars_Recurrence_Bydayfreq, Array{Value(1)});
  EXPECT_FALSE(parser.deviceHandleRule(uneven, weeklyEvent(), {}, {}));
}

// ----- What the transport is told.

Names propertyNames(const Value& capabilities) {
  // Order and duplicates are kept as reported, so a test can compare the whole list and not just
  // its members.
  Names names;
  for (const Value& property : capabilities["Properties"].elements())
    names.push_back(property["PropertyName"].textValue());
  return names;
}

TEST(VCalCapabilities, DescribeTheEntitiesThePhoneHolds) {
  CalendarPhone phone;
  // The default context names neither entity, so a phone's kinds of object have to be turned on
  // before there is anything to describe.
  VCalParser both = phone.parser({{"hasEvent", true}, {"hasTask", true}, {"supportsTZ", true}});
  const Value capabilities = both.getCapabilities();
  EXPECT_EQ(capabilities["MimeType"], Value("text/x-vcalendar"));
  EXPECT_EQ(capabilities["DisplayName"], Value("Nolt"));
  // The first property is BEGIN, and its values are the kinds of component that the phone holds.
  EXPECT_EQ(capabilities["Properties"].elements()[0]["PropertyValues"], Value(Names{"VCALENDAR", "VEVENT", "VTODO"}));
  EXPECT_EQ(propertyNames(capabilities),
            (Names{"BEGIN",    "END",      "VERSION",   "TZ",      "DAYLIGHT",    "DTSTART", "DTEND",
                   "LOCATION", "DUE",      "COMPLETED", "SUMMARY", "DESCRIPTION", "URL",     "EXDATE",
                   "RRULE",    "PRIORITY", "CLASS",     "STATUS",  "AALARM",      "DALARM"}));

  // Time zones are on in general but off for to-dos. With no events to use them, the TZ line is
  // not announced at all.
  VCalParser tasks = phone.parser({{"hasTask", true}, {"supportsTZ", true}, {"supportsTZInTodo", false}});
  const Names taskNames = propertyNames(tasks.getCapabilities());
  EXPECT_FALSE(contains(taskNames, "TZ"));
  EXPECT_FALSE(contains(taskNames, "DTSTART"));
  EXPECT_TRUE(contains(taskNames, "DUE"));
  EXPECT_FALSE(contains(taskNames, "RRULE"));  // Its to-dos do not recur, whatever its events could.

  // With neither events nor to-dos the answer is an absent value, not an empty list of properties.
  EXPECT_TRUE(phone.parser().getCapabilities().isAbsent());
}

// The transport may ask first after a to-do has been read, or an event: it is told the same either way, for the whole
// sync, and a class of to-dos only is told its to-dos' names.
TEST(VCalCapabilities, FollowTheSettingsNotTheObjectLastRead) {
  CalendarPhone phone(TimeZone::gmt());
  const Dictionary names{{"propertyNameMapping", Dictionary{{"SUMMARY", "X-TITLE"}}},
                         {"todoPropertyNameMapping", Dictionary{{"SUMMARY", "X-TASK"}, {"DUE", "X-DEADLINE"}}}};
  // Where the phone holds events, the event name is reported and the to-do names are left out. The
  // to-do names are reported when it holds to-dos alone.
  const struct {
    bool hasEvent;
    const char* summary;
    Names extra;
  } cases[] = {{true, "X-TITLE", {"X-TITLE"}}, {false, "X-TASK", {"X-DEADLINE", "X-TASK"}}};
  for (const auto& [hasEvent, summary, extra] : cases) {
    Dictionary context = names;
    context.set("hasEvent", hasEvent);
    context.set("hasTask", true);
    for (const char* entity : {"VTODO", "VEVENT"}) {
      // A new parser is made for each entity, so the object just parsed is the first it has seen
      // and the one thing that differs between the two passes.
      VCalParser parser = phone.parser(context);
      ASSERT_TRUE(parse(parser, vcal("SUMMARY:x\r\n", entity))) << entity;
      const Names listed = propertyNames(parser.getCapabilities());
      EXPECT_TRUE(contains(listed, summary)) << entity;
      // The mapped name takes the place of the standard one; the two are not listed together.
      EXPECT_FALSE(contains(listed, "SUMMARY")) << entity;
      EXPECT_EQ(parser.getExtraPropertiesCapabilities(), Value(extra)) << entity;
    }
  }
}

TEST(VCalCapabilities, ListTheCategoriesThatThePhoneUses) {
  CalendarPhone phone;
  // DAY is given both as an all-day and as a birthday category, to show that the lists are merged
  // without repeats.
  VCalParser parser = phone.parser({{"hasEvent", true},
                                    {"allDayEventFormat", "AllDayEventCategories"},
                                    {"allDayCategories", Names{"DAY"}},
                                    {"birthdayCategories", Names{"BIRTHDAY", "DAY"}},
                                    {"forceCategories", "PERSONAL"}});
  const Value capabilities = parser.getCapabilities();
  const Array& properties = capabilities["Properties"].elements();
  // Calling back() on an empty array is undefined, so the test stops here if nothing was reported.
  ASSERT_FALSE(properties.empty());
  EXPECT_EQ(properties.back()["PropertyName"], Value("CATEGORIES"));
  // The order is all-day categories, then birthday ones not yet listed, then the forced one: DAY,
  // BIRTHDAY, PERSONAL. The second DAY is dropped.
  EXPECT_EQ(properties.back()["PropertyValues"], Value(Names{"DAY", "BIRTHDAY", "PERSONAL"}));
}

}  // namespace
}  // namespace conduit::vobject::test
