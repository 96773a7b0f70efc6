/*
 * Turns a group record of the engine into the phone's object and back, swapping contact
 * identifiers for phone indexes on the way out and indexes for identifiers on the way in. Both
 * directions ask the contact manager for the mapping, so setContactManager must come before the
 * first group is built. The group's own fields go through an entity formatter, when there is one.
 */
#include "backend/synchro/dataclasses/contacts/KYVSyncContactGroupAssembler.h"

#include "api/ContactsSchema.h"
#include "backend/support/Assert.h"
#include "backend/support/CollectionAdditions.h"
#include "backend/support/Log.h"
#include "backend/synchro/dataclasses/contacts/ContactManager.h"
#include "backend/synchro/engine/DataClassDriver.h"
#include "backend/synchro/records/EntityFormatter.h"

namespace conduit::dataclasses {
namespace {

constexpr const char* Members = TavoxRelationship_Contacts_Group_Members;

}  // namespace

KYVSyncContactGroupAssembler::KYVSyncContactGroupAssembler(engine::DataClassDriver& driver) : _manager(driver) {
  // Groups need no transformer: they have no sub-records, and nothing of theirs is shaped.
  _groupFormatter = records::entityFormattersForEntities(driver.phone(), {TavoxEntity_Contacts_Group},
                                                         nullptr)[TavoxEntity_Contacts_Group];
}

KYVSyncContactGroupAssembler::~KYVSyncContactGroupAssembler() = default;

// Asserts that the manager is linked rather than handing out a null, so the callers use the
// reference without a test.
ContactManager& KYVSyncContactGroupAssembler::contactManager() const {
  KYV_ASSERT_MESSAGE(_contactManager, "_contactManager");
  return *_contactManager;
}

std::shared_ptr<records::GenericDataClass> KYVSyncContactGroupAssembler::buildObjectFromEngineEntities(
    const Dictionary& record, std::string_view recordIdentifier, bool /*shouldRefuse*/,
    const TavoxChange* /*originalChange*/) {
  const Names members = record[Members].names();
  (void)_manager.currentSession();
  ContactManager& contacts = contactManager();

  auto object = std::make_shared<records::GenericDataClass>();
  // The original record keeps the engine's complete member list, with the contacts that the phone
  // lacks; only the phone's form below is cut down.
  object->setOriginalRecord(record);
  object->setMasterIdentifier(recordIdentifier);
  if (_groupFormatter) {
    const std::optional<Dictionary> formatted = _groupFormatter->formatRecord(record);
    // A group that the formatter turns down gives a null object, and the caller must be ready for
    // it.
    if (!formatted) {
      QVL_LOG("cannot refuse the record %@", record);
      return nullptr;
    }
    object->setMainAttributes(*formatted);
  } else {
    object->setMainAttributes(record);
  }
  QVL_LOG("here with \n%@", record);

  // The relation gets identifiers and the dictionary gets indexes, matching by position. With
  // members A, B and C, where A has index 3, C has index 7 and B is not on the phone, the relation
  // is A, C and the dictionary entry is 3, 7.
  auto [onPhone, indexes] = membersOnPhone(members, contacts);
  object->setRelation(std::move(onPhone), Members);
  object->mutableDictionary().set(Members, std::move(indexes));
  return object;
}

// Contacts that are not on the phone yet are left out; the engine's group keeps them.
std::pair<Array, Array> KYVSyncContactGroupAssembler::membersOnPhone(const Names& members,
                                                                     const ContactManager& contacts) {
  Array onPhone;
  Array indexes;
  for (const std::string& member : members) {
    if (!contacts._isIndexOnPhone(member)) continue;
    indexes.emplace_back(contacts._indexOnPhoneForIdentifier(member));
    onPhone.emplace_back(member);
  }
  return {std::move(onPhone), std::move(indexes)};
}

Records KYVSyncContactGroupAssembler::buildRecordsFromObject(records::GenericDataClass& object) {
  // Works on a copy, so the object still holds the phone's indexes after its record is built.
  Dictionary copy = object.mutableDictionary();
  (void)_manager.currentSession();
  const ContactManager& contacts = contactManager();
  // One identifier comes out for each index, in the phone's order. The contacts behind the indexes
  // must be known by now, which is why the manager holds groups back until the contacts are
  // through.
  Array identifiers;
  for (const std::string& index : copy[Members].names())
    identifiers.emplace_back(contacts._recordIdentifierForIndexOnThePhone(index));
  copy.set(Members, std::move(identifiers));
  Records answer;
  answer.emplace(object.masterIdentifier(), std::move(copy));
  QVL_LOG("ret = %@", answer);
  return answer;
}

Dictionary KYVSyncContactGroupAssembler::reassembledRecordWithRecords(const Records& records,
                                                                      std::string_view recordIdentifier) {
  // The phone's form again: the members by index, and only what the phone holds of a group.
  const Dictionary* record = lookUp(records, recordIdentifier);
  // An identifier without a record gives an empty dictionary, not an error.
  if (!record) return {};
  Dictionary group = *record;
  const ContactManager& contacts = contactManager();
  Array indexes;
  for (const std::string& member : group[Members].names())
    if (contacts._isIndexOnPhone(member)) indexes.emplace_back(contacts._indexOnPhoneForIdentifier(member));
  group.set(Members, std::move(indexes));
  // Members is added to the keys so that the slice keeps it even if the phone's key list does not
  // name it. Without a key list the group stays whole.
  if (const Names* keys = _manager.allKeysForEntity(TavoxEntity_Contacts_Group)) {
    Names kept = *keys;
    kept.push_back(Members);
    group = vtl_slice(group, kept);
  }
  return group;
}

void KYVSyncContactGroupAssembler::setSnapShotForPullPhase(const std::shared_ptr<TavoxRecordSnapshot>& snapshot) {
  if (_groupFormatter) _groupFormatter->_setSnapShot(snapshot);
}

void KYVSyncContactGroupAssembler::awakeFromSynchronization() {
  if (_groupFormatter) _groupFormatter->awakeFromSynchronization();
}

}  // namespace conduit::dataclasses
