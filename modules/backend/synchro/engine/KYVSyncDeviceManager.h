#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/PhoneObjectParser.h"
#include "api/SyncTransport.h"
#include "backend/synchro/engine/DeviceSideDriver.h"
#include "backend/synchro/engine/KYVSyncDataClassStore.h"
#include "backend/synchro/engine/KYVSyncTransportProxy.h"
#include "backend/synchro/engine/SyncDeviceManager.h"
#include "platform/Error.h"

namespace conduit::engine {

class SyncConduitManager;

// Stands between the sync engine and the host's transport to the phone. It owns the transport proxy and one record
// store per device data class, passes the session driver's and the data-class managers' requests on to them, and is
// the transport's delegate: progress, status texts and the phone's answers come in through it.
//
// The requests run on the sync thread. The transport may call the delegate operations on a thread of its own while
// the sync thread waits for a request to return; nothing here takes a lock.
class KYVSyncDeviceManager final : public SyncDeviceManager, public SyncTransportDelegate {
 public:
  // What the progress reports are counted for.
  enum Phase { KYVSyncDMIdle = 0, KYVSyncDMResetting = 1, KYVSyncDMGetting = 2 };
  using Parsers = NameMap<std::shared_ptr<PhoneObjectParser>>;

  // One store for each data class with a parser; the others get theirs when their manager is attached. The transport
  // and the driver outlive the device manager.
  KYVSyncDeviceManager(SyncTransport& transport, Parsers parsers, DeviceSideDriver& conduitManager);
  // Made by the session driver itself, which is seen through DeviceSideDriver.
  KYVSyncDeviceManager(SyncTransport& transport, Parsers parsers, SyncConduitManager& conduitManager);
  ~KYVSyncDeviceManager() override;
  KYVSyncDeviceManager(const KYVSyncDeviceManager&) = delete;
  KYVSyncDeviceManager& operator=(const KYVSyncDeviceManager&) = delete;

  // The store table. Naming a class without store is our mistake.
  KYVSyncDataClassStore& storeForDeviceDataClass(std::string_view deviceDataClass);
  bool hasStoreForDeviceDataClass(std::string_view deviceDataClass) const;
  PhoneObjectParser* parserForDataClass(std::string_view deviceDataClass);
  void setDataClassManager(RecordStoreManager& manager, std::string_view deviceDataClass);
  RecordStoreManager& dataClassManagerForDataClass(std::string_view deviceDataClass);
  void setProperty(Value value, std::string_view key, std::string_view deviceDataClass);
  Value propertyForKey(std::string_view key, std::string_view deviceDataClass);
  Names allRecordsKeysOfDataclass(std::string_view deviceDataClass);

  DeviceSideDriver& conduitManager() const { return _conduitManager; }
  const std::optional<std::string>& currentStandardDataclass() const { return _currentStandardDataclass; }
  void setCurrentStandardDataclass(std::optional<std::string> dataClass) {
    _currentStandardDataclass = std::move(dataClass);
  }
  Phase phase() const { return _phase; }
  void endOfSync() {}

  // Opens the connection, then every store. A store that cannot be opened closes them all again, and the
  // connection, and leaves a sync error 1000.
  void openConnection(Error& error) override;
  std::optional<Names> deviceDataClassesToSync(Error& error) override;
  // The class takes no part in this sync: its store is closed at once and leaves the table.
  void disableDeviceDataClass(std::string_view deviceDataClass) override;
  void deviceWillBeAskedToResetDataClass(std::string_view deviceDataClass) override;
  void deviceWillBeAskedToSlowSyncDataClass(std::string_view deviceDataClass) override;
  void deviceWillBeAskedToSyncDataClass(std::string_view deviceDataClass) override;

  // Negotiation. True when the engine side is to slow-sync too, because the store knows nothing of the phone yet.
  bool deviceWillSlowSyncForDeviceDataClass(std::string_view deviceDataClass, Error& error) override;
  void forceDeviceToSlowSyncForDeviceDataClass(std::string_view deviceDataClass, Error& error) override;
  bool resetDeviceForDeviceDataClass(std::string_view deviceDataClass, Error& error) override;
  bool deviceHasBeenResetForDeviceDataClass(std::string_view deviceDataClass) override;

  // The phone's changes reach the class's store, and through it the class's manager.
  void getChangesForDeviceDataClass(std::string_view deviceDataClass, Error& error);
  void endOfPushPhase() override;
  Error willEnterMinglePhase() override;
  // Once a send failed, every later commit gives its error and sends nothing: the link or the phone is in trouble.
  // Every change sent is answered when a commit returns.
  void commitOnPhoneForDeviceDataClass(std::string_view deviceDataClass, Error& error);
  void commitOnPhone(Error& error) override;
  // Sends the class's queue while the engine's changes are still being read, once it fills a batch, so that what the
  // phone took leaves memory before the rest is made. The phone may still be storing it on return, and answers it
  // with the next batch, or with answerFilledBatches, which the reading of the engine's changes ends with whatever
  // happens. A failure is kept for the commit that closes the pull.
  void sendFilledBatch(std::string_view deviceDataClass);
  void answerFilledBatches();
  void endOfUpdate(Error& error) override;

  bool didSendChanges() const override;
  bool everySentChangeWasAnswered() const override;
  // Closes every open store, keeping what this connection wrote; false, with a sync error 1000, when a store could
  // not be written or committed.
  bool saveInternalState(Error& error);
  // Closes every open store, dropping what this connection wrote: the phone's changes are read again next time.
  void rollbackInternalState();
  // Closes the stores that are still open, then the connection; `error` is the transport's. The stores keep what
  // this connection wrote unless the session was cancelled before anything reached the phone.
  void closeConnection(Error& error, bool sessionCancelled) override;
  Error recordStoreError() const override;
  void invalidate() override;

  // SyncTransportDelegate. A class without store, an unknown unit or an answer nobody waits for is logged and skipped.
  void currentProgress(std::uint32_t current, std::uint32_t total, Unit unit) override;
  void currentProgress(std::uint32_t current, std::uint32_t total, Unit unit,
                       std::string_view deviceDataClass) override;
  void setTavoxStatus(std::string_view status) override;
  void acceptAddition(std::string_view identifier, std::string_view newPhoneIndex,
                      std::string_view deviceDataClass) override;
  void acceptModification(std::string_view phoneIndex, std::string_view deviceDataClass) override;
  void acceptDeletion(std::string_view phoneIndex, std::string_view deviceDataClass) override;
  void error(const Error& reason, std::string_view identifier, std::string_view deviceDataClass) override;
  bool recordExistWithIdentifier(std::string_view phoneIndex, std::string_view deviceDataClass) override;
  Value extraPropertiesCapabilitiesForDeviceDataClass(std::string_view deviceDataClass) override;
  Value capabilitiesForDeviceDataClass(std::string_view deviceDataClass) override;

 private:
  KYVSyncDeviceManager(SyncTransport& transport, Parsers parsers, std::unique_ptr<DeviceSideDriver> conduitManager);
  void addStores(Parsers parsers);
  // The store an answer of the transport names, or null after logging.
  KYVSyncDataClassStore* answeringStore(std::string_view deviceDataClass);
  // Runs one of the phone's answers; a session cancelled under it is no reason to drop the answers after it.
  template <class Answer>
  static void unlessCancelled(Answer answer);
  void postProgress(std::uint32_t current, std::uint32_t total, Unit unit,
                    const std::optional<std::string>& standardDataClass);
  // Sends the class's queue; the last batch may be left for the phone to answer later.
  void sendQueue(std::string_view deviceDataClass, Error& error);
  // Takes the answers still owed: every sent change is answered once it returns.
  void answerSentChanges(Error& error);

  std::unique_ptr<DeviceSideDriver> _ownedDriver;
  std::unique_ptr<KYVSyncTransportProxy> _transport;
  DeviceSideDriver& _conduitManager;
  NameMap<std::unique_ptr<KYVSyncDataClassStore>> _dataClassStores;
  std::optional<std::string> _currentStandardDataclass;
  Phase _phase = KYVSyncDMIdle;
  Error _storageError;
  Error _sendError;  // Of the first commit in this connection that failed.
};

}  // namespace conduit::engine
