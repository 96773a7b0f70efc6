#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/TavoxRecordSnapshot.h"
#include "api/TavoxSession.h"
#include "backend/synchro/records/EntityFormatter.h"
#include "backend/synchro/records/GenericDataClass.h"
#include "backend/synchro/records/KYVSyncDataClassHelper.h"

namespace conduit::context {
class PhoneDescription;
class SyncContext;
}  // namespace conduit::context

namespace conduit::records {

// Names the sub-records of one relation of one master: ":Entity:type", and after a clash ":Entity:type:1",
// ":Entity:type:2" and so on. The phone knows a sub-record only by its place in the phone object, so this name, after
// the master's key, is how the engine recognises it the next time.
class SubRecordSuffixes {
 public:
  std::string next(std::string_view subEntity, const Value& type);

 private:
  // Every name given, each with the next number to try after it as a base, so that many like-typed sub-records cost no
  // more than a few; none for a name that was given only with its number.
  NameMap<int> _given;
};

// Translates between the engine's records of one master entity (a master and its sub-records, linked by
// relationships) and the one phone record that holds them all: engine to phone, a formatted record object that keeps
// the phone's limits and remembers the engine's order of every relation; phone to engine, the master and one record
// per sub-value, each sub-record named after its master; and the nested phone form of flat engine records.
// Lives as long as its data-class manager, for one sync; used on the sync thread.
class GenericAssembler : public KYVSyncObjectBuilderDelegate {
 public:
  GenericAssembler(const context::PhoneDescription& phone, std::string masterEntity,
                   std::shared_ptr<KYVSyncDataClassHelper> helper);
  ~GenericAssembler() override;

  // Nothing when formatting rejects the master. `shouldRefuse` is true when the object goes to the phone: only then is
  // the engine told of the positions of sub-records and of the sub-records left out.
  std::shared_ptr<GenericDataClass> buildObjectFromEngineEntities(const Dictionary& record,
                                                                  std::string_view recordIdentifier, bool shouldRefuse,
                                                                  const TavoxChange* originalChange);
  // Engine identifier to engine record; empty when the phone's master does not survive formatting.
  Records buildRecordsFromObject(GenericDataClass& object);
  // Whether buildRecordsFromObject would give anything, without building the sub-records.
  bool buildsRecordsFromObject(GenericDataClass& object);
  // The nested form of flat engine records, with only what the phone holds.
  Dictionary reassembledRecordWithRecords(const Records& records, std::string_view recordIdentifier,
                                          const context::PhoneDescription& phone) const;

  // The phone's master as the engine takes it; nothing when formatting rejects it.
  std::optional<Dictionary> formattedMaster(const Dictionary& phoneRecord, const std::string& masterIdentifier) const;

  // Nothing for an element that is not a record; `type` receives its "type" value.
  std::optional<Dictionary> subRecordForMultiValue(const Array& values, std::size_t index, std::string_view entity,
                                                   Value* type) const;
  std::shared_ptr<GenericDataClass> emptyObject() const { return std::make_shared<GenericDataClass>(); }

  void setSnapShotForPullPhase(const std::shared_ptr<TavoxRecordSnapshot>& snapshot);
  void awakeFromSynchronization();
  KYVSyncDataClassHelper& helper() const { return *_helper; }
  EntityFormatter* formatterForEntity(std::string_view entity) const;

  void cleanUpMasterMutableRecord(Dictionary&) override {}
  void cleanUpSubMutableRecord(Dictionary& subRecord) override;

 private:
  void _buildMultiValueFromRelation(const std::string& relationKey, std::string_view masterIdentifier,
                                    GenericDataClass& object, bool shouldRefuse);
  void rememberEngineOrder(const Names& identifiers);
  NameSet offerSubRecords(const std::string& relationKey, const Names& identifiers, const TavoxRecordSnapshot& snapshot,
                          GenericDataClass& object, bool shouldRefuse);
  Names offeringOrder(const Names& identifiers, const Records& records, std::string_view subEntity) const;
  std::optional<Dictionary> keptAsThePhoneWroteIt(const Dictionary& subRecord, const std::string& subEntity,
                                                  const std::string& relationKey, const GenericDataClass& object,
                                                  Value& type) const;
  bool refusesContent(const Dictionary& subRecord, const std::string& subEntity) const;
  void listKeptSubRecords(const std::string& relationKey, const Names& identifiers, const NameSet& kept,
                          GenericDataClass& object) const;
  std::optional<Dictionary> offerSubRecord(Dictionary subRecord, const std::string& subEntity,
                                           const std::string& relationKey, GenericDataClass& object,
                                           NameMap<std::int32_t>& counts, Value& type);
  void refuseSubRecordsOf(const Dictionary& record, TavoxSession& session) const;
  void splitRelation(const Dictionary& phoneRecord, const std::string& relationKey, std::string_view masterIdentifier,
                     Dictionary& master, Records& result);
  const std::string& subEntityOf(std::string_view relationKey) const;
  const std::string* backRelationOf(std::string_view subEntity) const;
  bool isExtraKey(std::string_view key) const { return _extraKeys.contains(key); }

  std::shared_ptr<KYVSyncDataClassHelper> _helper;
  Names _masterRelationKeys;
  NameMap<std::string> _relationKeysToSubEntities;
  NameMap<std::string> _entityToBackRelationShip;
  NameSet _extraKeys;
  std::string _masterEntity;
  std::shared_ptr<EntityFormatter> _fieldFormatter;
  NameMap<std::shared_ptr<EntityFormatter>> _subEntityToFieldFormatter;
  context::SyncContext& _manager;
};

// Sorts a relation's identifiers by the positions that the session holds as their client info; those without one go
// last, in the order they came.
void sortByClientInfo(Names& identifiers, TavoxSession& session);

}  // namespace conduit::records
