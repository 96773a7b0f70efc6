/*
 * Forwards each DeviceSideDriver call to the session driver, on the caller's thread and without
 * keeping state, locking or checking anything itself. The bodies stand here rather than in the
 * header because they need the full SyncConduitManager, which the header only declares.
 */
#include "backend/synchro/engine/ConduitManagerDeviceSide.h"

#include "backend/synchro/engine/SyncConduitManager.h"

namespace conduit::engine {

// Handed out by reference: what the device side changes in it, it changes in the driver's own
// description.
context::PhoneDescription& ConduitManagerDeviceSide::phone() { return _driver.phone(); }

KYVSyncHistoryLogger* ConduitManagerDeviceSide::historyLogger() const { return _driver.historyLogger(); }

void ConduitManagerDeviceSide::markDirtyForNextSync() { _driver.markDirtyForNextSync(); }

void ConduitManagerDeviceSide::setTavoxStatus(std::string_view status) { _driver.setTavoxStatus(status); }

void ConduitManagerDeviceSide::notifyUI(std::string_view phase, std::string_view dataClass, float progress,
                                        std::string_view progressType, bool doingReset) {
  // The driver takes one argument more than this interface offers; the device side has nothing to
  // give for it, so it is null.
  _driver.notifyUI(phase, dataClass, progress, progressType, doingReset, nullptr);
}

void ConduitManagerDeviceSide::setActivityToPushingToPhonePhase() { _driver.setActivityToPushingToPhonePhase(); }

void ConduitManagerDeviceSide::phoneAcceptedAdditions(std::int32_t added, std::int32_t toAdd, std::int32_t modified,
                                                      std::int32_t toModify, std::int32_t deleted,
                                                      std::int32_t toDelete, std::string_view standardDataClass,
                                                      std::string_view deviceDataClass) {
  // Six counts of the same type go through in done and to-do pairs; two swapped by mistake would
  // still compile, so keep the order in step with the driver's.
  _driver.phoneAcceptedAdditions(added, toAdd, modified, toModify, deleted, toDelete, standardDataClass,
                                 deviceDataClass);
}

void ConduitManagerDeviceSide::_ping() { _driver._ping(); }

double ConduitManagerDeviceSide::_pong() { return _driver._pong(); }

void ConduitManagerDeviceSide::_pongForReading() { _driver._pongForReading(); }

void ConduitManagerDeviceSide::_pongForWriting() { _driver._pongForWriting(); }

void ConduitManagerDeviceSide::_addResetTime(double seconds) { _driver._addResetTime(seconds); }

void ConduitManagerDeviceSide::_addNumRecordRead(std::int32_t count) { _driver._addNumRecordRead(count); }

void ConduitManagerDeviceSide::_addNumRecordWritten(std::int32_t count) { _driver._addNumRecordWritten(count); }

}  // namespace conduit::engine
