/*
 * Runs whole syncs between a folder that plays the phone and an engine kept in a database file,
 * and lets a test change either side and read it back. The phone side is plain files under
 * phoneFolder; the computer side is a second engine client that pushes and pulls in sessions of
 * its own. The engine, the folder and that second client last as long as the fixture, so each sync
 * in a test starts from what the one before it left. The phone's client is set by sync(), so the
 * engine's records can be read only after a first run.
 */
#include "ContactSync.h"

#include <future>

#include "api/ContactsSchema.h"
#include "backend/synchro/dataclasses/DataClasses.h"
#include "backend/synchro/engine/EngineClasses.h"
#include "backend/synchro/engine/PhoneClasses.h"
#include "backend/synchro/engine/SyncConduitManager.h"
#include "host/phone/FaultyTransport.h"
#include "host/phone/FolderTransport.h"
#include "host/phone/PhoneService.h"
#include "phones/RecordPlistParser.h"
#include "platform/PropertyList.h"

namespace conduit::dataclasses::test {
namespace fs = std::filesystem;

Dictionary contactEntities(bool withGroups) {
  Dictionary entities{
      {TavoxEntity_Contacts_Contact,
       Names{"firstName", "lastName", "companyName", "phoneNumbers", "emailAddresses", "streetAddresses"}},
      {TavoxEntity_Contacts_PhoneNumber, Names{"type", "value"}},
      {TavoxEntity_Contacts_EmailAddress, Names{"type", "value"}},
      {TavoxEntity_Contacts_StreetAddress, Names{"type", "street", "city", "postalCode", "country"}},
  };
  if (withGroups) entities.set(TavoxEntity_Contacts_Group, Names{"name", "members"});
  return entities;
}

Dictionary contactsDescription(bool withGroups) {
  Dictionary contacts{{"MimeType", context::VCardMimeType}, {"Parser", "VCardParser"}};
  if (withGroups) contacts.set("hasGroups", true);
  return {{"SyncDataClasses", Dictionary{{"Contacts", contacts}}}};
}

ContactSync::ContactSync() {
  // These tables are shared by the whole process while a fixture is built for each test, so the
  // same names are entered again and again.
  enterDataClasses(engine::PhoneClasses::shared());
  engine::enterCodecParsers();
  engine::PhoneClasses::shared().addParser(conduit::test::RecordParserName,
                                           [](context::PhoneDescription&, const Dictionary&) {
                                             return std::make_unique<conduit::test::RecordPlistParser>();
                                           });
  definition = {"phone-1", 2, contactsDescription(false), contactEntities(false)};
  // directory_iterator throws on a missing folder, so this one must exist before phoneFiles() is
  // called. Only the default class folder is made here, not another one that a test puts in
  // classFolder.
  fs::create_directories(phoneFolder / "Contacts");
  Error error;
  engine = corlane::CorlaneManager::open(home / "engine.db", error);
  // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor cannot
  // do that.
  EXPECT_FALSE(error) << error.description();
}

ContactSync::~ContactSync() = default;

// An exception from the driver is not caught here and reaches the test, which then gets no
// outcome.
SyncOutcome ContactSync::sync(const std::function<void(engine::SyncConduitManager&)>& inspect) {
  Error error;
  // The client is registered at each sync under the same identifier, so a change to the definition
  // or to clientEntities between two syncs takes effect in the next one.
  client = engine->registerClient(definition.deviceUID, "Phone",
                                  phone::completedEntities(clientEntities.value_or(definition.entities)), error);
  EXPECT_FALSE(error) << error.description();
  phone::PhoneService service(definition, *client, home / "computer");
  phone::FolderTransport folder(phoneFolder, definition);
  // The transport is new in each sync, so a fault lasts only as long as `faults` stays set.
  phone::FaultyTransport transport(folder);
  if (faults) faults(transport);
  const Names entities = client->supportedEntityNames();
  // Declared after the service and the transports it works with, so it is destroyed before them.
  std::unique_ptr<engine::SyncConduitManager> driver =
      engine::SyncConduitManager::create(service, *client, settings, entities);
  EXPECT_TRUE(driver);
  driver->phone().archiveInClient();
  driver->setTransport(transport);
  std::shared_ptr<TavoxSession> session = client->beginSession(entities);
  if (wrapSession) session = wrapSession(std::move(session));
  driver->setCurrentSession(std::move(session));
  driver->synchronizeDevice();
  // Nothing checks the transport's error before this point, so `inspect` also runs after a sync
  // that recorded one.
  if (inspect) inspect(*driver);
  SyncOutcome outcome{transport.error(), driver->localizedWarnings(), driver->statusReport().value_or(Dictionary{})};
  return outcome;
}

void ContactSync::useRecordPhone(bool withGroups) {
  definition.description = contactsDescription(withGroups);
  // The nested dictionaries are copies, so each one must be set back into its parent, from the
  // inside out, or the new parser name would be lost.
  Dictionary classes = definition.description["SyncDataClasses"].entries();
  Dictionary contacts = classes["Contacts"].entries();
  contacts.set("Parser", conduit::test::RecordParserName);
  classes.set("Contacts", contacts);
  definition.description.set("SyncDataClasses", classes);
  definition.entities = contactEntities(withGroups);
}

void ContactSync::writeRecordOnPhone(std::string_view name, const Dictionary& record) {
  Error error;
  writeOnPhone(name, writePropertyList(record, error));
  ASSERT_FALSE(error) << error.description();
}

// Reads the file itself, past the transport, so the faults set for a sync do not touch it.
Dictionary ContactSync::recordOnPhone(std::string_view name) const {
  Error error;
  const Value record = readPropertyList(kit::readText(phoneFolder / classFolder / std::string(name)), error);
  EXPECT_FALSE(error) << error.description();
  return record.entries();
}

NameMap<std::string> ContactSync::phoneFiles() const {
  NameMap<std::string> files;
  // Subfolders and names that start with a dot are passed over, so counts and before-and-after
  // comparisons see the other files only.
  for (const fs::directory_entry& entry : fs::directory_iterator(phoneFolder / classFolder))
    if (entry.is_regular_file() && !entry.path().filename().string().starts_with("."))
      files.emplace(entry.path().filename().string(), kit::readText(entry.path()));
  return files;
}

void ContactSync::writeOnPhone(std::string_view name, std::string_view vcard) {
  kit::writeText(phoneFolder / classFolder / std::string(name), vcard);
}

// Needs an earlier sync(): the client is null until then and is dereferenced here.
Records ContactSync::engineRecords(std::string_view entity) {
  const auto snapshot = engine->snapshotOfRecordsInTruthWithEntityNames({std::string(entity)}, *client);
  return snapshot->recordsWithMatchingAttributes({{TavoxRecordEntityNameKey, entity}});
}

// Pushes the records and deletions, then pulls and accepts what the engine has for the computer.
// With no arguments it is a plain pull, which is how a test learns the computer's names for
// records that came from the phone. A failed ASSERT ends this method but not the test that called
// it.
void ContactSync::editOnComputer(const Records& records, const Names& deletions) {
  Error error;
  // desktopEntities is read at the first edit only; a later change to it has no effect.
  if (!_desktop) {
    Dictionary all = phone::completedEntities(desktopEntities);
    _desktop = engine->registerClient("desktop", "Desktop", all, error);
    ASSERT_FALSE(error) << error.description();
  }
  const Names entities = _desktop->supportedEntityNames();
  std::unique_ptr<TavoxSession> session = _desktop->beginSession(entities);
  for (const auto& [name, record] : records) {
    session->pushChangesFromRecord(record, name);
    _desktopRecords.insert_or_assign(name, record);
  }
  for (const std::string& name : deletions) session->deleteRecordWithIdentifier(name);
  // The callback may come on another thread, so the wait below keeps the promise and the captured
  // reference alive until it has answered. A null session means that the preparation failed.
  std::promise<bool> mingled;
  session->prepareToPullChangesInBackgroundForEntityNames(
      entities, [&](TavoxClient&, TavoxSession* prepared) { mingled.set_value(prepared != nullptr); });
  ASSERT_TRUE(mingled.get_future().get());
  std::unique_ptr<TavoxChangeEnumerator> changes = session->changeEnumeratorForEntityNames(entities);
  while (std::optional<TavoxChange> change = changes->nextChange()) {
    session->clientAcceptedChangesForRecordWithIdentifier(change->recordIdentifier, nullptr, std::nullopt);
    if (change->type == TavoxChange::Type::Deletion)
      _desktopRecords.erase(change->recordIdentifier);
    else
      _desktopRecords.insert_or_assign(change->recordIdentifier, change->record);
  }
  // Erased after the loop, so that a change pulled for a deleted name cannot leave it in the map.
  for (const std::string& name : deletions) _desktopRecords.erase(name);
  session->clientCommittedAcceptedChanges();
  session->finishSyncing();
}

// Knows only what editOnComputer() has pushed or pulled, so a contact made on the phone is found
// after a sync and a further edit. The first match in map order wins, and no match gives an empty
// string.
std::string ContactSync::computerNameOf(std::string_view firstName) const {
  for (const auto& [name, record] : _desktopRecords)
    if (record["firstName"] == Value(firstName)) return name;
  return {};
}

}  // namespace conduit::dataclasses::test
