/*
 * Settles for each entity the strongest sync mode that the engine or a device data class asked
 * for. All changes go through setSyncMode, which asserts that a mode never falls and marks the
 * classes that had agreed to a lower one. beginNegociation clears those marks and
 * endNegociationAndDirty reports whether new ones were set. The push methods assert that no entity
 * is at SyncModeReplaceAll, so replacement is negotiated first, and a class that is to be replaced
 * must not be asked about a push.
 */
#include "backend/synchro/engine/KYVSyncNegociator.h"

#include "backend/support/Assert.h"
#include "backend/support/Log.h"

namespace conduit::engine {

void KYVSyncEntityNegociationData::setSyncMode(SyncMode mode, std::string_view deviceDataClass) {
  KYV_ASSERT_MESSAGE(mode != SyncModeUndecided, "mode != SyncModeUndecided");
  KYV_ASSERT_MESSAGE(mode >= _syncMode,
                     "this is not possible to downgrade the negociation mode (oldmode=%d, newmode%d)",
                     static_cast<int>(_syncMode), static_cast<int>(mode));
  // With classes A and B agreed on mode 1, B asking for 2 takes B out of the set, marks A, raises
  // the mode and puts B back below. B is not marked because it already knows the new mode. Had B
  // been alone, nothing would be marked and the pass would stay clean. An equal mode only adds the
  // class.
  if (mode > _syncMode) {
    // Those that agreed to the lower mode must hear of the new one in the next pass.
    if (auto self = _deviceDataClasses.find(deviceDataClass); self != _deviceDataClasses.end())
      _deviceDataClasses.erase(self);
    _dataClassesToInvalidate.insert(_deviceDataClasses.begin(), _deviceDataClasses.end());
    _syncMode = mode;
  }
  _deviceDataClasses.emplace(deviceDataClass);
}

std::string KYVSyncEntityNegociationData::description() const {
  return formatText("[Entitystate:%d]", static_cast<int>(_syncMode));
}

KYVSyncNegociator::KYVSyncNegociator(TavoxSession& session) : _session(session) {}

void KYVSyncNegociator::beginNegociation() {
  // Only the marks are cleared; modes and agreed classes carry over, so a later pass starts from
  // what the earlier ones reached.
  for (auto& [entity, data] : _entitiesToNegociator) data.beginNegociation();
}

bool KYVSyncNegociator::endNegociationAndDirty() {
  bool dirty = false;
  for (const auto& [entity, data] : _entitiesToNegociator) dirty = dirty || data.isDirty();
  QVL_LOG("are we dirty: %s", dirty ? "YES" : "NO");
  return dirty;
}

SyncMode KYVSyncNegociator::syncModeForEntity(std::string_view entity) const {
  const auto found = _entitiesToNegociator.find(entity);
  // An entity without a mode reads as undecided, and asking does not add it to the map.
  return found == _entitiesToNegociator.end() ? SyncModeUndecided : found->second.syncMode();
}

void KYVSyncNegociator::setSyncMode(SyncMode mode, std::string_view entity, std::string_view deviceDataClass) {
  auto found = _entitiesToNegociator.find(entity);
  if (found == _entitiesToNegociator.end()) found = _entitiesToNegociator.try_emplace(std::string(entity)).first;
  found->second.setSyncMode(mode, deviceDataClass);
}

bool KYVSyncNegociator::phoneShouldReplaceAllRecordsForEntities(const Names& entities,
                                                                std::string_view deviceDataClass) {
  bool replace = false;
  for (const std::string& entity : entities) {
    // An entity already at SyncModeReplaceAll counts even when the session now answers no, so
    // another class holding the same entity joins the replacement.
    if (!_session.shouldReplaceAllRecordsOnClientForEntityName(entity) &&
        syncModeForEntity(entity) != SyncModeReplaceAll)
      continue;
    QVL_LOG("should reset %@", entity);
    setSyncMode(SyncModeReplaceAll, entity, deviceDataClass);
    replace = true;
  }
  if (replace) {
    // Entities of one class are replaced together: the phone holds them as one object.
    phoneDidResetEntities(entities, deviceDataClass);
    // If only the first of two entities was to be replaced, they stand at 4 and 3 after the reset
    // above, and this brings the second to 4 as well.
    for (const std::string& entity : entities) setSyncMode(SyncModeReplaceAll, entity, deviceDataClass);
  }
  QVL_LOG("phone should reset: %s:\n%@", replace ? "YES" : "NO", entities);
  return replace;
}

void KYVSyncNegociator::phoneDidResetEntities(const Names& entities, std::string_view deviceDataClass) {
  // Entities at SyncModeReplaceAll are skipped, since setting them to a client reset would lower
  // their mode. The session is still told about the whole list.
  for (const std::string& entity : entities)
    if (syncModeForEntity(entity) < SyncModeReplaceAll) setSyncMode(SyncModeClientReset, entity, deviceDataClass);
  if (entities.empty()) return;
  QVL_LOG("force refresh on %@", entities);
  _session.clientDidResetEntityNames(entities);
}

bool KYVSyncNegociator::phoneShouldPushAllRecordsForEntities(const Names& entities, std::string_view deviceDataClass) {
  bool pushAll = false;
  bool wasReset = false;
  for (const std::string& entity : entities) {
    const SyncMode mode = syncModeForEntity(entity);
    KYV_ASSERT_MESSAGE(mode <= SyncModeClientReset, "You negociate on reset before negociating on slow sync");
    if (mode == SyncModeClientReset) {
      pushAll = wasReset = true;
    } else if (_session.shouldPushAllRecordsForEntityName(entity) || mode == SyncModeSlow) {
      // Another class of this sync already declared the entity for a full push; an engine that answers otherwise
      // now cannot lower it.
      QVL_LOG("should slow sync %@", entity);
      pushAll = true;
      setSyncMode(SyncModeSlow, entity, deviceDataClass);
    } else {
      // The mode can only be undecided or fast here: the branches above took the other two that
      // the assertion admits. So this never lowers it.
      setSyncMode(SyncModeFast, entity, deviceDataClass);
    }
  }
  if (pushAll) {
    // One reset entity makes the whole class a reset: modes 3 and 1 both end at 3.
    if (wasReset)
      phoneDidResetEntities(entities, deviceDataClass);
    else
      phoneWantsToPushAllRecordsForEntities(entities, deviceDataClass);
  }
  QVL_LOG("phone should slow sync: %s:\n%@", pushAll ? "YES" : "NO", entities);
  return pushAll;
}

void KYVSyncNegociator::phoneWantsToPushAllRecordsForEntities(const Names& entities, std::string_view deviceDataClass) {
  Names declared;
  for (const std::string& entity : entities) {
    const SyncMode mode = syncModeForEntity(entity);
    KYV_ASSERT_MESSAGE(mode <= SyncModeClientReset, "you should not negociate on that when you should reset");
    // An entity already at slow is left out of the declaration. With modes 2 and 1, only the
    // second entity is raised and declared.
    if (mode == SyncModeSlow) continue;
    declared.push_back(entity);
    // An entity at client reset is declared too, but keeps its higher mode.
    if (mode < SyncModeSlow) setSyncMode(SyncModeSlow, entity, deviceDataClass);
  }
  if (declared.empty()) return;
  QVL_LOG("phone wants to slow sync %@", declared);
  _session.clientWantsToPushAllRecordsForEntityNames(declared);
}

}  // namespace conduit::engine
