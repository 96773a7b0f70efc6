#include "backend/synchro/context/RecordSyncAdditions.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "api/KYVLocalCopyDatastore.h"
#include "api/TavoxManager.h"
#include "backend/support/Assert.h"
#include "backend/support/CollectionAdditions.h"
#include "backend/support/FriendlyExceptions.h"
#include "backend/support/Log.h"
#include "backend/support/StringAdditions.h"

namespace conduit::context {
namespace {

// A phone that holds no groups or calendars must not take its contacts out of their groups or its events out of
// their calendars.
// Events and tasks name their calendar alike, so every record is asked for it once.
static_assert(std::string_view(TavoxRelationship_Calendars_Event_Calendar) ==
              TavoxRelationship_Calendars_Task_Calendar);
constexpr std::string_view DefaultedRelationships[] = {
    TavoxRelationship_Contacts_Contact_ParentGroups,
    TavoxRelationship_Calendars_Event_Calendar,
};

Names defaultedPropertiesOf(const Dictionary& record) {
  Names defaulted;
  for (const std::string_view relationship : DefaultedRelationships)
    if (record.contains(relationship)) defaulted.emplace_back(relationship);
  return defaulted;
}

Value asValue(const NameMap<std::string>& renaming) {
  Dictionary dictionary;
  for (const auto& [from, to] : renaming) dictionary.set(from, to);
  return dictionary;
}

void sendRenaming(TavoxSession& session, const NameMap<std::string>& renaming, std::string_view logFormat) {
  if (renaming.empty()) return;
  QVL_LOG(logFormat, asValue(renaming));
  session.clientChangedRecordIdentifiers(renaming);
}

// Group or calendar name to the local copy's key for it.
NameMap<std::string> localCopyKeysByName(std::string_view entity, std::string_view nameKey) {
  NameMap<std::string> keys;
  KYVLocalCopyDatastore* store = KYVLocalCopySync::sharedManager().getDataStore();
  if (!store) {
    QVL_LOG("no local copy to look %@ up in", entity);
    return keys;
  }
  std::lock_guard lock(*store);
  for (const std::string& key : store->allKeysForRecordType(entity)) {
    const std::optional<Dictionary> stored = store->objectForKey(key);
    if (!stored) continue;
    if (const std::string* name = (*stored)[nameKey].text()) keys.emplace(*name, key);
  }
  return keys;
}

NameMap<std::string> mappingFor(const Records& records, std::string_view entity, std::string_view nameKey) {
  const NameMap<std::string> byName = localCopyKeysByName(entity, nameKey);
  NameMap<std::string> mapping;
  for (const auto& [identifier, record] : records) {
    if (const std::string& global = record[GlobalIdentifierKey].textValue(); !global.empty()) {
      mapping.emplace(identifier, global);
    } else if (const std::string* key = lookUp(byName, record[nameKey].textValue())) {
      mapping.emplace(identifier, *key);
    }
  }
  return mapping;
}

// The record kept under the key, or one of its sub-records, whose names go on with ":" after the key: "Contacts:50"
// is another contact than "Contacts:5".
bool isUnderKey(std::string_view identifier, std::string_view key) {
  return identifier.starts_with(key) && (identifier.size() == key.size() || identifier[key.size()] == ':');
}

}  // namespace

bool shouldPushChangesForEntitiesWithNames(TavoxSession& session, const Names& entities) {
  return std::all_of(entities.begin(), entities.end(),
                     [&](const std::string& entity) { return session.shouldPushChangesForEntityName(entity); });
}

bool shouldPullChangesForEntitiesWithNames(TavoxSession& session, const Names& entities) {
  return std::all_of(entities.begin(), entities.end(),
                     [&](const std::string& entity) { return session.shouldPullChangesForEntityName(entity); });
}

bool negociatePushAllRecordsForEntities(TavoxSession& session, const Names& entities) {
  bool pushAll = false;
  for (const std::string& entity : entities) pushAll = session.shouldPushAllRecordsForEntityName(entity) || pushAll;
  session.clientWantsToPushAllRecordsForEntityNames(entities);
  return pushAll;
}

bool negociateReplaceAllRecordsOnClientForEntities(TavoxSession& session, const Names& entities) {
  bool replace = false;
  for (const std::string& entity : entities)
    replace = session.shouldReplaceAllRecordsOnClientForEntityName(entity) || replace;
  session.clientDidResetEntityNames(entities);
  return replace;
}

// The records are handed over, for the engine keeps each push until its mingle.
void applyChangesFromDictionary(TavoxSession& session, Records records) {
  for (auto& entry : records) {
    const Names defaulted = defaultedPropertiesOf(entry.second);
    QVL_LOG("pushing \"%@\"\n%@\n[DefaultValues = %@]", entry.first, entry.second, Value(defaulted));
    session.pushChangesFromRecord(std::move(entry.second), entry.first, defaulted);
  }
}

std::string remapInSpace(TavoxSession& session, std::string_view identifier) {
  std::string fresh = uniqueId();
  session.clientChangedRecordIdentifiers({{std::string(identifier), fresh}});
  return fresh;
}

void refuseInSpaceForIdentifier(TavoxSession& session, std::string_view identifier) {
  const std::string fresh = remapInSpace(session, identifier);
  QVL_LOG("clientRefusedChangesForRecordWithId %@ (was %@)", fresh, identifier);
  session.clientRefusedChangesForRecordWithIdentifier(fresh);
}

void refuseOrLostInSpaceForIdentifier(TavoxSession& session, std::string_view identifier,
                                      std::optional<std::string_view> oldPrefix) {
  if (oldPrefix && isUnderKey(identifier, *oldPrefix))
    return clientLostRecordWithIdentifier(session, identifier, false, true);
  refuseInSpaceForIdentifier(session, identifier);
}

void remapInSpaceAndDeleteForKey(TavoxSession& session, std::string_view identifier) {
  const std::string fresh = remapInSpace(session, identifier);
  QVL_LOG("deleteRecordWithID:%@ (was %@)", fresh, identifier);
  session.deleteRecordWithIdentifier(fresh);
}

void acceptDeletionInSpaceForKey(TavoxSession& session, std::string_view identifier) {
  const std::string fresh = remapInSpace(session, identifier);
  QVL_LOG("clientAcceptDeletion of %@ (original key:%@)", fresh, identifier);
  session.clientAcceptedChangesForRecordWithIdentifier(fresh, nullptr, std::nullopt);
}

void clientLostRecordWithIdentifier(TavoxSession& session, std::string_view identifier, bool shouldReplaceOnNextSync,
                                    bool remap) {
  const std::string moved = remap ? remapInSpace(session, identifier) : std::string(identifier);
  QVL_LOG("clientLostRecordWithIdentifier: %@ (%@) shouldReplaceOnNextSync: %s", moved, identifier,
          shouldReplaceOnNextSync ? "YES" : "NO");
  session.clientLostRecordWithIdentifier(moved, shouldReplaceOnNextSync);
}

void clientLostRecordAndSubRecordsWithIdentifier(TavoxSession& session, std::string_view identifier,
                                                 bool shouldReplaceOnNextSync, bool remap) {
  const Value info = session.clientInfoForRecordWithIdentifier(identifier);
  if (!info.array()) return clientLostRecordWithIdentifier(session, identifier, shouldReplaceOnNextSync, remap);
  for (const std::string& listed : info.names())
    clientLostRecordWithIdentifier(session, listed, shouldReplaceOnNextSync, remap);
}

void safeClientRemapping(TavoxSession& session, NameMap<std::string> oldToNew) {
  // Views of the names in the renaming, sorted once; every record accepted passes here, with a handful of names.
  std::vector<std::string_view> targets;
  targets.reserve(oldToNew.size());
  for (const auto& pair : oldToNew) targets.push_back(pair.second);
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  const auto isTarget = [&](std::string_view name) { return std::binary_search(targets.begin(), targets.end(), name); };

  NameMap<std::string> first, second;
  for (const std::string_view target : targets)
    if (!oldToNew.contains(target)) first.emplace(target, uniqueId());  // Whatever record holds it now moves aside.
  const std::size_t targetsThatAreNotSources = first.size();
  // Found before any pair changes, as the views point into the pairs.
  std::vector<NameMap<std::string>::iterator> taken;
  for (auto pair = oldToNew.begin(); pair != oldToNew.end(); ++pair)
    if (pair->first != pair->second && isTarget(pair->first)) taken.push_back(pair);
  for (const auto pair : taken) {
    std::string fresh = uniqueId();
    first.emplace(pair->first, fresh);
    second.emplace(std::move(fresh), std::move(pair->second));
    oldToNew.erase(pair);
  }
  std::erase_if(oldToNew, [](const auto& pair) { return pair.first == pair.second; });
  KYV_ASSERT(first.size() == second.size() + targetsThatAreNotSources);

  sendRenaming(session, first, "safe1 clientChangedRecordIdentifiers:\n%@");
  sendRenaming(session, second, "safe2 clientChangedRecordIdentifiers:\n%@");
  sendRenaming(session, oldToNew, "clientChangedRecordIdentifiers:\n%@");  // What is left is direct.
}

void _safeClientRemapping(TavoxSession& session, const NameMap<std::string>& oldToNew) {
  NameMap<std::string> first, second;
  for (const auto& [from, to] : oldToNew) {
    const std::string fresh = uniqueId();
    first[from] = fresh;
    second[fresh] = to;
  }
  for (const NameMap<std::string>* step : {&first, &second}) {
    QVL_LOG("clientChangedRecordIdentifiers: %@", asValue(*step));
    session.clientChangedRecordIdentifiers(*step);
  }
}

void forcePushingPhase(TavoxSession& session) { session.clientChangedRecordIdentifiers({}); }

void cancelSyncIfNeededForEntities(TavoxSession& session, const std::optional<Names>& entities) {
  try {
    if (!entities || negociatePushAllRecordsForEntities(session, *entities)) {
      QVL_LOG("will cancel sync");
      session.cancelSyncing();
    } else {
      QVL_LOG("will finish sync");
      session.finishSyncing();
    }
  } catch (const std::exception& exception) {
    QVL_LOG("got exception when finishing.  Probably a cancel:\n%@", exceptionDescription(exception));
  }
}

std::optional<Dictionary> recordForIdentifier(const TavoxRecordSnapshot& snapshot, std::string_view identifier) {
  Records found = snapshot.recordsWithIdentifiers({std::string(identifier)});
  if (Dictionary* record = lookUp(found, identifier)) return std::move(*record);
  return std::nullopt;
}

Records recordsWithIdentifiers(const TavoxRecordSnapshot& snapshot, const Names& identifiers, const Names& keys) {
  Records records = snapshot.recordsWithIdentifiers(identifiers);
  for (auto& entry : records) kyv_keepKeysFromCollection(entry.second, keys);
  return records;
}

std::string _statusKeyForEntity(std::string_view entity) { return formatText("%@.%@", "enabledrecords", entity); }

Records _allGuysForEntity(TavoxClient& client, std::string_view entity, std::string_view nameKey) {
  const std::shared_ptr<TavoxRecordSnapshot> snapshot =
      client.manager().snapshotOfRecordsInTruthWithEntityNames({std::string(entity)}, client);
  const Records records = snapshot->recordsWithMatchingAttributes({{TavoxRecordEntityNameKey, entity}});

  const std::string statusKey = _statusKeyForEntity(entity);
  const Value stored = client.objectForKey(statusKey);
  if (stored.dictionary()) {
    QVL_LOG("got status: %@ for key: %@", stored, statusKey);
  } else {
    QVL_LOG("no status for %@", statusKey);
  }
  const Dictionary& status = stored.entries();

  Records result;
  for (const auto& [identifier, record] : records) {
    const Value& name = record[nameKey];
    if (name.isAbsent()) {
      QVL_LOG("record %@ does not have key %@", identifier, nameKey);
      continue;
    }
    const Value& enabled = status[identifier];
    if (enabled.isAbsent()) QVL_LOG("The record %@ must be new", identifier);
    Dictionary annotated = record;
    annotated.set(KYVSyncEnabledKey, enabled.boolValue());
    annotated.set(KYVSyncNameKey, name);
    annotated.set(KYVSyncIdKey, identifier);
    result.emplace(identifier, std::move(annotated));
  }
  QVL_LOG("computed %@ for entity %@", Value(keysOf(result)), entity);
  Names removed;
  for (const auto& entry : status)
    if (!result.contains(entry.first)) removed.push_back(entry.first);
  if (!removed.empty()) QVL_LOG("the following keys might have been removed: %@", Value(removed));
  return result;
}

Records getGroupsRecords(TavoxClient& client) {
  return _allGuysForEntity(client, TavoxEntity_Contacts_Group, TavoxAttribute_Contacts_Group_Name);
}

Records getCalendarsRecords(TavoxClient& client) {
  return _allGuysForEntity(client, TavoxEntity_Calendars_Calendar, TavoxAttribute_Calendars_Calendar_Title);
}

NameMap<std::string> getGroupsMapping(TavoxClient& client) {
  return mappingFor(getGroupsRecords(client), TavoxEntity_Contacts_Group, TavoxAttribute_Contacts_Group_Name);
}

NameMap<std::string> getCalendarsMapping(TavoxClient& client) {
  return mappingFor(getCalendarsRecords(client), TavoxEntity_Calendars_Calendar,
                    TavoxAttribute_Calendars_Calendar_Title);
}

Array _convertToArray(const Records& records) {
  Array values;
  values.reserve(records.size());
  for (const auto& entry : records) values.emplace_back(entry.second);
  return values;
}

}  // namespace conduit::context
