#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/KYVLocalCopyDatastore.h"
#include "api/TavoxRecordSnapshot.h"
#include "api/TavoxSession.h"
#include "backend/synchro/dataclasses/calendars/CalendarInterfaces.h"
#include "backend/synchro/engine/SyncCalendarList.h"
#include "backend/synchro/records/GenericDataClass.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace conduit::engine {
class DataClassDriver;
}

namespace conduit::dataclasses {

// A phone has no calendars, yet every engine event and task belongs to one. The calendar list keeps the engine's
// Calendar records that concern this phone in a property-list file beside the phone's other sync state, syncs them
// with the engine alongside the events, tells the push which calendar (and so whether a read-only one) a record
// belongs to, and chooses the calendar that receives the events made on the phone.
//
// The session driver makes one per sync when calendars are synced, and drives it; the calendar manager and the event
// transformer ask it for calendars. Sync thread only.
class KYVSyncCalendarList final : public engine::SyncCalendarList, public NewEventCalendars {
 public:
  static constexpr std::string_view FileName = "CalendarsList";
  static constexpr std::string_view DummyCalendarIdentifier = "ID for dummy calendar";
  static constexpr std::string_view FatherCalendarPrefix = "fatherCalID:";
  // The sync setting naming, by its uid in the host's local copy, the calendar for events made on the phone.
  static constexpr std::string_view FatherCalendarKey = "fatherCalendarKey";
  static constexpr std::string_view UIDKey = "com.velmo.VantrelExtension.uid";

  // What the list needs of the sync that runs it; the session driver gives it all.
  class Host {
   public:
    virtual ~Host() = default;
    virtual TavoxSession& syncSession() = 0;
    virtual std::shared_ptr<TavoxRecordSnapshot> recordSnapShot() = 0;
    // Null when the sync has no settings.
    virtual const Dictionary* syncSettings() = 0;
    virtual KYVLocalCopyDatastore& localCopyStore() = 0;
  };

  // Loads nothing yet. The host outlives the list.
  KYVSyncCalendarList(std::filesystem::path pathToStorage, Host& host);
  // A list over the session driver, as the driver makes it.
  static std::unique_ptr<KYVSyncCalendarList> forManager(std::filesystem::path pathToStorage,
                                                         engine::DataClassDriver& manager);
  ~KYVSyncCalendarList() override;

  // The session driver's calls, in the order of a sync.
  void prepareToPushCalendar() override;
  void pushCalendarsIfNeeded() override;
  void pullCalendars() override;
  // A list that cannot be written fails the sync, as a record store does, and leaves no file: the next sync then
  // starts the calendars afresh rather than from a list that misses this sync's changes.
  void commitChanges() override;

  // Empties the list and its file, once per sync: the phone's calendars start afresh.
  void refresh() override;
  // The record's calendar, its identifier written out; nothing for a record without calendar or with one that
  // neither the list nor the engine knows.
  std::optional<Dictionary> calendarForRecord(const records::GenericDataClass& object, std::string* identifier);
  std::optional<Dictionary> calendarRecordForIdentifier(std::string_view identifier) override;
  // The one-element relation for events made on the phone, chosen at the first call of the sync.
  Array calendarRelationForNewEvents() override;
  TavoxSession& syncSession() { return _host.syncSession(); }

  const std::optional<Dictionary>& calendars() const { return _calendars; }

 private:
  class ManagerHost;

  struct Choice {
    std::string identifier;
    std::string title;
    std::optional<Dictionary> base;  // A stored record to start from.
    bool isNew = false;
  };
  Choice chooseCalendarForNewEvents(const Dictionary& settings);
  Choice chooseFromLocalCopy(const std::string& uid);
  std::optional<std::string> findCalendarWithUID(const std::string& uid) const;
  std::optional<std::string> findWritableCalendarWithTitle(const std::string& title) const;
  const Dictionary* storedCalendar(std::string_view identifier) const;
  Error writeFile() const;
  void removeFile() const;

  std::unique_ptr<Host> _ownedHost;
  Host& _host;
  std::filesystem::path _pathToStorage;
  std::optional<Dictionary> _calendars;
  Dictionary _calendarsCache;
  std::optional<Names> _fatherId;
  bool _slowSync = false;
  bool _reset = false;
  bool _refresh = false;
};

}  // namespace conduit::dataclasses
