/*
 * Answers a sync session's questions from sets the test fills beforehand and appends what it is
 * told to public vectors that the test reads afterwards. Order is kept within each vector but not
 * between them, so a push and a deletion can't be compared for which came first. Client info is
 * both preset by the test and written by the code under test.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "api/TavoxSession.h"

namespace conduit::context::testing {

// A session that only remembers what it was told, in order, for tests of what the conduit tells a session.
class RecordingSession : public TavoxSession {
 public:
  struct Push {
    std::string identifier;
    Names defaulted;
  };

  // Left empty, these let each entity push and pull and ask for neither a full push nor a reset.
  NameSet wantsAll, wantsReset, pushNot, pullNot;
  NameMap<Value> clientInfo;

  std::vector<NameMap<std::string>> renamings;
  Names refused, deleted, accepted, declaredPushAll, declaredReset;
  std::vector<std::pair<std::string, bool>> lost;
  std::vector<Push> pushes;
  bool cancelled = false, finished = false;

  // Follows an identifier through the renamings so far.
  std::string currentName(std::string identifier) const {
    // Each map is consulted once, in order of arrival: with {a: b} then {b: c}, "a" ends as "c". A
    // swap {a: b, b: a} in one map still gives "b" for "a".
    for (const auto& renaming : renamings)
      if (const std::string* to = lookUp(renaming, identifier)) identifier = *to;
    return identifier;
  }

  bool shouldPushChangesForEntityName(std::string_view entity) override { return !pushNot.contains(entity); }
  bool shouldPullChangesForEntityName(std::string_view entity) override { return !pullNot.contains(entity); }
  bool shouldPushAllRecordsForEntityName(std::string_view entity) override { return wantsAll.contains(entity); }
  bool shouldReplaceAllRecordsOnClientForEntityName(std::string_view entity) override {
    return wantsReset.contains(entity);
  }
  // Assigned rather than appended: a second call replaces the names of the first, here and in the
  // reset below.
  void clientWantsToPushAllRecordsForEntityNames(const Names& entities) override { declaredPushAll = entities; }
  void clientDidResetEntityNames(const Names& entities) override { declaredReset = entities; }
  void pushChangesFromRecord(const Dictionary&, std::string_view identifier, const Names& defaulted) override {
    pushes.push_back({std::string(identifier), defaulted});
  }
  void deleteRecordWithIdentifier(std::string_view identifier) override { deleted.emplace_back(identifier); }
  // The callback is never called, so code that waits for it does not go on.
  void prepareToPullChangesInBackgroundForEntityNames(const Names&, MingleCallback) override {}
  std::unique_ptr<TavoxChangeEnumerator> changeEnumeratorForEntityNames(const Names&) override { return nullptr; }
  std::shared_ptr<TavoxRecordSnapshot> snapshotOfRecordsInTruth() override { return nullptr; }
  // Keeps only the identifier; the changes and the optional new identifier are dropped.
  void clientAcceptedChangesForRecordWithIdentifier(std::string_view identifier, const Dictionary*,
                                                    std::optional<std::string_view>) override {
    accepted.emplace_back(identifier);
  }
  void clientRefusedChangesForRecordWithIdentifier(std::string_view identifier) override {
    refused.emplace_back(identifier);
  }
  void clientLostRecordWithIdentifier(std::string_view identifier, bool replace) override {
    lost.emplace_back(std::string(identifier), replace);
  }
  void clientChangedRecordIdentifiers(const NameMap<std::string>& oldToNew) override { renamings.push_back(oldToNew); }
  // An identifier without info gives a default Value, not an error.
  Value clientInfoForRecordWithIdentifier(std::string_view identifier) override {
    const Value* info = lookUp(clientInfo, identifier);
    return info ? *info : Value();
  }
  void setClientInfo(const Value& info, std::string_view identifier) override {
    clientInfo.insert_or_assign(std::string(identifier), info);
  }
  void clientCommittedAcceptedChanges() override {}
  void finishSyncing() override { finished = true; }
  void cancelSyncing() override { cancelled = true; }
  bool isCancelled() const override { return cancelled; }
};

}  // namespace conduit::context::testing
