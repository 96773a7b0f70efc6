#include "host/cli/ComputerChanges.h"

#include <vector>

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
// Both maps of a write are in key order and the records hold every identifier with a pending change, so the two are
// walked side by side; a first sync's identifiers all come after those already here.
void ComputerChanges::add(const corlane::Changes& changes) {
  auto written = changes.records.begin();
  for (const auto& [identifier, pending] : changes.pendingForOthers) {
    while (written != changes.records.end() && written->first < identifier) ++written;
    const std::optional<corlane::StoredRecord>* stored =
        written != changes.records.end() && written->first == identifier ? &written->second : nullptr;
    const bool isLive = stored && *stored && !(*stored)->deleted;
    const std::size_t known = _changes.size();
    Change& change = _changes.try_emplace(_changes.end(), identifier)->second;
    const bool first = _changes.size() != known;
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
  std::vector<const Change*> parts;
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
    parts.push_back(&change);
  }
  // The parts of a master that came or went count no further: a first sync adds every part with its master.
  for (const Change* part : parts)
    if (const std::optional<std::string> standard = masterClassOfSubRecord(part->entity))
      for (const std::string& master : part->masters)
        if (!added.contains(master) && !deleted.contains(master)) modified.try_emplace(master, *standard);
  CountsByClass counts;
  for (const auto& [identifier, standard] : added) ++counts[standard].added;
  for (const auto& [identifier, standard] : deleted) ++counts[standard].deleted;
  for (const auto& [identifier, standard] : modified)
    if (!added.contains(identifier) && !deleted.contains(identifier)) ++counts[standard].modified;
  return counts;
}

}  // namespace conduit::cli
