/*
 * Pushes a group and three contacts from a computer client into the engine, then starts a sync for
 * a phone client and checks which contacts it would be given. The phone's two filters are run by
 * the engine while it mingles, on a thread of its own. They reach the running sync through a
 * registry keyed by client identifier, so a SessionSync has to be registered before the phone's
 * mingling begins and stay until it ends. The computer's changes must be committed first, or the
 * phone would have nothing to pull.
 */
#include <future>
#include <memory>

#include "backend/synchro/records/filters/ContactFilters.h"
#include "backend/synchro/records/filters/RecordFilterClasses.h"
#include "backend/synchro/records/tests/FormattingFakes.h"
#include "host/corlane/Corlane.h"

namespace conduit::records {
namespace {

const Names Entities = {"Contact", "Group"};

Dictionary clientEntities() {
  return {{"Contact", Names{"firstName", "lastName", "companyName", "parentGroups"}},
          {"Group", Names{"name", "members", GlobalIdentifierKey}}};
}

// What the session driver tells filters of its sync, read from the engine's session.
class SessionSync : public context::SyncContext {
 public:
  // Registration comes last, once both members are set, because another thread can find the object
  // from then on. The session is held by reference and must outlive this object.
  SessionSync(std::string client, TavoxSession& session) : _client(std::move(client)), _session(session) {
    registerForClientIdentifier(_client, *this);
  }
  ~SessionSync() override { unregisterForClientIdentifier(_client, *this); }

  TavoxSession& currentSession() override { return _session; }
  std::shared_ptr<TavoxRecordSnapshot> recordSnapShot() override { return _session.snapshotOfRecordsInTruth(); }
  context::PhoneDescription& phone() override { throw std::logic_error("not asked by filters"); }
  // Identifiers without a record, or whose record has no global identifier as text, are skipped.
  // The answer can thus be shorter than the list asked for and must not be matched to it by
  // position.
  Names globalIDForClientIDList(const Names& identifiers) override {
    const Records records = recordSnapShot()->recordsWithIdentifiers(identifiers);
    Names global;
    for (const std::string& identifier : identifiers)
      if (const Dictionary* record = lookUp(records, identifier))
        if (const std::string* uid = (*record)[GlobalIdentifierKey].text()) global.push_back(*uid);
    return global;
  }
  void setProperty(const Value& value, std::string_view key) override { _properties.set(key, value); }
  Value propertyForKey(std::string_view key) const override { return _properties[key]; }

 private:
  std::string _client;
  TavoxSession& _session;
  Dictionary _properties;
};

// Turns the engine's callback into a blocking call. The callback writes to a promise on this stack
// frame, which is left after the value has arrived; a callback that did not come would block the
// test. A null session counts as failure.
bool mingle(TavoxSession& session) {
  std::promise<bool> done;
  session.prepareToPullChangesInBackgroundForEntityNames(
      Entities, [&](TavoxClient&, TavoxSession* prepared) { done.set_value(prepared != nullptr); });
  return done.get_future().get();
}

// The first names of the contacts that the engine adds to the client.
Names addedContacts(TavoxSession& session) {
  Names names;
  auto changes = session.changeEnumeratorForEntityNames({"Contact"});
  while (const std::optional<TavoxChange> change = changes->nextChange())
    if (change->type == TavoxChange::Type::Addition) names.push_back(change->record["firstName"].textValue());
  return names;
}

TEST(EngineFilters, ThePhoneGetsOnlyNamedContactsOfItsGroupsWhileItsSyncRuns) {
  kit::TemporaryFolder folder;
  Error error;
  auto engine = corlane::CorlaneManager::open(folder / "engine.db", error);
  ASSERT_TRUE(engine) << error.description();
  for (const RecordFilterClass& filterClass : recordFilterClasses())
    engine->setFilterDecoder(filterClass.name, filterClass.fromValue);
  corlane::CorlaneClient* computer = engine->registerClient("computer", "Computer", clientEntities(), error);
  corlane::CorlaneClient* phone = engine->registerClient("phone", "Phone", clientEntities(), error);
  ASSERT_TRUE(computer && phone) << error.description();
  // The group is given by its global identifier FRIENDS, not by "friends", the name under which
  // the computer pushes it.
  phone->setFilters({std::make_shared<KYVSyncFilterEmptyContact>(),
                     std::make_shared<KYVSyncContactGlobalGroupFilter>("phone", Set{{"FRIENDS"}})});

  auto push = computer->beginSession(Entities);
  push->pushChangesFromRecord({{"entity", "Group"},
                               {"name", "Friends"},
                               {GlobalIdentifierKey, "FRIENDS"},
                               {"members", Array{"ann", "nameless"}}},
                              "friends");
  push->pushChangesFromRecord({{"entity", "Contact"}, {"firstName", "Ann"}, {"parentGroups", Array{"friends"}}}, "ann");
  // Bob has a name but no group, and the contact after him has the group but an empty name, so
  // each fails for one reason while Ann passes both.
  push->pushChangesFromRecord({{"entity", "Contact"}, {"firstName", "Bob"}}, "bob");
  push->pushChangesFromRecord({{"entity", "Contact"}, {"firstName", ""}, {"parentGroups", Array{"friends"}}},
                              "nameless");
  ASSERT_TRUE(mingle(*push));
  push->clientCommittedAcceptedChanges();
  push->finishSyncing();

  auto pull = phone->beginSession(Entities);
  {
    // The engine asks the filters on its own thread; they find this sync through the registry.
    SessionSync sync("phone", *pull);
    ASSERT_TRUE(mingle(*pull));
  }
  // The changes are read after the sync has been unregistered: the filters have done their work
  // during mingling.
  EXPECT_EQ(addedContacts(*pull), Names{"Ann"});
  pull->cancelSyncing();
}

}  // namespace
}  // namespace conduit::records
