/*
 * Stands in for clients of the sync engine, so a test can run whole sessions and look at what came
 * back. A session goes in a fixed order: begin, declare reset or slow, push, mingle, pull, answer,
 * commit, finish. TestClient also keeps its own records in step with what it pushes, deletes and
 * accepts, so one sync builds on the last. The free helpers open an engine, build records, and run
 * a session that keeps no store.
 */
#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "host/corlane/Corlane.h"
#include "kit/Fixtures.h"

namespace conduit::corlane::test {

// The contact properties that the test clients hold.
inline Dictionary contactEntities() {
  return {{"Contact", Value(Names{"firstName", "lastName", "companyName", "phoneNumbers", "parentGroups"})},
          {"PhoneNumber", Value(Names{"type", "value", "contact"})},
          {"Group", Value(Names{"name", "members"})}};
}
inline const Names ContactEntityNames = {"Contact", "PhoneNumber", "Group"};

// A client with a store of its own, which names what it takes "<client>:<n>".
class TestClient {
 public:
  enum class Answer { Accept, Ignore, Refuse };

  TestClient(CorlaneManager& manager, const std::string& identifier) {
    Error error;
    _client = manager.registerClient(identifier, identifier, contactEntities(), error);
    EXPECT_FALSE(error) << error.description();
  }

  CorlaneClient& client() { return *_client; }
  Records& records() { return _records; }

  struct Options {
    bool slow = false;
    bool reset = false;
    Answer answer = Answer::Accept;
    // When false, the session finishes without the commit, whatever was answered before.
    bool commit = true;
    Names deletions;
  };

  // Pushes the given records (whole, by the client's names), mingles, takes every change and answers it.
  std::vector<TavoxChange> sync(const Records& pushes, const Options& options) {
    auto session = _client->beginSession(ContactEntityNames);
    // Reset and slow are separate switches here: with both set, both calls are made, reset first.
    if (options.reset) session->clientDidResetEntityNames(ContactEntityNames);
    if (options.slow) session->clientWantsToPushAllRecordsForEntityNames(ContactEntityNames);
    for (const auto& [name, record] : pushes) {
      session->pushChangesFromRecord(record, name);
      _records[name] = record;
    }
    for (const std::string& name : options.deletions) {
      session->deleteRecordWithIdentifier(name);
      _records.erase(name);
    }
    EXPECT_TRUE(mingle(*session));
    std::vector<TavoxChange> changes;
    // One enumerator per entity, so the returned list holds contacts first, then phone numbers,
    // then groups. Pulling ends before the first answer goes out, so renames made while answering
    // fall outside the enumeration.
    for (const std::string& entity : ContactEntityNames) {
      auto enumerator = session->changeEnumeratorForEntityNames({entity});
      while (auto change = enumerator->nextChange()) changes.push_back(*change);
    }
    for (const TavoxChange& change : changes) answer(*session, change, options.answer);
    if (options.commit) session->clientCommittedAcceptedChanges();
    session->finishSyncing();
    return changes;
  }
  std::vector<TavoxChange> sync(const Records& pushes = {}) { return sync(pushes, Options{}); }

  static bool mingle(TavoxSession& session) {
    // The callback holds this local promise by reference, which is valid because the function
    // blocks on the future until the callback has run. A null session comes back as false.
    std::promise<bool> done;
    session.prepareToPullChangesInBackgroundForEntityNames(
        ContactEntityNames, [&](TavoxClient&, TavoxSession* prepared) { done.set_value(prepared != nullptr); });
    return done.get_future().get();
  }

  // The client's name for the record with this first name, or empty.
  std::string nameOf(std::string_view firstName) const {
    // If several records share the first name, the first one reached is returned.
    for (const auto& [name, record] : _records)
      if (record["firstName"] == Value(firstName)) return name;
    return {};
  }

  // Keeps the record as its formatter would have cut it.
  std::function<Dictionary(Dictionary)> cutter;

 private:
  void answer(TavoxSession& session, const TavoxChange& change, Answer answer) {
    if (answer == Answer::Ignore) return;
    if (answer == Answer::Refuse) return session.clientRefusedChangesForRecordWithIdentifier(change.recordIdentifier);
    if (change.type == TavoxChange::Type::Deletion) {
      session.clientAcceptedChangesForRecordWithIdentifier(change.recordIdentifier, nullptr, std::nullopt);
      _records.erase(change.recordIdentifier);
      return;
    }
    const Dictionary stored = cutter ? cutter(change.record) : change.record;
    std::string name = change.recordIdentifier;
    // A record already held keeps its name; a new one gets the next number, so the first taken by
    // a client "phone" becomes "phone:1". The counter only goes up, so a deleted record's number
    // isn't given out again.
    if (!_records.contains(name)) name = _client->clientIdentifier() + ":" + std::to_string(++_counter);
    // Accepted under the identifier the change carried; the rename is told only afterwards.
    session.clientAcceptedChangesForRecordWithIdentifier(change.recordIdentifier, &stored, std::nullopt);
    if (name != change.recordIdentifier) {
      session.clientChangedRecordIdentifiers({{change.recordIdentifier, name}});
      // Works on records already stored. A contact stored with a number's incoming identifier in
      // "phoneNumbers" gets the new name once that number, which comes later, is accepted.
      renameReferences(change.recordIdentifier, name);
    }
    _records[name] = stored;
  }

  // Relationship values of what the client stores follow its own renames.
  void renameReferences(const std::string& from, const std::string& to) {
    for (auto& [name, record] : _records)
      for (const auto& [key, value] : Dictionary(record))
        if (value.array()) {
          Names names = value.names();
          std::replace(names.begin(), names.end(), from, to);
          record.set(key, Value(names));
        }
  }

  CorlaneClient* _client = nullptr;
  Records _records;
  int _counter = 0;
};

// One whole session of a calendar client that sends everything it holds: reset, else slow.
inline std::vector<TavoxChange> syncAll(CorlaneClient& client, const Names& entities, const Records& pushes,
                                        bool reset) {
  auto session = client.beginSession(entities);
  if (reset)
    session->clientDidResetEntityNames(entities);
  else
    session->clientWantsToPushAllRecordsForEntityNames(entities);
  for (const auto& [name, record] : pushes) session->pushChangesFromRecord(record, name);
  EXPECT_TRUE(TestClient::mingle(*session));
  std::vector<TavoxChange> changes;
  auto enumerator = session->changeEnumeratorForEntityNames(entities);
  while (auto change = enumerator->nextChange()) changes.push_back(*change);
  // Changes are collected but none is answered before this commit.
  session->clientCommittedAcceptedChanges();
  session->finishSyncing();
  return changes;
}

inline std::unique_ptr<CorlaneManager> openEngine(const kit::TemporaryFolder& folder) {
  Error error;
  auto manager = CorlaneManager::open(folder / "engine.db", error);
  // A failed expectation doesn't stop the function, so the caller still receives whatever open
  // returned.
  EXPECT_FALSE(error) << error.description();
  return manager;
}

inline Dictionary contact(std::string_view first, std::string_view last = {}, const Names& numbers = {}) {
  Dictionary record{{"entity", "Contact"}, {"firstName", first}};
  // An empty last name or number list leaves its key out of the record instead of storing an empty
  // value.
  if (!last.empty()) record.set("lastName", last);
  if (!numbers.empty()) record.set("phoneNumbers", Value(numbers));
  return record;
}

inline Dictionary number(std::string_view type, std::string_view value, std::string_view owner) {
  // The owner is a list of one because renameReferences rewrites array values only.
  return {{"entity", "PhoneNumber"}, {"type", type}, {"value", value}, {"contact", Value(Names{std::string(owner)})}};
}

}  // namespace conduit::corlane::test
