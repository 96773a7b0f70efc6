#include "backend/synchro/engine/KYVSyncChangeEnumerator.h"

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/engine/DataClassDriver.h"
#include "platform/Exception.h"

namespace conduit::engine {
namespace {

std::string describe(const TavoxChange& change) {
  return formatText("%d %@ %@", static_cast<int>(change.type), change.recordIdentifier, change.record);
}

}  // namespace

void KYVSyncSkippedChangesBag::addSkippedChange(const TavoxChange& change) {
  QVL_LOG("we postpostponed the change: %@", describe(change));
  // Only an addition or a modification carries the record that tells its entity; a deletion is handled at once.
  const std::string* entity = change.record[TavoxRecordEntityNameKey].text();
  // The record comes from the engine: one that names no entity could never be offered again.
  if (change.type == TavoxChange::Type::Deletion || !entity || entity->empty()) {
    QVL_LOG("change type not supported for skipping: %@", describe(change));
    raiseInvalidArgument("change type not supported for skipping: %@", describe(change));
  }
  _entitiesToRecords[*entity].insert_or_assign(change.recordIdentifier, change);
}

std::optional<std::vector<TavoxChange>> KYVSyncSkippedChangesBag::takeChangesForEntity(std::string_view entity) {
  const auto found = _entitiesToRecords.find(entity);
  if (found == _entitiesToRecords.end()) return std::nullopt;
  KYV_ASSERT_MESSAGE(!found->second.empty(), "[bag count]>0");
  std::vector<TavoxChange> changes;
  changes.reserve(found->second.size());
  for (auto& entry : found->second) changes.push_back(std::move(entry.second));
  _entitiesToRecords.erase(found);
  return changes;
}

KYVSyncChangeEnumerator::KYVSyncChangeEnumerator(std::unique_ptr<TavoxChangeEnumerator> original, Names entities,
                                                 KYVSyncSkippedChangesBag& skippedChanges)
    : _entities(std::move(entities)), _originalEnumarator(std::move(original)), _skippedChanges(skippedChanges) {}

std::optional<TavoxChange> KYVSyncChangeEnumerator::nextObject() {
  KYV_ASSERT_MESSAGE(_originalEnumarator, "_originalEnumarator");
  if (_processingPreviousSkipped) {
    if (std::optional<TavoxChange> previous = nextSkippedChange()) {
      QVL_LOG("got a previous change: %@", describe(*previous));
      return previous;
    }
    _processingPreviousSkipped = false;
  }
  return _originalEnumarator->nextChange();
}

std::optional<TavoxChange> KYVSyncChangeEnumerator::nextSkippedChange() {
  while (true) {
    if (_currentPosition < _current.size()) return std::move(_current[_currentPosition++]);
    _current.clear();
    _currentPosition = 0;
    if (_entityPosition >= _entities.size()) return std::nullopt;
    // Taken out of the bag now: a change set aside again during this walk waits for the next one.
    if (std::optional<std::vector<TavoxChange>> changes =
            _skippedChanges.takeChangesForEntity(_entities[_entityPosition++]))
      _current = std::move(*changes);
  }
}

std::unique_ptr<KYVSyncChangeEnumerator> kyvChangeEnumeratorForEntitityNames(DataClassDriver& driver,
                                                                             const Names& entities) {
  std::shared_ptr<KYVSyncSkippedChangesBag>& bag = driver.skippedChangesBag();
  if (!bag) bag = std::make_shared<KYVSyncSkippedChangesBag>();
  std::unique_ptr<TavoxChangeEnumerator> original = driver.currentSession().changeEnumeratorForEntityNames(entities);
  KYV_ASSERT_MESSAGE(original, "changes");
  return std::make_unique<KYVSyncChangeEnumerator>(std::move(original), entities, *bag);
}

}  // namespace conduit::engine
