#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/TavoxFiltering.h"
#include "backend/synchro/records/GenericDataClass.h"
#include "platform/Export.h"
#include "platform/TimeZone.h"
#include "platform/Value.h"

// The data-class manager lives in the sync engine, above this floor; a transformer only keeps it for its subclasses.
namespace conduit::engine {
class SyncDataClassManager;
}

namespace conduit::records {

class EntityFormatter;
class FormattingMethods;

// What a data-class manager asks of its data class's transformer at the two ends of a record's way: just before a
// record object goes to the phone, and just after one comes back from it.
class CONDUIT_EXPORT KYVSyncRecordTransformer {
 public:
  virtual ~KYVSyncRecordTransformer() = default;

  virtual void setDataClassManager(engine::SyncDataClassManager* manager) = 0;
  virtual void mangleRecordBeforePushingToDevice(GenericDataClass& object) = 0;
  virtual void unmangleRecordAfterReadingFromDevice(GenericDataClass& object) = 0;
};

// What an entity formatter asks of its data class's transformer, before and after its own steps.
class CONDUIT_EXPORT EntityFormatterDelegate {
 public:
  virtual ~EntityFormatterDelegate() = default;

  // The engine entities that the data class can sync.
  virtual Names allPossibleEntities() const = 0;
  virtual void setFormattingMethods(std::shared_ptr<FormattingMethods> methods) = 0;
  // The last step of formatting a record; nothing rejects it.
  virtual std::optional<Dictionary> formatRecord(Dictionary record) = 0;
  virtual void formatAssembledRecord(GenericDataClass& object) = 0;
  virtual void willBeUsedByEntityFormatter(EntityFormatter& formatter) = 0;
  // Absent when nothing is left.
  virtual Value truncateString(const Value& value, std::int32_t length, std::string_view fieldName,
                               std::string_view entityName) = 0;
  virtual Value preFormatField(Value value, std::string_view attribute, std::string_view entityName) = 0;
};

// What the generic assembler asks of the data class's transformer: the relations of a master entity that hold
// sub-records, the entity of each, the way back from a sub-record to its master, and the order of sub-records.
class CONDUIT_EXPORT GenericAssemblerDelegate {
 public:
  virtual ~GenericAssemblerDelegate() = default;

  // In the order the phone object lists them.
  virtual Names masterRelationKeysForMasterEntity(std::string_view masterEntity) = 0;
  virtual NameMap<std::string> relationKeysToSubEntitiesForMasterEntity(std::string_view masterEntity) = 0;
  virtual NameMap<std::string> entityToBackRelationShipForMasterEntity(std::string_view masterEntity) = 0;
  // Master keys that never go to the phone.
  virtual NameSet extraKeysForMasterEntity(std::string_view masterEntity) = 0;
  // The transformer's own fields of a master built from a phone object, before the phone's values are added.
  virtual void addCustomField(Dictionary& master, std::string_view masterIdentifier) = 0;
  // Reorders, in place, the identifiers of a relation into the order in which the phone is offered the sub-records.
  virtual void sortRelation(Names& identifiers, const Records& records, std::string_view subEntity) = 0;
  // A sub-record of the object being built for the phone that the phone cannot hold as it stands (not one it has no
  // room for): it stays on the computer, refused. Nothing by default; a data class may tell the user.
  virtual void phoneCannotHoldSubRecord(const GenericDataClass& /*object*/, const Dictionary& /*subRecord*/) {}
  // Whether the phone that the object goes to wrote this sub-record itself, as the computer still holds it, in a form
  // of its own that formatting would refuse: it then goes back as it is, for the phone to keep. No by default.
  virtual bool phoneWroteSubRecord(const GenericDataClass& /*object*/, const Dictionary& /*subRecord*/,
                                   std::string_view /*subEntity*/) {
    return false;
  }
};

// The base of every data class's record transformer: the options common to all data classes, the pre-formatting and
// truncation of values for the field formatters, access to the formatting-methods object, and empty hooks.
// Options come from the data class's entry in the phone description and name entries of a closed table; a key that
// names none is logged and ignored. Made and used on the sync thread, or the thread that formats for the engine.
class CONDUIT_EXPORT KYVSyncDataClassHelper : public KYVSyncRecordTransformer,
                                              public EntityFormatterDelegate,
                                              public GenericAssemblerDelegate {
 public:
  // Makes a transformer and applies its options; subclasses set their defaults in their constructor.
  template <class Transformer, class... Arguments>
  static std::shared_ptr<Transformer> create(const Dictionary& options, Arguments&&... arguments);

  void applyOptions(const Dictionary& options);

  void setDataClassManager(engine::SyncDataClassManager* manager) override { _dataClassManager = manager; }
  engine::SyncDataClassManager* dataClassManager() const { return _dataClassManager; }
  void mangleRecordBeforePushingToDevice(GenericDataClass&) override {}
  void unmangleRecordAfterReadingFromDevice(GenericDataClass&) override {}

  void setFormattingMethods(std::shared_ptr<FormattingMethods> methods) override { _methods = std::move(methods); }
  std::optional<Dictionary> formatRecord(Dictionary record) override { return record; }
  void formatAssembledRecord(GenericDataClass&) override {}
  void willBeUsedByEntityFormatter(EntityFormatter&) override {}
  Value truncateString(const Value& value, std::int32_t length, std::string_view fieldName,
                       std::string_view entityName) override;
  Value preFormatField(Value value, std::string_view attribute, std::string_view entityName) override;

  // Handed over by the first entity formatter that takes this transformer; asking earlier is our mistake.
  FormattingMethods& formattingMethods() const;
  TimeZone phoneTimeZoneForFormatting() const;
  std::optional<Dictionary> mainRecordFromRelation(const Value& relation) const;
  // Filters that the data class wants the engine to apply for the client.
  virtual std::vector<std::shared_ptr<TavoxFiltering>> extraFiltersForClientIdentifier(
      std::string_view clientIdentifier);

  bool needsLFCount2X() const { return _needsLFCount2X; }
  bool onlyAsciiCharacters() const { return _onlyAsciiCharacters; }
  bool noNewLines() const { return _noNewLines; }

 protected:
  KYVSyncDataClassHelper() = default;
  // Applies one option; false for a key that names none. Subclasses handle theirs and hand the rest to this one.
  virtual bool setOption(std::string_view key, const Value& value);
  void setValueForUndefinedKey(std::string_view key, const Value& value);

 private:
  bool _needsLFCount2X = true;
  bool _onlyAsciiCharacters = false;
  bool _noNewLines = false;
  engine::SyncDataClassManager* _dataClassManager = nullptr;
  std::shared_ptr<FormattingMethods> _methods;
};

template <class Transformer, class... Arguments>
std::shared_ptr<Transformer> KYVSyncDataClassHelper::create(const Dictionary& options, Arguments&&... arguments) {
  auto transformer = std::make_shared<Transformer>(std::forward<Arguments>(arguments)...);
  transformer->applyOptions(options);
  return transformer;
}

}  // namespace conduit::records
