#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "api/TavoxRecordSnapshot.h"
#include "api/TavoxSession.h"
#include "backend/synchro/CALCore/CALDate.h"
#include "backend/synchro/CALCore/CALEventExploder.h"
#include "backend/synchro/CALCore/CALTimeRange.h"
#include "backend/synchro/engine/DataClassAcker.h"
#include "backend/synchro/records/GenericDataClass.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace conduit::dataclasses {

class TrackRecurrence;

// What a recurrence tracker asks of the calendar manager that owns it: the phone's queue, the engine's session and
// snapshot, the expansion window, and the manager's own routing. The calendar manager implements it; keeping it this
// narrow lets a tracker be driven on its own. Sync thread only.
class TrackRecurrenceOwner {
 public:
  virtual ~TrackRecurrenceOwner() = default;

  // Whether the phone can hold the record's rule itself.
  virtual bool deviceSupportRecurrentEvent(records::GenericDataClass& object) = 0;
  virtual const calcore::CALTimeRange& defaultRange() const = 0;
  // The transformer's preparation of a record for the phone, which leaves its per-record properties on it.
  virtual void prepareForPhone(records::GenericDataClass& object) = 0;
  virtual TavoxSession& trackerSession() = 0;
  virtual std::shared_ptr<TavoxRecordSnapshot> trackerSnapshot() = 0;

  // The phone's queue. A null delegate makes the manager the one that hears the answer.
  virtual void queueAddition(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key,
                             engine::DataClassAcker* delegate) = 0;
  virtual void queueModification(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key,
                                 engine::DataClassAcker* delegate) = 0;
  // Nobody hears the answer to these.
  virtual void queueDeletion(std::string_view key) = 0;

  // In the engine: accept a change (a deletion without object), and push a phone record.
  virtual void acceptChange(std::string_view identifier, std::optional<std::string_view> newIdentifier,
                            const std::shared_ptr<records::GenericDataClass>& object) = 0;
  virtual void pushToEngine(const std::shared_ptr<records::GenericDataClass>& object) = 0;
  // The record as the phone is to hold it once queued, in the form its reading is compared in.
  virtual Dictionary asSentToPhone(records::GenericDataClass& object) = 0;
  // A phone record that is no longer the tracker's goes through the manager's routing again.
  virtual void routeDeviceObject(const std::shared_ptr<records::GenericDataClass>& object) = 0;
  virtual bool phoneRecordWasModified(const Dictionary& record, std::string_view phoneIdentifier) = 0;
  // Whether the phone's record differs from what the phone was last known to hold: an edit of the user's, or a change
  // of ours that the phone stored without answering.
  virtual bool phoneChangedRecord(std::string_view phoneIdentifier) = 0;
  // The series as the engine holds it now, in the form the tracker keeps its own; nothing when it holds none.
  virtual std::optional<Dictionary> seriesAsEngineHoldsIt(std::string_view identifier) = 0;
  // Whether a record the phone sent holds what the phone keeps of the expected one.
  virtual bool phoneHoldsRecord(const Dictionary& phoneCopy, const Dictionary& expected) = 0;
  // The phone answered that it stored what it was sent under the identifier.
  virtual void phoneTookRecord(std::string_view /*phoneIdentifier*/) {}
  virtual void reportNonFatal(const Error& error) = 0;
  // The engine hears that the phone refused the record, and the user is told.
  virtual void refuseRecord(const std::shared_ptr<records::GenericDataClass>& object) = 0;

  // The registry of trackers.
  virtual void sentIdentifierChanged(std::string_view oldIdentifier, std::string_view newIdentifier) = 0;
  virtual void setTrackerForIdentifier(const std::shared_ptr<TrackRecurrence>& tracker,
                                       std::string_view identifier) = 0;
  virtual void removeTrackerWithIdentifier(std::string_view identifier) = 0;
};

// Orders occurrence dates for the tracker's sets and maps. Two dates are one occurrence only when they are of the same
// kind and the same moment, as the calendar core's equality has it.
struct OccurrenceOrder {
  bool operator()(const calcore::CALDate& left, const calcore::CALDate& right) const {
    if (left.kind() != right.kind()) return left.kind() < right.kind();
    return left.compare(right) < 0;
  }
};
using OccurrenceSet = std::set<calcore::CALDate, OccurrenceOrder>;
template <class T>
using OccurrenceMap = std::map<calcore::CALDate, T, OccurrenceOrder>;

// Stands for one recurring engine event, the master, in its relation with a phone. Either the phone holds the master
// itself, with its rule, or the tracker expands it into one single event per occurrence inside the expansion window,
// each held by the phone under its own identifier. An occurrence the user changes on the phone becomes a detached
// event, tied to the master by its main event and original date; one the user deletes becomes an exception date.
//
// The tracker remembers which phone identifier stands for which occurrence, which pushes wait for the phone's answer,
// which exception dates the master still has to get, and whether its expansion must be pushed again. It survives
// between syncs as an archive inside the calendar manager's stored state.
//
// Occurrence dates are days for an all-day master and zoned dates otherwise, as the event exploder makes them.
// Sync thread only.
class TrackRecurrence final : public engine::DataClassAcker, public std::enable_shared_from_this<TrackRecurrence> {
 public:
  static constexpr std::string_view ClassName = "TrackRecurrence";

  // Made by the manager's registry only.
  TrackRecurrence(std::string identifier, TrackRecurrenceOwner* manager);
  ~TrackRecurrence() override;

  // The archive leaves out the manager and what lives for one sync. Reading repairs contradictions and orphans, and
  // answers null only for what is not a tracker's archive at all.
  Value toValue() const;
  static std::shared_ptr<TrackRecurrence> fromValue(const Value& archive);
  // Once, after reading.
  void setCalendarManager(TrackRecurrenceOwner& manager);

  const std::string& identifier() const { return _recordIdentifier; }
  void setIdentifier(std::string identifier) { _recordIdentifier = std::move(identifier); }
  const std::optional<std::string>& phoneIdentifierForRecurrent() const { return _phoneIdentifierForRecurrent; }
  void setPhoneIdentifierForRecurrent(std::optional<std::string> identifier);
  bool isExpanded() const { return !_phoneIdentifierForRecurrent; }
  bool hasMainEvent() const { return _originalObject != nullptr; }
  bool isDeleted() const { return _isDeleted; }
  bool isDirty() const { return _dirty; }
  const std::shared_ptr<records::GenericDataClass>& originalObject() const { return _originalObject; }
  const OccurrenceSet& onPhone() const { return _onPhone; }
  const OccurrenceSet& detachedOnPhone() const { return _detachedOnPhone; }
  const NameMap<calcore::CALDate>& pendingPushes() const { return _tempIdToCDate; }
  // Every phone identifier the tracker stands for, the master's included; the manager indexes it under each.
  Names allPhonesId() const;
  std::optional<TimeZone> originalTimeZone() const;
  // Raises the invalid-argument exception for an identifier the tracker does not know.
  CalendarDate originalDate(std::string_view phoneIdentifier) const;
  calcore::CALDate cdateFromFqCalendarDate(const CalendarDate& date) const;
  // Where the occurrence at the date falls once the series' start moves from the one master's to the other's.
  static calcore::CALDate movedWithSeries(const calcore::CALDate& date, const Dictionary& from, const Dictionary& to);
  std::string description() const;

  // The engine's changes to the master, and the expansion they lead to.
  void addOriginalObject(std::shared_ptr<records::GenericDataClass> object);
  void modifyOriginalObject(std::shared_ptr<records::GenericDataClass> object);
  void computeExplodedEventsAndExpand(bool expand);
  // Given the master as it was before, an occurrence the series moved in time keeps the phone object it had.
  void setExplodedEvents(const OccurrenceMap<Dictionary>& events, const Dictionary* before = nullptr);
  void deleteAndAccept();
  void makeNonRecurrent();

  // The phone's answers to the occurrences the tracker queued itself.
  void phoneAcceptedAdditionForIdentifier(std::string_view identifier, std::string_view newIdentifier) override;
  void phoneAcceptedModificationForIdentifier(std::string_view identifier) override;
  void phoneAcceptedDeletionForIdentifier(std::string_view identifier) override;
  void phoneRefusedChangeForIdentifier(std::string_view identifier, const Error& reason) override;
  // A phone record nobody knows that is exactly an occurrence added without an answer is that occurrence: the
  // tracker takes its key and answers true.
  bool claimUnansweredAddition(std::string_view phoneIdentifier, const Dictionary& listed);
  // Once the phone's changes were all read, an unanswered addition that did not come back never reached the phone.
  void forgetUnclaimedAdditions() { _additionsUnanswered.clear(); }

  // Sync-level hooks.
  void markAsDirtyIfExpanded();
  void pushOnPhoneIfDirty();
  void endOfSync();
  void setSlowSync();
  // The phone's records could not all be read: what a full send left out says nothing.
  void abandonSlowSync();

  // The phone's changes to what the tracker stands for.
  bool handlePhoneRecordWithIdentifier(std::string_view phoneIdentifier) const;
  void deviceAddObject(const std::shared_ptr<records::GenericDataClass>& object);
  void deviceDeleteForKey(std::string_view phoneIdentifier, bool remap = false, bool soft = false);
  void commit();
  void restoreRecordForPhoneIdentifier(std::string_view phoneIdentifier);
  // What the phone should hold under the identifier: the master, or the occurrence computed from it.
  Dictionary phoneRecordForIdentifier(std::string_view phoneIdentifier) const;

  // Detached events, as the phone acknowledges them.
  void addDetachedEvent(const Dictionary& record, const CalendarDate& originalDate, std::string_view oldKey,
                        std::string_view newKey);
  void addDetachedEvent(const Dictionary& record, const calcore::CALDate& date, std::string_view oldKey,
                        std::string_view newKey);
  void modifyDetachedEvent(const Dictionary& record, const CalendarDate& originalDate, std::string_view key);
  void engineDeletesDetachedEventForPhoneKey(std::string_view phoneKey);
  // Raises the invalid-argument exception for an identifier the tracker does not know.
  bool isPhoneIDDetached(std::string_view phoneIdentifier) const;

 private:
  TrackRecurrenceOwner& manager() const;
  const Dictionary& originalDictionary() const;
  bool isAllDay() const;
  std::shared_ptr<records::GenericDataClass> occurrenceObject(const Dictionary& event, std::string_view key) const;
  // Nothing when the master's rule cannot be expanded.
  std::optional<OccurrenceMap<Dictionary>> explode();
  Dictionary eventWithWholeRule(const TavoxRecordSnapshot& snapshot, Dictionary event) const;
  std::optional<calcore::CALEventExploder> exploderFor(const TavoxRecordSnapshot& snapshot,
                                                       const Dictionary& master) const;
  OccurrenceMap<calcore::CALDate> movesOnPhone(const OccurrenceMap<Dictionary>& events, const Dictionary& before) const;
  void refuseUnexpandable();
  void _storeRecurrentProperties();
  void _deleteAllExpansion();
  void _acceptDeletion();
  const std::string* phoneKeyForDate(const calcore::CALDate& date) const;
  void mapIdentifier(const std::string& phoneIdentifier, const calcore::CALDate& date);
  void repairAfterReading();

  void deleteInEngine(std::string_view phoneIdentifier, bool remap, bool soft);
  void _addExCalDates(const std::vector<calcore::CALDate>& dates);
  bool _recordMatch(const Dictionary& record, std::string_view phoneIdentifier);
  bool isStaleCopy(const Dictionary& record, std::string_view phoneIdentifier, const calcore::CALDate& date) const;
  bool holdsSeriesAsEngineHasIt(const Dictionary& record, const calcore::CALDate& date);
  bool seriesAsEngineHasItLeftOut(const calcore::CALDate& date);
  bool seriesHasOccurrence(const Dictionary& series, const calcore::CALDate& date);
  Dictionary occurrenceOf(Dictionary record, const calcore::CALDate& date) const;
  void _deleteStateForCALDate(const calcore::CALDate& given);
  void _deleteStateForPhoneRecord(std::string_view phoneIdentifier);
  void _completeDetachEvent(Dictionary& record, const calcore::CALDate& date) const;
  bool fullSendSaysNothing();
  void settleSlowSync();

  std::string _recordIdentifier;
  std::optional<std::string> _phoneIdentifierForRecurrent;
  OccurrenceSet _onPhone;
  OccurrenceSet _detachedOnPhone;
  NameMap<calcore::CALDate> _phonesIDToCDate;
  bool _isDeleted = false;
  bool _dirty = false;
  std::shared_ptr<records::GenericDataClass> _originalObject;
  OccurrenceMap<std::string> _calDateToPhonesId;
  // Occurrences whose last change was sent without an answer: the phone may hold the copy from before it.
  OccurrenceSet _unanswered;
  // Occurrences added without an answer, with what was sent: the phone may have stored one under a key we never heard.
  OccurrenceMap<Dictionary> _additionsUnanswered;
  TrackRecurrenceOwner* _exploder = nullptr;

  // For one sync only.
  bool _shouldPush = false;
  std::optional<Dictionary> _masterRecordPushed;
  NameMap<calcore::CALDate> _tempIdToCDate;
  std::optional<OccurrenceSet> _slowAdd;
  Array _newExDates;
};

}  // namespace conduit::dataclasses
