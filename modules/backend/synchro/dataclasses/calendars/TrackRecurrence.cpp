// A recurrence tracker: what it knows and its archive; how it puts its event on the phone, as the master with its rule
// when the phone can hold it, else as one single event per occurrence inside the expansion window, and how it switches
// between the two; and what it makes of the phone's own changes: a changed occurrence becomes a detached event of the
// master, a deleted one an exception date, one made recurring a new event.

#include "backend/synchro/dataclasses/calendars/TrackRecurrence.h"

#include <algorithm>

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/support/StringAdditions.h"
#include "backend/support/SyncErrors.h"
#include "backend/synchro/CALCore/CALEventExploder.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/context/RecordSyncAdditions.h"
#include "platform/Archive.h"
#include "platform/Exception.h"

namespace conduit::dataclasses {
namespace {

using calcore::CALDate;

constexpr char OnPhoneKey[] = "onPhone";
constexpr char DetachedKey[] = "detached";
constexpr char PhonesIdKey[] = "phonesId";
constexpr char PhoneIdentifierForRecurrentKey[] = "phoneIdentifierForRecurrent";
constexpr char RecordIdentifierKey[] = "recordIdentifier";
constexpr char DirtyKey[] = "dirty";
constexpr char UnansweredKey[] = "unanswered";
constexpr char OriginalObjectKey[] = "originalObject";
constexpr char AdditionsUnansweredKey[] = "additionsUnanswered";
constexpr char DateKey[] = "date";
constexpr char SentKey[] = "sent";

Value encodeDates(const OccurrenceSet& dates) {
  Array encoded;
  for (const CALDate& date : dates) encoded.push_back(date.toValue());
  return encoded;
}

// A stored date that no longer reads is dropped: it can only name an occurrence we cannot find again.
OccurrenceSet decodeDates(const Value& value) {
  OccurrenceSet dates;
  for (const Value& element : value.elements()) {
    if (const std::optional<CALDate> date = CALDate::fromValue(element))
      dates.insert(*date);
    else
      QVL_LOG("unreadable occurrence date %@", element);
  }
  return dates;
}

// Only an event or a task has occurrences; anything else stored as one would be expanded into records of its kind.
std::shared_ptr<records::GenericDataClass> readOriginalObject(const Value& archive) {
  std::shared_ptr<records::GenericDataClass> object = records::GenericDataClass::fromValue(archive);
  if (!object) {
    QVL_LOG("unreadable original object %@", archive);
    return nullptr;
  }
  const std::string& entity = entityNameOf(object->mutableDictionary());
  if (entity == TavoxEntity_Calendars_Event || entity == TavoxEntity_Calendars_Task) return object;
  QVL_LOG("the original object of a tracker is no event nor task: %@", object->description());
  return nullptr;
}

// The phone refused to store the record: no news worth a warning, and the tracker tries again at the next sync.
constexpr int ContentRefusalCode = 5000;
constexpr char RekeyedIdentifierFormat[] = "recurrent:%@";

constexpr const char* StartDate = TavoxAttribute_Calendars_Event_StartDate;
constexpr const char* EndDate = TavoxAttribute_Calendars_Event_EndDate;

}  // namespace

TrackRecurrence::TrackRecurrence(std::string identifier, TrackRecurrenceOwner* manager)
    : _recordIdentifier(std::move(identifier)), _exploder(manager) {}

TrackRecurrence::~TrackRecurrence() = default;

TrackRecurrenceOwner& TrackRecurrence::manager() const {
  KYV_ASSERT_MESSAGE(_exploder, "_exploder");
  return *_exploder;
}

void TrackRecurrence::setCalendarManager(TrackRecurrenceOwner& manager) {
  KYV_ASSERT_MESSAGE(!_exploder, "try to understand why we need to set this twice");
  _exploder = &manager;
}

void TrackRecurrence::setPhoneIdentifierForRecurrent(std::optional<std::string> identifier) {
  _phoneIdentifierForRecurrent = std::move(identifier);
}

const Dictionary& TrackRecurrence::originalDictionary() const {
  KYV_ASSERT_MESSAGE(_originalObject, "_originalObject");
  return _originalObject->mutableDictionary();
}

bool TrackRecurrence::isAllDay() const { return _originalObject && calcore::isAllDayEvent(originalDictionary()); }

Names TrackRecurrence::allPhonesId() const {
  Names identifiers = keysOf(_phonesIDToCDate);
  if (_phoneIdentifierForRecurrent) identifiers.push_back(*_phoneIdentifierForRecurrent);
  return identifiers;
}

std::optional<TimeZone> TrackRecurrence::originalTimeZone() const {
  if (!_originalObject) return std::nullopt;
  const std::optional<CalendarDate> start = originalDictionary()[TavoxAttribute_Calendars_Event_StartDate].date();
  if (!start) return std::nullopt;
  return start->timeZone();
}

CalendarDate TrackRecurrence::originalDate(std::string_view phoneIdentifier) const {
  const CALDate* date = lookUp(_phonesIDToCDate, phoneIdentifier);
  if (!date) {
    QVL_LOG("Phone Id %@ looks unknown to %@", phoneIdentifier, description());
    raiseInvalidArgument("Phone Id %@ looks unknown to %@", phoneIdentifier, description());
  }
  return date->FqCalendarDate();
}

CALDate TrackRecurrence::cdateFromFqCalendarDate(const CalendarDate& date) const {
  return calcore::CALDateFromFqCalendarDate(date, isAllDay());
}

// As far on the wall clock as the start moved, read on the clock of the new start: a session moved from 19:30 to
// 20:00 falls on the same day at 20:00, also across a change of clocks. The date itself where either master has no
// start or the two differ in kind, as when the event became all-day.
CALDate TrackRecurrence::movedWithSeries(const CALDate& date, const Dictionary& from, const Dictionary& to) {
  const std::optional<CalendarDate> fromStart = from[TavoxAttribute_Calendars_Event_StartDate].date();
  const std::optional<CalendarDate> toStart = to[TavoxAttribute_Calendars_Event_StartDate].date();
  const bool allDay = calcore::isAllDayEvent(to);
  if (!fromStart || !toStart || calcore::isAllDayEvent(from) != allDay) return date;
  const CALDate was = calcore::CALDateFromFqCalendarDate(*fromStart, allDay);
  const CALDate now = calcore::CALDateFromFqCalendarDate(*toStart, allDay);
  if (was.kind() != date.kind() || now.kind() != date.kind()) return date;
  const calcore::CALCDate before = was.localReading(), after = now.localReading();
  const std::int64_t days = calcore::CALCDateDayNumber(after) - calcore::CALCDateDayNumber(before);
  const std::int64_t seconds =
      (after.hour - before.hour) * 3600 + (after.minute - before.minute) * 60 + after.second - before.second;
  return CALDate::withKind(date.kind(), date.localReading(), now.timeZone())
      .dateByAddingYears(0, 0, days, 0, 0, seconds);
}

std::string TrackRecurrence::description() const {
  const std::string summary =
      _originalObject ? originalDictionary()[TavoxAttribute_Calendars_Event_Summary].textValue() : std::string();
  return formatText("<TrackRecurrence %@> (%@ - \"%@\")", describeAddress(this), _recordIdentifier, summary);
}

const std::string* TrackRecurrence::phoneKeyForDate(const CALDate& date) const {
  const auto found = _calDateToPhonesId.find(date);
  return found == _calDateToPhonesId.end() ? nullptr : &found->second;
}

void TrackRecurrence::mapIdentifier(const std::string& phoneIdentifier, const CALDate& date) {
  _phonesIDToCDate.insert_or_assign(phoneIdentifier, date);
  _calDateToPhonesId.insert_or_assign(date, phoneIdentifier);
}

Value TrackRecurrence::toValue() const {
  QVL_LOG("archiving self: %@", description());
  QVL_LOG("_phonesIDToCDate = %@", _phonesIDToCDate);
  QVL_LOG("_onPhone = %@", encodeDates(_onPhone));
  QVL_LOG("_detachedOnPhone = %@", encodeDates(_detachedOnPhone));
  Dictionary phonesId;
  for (const auto& [identifier, date] : _phonesIDToCDate) phonesId.set(identifier, date.toValue());
  Dictionary archive{{ArchiveClassKey, ClassName},
                     {OnPhoneKey, encodeDates(_onPhone)},
                     {DetachedKey, encodeDates(_detachedOnPhone)},
                     {PhonesIdKey, phonesId},
                     {RecordIdentifierKey, _recordIdentifier},
                     {DirtyKey, _dirty},
                     {UnansweredKey, encodeDates(_unanswered)}};
  Array additions;
  for (const auto& [date, sent] : _additionsUnanswered)
    additions.push_back(Dictionary{{DateKey, date.toValue()}, {SentKey, sent}});
  if (!additions.empty()) archive.set(AdditionsUnansweredKey, std::move(additions));
  archive.set(PhoneIdentifierForRecurrentKey, _phoneIdentifierForRecurrent);
  if (_originalObject) archive.set(OriginalObjectKey, _originalObject->toValue());
  QVL_LOG("encoding:\n%@", archive);
  return archive;
}

std::shared_ptr<TrackRecurrence> TrackRecurrence::fromValue(const Value& archive) {
  if (archive[ArchiveClassKey] != Value(ClassName)) return nullptr;
  // A tracker without identifier stands under a key it does not answer to, so the manager drops it after one sync.
  auto tracker = std::make_shared<TrackRecurrence>(archive[RecordIdentifierKey].textValue(), nullptr);
  if (const std::string* master = archive[PhoneIdentifierForRecurrentKey].text())
    tracker->_phoneIdentifierForRecurrent = *master;
  tracker->_dirty = archive[DirtyKey].boolValue();
  if (archive[OriginalObjectKey].isPresent()) tracker->_originalObject = readOriginalObject(archive[OriginalObjectKey]);
  tracker->_onPhone = decodeDates(archive[OnPhoneKey]);
  tracker->_detachedOnPhone = decodeDates(archive[DetachedKey]);
  tracker->_unanswered = decodeDates(archive[UnansweredKey]);
  for (const Value& addition : archive[AdditionsUnansweredKey].elements()) {
    const std::optional<CALDate> date = CALDate::fromValue(addition[DateKey]);
    if (date && addition[SentKey].dictionary())
      tracker->_additionsUnanswered.insert_or_assign(*date, *addition[SentKey].dictionary());
  }
  for (const auto& [identifier, value] : archive[PhonesIdKey].entries()) {
    if (const std::optional<CALDate> date = CALDate::fromValue(value))
      tracker->_phonesIDToCDate.insert_or_assign(identifier, *date);
    else
      QVL_LOG("should have a date for %@", identifier);
  }
  QVL_LOG("_phonesIDToCDate = %@", tracker->_phonesIDToCDate);
  QVL_LOG("_onPhone = \n%@", encodeDates(tracker->_onPhone));
  QVL_LOG("_detachedOnPhone = \n%@", encodeDates(tracker->_detachedOnPhone));
  QVL_LOG("_phoneIdentifierForRecurrent = %@", tracker->_phoneIdentifierForRecurrent);
  tracker->repairAfterReading();
  QVL_LOG("successfully decode %@:\n%@", tracker->description(), archive);
  return tracker;
}

// A stored tracker may contradict itself (an older version, a sync cut short). Each repair keeps what the phone most
// likely holds, and a date left without identifier makes an expanded tracker push its expansion again.
void TrackRecurrence::repairAfterReading() {
  // The occurrence is the later news: the phone's answer to it drops the detached date. Kept detached, the date would
  // be off the phone for the next expansion, which would send the phone a second occurrence of it.
  for (auto date = _detachedOnPhone.begin(); date != _detachedOnPhone.end();) {
    if (!_onPhone.contains(*date)) {
      ++date;
      continue;
    }
    QVL_LOG("there are events both detach and exploded, cleaning up");
    date = _detachedOnPhone.erase(date);
  }
  std::erase_if(_phonesIDToCDate, [&](const auto& entry) {
    if (_onPhone.contains(entry.second) || _detachedOnPhone.contains(entry.second)) return false;
    QVL_LOG("orphane phone id.  cleaning");
    return true;
  });
  // Of two identifiers on one date the last one read wins; the other no longer names anything.
  NameMap<CALDate> kept;
  for (const auto& [identifier, date] : _phonesIDToCDate) {
    if (const std::string* earlier = phoneKeyForDate(date)) {
      QVL_LOG("two identifiers for %@: %@ and %@, keeping the last", date, *earlier, identifier);
      kept.erase(*earlier);
    }
    _calDateToPhonesId.insert_or_assign(date, identifier);
    kept.insert_or_assign(identifier, date);
  }
  _phonesIDToCDate = std::move(kept);
  for (OccurrenceSet* dates : {&_onPhone, &_detachedOnPhone}) {
    std::erase_if(*dates, [&](const CALDate& date) {
      if (_calDateToPhonesId.contains(date)) return false;
      QVL_LOG("no phone identifier for %@, we are dirty", date);
      // A phone that holds the master with its rule must not get its occurrences as well.
      markAsDirtyIfExpanded();
      return true;
    });
  }
}

// The engine's changes to the master, and how the tracker puts its event on the phone.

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

// The phone's own changes to what the tracker stands for, and its detached events.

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
