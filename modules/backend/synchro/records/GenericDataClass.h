#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/Schema.h"
#include "api/TavoxSession.h"
#include "backend/synchro/records/KYVPseudoDictionary.h"
#include "platform/Export.h"
#include "platform/Value.h"

namespace conduit::records {

// One phone record with all that the conduit must remember of it between the engine and the phone: the master's
// identifier, the engine record it was built from, and the per-record properties that travel with it to the phone's
// record store and back.
//
// Built for the phone, it starts editable: the assembler fills it with the formatted master and sub-records, the
// formatting steps read and prune it, and the first read of its dictionary (or a copy, or an archive) freezes it into
// the nested record that the codec writes; nothing changes that record afterwards. When the phone answers, the object
// accepts or refuses, in the engine, every record it stands for, renaming each to the phone's key followed by its
// suffix. Read back from the phone, it holds the parsed record and the stored properties and is never editable.
//
// Shared between a data-class manager's queue and a recurrence tracker; used by one thread at a time.
class CONDUIT_EXPORT GenericDataClass {
 public:
  static constexpr std::string_view ClassName = "GenericDataClass";

  // Editable, with an empty master.
  GenericDataClass();
  // Read back from the phone: a copy of the record, the phone-side key and the properties stored at the last send.
  GenericDataClass(Dictionary record, std::optional<std::string> recordIdentifier,
                   std::optional<Dictionary> properties);
  ~GenericDataClass();
  GenericDataClass(const GenericDataClass&) = delete;
  GenericDataClass& operator=(const GenericDataClass&) = delete;

  // Freezes this object first; the copy is not editable.
  std::shared_ptr<GenericDataClass> copy();
  // The same for a copy that goes to the phone while this object waits for the answer: the copy takes the frozen
  // record, which this object makes again from its parts only if it is asked for it.
  std::shared_ptr<GenericDataClass> copyForPhone();
  // Freezes this object first.
  Value toValue();
  // Null for an archive that this class did not write.
  static std::shared_ptr<GenericDataClass> fromValue(const Value& archive);

  // Building. A frozen object raises an internal-inconsistency exception where noted: formatting steps that run late
  // are our mistake, but must not end the process.
  void setDelegate(KYVSyncObjectBuilderDelegate* delegate) { _delegate = delegate; }
  KYVSyncObjectBuilderDelegate* delegate() const { return _delegate; }
  void setOriginalRecord(const Dictionary& record) { _WK_orignalRecord = record; }
  void setMasterIdentifier(std::string_view identifier);
  void setMainAttributes(Dictionary attributes);
  // Raises when frozen.
  void addValue(Dictionary subRecord, std::string_view multiKey, std::optional<std::string> suffix,
                std::optional<std::string> recordIdentifier);
  void addValue(Dictionary subRecord, std::string_view multiKey);
  void addForLaterRefusal(std::string_view identifier);
  void setRelation(Array identifiers, std::string_view key);
  // After freezing, the value reaches the master only, never the frozen record.
  void setValue(Value value, std::string_view key);
  // A master attribute, or the engine identifiers of a relation. Raises when frozen.
  const Value& valueForKey(std::string_view key) const;
  // The sub-records of a relation, or null when it has none. Raises when frozen.
  KYVPseudoArray* subRecordsForKey(std::string_view key);
  std::size_t numberOfItemForMultiKey(std::string_view key) const;
  bool isEditable() const { return _editable; }

  // The record as the phone holds it; freezes a built object.
  Dictionary& mutableDictionary();
  const std::string& masterIdentifier() const;
  bool hasMasterIdentifier() const { return _WK_masterId.has_value(); }
  const Dictionary& originalRecord() const;
  bool hasOriginalRecord() const { return _WK_orignalRecord.has_value(); }
  // The entity name of the record, when there is one.
  std::string entityName() const;
  std::string description() const;

  // Per-record properties. An absent value removes the key.
  void setProperty(const Value& value, std::string_view key);
  void setBooleanProperty(bool value, std::string_view key) { setProperty(value, key); }
  Value propertyForKey(std::string_view key) const;
  void setAllProperties(const Dictionary& properties) { _properties = properties; }
  // Nothing when no property was ever set.
  const std::optional<Dictionary>& allProperties() const { return _properties; }

  // The phone holds the object under the key `prefix`; it was sent under `oldPrefix`, if under any. Each record is
  // accepted as the phone holds it, and renamed to the key followed by its suffix.
  void acceptWithPrefix(std::string_view prefix, TavoxSession& session, std::optional<std::string_view> oldPrefix);
  // Each record's identifier to what follows the key in the name it takes on the phone; empty for the master.
  NameMap<std::string> nameSuffixes() const;
  // Tells again an acceptance under the key `prefix` that a session which never became durable took with it, from
  // what is left of it: each record's identifier to its suffix, and the records as the phone holds them, by the
  // names they take there. The records must be renamed to those names first, so that the engine knows the names by
  // which the phone's records refer to one another. A record that the phone's copy does not hold under its name gets
  // no baseline; the engine sends it again with its master.
  static void acceptRenamedAsHeld(std::string_view prefix, const NameMap<std::string>& suffixes,
                                  const Records& heldByName, TavoxSession& session);
  // The same for an acceptance kept whole, as earlier versions stored it: each record's identifier to its formatted
  // form and its new name. Records that the engine already knows under their new names take no notice of it.
  static void replayWholeAcceptance(std::string_view prefix, const Dictionary& acceptance, TavoxSession& session);
  // The renaming of such an acceptance alone: each record's identifier to its new name.
  static NameMap<std::string> renamingOfWholeAcceptance(const Dictionary& acceptance);
  void refuseAllChangeForSession(TavoxSession& session, std::optional<std::string_view> oldPrefix);
  void _refuseRefusedGuysWithSession(TavoxSession& session, std::optional<std::string_view> oldPrefix);
  void _computeAssembledRecord();

 private:
  KYVPseudoDictionary& pseudoRecord() const;
  void checkEditable() const;

  std::optional<Dictionary> _WK_mutableDictionary;
  std::optional<Dictionary> _assembledRecord;
  std::optional<Dictionary> _properties;
  std::unique_ptr<KYVPseudoDictionary> _pseudoRecord;
  std::optional<std::string> _WK_masterId;
  std::optional<Dictionary> _WK_orignalRecord;
  KYVSyncObjectBuilderDelegate* _delegate = nullptr;
  bool _editable = false;
};

}  // namespace conduit::records
