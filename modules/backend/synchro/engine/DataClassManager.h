#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/TavoxRecordSnapshot.h"
#include "api/TavoxSession.h"
#include "backend/synchro/engine/DataClassAcker.h"
#include "backend/synchro/engine/KeptAcceptance.h"
#include "backend/synchro/engine/PhoneClasses.h"
#include "backend/synchro/engine/RecordStoreManager.h"
#include "backend/synchro/engine/SyncDataClassManager.h"
#include "backend/synchro/records/GenericDataClass.h"
#include "backend/synchro/records/KYVSyncDataClassHelper.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace conduit::context {
class PhoneDescription;
}

namespace conduit::records {
class GenericAssembler;
}

namespace conduit::engine {

class KYVSyncChangeEnumerator;
class KYVSyncDataClassStore;
class KYVSyncDeviceManager;
class DataClassDriver;

// Translates between the engine's records of one master entity and the phone objects that hold them. The generic
// assembler serves most entities; a data class may bring its own for an entity whose phone form is special.
// Sync thread only.
class RecordAssembler {
 public:
  virtual ~RecordAssembler() = default;

  // Nothing when the record cannot go to the phone. `shouldRefuse` is true for what is really sent: only then does the
  // engine learn the positions of the sub-records and which of them the phone cannot hold.
  virtual std::shared_ptr<records::GenericDataClass> buildObjectFromEngineEntities(
      const Dictionary& record, std::string_view recordIdentifier, bool shouldRefuse,
      const TavoxChange* originalChange) = 0;
  // Engine identifier to engine record.
  virtual Records buildRecordsFromObject(records::GenericDataClass& object) = 0;
  // Whether buildRecordsFromObject would give anything; an assembler may answer without building them.
  virtual bool buildsRecordsFromObject(records::GenericDataClass& object) {
    return !buildRecordsFromObject(object).empty();
  }
  // The phone-side form of the records that buildRecordsFromObject gave.
  virtual Dictionary reassembledRecordWithRecords(const Records& records, std::string_view recordIdentifier) = 0;
  virtual void setSnapShotForPullPhase(const std::shared_ptr<TavoxRecordSnapshot>& snapshot) = 0;
  virtual void awakeFromSynchronization() = 0;
};

// The generic assembler behind that interface.
class GenericRecordAssembler final : public RecordAssembler {
 public:
  // The phone description outlives the assembler.
  GenericRecordAssembler(std::unique_ptr<records::GenericAssembler> assembler, const context::PhoneDescription& phone);
  ~GenericRecordAssembler() override;

  std::shared_ptr<records::GenericDataClass> buildObjectFromEngineEntities(const Dictionary& record,
                                                                           std::string_view recordIdentifier,
                                                                           bool shouldRefuse,
                                                                           const TavoxChange* originalChange) override;
  Records buildRecordsFromObject(records::GenericDataClass& object) override;
  bool buildsRecordsFromObject(records::GenericDataClass& object) override;
  Dictionary reassembledRecordWithRecords(const Records& records, std::string_view recordIdentifier) override;
  void setSnapShotForPullPhase(const std::shared_ptr<TavoxRecordSnapshot>& snapshot) override;
  void awakeFromSynchronization() override;

 private:
  std::unique_ptr<records::GenericAssembler> _assembler;
  const context::PhoneDescription& _phone;
};

// The manager of one device data class of the phone for the length of one sync: it owns the class's record
// transformer and assemblers, turns what the phone sent into engine changes, turns the engine's changes into phone
// objects queued in the class's record store, and turns the phone's answers into acceptances, refusals and renamings
// in the engine. Each data class derives its own manager and names its entities; the rest is shared here.
//
// Made through `create`, which runs the set-up that needs the subclass's answers. Used on the sync thread; the
// phone's answers (DataClassAcker) may come on the transport's thread while the sync thread waits for it.
class DataClassManager : public SyncDataClassManager, public RecordStoreManager, public DataClassAcker {
 public:
  // Key of the record-store property that holds the version of the manager's stored state.
  static constexpr char DBVersionKey[] = "KYVSyncDBVersion";
  static constexpr char InvalidatedIDsKey[] = "invalidatedIDs";
  // Phone key to the names of the acceptance that gave the record that key, until the engine is known to have kept it.
  // The value there says how many parts they take; each part is under this key, "." and its index.
  static constexpr char UnconfirmedAcceptancesKey[] = "unconfirmedAcceptances";
  // Engine identifier to an addition the phone never answered: what it was sent and its records' name suffixes.
  static constexpr char UnansweredAdditionsKey[] = "unansweredAdditions";
  static constexpr int DBVersion = 2;

  // Options from the phone description are applied by key, then the record transformer is made. A subclass without
  // transformer is a bad phone description: an invalid-argument exception.
  template <class Manager>
  static std::shared_ptr<Manager> create(const Dictionary& properties, std::string_view deviceDataClass,
                                         DataClassDriver& driver);
  ~DataClassManager() override;

  // What each data class answers.
  std::string standardDataClassName() const override = 0;
  std::string localizedDataClassName() const override = 0;
  // The entities whose records are phone objects of their own, and the relationships from a sub-record to its master.
  virtual Names masterEntities() const = 0;
  virtual Names backRelations() const = 0;
  virtual PhoneClasses::HelperMaker recordTransformerClassFromDataClassProperties(
      const Dictionary& properties) const = 0;

  // The transformer's entities that the engine's client supports, in no particular order.
  Names entities() const override;
  Names subEntities() const;
  records::KYVSyncDataClassHelper& dataClassHelper() override;
  DataClassDriver& syncManager() const { return _manager; }
  TavoxSession& syncSession() const;
  KYVSyncDeviceManager& kyvDeviceManager() const;
  KYVSyncDataClassStore& store() const;

  bool needsDeleteAddOnModify() const override { return _needsDeleteAddOnModify; }
  void setNeedsDeleteAddOnModify(bool needs) { _needsDeleteAddOnModify = needs; }
  bool isSlowSyncing() const override { return _slowSync; }
  void setSlowSync() override;

  // Record keys, as the class's store makes them.
  bool _isIndexOnPhone(std::string_view identifier) const;
  std::string _indexOnPhoneForIdentifier(std::string_view identifier) const;
  std::string _recordIdentifierForIndexOnThePhone(std::string_view phoneIndex) const;
  Names allRecordsKeysOfDevice() const;

  // Set-up, in the order the phone description and the driver call it.
  void prepareAssemblers() override;
  void setDeviceManager(SyncDeviceManager* deviceManager) override;
  void willStartSync() override;
  // Null, after logging, for an entity without assembler.
  RecordAssembler* assemblerForEntityName(std::string_view entity) const;
  RecordAssembler* assemblerForRecord(const Dictionary& record) const;

  // Stored state of the manager, read when a sync starts and written when it ends.
  virtual void archiveInDictionary();
  virtual void postInitWithDictionary();
  // A manager's archive names its data class; reading it back finds the running manager of that class.
  Value toValue() const;
  static DataClassManager* fromValue(const Value& archive);

  // The phone's changes.
  void processChangesFromDevice(Error& error) override;
  void deviceAddObject(std::shared_ptr<records::GenericDataClass> object) override;
  void deviceModifyObject(std::shared_ptr<records::GenericDataClass> object) override;
  virtual void addObjectToCorlane(const std::shared_ptr<records::GenericDataClass>& object);
  Records buildRecordsFromObject(records::GenericDataClass& object);
  void deviceDeleteForKey(std::string_view key) override;
  virtual void deleteObjectInCorlaneWithRecordIdentifier(std::string_view identifier);
  void deviceDeleteOnSlowSyncForKey(std::string_view key) override;
  void endOfChangesFromDevice() override;
  void restoreRecordForPhoneIdentifier(std::string_view key) override;
  void aclViolationOnRecord(const Dictionary& record, const Dictionary& properties) override;
  virtual std::optional<std::string> localizedReasonFromProperties(const Dictionary& properties);
  void reportNonFatalError(const Error& error);
  virtual Error specializeErrorIfPossible(const Error& error);

  // The engine's changes.
  void setSnapShotForPullPhase(const std::shared_ptr<TavoxRecordSnapshot>& snapshot) override;
  void processChangesFromEngine(Error& error) override;
  // `error` must be empty on entry; the base never sets it.
  void pullChangesForEntities(const Names& entities, bool areMasters, Error& error);
  std::shared_ptr<records::GenericDataClass> assembleRecord(const Dictionary& record, std::string_view identifier,
                                                            bool shouldRefuse, const TavoxChange* originalChange);
  virtual void engineAddObject(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key);
  virtual void engineModifyObject(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key);
  virtual void engineDeleteForKey(std::string_view key);
  virtual void endOfChangesFromEngine();
  // Whether the class's changes may go to the phone in batches while the engine's are still being read, the phone's
  // answers arriving among them. Otherwise they are all queued first, and sent when the pull ends.
  virtual bool sendsWhileReadingEngine() const { return true; }

  // Queueing for the phone. The object's master identifier must be the key; it is kept until the phone answers.
  void addObjectOnPhone(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key,
                        DataClassAcker& delegate);
  void addObjectOnPhone(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key);
  void modifyObjectOnPhone(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key,
                           DataClassAcker& delegate);
  void modifyObjectOnPhone(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key);
  // Without delegate the deletion is scheduled and nobody hears the answer.
  void deleteOnPhoneForKey(std::string_view key, DataClassAcker* delegate);
  void deleteOnPhoneForKey(std::string_view key);
  void deleteOnDeviceAndForgetForKey(std::string_view key);
  void mangleAndStorePropertiesForRecord(records::GenericDataClass& object);
  // The object queued under the key, or null.
  std::shared_ptr<records::GenericDataClass> bagWithIdentifier(std::string_view key) const;

  // The phone's answers.
  void phoneAcceptedAdditionForIdentifier(std::string_view identifier, std::string_view newIdentifier) override;
  void phoneAcceptedModificationForIdentifier(std::string_view identifier) override;
  void phoneAcceptedDeletionForIdentifier(std::string_view identifier) override;
  void phoneRefusedChangeForIdentifier(std::string_view identifier, const Error& reason) override;
  void acceptChangeForIdentifier(std::string_view identifier, std::optional<std::string_view> newIdentifier,
                                 const std::shared_ptr<records::GenericDataClass>& object);
  // The engine record that the phone refused.
  virtual void reportRefusalOnRecord(const Dictionary& record, std::string_view identifier);
  // The addition queued under `identifier`, whose answer was lost, is the phone's object under `key`: the engine knows
  // its records by the key's names now, as it would after the answer.
  virtual void unansweredAdditionMet(std::string_view identifier, std::string_view key);
  // The addition queued under `identifier`, whose answer was lost, was deleted on the computer since: the phone's copy
  // goes, and nothing of the addition is to reach the engine again.
  virtual void unansweredAdditionGone(std::string_view identifier);
  // A phone object the record store does not know and that is none of the kept additions; `listed` as in
  // `meetUnansweredAddition`.
  virtual bool unknownPhoneObjectMet(std::string_view key, const ListedFields& listed);

  // Look-ups for subclasses and the recurrence tracker.
  void refreshAllRecordsOnDevice();
  virtual std::string engineKeyForPhoneKey(std::string_view key) { return std::string(key); }
  virtual std::optional<Dictionary> phoneRecordForIdentifier(std::string_view key);
  std::optional<Dictionary> normalizeAssembledRecord(const Dictionary& record, std::string_view key) override;
  bool assemblesRecord(Dictionary& record, std::string_view key) override;
  virtual bool isRecord(const Dictionary& first, const Dictionary& second);
  bool phoneRecordHasBeenModified(const Dictionary& record, std::string_view phoneIdentifier);
  void _remapIdentifier(std::string_view oldIdentifier, std::string_view newIdentifier);

  void endOfSync() override;
  void reset() override;

  const std::optional<NameSet>& invalidatedIDs() const { return _invalidatedIDs; }

 protected:
  DataClassManager(std::string deviceDataClass, DataClassDriver& driver);
  // Applies the options, then makes the transformer. Subclasses that override it call it first.
  virtual void initialise(const Dictionary& properties);
  // Applies one option of the manager; false for a key it does not know.
  virtual bool setOption(std::string_view key, const Value& value);
  void setValueForKey(std::string_view key, const Value& value);
  virtual std::unique_ptr<RecordAssembler> allocateAssemblerForEntityName(std::string_view entity);
  // The master record that a sub-record names through one of its back relationships, cut to what the phone holds.
  std::optional<Dictionary> _followRelationToMasterEntity(const Dictionary& record, std::string& masterIdentifier);
  std::optional<Dictionary> _extractParentRecordFrom(const Dictionary& record, std::string_view backRelationShip,
                                                     std::string& masterIdentifier);
  bool _hasProcessedMasterRecordOfRecord(const Dictionary& record) const;
  const std::shared_ptr<records::KYVSyncDataClassHelper>& transformer() const { return _transformer; }

 private:
  void handleEngineChange(KYVSyncChangeEnumerator& changes, TavoxChange& change, bool areMasters);
  // The master to send for a changed sub-record, its identifier in `identifier`; nothing when it waits or is sent.
  std::optional<Dictionary> masterOfChangedSubRecord(KYVSyncChangeEnumerator& changes, TavoxChange& change,
                                                     std::string& identifier);
  void sendToPhone(const Dictionary& record, const std::string& identifier, const TavoxChange& change, bool areMasters);
  void queueForPhone(const std::shared_ptr<records::GenericDataClass>& object, std::string_view key,
                     DataClassAcker& delegate, bool isModify);
  std::shared_ptr<records::GenericDataClass> takeKeptObject(std::string_view key);
  // Keeps only what the phone holds; false, leaving the record whole, when the phone holds nothing of its entity.
  bool cutToPhoneKeys(Dictionary& record) const;
  std::string _key() const;
  // A sync cut after the phone stored a record, but before the engine session became durable, leaves the record
  // store with the phone's key and the engine without the acceptance under that key. Were the phone to send the
  // record edited, the engine would not know it and would make a second one. So the acceptances stay in the record
  // store, and each sync tells the engine again those it has not confirmed, before the phone's changes.
  void replayUnconfirmedAcceptances();
  static std::string acceptancePartKey(int index);
  bool engineHoldsAcceptance(std::string_view key);
  // Whether the acceptance kept under the key has something to tell the engine.
  bool isUnconfirmed(std::string_view key);
  // What the phone holds under the key, as the engine's records by their names there; for telling an acceptance again.
  Records heldRecordsOfPhone(std::string_view key);
  // When the engine forgets the phone's names, it forgets those of records that it sent and the phone still holds
  // too, and the phone's copy, edited since on either side, would meet none of them. An object that the phone pushes
  // under a key of an acceptance kept from before gets back the engine's names of that acceptance, without a
  // baseline: the engine then pairs it with that record and overwrites nothing.
  void meetAcceptedRecord(std::string_view key);
  // A link that drops as the phone stores an addition takes the phone's answer with it: the phone holds the record
  // under a key nobody was told. Edited since on the computer, the record would meet nothing by content, and the
  // phone's copy would come back as a second one. So an addition left unanswered is kept, with what the phone was
  // sent; an unknown object that the phone pushes later just as it was sent is that record, and its records take
  // the names of the object's key.
  void keepUnansweredAdditions();
  UnansweredAddition meetUnansweredAddition(std::string_view key, const ListedFields& listed) override;
  bool isAsSent(const std::string& identifier, const Dictionary& sent, const ListedFields& listed);

  DataClassDriver& _manager;
  KYVSyncDeviceManager* _kyvDeviceManager = nullptr;
  std::optional<NameMap<std::unique_ptr<RecordAssembler>>> _assemblers;
  std::shared_ptr<records::KYVSyncDataClassHelper> _transformer;
  NameMap<std::shared_ptr<records::GenericDataClass>> _tempStorage;
  std::optional<NameSet> _invalidatedIDs;
  // By the phone's key: one for each object that the phone took, which come in no order.
  NameMap<KeptAcceptance> _unconfirmedAcceptances;
  int _storedAcceptanceParts = 0;              // As the record store held them at the start of the sync.
  NameMap<KeptAcceptance> _acceptancesToMeet;  // Those of before the engine forgot the phone's names.
  Dictionary _unansweredAdditions;
  // What the phone reads back of each of them, made when first compared.
  NameMap<std::optional<Dictionary>> _unansweredAsReadBack;
  NameMap<Dictionary> _additionsSent;  // In this sync, by engine identifier: the record as the phone is to hold it.
  bool _slowSync = false;
  NameSet _sentMasterRecordIds;
  bool _needsDeleteAddOnModify = false;
};

template <class Manager>
std::shared_ptr<Manager> DataClassManager::create(const Dictionary& properties, std::string_view deviceDataClass,
                                                  DataClassDriver& driver) {
  std::shared_ptr<Manager> manager(new Manager(std::string(deviceDataClass), driver));
  static_cast<DataClassManager&>(*manager).initialise(properties);
  return manager;
}

}  // namespace conduit::engine
