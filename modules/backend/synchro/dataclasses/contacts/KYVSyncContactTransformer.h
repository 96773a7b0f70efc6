#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/synchro/records/KYVSyncDataClassHelper.h"

namespace conduit::dataclasses {

// Shapes contacts for phones that cannot hold them as the engine does: the company name as first name where the phone
// has no company field, both names in one field, the whole address in the street field, at most so many details on
// some phones, a birthday where the phone insists on one, and cleaner numbers, e-mail addresses and links. It also
// tells the assembler which relationships make up a contact and in which order the phone gets them.
// The options come from the contacts class of the phone description and are fixed once the entity formatters have
// read the phone's fields. Keeps nothing per record. Used on the sync thread, or the thread that formats for the
// engine.
class KYVSyncContactTransformer final : public records::KYVSyncDataClassHelper {
 public:
  static constexpr std::string_view ClassName = "KYVSyncContactTransformer";

  KYVSyncContactTransformer() = default;

  Names allPossibleEntities() const override;

  // The assembler's questions.
  Names masterRelationKeysForMasterEntity(std::string_view masterEntity) override;
  NameMap<std::string> relationKeysToSubEntitiesForMasterEntity(std::string_view masterEntity) override;
  NameMap<std::string> entityToBackRelationShipForMasterEntity(std::string_view masterEntity) override;
  NameSet extraKeysForMasterEntity(std::string_view) override { return {}; }
  void addCustomField(Dictionary&, std::string_view) override {}
  void sortRelation(Names& identifiers, const Records& records, std::string_view subEntity) override;
  void phoneCannotHoldSubRecord(const records::GenericDataClass& object, const Dictionary& subRecord) override;
  bool phoneWroteSubRecord(const records::GenericDataClass& object, const Dictionary& subRecord,
                           std::string_view subEntity) override;

  // The entity formatters' hooks.
  void willBeUsedByEntityFormatter(records::EntityFormatter& formatter) override;
  Value preFormatField(Value value, std::string_view attribute, std::string_view entityName) override;
  std::optional<Dictionary> formatRecord(Dictionary record) override;
  void formatAssembledRecord(records::GenericDataClass& object) override;

  // One entity each.
  std::optional<Dictionary> formatContactRecord(Dictionary contact);
  std::optional<Dictionary> formatPhoneNumberRecord(Dictionary number);
  std::optional<Dictionary> formatEmailAddressRecord(Dictionary address);
  std::optional<Dictionary> formatStreetAddressRecord(Dictionary address);
  Value formatPhoneNumberValue(Value value);
  Value formatURLValue(Value value);

  bool needsCompanyNameInFirstName() const { return _needsCompanyNameInFirstName; }
  bool supportsCompanyName() const { return _supportsCompanyName; }
  bool firstAndLastNameIsJustOneField() const { return _firstAndLastNameIsJustOneField; }
  std::int32_t sizeNameField() const { return _sizeNameField; }
  std::int32_t sizeStreetField() const { return _sizeStreetField; }

 protected:
  bool setOption(std::string_view key, const Value& value) override;

 private:
  void readStreetAddressFields(records::EntityFormatter& formatter);
  void readContactFields(records::EntityFormatter& formatter);

  bool _needsCompanyNameInFirstName = false;
  bool _needsFullAddressInStreetField = false;
  std::optional<Value> _nokiaSeries40ContactMaxDetails;
  std::optional<std::string> _defaultBirthday;
  bool _noPlusCharIfAtLeastOneNonDigitChar = false;
  bool _supportsCompanyName = true;
  bool _firstAndLastNameIsJustOneField = false;
  std::int32_t _sizeNameField = 0;  // 0: no limit.
  std::int32_t _sizeStreetField = 0;
  bool _removeInvalidEmailAddresses = false;
  bool _shouldReplaceCapitalLettersInPhoneNumbers = true;
  std::optional<std::string> _defaultSchemaForURLs;
};

}  // namespace conduit::dataclasses
