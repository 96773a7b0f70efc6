#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/TavoxRecordSnapshot.h"
#include "backend/synchro/records/KYVSyncDataClassHelper.h"
#include "backend/synchro/records/KYVSyncStringFieldFormatter.h"
#include "backend/synchro/records/formatting/FormattingReference.h"
#include "platform/Value.h"

namespace conduit::context {
class PhoneDescription;
}

namespace conduit::records {

class FormattingMethods;

// Turns the records of one engine entity into what the phone can hold, as its description says: field and record
// methods, field formatters, the entity's standard clean-up, the transformer's last word, and only the keys the phone
// holds. For sub-records it also keeps the limits: how many one master may hold, in all and per type.
// Built whole from the description, where a bad entry raises the invalid-argument exception; afterwards used by one
// thread at a time, the sync thread or the thread that formats for the engine.
class EntityFormatter : public KYVSyncFieldFormatterDelegate {
 public:
  EntityFormatter(const context::PhoneDescription& phone, std::string entityName);
  ~EntityFormatter() override;
  EntityFormatter(const EntityFormatter&) = delete;
  EntityFormatter& operator=(const EntityFormatter&) = delete;

  // Hands the transformer the formatting methods and, when this formatter has field formatters, itself.
  void setHelper(std::shared_ptr<EntityFormatterDelegate> helper);
  void awakeFromSynchronization();
  void _setSnapShot(std::shared_ptr<const TavoxRecordSnapshot> snapshot);
  FormattingMethods& _formattingMethods() const { return *_formatter; }

  const std::string& entityName() const { return _entityName; }
  std::string description() const;

  bool fieldIsSupported(std::string_view fieldName) const;
  std::shared_ptr<KYVSyncStringFieldFormatter> fieldFormatterForFieldName(std::string_view fieldName) const;
  // Null removes the field's formatter: a transformer lets one field's formatter serve another.
  void setFieldFormatter(std::shared_ptr<KYVSyncStringFieldFormatter> formatter, std::string_view fieldName);
  std::shared_ptr<const KYVSyncMapping> mapperForFieldName(std::string_view fieldName) const;

  void setTypeKey(std::optional<std::string> typeKey) { _typeKey = std::move(typeKey); }
  const std::optional<std::string>& typeKey() const { return _typeKey; }
  // Type value to the most sub-records of that type in one master; nothing for no quota.
  void setNumberPerType(std::optional<NameMap<std::int32_t>> numberPerType) {
    _numberPerType = std::move(numberPerType);
  }
  void setMaxRecord(std::int32_t maxRecord) { _maxRecords = maxRecord; }
  // 0 for no limit.
  std::int32_t maxRecord() const { return _maxRecords; }

  // A record read from the phone, brought to the engine's standard form; nothing rejects it.
  std::optional<Dictionary> standardFormatOnRecord(Dictionary record);
  // Nothing rejects the record.
  std::optional<Dictionary> formatRecord(Dictionary record);
  // The same, where the record stands; false rejects it. A formatting that raises leaves the record as far as it got.
  bool formatRecordInPlace(Dictionary& record);
  // A sub-record offered to a master: pre-filtered, formatted and counted against the quota of its type, which
  // `typesInRecord` counts for the master and relation. Nothing leaves it out. `effectiveType`, when given, receives
  // the sub-record's type.
  std::optional<Dictionary> canAppendAndFormatSubRecord(Dictionary subRecord, GenericDataClass& masterRecord,
                                                        NameMap<std::int32_t>& typesInRecord, Value* effectiveType);
  void formatAssembledRecord(GenericDataClass& object);
  void onlyKeepCorlaneKey(Dictionary& record) const;

  Value truncateString(const Value& value, std::int32_t length, std::string_view fieldName,
                       std::string_view entityName) override;
  Value preFormatField(Value value, std::string_view attribute, std::string_view entityName) override;

 private:
  void readFieldFormatters(const Dictionary& fields);
  void _setupWithFieldFormatter(const KYVSyncStringFieldFormatter& formatter);
  void readStandardMethod();
  void readEntityDescription(const Dictionary& description, const HostService* service);
  void readLimits(const Dictionary& description, const HostService* service);
  bool formatInPlace(Dictionary& record, bool keepProgress);
  void applyFieldMethods(Dictionary& record);
  // False rejects the record.
  bool applyFieldFormatters(Dictionary& record) const;
  bool withinQuota(const Value& type, NameMap<std::int32_t>& typesInRecord) const;

  std::string _entityName;
  std::optional<NameSet> _supportedAttributes;
  // The methods object comes first: the invocations below refer to it and go before it.
  std::shared_ptr<FormattingMethods> _formatter;
  NameMap<ValueInvocation> _fieldToInvocation;
  std::optional<NameMap<std::shared_ptr<KYVSyncStringFieldFormatter>>> _fieldToFormatterv2;
  std::optional<ValueInvocation> _postProcessing;
  std::optional<AssembledInvocation> _globalProcessing;
  std::optional<SubRecordInvocation> _preFiltering;
  std::optional<ValueInvocation> _standardFormatting;
  std::int32_t _maxRecords = 0;
  std::optional<std::string> _typeKey;
  std::optional<NameMap<std::int32_t>> _numberPerType;
  std::shared_ptr<EntityFormatterDelegate> _helper;
};

// A new entity formatter for each entity, given the transformer. Exceptions of a bad description pass through.
NameMap<std::shared_ptr<EntityFormatter>> entityFormattersForEntities(
    const context::PhoneDescription& phone, const Names& entities,
    const std::shared_ptr<EntityFormatterDelegate>& helper);

}  // namespace conduit::records
