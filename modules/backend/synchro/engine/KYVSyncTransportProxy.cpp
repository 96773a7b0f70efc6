/*
 * Passes the conduit's requests on to the host's transport and adds the keep-alive, the history
 * entries and the filling of the record stores. The flag _keepAliveEnabled pairs each start of the
 * keep-alive with one end. The connection and sync mode requests end it first, while the fetches,
 * sends and announcements leave it as it is and so depend on an earlier call to have ended it. In
 * getChangesForDeviceDataClass, objects go from the transport to the class's store and their
 * number to the conduit manager.
 */
#include "backend/synchro/engine/KYVSyncTransportProxy.h"

#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/engine/KYVSyncDeviceManager.h"

namespace conduit::engine {

KYVSyncTransportProxy::KYVSyncTransportProxy(SyncTransport& transport, KYVSyncDeviceManager& manager)
    : _transport(transport), _manager(manager) {}

// Looked up at each use and may be null, so every caller tests it.
KYVSyncHistoryLogger* KYVSyncTransportProxy::historyLogger() const { return _manager.conduitManager().historyLogger(); }

void KYVSyncTransportProxy::startKeepAlive() {
  // A repeated start does nothing, so the transport sees one start for each end, even when the
  // mingle begins while the keep-alive from openConnection still runs.
  if (_keepAliveEnabled) return;
  _keepAliveEnabled = true;
  _transport.startTransportKeepAlive();
}

void KYVSyncTransportProxy::endKeepAlive() {
  // Lets a request call this without knowing whether the keep-alive runs; closeConnection right
  // after endOfUpdate, for example, ends nothing twice.
  if (!_keepAliveEnabled) return;
  _transport.endTransportKeepAlive();
  _keepAliveEnabled = false;
}

void KYVSyncTransportProxy::openConnection(Error& error) {
  // Logged before the attempt, so a connection that fails to open also appears in the history.
  if (KYVSyncHistoryLogger* logger = historyLogger()) logger->openConnection();
  _transport.openConnection(error);
  startKeepAlive();
}

std::optional<Names> KYVSyncTransportProxy::deviceDataClassesToSync(Error& error) {
  endKeepAlive();
  return _transport.deviceDataClassesToSync(error);
}

void KYVSyncTransportProxy::disableDeviceDataClass(std::string_view deviceDataClass) {
  endKeepAlive();
  _transport.disableDeviceDataClass(deviceDataClass);
}

bool KYVSyncTransportProxy::deviceWillSlowSyncForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  endKeepAlive();
  const bool slow = _transport.deviceWillSlowSyncForDeviceDataClass(deviceDataClass, error);
  QVL_LOG("ask for slow sync for %@: %d.\nerror = %@", deviceDataClass, slow, error);
  // Only a yes is logged. The logger has a separate call for a slow sync that is forced on the
  // device, used in the next method.
  if (slow)
    if (KYVSyncHistoryLogger* logger = historyLogger()) logger->deviceSlowSyncForDataClass(deviceDataClass);
  return slow;
}

void KYVSyncTransportProxy::forceDeviceToSlowSyncForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  endKeepAlive();
  if (KYVSyncHistoryLogger* logger = historyLogger()) logger->pelmSlowSyncForDataClass(deviceDataClass);
  _transport.forceDeviceToSlowSyncForDeviceDataClass(deviceDataClass, error);
}

bool KYVSyncTransportProxy::resetDeviceForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  endKeepAlive();
  // Logged before the transport is asked, so the history holds the request even when the reset
  // fails.
  if (KYVSyncHistoryLogger* logger = historyLogger()) logger->pelmResetSyncForDataClass(deviceDataClass);
  return _transport.resetDeviceForDeviceDataClass(deviceDataClass, error);
}

bool KYVSyncTransportProxy::deviceHasBeenResetForDeviceDataClass(std::string_view deviceDataClass) {
  endKeepAlive();
  const bool reset = _transport.deviceHasBeenResetForDeviceDataClass(deviceDataClass);
  if (reset)
    if (KYVSyncHistoryLogger* logger = historyLogger()) logger->deviceResetSyncForDataClass(deviceDataClass);
  return reset;
}

void KYVSyncTransportProxy::deviceWillBeAskedToResetDataClass(std::string_view deviceDataClass) {
  // This and the next two only announce what is coming, and they do not end the keep-alive.
  _transport.deviceWillBeAskedToResetDataClass(deviceDataClass);
}

void KYVSyncTransportProxy::deviceWillBeAskedToSlowSyncDataClass(std::string_view deviceDataClass) {
  _transport.deviceWillBeAskedToSlowSyncDataClass(deviceDataClass);
}

void KYVSyncTransportProxy::deviceWillBeAskedToSyncDataClass(std::string_view deviceDataClass) {
  _transport.deviceWillBeAskedToSyncDataClass(deviceDataClass);
}

PhoneObjects KYVSyncTransportProxy::allRecordsForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  return _transport.allRecordsForDeviceDataClass(deviceDataClass, error);
}

PhoneObjects KYVSyncTransportProxy::addedForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  return _transport.addedForDeviceDataClass(deviceDataClass, error);
}

PhoneObjects KYVSyncTransportProxy::modifiedForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  return _transport.modifiedForDeviceDataClass(deviceDataClass, error);
}

Names KYVSyncTransportProxy::deletedForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  return _transport.deletedForDeviceDataClass(deviceDataClass, error);
}

void KYVSyncTransportProxy::getChangesForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  KYV_ASSERT_MESSAGE(_manager.hasStoreForDeviceDataClass(deviceDataClass), "we should have a store for %@",
                     deviceDataClass);
  KYVSyncDataClassStore& store = _manager.storeForDeviceDataClass(deviceDataClass);
  // The store's mode must be settled before this call, as it chooses between one full fetch and
  // three fetches of changes.
  const bool sendsAll = store.isDeviceSlowSyncingDataClass();
  QVL_LOG("process change for deviceDatabase %@, syncMode is %s", deviceDataClass,
          sendsAll ? "slow sync" : "fast sync");

  // What a fetch returned reaches the store even when the fetch failed: those objects were read whole.
  if (sendsAll) {
    const PhoneObjects all = allRecordsForDeviceDataClass(deviceDataClass, error);
    for (const auto& [phoneIndex, object] : all) store.deviceAddsRecord(object, phoneIndex);
    // After a failed fetch the list may hold only part of the phone's records, so the store is not
    // told that it has them all.
    if (!error) store.deviceSentAllRecords();
    return countRead(all.size());
  }
  const PhoneObjects added = addedForDeviceDataClass(deviceDataClass, error);
  PhoneObjects modified;
  Names deleted;
  // An error skips the fetches that remain, so no later call can overwrite it. If this one fails
  // after 3 additions and returns 2 objects, deletions are not fetched, and 5 objects still reach
  // the store and the count. Nothing here clears error, so the caller should pass it unset.
  if (!error) modified = modifiedForDeviceDataClass(deviceDataClass, error);
  if (!error) deleted = deletedForDeviceDataClass(deviceDataClass, error);
  // The store is touched only after the last fetch, and it hears of deletions after additions and
  // modifications.
  for (const auto& [phoneIndex, object] : added) store.deviceAddsRecord(object, phoneIndex);
  for (const auto& [phoneIndex, object] : modified) store.deviceModifiesRecord(object, phoneIndex);
  for (const std::string& phoneIndex : deleted) store.deviceDeletesRecordWithIdentifier(phoneIndex);
  countRead(added.size() + modified.size() + deleted.size());
}

void KYVSyncTransportProxy::countRead(std::size_t objects) {
  _manager.conduitManager()._addNumRecordRead(static_cast<std::int32_t>(objects));
}

Error KYVSyncTransportProxy::willEnterMinglePhase() {
  // Started before the transport's own step so that this step is covered too. It keeps running if
  // an error is returned, until a call such as closeConnection ends it.
  startKeepAlive();
  return _transport.willEnterMinglePhase();
}

void KYVSyncTransportProxy::sendAdditionsAnsweredLater(const PhoneObjects& additions, const PhoneObjects& modifications,
                                                       const Names& deletions, std::string_view deviceDataClass,
                                                       Error& error) {
  _transport.sendAdditionsAnsweredLater(additions, modifications, deletions, deviceDataClass, error);
}

void KYVSyncTransportProxy::endOfUpdate(Error& error) {
  endKeepAlive();
  _transport.endOfUpdate(error);
}

void KYVSyncTransportProxy::closeConnection(Error& error) {
  endKeepAlive();
  _transport.closeConnection(error);
  // Logged after the close and whatever error says, so the opening and closing entries enclose all
  // the transport did in between.
  if (KYVSyncHistoryLogger* logger = historyLogger()) logger->closeConnection();
}

}  // namespace conduit::engine
