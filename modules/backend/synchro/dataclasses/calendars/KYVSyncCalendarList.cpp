/*
 * Keeps the engine's Calendar records in a property-list file between syncs and picks the calendar
 * that takes the events made on the phone. prepareToPushCalendar loads the file into _calendars,
 * pushCalendarsIfNeeded and pullCalendars exchange that dictionary with the engine, and
 * commitChanges writes it back; they run in that order. An unset _calendars means that nothing was
 * loaded, which is not the same as an empty list. Lookups for a record go on to a cache and the
 * engine's snapshot, whose finds stay out of the file. The choice for new events is made once,
 * saved if it changes the list, and then kept in _fatherId.
 */
#include "backend/synchro/dataclasses/calendars/KYVSyncCalendarList.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/support/StringAdditions.h"
#include "backend/support/WriteFaults.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/context/RecordSyncAdditions.h"
#include "backend/synchro/engine/DataClassDriver.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/PropertyList.h"

namespace conduit::dataclasses {
namespace {

// The name of the exception that fails the sync when the list cannot be kept.
constexpr char CalendarListStorageException[] = "KYVSyncCalendarListStorageException";

const Names CalendarEntity = {TavoxEntity_Calendars_Calendar};

// Returns nothing when the file is missing, unreadable or no dictionary, and an empty dictionary
// when the file holds an empty list. prepareToPushCalendar depends on the difference: it resets
// the engine's calendars in the first case and not in the second.
std::optional<Dictionary> readListFile(const std::filesystem::path& path) {
  Error error;
  const Bytes bytes = readFile(path, error);
  if (error) return std::nullopt;
  // The view borrows the bytes, so they must stay alive until the parse is done.
  const std::string_view xml(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  Value list = readPropertyList(xml, error);
  if (error || !list.dictionary()) {
    QVL_LOG("cannot read the calendar list at %@: %@", path.string(), error);
    return std::nullopt;
  }
  Dictionary calendars;
  // Anything but a record under a calendar identifier comes from no sync of ours.
  for (const auto& [identifier, record] : *list.dictionary()) {
    if (!identifier.empty() && record.dictionary())
      calendars.set(identifier, record);
    else
      QVL_LOG("no calendar under \"%@\" in the calendar list: %@", identifier, record);
  }
  return calendars;
}

// The reference may point into the record, so the record has to outlive its use.
const std::string& titleOf(const Dictionary& calendar) {
  return calendar[TavoxAttribute_Calendars_Calendar_Title].textValue();
}

bool isReadOnlyCalendar(const Dictionary& calendar) {
  return calendar[TavoxAttribute_Calendars_Calendar_ReadOnly].boolValue();
}

}  // namespace

// The session driver as the list's host.
class KYVSyncCalendarList::ManagerHost final : public KYVSyncCalendarList::Host {
 public:
  explicit ManagerHost(engine::DataClassDriver& manager) : _manager(manager) {}

  // The driver is asked at each call and no session is kept here, so the list follows whatever
  // session is current.
  TavoxSession& syncSession() override { return _manager.currentSession(); }
  std::shared_ptr<TavoxRecordSnapshot> recordSnapShot() override { return _manager.recordSnapShot(); }
  const Dictionary* syncSettings() override { return &_manager.syncSettings(); }
  KYVLocalCopyDatastore& localCopyStore() override { return _manager.localCopyStore(); }

 private:
  engine::DataClassDriver& _manager;
};

KYVSyncCalendarList::KYVSyncCalendarList(std::filesystem::path pathToStorage, Host& host)
    : _host(host), _pathToStorage(std::move(pathToStorage)) {}

std::unique_ptr<KYVSyncCalendarList> KYVSyncCalendarList::forManager(std::filesystem::path pathToStorage,
                                                                     engine::DataClassDriver& manager) {
  // The list holds its host by reference, so the host is made first. Handing over the pointer
  // afterwards does not move the host itself, and the reference stays good for the list's life.
  auto host = std::make_unique<ManagerHost>(manager);
  auto list = std::make_unique<KYVSyncCalendarList>(std::move(pathToStorage), *host);
  list->_ownedHost = std::move(host);
  return list;
}

KYVSyncCalendarList::~KYVSyncCalendarList() = default;

void KYVSyncCalendarList::prepareToPushCalendar() {
  _calendars = readListFile(_pathToStorage);
  if (!_calendars) {
    // Without the list we cannot tell what the engine believes the phone holds: start the calendars afresh.
    QVL_LOG("first time, clientDidResetEntityNames: Calendars");
    syncSession().clientDidResetEntityNames(CalendarEntity);
    _calendars = Dictionary();
  }
  // Both questions come after the possible reset, so the answers are for the session as the reset
  // left it. The first decides whether pushCalendarsIfNeeded sends anything, the second whether
  // pullCalendars empties the list first.
  _slowSync = syncSession().shouldPushAllRecordsForEntityName(TavoxEntity_Calendars_Calendar);
  _reset = syncSession().shouldReplaceAllRecordsOnClientForEntityName(TavoxEntity_Calendars_Calendar);
}

void KYVSyncCalendarList::pushCalendarsIfNeeded() {
  if (!_slowSync) return;
  QVL_LOG("have to push all calendars");
  Records records;
  // The conditional yields a temporary copy that lives as long as the loop. An unset list gives an
  // empty one, so an empty set of records is applied.
  for (const auto& [identifier, record] : _calendars ? *_calendars : Dictionary())
    records.emplace(identifier, record.entries());
  context::applyChangesFromDictionary(syncSession(), std::move(records));
}

void KYVSyncCalendarList::pullCalendars() {
  KYV_ASSERT_MESSAGE(_calendars, "_calendars");
  // The engine is about to send the whole set, so calendars it no longer has must go first;
  // additions alone would leave them in the list.
  if (_reset) {
    QVL_LOG("should reset cals");
    _calendars = Dictionary();
  }
  QVL_LOG("enumerator for %@", TavoxEntity_Calendars_Calendar);
  const std::unique_ptr<TavoxChangeEnumerator> changes = syncSession().changeEnumeratorForEntityNames(CalendarEntity);
  // Without an enumerator the loop ends at once and the list stays as it is.
  while (std::optional<TavoxChange> change = changes ? changes->nextChange() : std::nullopt) {
    QVL_LOG("got calendar and accept\n:%@", change->recordIdentifier);
    switch (change->type) {
      case TavoxChange::Type::Addition:
      case TavoxChange::Type::Modification:
        // Setting replaces the whole record, so a modification of a calendar missing from the list
        // simply adds it.
        _calendars->set(change->recordIdentifier, change->record);
        break;
      case TavoxChange::Type::Deletion:
        if (!_calendars->contains(change->recordIdentifier)) QVL_LOG("%@ parameter invalid", "we don't know this id");
        _calendars->remove(change->recordIdentifier);
        break;
      default:
        QVL_LOG("This case is not possible");
    }
    // This runs for each change, including a deletion of an unknown calendar and a type that was
    // only logged.
    syncSession().clientAcceptedChangesForRecordWithIdentifier(change->recordIdentifier, nullptr, std::nullopt);
  }
}

// Also called in mid-sync by calendarRelationForNewEvents, so the exception can come from there
// too. An unset list returns early and leaves the file untouched.
void KYVSyncCalendarList::commitChanges() {
  if (!_calendars) return;
  QVL_LOG("writing calendars to %@\n%@", _pathToStorage.string(), *_calendars);
  const Error error = writeFile();
  if (!error) return;
  QVL_LOG("cannot write the calendar list at %@\n%@", _pathToStorage.string(), error);
  removeFile();
  throw Exception(CalendarListStorageException, error.localizedDescription(),
                  Dictionary{{"path", _pathToStorage.string()}});
}

// Reports failure by its return value and leaves cleanup and throwing to commitChanges, which has
// also checked that the list is set.
Error KYVSyncCalendarList::writeFile() const {
  // A forced fault looks like a full disk, so it takes the same path as a real write error.
  if (WriteFaults::writeFails()) return fileError("write", _pathToStorage, ENOSPC);
  Error error;
  const std::string xml = writePropertyList(*_calendars, error);
  if (error) return error;
  writeFileAtomically(_pathToStorage, asBytes(xml), error);
  return error;
}

void KYVSyncCalendarList::removeFile() const {
  std::error_code failure;
  // A file that does not exist makes remove return false without an error, so only real failures
  // are logged.
  if (!std::filesystem::remove(_pathToStorage, failure) && failure)
    QVL_LOG("error while removing calendar list at %@\n%@", _pathToStorage.string(), failure.message());
}

void KYVSyncCalendarList::refresh() {
  // The flag is not cleared in this class, so a second call neither empties the list nor resets
  // the engine again.
  if (_refresh) {
    QVL_LOG("already set to refresh");
    return;
  }
  _refresh = true;
  QVL_LOG("setting the refresh");
  _calendars = Dictionary();
  removeFile();
  syncSession().clientDidResetEntityNames(CalendarEntity);
}

std::optional<Dictionary> KYVSyncCalendarList::calendarForRecord(const records::GenericDataClass& object,
                                                                 std::string* identifier) {
  const Names ids = object.hasOriginalRecord()
                        ? object.originalRecord()[TavoxRelationship_Calendars_Event_Calendar].names()
                        : Names();
  // A record without an original, or whose original names no calendar, ends here with the
  // identifier untouched. Past this point it is written out even if the calendar is not found.
  if (ids.empty()) {
    QVL_LOG("cannot find calendar for %@", object.description());
    return std::nullopt;
  }
  const std::string& id = ids.front();
  if (identifier) *identifier = id;
  // The list comes before the cache and the snapshot, so changes pulled in this sync win over the
  // snapshot's state.
  if (const Dictionary* known = storedCalendar(id)) return *known;
  if (const Value& cached = _calendarsCache[id]; cached.dictionary()) return *cached.dictionary();
  const std::shared_ptr<TavoxRecordSnapshot> snapshot = _host.recordSnapShot();
  std::optional<Dictionary> found = snapshot ? context::recordForIdentifier(*snapshot, id) : std::nullopt;
  if (!found) {
    QVL_LOG("cannot find calendar in snapshot for id %@", id);
    return std::nullopt;
  }
  QVL_LOG("find %@ for id %@", *found, id);
  // Cached apart from _calendars, or commitChanges would write these calendars to the file as
  // well. Misses are not cached, so the snapshot is asked again next time.
  _calendarsCache.set(id, *found);
  return found;
}

// The pointer leads into _calendars and holds only until the list changes, so callers copy the
// record before anything is set or removed.
const Dictionary* KYVSyncCalendarList::storedCalendar(std::string_view identifier) const {
  return _calendars ? (*_calendars)[identifier].dictionary() : nullptr;
}

// Looks in the list alone, unlike calendarForRecord, which goes on to the cache and the snapshot.
std::optional<Dictionary> KYVSyncCalendarList::calendarRecordForIdentifier(std::string_view identifier) {
  const Dictionary* stored = storedCalendar(identifier);
  return stored ? std::optional(*stored) : std::nullopt;
}

Array KYVSyncCalendarList::calendarRelationForNewEvents() {
  if (_fatherId) return Value(*_fatherId).elements();
  const Dictionary* settings = _host.syncSettings();
  KYV_ASSERT_MESSAGE(settings, "syncSettings");
  if (!_calendars) _calendars = Dictionary();
  const Choice choice = chooseCalendarForNewEvents(*settings);
  KYV_ASSERT_MESSAGE(!choice.identifier.empty(), "localID");

  // A calendar of ours keeps what the engine gave it; the uid ties it to the host's copy.
  Dictionary record = choice.base ? *choice.base : Dictionary();
  record.set(TavoxRecordEntityNameKey, TavoxEntity_Calendars_Calendar);
  // A stored record keeps its own title and read-only flag; only a calendar made here needs both.
  if (!choice.base) {
    record.set(TavoxAttribute_Calendars_Calendar_ReadOnly, false);
    record.set(TavoxAttribute_Calendars_Calendar_Title, choice.title);
  }
  // With the uid on the record, findCalendarWithUID finds this calendar in the next sync and the
  // match by title is not needed again.
  if (const std::string* uid = (*settings)[FatherCalendarKey].text()) record.set(UIDKey, *uid);
  // Also true for a stored calendar matched by title, since it has just gained a uid that must be
  // saved.
  if (choice.isNew) {
    _calendars->set(choice.identifier, record);
    commitChanges();
  }
  QVL_LOG("pushRecordWithID: \"%@\"\n%@", choice.identifier, record);
  syncSession().pushChangesFromRecord(record, choice.identifier);
  // Set last: if saving or pushing throws, nothing is remembered and the next call chooses again.
  _fatherId = Names{choice.identifier};
  QVL_LOG("ok we build %@", *_fatherId);
  return Value(*_fatherId).elements();
}

KYVSyncCalendarList::Choice KYVSyncCalendarList::chooseCalendarForNewEvents(const Dictionary& settings) {
  const std::string* uid = settings[FatherCalendarKey].text();
  if (!uid) {
    QVL_LOG("strange, no calendar selected...");
    return {std::string(DummyCalendarIdentifier), localizedString("Phone Calendar"), std::nullopt, true};
  }
  if (std::optional<std::string> known = findCalendarWithUID(*uid)) {
    const Dictionary& record = *storedCalendar(*known);
    QVL_LOG("gently found name \"%@\" in my list for id %@", titleOf(record), *known);
    return {*known, titleOf(record), record, false};
  }
  QVL_LOG("we haven't received our default calendar yet");
  return chooseFromLocalCopy(*uid);
}

KYVSyncCalendarList::Choice KYVSyncCalendarList::chooseFromLocalCopy(const std::string& uid) {
  KYVLocalCopyDatastore& store = _host.localCopyStore();
  // Held until the function returns, so the entry is read under the store's lock.
  const std::lock_guard lock(store);
  const std::optional<Dictionary> entry = store.objectForKey(uid);
  if (!entry) {
    QVL_LOG("we have to generate a dummy calendar\n%@", uid);
    return {std::string(DummyCalendarIdentifier), localizedString("Phone Calendar"), std::nullopt, true};
  }
  const std::string* title = (*entry)[TavoxAttribute_Calendars_Calendar_Title].text();
  if (!title) QVL_LOG("no name in calendar\n%@", *entry);
  const std::string name = title ? *title : std::string();
  // A calendar of that title that the phone may not write to cannot take the phone's events.
  if (std::optional<std::string> known = findWritableCalendarWithTitle(name))
    return {*known, name, *storedCalendar(*known), true};
  QVL_LOG("well it looks we don't know the calendar at all.  Let's trust the mingler.");
  // The unique part keeps two calendars of the same title apart.
  return {std::string(FatherCalendarPrefix) + uniqueId(), name, std::nullopt, true};
}

// The list must be set, as it is once calendarRelationForNewEvents has run its check. Calendars
// without a uid are passed over, so one that came from the engine without it can only be matched
// by title.
std::optional<std::string> KYVSyncCalendarList::findCalendarWithUID(const std::string& uid) const {
  for (const auto& [identifier, record] : *_calendars) {
    const Value& recordUID = record[UIDKey];
    if (recordUID.isAbsent()) {
      QVL_LOG("strange, we did not bounce already for %@", identifier);
      continue;
    }
    if (recordUID == Value(uid)) return identifier;
  }
  return std::nullopt;
}

// The first match in the dictionary's order wins. With a read-only "Work" and a writable "Work",
// the writable one is returned.
std::optional<std::string> KYVSyncCalendarList::findWritableCalendarWithTitle(const std::string& title) const {
  for (const auto& [identifier, record] : *_calendars)
    if (titleOf(record.entries()) == title && !isReadOnlyCalendar(record.entries())) return identifier;
  return std::nullopt;
}

}  // namespace conduit::dataclasses
