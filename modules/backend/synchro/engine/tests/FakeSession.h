/*
 * Plays the engine's side of a sync session from sets of entity names and one callback. The sets
 * the test fills decide what is refused, pushed in full or replaced; when they are empty, pushes
 * and pulls are allowed and nothing is forced. Requests for changes go to mingle, and the
 * session's end, commits and pings are kept for checking. Calls about single records do nothing.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/TavoxSession.h"
#include "kit/MapSnapshot.h"
#include "platform/Names.h"

namespace conduit::engine::testing {

using kit::MapSnapshot;

// A session whose negotiation answers a test sets, and which records what the conduit told it. An entity declared
// for a full push or a reset is answered as such afterwards, as the engine does.
class FakeSession : public TavoxSession {
 public:
  bool shouldPushChangesForEntityName(std::string_view entity) override { return !refusePush.contains(entity); }
  bool shouldPullChangesForEntityName(std::string_view entity) override { return !refusePull.contains(entity); }
  bool shouldPushAllRecordsForEntityName(std::string_view entity) override {
    // Two sources count: pushAll, filled by a test, and declaredPushAll, filled by the conduit's
    // own calls below. Keeping them apart lets a test see which entities were declared during the
    // run.
    return pushAll.contains(entity) || declaredPushAll.contains(entity);
  }
  bool shouldReplaceAllRecordsOnClientForEntityName(std::string_view entity) override {
    return replaceAll.contains(entity);
  }
  void clientWantsToPushAllRecordsForEntityNames(const Names& entities) override {
    // One entry per call, so a test can tell a single call with two entities from two calls with
    // one each.
    wantsPushAll.push_back(entities);
    declaredPushAll.insert(entities.begin(), entities.end());
  }
  void clientDidResetEntityNames(const Names& entities) override {
    resets.push_back(entities);
    declaredPushAll.insert(entities.begin(), entities.end());
  }

  void pushChangesFromRecord(const Dictionary&, std::string_view, const Names&) override {}
  void deleteRecordWithIdentifier(std::string_view) override {}
  void prepareToPullChangesInBackgroundForEntityNames(const Names& entities, MingleCallback callback) override {
    pulled = entities;
    // Without a function here the callback is dropped and the request stays unanswered. With one,
    // it runs on the caller's thread, before this method returns.
    if (mingle) mingle(std::move(callback));
  }
  // No enumerator is ever given, so the pull phase gets no record changes from this session.
  std::unique_ptr<TavoxChangeEnumerator> changeEnumeratorForEntityNames(const Names&) override { return nullptr; }
  std::shared_ptr<TavoxRecordSnapshot> snapshotOfRecordsInTruth() override { return snapshot; }
  void clientAcceptedChangesForRecordWithIdentifier(std::string_view, const Dictionary*,
                                                    std::optional<std::string_view>) override {}
  void clientRefusedChangesForRecordWithIdentifier(std::string_view) override {}
  void clientLostRecordWithIdentifier(std::string_view, bool) override {}
  void clientChangedRecordIdentifiers(const NameMap<std::string>&) override {}
  Value clientInfoForRecordWithIdentifier(std::string_view) override { return {}; }
  void setClientInfo(const Value&, std::string_view) override {}
  void clientCommittedAcceptedChanges() override { ++commits; }
  void finishSyncing() override { ended = "finished"; }
  void cancelSyncing() override {
    ended = "cancelled";
    // Stays true from here on: a later finishSyncing would change ended to "finished" but leave
    // isCancelled true.
    cancelled = true;
  }
  bool isCancelled() const override { return cancelled; }
  void ping() override { ++pings; }

  NameSet refusePush, refusePull, pushAll, replaceAll, declaredPushAll;
  std::vector<Names> wantsPushAll, resets;
  // How the engine answers a request for its changes; nothing answers by default.
  std::function<void(MingleCallback)> mingle;
  // The entities of the latest request for changes; each request replaces the list.
  Names pulled;
  std::shared_ptr<TavoxRecordSnapshot> snapshot;
  int commits = 0;
  int pings = 0;
  std::string ended;
  bool cancelled = false;
};

}  // namespace conduit::engine::testing
