#pragma once

#include <memory>
#include <optional>

#include "backend/synchro/engine/KYVSyncNegociator.h"
#include "backend/synchro/engine/SyncConduitManager.h"
#include "backend/synchro/engine/SyncState.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace conduit::engine {

class SyncCalendarList;
class SyncDataClassManager;

// One sync: connect, negotiate, push the phone's changes, pull the engine's, and always clean up. It keeps how far
// the sync went (SyncState), and the clean decides by that alone what to close, finish, cancel and commit.
// Made by the driver for one run of synchronizeDevice, on its thread; it reaches the driver only through the driver's
// methods.
class SyncConduitManager::Run {
 public:
  explicit Run(SyncConduitManager& driver) : d(driver) {}

  void run();
  Error error;
  // The phone never closed its update, so it has not taken note of what it reported or stored.
  bool updateLeftOpen = false;

 private:
  void phases();
  std::optional<Names> startSession();
  // The classes that both the phone and the conduit take; nothing, with the error, when the link fails.
  std::optional<Names> connect(const Names& enabled);
  void startManagers(const Names& accepted);
  Names setupPipeline(const Names& deviceDataClasses);
  bool acceptClasses(const Names& enabled, const Names& named, Names& accepted);
  void performPreNegociation(const Names& deviceDataClasses);
  void negociateSyncMode(const Names& deviceDataClasses);
  void processChangesFromDevice();
  void processChangesFromEngine();
  void pullFromEngine();
  void clean();
  void endManagers();
  void closeConnection();
  // What the device manager knew of the phone's answers before it was invalidated.
  struct Answers {
    bool sentChanges = false;
    bool allAnswered = true;
    Error storeError;
  };
  void endSession(const Answers& answers);

  SyncDataClassManager& manager(const std::string& deviceDataClass, const char* what) const;
  bool forcedReset(const SyncDataClassManager& manager) const;
  // Runs one step of the clean: whatever it throws is logged, kept as the run's error when there is none, and
  // never skips the steps after it.
  template <class Step>
  void guarded(const char* name, Step step);

  SyncConduitManager& d;
  SyncState state = SyncState::NotConnected;
  std::unique_ptr<KYVSyncNegociator> negociator;
  bool foundCleanFlag = false;
  Names disabledDataClasses;
  // The classes whose phone changes go to the engine, and those that take the engine's, in negotiation order.
  Names deviceDataClassesToPushUp;
  Names deviceDataClassesToPushDown;
  // Only these are ended: ending a manager stamps its store.
  NameSet startedManagers;
  SyncCalendarList* calendarList = nullptr;  // held by the driver; only when calendars are synced
  bool calendarListPrepared = false;
  double pushPhase = 0, mingleTime = 0, pullPhase = 0;
};

}  // namespace conduit::engine
