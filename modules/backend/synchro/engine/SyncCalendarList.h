#pragma once

namespace conduit::engine {

// What the session driver asks of the phone's list of calendars, which the phone itself cannot hold: load it once the
// classes are accepted, push it when the engine wants everything, take the engine's changes after the mingle, and write
// it back at the end. Sync thread only.
class SyncCalendarList {
 public:
  virtual ~SyncCalendarList() = default;

  virtual void prepareToPushCalendar() = 0;
  virtual void pushCalendarsIfNeeded() = 0;
  virtual void pullCalendars() = 0;
  virtual void commitChanges() = 0;
};

}  // namespace conduit::engine
