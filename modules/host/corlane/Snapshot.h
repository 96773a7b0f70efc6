#pragma once

#include <memory>

#include "api/TavoxRecordSnapshot.h"
#include "host/corlane/Workspace.h"

namespace conduit::corlane {

// The engine's records under one client's names. It reads through the session's workspace, so a rename made after it
// was taken shows in it. Records in `hidden` (filtered sub-records) are left out. Any thread may call.
class Snapshot : public TavoxRecordSnapshot {
 public:
  Snapshot(std::shared_ptr<Workspace> workspace, Names entities, std::shared_ptr<const NameSet> hidden = nullptr);

  Records recordsWithIdentifiers(const Names& identifiers) const override;
  Records recordsWithMatchingAttributes(const Dictionary& attributes) const override;
  Names targetIdentifiersForRelationshipName(std::string_view relationship,
                                             std::string_view sourceIdentifier) const override;

 private:
  // The record in the client's names, or nothing when this snapshot does not show it.
  std::optional<Dictionary> visible(std::string_view identifier) const;

  std::shared_ptr<Workspace> _workspace;
  Names _entities;
  std::shared_ptr<const NameSet> _hidden;
};

}  // namespace conduit::corlane
