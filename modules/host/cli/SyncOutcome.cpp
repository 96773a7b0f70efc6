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
