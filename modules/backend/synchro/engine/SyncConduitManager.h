#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/KYVActiveObject.h"
#include "api/KYVLocalCopyDatastore.h"
#include "api/KYVSyncHistoryLogger.h"
#include "api/PhoneObjectParser.h"
#include "api/SyncConduitManagerDelegateProtocol.h"
#include "api/SyncTransport.h"
#include "api/TavoxClient.h"
#include "api/TavoxSession.h"
#include "backend/synchro/engine/DataClassDriver.h"
#include "backend/synchro/engine/JxPhone.h"
#include "backend/synchro/engine/SyncReport.h"
#include "platform/Error.h"
#include "platform/Export.h"
#include "platform/Value.h"

namespace conduit::engine {

class KYVSyncNegociator;
class KYVSyncSkippedChangesBag;
class SyncCalendarList;
class SyncDataClassManager;
class SyncDeviceManager;

using Parsers = NameMap<std::shared_ptr<PhoneObjectParser>>;
using DataClassManagers = NameMap<std::shared_ptr<SyncDataClassManager>>;

// The session driver: the one object through which the host runs a sync of one phone, and the hub that the rest of
// the conduit reaches during it. The host makes it, hands it a transport and the session it has begun, and calls
// synchronizeDevice, which connects, negotiates, pushes the phone's changes, pulls the engine's and always cleans up.
// While the sync runs the driver is attached to the calling thread and registered under its client's identifier, so
// that code further down, and the filters that the engine calls itself, find it without being handed it.
// One driver serves one sync. Everything runs on the thread that calls synchronizeDevice; only the registry of running
// drivers is shared, under its own lock.
class CONDUIT_EXPORT SyncConduitManager : public DataClassDriver {
 public:
  // Null, after logging, when the host's service has no phone description for the phone.
  static std::unique_ptr<SyncConduitManager> create(SyncConduitManagerDelegateProtocol& service, TavoxClient& client,
                                                    Dictionary syncSettings, Names entitiesToSync);
  SyncConduitManager(SyncConduitManagerDelegateProtocol* service, std::unique_ptr<JxPhone> phone, TavoxClient& client,
                     Dictionary syncSettings, Names entitiesToSync);
  ~SyncConduitManager() override;
  SyncConduitManager(const SyncConduitManager&) = delete;
  SyncConduitManager& operator=(const SyncConduitManager&) = delete;

  // The host's calling order: transport once, then the session, then the run.
  void setTransport(SyncTransport& transport);
  void setCurrentSession(std::shared_ptr<TavoxSession> session);
  void synchronizeDevice();

  // What the host may set before the run, and read after it.
  void setHistoryLogger(KYVSyncHistoryLogger* logger) { _historyLogger = logger; }
  KYVSyncHistoryLogger* historyLogger() const { return _historyLogger; }
  void setActivity(std::shared_ptr<KYVActiveObject> activity);
  std::shared_ptr<KYVActiveObject> mainActivity() const { return _mainActivity; }
  // Phases have no activity of their own here: a host that asks gets none.
  std::shared_ptr<KYVActiveObject> activityForPhase(const Value& /*phase*/, bool /*proxy*/) const { return nullptr; }
  // Whether the host's service wants stores kept readable by the older format; asked of the service, so only before
  // the sync attaches.
  bool _migrationShouldBeCompatibility21() const { return syncService().migrationShouldBeCompatibility21(); }
  // At most once; the settings in use until then become the original ones.
  void setSyncSettings(Dictionary settings);
  Dictionary& syncSettings() override { return _syncSettings; }
  const Dictionary& originalSyncSettings() const;
  void setEntitiesToSync(Names entities) { _entitiesToSync = std::move(entities); }
  const Names& entitiesToSync() const { return _entitiesToSync; }
  void setIsInVesprane(bool inVesprane) { _isInVesprane = inVesprane; }
  bool isInVesprane() const override { return _isInVesprane; }
  void setAclExtraInfo(std::string info) { _aclExtraInfo = std::move(info); }
  const std::string& aclExtraInfo() const { return _aclExtraInfo; }
  void setInCancel(bool inCancel) { _inCancel = inCancel; }
  bool inCancel() const { return _inCancel; }
  void setLocalCopyStore(std::shared_ptr<KYVLocalCopyDatastore> store) { _copyStore = std::move(store); }
  // Asks the engine to replace the client's records of every device data class, whatever the argument says.
  void resetDevice(bool reset);
  void _setSyncClient(TavoxClient& client);

  // The driver attached to the calling thread: asserted, or null.
  static SyncConduitManager& defaultManager();
  static SyncConduitManager* managerForCurrentThread();

  // What the rest of the conduit asks during the sync. Each asserts the host supplied what it answers.
  SyncConduitManagerDelegateProtocol& syncService() const;
  SyncTransport& syncTransport() const override;
  SyncDeviceManager& deviceManager() const;
  TavoxClient& syncClient() const override;
  JxPhone& phone() override { return *_phone; }
  TavoxSession& currentSession() override;
  std::shared_ptr<TavoxRecordSnapshot> recordSnapShot() override;
  SyncCalendarList& calendarsList() const override;
  KYVLocalCopyDatastore& localCopyStore() const override;
  const DataClassManagers& allClassManager() const { return _deviceDataClassToManager; }
  SyncDataClassManager* managerForDeviceDataClass(std::string_view deviceDataClass) const;
  const Names* allKeysForEntity(std::string_view entity) const override { return _phone->allKeysForEntity(entity); }
  void setProperty(const Value& value, std::string_view key) override;
  Value propertyForKey(std::string_view key) const override;
  std::shared_ptr<KYVSyncSkippedChangesBag>& skippedChangesBag() override { return _skippedChangesBag; }
  Names globalIDForClientIDList(const Names& identifiers) override;
  std::optional<std::string> globalIDForClientID(std::string_view identifier);
  void privateFlushGlobalIDCache() { _globalIDCache.clear(); }
  // The device manager calls it before it handles each change the phone accepted.
  void markDirtyForNextSync();
  // Whether the engine may take this phone as known to it whole at the next sync.
  void setCleanFlag(bool clean);
  void forceSlow(bool slow) { _forceSlow = slow; }

  // Progress, posted through the transport. A reset is announced only with a data class.
  void notifyUI(std::string_view phase, std::string_view dataClass, float progress, std::string_view progressType,
                bool doingReset, const Names* dataClasses);
  void notifyUI(std::string_view phase, std::string_view dataClass, float percent, bool doingReset = false);
  void notifyUI(std::string_view phase, float percent, const Names& dataClasses);
  void notifyUI(std::string_view phase, float percent = 0);
  void notifyWithDictionary(const Dictionary& info);
  void setTavoxStatus(std::string_view status);
  // Called by a store that is about to send changes to the phone; announces the upload once per pull phase.
  void setActivityToPushingToPhonePhase();
  void pingCorlane();

  // Reports. The counts are what one device data class's store has had accepted so far and has sent; a standard
  // class reports the sums of its device data classes.
  void phoneAcceptedAdditions(std::int32_t additions, std::int32_t sentAdditions, std::int32_t modifications,
                              std::int32_t sentModifications, std::int32_t deletions, std::int32_t sentDeletions,
                              std::string_view standardDataClass, std::string_view deviceDataClass);
  std::optional<Dictionary> statusReport() const;
  void reportWarning(const Error& warning) override;
  void reportRefusal(std::string_view title, std::string_view type) override;
  void reportACLViolation(std::string_view title, std::string_view reason) override;
  const NameMap<Names>& refusals() const { return _report.refusals(); }
  const NameMap<Names>& ACLViolations() const { return _report.ACLViolations(); }
  std::optional<std::string> localizedWarnings() const;

  // Timing marks, around the device manager's reads, writes and resets.
  void _ping();
  double _pong();
  void _pongForReading() { _readTime += _pong(); }
  void _pongForWriting() { _writeTime += _pong(); }
  void _addResetTime(double seconds) { _resetTime += seconds; }
  void _addNumRecordRead(std::int32_t count) { _numRecordRead += count; }
  void _addNumRecordWritten(std::int32_t count) { _numRecordWritten += count; }

 protected:
  // The device manager over the transport, with one record store per class that has a parser or not.
  virtual std::unique_ptr<SyncDeviceManager> makeDeviceManager(SyncTransport& transport, Parsers parsers);

 private:
  // One run of synchronizeDevice (SyncRun.h): the phases and the clean, with the state they share. It reaches the
  // driver only through the driver's methods.
  class Run;

  void attachToThread();
  void detachFromThread();
  void cancelSyncing();
  // Makes the session durable; marks the computer clean for the next sync when asked to.
  Error commitAcceptedChangesToCorlane(bool markClean);

  // What the run asks of the driver besides its public services.
  bool forcingSlow() const { return _forceSlow; }
  // Null until the host gave a transport.
  SyncDeviceManager* heldDeviceManager() const { return _deviceManager.get(); }
  // Drops the managers of the classes the phone did not take.
  void keepManagersOf(const Names& deviceDataClasses);
  SyncCalendarList& loadCalendarList();
  bool holdsSession() const { return bool(_tavoxSession); }
  const std::shared_ptr<TavoxSession>& session() const { return _tavoxSession; }
  // Whether this sync's session was cancelled rather than finished.
  bool sessionCancelled() const { return _sessionCancelled; }
  // Finishes the session and gives it up; what the engine throws goes to the caller, and the session stays held.
  void finishSyncing();
  // Finishes the session, or cancels it, and gives it up either way; what the engine throws there is only logged.
  void finishOrCancelSyncing(bool finish);
  // The engine's records as they are after the mingle, for the pull.
  std::shared_ptr<TavoxRecordSnapshot> renewSnapShot();
  // The next pull announces its upload to the phone again.
  void endOfPullPhase() { _pushingToPhone = false; }
  void logStatistics(double totalSyncTime, double pushPhase, double mingleTime, double pullPhase) const;

  bool _forceSlow = false;
  TavoxClient* _tavoxClient;
  std::unique_ptr<JxPhone> _phone;
  SyncTransport* _transport = nullptr;
  std::shared_ptr<TavoxSession> _tavoxSession;
  std::unique_ptr<SyncDeviceManager> _deviceManager;
  SyncConduitManagerDelegateProtocol* _syncService;
  SyncReport _report;
  std::string _aclExtraInfo;
  Dictionary _properties;
  std::unique_ptr<SyncCalendarList> _calendarList;
  std::shared_ptr<KYVSyncSkippedChangesBag> _skippedChangesBag;
  std::shared_ptr<TavoxRecordSnapshot> _store;
  DataClassManagers _deviceDataClassToManager;
  bool _sessionCancelled = false;
  bool _markedDirty = false;  // In this sync, since the flag was last set otherwise.
  std::vector<std::chrono::steady_clock::time_point> _lastDates;
  bool _timingStarted = false;  // Tells a pong before any ping from one too many.
  bool _pingedOnce = false;
  std::chrono::steady_clock::time_point _lastPingDate;
  double _resetTime = 0, _readTime = 0;
  std::int32_t _numRecordRead = 0;
  double _writeTime = 0;
  std::int32_t _numRecordWritten = 0;
  double _vantrelAssembler = 0;
  std::shared_ptr<KYVActiveObject> _mainActivity;
  NameMap<std::string> _globalIDCache;
  Dictionary _syncSettings;
  std::optional<Dictionary> _originalSyncSettings;
  std::shared_ptr<KYVLocalCopyDatastore> _copyStore;
  Names _entitiesToSync;
  bool _pushingToPhone = false;
  bool _inCancel = false;
  KYVSyncHistoryLogger* _historyLogger = nullptr;
  bool _isInVesprane = false;
};

}  // namespace conduit::engine
