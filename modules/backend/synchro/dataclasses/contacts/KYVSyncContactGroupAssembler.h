#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "backend/synchro/engine/DataClassManager.h"

namespace conduit::records {
class EntityFormatter;
}

namespace conduit::dataclasses {

class ContactManager;

// Assembles contact groups. A phone lists a group's members by its own contact indexes, the engine by record
// identifiers; so a group goes to the phone with only the members that the phone already holds, by index, and comes
// back with its indexes turned into the record keys that are those contacts' identifiers in the engine.
// Made when the contact manager prepares, linked to it at each sync's start; used on the sync thread.
class KYVSyncContactGroupAssembler final : public engine::RecordAssembler {
 public:
  explicit KYVSyncContactGroupAssembler(engine::DataClassDriver& driver);
  ~KYVSyncContactGroupAssembler() override;

  void setContactManager(ContactManager* manager) { _contactManager = manager; }

  std::shared_ptr<records::GenericDataClass> buildObjectFromEngineEntities(const Dictionary& record,
                                                                           std::string_view recordIdentifier,
                                                                           bool shouldRefuse,
                                                                           const TavoxChange* originalChange) override;
  Records buildRecordsFromObject(records::GenericDataClass& object) override;
  Dictionary reassembledRecordWithRecords(const Records& records, std::string_view recordIdentifier) override;
  void setSnapShotForPullPhase(const std::shared_ptr<TavoxRecordSnapshot>& snapshot) override;
  void awakeFromSynchronization() override;

 private:
  ContactManager& contactManager() const;
  // The members that the phone holds, and their indexes on it, in the engine's order.
  static std::pair<Array, Array> membersOnPhone(const Names& members, const ContactManager& contacts);

  engine::DataClassDriver& _manager;
  ContactManager* _contactManager = nullptr;
  std::shared_ptr<records::EntityFormatter> _groupFormatter;
};

}  // namespace conduit::dataclasses
