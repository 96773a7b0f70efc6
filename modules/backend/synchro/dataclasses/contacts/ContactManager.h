#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/synchro/engine/DataClassManager.h"

namespace conduit::engine {
class PhoneClasses;
}

namespace conduit::dataclasses {

class KYVSyncContactGroupAssembler;

// The manager of the phone's contacts. Beyond the common work it syncs groups when the phone description asks for
// them: a phone group lists its members by the phone's own indexes, so the engine gets the phone's groups only after
// all its contacts, and the phone gets the engine's groups only after the contacts are written to it. It also keeps,
// from sync to sync, which records the phone created itself, for the group filter; reports a full memory as a full
// contact list; and names refused records by their display name.
// Sync thread only; the phone's answers may come on the transport's thread while the sync thread waits.
class ContactManager final : public engine::DataClassManager {
 public:
  static constexpr std::string_view ClassName = "ContactManager";
  static constexpr char ContactsFromPhoneKey[] = "contactsFromPhone";

  std::string standardDataClassName() const override;
  std::string localizedDataClassName() const override;
  Names masterEntities() const override;
  Names backRelations() const override;
  engine::PhoneClasses::HelperMaker recordTransformerClassFromDataClassProperties(
      const Dictionary& properties) const override;

  bool hasGroups() const { return _hasGroups; }
  const std::optional<NameSet>& contactsFromPhone() const { return _contactsFromPhone; }

  void willStartSync() override;
  void postInitWithDictionary() override;
  void archiveInDictionary() override;
  void deviceAddObject(std::shared_ptr<records::GenericDataClass> object) override;
  void addObjectToCorlane(const std::shared_ptr<records::GenericDataClass>& object) override;
  void deleteObjectInCorlaneWithRecordIdentifier(std::string_view identifier) override;
  void endOfChangesFromDevice() override;
  void processChangesFromEngine(Error& error) override;
  void phoneAcceptedDeletionForIdentifier(std::string_view identifier) override;
  bool isRecord(const Dictionary& first, const Dictionary& second) override;
  Error specializeErrorIfPossible(const Error& error) override;
  void reportRefusalOnRecord(const Dictionary& record, std::string_view identifier) override;
  void reset() override;

 protected:
  void initialise(const Dictionary& properties) override;
  bool setOption(std::string_view key, const Value& value) override;
  std::unique_ptr<engine::RecordAssembler> allocateAssemblerForEntityName(std::string_view entity) override;

 private:
  friend class engine::DataClassManager;
  ContactManager(std::string deviceDataClass, engine::DataClassDriver& driver);

  NameSet& phoneCreated();

  bool _hasGroups = false;
  Names _masterEntities;
  // Groups read from the phone, held back until every contact of the push has reached the engine.
  NameMap<std::shared_ptr<records::GenericDataClass>> _pendingGroups;
  std::optional<NameSet> _contactsFromPhone;
};

// The name for the user of a contact (its names, else its company) or of a group; `kind`, when given, receives
// "Contact" or "Group". Nothing for a record of another entity.
std::optional<std::string> niceContactOrGroupNameWithType(const Dictionary& record, std::string* kind = nullptr);
std::optional<std::string> niceContactOrGroupName(const Dictionary& record);

// Enters the contacts data class's manager and transformer in the table of classes that a phone description may name.
void addContactClasses(engine::PhoneClasses& classes);

}  // namespace conduit::dataclasses
