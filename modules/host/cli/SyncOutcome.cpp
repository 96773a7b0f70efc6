#include "host/cli/SyncOutcome.h"

#include <nlohmann/json.hpp>

#include <ostream>

#include "api/CalendarsSchema.h"
#include "api/ContactsSchema.h"
#include "backend/synchro/engine/SyncNotification.h"

namespace conduit::cli {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* StandardClasses[] = {TavoxDataClass_Contacts, TavoxDataClass_Calendars};

std::optional<std::string> standardClassOfEntity(std::string_view entity) {
  if (entity == TavoxEntity_Contacts_Contact || entity == TavoxEntity_Contacts_Group) return TavoxDataClass_Contacts;
  if (entity == TavoxEntity_Calendars_Event || entity == TavoxEntity_Calendars_Task) return TavoxDataClass_Calendars;
  return std::nullopt;
}

bool isMaster(const Dictionary& record) { return standardClassOfEntity(entityNameOf(record)).has_value(); }

// The master records that a sub-record names: a contact for its number, an event for its alarm.
Names mastersOf(const Dictionary& subRecord, const Records& before, const Records& after) {
  Names masters;
  for (const auto& [key, value] : subRecord)
    for (const std::string& identifier : value.names()) {
      const Dictionary* master = lookUp(after, identifier);
      if (!master) master = lookUp(before, identifier);
      if (master && isMaster(*master)) masters.push_back(identifier);
    }
  return masters;
}

json countsToJson(const CountsByClass& counts) {
  json classes = json::object();
  for (const char* standard : StandardClasses) {
    const auto found = counts.find(standard);
    const Counts of = found == counts.end() ? Counts{} : found->second;
    classes[standard] = {{"added", of.added}, {"modified", of.modified}, {"deleted", of.deleted}};
  }
  return classes;
}

}  // namespace

// The engine's own identifiers do not change when a client renames a record, so a difference is a real change; and
// only the phone's push changes the computer's records during its sync. A master counts as modified when it, or one
// of its sub-records, changed.
CountsByClass differences(const Records& before, const Records& after) {
  NameSet added, deleted, modified;
  for (const auto& [identifier, record] : after) {
    const Dictionary* old = lookUp(before, identifier);
    if (old && *old == record) continue;
    if (isMaster(record)) {
      (old ? modified : added).insert(identifier);
    } else {
      for (const std::string& master : mastersOf(record, before, after)) modified.insert(master);
      if (old)
        for (const std::string& master : mastersOf(*old, before, after)) modified.insert(master);
    }
  }
  for (const auto& [identifier, record] : before) {
    if (after.contains(identifier)) continue;
    if (isMaster(record))
      deleted.insert(identifier);
    else
      for (const std::string& master : mastersOf(record, before, after)) modified.insert(master);
  }
  CountsByClass counts;
  const auto classOf = [&](const std::string& identifier) {
    const Dictionary* record = lookUp(after, identifier);
    return *standardClassOfEntity(entityNameOf(record ? *record : *lookUp(before, identifier)));
  };
  for (const std::string& identifier : added) ++counts[classOf(identifier)].added;
  for (const std::string& identifier : deleted) ++counts[classOf(identifier)].deleted;
  for (const std::string& identifier : modified)
    if (!added.contains(identifier) && !deleted.contains(identifier)) ++counts[classOf(identifier)].modified;
  return counts;
}

CountsByClass acceptedByPhone(const std::optional<Dictionary>& report) {
  CountsByClass counts;
  if (!report) return counts;
  for (const auto& [standard, entry] : *report)
    counts[standard] = {entry[engine::KYVSyncStatusAdded].intValue(), entry[engine::KYVSyncStatusModified].intValue(),
                        entry[engine::KYVSyncStatusDeleted].intValue()};
  return counts;
}

void report(const Outcome& outcome, bool asJson, std::ostream& out, std::ostream& err) {
  if (asJson) {
    json document;
    document["error"] = outcome.error
                            ? json{{"code", outcome.error.code()}, {"text", outcome.error.localizedDescription()}}
                            : json(nullptr);
    document["warnings"] = outcome.warnings ? json(*outcome.warnings) : json(nullptr);
    document["unreadable"] = json(Names(outcome.unreadable.begin(), outcome.unreadable.end()));
    document["toPhone"] = countsToJson(outcome.toPhone);
    document["toComputer"] = countsToJson(outcome.toComputer);
    out << document.dump(1) << "\n";
    return;
  }
  if (outcome.error) err << "conduit sync: " << outcome.error.localizedDescription() << "\n";
  for (const auto& [direction, counts] :
       {std::pair{"to the phone", &outcome.toPhone}, {"to the computer", &outcome.toComputer}})
    for (const auto& [standard, of] : *counts)
      if (of.added || of.modified || of.deleted)
        out << standard << " " << direction << ": " << of.added << " added, " << of.modified << " modified, "
            << of.deleted << " deleted\n";
  if (outcome.warnings) out << "Warnings:\n" << *outcome.warnings << "\n";
  for (const std::string& path : outcome.unreadable) out << "Could not read " << path << "\n";
}

}  // namespace conduit::cli
