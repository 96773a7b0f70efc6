/*
 * Checks how a KYVSyncCalendarList carries the engine's calendars through a sync and keeps them in
 * a property list file. The fixture is itself the list's host, so the list reaches the recording
 * session, the settings and the local copy through it, and a test arranges those fields and the
 * stored file before it calls prepared(). From there the tests push, pull, commit or ask for the
 * calendar of new events. They then compare what the session recorded with what the file holds.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "api/Schema.h"
#include "backend/synchro/dataclasses/calendars/KYVSyncCalendarList.h"
#include "backend/synchro/dataclasses/tests/CalendarFakes.h"
#include "kit/Fixtures.h"
#include "platform/Exception.h"
#include "platform/PropertyList.h"

namespace conduit::dataclasses {
namespace {

using List = KYVSyncCalendarList;

// Without a uid the key is left out altogether, not set to an empty value, so records built here
// compare equal to stored ones that never had it.
Dictionary calendar(std::string_view title, bool readOnly = false, std::optional<std::string> uid = std::nullopt) {
  Dictionary record{{TavoxRecordEntityNameKey, TavoxEntity_Calendars_Calendar},
                    {TavoxAttribute_Calendars_Calendar_Title, title},
                    {TavoxAttribute_Calendars_Calendar_ReadOnly, readOnly}};
  if (uid) record.set(List::UIDKey, *uid);
  return record;
}

class CalendarList : public ::testing::Test, public List::Host {
 protected:
  TavoxSession& syncSession() override { return session; }
  std::shared_ptr<TavoxRecordSnapshot> recordSnapShot() override { return session.snapshot; }
  const Dictionary* syncSettings() override { return &settings; }
  KYVLocalCopyDatastore& localCopyStore() override { return localCopy; }

  std::filesystem::path file() const { return folder / "CalendarsList"; }
  // Replaces the whole file, so a later call leaves nothing of an earlier list behind.
  void store(const Dictionary& calendars) {
    Error error;
    kit::writeText(file(), writePropertyList(calendars, error));
  }
  Dictionary stored() const {
    Error error;
    return readPropertyList(kit::readText(file()), error).entries();
  }
  // Each call stands for the start of another sync: a new list on the same file, sharing only the
  // fixture's state with the one before.
  std::unique_ptr<List> prepared() {
    auto list = std::make_unique<List>(file(), *this);
    list->prepareToPushCalendar();
    return list;
  }

  kit::TemporaryFolder folder;
  testing::RecordingSession session;
  testing::MapLocalCopy localCopy;
  Dictionary settings;
};

// No list was stored beforehand, and that is what calls for the reset. Even with pushAll set there
// is no calendar to push.
TEST_F(CalendarList, AFirstSyncResetsTheCalendarsAndPushesNothing) {
  session.pushAll = true;
  const auto list = prepared();
  ASSERT_EQ(session.resets.size(), 1u);
  EXPECT_EQ(session.resets[0], Names{TavoxEntity_Calendars_Calendar});
  list->pushCalendarsIfNeeded();
  EXPECT_TRUE(session.pushed.empty());
  list->commitChanges();
  EXPECT_TRUE(stored().empty());
}

TEST_F(CalendarList, TheEnginesChangesReachTheFileAndAreAccepted) {
  store({{"home", calendar("Home")}, {"old", calendar("Old")}});
  // One change of each type, plus a deletion of a calendar the list does not hold. That one must
  // be accepted like the others, and the accepted names keep the order of the changes.
  session.changes = {{TavoxChange::Type::Addition, "work", calendar("Work", true)},
                     {TavoxChange::Type::Modification, "home", calendar("House")},
                     {TavoxChange::Type::Deletion, "old", {}},
                     {TavoxChange::Type::Deletion, "never-seen", {}}};
  const auto list = prepared();
  EXPECT_TRUE(session.resets.empty());
  list->pullCalendars();
  list->commitChanges();
  EXPECT_EQ(session.accepted, (Names{"work", "home", "old", "never-seen"}));
  EXPECT_EQ(stored(), (Dictionary{{"home", calendar("House")}, {"work", calendar("Work", true)}}));
}

TEST_F(CalendarList, ASlowSyncPushesTheWholeListAndAResetEmptiesIt) {
  store({{"home", calendar("Home")}});
  // pushAll bears on the push and replaceAll on the pull, so "home" is still pushed before the
  // pull empties the list.
  session.pushAll = session.replaceAll = true;
  const auto list = prepared();
  list->pushCalendarsIfNeeded();
  ASSERT_EQ(session.pushed.size(), 1u);
  EXPECT_EQ(session.pushed[0].first, "home");
  list->pullCalendars();
  EXPECT_TRUE(list->calendars()->empty());
}

TEST_F(CalendarList, NewPhoneEventsGoToTheChosenCalendar) {
  const struct {
    const char* name;
    std::optional<std::string> setting;
    Dictionary inList;
    NameMap<Dictionary> inLocalCopy;
    // Compared as a prefix: for "fatherCalID:" only the first 12 characters of the chosen
    // identifier are checked, and what follows is left open.
    std::string identifier;
    Dictionary pushed;  // Without the uid, which every chosen calendar carries.
  } cases[] = {
      {"no setting", std::nullopt, {}, {}, "ID for dummy calendar", calendar("Phone Calendar")},
      {"unknown uid", "u1", {}, {}, "ID for dummy calendar", calendar("Phone Calendar")},
      {"listed uid", "u1", {{"cal-1", calendar("Work", false, "u1")}}, {}, "cal-1", calendar("Work")},
      {"same title", "u1", {{"cal-2", calendar("Work")}}, {{"u1", calendar("Work")}}, "cal-2", calendar("Work")},
      // A read-only calendar of that title cannot take them, and its record is left as it is.
      {"read-only title",
       "u1",
       {{"cal-3", calendar("Work", true)}},
       {{"u1", calendar("Work")}},
       "fatherCalID:",
       calendar("Work")},
  };
  // All cases share one fixture, so the file, the pushes, the settings and the local copy are each
  // set anew; a push left from the case before would break the count of one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.inList);
    session.pushed.clear();
    settings = c.setting ? Dictionary{{List::FatherCalendarKey, *c.setting}} : Dictionary();
    localCopy.calendars = c.inLocalCopy;
    const auto list = prepared();
    const Array relation = list->calendarRelationForNewEvents();
    ASSERT_EQ(relation.size(), 1u);
    EXPECT_EQ(relation[0].textValue().substr(0, c.identifier.size()), c.identifier);
    // The second call must give the same relation and push nothing more, which is why the pushes
    // are counted only after both calls.
    EXPECT_EQ(list->calendarRelationForNewEvents(), relation) << "chosen once per sync";
    ASSERT_EQ(session.pushed.size(), 1u);
    Dictionary pushed = session.pushed[0].second;
    // Taking the uid out here also readies the record for the next comparison, since the expected
    // records are written without it.
    EXPECT_EQ(pushed.remove(List::UIDKey), c.setting ? Value(*c.setting) : Value());
    EXPECT_EQ(pushed, c.pushed);
    EXPECT_EQ(localCopy.locks, 0);
    for (const auto& [identifier, record] : c.inList) {
      // The chosen calendar may have gained a uid, so it is skipped. Only the read-only case gets
      // past this line: "cal-3" was not chosen and must still be stored unchanged.
      if (identifier == relation[0].textValue()) continue;
      EXPECT_EQ(stored()[identifier], Value(record)) << identifier;
    }
  }
}

// A stored list names each calendar by its identifier; a record under none, or no record, is not one of ours.
TEST_F(CalendarList, WhatTheFileHoldsUnderNoIdentifierIsNoCalendar) {
  // The record under the empty identifier carries the very uid that the settings ask for. Were it
  // taken for a calendar it would be chosen, so getting the dummy one shows that it was passed
  // over.
  store({{"", calendar("Work", false, "u1")}, {"cal-1", "Work"}, {"cal-2", calendar("Home")}});
  settings = {{List::FatherCalendarKey, "u1"}};
  const auto list = prepared();
  EXPECT_EQ(list->calendarRelationForNewEvents(), Array{Value("ID for dummy calendar")});
  EXPECT_FALSE(list->calendarRecordForIdentifier("cal-1"));
  EXPECT_TRUE(list->calendarRecordForIdentifier("cal-2"));
  EXPECT_FALSE(stored().contains(""));
}

TEST_F(CalendarList, ACalendarFoundByTitleKeepsWhatTheEngineGaveIt) {
  Dictionary work = calendar("Work");
  // An extra key beside those the helper sets: the stored record must keep it and gain nothing but
  // the uid.
  work.set("color", "blue");
  store({{"cal-2", work}});
  settings = {{List::FatherCalendarKey, "u1"}};
  localCopy.calendars = {{"u1", calendar("Work")}};
  // The list is a temporary, gone by the end of this statement, and commitChanges is never called,
  // yet the file must already hold the uid.
  prepared()->calendarRelationForNewEvents();
  work.set(List::UIDKey, "u1");
  EXPECT_EQ(stored()["cal-2"], Value(work));
}

TEST_F(CalendarList, ARecordsCalendarComesFromTheListOrTheEngine) {
  store({{"home", calendar("Home", true)}});
  auto snapshot = std::make_shared<testing::MapSnapshot>(Records{{"work", calendar("Work")}});
  session.snapshot = snapshot;
  const auto list = prepared();
  // Wraps the calendars in an event's relationship, as a record from the phone's side would refer
  // to them, and passes the identifier pointer straight on.
  const auto of = [&](Array calendars, std::string* identifier) {
    records::GenericDataClass object(Dictionary(), "ev", std::nullopt);
    object.setOriginalRecord({{TavoxRelationship_Calendars_Event_Calendar, std::move(calendars)}});
    return list->calendarForRecord(object, identifier);
  };
  std::string identifier;
  EXPECT_EQ(of({"home"}, &identifier), calendar("Home", true));
  EXPECT_EQ(identifier, "home");
  EXPECT_EQ(of({"work"}, &identifier), calendar("Work"));
  // With the snapshot emptied, the engine can no longer supply "work", so the next lookup must be
  // answered from what the list kept.
  snapshot->records.clear();
  EXPECT_EQ(of({"work"}, &identifier), calendar("Work")) << "kept for the rest of the sync";
  identifier.clear();
  EXPECT_FALSE(of({}, &identifier));
  EXPECT_FALSE(of({"nowhere"}, &identifier));
  // The identifier is filled in even when no calendar is found for it, so a caller must judge by
  // the returned value.
  EXPECT_EQ(identifier, "nowhere");
}

TEST_F(CalendarList, RefreshEmptiesTheListOnce) {
  store({{"home", calendar("Home")}});
  const auto list = prepared();
  list->refresh();
  list->refresh();
  EXPECT_FALSE(std::filesystem::exists(file()));
  // Preparing a stored list asks for no reset, so the single one comes from the first refresh and
  // the second adds none.
  EXPECT_EQ(session.resets.size(), 1u);
  EXPECT_TRUE(list->calendars()->empty());
}

TEST_F(CalendarList, AListThatCannotBeWrittenFailsTheSyncAndTheNextOneStartsAfresh) {
  store({{"home", calendar("Home")}});
  const auto list = prepared();
  EXPECT_TRUE(session.resets.empty());
  // A folder in the file's place makes the write fail, whoever runs the test.
  std::filesystem::remove(file());
  // Creating "blocked" turns the list's own path into a folder that is not empty.
  std::filesystem::create_directories(file() / "blocked");
  try {
    list->commitChanges();
    ADD_FAILURE() << "nothing raised";
  } catch (const Exception& exception) {
    EXPECT_FALSE(exception.reason().empty());
  }
  // No reset had been asked for before the failed commit, so the one counted below shows that the
  // list starts over.
  prepared();
  EXPECT_EQ(session.resets.size(), 1u);
}

}  // namespace
}  // namespace conduit::dataclasses
