#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/synchro/records/filters/RecordFilter.h"

// Engine record filters that decide by one general rule each: membership of a container, a relation that holds
// something, a list of identifiers, values to exclude, or nothing at all. The host makes them with their entities and
// parameters; Corlane keeps them archived with the phone's client and asks them, record by record, on a thread of its
// own. They are immutable, so any thread may ask them; the global container filter reaches the running sync through
// the locked registry of syncs, at each decision.
namespace conduit::records {

class KYVSyncFilterCommon : public RecordFilter {
 public:
  // An array of names, a single name, or none for no entity.
  explicit KYVSyncFilterCommon(const Value& entityNames);

  Names supportedEntityNames() const override { return _entities; }
  // The entity arrays too, element by element.
  bool isEqual(const TavoxFiltering& other) const override;
  std::string description() const override;
  Value toValue() const override;

 protected:
  // Nothing when the archive's entities are not a list of names.
  static std::optional<Names> entitiesIn(const Value& archive);

 private:
  Names _entities;
};

// Keeps the records whose relationship to their container holds the container's identifier.
class KYVSyncFilterByContainer : public KYVSyncFilterCommon {
 public:
  KYVSyncFilterByContainer(const Value& entityNames, std::string backRelationKey, std::string parentId);
  static std::shared_ptr<KYVSyncFilterByContainer> fromValue(const Value& archive);

  std::string_view className() const override { return "KYVSyncFilterByContainer"; }
  // Equal to nothing, itself included: Corlane then always takes the filter it is given as new.
  bool isEqual(const TavoxFiltering&) const override { return false; }
  bool shouldApplyRecord(const Dictionary& record, std::string_view identifier) override;
  std::string description() const override;
  Value toValue() const override;

 private:
  std::string _backRel;
  std::string _parentId;
};

// Keeps the records that hold at least one element under the relation.
class KYVSyncFilterHasRelation : public KYVSyncFilterCommon {
 public:
  KYVSyncFilterHasRelation(const Value& entityNames, std::string relationKey);
  static std::shared_ptr<KYVSyncFilterHasRelation> fromValue(const Value& archive);

  std::string_view className() const override { return "KYVSyncFilterHasRelation"; }
  bool isEqual(const TavoxFiltering& other) const override;
  bool shouldApplyRecord(const Dictionary& record, std::string_view identifier) override;
  std::string description() const override;
  Value toValue() const override;

 private:
  std::string _relationKey;
};

// Keeps the records whose identifiers it lists.
class KYVSyncFilterByID : public KYVSyncFilterCommon {
 public:
  KYVSyncFilterByID(const Value& entityNames, Set idsToFilter);
  static std::shared_ptr<KYVSyncFilterByID> fromValue(const Value& archive);

  std::string_view className() const override { return "KYVSyncFilterByID"; }
  bool isEqual(const TavoxFiltering& other) const override;
  bool shouldApplyRecord(const Dictionary& record, std::string_view identifier) override;
  std::string description() const override;
  Value toValue() const override;

 private:
  Set _idsToFilter;
};

// Keeps nothing of its entities.
class KYVSyncFilterRefuseAll : public KYVSyncFilterCommon {
 public:
  explicit KYVSyncFilterRefuseAll(const Value& entityNames) : KYVSyncFilterCommon(entityNames) {}
  static std::shared_ptr<KYVSyncFilterRefuseAll> fromValue(const Value& archive);

  std::string_view className() const override { return "KYVSyncFilterRefuseAll"; }
  bool shouldApplyRecord(const Dictionary&, std::string_view) override { return false; }
};

// Keeps the records whose container, by its global identifier, is the given one. With a client identifier the
// record's relationship is read in that client's names, which the client's running sync turns into global
// identifiers; while no sync runs for the client there is nothing to compare, and every record is refused.
class KYVSyncFilterByGlobalContainer : public KYVSyncFilterCommon {
 public:
  KYVSyncFilterByGlobalContainer(const Value& entityNames, std::string backRelationKey, std::string parentId,
                                 std::optional<std::string> withClientID);
  static std::shared_ptr<KYVSyncFilterByGlobalContainer> fromValue(const Value& archive);

  std::string_view className() const override { return "KYVSyncFilterByGlobalContainer"; }
  // Two filters without client identifier are not equal.
  bool isEqual(const TavoxFiltering& other) const override;
  bool shouldApplyRecord(const Dictionary& record, std::string_view identifier) override;
  std::string description() const override;
  Value toValue() const override;

 private:
  // The container identifiers of the record as global identifiers; nothing without a running sync to ask.
  std::optional<Names> containers(const Dictionary& record) const;

  std::string _backRel;
  std::string _parentId;
  std::optional<std::string> _clientID;
};

// Refuses the records that hold the excluded value of every listed key they hold.
class KYVSyncExcludeRecordValueFilter : public KYVSyncFilterCommon {
 public:
  KYVSyncExcludeRecordValueFilter(const Value& entityNames, Dictionary valuesForKeys);
  static std::shared_ptr<KYVSyncExcludeRecordValueFilter> fromValue(const Value& archive);

  std::string_view className() const override { return "KYVSyncExcludeRecordValueFilter"; }
  bool isEqual(const TavoxFiltering& other) const override;
  bool shouldApplyRecord(const Dictionary& record, std::string_view identifier) override;
  std::string description() const override;
  Value toValue() const override;

 private:
  Dictionary _valuesForKeys;
};

}  // namespace conduit::records
