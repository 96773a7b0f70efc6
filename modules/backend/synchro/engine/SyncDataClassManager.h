#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/TavoxRecordSnapshot.h"
#include "platform/Error.h"
#include "platform/Names.h"

namespace conduit::engine {

class KYVSyncNegociator;
class SyncDeviceManager;

// What the session driver asks of the manager of one device data class, in the order of a sync: negotiate, start,
// push the phone's changes, pull the engine's, end. Every data class's manager derives from it; the negotiation of one
// class is the same for all of them and lives here. Sync thread only.
class SyncDataClassManager {
 public:
  explicit SyncDataClassManager(std::string deviceDataClass) : _deviceDataClass(std::move(deviceDataClass)) {}
  virtual ~SyncDataClassManager() = default;
  SyncDataClassManager(const SyncDataClassManager&) = delete;
  SyncDataClassManager& operator=(const SyncDataClassManager&) = delete;

  const std::string& deviceDataClass() const { return _deviceDataClass; }
  // The engine entities of the class, all of which must be synced for the class to take part.
  virtual Names entities() const = 0;
  // "Contacts" or "Calendars".
  virtual std::string standardDataClassName() const = 0;
  virtual std::string localizedDataClassName() const = 0;

  // Set by the driver once the device manager exists, before anything below is asked.
  virtual void setDeviceManager(SyncDeviceManager* deviceManager) { _deviceManager = deviceManager; }
  SyncDeviceManager* deviceManager() const { return _deviceManager; }
  // Called once, when the phone description makes the manager.
  virtual void prepareAssemblers() = 0;

  // Before the connection opens: tells the transport what it will be asked.
  void preNegociateSynchronizationModeWithNegociator(KYVSyncNegociator& negociator, bool forceReset, bool forceSlow);
  // After the classes are accepted. Failure is told by the error alone; the result is that of a reset request, else
  // true.
  bool negociateSynchronizationModeWithNegociator(KYVSyncNegociator& negociator, bool forceReset, bool forceSlow,
                                                  Error& error);
  // The phone's records are replaced, or the phone sends them all.
  virtual void reset() = 0;
  virtual void setSlowSync() = 0;
  virtual bool isSlowSyncing() const = 0;

  virtual void willStartSync() = 0;
  virtual void processChangesFromDevice(Error& error) = 0;
  virtual void endOfChangesFromDevice() = 0;
  virtual void setSnapShotForPullPhase(const std::shared_ptr<TavoxRecordSnapshot>& snapshot) = 0;
  virtual void processChangesFromEngine(Error& error) = 0;
  // Only for a manager that was told willStartSync. May throw.
  virtual void endOfSync() = 0;

 private:
  // Whether the engine or the user asks for the phone's records to be replaced.
  bool resetAsked(KYVSyncNegociator& negociator, const Names& names, bool forceReset);
  // Whether the phone lost its records on its own.
  bool resetByPhone(KYVSyncNegociator& negociator, const Names& names);
  // Whether the engine, the user or the phone asks for every record; the error is the phone's answer.
  bool slowAsked(KYVSyncNegociator& negociator, const Names& names, bool forceSlow, Error& error);

  std::string _deviceDataClass;
  SyncDeviceManager* _deviceManager = nullptr;
};

}  // namespace conduit::engine
