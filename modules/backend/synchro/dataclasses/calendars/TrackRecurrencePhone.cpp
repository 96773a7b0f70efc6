// What a recurrence tracker makes of the phone's own changes: a changed occurrence becomes a detached event of the
// master, a deleted one an exception date, one made recurring a new event; and how it keeps its detached events.

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/context/RecordSyncAdditions.h"
#include "backend/synchro/dataclasses/calendars/TrackRecurrence.h"
#include "platform/Exception.h"

namespace conduit::dataclasses {
namespace {

using calcore::CALDate;

constexpr const char* StartDate = TavoxAttribute_Calendars_Event_StartDate;
constexpr const char* EndDate = TavoxAttribute_Calendars_Event_EndDate;

}  // namespace

bool TrackRecurrence::handlePhoneRecordWithIdentifier(std::string_view phoneIdentifier) const {
  if (_phoneIdentifierForRecurrent != phoneIdentifier && !_phonesIDToCDate.contains(phoneIdentifier)) {
    QVL_LOG("we don't know this guy: %@", phoneIdentifier);
    return false;
  }
  // A tracker whose event was lost from its archive cannot tell what the phone should hold: the phone's records are
  // taken as they come, and the tracker goes at the end of the sync.
  if (_originalObject) return true;
  QVL_LOG("%@ has lost its event and cannot handle %@", description(), phoneIdentifier);
  return false;
}

void TrackRecurrence::deviceAddObject(const std::shared_ptr<records::GenericDataClass>& object) {
  const std::string phoneIdentifier = object->masterIdentifier();
  Dictionary& record = object->mutableDictionary();
  QVL_LOG("%@", object->description());
  if (_phoneIdentifierForRecurrent == phoneIdentifier) {
    QVL_LOG("this is the master!");
    if (_masterRecordPushed) QVL_LOG("device pushes the master record twice");
    _masterRecordPushed = record;
    return;
  }
  const CALDate* known = lookUp(_phonesIDToCDate, phoneIdentifier);
  KYV_ASSERT_MESSAGE(known, "idEvent");
  const CALDate date = *known;

  if (_detachedOnPhone.contains(date)) {
    QVL_LOG("this is a detached event.");
    if (calcore::isRecurrent(record)) {
      deviceDeleteForKey(phoneIdentifier, true);
      return manager().routeDeviceObject(object);
    }
    _completeDetachEvent(record, date);
    if (_slowAdd) _slowAdd->insert(date);
    return manager().pushToEngine(object);
  }

  QVL_LOG("this is one the of the expanded occurrences.");
  KYV_ASSERT_MESSAGE(_onPhone.contains(date), "[_onPhone containsObject:idEvent]");
  if (_recordMatch(record, phoneIdentifier)) {
    if (_slowAdd) _slowAdd->insert(date);
    return;
  }
  if (isStaleCopy(record, phoneIdentifier, date)) {
    QVL_LOG("%@ may be a copy from before the last change it never answered: sent again", phoneIdentifier);
    markAsDirtyIfExpanded();
    if (_slowAdd) _slowAdd->insert(date);
    return;
  }
  if (holdsSeriesAsEngineHasIt(record, date)) {
    QVL_LOG("%@ holds the series as the computer has it now: a change of ours it stored without answering",
            phoneIdentifier);
    markAsDirtyIfExpanded();
    if (_slowAdd) _slowAdd->insert(date);
    return;
  }
  QVL_LOG("mismatch, we detach it");
  if (calcore::isRecurrent(record)) {
    deviceDeleteForKey(phoneIdentifier);
    return manager().routeDeviceObject(object);
  }
  _completeDetachEvent(record, date);
  if (_originalObject->hasOriginalRecord())
    record.set(TavoxRelationship_Calendars_Event_Calendar,
               _originalObject->originalRecord()[TavoxRelationship_Calendars_Event_Calendar]);
  // The same phone identifier now stands for a detached event, which the engine does not know yet.
  _deleteStateForPhoneRecord(phoneIdentifier);
  addDetachedEvent(record, date, phoneIdentifier, phoneIdentifier);
  QVL_LOG("will add %@", record);
  manager().pushToEngine(object);
  if (_slowAdd) _slowAdd->insert(date);
}

void TrackRecurrence::deviceDeleteForKey(std::string_view phoneIdentifier, bool remap, bool soft) {
  if (_phoneIdentifierForRecurrent == phoneIdentifier) {
    deleteInEngine(phoneIdentifier, remap, soft);
    _isDeleted = true;
    // The registry may hold the last reference to this tracker.
    const std::shared_ptr<TrackRecurrence> keepAlive = shared_from_this();
    manager().removeTrackerWithIdentifier(_recordIdentifier);
    return;
  }
  const CALDate* known = lookUp(_phonesIDToCDate, phoneIdentifier);
  if (!known) {
    QVL_LOG("the phone deletes a guy we never heard from: %@", phoneIdentifier);
    return;
  }
  const CALDate date = *known;
  if (_detachedOnPhone.contains(date)) {
    deleteInEngine(phoneIdentifier, remap, soft);
  } else if (_phoneIdentifierForRecurrent) {
    QVL_LOG("rare situation that can happen");
  } else if (seriesAsEngineHasItLeftOut(date)) {
    QVL_LOG("%@ is gone from the series as the computer has it now: a deletion of ours", phoneIdentifier);
    _deleteStateForPhoneRecord(phoneIdentifier);
    if (_slowAdd) _slowAdd->erase(date);
    return;
  }
  _addExCalDates({date});
  _shouldPush = true;
  _deleteStateForPhoneRecord(phoneIdentifier);
  // A record sent and deleted in one full send is no longer on the phone.
  if (_slowAdd) _slowAdd->erase(date);
}

void TrackRecurrence::deleteInEngine(std::string_view phoneIdentifier, bool remap, bool soft) {
  TavoxSession& session = manager().trackerSession();
  if (soft) return context::clientLostRecordAndSubRecordsWithIdentifier(session, phoneIdentifier, true, remap);
  const std::string used = remap ? context::remapInSpace(session, phoneIdentifier) : std::string(phoneIdentifier);
  QVL_LOG("deleteRecordWithIdentifier: %@ (%@)", used, phoneIdentifier);
  session.deleteRecordWithIdentifier(used);
}

// Exception dates are kept in the zone of the master's start. An all-day master keeps its days at 12:00 GMT, also
// when the phone got it as timed events: the occurrence's own day, read on the phone's clock, is the one excepted.
void TrackRecurrence::_addExCalDates(const std::vector<CALDate>& dates) {
  if (!_originalObject || !_originalObject->hasOriginalRecord()) {
    QVL_LOG("no engine record to take exception dates for %@", dates);
    return;
  }
  const Dictionary& original = _originalObject->originalRecord();
  const std::optional<CalendarDate> start = original[StartDate].date();
  if (!start) {
    QVL_LOG("no start date, hence no time zone, in %@", original);
    return;
  }
  const bool allDay = calcore::isAllDayEvent(original);
  for (const CALDate& date : dates) {
    if (allDay) {
      const calcore::CALCDate day = date.localReading();
      _newExDates.emplace_back(calcore::allDayDateWithYear(static_cast<int>(day.year), static_cast<int>(day.month),
                                                           static_cast<int>(day.day)));
    } else {
      _newExDates.emplace_back(date.FqCalendarDate().inTimeZone(start->timeZone()));
    }
  }
}

bool TrackRecurrence::_recordMatch(const Dictionary& record, std::string_view phoneIdentifier) {
  return !manager().phoneRecordWasModified(record, phoneIdentifier);
}

// An occurrence whose last change the phone never answered may still hold the copy from before that change, which
// differs from what the tracker expects without being the user's edit. One that the phone holds just as it was last
// known is such a copy, whatever its times: the change may have been to the series' times themselves. One the user
// moved or gave another place is an edit all the same.
bool TrackRecurrence::isStaleCopy(const Dictionary& record, std::string_view phoneIdentifier,
                                  const CALDate& date) const {
  return _unanswered.contains(date) && !calcore::isRecurrent(record) && !manager().phoneChangedRecord(phoneIdentifier);
}

// A sync cut after the phone stored the occurrences it was sent, and before it answered, leaves the phone holding the
// series as the computer has it now while the tracker still expects it as it was: the next sync reads each one as
// changed. That is no edit of the user's, and detaching it would have the phone's copies replaced by new ones, which a
// second cut could turn into exception dates.
bool TrackRecurrence::holdsSeriesAsEngineHasIt(const Dictionary& record, const CALDate& date) {
  if (calcore::isRecurrent(record)) return false;
  const std::optional<Dictionary> series = manager().seriesAsEngineHoldsIt(_recordIdentifier);
  if (!series || *series == originalDictionary()) return false;
  try {
    return manager().phoneHoldsRecord(record,
                                      occurrenceOf(*series, movedWithSeries(date, originalDictionary(), *series)));
  } catch (const Exception& exception) {
    QVL_LOG("cannot compare %@ with the computer's series: %@", record, exception.reason());
    return false;
  }
}

// A sync cut after the phone deleted an occurrence the computer's change had taken from the series leaves the phone
// telling the next sync of that deletion as of its own. An exception date would say nothing the series does not say
// already, and on its day it would hide the occurrence the series may have moved there.
bool TrackRecurrence::seriesAsEngineHasItLeftOut(const CALDate& date) {
  const std::optional<Dictionary> series = manager().seriesAsEngineHoldsIt(_recordIdentifier);
  if (!series || *series == originalDictionary()) return false;
  return !seriesHasOccurrence(*series, movedWithSeries(date, originalDictionary(), *series));
}

void TrackRecurrence::_deleteStateForPhoneRecord(std::string_view phoneIdentifier) {
  const CALDate* date = lookUp(_phonesIDToCDate, phoneIdentifier);
  KYV_ASSERT_MESSAGE(date, "date");
  const std::string* back = phoneKeyForDate(*date);
  KYV_ASSERT_MESSAGE(back && *back == phoneIdentifier, "[[_calDateToPhonesId objectForKey: date] isEqual: phonekey]");
  _deleteStateForCALDate(*date);
}

void TrackRecurrence::_deleteStateForCALDate(const CALDate& given) {
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the argument may live in one of the maps below.
  const CALDate date = given;
  KYV_ASSERT_MESSAGE(_onPhone.contains(date) || _detachedOnPhone.contains(date),
                     "[_onPhone containsObject: date] || [_detachedOnPhone containsObject: date]");
  _onPhone.erase(date);
  _detachedOnPhone.erase(date);
  _unanswered.erase(date);
  if (const auto found = _calDateToPhonesId.find(date); found != _calDateToPhonesId.end()) {
    _phonesIDToCDate.erase(found->second);
    _calDateToPhonesId.erase(found);
  }
}

void TrackRecurrence::commit() {
  if (!_originalObject || (!_shouldPush && !_slowAdd && !_masterRecordPushed)) return;
  if (fullSendSaysNothing()) {
    QVL_LOG("%@ is nothing the phone holds: its full send says nothing of it, and the tracker goes", description());
    // The registry may hold the last reference to this tracker.
    const std::shared_ptr<TrackRecurrence> keepAlive = shared_from_this();
    return manager().removeTrackerWithIdentifier(_recordIdentifier);
  }
  QVL_LOG("pushing modifies");
  if (_slowAdd) settleSlowSync();
  Dictionary& record = _originalObject->mutableDictionary();
  if (_masterRecordPushed) record = *_masterRecordPushed;
  if (!_newExDates.empty()) {
    Array exceptionDates = std::move(_newExDates);
    for (const Value& date : record[TavoxAttribute_Calendars_Event_ExceptionDates].elements())
      exceptionDates.push_back(date);
    record.set(TavoxAttribute_Calendars_Event_ExceptionDates, std::move(exceptionDates));
    _newExDates.clear();
  }
  // A full send that left out the master the phone holds says nothing about it.
  const bool masterLeftOut = _slowAdd && _phoneIdentifierForRecurrent && !_masterRecordPushed;
  // The push is a copy: what the engine's side fills in on its way there, such as the calendar of a master the engine
  // no longer knows the phone holds, is nothing the phone was sent, and would make every occurrence look edited.
  if (!masterLeftOut) manager().pushToEngine(_originalObject->copy());
  _shouldPush = false;
  _slowAdd.reset();
  _masterRecordPushed.reset();
}

// A full send tells the engine of a series only what the phone holds of it. One the phone holds nothing of, and that
// the engine does not count as the phone's either, such as a series sent with its rule whose answer never came,
// has nothing to tell: pushed, it would be taken for an event new from the phone, and come back where both sides
// have deleted it since. Nor has its tracker anything left to stand for: if the engine still has the series, it
// offers it again, and a new tracker takes it.
bool TrackRecurrence::fullSendSaysNothing() {
  if (!_slowAdd || _shouldPush || _masterRecordPushed || !_newExDates.empty()) return false;
  if (_phoneIdentifierForRecurrent || !_onPhone.empty() || !_detachedOnPhone.empty()) return false;
  return !manager().trackerSession().clientInfoForRecordWithIdentifier(_recordIdentifier).isPresent();
}

// What a full send did not bring back is gone from the phone: each such date becomes an exception date. A detached
// event among them is not deleted in the engine, only excepted from the master.
void TrackRecurrence::settleSlowSync() {
  QVL_LOG("phones add %d events", static_cast<int>(_slowAdd->size()));
  std::vector<CALDate> gone;
  std::vector<CALDate> excepted;
  for (const OccurrenceSet* dates : {&_onPhone, &_detachedOnPhone})
    for (const CALDate& date : *dates)
      if (!_slowAdd->contains(date)) gone.push_back(date);
  if (gone.empty()) return;
  QVL_LOG("should delete %d exploded dates!", static_cast<int>(gone.size()));
  for (const CALDate& date : gone) {
    if (_detachedOnPhone.contains(date) || !seriesAsEngineHasItLeftOut(date)) excepted.push_back(date);
    _deleteStateForCALDate(date);
  }
  _addExCalDates(excepted);
}

void TrackRecurrence::restoreRecordForPhoneIdentifier(std::string_view phoneIdentifier) {
  if (_phoneIdentifierForRecurrent == phoneIdentifier) return deviceDeleteForKey(phoneIdentifier, true, true);
  const CALDate* date = lookUp(_phonesIDToCDate, phoneIdentifier);
  if (!date) {
    QVL_LOG("we don't know %@\n%@", phoneIdentifier, description());
    return;
  }
  if (_onPhone.contains(*date)) {
    QVL_LOG("we restore an expansion %@ %@", phoneIdentifier, *date);
    markAsDirtyIfExpanded();
  }
  // Once forgotten, the date is no longer on the phone, so the dirty expansion adds the occurrence again.
  _deleteStateForPhoneRecord(phoneIdentifier);
}

Dictionary TrackRecurrence::phoneRecordForIdentifier(std::string_view phoneIdentifier) const {
  if (_phoneIdentifierForRecurrent == phoneIdentifier) return originalDictionary();
  const CALDate* date = lookUp(_phonesIDToCDate, phoneIdentifier);
  if (!date) raiseInvalidArgument("%@ is not on the phone", phoneIdentifier);
  return occurrenceOf(originalDictionary(), *date);
}

// The single event that stands for the master's occurrence at the date: no rule, the master's duration.
Dictionary TrackRecurrence::occurrenceOf(Dictionary record, const CALDate& date) const {
  const std::optional<CalendarDate> start = record[StartDate].date();
  const std::optional<CalendarDate> end = record[EndDate].date();
  if (!start || !end)
    throw Exception(InternalInconsistencyException,
                    formatText("event %@ does not have a start date and an end date", record));
  const std::int64_t duration = end->timeIntervalSince(*start);
  calcore::cleanFromRecurrenceStuff(record);
  record.set(StartDate, date.FqCalendarDate());
  record.set(EndDate, date.dateByAddingRawInterval(static_cast<double>(duration)).FqCalendarDate());
  QVL_LOG("compute %@", record);
  return record;
}

void TrackRecurrence::_completeDetachEvent(Dictionary& record, const CALDate& date) const {
  record.set(TavoxAttribute_Calendars_Event_OriginalDate, date.FqCalendarDate());
  record.set(TavoxRelationship_Calendars_Event_MainEvent, Array{Value(_recordIdentifier)});
}

void TrackRecurrence::addDetachedEvent(const Dictionary& record, const CalendarDate& originalDate,
                                       std::string_view oldKey, std::string_view newKey) {
  addDetachedEvent(record, cdateFromFqCalendarDate(originalDate), oldKey, newKey);
}

void TrackRecurrence::addDetachedEvent(const Dictionary& record, const CALDate& date, std::string_view oldKey,
                                       std::string_view newKey) {
  QVL_LOG("oldKey:%@\nnewKey:%@\n%@", oldKey, newKey, record);
  if (_phonesIDToCDate.contains(oldKey)) {
    QVL_LOG("case of a remapping on a modify, probably a transmutation");
    _deleteStateForPhoneRecord(oldKey);
  }
  if (const std::string* current = phoneKeyForDate(date)) {
    // A date the phone holds as an occurrence stays one; a second detached event for it changes nothing.
    QVL_LOG("we have two detached for the same occurrence at date:%@\n%@ and %@", date, *current, newKey);
    return;
  }
  mapIdentifier(std::string(newKey), date);
  _detachedOnPhone.insert(date);
}

void TrackRecurrence::modifyDetachedEvent(const Dictionary& record, const CalendarDate& originalDate,
                                          std::string_view key) {
  QVL_LOG("key:%@\n%@", key, record);
  const CALDate date = cdateFromFqCalendarDate(originalDate);
  const CALDate* known = lookUp(_phonesIDToCDate, key);
  if (!known) return addDetachedEvent(record, date, key, key);
  if (*known == date) return;
  _deleteStateForPhoneRecord(key);
  addDetachedEvent(record, date, key, key);
}

void TrackRecurrence::engineDeletesDetachedEventForPhoneKey(std::string_view phoneKey) {
  const CALDate* known = lookUp(_phonesIDToCDate, phoneKey);
  // The expansion may have brought the date back first, and the occurrence then took its place.
  if (!known || !_detachedOnPhone.contains(*known)) {
    QVL_LOG("%@ is no longer a detached event of %@", phoneKey, description());
    return;
  }
  _deleteStateForPhoneRecord(phoneKey);
}

bool TrackRecurrence::isPhoneIDDetached(std::string_view phoneIdentifier) const {
  if (_phoneIdentifierForRecurrent == phoneIdentifier) return false;
  const CALDate* date = lookUp(_phonesIDToCDate, phoneIdentifier);
  if (!date) {
    QVL_LOG("Phone Id %@ looks unknown to %@", phoneIdentifier, description());
    raiseInvalidArgument("Phone Id %@ looks unknown to %@", phoneIdentifier, description());
  }
  if (_detachedOnPhone.contains(*date)) return true;
  if (_onPhone.contains(*date)) return false;
  QVL_LOG("Id %@ is not known to the tracker %@", phoneIdentifier, description());
  raiseInvalidArgument("Id %@ is not known to the tracker %@", phoneIdentifier, description());
}

}  // namespace conduit::dataclasses
