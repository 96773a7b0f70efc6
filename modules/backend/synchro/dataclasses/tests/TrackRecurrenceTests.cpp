/*
 * Runs a recurring-event tracker through the events a sync can bring and compares its state, the
 * queue it filled for the phone and what it told the engine. A table drives most of this: a setup
 * brings the tracker to a starting point, an event acts on it, and the result is compared right
 * after the event and again once the tracker was archived and read back. Further tests cover
 * inconsistent archives, dates, refused rules and crossing answers. FakeOwner plays the manager
 * and records its calls; Tracking's nextSync replaces the tracker object, so t.tracker must be
 * read again after it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "backend/support/SyncErrors.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/dataclasses/tests/TrackerFixture.h"
#include "platform/Exception.h"

namespace conduit::dataclasses::testing {
namespace {

// The order of the checks matters: deletion hides the rest, and a master on the phone hides the
// expansion counts. What is left reads as expanded, including a tracker that holds nothing yet and
// one whose master is queued but not acknowledged.
std::string stateOf(const TrackRecurrence& tracker) {
  if (tracker.isDeleted()) return "deleted";
  if (tracker.phoneIdentifierForRecurrent()) return tracker.isDirty() ? "master on phone, dirty" : "master on phone";
  return formatText("expanded: %d on phone, %d detached, %d pending%s", static_cast<int>(tracker.onPhone().size()),
                    static_cast<int>(tracker.detachedOnPhone().size()),
                    static_cast<int>(tracker.pendingPushes().size()), tracker.isDirty() ? ", dirty" : "");
}

// Counts the whole queue: the tracker's own pushes and also the entries without a delegate, such
// as deletions or a master sent with its rule.
std::string queueOf(const FakeOwner& owner) {
  return formatText("%d add, %d modify, %d delete", static_cast<int>(owner.keysOf("add").size()),
                    static_cast<int>(owner.keysOf("modify").size()), static_cast<int>(owner.keysOf("delete").size()));
}

Error syncError(int code) { return Error(KYVSyncErrorDomain, code); }

// The setups a transition starts from, each ended and stored as between two syncs.
void empty(Tracking&) {}

// FakeOwner holds no rules by default, so the master is expanded. Its window, 1 March to 29 March
// at midnight, takes the sessions of 3, 10, 17 and 24 March. The phone's answers number them in
// that order, so 10 March becomes Calendars:2.
void expanded(Tracking& t) {
  t.tracker->addOriginalObject(weeklyMaster("gym"));
  t.answer();
  t.nextSync();
}

// The flag has to be set before the master is added, since it decides between one master and an
// expansion. The master is queued without a delegate, so answer() would pass over it; answerMaster
// does the manager's part and makes the phone's key the tracker's identifier too.
void masterOnPhone(Tracking& t) {
  t.owner.holdsRules = true;
  t.tracker->addOriginalObject(weeklyMaster("gym"));
  t.answerMaster("Calendars:9");
  t.nextSync();
}

// An expanded event whose 10 March occurrence the user changed on the phone.
void withDetached(Tracking& t) {
  expanded(t);
  const std::string key = t.phoneKeyOf(occurrence(10));
  // Starting from the record the tracker computes leaves the summary as the only difference, and
  // that difference is what detaches the occurrence.
  Dictionary changed = t.tracker->phoneRecordForIdentifier(key);
  changed.set("summary", "Gym with Ann");
  t.tracker->deviceAddObject(fromPhone(key, changed));
  t.tracker->commit();
  // Empties the pushed list too, so a test starting from this setup sees only its own pushes.
  t.nextSync();
}

// With the summary "Gym" this is the record the tracker expects, so
// FakeOwner::phoneRecordWasModified finds no change; another summary makes it an edit. The day
// must be one the tracker has an identifier for.
Dictionary phoneVersion(Tracking& t, int day, std::string_view summary) {
  Dictionary record = t.tracker->phoneRecordForIdentifier(t.phoneKeyOf(occurrence(day)));
  record.set("summary", summary);
  return record;
}

// The weekly master with every session an hour later, 19:00 to 20:00.
std::shared_ptr<GenericDataClass> anHourLater(std::string_view identifier) {
  std::shared_ptr<GenericDataClass> master = weeklyMaster(identifier);
  master->mutableDictionary().set("startDate", parisTime(3, 3, 19));
  master->mutableDictionary().set("endDate", parisTime(3, 3, 20));
  return master;
}

// The weekly master as the engine holds it once its rule stops after three sessions.
Dictionary threeSessions() {
  // A count of 3 leaves 3, 10 and 17 March, so 24 March is no longer in the series.
  Dictionary series = weeklyMaster("gym")->mutableDictionary();
  Dictionary rule = *series["recurrences"].array()->at(0).dictionary();
  rule.set("count", 3);
  series.set("recurrences", Array{Value(std::move(rule))});
  return series;
}

// The runner calls from, empties the queue, calls act, compares state and queued, then calls
// check, and only then ends the sync. So queued counts only what act caused, and check can still
// read the owner's lists that nextSync clears.
struct Transition {
  const char* event;
  std::function<void(Tracking&)> from;
  std::function<void(Tracking&)> act;
  const char* state;   // Right after the event.
  const char* queued;  // What went to the phone's queue.
  // Compared only when the event did not leave the tracker deleted. Pushes still pending at the
  // end of the sync turn into the dirty flag, so "4 pending" becomes "0 pending, dirty".
  const char* stored;  // After the end of the sync and the archive.
  std::function<void(Tracking&)> check = [](Tracking&) {};
};

TEST(TrackRecurrence, GoesThroughEveryTransitionAcrossItsArchive) {
  const Transition transitions[] = {
      {"engine adds, the phone holds the rule", empty,
       [](Tracking& t) {
         t.owner.holdsRules = true;
         t.tracker->addOriginalObject(weeklyMaster("gym"));
       },
       "expanded: 0 on phone, 0 detached, 0 pending", "1 add, 0 modify, 0 delete",
       "expanded: 0 on phone, 0 detached, 0 pending",
       [](Tracking& t) {
         // The phone expands the rule itself, so one master goes out under the tracker's
         // identifier. With no delegate, the answer is the manager's business and not the
         // tracker's, which is why nothing is pending and nothing has been accepted yet.
         EXPECT_EQ(t.owner.queue[0].key, "gym");
         EXPECT_EQ(t.owner.queue[0].delegate, nullptr);
         EXPECT_TRUE(t.owner.session.accepted.empty());
       }},
      {"engine adds, the phone holds no rule", empty,
       [](Tracking& t) { t.tracker->addOriginalObject(weeklyMaster("gym")); },
       "expanded: 0 on phone, 0 detached, 4 pending", "4 add, 0 modify, 0 delete",
       "expanded: 0 on phone, 0 detached, 0 pending, dirty",
       [](Tracking& t) {
         // Until the phone answers, the additions go under temporary keys. These must differ,
         // because an answer names only such a key and the tracker has to find the occurrence from
         // it.
         const Names keys = t.owner.keysOf("add");
         EXPECT_EQ(NameSet(keys.begin(), keys.end()).size(), 4u);
         for (const FakeOwner::Queued& queued : t.owner.queue) {
           EXPECT_EQ(queued.delegate, t.tracker.get());
           EXPECT_FALSE(queued.record.contains("recurrences"));
         }
         // Entry 1 is the second session: a week after 3 March, with the master's local time of
         // 18:00 to 19:00.
         EXPECT_EQ(t.owner.queue[1].record["startDate"], Value(parisTime(3, 10, 18)));
         EXPECT_EQ(t.owner.queue[1].record["endDate"], Value(parisTime(3, 10, 19)));
         // An expanded master is accepted towards the engine at once, without waiting for the four
         // answers.
         EXPECT_TRUE(contains(t.owner.session.accepted, "gym"));
         // FakeOwner::prepareForPhone sets this property, so the object the tracker keeps has been
         // through that preparation.
         EXPECT_EQ(t.tracker->originalObject()->propertyForKey("TimeZone"), Value("Europe/Paris"));
       }},
      {"the phone acknowledges the master",
       [](Tracking& t) {
         // This setup stops short of nextSync, so the acknowledgement arrives in the same sync
         // that queued the master. The runner empties the queue, so the addition is not counted.
         t.owner.holdsRules = true;
         t.tracker->addOriginalObject(weeklyMaster("gym"));
       },
       [](Tracking& t) { t.answerMaster("Calendars:9"); }, "master on phone", "0 add, 0 modify, 0 delete",
       "master on phone", [](Tracking& t) { EXPECT_EQ(t.tracker->allPhonesId(), Names{"Calendars:9"}); }},
      {"a single event on the phone becomes recurring, the phone holds the rule", empty,
       [](Tracking& t) {
         t.owner.holdsRules = true;
         // The phone already knows the event by this key, so gaining a rule is one modification
         // and no addition.
         t.tracker->setPhoneIdentifierForRecurrent("Calendars:7");
         t.tracker->modifyOriginalObject(weeklyMaster("Calendars:7"));
       },
       "master on phone", "0 add, 1 modify, 0 delete", "master on phone"},
      {"a single event on the phone becomes recurring, the phone holds no rule", empty,
       [](Tracking& t) {
         t.tracker->setPhoneIdentifierForRecurrent("Calendars:7");
         t.tracker->modifyOriginalObject(weeklyMaster("Calendars:7"));
       },
       "expanded: 0 on phone, 0 detached, 4 pending", "4 add, 0 modify, 1 delete",
       "expanded: 0 on phone, 0 detached, 0 pending, dirty",
       [](Tracking& t) {
         // One event cannot stand for four sessions, so it is deleted and four additions replace
         // it. Its phone key goes with it, and the tracker takes an identifier of its own, under
         // which the owner must be able to find it.
         EXPECT_EQ(t.owner.keysOf("delete"), Names{"Calendars:7"});
         EXPECT_EQ(t.tracker->identifier().rfind("recurrent:", 0), 0u);
         EXPECT_TRUE(t.owner.registry.contains(t.tracker->identifier()));
       }},
      {"engine modifies, the phone holds the rule", masterOnPhone,
       [](Tracking& t) { t.tracker->modifyOriginalObject(weeklyMaster("Calendars:9", "Gym late")); }, "master on phone",
       "0 add, 1 modify, 0 delete", "master on phone",
       [](Tracking& t) { EXPECT_EQ(t.owner.queue[0].key, "Calendars:9"); }},
      {"engine modifies, the phone cannot hold the rule any more", masterOnPhone,
       [](Tracking& t) {
         t.owner.holdsRules = false;
         t.tracker->modifyOriginalObject(weeklyMaster("Calendars:9"));
       },
       "expanded: 0 on phone, 0 detached, 4 pending", "4 add, 0 modify, 1 delete",
       "expanded: 0 on phone, 0 detached, 0 pending, dirty",
       [](Tracking& t) {
         EXPECT_EQ(t.owner.keysOf("delete"), Names{"Calendars:9"});
         // The engine's change came in under Calendars:9, a key that the deletion ends. The
         // acceptance therefore pairs the old identifier with the new one, and
         // sentIdentifierChanged reports the new one as well.
         ASSERT_EQ(t.owner.accepted.size(), 1u);
         EXPECT_EQ(t.owner.accepted[0].first, "Calendars:9");
         EXPECT_EQ(t.owner.accepted[0].second, t.tracker->identifier());
         EXPECT_EQ(t.owner.remapped, Names{t.tracker->identifier()});
       }},
      {"engine modifies, the phone can now hold the rule", expanded,
       [](Tracking& t) {
         t.owner.holdsRules = true;
         t.tracker->modifyOriginalObject(weeklyMaster("gym"));
       },
       "expanded: 0 on phone, 0 detached, 0 pending", "1 add, 0 modify, 4 delete",
       "expanded: 0 on phone, 0 detached, 0 pending",
       [](Tracking& t) {
         // The occurrences are given up as soon as their deletions are queued, without waiting for
         // the phone, so no old identifier stays beside the master that replaces them.
         EXPECT_EQ(t.owner.keysOf("add"), Names{"gym"});
         EXPECT_TRUE(t.tracker->allPhonesId().empty());
       }},
      {"engine modifies, still not holdable", expanded,
       [](Tracking& t) { t.tracker->modifyOriginalObject(weeklyMaster("gym", "Gym late")); },
       "expanded: 4 on phone, 0 detached, 4 pending", "0 add, 4 modify, 0 delete",
       "expanded: 4 on phone, 0 detached, 0 pending, dirty",
       [](Tracking& t) {
         // Occurrences the phone holds are modified under their keys and still count as on the
         // phone while the push is pending, hence 4 and 4. The identifier does not change, so the
         // acceptance has gym on both sides.
         ASSERT_EQ(t.owner.accepted.size(), 1u);
         EXPECT_EQ(t.owner.accepted[0], std::make_pair(std::string("gym"), std::string("gym")));
         EXPECT_EQ(t.owner.queue[0].record["summary"], Value("Gym late"));
       }},
      {"engine moves an expanded event an hour later", expanded,
       [](Tracking& t) { t.tracker->modifyOriginalObject(anHourLater("gym")); },
       "expanded: 4 on phone, 0 detached, 4 pending", "0 add, 4 modify, 0 delete",
       "expanded: 4 on phone, 0 detached, 0 pending, dirty",
       [](Tracking& t) {
         // Each session keeps the phone object it had, in the order the phone first answered them.
         for (int week = 0; week < 4; ++week) {
           // Week 2, for example, is 17 March at 19:00 and must still be Calendars:3, the object
           // that stood for 18:00 that day. No new start equals an old one, so matching by exact
           // date would give four deletions and four additions.
           const CalendarDate later = parisTime(3, 3 + 7 * week, 19);
           EXPECT_EQ(t.phoneKeyOf(CALDate::fromCalendarDate(later)), "Calendars:" + std::to_string(week + 1));
           EXPECT_EQ(t.owner.queue.at(week).record["startDate"], Value(later));
         }
       }},
      {"engine adds an exception date", expanded,
       [](Tracking& t) { t.tracker->modifyOriginalObject(weeklyMaster("gym", "Gym", Array{parisTime(3, 17, 18)})); },
       "expanded: 3 on phone, 0 detached, 3 pending", "0 add, 3 modify, 1 delete",
       "expanded: 3 on phone, 0 detached, 0 pending, dirty"},
      {"engine deletes an expanded event", expanded, [](Tracking& t) { t.tracker->deleteAndAccept(); }, "deleted",
       "0 add, 0 modify, 4 delete", "expanded: 0 on phone, 0 detached, 0 pending",
       [](Tracking& t) {
         EXPECT_EQ(t.owner.accepted, (std::vector<std::pair<std::string, std::string>>{{"gym", ""}}));
       }},
      {"engine event stops recurring", expanded, [](Tracking& t) { t.tracker->makeNonRecurrent(); }, "deleted",
       "0 add, 0 modify, 4 delete", "expanded: 0 on phone, 0 detached, 0 pending"},
      {"the phone acknowledges some additions", empty,
       [](Tracking& t) {
         t.tracker->addOriginalObject(weeklyMaster("gym"));
         // Only 3 and 10 March get an identifier. The end of the sync turns the two unanswered
         // pushes into the dirty flag, and the next push sends the whole expansion again: two
         // modifications for the known keys, two additions for the rest.
         t.answer(2);
         t.nextSync();
         t.tracker->pushOnPhoneIfDirty();
       },
       "expanded: 2 on phone, 0 detached, 4 pending", "2 add, 2 modify, 0 delete",
       "expanded: 2 on phone, 0 detached, 0 pending, dirty"},
      {"the phone refuses occurrences", empty,
       [](Tracking& t) {
         t.tracker->addOriginalObject(weeklyMaster("gym"));
         const Names keys = t.owner.keysOf("add");
         // Both refusals leave their occurrence pending, so the end of the sync marks the tracker
         // dirty. They differ in reporting: the error with code 9000 reaches reportNonFatal, the
         // one with 5000 does not.
         t.tracker->phoneRefusedChangeForIdentifier(keys[0], syncError(5000));
         t.tracker->phoneRefusedChangeForIdentifier(keys[1], syncError(9000));
         t.tracker->phoneAcceptedAdditionForIdentifier(keys[2], "Calendars:3");
         t.tracker->phoneAcceptedAdditionForIdentifier(keys[3], "Calendars:4");
       },
       "expanded: 2 on phone, 0 detached, 2 pending", "4 add, 0 modify, 0 delete",
       "expanded: 2 on phone, 0 detached, 0 pending, dirty",
       [](Tracking& t) {
         ASSERT_EQ(t.owner.warnings.size(), 1u);
         EXPECT_TRUE(isSyncErrorMatchingCode(t.owner.warnings[0], 9000));
       }},
      {"the phone changes the master, twice", masterOnPhone,
       [](Tracking& t) {
         Dictionary record = t.tracker->phoneRecordForIdentifier("Calendars:9");
         record.set("summary", "Gym moved");
         t.tracker->deviceAddObject(fromPhone("Calendars:9", record));
         // A change of the master is held until commit, so two changes in one sync reach the
         // engine as one push with the last content.
         EXPECT_TRUE(t.owner.pushed.empty());
         record.set("summary", "Gym moved again");
         t.tracker->deviceAddObject(fromPhone("Calendars:9", record));
         t.tracker->commit();
       },
       "master on phone", "0 add, 0 modify, 0 delete", "master on phone",
       [](Tracking& t) {
         ASSERT_EQ(t.owner.pushed.size(), 1u);
         EXPECT_EQ(t.owner.pushed[0]["summary"], Value("Gym moved again"));
       }},
      {"the phone deletes the master", masterOnPhone, [](Tracking& t) { t.tracker->deviceDeleteForKey("Calendars:9"); },
       "deleted", "0 add, 0 modify, 0 delete", "master on phone",
       [](Tracking& t) {
         // The setup made the phone's key the tracker's identifier, so the engine's deletion and
         // the removal from the manager's registry both carry Calendars:9.
         EXPECT_EQ(t.owner.session.deleted, Names{"Calendars:9"});
         EXPECT_EQ(t.owner.removed, Names{"Calendars:9"});
       }},
      {"the phone changes an occurrence", expanded,
       [](Tracking& t) {
         const std::string key = t.phoneKeyOf(occurrence(10));
         t.tracker->deviceAddObject(fromPhone(key, phoneVersion(t, 10, "Gym with Ann")));
         // The occurrence is detached as soon as the changed record arrives, before commit, and
         // keeps its phone key.
         EXPECT_TRUE(t.tracker->isPhoneIDDetached(key));
         t.tracker->commit();
       },
       "expanded: 3 on phone, 1 detached, 0 pending", "0 add, 0 modify, 0 delete",
       "expanded: 3 on phone, 1 detached, 0 pending",
       [](Tracking& t) {
         ASSERT_EQ(t.owner.pushed.size(), 1u);
         const Dictionary& detached = t.owner.pushed[0];
         EXPECT_EQ(detached["summary"], Value("Gym with Ann"));
         // A detached event names its series and the start it replaces, which ties it to one
         // session. The calendar has to come from the master's original record, since weeklyMaster
         // puts it there and not in the main attributes.
         EXPECT_EQ(detached["mainEvent"], Value(Array{"gym"}));
         EXPECT_EQ(detached["originalDate"], Value(parisTime(3, 10, 18)));
         EXPECT_EQ(detached["calendar"], Value(Array{"work"}));
       }},
      {"the phone sends an unchanged occurrence", expanded,
       [](Tracking& t) {
         t.tracker->deviceAddObject(fromPhone(t.phoneKeyOf(occurrence(10)), phoneVersion(t, 10, "Gym")));
         t.tracker->commit();
       },
       "expanded: 4 on phone, 0 detached, 0 pending", "0 add, 0 modify, 0 delete",
       "expanded: 4 on phone, 0 detached, 0 pending", [](Tracking& t) { EXPECT_TRUE(t.owner.pushed.empty()); }},
      {"the phone makes an occurrence recurring", expanded,
       [](Tracking& t) {
         const std::string key = t.phoneKeyOf(occurrence(10));
         Dictionary record = phoneVersion(t, 10, "Gym");
         // A rule makes the occurrence a series of its own. The tracker hands the record to
         // routeDeviceObject, gives up the key, and excepts the date from the old series so that
         // 10 March does not appear twice.
         record.set("recurrences", Array{Dictionary{{"entity", "Recurrence"}, {"frequency", "daily"}}});
         t.tracker->deviceAddObject(fromPhone(key, record));
         EXPECT_EQ(t.owner.routed, Names{key});
         EXPECT_FALSE(t.tracker->handlePhoneRecordWithIdentifier(key));
         t.tracker->commit();
       },
       "expanded: 3 on phone, 0 detached, 0 pending", "0 add, 0 modify, 0 delete",
       "expanded: 3 on phone, 0 detached, 0 pending",
       [](Tracking& t) {
         ASSERT_EQ(t.owner.pushed.size(), 1u);
         EXPECT_EQ(t.owner.pushed[0]["exceptionDates"], Value(Array{parisTime(3, 10, 18)}));
       }},
      {"the phone deletes an occurrence", expanded,
       [](Tracking& t) {
         t.tracker->deviceDeleteForKey(t.phoneKeyOf(occurrence(10)));
         t.tracker->commit();
       },
       "expanded: 3 on phone, 0 detached, 0 pending", "0 add, 0 modify, 0 delete",
       "expanded: 3 on phone, 0 detached, 0 pending",
       [](Tracking& t) {
         // For the engine, deleting one occurrence is a change of the series, an exception date at
         // the occurrence's start, and not the deletion of a record.
         EXPECT_TRUE(t.owner.session.deleted.empty());
         ASSERT_EQ(t.owner.pushed.size(), 1u);
         EXPECT_EQ(t.owner.pushed[0]["exceptionDates"], Value(Array{parisTime(3, 10, 18)}));
       }},
      {"the phone deletes an occurrence the computer's change took from the series, and one it kept", expanded,
       [](Tracking& t) {
         // The engine's series now ends on 17 March. Deleting 24 March needs no exception, because
         // the series no longer has that date, while deleting 10 March does. Both leave the
         // phone's set, so two remain.
         t.owner.engineSeries = threeSessions();
         t.tracker->deviceDeleteForKey(t.phoneKeyOf(occurrence(24)));
         t.tracker->deviceDeleteForKey(t.phoneKeyOf(occurrence(10)));
         t.tracker->commit();
       },
       "expanded: 2 on phone, 0 detached, 0 pending", "0 add, 0 modify, 0 delete",
       "expanded: 2 on phone, 0 detached, 0 pending",
       [](Tracking& t) {
         ASSERT_EQ(t.owner.pushed.size(), 1u);
         EXPECT_EQ(t.owner.pushed[0]["exceptionDates"], Value(Array{parisTime(3, 10, 18)}));
       }},
      {"the phone deletes a detached event", withDetached,
       [](Tracking& t) {
         // The key is read first, because after the deletion no identifier leads to 10 March. The
         // detached event is a record of its own, so it is deleted under this key, and the series
         // also gets the exception, or the plain session would come back on that date.
         const std::string key = t.phoneKeyOf(occurrence(10));
         t.tracker->deviceDeleteForKey(key);
         EXPECT_EQ(t.owner.session.deleted, Names{key});
         t.tracker->commit();
       },
       "expanded: 3 on phone, 0 detached, 0 pending", "0 add, 0 modify, 0 delete",
       "expanded: 3 on phone, 0 detached, 0 pending",
       [](Tracking& t) { EXPECT_EQ(t.owner.pushed.at(0)["exceptionDates"], Value(Array{parisTime(3, 10, 18)})); }},
      {"slow sync: the phone sends two of three occurrences and not its detached event", withDetached,
       [](Tracking& t) {
         // In a slow sync, an occurrence the phone did not send by commit counts as deleted. The
         // phone held 3, 17 and 24 March and the detached 10 March; it sends two of them, so 24
         // and 10 March become exceptions.
         t.tracker->setSlowSync();
         for (int day : {3, 17})
           t.tracker->deviceAddObject(fromPhone(t.phoneKeyOf(occurrence(day)), phoneVersion(t, day, "Gym")));
         t.tracker->commit();
       },
       "expanded: 2 on phone, 0 detached, 0 pending", "0 add, 0 modify, 0 delete",
       "expanded: 2 on phone, 0 detached, 0 pending",
       [](Tracking& t) {
         ASSERT_EQ(t.owner.pushed.size(), 1u);
         EXPECT_EQ(t.owner.pushed[0]["exceptionDates"], Value(Array{parisTime(3, 24, 18), parisTime(3, 10, 18)}));
         // Unlike an explicit deletion of the detached event, its absence from a slow sync is not
         // recorded in the session as a deletion.
         EXPECT_TRUE(t.owner.session.deleted.empty());
       }},
      {"slow sync in which the phone does not send the master it holds", masterOnPhone,
       [](Tracking& t) {
         // Absence does not count against a master: the tracker stays as it was and nothing goes
         // to the engine.
         t.tracker->setSlowSync();
         t.tracker->commit();
       },
       "master on phone", "0 add, 0 modify, 0 delete", "master on phone",
       [](Tracking& t) { EXPECT_TRUE(t.owner.pushed.empty()); }},
      {"the window moves a week forward", expanded,
       [](Tracking& t) {
         // The new window takes 10, 17, 24 and 31 March. So 3 March is deleted, 31 March is added
         // and the three sessions in both windows are modified. 31 March has no phone identifier
         // until it is answered, hence 3 on phone with 4 pending.
         t.owner.range =
             CALTimeRange(CALDate::fromCalendarDate(parisTime(3, 8, 0)), CALDate::fromCalendarDate(parisTime(4, 5, 0)));
         t.tracker->markAsDirtyIfExpanded();
         EXPECT_TRUE(t.tracker->isDirty());
         t.tracker->pushOnPhoneIfDirty();
       },
       "expanded: 3 on phone, 0 detached, 4 pending", "1 add, 3 modify, 1 delete",
       "expanded: 3 on phone, 0 detached, 0 pending, dirty"},
      {"the sync ends with pushes unanswered", empty,
       [](Tracking& t) {
         t.tracker->addOriginalObject(weeklyMaster("gym"));
         // The runner's nextSync ends the sync a second time, and the dirty flag has to survive
         // that although nothing is pending any more.
         t.tracker->endOfSync();
       },
       "expanded: 0 on phone, 0 detached, 0 pending, dirty", "4 add, 0 modify, 0 delete",
       "expanded: 0 on phone, 0 detached, 0 pending, dirty"},
  };
  for (const Transition& transition : transitions) {
    SCOPED_TRACE(transition.event);
    Tracking t;
    transition.from(t);
    t.owner.queue.clear();
    transition.act(t);
    EXPECT_EQ(stateOf(*t.tracker), transition.state);
    EXPECT_EQ(queueOf(t.owner), transition.queued);
    transition.check(t);
    // Read before nextSync, which replaces the tracker with the copy read from the archive; a
    // tracker read back starts as not deleted.
    const bool deleted = t.tracker->isDeleted();
    t.nextSync();
    // The deletion flag is for the manager within one sync; it drops such a tracker before storing.
    if (!deleted) {
      EXPECT_EQ(stateOf(*t.tracker), transition.stored);
    }
  }
}

TEST(TrackRecurrence, ComputesTheOccurrenceThePhoneShouldHold) {
  Tracking t;
  auto master = weeklyMaster("gym");
  // Makes the sessions 90 minutes long, so the computed end shows that the length comes from the
  // master.
  master->mutableDictionary().set("endDate", parisTime(3, 3, 19, 30));
  t.tracker->addOriginalObject(master);
  t.answer();
  const Dictionary record = t.tracker->phoneRecordForIdentifier(t.phoneKeyOf(occurrence(17)));
  EXPECT_EQ(record["startDate"], Value(parisTime(3, 17, 18)));
  EXPECT_EQ(record["endDate"], Value(parisTime(3, 17, 19, 30)));
  EXPECT_FALSE(record.contains("recurrences"));
  // An identifier the tracker does not hold throws instead of giving an empty answer, so callers
  // may ask only about keys it knows.
  EXPECT_THROW(t.tracker->phoneRecordForIdentifier("Calendars:77"), Exception);
  EXPECT_THROW(t.tracker->isPhoneIDDetached("Calendars:77"), Exception);
}

// Each date belongs in one set and needs an identifier; reading drops what breaks this. With 17
// and 24 March on the phone but an identifier for 17 March only, 24 March goes and the tracker
// turns dirty, so a later push can create it again. Where the phone holds the master there is no
// expansion to restore, and the flag stays off.
TEST(TrackRecurrence, RepairsWhatItReadsBack) {
  const Value day10 = occurrence(10).toValue(), day17 = occurrence(17).toValue(), day24 = occurrence(24).toValue();
  const Value gym = weeklyMaster("gym")->toValue();
  const struct {
    const char* why;
    Dictionary archive;
    const char* state;
    Names identifiers;
  } cases[] = {
      {"a date both on the phone and detached stays on the phone",
       {{"onPhone", Array{day10, day17}},
        {"detached", Array{day10}},
        {"phonesId", Dictionary{{"a", day10}, {"b", day17}}}},
       "expanded: 2 on phone, 0 detached, 0 pending",
       {"a", "b"}},
      {"an identifier of a date in neither set goes",
       {{"onPhone", Array{day17}}, {"phonesId", Dictionary{{"a", day10}, {"b", day17}}}},
       "expanded: 1 on phone, 0 detached, 0 pending",
       {"b"}},
      {"nothing stored is an empty expansion", {}, "expanded: 0 on phone, 0 detached, 0 pending", {}},
      {"a date without identifier goes, and the expansion is pushed again",
       {{"onPhone", Array{day17, day24}}, {"phonesId", Dictionary{{"b", day17}}}, {"originalObject", gym}},
       "expanded: 1 on phone, 0 detached, 0 pending, dirty",
       {"b"}},
      {"a date without identifier beside the master the phone holds leaves the master alone",
       {{"phoneIdentifierForRecurrent", "Calendars:9"}, {"onPhone", Array{day17}}, {"originalObject", gym}},
       "master on phone",
       {"Calendars:9"}},
      {"of two identifiers on one date the last wins",
       {{"onPhone", Array{day17}}, {"phonesId", Dictionary{{"a", day17}, {"b", day17}}}},
       "expanded: 1 on phone, 0 detached, 0 pending",
       {"b"}},
      {"an identifier whose date does not read goes",
       {{"onPhone", Array{day17}}, {"phonesId", Dictionary{{"a", "tomorrow"}, {"b", day17}}}},
       "expanded: 1 on phone, 0 detached, 0 pending",
       {"b"}},
      {"the master's identifier and the dirty flag come back",
       {{"phoneIdentifierForRecurrent", "Calendars:9"}, {"dirty", true}},
       "master on phone, dirty",
       {"Calendars:9"}},
  };
  for (const auto& [why, archive, state, identifiers] : cases) {
    SCOPED_TRACE(why);
    Dictionary stored = archive;
    stored.set(ArchiveClassKey, "TrackRecurrence");
    stored.set("recordIdentifier", "gym");
    // No manager is attached: the repair happens while reading, and the state can be read without
    // an owner.
    const std::shared_ptr<TrackRecurrence> tracker = TrackRecurrence::fromValue(stored);
    ASSERT_TRUE(tracker);
    EXPECT_EQ(stateOf(*tracker), state);
    EXPECT_EQ(tracker->allPhonesId(), identifiers);
    EXPECT_EQ(tracker->identifier(), "gym");
    EXPECT_FALSE(tracker->isDeleted());
  }
  // An archive of another class gives a null pointer, not an empty tracker.
  EXPECT_FALSE(TrackRecurrence::fromValue(Dictionary{{ArchiveClassKey, "GenericDataClass"}}));
}

// A stored tracker whose event is missing, unreadable or no event at all stands for nothing: it neither expands nor
// takes the phone's records, which then reach the engine as they are.
TEST(TrackRecurrence, AnArchiveWithoutItsEventStandsForNothing) {
  // The contact carries a rule on purpose: having recurrences is not enough to make it the
  // tracker's event.
  auto contact = std::make_shared<GenericDataClass>(
      Dictionary{{"entity", "Contact"}, {"recurrences", Array{Dictionary{{"frequency", "weekly"}}}}}, "gym",
      std::nullopt);
  const struct {
    const char* why;
    Value originalObject;
  } cases[] = {
      {"no event", Value()},
      {"an event that does not read", Dictionary{{ArchiveClassKey, "GenericDataClass"}}},
      {"a contact", contact->toValue()},
  };
  for (const auto& [why, originalObject] : cases) {
    SCOPED_TRACE(why);
    // Being dirty and holding an identifier would normally lead the tracker to push and to claim
    // the record, so only the lack of an event can stop it here.
    Dictionary stored{{ArchiveClassKey, "TrackRecurrence"},
                      {"recordIdentifier", "gym"},
                      {"dirty", true},
                      {"onPhone", Array{occurrence(10).toValue()}},
                      {"phonesId", Dictionary{{"Calendars:4", occurrence(10).toValue()}}}};
    if (originalObject.isPresent()) stored.set("originalObject", originalObject);
    const std::shared_ptr<TrackRecurrence> tracker = TrackRecurrence::fromValue(stored);
    ASSERT_TRUE(tracker);
    FakeOwner owner;
    // fromValue gives a tracker without a manager, so it has to be supplied before the push.
    tracker->setCalendarManager(owner);
    EXPECT_FALSE(tracker->hasMainEvent());
    tracker->pushOnPhoneIfDirty();
    EXPECT_TRUE(owner.queue.empty());
    EXPECT_FALSE(tracker->handlePhoneRecordWithIdentifier("Calendars:4"));
  }
}

TEST(TrackRecurrenceDeathTest, TakesItsManagerOnce) {
  Tracking t;
  // The Tracking constructor already gave the tracker its manager, so a second call ends the
  // process. nextSync may make this call because its tracker has just been read from the archive.
  EXPECT_DEATH(t.tracker->setCalendarManager(t.owner), "");
}

// An all-day series that the phone got as timed events east of GMT: its occurrences are Tokyo midnights, which are
// the day before in GMT. The exception date is the occurrence's own day, at 12:00 GMT.
TEST(TrackRecurrence, ExceptsTheOwnDayOfAnAllDayOccurrenceMadeTimed) {
  const TimeZone tokyo = *TimeZone::named("Asia/Tokyo");
  Tracking t;
  t.owner.range = CALTimeRange(CALDate::fromCalendarDate(CalendarDate(CivilTime{2026, 3, 1}, tokyo)),
                               CALDate::fromCalendarDate(CalendarDate(CivilTime{2026, 3, 29}, tokyo)));
  const Dictionary rule{{"entity", "Recurrence"}, {"frequency", "weekly"}, {"interval", 1}};
  const Dictionary timed{{"entity", "Event"},
                         {"summary", "Holiday"},
                         {"startDate", CalendarDate(CivilTime{2026, 3, 3}, tokyo)},
                         {"endDate", CalendarDate(CivilTime{2026, 3, 4}, tokyo)}};
  // The original record keeps the all-day form, while the main attributes hold the timed one that
  // is expanded. The exception has to follow the original's form.
  Dictionary original = timed;
  original.set("allDay", true);
  original.set("startDate", calcore::allDayDateWithYear(2026, 3, 3));
  original.set("recurrences", Names{"h1"});
  auto master = std::make_shared<GenericDataClass>();
  master->setOriginalRecord(original);
  master->setMasterIdentifier("holiday");
  master->setMainAttributes(timed);
  master->addValue(rule, "recurrences", ":Recurrence:weekly", "h1");
  t.tracker->addOriginalObject(master);
  t.answer();
  // This occurrence starts at 15:00 GMT on 9 March. Taking the day from GMT would except 9 March,
  // where the series has nothing; the Tokyo day gives 10 March.
  t.tracker->deviceDeleteForKey(t.phoneKeyOf(CALDate::fromCalendarDate(CalendarDate(CivilTime{2026, 3, 10}, tokyo))));
  t.tracker->commit();
  ASSERT_EQ(t.owner.pushed.size(), 1u);
  EXPECT_EQ(t.owner.pushed[0]["exceptionDates"], Value(Array{calcore::allDayDateWithYear(2026, 3, 10)}));
}

TEST(TrackRecurrence, KeepsOnGoingWhereTheEngineAndThePhoneCross) {
  // The engine deleted the detached event of 10 March, so the expansion brings the occurrence back; the phone may
  // answer the addition before the deletion. The date then stays on the phone.
  Tracking t;
  withDetached(t);
  // Read now, while a single identifier leads to 10 March; once the addition is answered, the
  // detached event and the new occurrence share that date.
  const std::string detachedKey = t.phoneKeyOf(occurrence(10));
  t.tracker->computeExplodedEventsAndExpand(true);
  ASSERT_EQ(queueOf(t.owner), "1 add, 3 modify, 0 delete");
  const std::string temporary = t.owner.keysOf("add").at(0);
  t.tracker->phoneAcceptedAdditionForIdentifier(temporary, "Calendars:50");
  // This may remove only the old identifier and the detached mark. Removing the date as well would
  // lose the occurrence that Calendars:50 now stands for.
  t.tracker->engineDeletesDetachedEventForPhoneKey(detachedKey);
  EXPECT_TRUE(t.tracker->onPhone().contains(occurrence(10)));
  EXPECT_TRUE(t.tracker->detachedOnPhone().empty());
  EXPECT_FALSE(t.tracker->isPhoneIDDetached("Calendars:50"));

  // A record sent and then deleted in one full send leaves the slow-sync set, so it is excepted once.
  t.tracker->setSlowSync();
  // Sending back the computed records means none counts as changed or missing, so the one
  // exception comes from the deletion that follows.
  for (const std::string& key : t.tracker->allPhonesId())
    t.tracker->deviceAddObject(fromPhone(key, t.tracker->phoneRecordForIdentifier(key)));
  t.tracker->deviceDeleteForKey("Calendars:50");
  t.tracker->commit();
  ASSERT_EQ(t.owner.pushed.size(), 1u);
  EXPECT_EQ(t.owner.pushed[0]["exceptionDates"], Value(Array{parisTime(3, 10, 18)}));
}

TEST(TrackRecurrence, RefusesARuleItCannotExpand) {
  Tracking t;
  auto master = weeklyMaster("gym");
  Dictionary& record = master->mutableDictionary();
  // The reference changes the master itself, which now has a weekly and a daily rule. The owner
  // holds no rules, so the tracker would have to expand both, and it refuses.
  record.arrayAt("recurrences").push_back(Dictionary{{"entity", "Recurrence"}, {"frequency", "daily"}});
  t.tracker->addOriginalObject(master);
  // The refusal leaves nothing half done: no occurrence reaches the queue, the engine gets no
  // acceptance, and the tracker is marked deleted.
  EXPECT_TRUE(t.owner.queue.empty());
  EXPECT_EQ(t.owner.refused, Names{"gym"});
  EXPECT_TRUE(t.owner.session.accepted.empty());
  EXPECT_TRUE(t.tracker->isDeleted());
}

}  // namespace
}  // namespace conduit::dataclasses::testing
