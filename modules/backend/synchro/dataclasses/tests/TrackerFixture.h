#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/Schema.h"
#include "backend/synchro/context/tests/RecordingSession.h"
#include "backend/synchro/dataclasses/calendars/TrackRecurrence.h"
#include "kit/Fixtures.h"
#include "kit/MapSnapshot.h"
#include "platform/Archive.h"

namespace conduit::dataclasses::testing {

using calcore::CALDate;
using calcore::CALTimeRange;
using records::GenericDataClass;

inline TimeZone paris() { return *TimeZone::named("Europe/Paris"); }
inline CalendarDate parisTime(int month, int day, int hour, int minute = 0) {
  return CalendarDate(CivilTime{2026, month, day, hour, minute, 0}, paris());
}
// The zoned occurrence of the weekly event on that March day.
inline CALDate occurrence(int day) { return CALDate::fromCalendarDate(parisTime(3, day, 18)); }

// A master as the assembler gives it: "Gym", every Tuesday 18:00 to 19:00 in Paris from 3 March 2026, in the
// calendar "work", with its rule "gym1".
inline std::shared_ptr<GenericDataClass> weeklyMaster(std::string_view identifier, std::string_view summary = "Gym",
                                                      const Array& exceptionDates = {}) {
  const Dictionary rule{{"entity", "Recurrence"}, {"frequency", "weekly"}, {"interval", 1}};
  Dictionary attributes{
      {"entity", "Event"}, {"summary", summary}, {"startDate", parisTime(3, 3, 18)}, {"endDate", parisTime(3, 3, 19)}};
  if (!exceptionDates.empty()) attributes.set("exceptionDates", exceptionDates);
  Dictionary original = attributes;
  original.set("recurrences", Names{"gym1"});
  original.set("calendar", Names{"work"});
  auto object = std::make_shared<GenericDataClass>();
  object->setOriginalRecord(original);
  object->setMasterIdentifier(identifier);
  object->setMainAttributes(attributes);
  object->addValue(rule, "recurrences", ":Recurrence:weekly", "gym1");
  object->setRelation(Array{"gym1"}, "recurrences");
  return object;
}

// A record read back from the phone.
inline std::shared_ptr<GenericDataClass> fromPhone(std::string_view key, const Dictionary& record) {
  return std::make_shared<GenericDataClass>(record, std::string(key), std::nullopt);
}

// The calendar manager as a tracker sees it, remembering what it was asked. The phone's answers are played back by
// `answer`; what the manager would do with the answers to its own queue is done by the test.
class FakeOwner : public TrackRecurrenceOwner {
 public:
  struct Queued {
    std::string kind;  // "add", "modify" or "delete"
    std::string key;
    engine::DataClassAcker* delegate;
    Dictionary record;
  };

  bool holdsRules = false;
  CALTimeRange range{CALDate::fromCalendarDate(parisTime(3, 1, 0)), CALDate::fromCalendarDate(parisTime(3, 29, 0))};
  std::shared_ptr<kit::MapSnapshot> snapshot = std::make_shared<kit::MapSnapshot>();
  context::testing::RecordingSession session;
  std::vector<Queued> queue;
  std::vector<std::pair<std::string, std::string>> accepted;  // identifier, new identifier or ""
  std::vector<Dictionary> pushed;
  Names routed, removed, refused, remapped;
  std::vector<Error> warnings;
  NameSet changedOnPhone;                  // The records the phone sends otherwise than it last held them.
  std::optional<Dictionary> engineSeries;  // The series as the engine holds it now, when it holds one.
  NameMap<std::shared_ptr<TrackRecurrence>> registry;
  TrackRecurrence* tracker = nullptr;
  int nextPhoneIndex = 1;

  bool deviceSupportRecurrentEvent(GenericDataClass&) override { return holdsRules; }
  const CALTimeRange& defaultRange() const override { return range; }
  void prepareForPhone(GenericDataClass& object) override { object.setProperty("Europe/Paris", "TimeZone"); }
  TavoxSession& trackerSession() override { return session; }
  std::shared_ptr<TavoxRecordSnapshot> trackerSnapshot() override { return snapshot; }
  void queueAddition(const std::shared_ptr<GenericDataClass>& object, std::string_view key,
                     engine::DataClassAcker* delegate) override {
    queue.push_back({"add", std::string(key), delegate, object->mutableDictionary()});
  }
  void queueModification(const std::shared_ptr<GenericDataClass>& object, std::string_view key,
                         engine::DataClassAcker* delegate) override {
    queue.push_back({"modify", std::string(key), delegate, object->mutableDictionary()});
  }
  void queueDeletion(std::string_view key) override { queue.push_back({"delete", std::string(key), nullptr, {}}); }
  void acceptChange(std::string_view identifier, std::optional<std::string_view> newIdentifier,
                    const std::shared_ptr<GenericDataClass>&) override {
    accepted.emplace_back(identifier, newIdentifier ? std::string(*newIdentifier) : std::string());
  }
  void pushToEngine(const std::shared_ptr<GenericDataClass>& object) override {
    pushed.push_back(object->mutableDictionary());
  }
  Dictionary asSentToPhone(GenericDataClass& object) override { return object.mutableDictionary(); }
  void routeDeviceObject(const std::shared_ptr<GenericDataClass>& object) override {
    routed.push_back(object->masterIdentifier());
  }
  // The phone changed a record when it differs from what the tracker computes for it in what the phone holds.
  bool phoneRecordWasModified(const Dictionary& record, std::string_view phoneIdentifier) override {
    const Dictionary expected = tracker->phoneRecordForIdentifier(phoneIdentifier);
    for (const char* key : {"summary", "startDate", "endDate", "recurrences"})
      if (expected[key] != record[key]) return true;
    return false;
  }
  bool phoneChangedRecord(std::string_view phoneIdentifier) override {
    return changedOnPhone.contains(phoneIdentifier);
  }
  std::optional<Dictionary> seriesAsEngineHoldsIt(std::string_view) override { return engineSeries; }
  bool phoneHoldsRecord(const Dictionary& phoneCopy, const Dictionary& expected) override {
    for (const char* key : {"summary", "location", "startDate", "endDate", "recurrences"})
      if (expected[key] != phoneCopy[key]) return false;
    return true;
  }
  void reportNonFatal(const Error& error) override { warnings.push_back(error); }
  void refuseRecord(const std::shared_ptr<GenericDataClass>& object) override {
    refused.push_back(object->masterIdentifier());
  }
  void sentIdentifierChanged(std::string_view, std::string_view newIdentifier) override {
    remapped.emplace_back(newIdentifier);
  }
  void setTrackerForIdentifier(const std::shared_ptr<TrackRecurrence>& tracker, std::string_view identifier) override {
    registry.insert_or_assign(std::string(identifier), tracker);
  }
  void removeTrackerWithIdentifier(std::string_view identifier) override { removed.emplace_back(identifier); }

  Names keysOf(std::string_view kind) const {
    Names keys;
    for (const Queued& queued : queue)
      if (queued.kind == kind) keys.push_back(queued.key);
    return keys;
  }
};

// A tracker between two syncs, as it would be stored, with its owner.
struct Tracking {
  FakeOwner owner;
  std::shared_ptr<TrackRecurrence> tracker;

  explicit Tracking(std::string identifier = "gym") {
    tracker = std::make_shared<TrackRecurrence>(std::move(identifier), &owner);
    owner.tracker = tracker.get();
    owner.registry[tracker->identifier()] = tracker;
  }

  // The phone answers the first `count` of the tracker's own queued changes, in order, and then the sync ends.
  void answer(std::size_t count = SIZE_MAX) {
    for (const FakeOwner::Queued& queued : owner.queue) {
      if (queued.delegate != tracker.get() || count == 0) continue;
      --count;
      if (queued.kind == "add")
        tracker->phoneAcceptedAdditionForIdentifier(queued.key, "Calendars:" + std::to_string(owner.nextPhoneIndex++));
      else
        tracker->phoneAcceptedModificationForIdentifier(queued.key);
    }
  }
  // What the manager does when the phone acknowledges the master it was given with its rule.
  void answerMaster(const std::string& phoneKey) {
    tracker->setIdentifier(phoneKey);
    tracker->setPhoneIdentifierForRecurrent(phoneKey);
  }
  // Ends the sync, stores the tracker as bytes and reads it back for the next one, with a fresh owner queue.
  void nextSync() {
    tracker->endOfSync();
    const std::optional<Value> stored = unarchive(archive(tracker->toValue()));
    ASSERT_TRUE(stored);
    tracker = TrackRecurrence::fromValue(*stored);
    ASSERT_TRUE(tracker);
    tracker->setCalendarManager(owner);
    owner.tracker = tracker.get();
    owner.queue.clear();
    owner.accepted.clear();
    owner.pushed.clear();
    owner.session = context::testing::RecordingSession();
  }
  std::string phoneKeyOf(const CALDate& date) const {
    for (const std::string& key : tracker->allPhonesId())
      if (key != tracker->phoneIdentifierForRecurrent() &&
          tracker->cdateFromFqCalendarDate(tracker->originalDate(key)) == date)
        return key;
    return "";
  }
};

}  // namespace conduit::dataclasses::testing
