#include "host/corlane/Session.h"

#include "backend/support/Log.h"
#include "host/corlane/Snapshot.h"
#include "platform/Exception.h"

namespace conduit::corlane {

CorlaneSession::CorlaneSession(CorlaneClient& client, Names entities)
    : _client(client),
      _manager(client.engine()),
      _entities(std::move(entities)),
      _workspace(std::make_shared<Workspace>(_manager.storage(), client.clientIdentifier())),
      _hidden(std::make_shared<NameSet>()) {}

CorlaneSession::~CorlaneSession() {
  _cancelled = _cancelled || _state == State::Active;
  if (_mingleThread.joinable()) {
    if (_mingleThread.get_id() == std::this_thread::get_id())
      _mingleThread.detach();
    else
      _mingleThread.join();
  }
}

void CorlaneSession::ensureActive() const {
  if (_cancelled) throw Exception(TavoxSessionCancelledException, "the sync session was cancelled");
  if (_state == State::Finished) throw Exception(InternalInconsistencyException, "the sync session has finished");
}

// The mode that the engine's own knowledge gives an entity, before any declaration.
SyncMode CorlaneSession::mode(std::string_view entity) {
  if (const SyncMode* known = lookUp(_modes, entity)) return *known;
  const EntityState state = _manager.storage().entityState(_client.clientIdentifier(), entity);
  SyncMode initial = SyncMode::Fast;
  if (state.replace)
    initial = SyncMode::Replace;
  else if (state.reset)
    initial = SyncMode::Reset;
  else if (!state.synced || state.pushing)
    initial = SyncMode::Slow;
  _modes[std::string(entity)] = initial;
  if (initial >= SyncMode::Reset) _workspace->forgetEntity(entity);
  return initial;
}

void CorlaneSession::raiseMode(std::string_view entity, SyncMode wanted) {
  SyncMode& current = _modes.try_emplace(std::string(entity), SyncMode::Fast).first->second;
  if (wanted <= current) return;
  if (_pushStarted)
    throw Exception(InternalInconsistencyException,
                    formatText("the sync mode of %@ cannot change once records are pushed", entity));
  current = wanted;
  // A wiped client knows none of its old names.
  if (wanted >= SyncMode::Reset) _workspace->forgetEntity(entity);
}

bool CorlaneSession::shouldPushChangesForEntityName(std::string_view entity) {
  ensureActive();
  return contains(_entities, entity) && !_client.propertiesOfEntity(entity).empty() &&
         mode(entity) != SyncMode::Replace;
}

bool CorlaneSession::shouldPullChangesForEntityName(std::string_view entity) {
  ensureActive();
  return contains(_entities, entity) && !_client.propertiesOfEntity(entity).empty();
}

bool CorlaneSession::shouldPushAllRecordsForEntityName(std::string_view entity) {
  ensureActive();
  return mode(entity) >= SyncMode::Slow;
}

bool CorlaneSession::shouldReplaceAllRecordsOnClientForEntityName(std::string_view entity) {
  ensureActive();
  return mode(entity) == SyncMode::Replace;
}

void CorlaneSession::clientWantsToPushAllRecordsForEntityNames(const Names& entities) {
  ensureActive();
  for (const std::string& entity : entities)
    if (mode(entity) < SyncMode::Slow) raiseMode(entity, SyncMode::Slow);
}

void CorlaneSession::clientDidResetEntityNames(const Names& entities) {
  ensureActive();
  for (const std::string& entity : entities) {
    Storage& storage = _manager.storage();
    EntityState state = storage.entityState(_client.clientIdentifier(), entity);
    if (!state.reset) {
      state.reset = true;
      Error error;
      storage.setEntityState(_client.clientIdentifier(), entity, state, error);
      if (error) throw Exception(CorlaneStoreException, error.localizedDescription());
    }
    if (mode(entity) < SyncMode::Reset) raiseMode(entity, SyncMode::Reset);
  }
}

// Written at once: if this session never commits, the next one must push everything again.
void CorlaneSession::markPushing(std::string_view entity) {
  if (_markedPushing.contains(entity) || !contains(_entities, entity)) return;
  _markedPushing.insert(std::string(entity));
  Storage& storage = _manager.storage();
  EntityState state = storage.entityState(_client.clientIdentifier(), entity);
  state.pushing = true;
  Error error;
  storage.setEntityState(_client.clientIdentifier(), entity, state, error);
  if (error) throw Exception(CorlaneStoreException, error.localizedDescription());
}

void CorlaneSession::prepareToPullChangesInBackgroundForEntityNames(const Names& entities, MingleCallback callback) {
  ensureActive();
  (void)entities;  // The mingle covers the whole session, whatever is asked here.
  if (_mingleThread.joinable()) _mingleThread.join();
  _mingleThread = std::thread([this, callback = std::move(callback)] {
    bool prepared = false;
    try {
      if (!_cancelled) {
        mingle();
        prepared = !_cancelled;
      }
    } catch (const std::exception& exception) {
      QVL_LOG("the mingle failed: %@", exception.what());
    }
    callback(_client, prepared ? this : nullptr);
  });
}

std::shared_ptr<TavoxRecordSnapshot> CorlaneSession::snapshotOfRecordsInTruth() {
  ensureActive();
  if (!_snapshot) _snapshot = std::make_shared<Snapshot>(_workspace, _entities, _hidden);
  return _snapshot;
}

TavoxFormatting* CorlaneSession::formatter() {
  if (!_formatterMade) {
    _formatterMade = true;
    if (const FormatterFactory& factory = _client.formatterFactory())
      _formatter = factory(_client, snapshotOfRecordsInTruth());
  }
  return _formatter.get();
}

Dictionary CorlaneSession::cut(const Dictionary& record, std::string_view entity) const {
  const Names& properties = _client.propertiesOfEntity(entity);
  // Gathered, then sorted once: the client lists its properties in no particular order.
  Dictionary::Entries entries;
  entries.reserve(properties.size() + 1);
  entries.emplace_back(TavoxRecordEntityNameKey, Value(entity));
  for (const std::string& property : properties)
    if (const Value& value = record[property]; value.isPresent()) entries.emplace_back(property, value);
  return Dictionary::fromEntries(std::move(entries));
}

std::optional<Dictionary> CorlaneSession::formatted(const std::string& record) {
  const Dictionary* body = _workspace->liveRecord(record);
  if (!body) return std::nullopt;
  Dictionary view = _workspace->clientView(cut(*body, entityNameOf(*body)));
  TavoxFormatting* plugIn = formatter();
  if (!plugIn || !contains(plugIn->supportedEntityNames(), entityNameOf(*body))) return view;
  try {
    return plugIn->formattedRecordForRecord(view, _workspace->nameOf(record));
  } catch (const std::exception& exception) {
    QVL_LOG("the formatter failed on %@: %@", record, exception.what());
    return view;
  }
}

Changes CorlaneSession::collect(bool withAnswers) {
  Changes changes = _workspace->takeChanges();
  changes.entities = _entities;
  changes.pendingForClient = pendingAfterSession(withAnswers);
  changes.commitsEntities = withAnswers;
  return changes;
}

void CorlaneSession::clientCommittedAcceptedChanges() {
  ensureActive();
  std::lock_guard lock(_workspace->mutex());
  applyPushes();
  Changes changes = collect(true);
  Error error;
  _manager.storage().write(changes, error);
  if (error) {
    _workspace->putBack(changes);  // Finishing may yet keep the pushes.
    throw Exception(CorlaneStoreException, error.localizedDescription());
  }
  _workspace->written();
  _pendingAsPushed.reset();
  _state = State::Committed;
}

void CorlaneSession::finishSyncing() {
  ensureActive();
  if (_mingleThread.joinable() && _mingleThread.get_id() != std::this_thread::get_id()) _mingleThread.join();
  std::lock_guard lock(_workspace->mutex());
  if (_state == State::Active && _pushStarted) {
    applyPushes();
    NameMap<std::optional<Link>> linksAsPushed = _workspace->linksChangedAtMark();
    Changes pushed = collect(false);
    pushed.links = std::move(linksAsPushed);
    pushed.pendingForClient = std::move(_pendingAsPushed);
    Error error;
    _manager.storage().write(pushed, error);
    if (error) QVL_LOG("could not keep the pushed records: %@", error);
  }
  _state = State::Finished;
}

void CorlaneSession::cancelSyncing() {
  QVL_LOG("session of %@ cancelled", _client.clientIdentifier());
  _cancelled = true;
}

}  // namespace conduit::corlane
