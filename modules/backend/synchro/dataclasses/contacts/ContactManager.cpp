/*
 * Syncs contacts, and groups when the hasGroups option is set, by refining the general data class
 * manager. Groups refer to contacts, so they go last in both directions: those from the phone wait
 * in _pendingGroups until endOfChangesFromDevice(), and those from the engine are pulled only
 * after the contacts were committed to the phone. The class also keeps a set of identifiers of
 * records that came from the phone. That set is loaded in postInitWithDictionary(), updated as
 * records are added or deleted, handed to the sync manager once the phone's changes are in, and
 * stored again in archiveInDictionary().
 */
#include "backend/synchro/dataclasses/contacts/ContactManager.h"

#include "api/ContactsSchema.h"
#include "backend/support/Assert.h"
#include "backend/support/CollectionAdditions.h"
#include "backend/support/Errors.h"
#include "backend/support/Log.h"
#include "backend/support/SyncErrors.h"
#include "backend/synchro/dataclasses/contacts/KYVSyncContactGroupAssembler.h"
#include "backend/synchro/dataclasses/contacts/KYVSyncContactTransformer.h"
#include "backend/synchro/engine/DataClassDriver.h"
#include "backend/synchro/engine/KYVSyncDeviceManager.h"
#include "backend/synchro/engine/PhoneClasses.h"
#include "backend/synchro/records/filters/ContactFilters.h"
#include "platform/Exception.h"
#include "platform/Localization.h"

namespace conduit::dataclasses {
namespace {

constexpr char SynchroTable[] = "Synchro";
// The phone's memory is full; for contacts that means its contact list is.
constexpr int MemoryFullCode = 9000;
constexpr int ContactListFullCode = 9001;

}  // namespace

ContactManager::ContactManager(std::string deviceDataClass, engine::DataClassDriver& driver)
    : DataClassManager(std::move(deviceDataClass), driver) {}

void ContactManager::initialise(const Dictionary& properties) {
  DataClassManager::initialise(properties);
  // The list follows _hasGroups as it stands after the base class's initialise(); setting the
  // option later does not rebuild it. With groups on, a phone whose entities() lacks the group
  // entity is refused with an invalid argument.
  _masterEntities = {TavoxEntity_Contacts_Contact};
  if (_hasGroups) _masterEntities.push_back(TavoxEntity_Contacts_Group);
  const Names known = entities();
  for (const std::string& master : _masterEntities)
    if (!contains(known, master)) raiseInvalidArgument("the phone syncs %@ but does not hold it", master);
}

bool ContactManager::setOption(std::string_view key, const Value& value) {
  if (key != "hasGroups") return DataClassManager::setOption(key, value);
  _hasGroups = value.boolValue();
  return true;
}

// The choice does not depend on the properties, and the returned maker captures nothing, so it may
// outlive this manager.
engine::PhoneClasses::HelperMaker ContactManager::recordTransformerClassFromDataClassProperties(
    const Dictionary& /*properties*/) const {
  return [](const Dictionary& options) {
    return records::KYVSyncDataClassHelper::create<KYVSyncContactTransformer>(options);
  };
}

// willStartSync() relies on the group entity getting exactly this assembler type; other entities
// get the base class's choice.
std::unique_ptr<engine::RecordAssembler> ContactManager::allocateAssemblerForEntityName(std::string_view entity) {
  if (entity == TavoxEntity_Contacts_Group) return std::make_unique<KYVSyncContactGroupAssembler>(syncManager());
  return DataClassManager::allocateAssemblerForEntityName(entity);
}

std::string ContactManager::standardDataClassName() const { return TavoxDataClass_Contacts; }

std::string ContactManager::localizedDataClassName() const { return localizedString("Contacts"); }

Names ContactManager::masterEntities() const {
  // The list is filled by initialise(), so asking earlier trips the assertion instead of passing
  // for a phone that syncs nothing.
  KYV_ASSERT_MESSAGE(!_masterEntities.empty(), "_masterEntities");
  return _masterEntities;
}

Names ContactManager::backRelations() const { return {TavoxRelationship_Contacts_PhoneNumber_Contact}; }

// Usable only once postInitWithDictionary() has loaded the set: an absent set means not loaded, an
// empty one means no record from the phone is known.
NameSet& ContactManager::phoneCreated() {
  KYV_ASSERT_MESSAGE(_contactsFromPhone, "_contactsFromPhone");
  return *_contactsFromPhone;
}

void ContactManager::willStartSync() {
  DataClassManager::willStartSync();
  if (!_hasGroups) return;
  // The assembler comes back as its base type; the cast yields null for any other kind, which the
  // assertion catches before the manager is handed over.
  auto* groups = dynamic_cast<KYVSyncContactGroupAssembler*>(assemblerForEntityName(TavoxEntity_Contacts_Group));
  KYV_ASSERT_MESSAGE(groups, "the group assembler is not a KYVSyncContactGroupAssembler");
  groups->setContactManager(this);
}

void ContactManager::postInitWithDictionary() {
  DataClassManager::postInitWithDictionary();
  const Value stored = kyvDeviceManager().propertyForKey(ContactsFromPhoneKey, deviceDataClass());
  const Names identifiers = stored.names();
  // The set is present from here on, even when the stored list of names is empty, which is what
  // phoneCreated() requires.
  _contactsFromPhone = NameSet(identifiers.begin(), identifiers.end());
}

void ContactManager::archiveInDictionary() {
  DataClassManager::archiveInDictionary();
  // A set that was never loaded is not written, so the list already stored is not replaced by an
  // empty one.
  if (_contactsFromPhone)
    kyvDeviceManager().setProperty(Value(*_contactsFromPhone), ContactsFromPhoneKey, deviceDataClass());
}

void ContactManager::deviceAddObject(std::shared_ptr<records::GenericDataClass> object) {
  const std::string entity = entityNameOf(object->mutableDictionary());
  if (entity == TavoxEntity_Contacts_Contact) return DataClassManager::deviceAddObject(std::move(object));
  if (_hasGroups && entity == TavoxEntity_Contacts_Group) {
    // A group names its members by phone index: the engine must know every contact of this push first.
    const std::string key = object->masterIdentifier();
    // The key is taken beforehand because the object is moved away in this same call. A group
    // pushed twice before the end of the phone's changes is kept once, in its latest form.
    _pendingGroups.insert_or_assign(key, std::move(object));
    return;
  }
  // Reached by groups when hasGroups is off and by any other entity: the record is logged and
  // dropped.
  QVL_LOG("we receive a record we should not support (maybe a group): %@\n", object->mutableDictionary());
}

// Held groups pass through here as well, so the set can contain group identifiers beside those of
// contacts. Adding an identifier that is already there changes nothing.
void ContactManager::addObjectToCorlane(const std::shared_ptr<records::GenericDataClass>& object) {
  // A record that the engine sent has client info from the phone's acceptance on; only the phone's own have none.
  if (syncSession().clientInfoForRecordWithIdentifier(object->masterIdentifier()).isAbsent())
    phoneCreated().insert(object->masterIdentifier());
  DataClassManager::addObjectToCorlane(object);
}

void ContactManager::deleteObjectInCorlaneWithRecordIdentifier(std::string_view identifier) {
  // A deleted record must leave the set too, or its identifier would still be published and
  // archived as one from the phone.
  phoneCreated().erase(std::string(identifier));
  DataClassManager::deleteObjectInCorlaneWithRecordIdentifier(identifier);
}

void ContactManager::endOfChangesFromDevice() {
  DataClassManager::endOfChangesFromDevice();
  if (_hasGroups) {
    // The groups move to a local map and the member is cleared explicitly, since a moved-from map
    // has no guaranteed content. The next sync thus starts with none held.
    const auto groups = std::move(_pendingGroups);
    _pendingGroups.clear();
    for (const auto& [key, group] : groups) addObjectToCorlane(group);
  }
  // Comes after the held groups were added, because addObjectToCorlane() may still put their
  // identifiers into the set.
  syncManager().setProperty(Value(phoneCreated()), records::ContactsListFromPhoneKey);
}

// With groups, the order is contacts, sub entities, commit to the phone, then groups. Each step
// runs only if none before it failed, and the first error is the one the caller gets. Without
// groups the base class's single pass is enough.
void ContactManager::processChangesFromEngine(Error& error) {
  if (!_hasGroups) return DataClassManager::processChangesFromEngine(error);
  QVL_LOG("downloading changes from engine for %@", deviceDataClass());
  // The phone lists a group's members by its own indexes, which contacts get only once the phone has them.
  pullChangesForEntities({TavoxEntity_Contacts_Contact}, true, error);
  if (error) {
    QVL_LOG("error when pulling master entities: %@", error.description());
  } else {
    pullChangesForEntities(subEntities(), false, error);
    if (error) QVL_LOG("error when pulling sub entities: %@", error.description());
  }
  if (!error) {
    // This commit in the middle is what gives new contacts their phone indexes; pulling groups
    // before it would leave their members without an index to be listed by.
    kyvDeviceManager().commitOnPhoneForDeviceDataClass(deviceDataClass(), error);
    if (error) QVL_LOG("error when writing contact to the phone");
  }
  if (!error) pullChangesForEntities({TavoxEntity_Contacts_Group}, true, error);
  // Runs after a failure as well, so the engine phase is closed on every path through the group
  // variant.
  endOfChangesFromEngine();
}

void ContactManager::phoneAcceptedDeletionForIdentifier(std::string_view identifier) {
  // The counterpart of deleteObjectInCorlaneWithRecordIdentifier() for the other direction: the
  // phone has confirmed a deletion, so the identifier leaves the set here too.
  phoneCreated().erase(std::string(identifier));
  DataClassManager::phoneAcceptedDeletionForIdentifier(identifier);
}

// The entity of the second record decides which comparison applies. For groups, the attributes
// must match first; then the members are compared as sets, so A, B, B equals B, A, while A, B
// differs from A, C.
bool ContactManager::isRecord(const Dictionary& first, const Dictionary& second) {
  if (entityNameOf(second) != TavoxEntity_Contacts_Group) return DataClassManager::isRecord(first, second);
  if (!isEqualToDictionary(first, second, syncManager().phone().allAttributesForEntity(TavoxEntity_Contacts_Group)))
    return false;
  // The phone keeps members in an order of its own, and may list one twice.
  const Names ours = first[TavoxRelationship_Contacts_Group_Members].names();
  const Names theirs = second[TavoxRelationship_Contacts_Group_Members].names();
  return NameSet(ours.begin(), ours.end()) == NameSet(theirs.begin(), theirs.end());
}

Error ContactManager::specializeErrorIfPossible(const Error& error) {
  // Code 9000 becomes 9001 in the sync error domain, so the error speaks of the contact list
  // instead of memory in general. Any other error is left to the base class.
  if (isSyncErrorMatchingCode(error, MemoryFullCode))
    return kyvErrorWithDomain(KYVSyncErrorDomain, ContactListFullCode);
  return DataClassManager::specializeErrorIfPossible(error);
}

void ContactManager::reportRefusalOnRecord(const Dictionary& record, std::string_view /*identifier*/) {
  // A record that is neither contact nor group has no name and is not reported. A contact or group
  // with no name of its own still is, under a placeholder.
  if (const std::optional<std::string> name = niceContactOrGroupName(record))
    syncManager().reportRefusal(*name, TavoxDataClass_Contacts);
}

void ContactManager::reset() {
  // The set is emptied, not removed, so phoneCreated() stays usable after a reset.
  if (_contactsFromPhone) _contactsFromPhone->clear();
  DataClassManager::reset();
}

// Gives no value for an entity other than contact or group, and then leaves kind untouched.
// Callers that do not need the kind may pass null.
std::optional<std::string> niceContactOrGroupNameWithType(const Dictionary& record, std::string* kind) {
  const std::string& entity = entityNameOf(record);
  // Treats an empty text like a missing one, so a contact with first name Ann and an empty last
  // name becomes "Ann" without a trailing space. The pointers lead into the record and are valid
  // only as long as it is.
  const auto text = [&](const char* key) -> const std::string* {
    const std::string* value = record[key].text();
    return value && !value->empty() ? value : nullptr;
  };
  std::string name;
  if (entity == TavoxEntity_Contacts_Contact) {
    const std::string* first = text(TavoxAttribute_Contacts_Contact_FirstName);
    const std::string* last = text(TavoxAttribute_Contacts_Contact_LastName);
    const std::string* company = text(TavoxAttribute_Contacts_Contact_CompanyName);
    // Ann and Lee give "Ann Lee"; either one alone is used as it is. The company name counts only
    // when both are missing, and the placeholder only when the company is missing too.
    if (first && last)
      name = *first + " " + *last;
    else if (first || last)
      name = first ? *first : *last;
    else
      name = company ? *company : localizedString("<unknown contact>", SynchroTable);
    if (kind) *kind = "Contact";
  } else if (entity == TavoxEntity_Contacts_Group) {
    const std::string* groupName = text(TavoxAttribute_Contacts_Group_Name);
    name = groupName ? *groupName : localizedString("<unnamed group>", SynchroTable);
    if (kind) *kind = "Group";
  } else {
    QVL_LOG("unsupported entity in record %@", record);
    return std::nullopt;
  }
  return name;
}

std::optional<std::string> niceContactOrGroupName(const Dictionary& record) {
  return niceContactOrGroupNameWithType(record, nullptr);
}

// Registers makers under the class names, so that the manager and the transformer can be created
// by name; nothing is constructed until a maker is called.
void addContactClasses(engine::PhoneClasses& classes) {
  classes.addManager(std::string(ContactManager::ClassName),
                     [](const Dictionary& properties, std::string_view deviceDataClass,
                        engine::DataClassDriver& driver) -> std::shared_ptr<engine::SyncDataClassManager> {
                       return engine::DataClassManager::create<ContactManager>(properties, deviceDataClass, driver);
                     });
  classes.addHelper(std::string(KYVSyncContactTransformer::ClassName), [](const Dictionary& properties) {
    return std::static_pointer_cast<records::KYVSyncDataClassHelper>(
        records::KYVSyncDataClassHelper::create<KYVSyncContactTransformer>(properties));
  });
}

}  // namespace conduit::dataclasses
