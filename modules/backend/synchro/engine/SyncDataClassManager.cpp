/*
 * Settles whether one device data class is reset, slow synced or synced normally, and tells both
 * sides of it. The negociator speaks for the engine and the device manager for the phone: what one
 * side or a force flag asks for is passed on to the other. This happens twice, first to announce a
 * mode to the transport, then to ask afresh and act on the answers, the phone's own among them. A
 * reset is settled before a slow sync both times, as it takes the slow mode with it. The private
 * helpers use _deviceManager unchecked and rely on the assertion in their caller.
 */
#include "backend/synchro/engine/SyncDataClassManager.h"

#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/engine/KYVSyncNegociator.h"
#include "backend/synchro/engine/SyncDeviceManager.h"

namespace conduit::engine {

void SyncDataClassManager::preNegociateSynchronizationModeWithNegociator(KYVSyncNegociator& negociator, bool forceReset,
                                                                         bool forceSlow) {
  KYV_ASSERT_MESSAGE(_deviceManager, "_deviceManager");
  const Names names = entities();
  bool reset = negociator.phoneShouldReplaceAllRecordsForEntities(names, _deviceDataClass);
  // The negociator is told of a forced reset only when the engine did not ask for one itself.
  if (!reset && forceReset) {
    QVL_LOG("force reset from command line for %@", _deviceDataClass);
    negociator.phoneDidResetEntities(names, _deviceDataClass);
    reset = true;
  }
  if (reset) {
    QVL_LOG("we pre inform the transport to reset %@", _deviceDataClass);
    // Returning here keeps it to one announcement a call: a reset hides a slow request, forced or
    // not.
    return _deviceManager->deviceWillBeAskedToResetDataClass(_deviceDataClass);
  }

  bool slow = negociator.phoneShouldPushAllRecordsForEntities(names, _deviceDataClass);
  if (!slow && forceSlow) {
    negociator.phoneWantsToPushAllRecordsForEntities(names, _deviceDataClass);
    slow = true;
  }
  if (slow) {
    QVL_LOG("we pre inform the transport to slow sync %@", _deviceDataClass);
    return _deviceManager->deviceWillBeAskedToSlowSyncDataClass(_deviceDataClass);
  }
  QVL_LOG("we pre inform the transport to sync %@", _deviceDataClass);
  _deviceManager->deviceWillBeAskedToSyncDataClass(_deviceDataClass);
}

bool SyncDataClassManager::negociateSynchronizationModeWithNegociator(KYVSyncNegociator& negociator, bool forceReset,
                                                                      bool forceSlow, Error& error) {
  KYV_ASSERT_MESSAGE(_deviceManager, "_deviceManager");
  const Names names = entities();
  bool result = true;
  bool reset = resetAsked(negociator, names, forceReset);
  if (reset) {
    result = _deviceManager->resetDeviceForDeviceDataClass(_deviceDataClass, error);
    // Leaves before reset() and setSlowSync(), so this manager's own mode is not touched when the
    // phone could not be reset.
    if (error) {
      QVL_LOG("could not reset");
      return result;
    }
    QVL_LOG("device informed about the reset for %@", _deviceDataClass);
  } else {
    reset = resetByPhone(negociator, names);
  }
  // A reset implies the slow mode and skips slowAsked. If the phone was reset on its own,
  // resetAsked gives false and resetByPhone true, so reset() and setSlowSync() both run and the
  // result stays true. Without a reset, slowAsked may fill the error while the result still says
  // true.
  const bool slow = reset || slowAsked(negociator, names, forceSlow, error);
  if (reset) this->reset();
  if (slow) setSlowSync();
  return result;
}

bool SyncDataClassManager::resetAsked(KYVSyncNegociator& negociator, const Names& names, bool forceReset) {
  if (negociator.phoneShouldReplaceAllRecordsForEntities(names, _deviceDataClass)) {
    QVL_LOG("server wants to reset %@", _deviceDataClass);
    return true;
  }
  if (!forceReset) return false;
  QVL_LOG("force reset from command line for %@", _deviceDataClass);
  QVL_LOG("clientDidResetEntityNames %@", names);
  negociator.phoneDidResetEntities(names, _deviceDataClass);
  return true;
}

bool SyncDataClassManager::resetByPhone(KYVSyncNegociator& negociator, const Names& names) {
  if (!_deviceManager->deviceHasBeenResetForDeviceDataClass(_deviceDataClass)) return false;
  // The phone lost its data on its own: the engine must send everything again, and delete nothing.
  QVL_LOG("clientDidResetEntityNames %@", names);
  negociator.phoneDidResetEntities(names, _deviceDataClass);
  return true;
}

bool SyncDataClassManager::slowAsked(KYVSyncNegociator& negociator, const Names& names, bool forceSlow, Error& error) {
  bool engineWantsAll = negociator.phoneShouldPushAllRecordsForEntities(names, _deviceDataClass);
  if (engineWantsAll) {
    QVL_LOG("The engine wants to slow sync %@", _deviceDataClass);
  } else if (forceSlow) {
    QVL_LOG("force slow for %@", _deviceDataClass);
    QVL_LOG("clientWantsToApplyAllRecordsForEntitiesWithNames: %@", names);
    negociator.phoneWantsToPushAllRecordsForEntities(names, _deviceDataClass);
    engineWantsAll = true;
  }
  if (engineWantsAll) {
    QVL_LOG("we inform the transport to slow sync %@", _deviceDataClass);
    // Its error is for the driver to see; this class still takes the slow mode.
    _deviceManager->forceDeviceToSlowSyncForDeviceDataClass(_deviceDataClass, error);
    return true;
  }
  // The phone is asked only when neither the engine nor the flag wants everything. Its error
  // counts as a no: the negociator is told nothing, and the caller finds the error.
  const bool deviceWantsAll = _deviceManager->deviceWillSlowSyncForDeviceDataClass(_deviceDataClass, error);
  if (error || !deviceWantsAll) return false;
  QVL_LOG("The device wants to slow sync %@", _deviceDataClass);
  negociator.phoneWantsToPushAllRecordsForEntities(names, _deviceDataClass);
  return true;
}

}  // namespace conduit::engine
