// How a recurrence tracker puts its event on the phone: as the master with its rule when the phone can hold it, else
// as one single event per occurrence inside the expansion window, and how it switches between the two.

#include <algorithm>

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/support/StringAdditions.h"
#include "backend/support/SyncErrors.h"
#include "backend/synchro/CALCore/CALEventExploder.h"
#include "backend/synchro/dataclasses/calendars/TrackRecurrence.h"
#include "platform/Exception.h"

namespace conduit::dataclasses {
namespace {

using calcore::CALDate;

// The phone refused to store the record: no news worth a warning, and the tracker tries again at the next sync.
constexpr int ContentRefusalCode = 5000;
constexpr char RekeyedIdentifierFormat[] = "recurrent:%@";

}  // namespace

void TrackRecurrence::addOriginalObject(std::shared_ptr<records::GenericDataClass> object) {
  _originalObject = std::move(object);
  if (manager().deviceSupportRecurrentEvent(*_originalObject)) {
    setExplodedEvents({});
    return manager().queueAddition(_originalObject, _originalObject->masterIdentifier(), nullptr);
  }
  std::optional<OccurrenceMap<Dictionary>> events = explode();
  if (!events) return refuseUnexpandable();
  _storeRecurrentProperties();
  // The master itself never reaches a phone that gets its occurrences: the engine is told the phone has it as it is.
  _originalObject->acceptWithPrefix(_originalObject->masterIdentifier(), manager().trackerSession(), std::nullopt);
  setExplodedEvents(*events);
}

void TrackRecurrence::modifyOriginalObject(std::shared_ptr<records::GenericDataClass> object) {
  const std::optional<Dictionary> before =
      _originalObject ? std::optional<Dictionary>(originalDictionary()) : std::nullopt;
  _originalObject = std::move(object);
  const bool expand = !manager().deviceSupportRecurrentEvent(*_originalObject);
  const std::string oldIdentifier = _originalObject->masterIdentifier();
  bool rekey = false;
  if (!isExpanded() && expand) {
    QVL_LOG("we switch from not expand -> expand");
    manager().queueDeletion(*_phoneIdentifierForRecurrent);
    _phoneIdentifierForRecurrent.reset();
    // The engine record carried the phone's key; no phone record may go by it once the master has left.
    rekey = true;
  } else if (isExpanded() && !expand) {
    QVL_LOG("we switch from expanded -> not expanded");
    manager().queueAddition(_originalObject, oldIdentifier, nullptr);
  } else if (!isExpanded()) {
    if (oldIdentifier != *_phoneIdentifierForRecurrent)
      QVL_LOG("We disagree on what is the id of the main event: %@ and %@", oldIdentifier,
              *_phoneIdentifierForRecurrent);
    manager().queueModification(_originalObject, oldIdentifier, nullptr);
  }
  if (!expand) return setExplodedEvents({});

  std::optional<OccurrenceMap<Dictionary>> events = explode();
  if (!events) return refuseUnexpandable();
  const std::string newIdentifier = rekey ? formatText(RekeyedIdentifierFormat, uniqueId()) : oldIdentifier;
  manager().acceptChange(oldIdentifier, newIdentifier, _originalObject);
  if (rekey) {
    setIdentifier(newIdentifier);
    manager().setTrackerForIdentifier(shared_from_this(), newIdentifier);
    manager().sentIdentifierChanged(oldIdentifier, newIdentifier);
  }
  _storeRecurrentProperties();
  setExplodedEvents(*events, before ? &*before : nullptr);
}

void TrackRecurrence::computeExplodedEventsAndExpand(bool expand) {
  if (!expand) return setExplodedEvents({});
  if (_phoneIdentifierForRecurrent) {
    manager().queueDeletion(*_phoneIdentifierForRecurrent);
    _phoneIdentifierForRecurrent.reset();
  }
  setExplodedEvents(explode().value_or(OccurrenceMap<Dictionary>{}));
}

// The rule as the phone was to get it holds only the properties its description lists, and the calendar core fills
// what is missing from the start: a phone that lists no week days would get every occurrence on the start's weekday.
// The occurrences come from the computer's whole rule, whatever the phone keeps of it.
Dictionary TrackRecurrence::eventWithWholeRule(const TavoxRecordSnapshot& snapshot, Dictionary event) const {
  const Array* rules = event[TavoxRelationship_Calendars_Event_Recurrences].array();
  if (!rules || rules->size() != 1 || !(*rules)[0].dictionary()) return event;
  const Records whole = snapshot.recordsWithIdentifiers(
      snapshot.targetIdentifiersForRelationshipName(TavoxRelationship_Calendars_Event_Recurrences, _recordIdentifier));
  if (whole.size() != 1) return event;
  Dictionary rule = *(*rules)[0].dictionary();
  for (const auto& [key, value] : whole.begin()->second)
    if (!rule.contains(key) && key != TavoxRecordEntityNameKey) rule.set(key, value);
  event.set(TavoxRelationship_Calendars_Event_Recurrences, Array{Value(std::move(rule))});
  return event;
}

std::optional<calcore::CALEventExploder> TrackRecurrence::exploderFor(const TavoxRecordSnapshot& snapshot,
                                                                      const Dictionary& master) const {
  const Dictionary event = eventWithWholeRule(snapshot, master);
  try {
    return calcore::CALEventExploder::withAssembledEvent(&event);
  } catch (const Exception& exception) {
    // A rule of the engine's that the calendar core cannot read is the record's fault, not the sync's.
    QVL_LOG("cannot expand %@: %@", _recordIdentifier, exception.reason());
    return std::nullopt;
  }
}

std::optional<OccurrenceMap<Dictionary>> TrackRecurrence::explode() {
  const std::shared_ptr<TavoxRecordSnapshot> snapshot = manager().trackerSnapshot();
  KYV_ASSERT_MESSAGE(snapshot, "No snapshot");
  std::optional<calcore::CALEventExploder> exploder = exploderFor(*snapshot, originalDictionary());
  if (!exploder) {
    QVL_LOG("there is no repeating event with id %@", _recordIdentifier);
    return std::nullopt;
  }
  const calcore::CALTimeRange& range = manager().defaultRange();
  const std::vector<CALDate> dates = exploder->produceDatesForTimeRange(range, snapshot.get(), _recordIdentifier);
  const std::vector<Dictionary> events = exploder->eventsForDates(dates);
  QVL_LOG("exploding dates for range %@, we got %@", range, dates);
  OccurrenceMap<Dictionary> expansion;
  for (std::size_t index = 0; index < dates.size() && index < events.size(); ++index)
    expansion.insert_or_assign(dates[index], events[index]);
  return expansion;
}

// Whether the rule of the series, as given, has an occurrence at the date. Its exception dates do not count: one the
// engine has already is the phone's own deletion, which the push of the master must go on carrying.
bool TrackRecurrence::seriesHasOccurrence(const Dictionary& series, const CALDate& date) {
  const std::shared_ptr<TavoxRecordSnapshot> snapshot = manager().trackerSnapshot();
  if (!snapshot) return true;
  std::optional<calcore::CALEventExploder> exploder = exploderFor(*snapshot, series);
  if (!exploder) return true;
  const calcore::CALTimeRange instant(date, date.dateByAddingRawInterval(1));
  const std::vector<CALDate> dates = exploder->produceDatesForTimeRange(instant, nullptr, {}, true);
  return std::find(dates.begin(), dates.end(), date) != dates.end();
}

// An event with several rules, or a rule that cannot be expanded, stays off the phone: what it had there goes, and
// the engine hears the phone refused it, so the user is told and it is not offered again until it changes.
void TrackRecurrence::refuseUnexpandable() {
  setExplodedEvents({});
  _isDeleted = true;
  manager().refuseRecord(_originalObject);
}

std::shared_ptr<records::GenericDataClass> TrackRecurrence::occurrenceObject(const Dictionary& event,
                                                                             std::string_view key) const {
  std::shared_ptr<records::GenericDataClass> occurrence = _originalObject->copy();
  occurrence->mutableDictionary() = event;
  occurrence->setMasterIdentifier(key);
  return occurrence;
}

// The occurrences the phone holds that the series moved in time, each to where it moved: new dates, each with the one
// it had. Deleting each and adding it again would have the phone make a new object of every one, and a sync cut
// between the two could leave the user's series without them.
OccurrenceMap<CALDate> TrackRecurrence::movesOnPhone(const OccurrenceMap<Dictionary>& events,
                                                     const Dictionary& before) const {
  OccurrenceMap<CALDate> moves;
  for (const CALDate& date : _onPhone) {
    if (events.contains(date) || !phoneKeyForDate(date)) continue;
    const CALDate moved = movedWithSeries(date, before, originalDictionary());
    if (!events.contains(moved) || _onPhone.contains(moved) || _detachedOnPhone.contains(moved)) continue;
    moves.emplace(moved, date);
  }
  return moves;
}

void TrackRecurrence::setExplodedEvents(const OccurrenceMap<Dictionary>& events, const Dictionary* before) {
  const OccurrenceMap<CALDate> moves = before ? movesOnPhone(events, *before) : OccurrenceMap<CALDate>{};
  for (const auto& [date, from] : moves) {
    const std::string key = *phoneKeyForDate(from);
    QVL_LOG("%@ moves from %@ to %@", key, from, date);
    _onPhone.erase(from);
    _unanswered.erase(from);
    _calDateToPhonesId.erase(from);
    mapIdentifier(key, date);
    _onPhone.insert(date);
  }
  const OccurrenceSet previouslyOnPhone = _onPhone;
  for (const auto& [date, event] : events) {
    const std::string* phoneKey = _onPhone.contains(date) ? phoneKeyForDate(date) : nullptr;
    if (phoneKey) {
      // The store sends nothing when the phone holds these fields already, and still answers at its commit.
      const std::string key = *phoneKey;
      _tempIdToCDate.insert_or_assign(key, date);
      manager().queueModification(occurrenceObject(event, key), key, this);
      continue;
    }
    const std::string temporary = uniqueId();
    _tempIdToCDate.insert_or_assign(temporary, date);
    const std::shared_ptr<records::GenericDataClass> occurrence = occurrenceObject(event, temporary);
    _additionsUnanswered.insert_or_assign(date, manager().asSentToPhone(*occurrence));
    manager().queueAddition(occurrence, temporary, this);
  }
  for (const CALDate& date : previouslyOnPhone) {
    if (events.contains(date)) continue;
    _onPhone.erase(date);
    _unanswered.erase(date);
    const std::string* phoneKey = phoneKeyForDate(date);
    if (!phoneKey) continue;
    const std::string key = *phoneKey;
    manager().queueDeletion(key);
    _phonesIDToCDate.erase(key);
    if (!_detachedOnPhone.contains(date)) _calDateToPhonesId.erase(date);
  }
  _dirty = false;
}

void TrackRecurrence::_storeRecurrentProperties() {
  const std::shared_ptr<records::GenericDataClass> prepared = _originalObject->copy();
  manager().prepareForPhone(*prepared);
  if (prepared->allProperties()) _originalObject->setAllProperties(*prepared->allProperties());
}

void TrackRecurrence::phoneAcceptedAdditionForIdentifier(std::string_view identifier, std::string_view newIdentifier) {
  const CALDate* pending = lookUp(_tempIdToCDate, identifier);
  if (!pending) {
    QVL_LOG("no occurrence waits under %@", identifier);
    return;
  }
  const CALDate date = *pending;
  _tempIdToCDate.erase(std::string(identifier));
  _unanswered.erase(date);
  _additionsUnanswered.erase(date);
  if (identifier != newIdentifier) _phonesIDToCDate.erase(std::string(identifier));
  // The engine dropped the detached event of this date, or the expansion would not have brought it back: the
  // occurrence is what the phone holds for it now.
  if (_detachedOnPhone.erase(date) > 0) QVL_LOG("%@ is no longer detached", date);
  if (const std::string* earlier = phoneKeyForDate(date); earlier && *earlier != newIdentifier) {
    QVL_LOG("two identifiers for %@: %@ and %@, keeping the last", date, *earlier, newIdentifier);
    _phonesIDToCDate.erase(*earlier);
  }
  mapIdentifier(std::string(newIdentifier), date);
  _onPhone.insert(date);
  manager().phoneTookRecord(newIdentifier);
}

bool TrackRecurrence::claimUnansweredAddition(std::string_view phoneIdentifier, const Dictionary& listed) {
  if (!_originalObject || !isExpanded()) return false;
  const auto sent = std::find_if(_additionsUnanswered.begin(), _additionsUnanswered.end(),
                                 [&](const auto& entry) { return entry.second == listed; });
  if (sent == _additionsUnanswered.end()) return false;
  const CALDate date = sent->first;
  _additionsUnanswered.erase(sent);
  // A date the phone holds under another key keeps that key; this copy is then a record of its own.
  if (_onPhone.contains(date) || _detachedOnPhone.contains(date)) return false;
  QVL_LOG("%@ is the occurrence %@ whose answer the phone never gave", phoneIdentifier, date);
  _unanswered.erase(date);
  mapIdentifier(std::string(phoneIdentifier), date);
  _onPhone.insert(date);
  // The phone holds the copy from then: the expansion is sent again, so it gets the event as it is now.
  markAsDirtyIfExpanded();
  return true;
}

void TrackRecurrence::phoneAcceptedModificationForIdentifier(std::string_view identifier) {
  const auto pending = _tempIdToCDate.find(identifier);
  if (pending == _tempIdToCDate.end()) {
    QVL_LOG("no occurrence waits under %@", identifier);
    return;
  }
  _unanswered.erase(pending->second);
  _tempIdToCDate.erase(pending);
  manager().phoneTookRecord(identifier);
}

void TrackRecurrence::phoneAcceptedDeletionForIdentifier(std::string_view identifier) {
  KYV_FAIL("we should not ack for deletion anymore (%@)", identifier);
}

void TrackRecurrence::phoneRefusedChangeForIdentifier(std::string_view identifier, const Error& reason) {
  // The entry stays pending either way, so the tracker ends the sync dirty and tries again.
  QVL_LOG("the phone refused %@: %@", identifier, reason.description());
  if (!isSyncErrorMatchingCode(reason, ContentRefusalCode)) manager().reportNonFatal(reason);
}

void TrackRecurrence::_deleteAllExpansion() {
  KYV_ASSERT_MESSAGE(isExpanded(), "we should not delete a non-expanded event this way");
  setExplodedEvents({});
  _isDeleted = true;
}

void TrackRecurrence::_acceptDeletion() { manager().acceptChange(_recordIdentifier, std::nullopt, nullptr); }

void TrackRecurrence::deleteAndAccept() {
  _deleteAllExpansion();
  _acceptDeletion();
}

void TrackRecurrence::makeNonRecurrent() { _deleteAllExpansion(); }

void TrackRecurrence::markAsDirtyIfExpanded() {
  if (isExpanded() && _originalObject) _dirty = true;
}

void TrackRecurrence::pushOnPhoneIfDirty() {
  // A tracker read back without its event has nothing to expand.
  if (!_dirty || _isDeleted || !_originalObject) return;
  QVL_LOG("%@ is dirty", description());
  computeExplodedEventsAndExpand(true);
}

void TrackRecurrence::endOfSync() {
  if (_tempIdToCDate.empty()) return;
  for (const auto& [identifier, date] : _tempIdToCDate) _unanswered.insert(date);
  QVL_LOG("some event could not be pushed to the phone, we are dirty for the next sync:\n%@", _tempIdToCDate);
  _dirty = true;
  _tempIdToCDate.clear();
}

void TrackRecurrence::setSlowSync() { _slowAdd.emplace(); }

void TrackRecurrence::abandonSlowSync() { _slowAdd.reset(); }

}  // namespace conduit::dataclasses
