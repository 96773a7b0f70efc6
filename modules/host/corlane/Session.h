#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/TavoxSession.h"
#include "host/corlane/Corlane.h"
#include "host/corlane/Mingle.h"
#include "host/corlane/Offers.h"
#include "host/corlane/Workspace.h"

// One sync of one client. Its changes stay in memory until the end (the pushed records themselves only until the mingle
// has applied them): committing writes them all in one transaction; finishing without a commit keeps what the client
// pushed and drops its answers; cancelling keeps nothing.
// Used by one thread at a time, except that any thread may cancel; the mingle runs on a thread of its own.
namespace conduit::corlane {

enum class SyncMode { Fast = 1, Slow = 2, Reset = 3, Replace = 4 };

class CorlaneSession : public TavoxSession {
 public:
  CorlaneSession(CorlaneClient& client, Names entities);
  ~CorlaneSession() override;

  bool shouldPushChangesForEntityName(std::string_view entity) override;
  bool shouldPullChangesForEntityName(std::string_view entity) override;
  bool shouldPushAllRecordsForEntityName(std::string_view entity) override;
  bool shouldReplaceAllRecordsOnClientForEntityName(std::string_view entity) override;
  void clientWantsToPushAllRecordsForEntityNames(const Names& entities) override;
  void clientDidResetEntityNames(const Names& entities) override;

  void pushChangesFromRecord(const Dictionary& record, std::string_view identifier,
                             const Names& defaultedProperties) override;
  void pushChangesFromRecord(Dictionary&& record, std::string_view identifier,
                             const Names& defaultedProperties) override;
  using TavoxSession::pushChangesFromRecord;
  void deleteRecordWithIdentifier(std::string_view identifier) override;

  void prepareToPullChangesInBackgroundForEntityNames(const Names& entities, MingleCallback callback) override;

  std::unique_ptr<TavoxChangeEnumerator> changeEnumeratorForEntityNames(const Names& entities) override;
  std::shared_ptr<TavoxRecordSnapshot> snapshotOfRecordsInTruth() override;

  void clientAcceptedChangesForRecordWithIdentifier(std::string_view identifier, const Dictionary* formattedRecord,
                                                    std::optional<std::string_view> newIdentifier) override;
  void clientRefusedChangesForRecordWithIdentifier(std::string_view identifier) override;
  void clientLostRecordWithIdentifier(std::string_view identifier, bool shouldReplaceOnNextSync) override;
  void clientChangedRecordIdentifiers(const NameMap<std::string>& oldToNew) override;
  Value clientInfoForRecordWithIdentifier(std::string_view identifier) override;
  void setClientInfo(const Value& info, std::string_view identifier) override;
  void clientCommittedAcceptedChanges() override;

  void finishSyncing() override;
  void cancelSyncing() override;
  bool isCancelled() const override { return _cancelled; }

 private:
  // Its parts, which reach into what it holds.
  friend class Arrivals;
  friend class Mingle;
  friend class Offers;
  friend class Offers::Enumerator;

  // Negotiation.
  SyncMode mode(std::string_view entity);
  void raiseMode(std::string_view entity, SyncMode wanted);
  void markPushing(std::string_view entity);
  void ensureActive() const;

  // Pushes and the mingle.
  std::string entityOfPush(std::string_view name, const Dictionary& record);
  // Applies the pushes and makes the offers.
  void mingle();

  // Answers.
  NameMap<Pending> pendingAfterSession(bool withAnswers) const;
  void answered(const std::string& record);
  bool isAnswered(std::string_view record) const;
  void keepPendingWhereComputerDiffers(const std::string& record);
  bool ownedByHeldDeletion(const std::string& record);
  void dropDeletedLinks(const std::string& record);
  Names ownedParts(const std::string& record);

  // Used throughout.
  Dictionary cut(const Dictionary& record, std::string_view entity) const;
  struct CutKeys {
    Names sorted;              // The client's properties of an entity and the entity's key.
    bool listsEntity = false;  // The client lists the entity's key itself.
  };
  CutKeys cutKeysOf(std::string_view entity) const;
  std::optional<Dictionary> formatted(const std::string& record);
  TavoxFormatting* formatter();
  // The record, already cut to the client's properties and in the engine's names, becomes what the client holds.
  void holdAsBaseline(const std::string& record, const Dictionary& baseline);
  Changes collect(bool withAnswers);

  CorlaneClient& _client;
  CorlaneManager& _manager;
  Names _entities;
  std::shared_ptr<Workspace> _workspace;
  std::shared_ptr<NameSet> _hidden;
  std::shared_ptr<TavoxRecordSnapshot> _snapshot;
  std::unique_ptr<TavoxFormatting> _formatter;
  bool _formatterMade = false;

  NameMap<CutKeys> _cutKeys;  // Of every entity, made once: a sync cuts every record it hands out or takes back.

  NameMap<SyncMode> _modes;
  NameSet _markedPushing;
  bool _pushStarted = false;  // Also when every push is released: some were made.

  NameMap<Pending> _pending;       // This client's, for the session's entities.
  NameMap<Pending> _pendingLater;  // Wanted again next time whatever the answers.
  Names _leftoverDeletions;        // Client names of single events that were occurrences.
  // They refer to the members above, which are made before them.
  Mingle _mingle{*this};
  Offers _offers{*this};
  NameSet _answered;              // Those answered that have no offer; the others are noted on it.
  NameSet _acceptedBeforePushes;  // Records whose baseline the client gave again before its pushes were applied.

  // What finishing without a commit keeps: the records as the pushes left them, which only pushes change, with the
  // client's links (kept by the workspace's mark) and pending changes as they were before any answer.
  std::optional<NameMap<Pending>> _pendingAsPushed;
  enum class State { Active, Committed, Finished, Cancelled } _state = State::Active;
  std::atomic<bool> _cancelled = false;
  std::thread _mingleThread;
};

}  // namespace conduit::corlane
