#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "api/TavoxSession.h"
#include "platform/Names.h"

namespace conduit::engine {

class DataClassDriver;

// Engine changes that a data-class manager could not handle when they came (a sub-record added before its master
// went to the phone, a sub-record whose master belongs to another data class), kept for the next walk over their
// entity. One bag serves every manager of a sync, and is dropped with it. Sync thread only.
class KYVSyncSkippedChangesBag {
 public:
  // A later change of the same record replaces the earlier one. A deletion, or a change without record, cannot wait:
  // that is our mistake and raises the invalid-argument exception.
  void addSkippedChange(const TavoxChange& change);
  // The entity's changes, which leave the bag; nothing when it holds none.
  std::optional<std::vector<TavoxChange>> takeChangesForEntity(std::string_view entity);
  bool empty() const { return _entitiesToRecords.empty(); }

 private:
  NameMap<NameMap<TavoxChange>> _entitiesToRecords;
};

// The engine's changes of some entities, those set aside earlier first: the waiting changes of each entity in the
// order the entities were given, then the session's own. Lives for one walk, on the sync thread.
class KYVSyncChangeEnumerator {
 public:
  KYVSyncChangeEnumerator(std::unique_ptr<TavoxChangeEnumerator> original, Names entities,
                          KYVSyncSkippedChangesBag& skippedChanges);

  std::optional<TavoxChange> nextObject();
  // The change waits in the bag for the next walk over its entity.
  void skipChange(const TavoxChange& change) { _skippedChanges.addSkippedChange(change); }

 private:
  std::optional<TavoxChange> nextSkippedChange();

  bool _processingPreviousSkipped = true;
  std::vector<TavoxChange> _current;
  std::size_t _currentPosition = 0;
  Names _entities;
  std::size_t _entityPosition = 0;
  std::unique_ptr<TavoxChangeEnumerator> _originalEnumarator;
  KYVSyncSkippedChangesBag& _skippedChanges;
};

// A walk over the current session's changes of the entities, with the driver's bag, which is made on first use.
std::unique_ptr<KYVSyncChangeEnumerator> kyvChangeEnumeratorForEntitityNames(DataClassDriver& driver,
                                                                             const Names& entities);

}  // namespace conduit::engine
