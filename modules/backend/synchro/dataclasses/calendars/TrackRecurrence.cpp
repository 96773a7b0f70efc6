// What a recurrence tracker knows, and its archive. The expansion is in TrackRecurrenceExpansion.cpp, the phone's own
// changes in TrackRecurrencePhone.cpp.

#include "backend/synchro/dataclasses/calendars/TrackRecurrence.h"

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALRecords.h"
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

}  // namespace conduit::dataclasses
