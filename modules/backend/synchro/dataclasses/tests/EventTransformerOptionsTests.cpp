/*
 * Checks how a phone's description, a dictionary of options, becomes the settings of an event
 * transformer, and what the transformer then answers from them. Creation starts from defaults,
 * applies the keys it knows, converting some of them, and then lets rules tie related options
 * together. The tests read the result through options() or through methods that depend on it, such
 * as the entity list, the filters and the zone support per record.
 */
#include <gtest/gtest.h>

#include "api/Schema.h"
#include "backend/synchro/dataclasses/calendars/KYVSyncEventTransformer.h"
#include "backend/synchro/records/filters/CalendarFilters.h"
#include "kit/Fixtures.h"

namespace conduit::dataclasses {
namespace {

std::shared_ptr<KYVSyncEventTransformer> transformer(const Dictionary& options) {
  return KYVSyncEventTransformer::create(options);
}

TEST(EventTransformerOptions, AnEmptyDescriptionGivesThePlainestPhone) {
  const auto plain = transformer({});
  // A reference into the transformer, so the named pointer above has to stay alive while it is
  // used.
  const EventTransformerOptions& o = plain->options();
  EXPECT_TRUE(o.hasEvent && o.hasTask);
  EXPECT_TRUE(o.hasOneAlarm && o.hasOneAlarmType && !o.alarmTypeIsDisplay && o.hasOnlyAbsoluteAlarms);
  EXPECT_TRUE(o.hasAllDayEvents && o.hasAllDayMultiDay);
  EXPECT_TRUE(o.untilDateIsDateOnly && o.dueDateIsDateOnly && o.exDatesAreDateOnly);
  EXPECT_FALSE(o.supportsTZ || o.supportsTZInRecurrentEvents || o.supportsTZInRegularEvents || o.supportsTZInTodo);
  EXPECT_FALSE(o.supportsGMTDates);
  EXPECT_TRUE(o.needsToFormatUntilDateToLastOccurrence && plain->needsLFCount2X());
}

TEST(EventTransformerOptions, OnlyEventsAndOnlyTasksChooseTheEntities) {
  // The two keys are not symmetrical when false: "onlyTasks" false still means events alone,
  // whereas "onlyEvents" false means both. Naming just "hasTask" takes events away.
  const struct {
    Dictionary options;
    bool events, tasks;
  } cases[] = {
      {{{"onlyEvents", true}}, true, false}, {{{"onlyTasks", true}}, false, true},
      {{{"onlyTasks", false}}, true, false},  // As the calendar manager reads the same key.
      {{{"onlyEvents", false}}, true, true}, {{{"hasTask", true}}, false, true},
  };
  for (const auto& [options, events, tasks] : cases) {
    const Names entities = transformer(options)->allPossibleEntities();
    const auto has = [&](const char* entity) { return contains(entities, std::string(entity)); };
    EXPECT_EQ(has(TavoxEntity_Calendars_Event), events) << Value(options).description();
    EXPECT_EQ(has(TavoxEntity_Calendars_Task), tasks) << Value(options).description();
    // Recurrences and alarms belong to events and tasks alike, so no row may lose them.
    EXPECT_TRUE(has(TavoxEntity_Calendars_Recurrence) && has(TavoxEntity_Calendars_DisplayAlarm));
  }
}

TEST(EventTransformerOptions, RulesTieOptionsTogetherAfterTheDescription) {
  // The midnight-to-235900 form is itself a way to show all-day events, so it overrides the
  // explicit false.
  EXPECT_TRUE(
      transformer({{"hasAllDayFromMidnightTo235900", true}, {"hasAllDayEvents", false}})->options().hasAllDayEvents);
  // Zone support for tasks cannot stand without the general option, which is off by default.
  EXPECT_FALSE(transformer({{"supportsTZInTodo", true}})->options().supportsTZInTodo);
  // Copied by value, because the transformer is a temporary released at the end of this statement.
  const EventTransformerOptions zones = transformer({{"supportsTZ", true}})->options();
  EXPECT_TRUE(zones.supportsTZInRecurrentEvents && zones.supportsTZInRegularEvents && zones.supportsTZInTodo);
}

TEST(EventTransformerOptions, ConvertingKeysReachTheirFields) {
  EXPECT_TRUE(transformer({{"treatEventsTimeAs", "GMT"}})->supportsGMTDates());
  EXPECT_TRUE(transformer({{"hasTimeZone", true}, {"treatEventsTimeAs", "Sideways"}})->supportsGMTDates())
      << "an unknown convention changes nothing";
  EXPECT_TRUE(transformer({{"hasTimeZone", true}})->supportsGMTDates());
  // The key and the field have different names, and the default being turned off here is true.
  EXPECT_FALSE(transformer({{"untilDateIsDateOnlyForEvents", false}})->options().untilDateIsDateOnly);

  // Holds values that convert next to ones that do not. "not a date" leaves the cut-off unset, and
  // "thirty" is left out of the list while 0 and 15 stay.
  const auto dated = transformer({{"defaultUntilDateWhenMissing", "2030-01-01 00:00:00 +0100"},
                                  {"defaultDueDateWhenMissing", ""},
                                  {"dontSyncEventBeforeDate", "not a date"},
                                  {"maxMinutesNbDeltaForAlarm", 10080},
                                  {"allowedAlarmRelativeValues", Array{0, 15, "thirty"}}});
  const EventTransformerOptions& o = dated->options();
  ASSERT_TRUE(o.untilDateValueWhenMissing);
  // Midnight at +0100 is 23:00 GMT on the day before. The moment must match, while the next check
  // looks at the offset.
  EXPECT_EQ(*o.untilDateValueWhenMissing, kit::date("2029-12-31 23:00"));
  EXPECT_EQ(o.untilDateValueWhenMissing->offsetFromGMT(), 3600) << "the date keeps the zone of its offset";
  EXPECT_FALSE(o.dueDateValueWhenMissing);
  EXPECT_FALSE(o.dontSyncEventBeforeDate);
  EXPECT_EQ(o.maxMinutesNbDeltaForAlarm, Value(10080));
  EXPECT_EQ(o.allowedAlarmRelativeValues, (std::vector<std::int64_t>{0, 15}));
}

TEST(EventTransformerOptions, OnlyTheListedOptionsCanBeSet) {
  // Set up before the transformer, since the messages are written while it is being created.
  kit::CapturedLog log;
  const auto t = transformer({{"_calendarManager", 1}, {"calendarManager", 1}, {"hasOneAlarms", false}});
  // The key with the extra "s" must not reach the similar option, which keeps its default of true.
  EXPECT_TRUE(t->options().hasOneAlarm);
  EXPECT_TRUE(log.contains("ignored: hasOneAlarms"));
  EXPECT_TRUE(log.contains("ignored: _calendarManager"));
}

TEST(EventTransformerOptions, TheOldEventFilterComesWithACutOff) {
  EXPECT_TRUE(transformer({})->extraFiltersForClientIdentifier("phone").empty());
  const auto filters =
      transformer({{"dontSyncEventBeforeDate", "2008-01-01 00:00:00 +0000"}})->extraFiltersForClientIdentifier("phone");
  // Stops the test when the list is empty, because the next line takes its first element.
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_NE(dynamic_cast<records::KYVSynctFilterOldEvent*>(filters[0].get()), nullptr);
}

TEST(EventTransformerOptions, AssemblerTablesFollowTheMasterEntity) {
  const auto t = transformer({});
  EXPECT_EQ(t->masterRelationKeysForMasterEntity(TavoxEntity_Calendars_Task).size(), 3u);
  EXPECT_EQ(t->relationKeysToSubEntitiesForMasterEntity(
                TavoxEntity_Calendars_Event)[TavoxRelationship_Calendars_Event_DisplayAlarms],
            TavoxEntity_Calendars_DisplayAlarm);
  EXPECT_TRUE(
      t->extraKeysForMasterEntity(TavoxEntity_Calendars_Event).contains(TavoxRelationship_Calendars_Event_MainEvent));
  EXPECT_TRUE(
      t->extraKeysForMasterEntity(TavoxEntity_Calendars_Task).contains(TavoxAttribute_Calendars_Task_StartDate));
}

TEST(EventTransformerOptions, ZonesAreKeptPerKindOfRecord) {
  // The explicit false for recurring events has to survive the rule by which general zone support
  // switches on the three particular ones.
  const auto t = transformer({{"supportsTZ", true}, {"supportsTZInRecurrentEvents", false}});
  const Dictionary timed{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Event}};
  Dictionary recurring = timed;
  // A relation that holds just an identifier is enough to make the record count as recurring.
  recurring.set(TavoxRelationship_Calendars_Event_Recurrences, Array{"r"});
  Dictionary allDay = timed;
  allDay.set(TavoxAttribute_Calendars_Event_AllDay, true);
  EXPECT_TRUE(t->supportsTZForRecord(timed));
  EXPECT_FALSE(t->supportsTZForRecord(recurring));
  // Refused even though regular events keep their zone, since an all-day event's days are on no
  // clock.
  EXPECT_FALSE(t->supportsTZForRecord(allDay));
}

}  // namespace
}  // namespace conduit::dataclasses
