#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/TavoxClient.h"
#include "api/TavoxRecordSnapshot.h"
#include "platform/Export.h"

namespace conduit::inline api {

// The name of the Exception that session calls raise once the session is cancelled.
inline constexpr char TavoxSessionCancelledException[] = "TavoxSessionCancelledException";

// What the engine wants a client to do with one record.
struct CONDUIT_EXPORT TavoxChange {
  enum class Type { Addition = 1, Modification = 2, Deletion = 3 };

  Type type;
  std::string recordIdentifier;
  Dictionary record;  // Empty for a deletion.
};

class CONDUIT_EXPORT TavoxChangeEnumerator {
 public:
  virtual ~TavoxChangeEnumerator() = default;

  // Nothing at the end.
  virtual std::optional<TavoxChange> nextChange() = 0;
};

// One sync of one client: negotiate, push, mingle, pull and answer, commit, finish.
// Used by one thread at a time, except that any thread may cancel it.
class CONDUIT_EXPORT TavoxSession {
 public:
  virtual ~TavoxSession() = default;

  // Negotiation.
  virtual bool shouldPushChangesForEntityName(std::string_view entity) = 0;
  virtual bool shouldPullChangesForEntityName(std::string_view entity) = 0;
  virtual bool shouldPushAllRecordsForEntityName(std::string_view entity) = 0;
  virtual bool shouldReplaceAllRecordsOnClientForEntityName(std::string_view entity) = 0;
  virtual void clientWantsToPushAllRecordsForEntityNames(const Names& entities) = 0;
  virtual void clientDidResetEntityNames(const Names& entities) = 0;

  // Push. A defaulted property applies only where the engine's record has no value.
  virtual void pushChangesFromRecord(const Dictionary& record, std::string_view identifier,
                                     const Names& defaultedProperties) = 0;
  void pushChangesFromRecord(const Dictionary& record, std::string_view identifier) {
    pushChangesFromRecord(record, identifier, {});
  }
  // For a caller done with the record, which an engine that keeps pushes may then keep without a copy: a first sync
  // pushes every record of a phone.
  virtual void pushChangesFromRecord(Dictionary&& record, std::string_view identifier,
                                     const Names& defaultedProperties) {
    pushChangesFromRecord(static_cast<const Dictionary&>(record), identifier, defaultedProperties);
  }
  virtual void deleteRecordWithIdentifier(std::string_view identifier) = 0;

  // Mingle. Returns at once. The callback comes exactly once, possibly on another thread, and without a session when
  // preparing failed.
  using MingleCallback = std::function<void(TavoxClient& client, TavoxSession* session)>;
  virtual void prepareToPullChangesInBackgroundForEntityNames(const Names& entities, MingleCallback callback) = 0;

  // Pull.
  virtual std::unique_ptr<TavoxChangeEnumerator> changeEnumeratorForEntityNames(const Names& entities) = 0;
  virtual std::shared_ptr<TavoxRecordSnapshot> snapshotOfRecordsInTruth() = 0;

  // Answers. The formatted record, if there is one, is the record as the client now holds it.
  virtual void clientAcceptedChangesForRecordWithIdentifier(std::string_view identifier,
                                                            const Dictionary* formattedRecord,
                                                            std::optional<std::string_view> newIdentifier) = 0;
  virtual void clientRefusedChangesForRecordWithIdentifier(std::string_view identifier) = 0;
  virtual void clientLostRecordWithIdentifier(std::string_view identifier, bool shouldReplaceOnNextSync) = 0;
  virtual void clientChangedRecordIdentifiers(const NameMap<std::string>& oldToNew) = 0;
  virtual Value clientInfoForRecordWithIdentifier(std::string_view identifier) = 0;
  virtual void setClientInfo(const Value& info, std::string_view identifier) = 0;
  // Raises when the session cannot be made durable.
  virtual void clientCommittedAcceptedChanges() = 0;

  // End.
  virtual void finishSyncing() = 0;
  virtual void cancelSyncing() = 0;
  virtual bool isCancelled() const = 0;

  // Tells an engine that watches for silent clients that this one is still at work.
  virtual void ping() {}
};

}  // namespace conduit::inline api
