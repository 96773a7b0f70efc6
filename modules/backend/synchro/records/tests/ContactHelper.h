/*
 * Stands in for a real transformer: it describes a contact's relations with fixed answers, and
 * tests steer it through its public fields. Set rejects, extraKeys or reverseRelations before
 * records are formatted, and read the counters formatted and takenBy afterwards.
 */
#pragma once

#include <functional>
#include <string>

#include "api/Schema.h"
#include "backend/synchro/records/KYVSyncDataClassHelper.h"

namespace conduit::records::testing {

// A transformer for contacts with phone numbers and e-mail addresses, that can be told to reject records.
class ContactHelper : public KYVSyncDataClassHelper {
 public:
  Names allPossibleEntities() const override { return {"Contact", "PhoneNumber", "EmailAddress"}; }

  Names masterRelationKeysForMasterEntity(std::string_view) override {
    return {"phoneNumbers", "emailAddresses", "urls"};
  }
  // The urls relation leads to URL, an entity that allPossibleEntities does not list and that has
  // no back relation below.
  NameMap<std::string> relationKeysToSubEntitiesForMasterEntity(std::string_view) override {
    return {{"phoneNumbers", "PhoneNumber"}, {"emailAddresses", "EmailAddress"}, {"urls", "URL"}};
  }
  NameMap<std::string> entityToBackRelationShipForMasterEntity(std::string_view) override {
    return {{"PhoneNumber", "contact"}, {"EmailAddress", "contact"}};
  }
  NameSet extraKeysForMasterEntity(std::string_view) override { return extraKeys; }
  void addCustomField(Dictionary& master, std::string_view) override { master.set("companyName", "Acme"); }
  // Reverses the identifiers in place on request, so a test can tell whether the sorting step was
  // applied.
  void sortRelation(Names& identifiers, const Records&, std::string_view) override {
    if (reverseRelations) std::reverse(identifiers.begin(), identifiers.end());
  }

  std::optional<Dictionary> formatRecord(Dictionary record) override {
    // Counted before the rejection, so refused records are included in the total.
    ++formatted;
    // An empty std::function throws when called, so it is tested first; with no predicate set,
    // records pass unchanged.
    if (rejects && rejects(record)) return std::nullopt;
    return record;
  }
  void willBeUsedByEntityFormatter(EntityFormatter&) override { ++takenBy; }

  std::function<bool(const Dictionary&)> rejects;
  NameSet extraKeys;
  bool reverseRelations = false;
  int formatted = 0;
  int takenBy = 0;

  using KYVSyncDataClassHelper::setOption;
};

}  // namespace conduit::records::testing
