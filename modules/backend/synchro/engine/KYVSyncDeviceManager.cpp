/*
 * Carries a sync between the engine and the phone: requests go out through the transport proxy,
 * and the phone's changes and answers come back to the store of their data class. A connection
 * runs from openConnection through negotiation, reading the phone's changes and sending the queued
 * ones to closeConnection. Three pieces of shared state tie the steps together: the table of
 * stores, the phase with its current data class, which decides whether and under which name
 * progress is shown, and the first send error, which blocks later sends until the next
 * openConnection.
 */
#include "backend/synchro/engine/KYVSyncDeviceManager.h"

#include "api/TavoxSession.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/engine/ConduitManagerDeviceSide.h"
#include "backend/synchro/engine/SyncNotification.h"
#include "platform/Exception.h"

namespace conduit::engine {

KYVSyncDeviceManager::KYVSyncDeviceManager(SyncTransport& transport, Parsers parsers, DeviceSideDriver& conduitManager)
    : _transport(std::make_unique<KYVSyncTransportProxy>(transport, *this)), _conduitManager(conduitManager) {
  addStores(std::move(parsers));
}

// Relies on the declaration order of the members: _ownedDriver comes first, so it is filled before
// _conduitManager is bound to what it points to, and it is destroyed after the stores that were
// given that reference.
KYVSyncDeviceManager::KYVSyncDeviceManager(SyncTransport& transport, Parsers parsers,
                                           std::unique_ptr<DeviceSideDriver> conduitManager)
    : _ownedDriver(std::move(conduitManager)),
      _transport(std::make_unique<KYVSyncTransportProxy>(transport, *this)),
      _conduitManager(*_ownedDriver) {
  addStores(std::move(parsers));
}

KYVSyncDeviceManager::KYVSyncDeviceManager(SyncTransport& transport, Parsers parsers,
                                           SyncConduitManager& conduitManager)
    : KYVSyncDeviceManager(transport, std::move(parsers), std::make_unique<ConduitManagerDeviceSide>(conduitManager)) {}

KYVSyncDeviceManager::~KYVSyncDeviceManager() { invalidate(); }

// The parsers are moved out of the map one by one, through a binding that the copy check does not follow.
void KYVSyncDeviceManager::addStores(Parsers parsers) {  // NOLINT(performance-unnecessary-value-param)
  QVL_LOG("parsers are: %@", keysOf(parsers));
  for (auto& [deviceDataClass, parser] : parsers) {
    auto store = std::make_unique<KYVSyncDataClassStore>(deviceDataClass, _conduitManager);
    store->setParser(std::move(parser));
    _dataClassStores.emplace(deviceDataClass, std::move(store));
  }
  // Comes last, so that a report arriving from here on finds its class in the table.
  _transport->setDelegate(this);
}

// ---- The store table ----

KYVSyncDataClassStore& KYVSyncDeviceManager::storeForDeviceDataClass(std::string_view deviceDataClass) {
  // lookUp gives a pointer to the table's unique_ptr, hence the double dereference on return. The
  // reference lasts until the class is disabled or invalidate clears the table.
  auto* store = lookUp(_dataClassStores, deviceDataClass);
  KYV_ASSERT_MESSAGE(store, "store %@", deviceDataClass);
  return **store;
}

bool KYVSyncDeviceManager::hasStoreForDeviceDataClass(std::string_view deviceDataClass) const {
  return _dataClassStores.contains(deviceDataClass);
}

// May be null: a store made by setDataClassManager was never given a parser.
PhoneObjectParser* KYVSyncDeviceManager::parserForDataClass(std::string_view deviceDataClass) {
  return storeForDeviceDataClass(deviceDataClass).parser();
}

void KYVSyncDeviceManager::setDataClassManager(RecordStoreManager& manager, std::string_view deviceDataClass) {
  if (!hasStoreForDeviceDataClass(deviceDataClass))  // A data class whose objects travel as records.
    _dataClassStores.emplace(deviceDataClass,
                             std::make_unique<KYVSyncDataClassStore>(std::string(deviceDataClass), _conduitManager));
  storeForDeviceDataClass(deviceDataClass).setDataClassManager(manager);
}

RecordStoreManager& KYVSyncDeviceManager::dataClassManagerForDataClass(std::string_view deviceDataClass) {
  return storeForDeviceDataClass(deviceDataClass).dataClassManager();
}

void KYVSyncDeviceManager::setProperty(Value value, std::string_view key, std::string_view deviceDataClass) {
  storeForDeviceDataClass(deviceDataClass).setProperty(std::move(value), key);
}

Value KYVSyncDeviceManager::propertyForKey(std::string_view key, std::string_view deviceDataClass) {
  return storeForDeviceDataClass(deviceDataClass).propertyForKey(key);
}

Names KYVSyncDeviceManager::allRecordsKeysOfDataclass(std::string_view deviceDataClass) {
  return storeForDeviceDataClass(deviceDataClass).allRecordsKeysOfDevice();
}

// ---- Connection ----

void KYVSyncDeviceManager::openConnection(Error& error) {
  // An error left from the previous connection would make sendQueue refuse everything in this one.
  _sendError = {};
  _transport->openConnection(error);
  if (error) return;
  for (auto& [deviceDataClass, store] : _dataClassStores) {
    if (store->loadFromClient(error)) continue;
    // Syncing without what the store remembers would double every record: stop before anything is written.
    QVL_LOG("cannot open the store of %@: %@", deviceDataClass, error);
    // Closes the stores opened before the failing one; those not yet reached are not open and are
    // skipped. With three stores and a failure at the second, the first is rolled back and the
    // third is left alone.
    rollbackInternalState();
    // A separate error, so that closing the connection cannot overwrite the storage failure the
    // caller has to see.
    Error closing;
    _transport->closeConnection(closing);
    return;
  }
}

std::optional<Names> KYVSyncDeviceManager::deviceDataClassesToSync(Error& error) {
  std::optional<Names> dataClasses = _transport->deviceDataClassesToSync(error);
  if (error) return std::nullopt;
  return dataClasses;
}

// The transport is told even when the class has no store. Erasing destroys the store, so no
// reference to it may be kept across this call.
void KYVSyncDeviceManager::disableDeviceDataClass(std::string_view deviceDataClass) {
  _transport->disableDeviceDataClass(deviceDataClass);
  const auto found = _dataClassStores.find(deviceDataClass);
  if (found == _dataClassStores.end()) return;
  found->second->rollbackInClient();  // It takes no part: its file stays as it was.
  _dataClassStores.erase(found);
}

void KYVSyncDeviceManager::deviceWillBeAskedToResetDataClass(std::string_view deviceDataClass) {
  _transport->deviceWillBeAskedToResetDataClass(deviceDataClass);
}

void KYVSyncDeviceManager::deviceWillBeAskedToSlowSyncDataClass(std::string_view deviceDataClass) {
  _transport->deviceWillBeAskedToSlowSyncDataClass(deviceDataClass);
}

void KYVSyncDeviceManager::deviceWillBeAskedToSyncDataClass(std::string_view deviceDataClass) {
  _transport->deviceWillBeAskedToSyncDataClass(deviceDataClass);
}

// One store that sent something is enough. closeConnection decides for the whole table on this, so
// a single written class keeps the state of all the others too.
bool KYVSyncDeviceManager::didSendChanges() const {
  for (const auto& entry : _dataClassStores)
    if (entry.second->hasSentChanges()) return true;
  return false;
}

// Also true when nothing was sent or the table is empty.
bool KYVSyncDeviceManager::everySentChangeWasAnswered() const {
  for (const auto& entry : _dataClassStores)
    if (!entry.second->allSentChangesAnswered()) return false;
  return true;
}

// A failure does not stop the loop, since the remaining stores still have to be written and
// closed. The caller gets the first failure: if the second and third stores fail, `error` is the
// second's and the result is false.
bool KYVSyncDeviceManager::saveInternalState(Error& error) {
  bool saved = true;
  for (auto& entry : _dataClassStores) {
    if (!entry.second->isOpen()) continue;
    Error failure;
    if (entry.second->saveInClient(failure)) continue;
    if (saved) error = failure;
    saved = false;
  }
  return saved;
}

void KYVSyncDeviceManager::rollbackInternalState() {
  for (auto& entry : _dataClassStores)
    if (entry.second->isOpen()) entry.second->rollbackInClient();
}

// After a rollback the save below finds no open store and does nothing, so both paths share the
// same ending.
void KYVSyncDeviceManager::closeConnection(Error& error, bool sessionCancelled) {
  // The phone's changes of a cancelled session never reached the engine: unless the phone was written to, forget
  // them, so that they are read again next time.
  if (sessionCancelled && !didSendChanges()) rollbackInternalState();
  Error failure;
  // The save stands on the left of the && so that it runs even when an earlier storage error is
  // already kept; that earlier one then stays. It is reported through recordStoreError and not
  // through `error`, which belongs to the transport.
  if (!saveInternalState(failure) && !_storageError) _storageError = failure;
  _transport->closeConnection(error);
}

// The failure kept from closing comes before those the stores hold themselves; an empty Error
// means that neither exists.
Error KYVSyncDeviceManager::recordStoreError() const {
  if (_storageError) return _storageError;
  for (const auto& entry : _dataClassStores)
    if (entry.second->storageError()) return entry.second->storageError();
  return {};
}

// The transport is detached and destroyed before the stores, so that it cannot report into a store
// that is going away. A second call, such as the destructor's after an explicit one, finds nothing
// left to do. No request that goes through _transport may follow.
void KYVSyncDeviceManager::invalidate() {
  if (_transport) {
    _transport->setDelegate(nullptr);
    _transport.reset();
  }
  for (auto& entry : _dataClassStores) entry.second->invalidate();
  _dataClassStores.clear();
}

// ---- Negotiation ----

bool KYVSyncDeviceManager::deviceWillSlowSyncForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  KYVSyncDataClassStore& store = storeForDeviceDataClass(deviceDataClass);
  if (store._dataBaseCreated()) {
    // We know nothing of the phone's records: the phone sends them all, and the engine side takes them all.
    _transport->forceDeviceToSlowSyncForDeviceDataClass(deviceDataClass, error);
    store.forceSlowSync();
    return true;
  }
  if (store.hasUnreadableObjects()) {
    // The phone has already reported them, and would not again: it sends everything, the engine side fast-syncs.
    QVL_LOG("%@ held objects that could not be read: the phone sends them all again", deviceDataClass);
    _transport->forceDeviceToSlowSyncForDeviceDataClass(deviceDataClass, error);
    store.simulateFastSyncWithSlowSyncingDevice();
    return false;
  }
  const bool phoneSendsAll = _transport->deviceWillSlowSyncForDeviceDataClass(deviceDataClass, error);
  // The store has to know that a full list is coming, or it would take records it already knows
  // for new changes. After an error the transport's answer counts for nothing, so the store is
  // left as it is.
  if (phoneSendsAll && !error) store.simulateFastSyncWithSlowSyncingDevice();
  return false;
}

// The store is switched first and is not switched back if the transport then fails.
void KYVSyncDeviceManager::forceDeviceToSlowSyncForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  storeForDeviceDataClass(deviceDataClass).forceSlowSync();
  _transport->forceDeviceToSlowSyncForDeviceDataClass(deviceDataClass, error);
}

bool KYVSyncDeviceManager::resetDeviceForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  KYVSyncDataClassStore& store = storeForDeviceDataClass(deviceDataClass);
  _conduitManager._ping();
  store.resetInClient();
  // Has to be set before the first postProgress, which drops reports while idle. It stays set
  // after the return, until getChangesForDeviceDataClass or willEnterMinglePhase puts it back to
  // idle.
  _phase = KYVSyncDMResetting;
  _currentStandardDataclass = store.standardDataClassName();
  postProgress(0, 1, Unit::Records, _currentStandardDataclass);
  const bool reset = _transport->resetDeviceForDeviceDataClass(deviceDataClass, error);
  if (reset) postProgress(1, 1, Unit::Records, _currentStandardDataclass);
  // Runs after a failed reset too, so that each _ping here gets its _pong.
  _conduitManager._addResetTime(_conduitManager._pong());
  return reset;
}

bool KYVSyncDeviceManager::deviceHasBeenResetForDeviceDataClass(std::string_view deviceDataClass) {
  // A store created in this connection holds nothing about the phone, which amounts to a reset;
  // the transport is not asked.
  if (storeForDeviceDataClass(deviceDataClass)._dataBaseCreated()) return true;
  return _transport->deviceHasBeenResetForDeviceDataClass(deviceDataClass);
}

// ---- Push and pull ----

void KYVSyncDeviceManager::getChangesForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  KYVSyncDataClassStore& store = storeForDeviceDataClass(deviceDataClass);
  _conduitManager._ping();
  _phase = KYVSyncDMGetting;
  // Progress reports that name no class are shown under this one while the transport call below
  // runs, so it is set before the call and cleared after it.
  _currentStandardDataclass = store.standardDataClassName();
  _transport->getChangesForDeviceDataClass(deviceDataClass, error);
  _conduitManager._pongForReading();
  _phase = KYVSyncDMIdle;
  _currentStandardDataclass.reset();
}

void KYVSyncDeviceManager::endOfPushPhase() {
  for (auto& entry : _dataClassStores) entry.second->deviceEndsPushingPhase();
}

Error KYVSyncDeviceManager::willEnterMinglePhase() {
  Error error = _transport->willEnterMinglePhase();
  // Done even when the transport returns an error, so that later reports are not counted for a
  // finished reset or read.
  _phase = KYVSyncDMIdle;
  _currentStandardDataclass.reset();
  return error;
}

// `error` has to come in empty: it is not cleared here, and an old one would be kept as the send
// error and block the rest of the connection.
void KYVSyncDeviceManager::sendQueue(std::string_view deviceDataClass, Error& error) {
  if (_sendError) {
    error = _sendError;
    return;
  }
  KYVSyncDataClassStore& store = storeForDeviceDataClass(deviceDataClass);
  _conduitManager._ping();
  // Counted before the commit, so the figure covers the changes handed over, not those the phone
  // accepted.
  _conduitManager._addNumRecordWritten(store._numberOfChangesToCommit());
  _transport->willStartCommit();
  store.commitOnPhoneForTransport(*_transport, error);
  _conduitManager._pongForWriting();
  if (error) _sendError = error;
}

// The first failure wins in both places. If sending failed with one error and collecting the
// answers fails with another, _sendError and `error` both keep the one from sending.
void KYVSyncDeviceManager::answerSentChanges(Error& error) {
  Error failure;
  _transport->answerSentChanges(failure);
  if (!failure) return;
  if (!_sendError) _sendError = failure;
  if (!error) error = failure;
}

void KYVSyncDeviceManager::commitOnPhoneForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  sendQueue(deviceDataClass, error);
  // Needed even when sendQueue failed or refused to send, because batches sent earlier may still
  // be waiting for their answers.
  answerSentChanges(error);
}

// Returns no error: sendQueue has stored it in _sendError, from where the next commit hands it to
// its caller.
void KYVSyncDeviceManager::sendFilledBatch(std::string_view deviceDataClass) {
  if (_sendError || !storeForDeviceDataClass(deviceDataClass).fillsABatch()) return;
  Error error;
  sendQueue(deviceDataClass, error);
  // A batch that failed is answered at once, so that nothing is left owed while the engine's changes are read.
  if (error) answerSentChanges(error);
  if (error) QVL_LOG("could not send a batch of %@ while reading the engine's changes: %@", deviceDataClass, error);
}

// The local error serves only the log; answerSentChanges keeps the failure for the next commit.
void KYVSyncDeviceManager::answerFilledBatches() {
  Error error;
  answerSentChanges(error);
  if (error) QVL_LOG("a batch sent while reading the engine's changes failed: %@", error);
}

void KYVSyncDeviceManager::commitOnPhone(Error& error) {
  // Walks a list of names taken beforehand, not the table itself. It stops at the first failure,
  // as the kept send error would make each later class fail with the same one.
  for (const std::string& deviceDataClass : keysOf(_dataClassStores)) {
    commitOnPhoneForDeviceDataClass(deviceDataClass, error);
    if (error) return;
  }
}

void KYVSyncDeviceManager::endOfUpdate(Error& error) { _transport->endOfUpdate(error); }

// ---- What the transport reports ----

KYVSyncDataClassStore* KYVSyncDeviceManager::answeringStore(std::string_view deviceDataClass) {
  auto* store = lookUp(_dataClassStores, deviceDataClass);
  if (store) return store->get();
  QVL_LOG("the transport names %@, which does not take part in this sync", deviceDataClass);
  return nullptr;
}

void KYVSyncDeviceManager::currentProgress(std::uint32_t current, std::uint32_t total, Unit unit) {
  postProgress(current, total, unit, _currentStandardDataclass);
}

void KYVSyncDeviceManager::currentProgress(std::uint32_t current, std::uint32_t total, Unit unit,
                                           std::string_view deviceDataClass) {
  if (KYVSyncDataClassStore* store = answeringStore(deviceDataClass))
    postProgress(current, total, unit, store->standardDataClassName());
}

// With a total, the value is a percentage: 3 of 4 gives 75. Without one, the bare count goes out
// under a type that tells its unit: 512 bytes of an unknown total gives 512 as byte progress. The
// percentage is not clamped, so a current above the total gives more than 100.
void KYVSyncDeviceManager::postProgress(std::uint32_t current, std::uint32_t total, Unit unit,
                                        const std::optional<std::string>& standardDataClass) {
  QVL_LOG("%d / %d (%d)", current, total, unit);
  // Outside a reset or a read there is nothing to show progress for; the report is only logged.
  if (_phase == KYVSyncDMIdle) return;
  float value = static_cast<float>(current);
  std::string_view progressType = TavoxClientPercentProgressionPhase;
  if (total > 0)
    value = static_cast<float>(static_cast<double>(static_cast<float>(current)) * 100.0 /
                               static_cast<double>(static_cast<float>(total)));
  else if (unit == Unit::Bytes)
    progressType = TavoxClientByteProgressionPhase;
  else if (unit == Unit::Records)
    progressType = TavoxClientRecordProgressionPhase;
  else {
    QVL_LOG("a progress in no known unit: %d", unit);
    return;
  }
  _conduitManager.notifyUI(TavoxClientDownloadingPhase, standardDataClass.value_or(""), value, progressType,
                           _phase == KYVSyncDMResetting);
}

void KYVSyncDeviceManager::setTavoxStatus(std::string_view status) { _conduitManager.setTavoxStatus(status); }

// The phone answers a whole batch at once, and each answer is a fact about what it holds, whatever became of the
// session: one that a cancelled session cannot take must not keep the record store from hearing the others.
template <class Answer>
void KYVSyncDeviceManager::unlessCancelled(Answer answer) {
  try {
    answer();
  } catch (const Exception& exception) {
    // Only the cancellation is swallowed, recognised by its name; any other exception goes on to
    // the transport's call.
    if (exception.name() != TavoxSessionCancelledException) throw;
    QVL_LOG("the session was cancelled; the record store still takes the phone's answer");
  }
}

void KYVSyncDeviceManager::acceptAddition(std::string_view identifier, std::string_view newPhoneIndex,
                                          std::string_view deviceDataClass) {
  KYVSyncDataClassStore* store = answeringStore(deviceDataClass);
  if (!store) return;
  // Stands before the store takes the answer and outside unlessCancelled, so the mark is already
  // made if the session turns out to be cancelled.
  _conduitManager.markDirtyForNextSync();
  unlessCancelled([&] { store->acceptAddition(identifier, newPhoneIndex); });
}

void KYVSyncDeviceManager::acceptModification(std::string_view phoneIndex, std::string_view deviceDataClass) {
  KYVSyncDataClassStore* store = answeringStore(deviceDataClass);
  if (!store) return;
  _conduitManager.markDirtyForNextSync();
  unlessCancelled([&] { store->acceptModification(phoneIndex); });
}

void KYVSyncDeviceManager::acceptDeletion(std::string_view phoneIndex, std::string_view deviceDataClass) {
  KYVSyncDataClassStore* store = answeringStore(deviceDataClass);
  if (!store) return;
  _conduitManager.markDirtyForNextSync();
  unlessCancelled([&] { store->acceptDeletion(phoneIndex); });
}

// A refused change does not mark the session dirty, unlike the three accepting answers.
void KYVSyncDeviceManager::error(const Error& reason, std::string_view identifier, std::string_view deviceDataClass) {
  QVL_LOG("error with record with index %@\nin dataclass %@\n%@", identifier, deviceDataClass, reason);
  if (KYVSyncDataClassStore* store = answeringStore(deviceDataClass))
    unlessCancelled([&] { store->refuseChangeForIdentifier(identifier, reason); });
}

// False for a class without store as well, so the transport cannot tell an unknown class from an
// unknown record.
bool KYVSyncDeviceManager::recordExistWithIdentifier(std::string_view phoneIndex, std::string_view deviceDataClass) {
  KYVSyncDataClassStore* store = answeringStore(deviceDataClass);
  return store && store->_recordExistWithIdentifier(phoneIndex);
}

Value KYVSyncDeviceManager::extraPropertiesCapabilitiesForDeviceDataClass(std::string_view deviceDataClass) {
  KYVSyncDataClassStore* store = answeringStore(deviceDataClass);
  // An empty Value stands both for a class without store and for one whose objects travel as
  // records and so have no parser.
  return store && store->parser() ? store->parser()->getExtraPropertiesCapabilities() : Value();
}

Value KYVSyncDeviceManager::capabilitiesForDeviceDataClass(std::string_view deviceDataClass) {
  KYVSyncDataClassStore* store = answeringStore(deviceDataClass);
  return store && store->parser() ? store->parser()->getCapabilities() : Value();
}

}  // namespace conduit::engine
