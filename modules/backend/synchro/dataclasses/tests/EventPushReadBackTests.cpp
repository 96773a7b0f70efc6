/*
 * Sends records to a simulated phone and reads them back, checking that what the phone cannot hold
 * is restored afterwards. RoundTrip does the outgoing half in its constructor: it mangles the
 * record, which leaves notes in the record's properties, and exposes the phone's version. A test
 * may then edit that version as a user would, and back() unmangles it with the help of the same
 * properties. Tests about records that were never sent, or whose original differs from what is
 * sent, call the transformer directly.
 */
#include <gtest/gtest.h>

#include "api/Schema.h"
#include "backend/synchro/dataclasses/calendars/EventRecordProperties.h"
#include "backend/synchro/dataclasses/tests/CalendarFakes.h"
#include "kit/Fixtures.h"

namespace conduit::dataclasses {
namespace {

using kit::date;
using testing::TestTransformer;
namespace p = properties;

const char* const Audio = TavoxRelationship_Calendars_Event_AudioAlarms;
const char* const Display = TavoxRelationship_Calendars_Event_DisplayAlarms;

// The zone decides what the wall-clock times mean. Passing "floating" gives times tied to no zone,
// which one test below relies on.
Dictionary meeting(std::string_view zone = "Europe/Paris") {
  return {{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Event},
          {TavoxAttribute_Calendars_Event_Summary, "Standup"},
          {TavoxAttribute_Calendars_Event_StartDate, date("2026-03-03 10:00", zone)},
          {TavoxAttribute_Calendars_Event_EndDate, date("2026-03-03 10:30", zone)}};
}

// Embedded directly in the event's alarm array, so it carries no entity name or owner. The
// positive argument is stored as a negative duration.
Dictionary relativeAlarm(std::int64_t secondsBefore) {
  return {{TavoxAttribute_Calendars_AudioAlarm_Triggerduration, -secondsBefore}};
}

// A record on its way to the phone and back; the phone hands back what it was given unless a test changes it.
struct RoundTrip {
  explicit RoundTrip(std::shared_ptr<TestTransformer> transformer, const Dictionary& record)
      : t(std::move(transformer)), sent(record, "ev", std::nullopt) {
    // The original has to be set before mangling, which can compare the two: an event that is
    // all-day in the original but timed in the record gets protected.
    sent.setOriginalRecord(record);
    t->mangleRecordBeforePushingToDevice(sent);
    // Taken after mangling, so this is what the phone holds. Changes made here by a test are what
    // back() reads.
    phone = sent.mutableDictionary();
  }
  // Builds a new record at each call, so a test can read back, change the phone and read back
  // again.
  Dictionary back() {
    // The properties written while mangling travel along. Without them nothing would tell that a
    // date was once a relative alarm, or an audio alarm once a display one.
    records::GenericDataClass read(phone, "ev", sent.allProperties());
    t->unmangleRecordAfterReadingFromDevice(read);
    return read.mutableDictionary();
  }
  Value property(std::string_view key) const { return sent.propertyForKey(key); }

  std::shared_ptr<TestTransformer> t;
  records::GenericDataClass sent;
  Dictionary phone;
};

TEST(EventPushReadBack, ARelativeAlarmTravelsAsADateAndComesBackRelative) {
  Dictionary record = meeting();
  record.set(Audio, Array{relativeAlarm(900)});
  RoundTrip trip(TestTransformer::make({}, "Europe/Paris"), record);
  const Array& sent = trip.phone[Audio].elements();
  ASSERT_EQ(sent.size(), 1u);
  // The default options allow only absolute alarms: 900 seconds before 10:00 becomes 09:45.
  EXPECT_EQ(sent[0][TavoxAttribute_Calendars_AudioAlarm_Triggerdate], Value(date("2026-03-03 09:45", "Europe/Paris")));
  // Records the form the alarm had in the engine, so that reading back turns the date into a
  // duration of -900 again.
  EXPECT_EQ(trip.property(p::AlarmIsAbsolute), Value(false));
  EXPECT_EQ(trip.back()[Audio], Value(Array{relativeAlarm(900)}));
}

TEST(EventPushReadBack, EveryAlarmKeepsItsKindAndFormOnAPhoneOfOneKind) {
  Dictionary record = meeting();
  const Dictionary absolute{
      {TavoxAttribute_Calendars_AudioAlarm_Triggerdate, date("2026-03-02 20:00", "Europe/Paris")}};
  record.set(Display, Array{relativeAlarm(600)});
  record.set(Audio, Array{relativeAlarm(900), absolute});
  // Several alarms have to be allowed here, because the default phone has just one. With the
  // default single alarm type, which is audio, the display alarm must travel as audio.
  RoundTrip trip(TestTransformer::make({{"hasOneAlarm", false}}, "Europe/Paris"), record);
  EXPECT_EQ(trip.phone[Audio].elements().size(), 3u) << "the phone sees every alarm as its one kind";
  EXPECT_FALSE(trip.phone.contains(Display));
  // The display alarm comes first in the merged list although audio is the phone's kind, and this
  // order decides what an added alarm becomes.
  EXPECT_EQ(trip.property(p::IsDisplayAlarm), Value(true)) << "of the first alarm";

  const Dictionary back = trip.back();
  EXPECT_EQ(back[Display], Value(Array{relativeAlarm(600)}));
  EXPECT_EQ(back[Audio], Value(Array{relativeAlarm(900), absolute}));

  // An alarm the phone added takes the first alarm's form.
  trip.phone.arrayAt(Audio).push_back(
      Dictionary{{TavoxAttribute_Calendars_AudioAlarm_Triggerdate, date("2026-03-03 09:55", "Europe/Paris")}});
  // The fourth alarm has no remembered kind of its own. It follows the first, a display alarm, so
  // that relation grows from one to two.
  EXPECT_EQ(trip.back()[Display].elements().size(), 2u);
}

TEST(EventPushReadBack, AnAudioAlarmOnADisplayOnlyPhoneComesBackAsAudio) {
  Dictionary record = meeting();
  record.set(Audio, Array{relativeAlarm(300)});
  RoundTrip trip(TestTransformer::make({{"alarmTypeIsDisplay", true}}, "Europe/Paris"), record);
  EXPECT_EQ(trip.phone[Display].elements().size(), 1u);
  // The alarm is moved to the phone's kind, not copied, or the phone would ring twice for it.
  EXPECT_FALSE(trip.phone.contains(Audio));
  EXPECT_EQ(trip.property(p::IsDisplayAlarm), Value(false));
  const Dictionary back = trip.back();
  EXPECT_EQ(back[Audio], Value(Array{relativeAlarm(300)}));
  // The same holds on the way back: the display relation has to go once the alarm is audio again.
  EXPECT_FALSE(back.contains(Display));
}

TEST(EventPushReadBack, DetachedOccurrencesHideFromThePhoneAndRealExceptionsStay) {
  Dictionary record = meeting();
  record.set(TavoxRelationship_Calendars_Event_Recurrences,
             Array{Dictionary{{TavoxAttribute_Calendars_Recurrence_Frequency, "daily"}}});
  record.set(TavoxAttribute_Calendars_Event_ExceptionDates, Array{date("2026-03-06 10:00", "Europe/Paris")});
  // Identifiers are listed out of date order, d1 on the 8th before d2 on the 4th, so the sorted
  // result below is not just the input order.
  record.set(TavoxRelationship_Calendars_Event_DetachedEvents, Array{"d1", "d2"});
  const auto detached = [](const char* day) {
    return Dictionary{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Event},
                      {TavoxAttribute_Calendars_Event_OriginalDate, date(day, "Europe/Paris")}};
  };
  // The detached events are registered because the record names them by identifier, and their
  // original dates have to be looked up.
  const auto t = TestTransformer::make(
      {}, "Europe/Paris", {{"ev", record}, {"d1", detached("2026-03-08 10:00")}, {"d2", detached("2026-03-04 10:00")}});
  RoundTrip trip(t, record);
  EXPECT_EQ(trip.phone[TavoxAttribute_Calendars_Event_ExceptionDates],
            Value(Array{date("2026-03-04 12:00"), date("2026-03-06 12:00"), date("2026-03-08 12:00")}))
      << "as days, in order";
  // The two sources are remembered apart. After merging, the phone's three dates look alike, and
  // only this split lets the 4th and 8th be taken out again.
  EXPECT_EQ(trip.property(p::MangledDetachDates).elements().size(), 2u);
  EXPECT_EQ(trip.property(p::MangledExDates).elements().size(), 1u);
  // The real exception also gets its time back: the phone held noon GMT on the 6th, and the engine
  // receives 10:00 in Paris.
  EXPECT_EQ(trip.back()[TavoxAttribute_Calendars_Event_ExceptionDates],
            Value(Array{date("2026-03-06 10:00", "Europe/Paris")}));
}

TEST(EventPushReadBack, TheRulesLastDayIsTheOneThePhoneShowsItsLastOccurrenceOn) {
  // In the Tokyo row the rule ends at 22:59:59 GMT, which is 23:59:59 in Paris on the 5th. Its
  // last occurrence, at 23:30 that evening, is 07:30 on the 6th in Tokyo, so the phone's last day
  // is the 6th. In the Kiritimati row noon GMT on the 5th is already 02:00 on the 6th locally, yet
  // an all-day rule must still end on the 5th.
  const struct {
    const char* zone;
    bool allDay;
    const char *start, *until, *phoneUntil;
  } cases[] = {
      // 23:30 in Paris is the next day in Tokyo; an all-day event's days are on no clock.
      {"Asia/Tokyo", false, "2026-03-02 23:30", "2026-03-05 22:59:59", "2026-03-06 12:00"},
      {"Pacific/Kiritimati", true, "2026-03-02 12:00", "2026-03-05 12:00", "2026-03-05 12:00"},
      {"Pacific/Pago_Pago", true, "2026-03-02 12:00", "2026-03-05 12:00", "2026-03-05 12:00"},
  };
  for (const auto& [zone, allDay, start, until, phoneUntil] : cases) {
    Dictionary record = meeting();
    record.set(TavoxAttribute_Calendars_Event_AllDay, allDay);
    // All-day dates are built in GMT because they stand for days, while timed ones keep the Paris
    // clock.
    record.set(TavoxAttribute_Calendars_Event_StartDate, date(start, allDay ? "GMT" : "Europe/Paris"));
    record.set(TavoxAttribute_Calendars_Event_EndDate,
               date(start, allDay ? "GMT" : "Europe/Paris").addingSeconds(3600));
    record.set(TavoxRelationship_Calendars_Event_Recurrences,
               Array{Dictionary{{TavoxAttribute_Calendars_Recurrence_Frequency, "daily"},
                                {TavoxAttribute_Calendars_Recurrence_Until, date(until)}}});
    RoundTrip trip(TestTransformer::make({}, zone), record);
    EXPECT_EQ(trip.phone[TavoxRelationship_Calendars_Event_Recurrences]
                  .elements()[0][TavoxAttribute_Calendars_Recurrence_Until],
              Value(date(phoneUntil)))
        << zone;
  }
}

TEST(EventPushReadBack, TimesGoOnThePhonesClockAndComeBackInTheEventsZone) {
  const Dictionary record = meeting();
  RoundTrip trip(TestTransformer::make({}, "America/New_York"), record);
  const CalendarDate start = *trip.phone[TavoxAttribute_Calendars_Event_StartDate].date();
  // 10:00 in Paris is 09:00 GMT and 04:00 in New York, which is still on winter time on 3 March.
  EXPECT_EQ(start.local(), (CivilTime{2026, 3, 3, 4, 0, 0}));
  // Tells the reading side which clock the phone's zoneless times are on. Without it 04:00 could
  // not be turned back into 10:00 in Paris.
  EXPECT_EQ(trip.property(p::EventTimeZoneWhenReadBack), Value(kit::zone("America/New_York")));
  // The phone gives back its wall-clock time, without zone.
  trip.phone.set(TavoxAttribute_Calendars_Event_StartDate, CalendarDate(start.local(), TimeZone::floating()));
  const CalendarDate back = *trip.back()[TavoxAttribute_Calendars_Event_StartDate].date();
  EXPECT_EQ(back, date("2026-03-03 10:00", "Europe/Paris"));
  // Checked separately, because two dates are equal when they are the same moment, whatever zone
  // they carry.
  EXPECT_EQ(back.timeZone(), kit::zone("Europe/Paris"));

  RoundTrip zoned(TestTransformer::make({{"supportsTZ", true}, {"hasTimeZone", true}}, "America/New_York"), record);
  EXPECT_EQ(zoned.phone[TavoxAttribute_Calendars_Event_StartDate].date()->timeZone(), kit::zone("Europe/Paris"));
  // A phone that keeps zones returns them with its times, so no zone needs to be remembered.
  EXPECT_FALSE(zoned.property(p::EventTimeZoneWhenReadBack).isPresent());

  const auto legacy = TestTransformer::make({}, "Europe/Paris");
  // Has to be switched on before the round trip is built, since the constructor already mangles.
  legacy->_setMotorolaLegacyCompatibility(true);
  RoundTrip gmt(legacy, record);
  // The wall clock is kept and labelled GMT, so the phone gets 10:00 GMT and not the true moment,
  // 09:00 GMT.
  EXPECT_EQ(gmt.phone[TavoxAttribute_Calendars_Event_StartDate], Value(date("2026-03-03 10:00")));
}

TEST(EventPushReadBack, AFloatingEventKeepsItsWallClock) {
  const Dictionary record = meeting("floating");
  RoundTrip trip(TestTransformer::make({}, "Asia/Tokyo"), record);
  EXPECT_EQ(trip.phone[TavoxAttribute_Calendars_Event_StartDate].date()->local(), (CivilTime{2026, 3, 3, 10, 0, 0}));
  // No conversion was made on the way out. A remembered zone would make the reading side shift a
  // time that belongs to no clock.
  EXPECT_FALSE(trip.property(p::EventTimeZoneWhenReadBack).isPresent());
  const CalendarDate back = *trip.back()[TavoxAttribute_Calendars_Event_StartDate].date();
  EXPECT_TRUE(back.timeZone().isFloating());
  EXPECT_EQ(back.local(), (CivilTime{2026, 3, 3, 10, 0, 0}));
}

TEST(EventPushReadBack, AStoredCompletionDateComesBackOnlyForTheSameDay) {
  const Dictionary task{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Task},
                        {TavoxAttribute_Calendars_Task_Status, "completed"},
                        {TavoxAttribute_Calendars_Task_CompletionDate, date("2026-03-02 12:00")}};
  const Dictionary options{{"completionDateIsDateOnly", true}};
  // The stored noon of 2 March survives when the phone reports midnight of the same day or no date
  // at all. A date on another day is a new completion and wins, and a reopened task loses its date
  // even though one is stored.
  const struct {
    Value phoneStatus, phoneCompletion, completion;
  } cases[] = {
      {"completed", date("2026-03-02 00:00"), date("2026-03-02 12:00")},
      {"completed", date("2026-03-05 00:00"), date("2026-03-05 00:00")},  // Completed again, later.
      {"needsaction", Value(), Value()},                                  // Reopened on the phone.
      {"completed", Value(), date("2026-03-02 12:00")},
  };
  for (const auto& [phoneStatus, phoneCompletion, completion] : cases) {
    RoundTrip trip(TestTransformer::make(options), task);
    trip.phone.set(TavoxAttribute_Calendars_Task_Status, phoneStatus);
    trip.phone.set(TavoxAttribute_Calendars_Task_CompletionDate, phoneCompletion);
    EXPECT_EQ(trip.back()[TavoxAttribute_Calendars_Task_CompletionDate], completion) << phoneCompletion.description();
  }
}

TEST(EventPushReadBack, ATaskCompletedOnThePhoneWithoutDateTakesItsDueDate) {
  const Dictionary task{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Task},
                        {TavoxAttribute_Calendars_Task_Status, "completed"},
                        {TavoxAttribute_Calendars_Task_DueDate, date("2026-03-04 12:00")}};
  // Read without stored properties, as a task with no earlier push to consult, so the completion
  // date can come from the task's own fields alone.
  records::GenericDataClass read(task, "t1", std::nullopt);
  TestTransformer::make({})->unmangleRecordAfterReadingFromDevice(read);
  EXPECT_EQ(read.mutableDictionary()[TavoxAttribute_Calendars_Task_CompletionDate], Value(date("2026-03-04 12:00")));
  EXPECT_EQ(read.mutableDictionary()[TavoxAttribute_Calendars_Task_DueDateIsDateOnly], Value(true));
}

// Undoes what formatting does for a phone without all-day events: Paris midnight to 23:59 becomes
// noon GMT on the 5th to noon GMT on the 6th, the end being exclusive again.
TEST(EventPushReadBack, AnEventFromMidnightTo2359IsAnAllDayEventThatWasMadeTimed) {
  const auto t = TestTransformer::make({{"hasAllDayEvents", false}, {"hasFakeAllDay", true}}, "Europe/Paris");
  const auto readBack = [&](const char* end) {
    Dictionary record = meeting();
    record.set(TavoxAttribute_Calendars_Event_StartDate, date("2009-03-05 00:00", "Europe/Paris"));
    record.set(TavoxAttribute_Calendars_Event_EndDate, date(end, "Europe/Paris"));
    records::GenericDataClass read(record, "ev", std::nullopt);
    t->unmangleRecordAfterReadingFromDevice(read);
    return read.mutableDictionary();
  };
  const Dictionary allDay = readBack("2009-03-05 23:59");
  EXPECT_EQ(allDay[TavoxAttribute_Calendars_Event_AllDay], Value(true));
  EXPECT_EQ(allDay[TavoxAttribute_Calendars_Event_StartDate], Value(date("2009-03-05 12:00")));
  EXPECT_EQ(allDay[TavoxAttribute_Calendars_Event_EndDate], Value(date("2009-03-06 12:00")));
  // One minute less and the event is an ordinary timed one. The attribute must then be absent, not
  // merely false.
  EXPECT_FALSE(readBack("2009-03-05 23:58").contains(TavoxAttribute_Calendars_Event_AllDay));
}

TEST(EventPushReadBack, AllDayEventsAreProtectedWhereThePhoneLosesTheirDays) {
  Dictionary engine = meeting();
  engine.set(TavoxAttribute_Calendars_Event_AllDay, true);
  Dictionary timed = meeting();
  records::GenericDataClass madeTimed(timed, "ev", std::nullopt);
  // RoundTrip cannot be used here, since it takes one dictionary as both record and original, and
  // this case needs a timed record with an all-day original.
  madeTimed.setOriginalRecord(engine);
  const auto t = TestTransformer::make({}, "Europe/Paris");
  t->mangleRecordBeforePushingToDevice(madeTimed);
  // Changes made on the phone are not to be taken over, as its timed version no longer says which
  // days the event covers.
  EXPECT_EQ(madeTimed.propertyForKey(p::NoModify), Value(true));

  testing::RuleParser parser;
  t->parser = &parser;
  for (const bool keepsAllDay : {true, false}) {
    parser.keepsAllDay = keepsAllDay;
    // A new record for each pass keeps a property set in the first from showing up in the second.
    records::GenericDataClass allDay(engine, "ev", std::nullopt);
    allDay.setOriginalRecord(engine);
    t->mangleRecordBeforePushingToDevice(allDay);
    // The event stays all-day this time, so the parser's answer decides: protected exactly when
    // the parser does not keep all-day events.
    EXPECT_EQ(allDay.propertyForKey(p::NoModify), Value(!keepsAllDay));
  }
}

}  // namespace
}  // namespace conduit::dataclasses
