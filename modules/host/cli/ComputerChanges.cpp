#include "host/cli/ComputerChanges.h"

#include "api/CalendarsSchema.h"
#include "api/ContactsSchema.h"
#include "api/Schema.h"
#include "host/corlane/Schema.h"

namespace conduit::cli {

std::optional<std::string> standardClassOfEntity(std::string_view entity) {
  if (entity == TavoxEntity_Contacts_Contact || entity == TavoxEntity_Contacts_Group) return TavoxDataClass_Contacts;
  if (entity == TavoxEntity_Calendars_Event || entity == TavoxEntity_Calendars_Task) return TavoxDataClass_Calendars;
  return std::nullopt;
}

namespace {

// The class of the masters that a sub-record of the entity belongs to, when they are masters a person counts.
std::optional<std::string> masterClassOfSubRecord(std::string_view entityName) {
  const corlane::EntityDescription* entity = corlane::entityNamed(entityName);
  const corlane::RelationshipDescription* master = entity ? entity->relationship(entity->master) : nullptr;
  if (!master || master->targets.empty()) return std::nullopt;
  return standardClassOfEntity(master->targets.front());
}

}  // namespace

// Every record that a write changes comes with the change the other clients are to take; a whole change is a record
// that came or went, any other one a record that stayed and changed.
void ComputerChanges::add(const corlane::Changes& changes) {
  for (const auto& [identifier, pending] : changes.pendingForOthers) {
    const std::optional<corlane::StoredRecord>* stored = lookUp(changes.records, identifier);
    const bool isLive = stored && *stored && !(*stored)->deleted;
    auto [entry, first] = _changes.try_emplace(identifier);
    Change& change = entry->second;
    if (first) {
      change.entity = pending.entity;
      change.wasLive = pending.whole ? !isLive : true;
    }
    change.isLive = isLive;
    const corlane::EntityDescription* entity = corlane::entityNamed(pending.entity);
    if (entity && entity->isSubRecord() && stored && *stored)
      for (std::string& master : corlane::targetsOf((*stored)->body[entity->master]))
        if (!contains(change.masters, master)) change.masters.push_back(std::move(master));
  }
}

CountsByClass ComputerChanges::counts() const {
  NameMap<std::string> added, deleted, modified;  // Master to its class.
  for (const auto& [identifier, change] : _changes) {
    if (const std::optional<std::string> standard = standardClassOfEntity(change.entity)) {
      if (!change.wasLive && change.isLive)
        added[identifier] = *standard;
      else if (change.wasLive && !change.isLive)
        deleted[identifier] = *standard;
      else if (change.wasLive)
        modified[identifier] = *standard;
      continue;
    }
    if (const std::optional<std::string> standard = masterClassOfSubRecord(change.entity))
      for (const std::string& master : change.masters) modified.try_emplace(master, *standard);
  }
  CountsByClass counts;
  for (const auto& [identifier, standard] : added) ++counts[standard].added;
  for (const auto& [identifier, standard] : deleted) ++counts[standard].deleted;
  for (const auto& [identifier, standard] : modified)
    if (!added.contains(identifier) && !deleted.contains(identifier)) ++counts[standard].modified;
  return counts;
}

}  // namespace conduit::cli
