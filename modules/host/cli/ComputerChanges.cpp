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

// Every record that a write changes says what the other clients are to hear of it; a whole change is a record that
// came or went, any other one a record that stayed and changed. A record that others hear of keeps its row, a
// deletion as a tombstone. The records come in key order, and a first sync's identifiers all come after those here.
void ComputerChanges::add(const corlane::Changes& changes) {
  for (const corlane::Changes::Record& written : changes.records) {
    if (!written.toldToOthers() || !written.stored) continue;
    const corlane::StoredRecord& stored = *written.stored;
    const bool isLive = !stored.deleted;
    if (const std::optional<std::string> standard = standardClassOfEntity(stored.entity)) {
      const std::size_t known = _masters.size();
      Change& change = _masters.try_emplace(_masters.end(), std::string(written.identifier))->second;
      if (_masters.size() != known) {
        change.standardClass = *standard;
        change.wasLive = written.whole ? !isLive : true;
      }
      change.isLive = isLive;
      continue;
    }
    const corlane::EntityDescription* entity = corlane::entityNamed(stored.entity);
    const std::optional<std::string> masterClass = masterClassOfSubRecord(stored.entity);
    // A part that came or went changed its master's list of parts too, so that master is among these records and
    // counts by its own change; only a part that stayed and changed says which master it changed. Such a part is one
    // the file held, which the workspace keeps decoded.
    if (!entity || !entity->isSubRecord() || !masterClass || written.whole) continue;
    for (const Value& master : stored.body[entity->master].elements())
      if (const std::string* name = master.text()) _mastersOfChangedParts.try_emplace(*name, *masterClass);
  }
}

CountsByClass ComputerChanges::counts() const {
  NameMap<std::string> added, deleted, modified;  // Master to its class.
  for (const auto& [identifier, change] : _masters) {
    if (!change.wasLive && change.isLive)
      added[identifier] = change.standardClass;
    else if (change.wasLive && !change.isLive)
      deleted[identifier] = change.standardClass;
    else if (change.wasLive)
      modified[identifier] = change.standardClass;
  }
  // The parts of a master that came or went count no further: a first sync adds every part with its master.
  for (const auto& [master, standard] : _mastersOfChangedParts)
    if (!added.contains(master) && !deleted.contains(master)) modified.try_emplace(master, standard);
  CountsByClass counts;
  for (const auto& [identifier, standard] : added) ++counts[standard].added;
  for (const auto& [identifier, standard] : deleted) ++counts[standard].deleted;
  for (const auto& [identifier, standard] : modified) ++counts[standard].modified;
  return counts;
}

}  // namespace conduit::cli
