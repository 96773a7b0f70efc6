#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/Schema.h"
#include "api/TavoxClient.h"
#include "api/TavoxRecordSnapshot.h"
#include "api/TavoxSession.h"

// One-call forms of what the conduit asks of a Corlane session, snapshot and client: negotiation over lists of
// entities, pushing a set of records, and identifier work "in space". Before the conduit refuses, declares lost,
// deletes or accepts the deletion of a record, it renames the record to a fresh identifier, so that the record-store
// key it had names no engine record afterwards and can be given to another record at once.
// Run on the caller's thread, the sync thread.
namespace conduit::context {

// Annotations of the records that getGroupsRecords and getCalendarsRecords answer.
inline constexpr char KYVSyncEnabledKey[] = "KYVSyncEnabledKey";
inline constexpr char KYVSyncNameKey[] = "KYVSyncNameKey";
inline constexpr char KYVSyncIdKey[] = "KYVSyncIdKey";

// True when every entity answers true; an empty list answers true.
bool shouldPushChangesForEntitiesWithNames(TavoxSession& session, const Names& entities);
bool shouldPullChangesForEntitiesWithNames(TavoxSession& session, const Names& entities);
// True when one entity at least wants all records; then declares for all of them that the client pushes all.
bool negociatePushAllRecordsForEntities(TavoxSession& session, const Names& entities);
// True when one entity at least wants the client reset; then declares all of them reset.
bool negociateReplaceAllRecordsOnClientForEntities(TavoxSession& session, const Names& entities);

// Pushes every record under its identifier. Absence never clears a contact's groups or an event's or task's calendar,
// which a phone may not hold: those relationships are pushed as defaulted values.
void applyChangesFromDictionary(TavoxSession& session, Records records);

// Moves the record to a fresh identifier, which it answers.
std::string remapInSpace(TavoxSession& session, std::string_view identifier);
void refuseInSpaceForIdentifier(TavoxSession& session, std::string_view identifier);
// A record whose identifier begins with the old prefix was held by the phone under that key: it is lost, not to be
// sent again. Any other is refused.
void refuseOrLostInSpaceForIdentifier(TavoxSession& session, std::string_view identifier,
                                      std::optional<std::string_view> oldPrefix);
void remapInSpaceAndDeleteForKey(TavoxSession& session, std::string_view identifier);
void acceptDeletionInSpaceForKey(TavoxSession& session, std::string_view identifier);
void clientLostRecordWithIdentifier(TavoxSession& session, std::string_view identifier, bool shouldReplaceOnNextSync,
                                    bool remapInSpace);
// When the record's client info lists identifiers (a record and its sub-records, as acceptance stored them), each of
// those is lost, and not the identifier itself.
void clientLostRecordAndSubRecordsWithIdentifier(TavoxSession& session, std::string_view identifier,
                                                 bool shouldReplaceOnNextSync, bool remapInSpace);

// Renames old to new identifiers so that no renaming ever lands on an identifier still in use: the old identifiers
// that are also new ones, and whatever record holds a new identifier now, move aside first. Taken by value: the pairs
// that need no step aside go to the engine as they are, without a copy.
void safeClientRemapping(TavoxSession& session, NameMap<std::string> oldToNew);
// Renames every pair through a fresh identifier, in two steps.
void _safeClientRemapping(TavoxSession& session, const NameMap<std::string>& oldToNew);
// Tells the engine that the push begins.
void forcePushingPhase(TavoxSession& session);
// Cancels when no entities are given or one of them still wants all records, else finishes. Never raises.
void cancelSyncIfNeededForEntities(TavoxSession& session, const std::optional<Names>& entities);

// The one record with the identifier, or nothing.
std::optional<Dictionary> recordForIdentifier(const TavoxRecordSnapshot& snapshot, std::string_view identifier);
// The records that the snapshot knows, each cut to the keys.
Records recordsWithIdentifiers(const TavoxRecordSnapshot& snapshot, const Names& identifiers, const Names& keys);

// The client-storage key of the enabled flags of an entity's records.
std::string _statusKeyForEntity(std::string_view entity);
// Every engine record of the entity that has the name attribute, annotated with its enabled flag, name and identifier.
Records _allGuysForEntity(TavoxClient& client, std::string_view entity, std::string_view nameKey);
Records getGroupsRecords(TavoxClient& client);
Records getCalendarsRecords(TavoxClient& client);
// Engine identifier to the identifier that the host's local copy knows the group or calendar by.
NameMap<std::string> getGroupsMapping(TavoxClient& client);
NameMap<std::string> getCalendarsMapping(TavoxClient& client);
Array _convertToArray(const Records& records);

}  // namespace conduit::context
