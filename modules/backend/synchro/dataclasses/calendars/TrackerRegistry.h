#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "backend/synchro/dataclasses/calendars/TrackRecurrence.h"
#include "platform/Value.h"

namespace conduit::dataclasses {

// The calendar manager's recurrence trackers, one per recurring engine event, under the engine record identifier it
// stands for; after a re-keying a tracker stands under the old and the new identifier until the end of the sync. An
// index names, for every phone identifier a tracker stands for, that tracker. The index is built when the trackers are
// restored and at the end of a sync only, so during a sync it may still name a tracker that has forgotten the
// identifier since.
//
// Until the trackers are restored, or a first sync opens it, the registry holds nothing and finds nothing.
//
// Owned by the calendar manager, which is the owner of every tracker it makes or restores; sync thread only.
class TrackerRegistry {
 public:
  using Trackers = NameMap<std::shared_ptr<TrackRecurrence>>;

  // The owner outlives the registry.
  explicit TrackerRegistry(TrackRecurrenceOwner& owner);
  TrackerRegistry(const TrackerRegistry&) = delete;
  TrackerRegistry& operator=(const TrackerRegistry&) = delete;

  bool isOpen() const { return _recIdToTracker.has_value(); }
  bool hasIndex() const { return _phonesIdToTracker.has_value(); }
  // A first sync starts with no tracker and an empty index.
  void open();
  // The trackers stored by a previous sync, by engine identifier; unreadable ones are left out.
  void restore(const Value& stored);
  // Every tracker's archive by identifier; nothing while the registry is not open.
  std::optional<Dictionary> archive() const;
  // Forgets every tracker.
  void clear();

  // The tracker of the engine identifier, made when there is none.
  std::shared_ptr<TrackRecurrence> trackerForIdentifier(std::string_view identifier);
  std::shared_ptr<TrackRecurrence> trackerIfExists(std::string_view identifier) const;
  const Trackers* trackers() const;
  void setTrackerForIdentifier(const std::shared_ptr<TrackRecurrence>& tracker, std::string_view identifier);
  void removeTrackerWithIdentifier(std::string_view identifier);

  // The index of phone identifiers.
  void restorePhoneIndex();
  // The tracker that the index names for a phone identifier and that still knows it; null otherwise.
  std::shared_ptr<TrackRecurrence> trackerHandling(std::string_view phoneIdentifier) const;
  bool indexNames(std::string_view phoneIdentifier) const;
  // A phone identifier a tracker took during the sync; nothing without an index.
  void indexPhoneIdentifier(std::string_view phoneIdentifier, const std::shared_ptr<TrackRecurrence>& tracker);

  // Drops the entries under a key that is no longer their tracker's and the trackers that no longer stand for an
  // event, ends the sync of the others, and builds the index again.
  void endOfSync();

 private:
  TrackRecurrenceOwner& _owner;
  std::optional<Trackers> _recIdToTracker;
  std::optional<Trackers> _phonesIdToTracker;
};

}  // namespace conduit::dataclasses
