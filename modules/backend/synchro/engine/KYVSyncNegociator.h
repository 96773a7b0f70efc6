#pragma once

#include <map>
#include <string>
#include <string_view>

#include "api/TavoxSession.h"
#include "platform/Names.h"

namespace conduit::engine {

// How an entity syncs. Modes are compared by size and only ever rise within a sync.
enum SyncMode : int {
  SyncModeUndecided = 0,
  SyncModeFast = 1,
  SyncModeSlow = 2,         // The phone side sends all its records.
  SyncModeClientReset = 3,  // The phone's data counts as reset.
  SyncModeReplaceAll = 4,   // The engine replaces every record on the phone.
};

// The mode of one entity, and which device data classes agreed to it. When a class raises the mode, the classes that
// had agreed to the lower one are marked, so that they negotiate again in the next pass.
class KYVSyncEntityNegociationData {
 public:
  SyncMode syncMode() const { return _syncMode; }
  void setSyncMode(SyncMode mode, std::string_view deviceDataClass);
  void beginNegociation() { _dataClassesToInvalidate.clear(); }
  bool isDirty() const { return !_dataClassesToInvalidate.empty(); }
  std::string description() const;

 private:
  NameSet _deviceDataClasses;
  NameSet _dataClassesToInvalidate;
  SyncMode _syncMode = SyncModeUndecided;
};

// Agrees with the engine, for every entity, on how it syncs. The mode is kept per entity rather than per device data
// class, because one entity can belong to several classes. Made for one sync; sync thread only.
class KYVSyncNegociator {
 public:
  explicit KYVSyncNegociator(TavoxSession& session);

  // A pass: begin, negotiate every class, end. A dirty end means that a mode rose and another pass must run.
  void beginNegociation();
  bool endNegociationAndDirty();

  SyncMode syncModeForEntity(std::string_view entity) const;
  void setSyncMode(SyncMode mode, std::string_view entity, std::string_view deviceDataClass);

  // Whether the engine wants the phone's records of these entities replaced; declares the reset when it does.
  bool phoneShouldReplaceAllRecordsForEntities(const Names& entities, std::string_view deviceDataClass);
  void phoneDidResetEntities(const Names& entities, std::string_view deviceDataClass);
  // Whether the phone side must send all its records of these entities; declares the full push when it must.
  bool phoneShouldPushAllRecordsForEntities(const Names& entities, std::string_view deviceDataClass);
  void phoneWantsToPushAllRecordsForEntities(const Names& entities, std::string_view deviceDataClass);

 private:
  std::map<std::string, KYVSyncEntityNegociationData, std::less<>> _entitiesToNegociator;
  TavoxSession& _session;
};

}  // namespace conduit::engine
