/*
 * Keeps recurrence trackers in two optional maps that share the same objects: one by engine record
 * identifier, and a phone index derived from it. Both maps start absent; open() or restore()
 * creates them, after which lookups and insertions work on them. Storing or removing a tracker
 * during a sync touches the record map alone, so the phone index follows only through
 * indexPhoneIdentifier() or a rebuild. endOfSync() prunes the record map first and then derives
 * the index from what is left.
 */
#include "backend/synchro/dataclasses/calendars/TrackerRegistry.h"

#include "backend/support/Assert.h"
#include "backend/support/Log.h"

namespace conduit::dataclasses {

TrackerRegistry::TrackerRegistry(TrackRecurrenceOwner& owner) : _owner(owner) {}

void TrackerRegistry::open() {
  _recIdToTracker.emplace();
  _phonesIdToTracker.emplace();
}

void TrackerRegistry::restore(const Value& stored) {
  _recIdToTracker.emplace();
  for (const auto& [identifier, archive] : stored.entries()) {
    std::shared_ptr<TrackRecurrence> tracker = TrackRecurrence::fromValue(archive);
    if (!tracker) {
      QVL_LOG("unreadable tracker under %@", identifier);
      continue;
    }
    // A restored tracker gets its owner here, before anyone can look it up; a newly made one gets
    // it through its constructor.
    tracker->setCalendarManager(_owner);
    _recIdToTracker->insert_or_assign(identifier, std::move(tracker));
  }
  // The index is not part of the archive, so it is derived from the phone identifiers the restored
  // trackers report.
  restorePhoneIndex();
  QVL_LOG("%@ %@", keysOf(*_recIdToTracker), _phonesIdToTracker ? keysOf(*_phonesIdToTracker) : Names());
}

std::optional<Dictionary> TrackerRegistry::archive() const {
  // No value means the registry was never opened, which differs from an open registry without
  // trackers: that gives an empty dictionary.
  if (!_recIdToTracker) return std::nullopt;
  Dictionary trackers;
  for (const auto& [identifier, tracker] : *_recIdToTracker) trackers.set(identifier, tracker->toValue());
  return trackers;
}

// Empties the maps but leaves them present, so isOpen() and hasIndex() answer as before.
void TrackerRegistry::clear() {
  if (_recIdToTracker) _recIdToTracker->clear();
  if (_phonesIdToTracker) _phonesIdToTracker->clear();
}

std::shared_ptr<TrackRecurrence> TrackerRegistry::trackerForIdentifier(std::string_view identifier) {
  KYV_ASSERT_MESSAGE(_recIdToTracker, "_recIdToTracker");
  if (std::shared_ptr<TrackRecurrence> tracker = trackerIfExists(identifier)) return tracker;
  QVL_LOG("new rec event!");
  auto tracker = std::make_shared<TrackRecurrence>(std::string(identifier), &_owner);
  // The new tracker is not in the phone index yet; its phone identifiers get there through
  // indexPhoneIdentifier() or the next rebuild.
  _recIdToTracker->insert_or_assign(std::string(identifier), tracker);
  return tracker;
}

std::shared_ptr<TrackRecurrence> TrackerRegistry::trackerIfExists(std::string_view identifier) const {
  if (!_recIdToTracker) return nullptr;
  const std::shared_ptr<TrackRecurrence>* tracker = lookUp(*_recIdToTracker, identifier);
  return tracker ? *tracker : nullptr;
}

// Points at the registry's own map, not a copy, so its content changes with every later insertion,
// removal or endOfSync().
const TrackerRegistry::Trackers* TrackerRegistry::trackers() const {
  return _recIdToTracker ? &*_recIdToTracker : nullptr;
}

void TrackerRegistry::setTrackerForIdentifier(const std::shared_ptr<TrackRecurrence>& tracker,
                                              std::string_view identifier) {
  KYV_ASSERT_MESSAGE(_recIdToTracker, "_recIdToTracker");
  // Replaces whatever stood under the identifier. A tracker already stored under another key stays
  // there too, until removed or pruned by endOfSync().
  _recIdToTracker->insert_or_assign(std::string(identifier), tracker);
}

void TrackerRegistry::removeTrackerWithIdentifier(std::string_view identifier) {
  // The identifier may be the very key that goes.
  const std::string key(identifier);
  if (!_recIdToTracker || _recIdToTracker->erase(key) == 0) QVL_LOG("no tracker to remove under %@", key);
}

void TrackerRegistry::restorePhoneIndex() {
  if (!_recIdToTracker) return;
  _phonesIdToTracker.emplace();
  // A tracker standing under two keys is visited twice, which only writes the same entry again. If
  // two trackers report the same phone identifier, the one visited last wins.
  for (const auto& [identifier, tracker] : *_recIdToTracker)
    for (const std::string& phoneIdentifier : tracker->allPhonesId())
      _phonesIdToTracker->insert_or_assign(phoneIdentifier, tracker);
  QVL_LOG("link are %@", keysOf(*_phonesIdToTracker));
}

// The index may name a tracker that has forgotten the identifier since it was built: such an identifier is the base
// class's again.
std::shared_ptr<TrackRecurrence> TrackerRegistry::trackerHandling(std::string_view phoneIdentifier) const {
  if (!_phonesIdToTracker) return nullptr;
  const std::shared_ptr<TrackRecurrence>* tracker = lookUp(*_phonesIdToTracker, phoneIdentifier);
  if (!tracker || !(*tracker)->handlePhoneRecordWithIdentifier(phoneIdentifier)) return nullptr;
  return *tracker;
}

// Looser than trackerHandling(): true for a stale entry as well, where trackerHandling() gives
// null.
bool TrackerRegistry::indexNames(std::string_view phoneIdentifier) const {
  return _phonesIdToTracker && _phonesIdToTracker->contains(phoneIdentifier);
}

void TrackerRegistry::indexPhoneIdentifier(std::string_view phoneIdentifier,
                                           const std::shared_ptr<TrackRecurrence>& tracker) {
  if (_phonesIdToTracker) _phonesIdToTracker->insert_or_assign(std::string(phoneIdentifier), tracker);
}

void TrackerRegistry::endOfSync() {
  if (_phonesIdToTracker) QVL_LOG("old phoneid->tracker: %@", keysOf(*_phonesIdToTracker));
  if (_phonesIdToTracker) _phonesIdToTracker->clear();
  if (_recIdToTracker) {
    // After a re-keying from A to B the same tracker stands under both; its identifier() is B, so
    // the entry under A goes and the one under B stays.
    std::erase_if(*_recIdToTracker, [](const auto& entry) {
      const auto& [identifier, tracker] = entry;
      return !tracker->hasMainEvent() || identifier != tracker->identifier() || tracker->isDeleted();
    });
    // Every key left equals its tracker's identifier, so no tracker appears twice and each one's
    // sync ends exactly once.
    for (const auto& [identifier, tracker] : *_recIdToTracker) tracker->endOfSync();
  }
  restorePhoneIndex();
}

}  // namespace conduit::dataclasses
