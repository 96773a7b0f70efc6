/*
 * Answers lookups by name, by attribute values and by relationship from the workspace's records.
 * Each query holds the workspace's mutex for its whole run, filters on the engine's identifiers
 * and hands back the client's names. The two that return records share one test of what may be
 * shown, which takes no lock itself and so relies on its caller's.
 */
#include "host/corlane/Snapshot.h"

namespace conduit::corlane {

Snapshot::Snapshot(std::shared_ptr<Workspace> workspace, Names entities, std::shared_ptr<const NameSet> hidden)
    : _workspace(std::move(workspace)), _entities(std::move(entities)), _hidden(std::move(hidden)) {}

// A copy in any case, made without keeping decoded what the workspace holds archived.
std::optional<Dictionary> Snapshot::visible(std::string_view identifier) const {
  // The hidden set holds the engine's identifiers, so a client's name must be resolved before it
  // gets here.
  if (_hidden && _hidden->contains(identifier)) return std::nullopt;
  return _workspace->lookAt(identifier, [&](const StoredRecord* stored) -> std::optional<Dictionary> {
    if (!stored || stored->deleted || !contains(_entities, stored->entity)) return std::nullopt;
    return _workspace->clientView(stored->body);
  });
}

Records Snapshot::recordsWithIdentifiers(const Names& identifiers) const {
  std::lock_guard lock(_workspace->mutex());
  Records records;
  for (const std::string& name : identifiers) {
    const auto identifier = _workspace->resolve(name);
    if (!identifier) continue;
    // Kept under the name asked for; one that shows nothing gets no entry, so the result may be
    // smaller than the request.
    if (auto record = visible(*identifier)) records[name] = std::move(*record);
  }
  return records;
}

Records Snapshot::recordsWithMatchingAttributes(const Dictionary& attributes) const {
  std::lock_guard lock(_workspace->mutex());
  const Value& entity = attributes[TavoxRecordEntityNameKey];
  // Naming an entity only narrows the scan: one outside `_entities` still yields nothing, as
  // `visible` refuses its records.
  const Names entities = entity.text() ? Names{*entity.text()} : _entities;
  Records records;
  for (const std::string& name : entities)
    for (const std::string& identifier : _workspace->liveRecordsOfEntity(name)) {
      auto record = visible(identifier);
      if (!record) continue;
      // Compared with the translated record, so identifiers among the attributes must be the
      // client's; empty attributes match every visible record.
      const bool matches = std::all_of(attributes.begin(), attributes.end(),
                                       [&](const auto& entry) { return (*record)[entry.first] == entry.second; });
      if (matches) records[_workspace->nameOf(identifier)] = std::move(*record);
    }
  return records;
}

Names Snapshot::targetIdentifiersForRelationshipName(std::string_view relationship,
                                                     std::string_view sourceIdentifier) const {
  std::lock_guard lock(_workspace->mutex());
  const auto identifier = _workspace->resolve(sourceIdentifier);
  if (!identifier) return {};
  // A deleted source, or one of another entity, gives an empty list, just as an unknown name does.
  const Names all = _workspace->lookAt(*identifier, [&](const StoredRecord* stored) {
    return stored && !stored->deleted && contains(_entities, stored->entity) ? targetsOf(stored->body[relationship])
                                                                             : Names();
  });
  Names targets;
  for (const std::string& target : all)
    if (!_hidden || !_hidden->contains(target)) targets.push_back(_workspace->nameOf(target));
  return targets;
}

}  // namespace conduit::corlane
