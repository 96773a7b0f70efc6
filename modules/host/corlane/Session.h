#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/TavoxSession.h"
#include "host/corlane/Arrivals.h"
#include "host/corlane/Corlane.h"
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
  friend class Offers;
  friend class Offers::Enumerator;

  // Negotiation.
  SyncMode mode(std::string_view entity);
  void raiseMode(std::string_view entity, SyncMode wanted);
  void markPushing(std::string_view entity);
  void ensureActive() const;

  // Push and mingle (Push.cpp, Mingle.cpp).
  void mingle();
  void applyPushes();
  void applyArrival(const std::string& name, const std::string& record, const Push& push);
  void settleLinkToSeries(const std::string& name, const Dictionary& pushed);
  void rejoinOccurrencesThatStoodAlone(const std::string& series);
  void standAlone(const std::string& record, const std::string& series);
  void deleteForClient(const std::string& record);
  void applyKnown(const std::string& name, const std::string& record, const Push& push);
  // A property as the computer holds it now, as the client last had it, and as the client pushed it.
  struct Versions {
    const Value& current;
    const Value& baseline;
    const Value& pushed;
  };
  // Whether a record deleted on the computer comes back, because the client edited it since.
  bool reviveForEdit(const std::string& name, const std::string& record, const Dictionary& pushed,
                     const Dictionary& baseline, const Names& properties);
  // Takes the client's change of one property, merged with the computer's; whether the client must hear the result.
  bool mergeProperty(const EntityDescription& entity, const std::string& record, const std::string& property,
                     const Versions& versions, bool changedOnComputer);
  bool mergeTargets(const EntityDescription& entity, const RelationshipDescription& relationship,
                    const std::string& record, const Versions& versions);
  void applyMatch(const std::string& name, const std::string& record, const Push& push);
  // The client will hear of the record when what it holds differs from the computer's record as its formatter gives it.
  void offerWhereClientHoldsOtherwise(const std::string& name, const std::string& record,
                                      const EntityDescription& entity, const Dictionary& clientRecord);
  void applyCreated(const std::string& record, const Push& push);
  void applyDeletion(const std::string& name);
  void omitUnpushed(const std::string& entity);
  void releasePushes();
  void setBaseline(const std::string& record, const Dictionary& engineRecord);
  // The record, already cut to the client's properties and in the engine's names, becomes what the client holds.
  void holdAsBaseline(const std::string& record, const Dictionary& baseline);

  // Answers.
  NameMap<Pending> pendingAfterSession(bool withAnswers) const;
  void answered(const std::string& record);
  void keepPendingWhereComputerDiffers(const std::string& record);
  bool ownedByHeldDeletion(const std::string& record);
  void dropDeletedLinks(const std::string& record);

  // Used throughout.
  std::string entityOfPush(std::string_view name, const Dictionary& record);
  Dictionary cut(const Dictionary& record, std::string_view entity) const;
  std::optional<Dictionary> formatted(const std::string& record);
  TavoxFormatting* formatter();
  Names ownedParts(const std::string& record);
  Changes collect(bool withAnswers);

  CorlaneClient& _client;
  CorlaneManager& _manager;
  Names _entities;
  std::shared_ptr<Workspace> _workspace;
  std::shared_ptr<NameSet> _hidden;
  std::shared_ptr<TavoxRecordSnapshot> _snapshot;
  std::unique_ptr<TavoxFormatting> _formatter;
  bool _formatterMade = false;

  NameMap<SyncMode> _modes;
  NameSet _markedPushing;
  bool _pushStarted = false;  // Also when every push is released: some were made.
  NameMap<Push> _pushes;      // Until the mingle has applied them.
  Names _leftoverDeletions;   // Client names of single events that were occurrences.
  Arrivals _arrivals{*this};
  NameSet _revived;  // Records deleted on the computer that an edit in this push brought back.
  bool _applied = false;

  NameMap<Pending> _pending;       // This client's, for the session's entities.
  NameMap<Pending> _pendingLater;  // Wanted again next time whatever the answers.
  Offers _offers{*this};
  NameSet _answered;
  NameSet _acceptedBeforePushes;  // Records whose baseline the client gave again before its pushes were applied.

  // What finishing without a commit keeps: the records as the pushes left them, which only pushes change, with the
  // client's links (kept by the workspace's mark) and pending changes as they were before any answer.
  std::optional<NameMap<Pending>> _pendingAsPushed;
  enum class State { Active, Committed, Finished, Cancelled } _state = State::Active;
  std::atomic<bool> _cancelled = false;
  std::thread _mingleThread;
};

}  // namespace conduit::corlane
