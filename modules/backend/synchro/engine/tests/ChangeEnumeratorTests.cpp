/*
 * Checks how changes set aside during one walk over a session come back in a later one. Each walk
 * builds a fresh enumerator over a fixed list of changes, and the bag alone carries state from
 * walk to walk, so a test is a series of walks that share one bag. The last test hands changes
 * straight to the bag to see which it refuses.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/synchro/engine/KYVSyncChangeEnumerator.h"
#include "platform/Exception.h"

namespace conduit::engine::testing {
namespace {

using ::testing::ElementsAre;
using Type = TavoxChange::Type;

class ListedChanges : public TavoxChangeEnumerator {
 public:
  explicit ListedChanges(std::vector<TavoxChange> changes) : _changes(std::move(changes)) {}
  std::optional<TavoxChange> nextChange() override {
    if (_next == _changes.size()) return std::nullopt;
    return _changes[_next++];
  }

 private:
  std::vector<TavoxChange> _changes;
  std::size_t _next = 0;
};

TavoxChange change(Type type, std::string identifier, std::string_view entity, std::string_view value = "") {
  Dictionary record;
  // A deletion keeps an empty record, so it has no entity name to wait under.
  if (type != Type::Deletion) record = {{TavoxRecordEntityNameKey, entity}, {"value", value}};
  return {type, std::move(identifier), record};
}

// Walks the enumerator to its end, as "identifier value" lines; a walk may set aside what `skip` names.
Names walk(KYVSyncSkippedChangesBag& bag, std::vector<TavoxChange> session, Names entities, const NameSet& skip = {}) {
  KYVSyncChangeEnumerator changes(std::make_unique<ListedChanges>(std::move(session)), std::move(entities), bag);
  Names seen;
  while (std::optional<TavoxChange> next = changes.nextObject()) {
    seen.push_back(next->recordIdentifier + " " + next->record["value"].textValue());
    // The change is noted before it is set aside, so it shows in this walk's result as well as in
    // the later walk that gets it back.
    if (skip.contains(next->recordIdentifier)) changes.skipChange(*next);
  }
  return seen;
}

TEST(ChangeEnumerator, OffersSetAsideChangesFirstByEntityAndOnlyOnce) {
  KYVSyncSkippedChangesBag bag;
  EXPECT_THAT(walk(bag, {change(Type::Addition, "n1", "PhoneNumber", "a"), change(Type::Modification, "c1", "Contact")},
                   {"Contact", "PhoneNumber"}),
              ElementsAre("n1 a", "c1 "))
      << "with nothing set aside, the session's changes as they come";

  // Set aside during one walk: a later change of the same record replaces the earlier one.
  walk(bag,
       {change(Type::Addition, "n2", "PhoneNumber", "old"), change(Type::Modification, "e1", "EmailAddress", "x"),
        change(Type::Modification, "n2", "PhoneNumber", "new")},
       {"PhoneNumber", "EmailAddress"}, {"n2", "e1"});

  // The waiting changes follow the entity list of this walk, not the order they were set aside in:
  // e1 comes before n2 although n2 was skipped first. Contact has nothing waiting.
  EXPECT_THAT(walk(bag, {change(Type::Modification, "c2", "Contact")}, {"EmailAddress", "Contact", "PhoneNumber"}),
              ElementsAre("e1 x", "n2 new", "c2 "))
      << "the entities' waiting changes in their order, then the session's";
  EXPECT_TRUE(bag.empty());
  EXPECT_THAT(walk(bag, {}, {"EmailAddress", "PhoneNumber"}), ElementsAre()) << "never offered twice";
}

TEST(ChangeEnumerator, AChangeSetAsideAgainWaitsForTheNextWalk) {
  KYVSyncSkippedChangesBag bag;
  walk(bag, {change(Type::Addition, "n1", "PhoneNumber", "a")}, {"PhoneNumber"}, {"n1"});
  // Offered from the bag and put back during the same walk, the change is seen once here, not over
  // and over, and once more in the next walk.
  EXPECT_THAT(walk(bag, {}, {"PhoneNumber"}, {"n1"}), ElementsAre("n1 a"));
  EXPECT_THAT(walk(bag, {}, {"PhoneNumber"}), ElementsAre("n1 a"));
  EXPECT_THAT(walk(bag, {}, {"PhoneNumber"}), ElementsAre());
}

TEST(ChangeEnumerator, OnlyAChangeWhoseRecordNamesItsEntityCanWait) {
  // In turn: a deletion, an addition with an empty record, a record with a value but no entity,
  // and an entity name that is empty.
  const TavoxChange cannotWait[] = {
      change(Type::Deletion, "n1", "PhoneNumber"),
      {Type::Addition, "n2", {}},
      {Type::Modification, "n3", {{"value", "+3311223344"}}},
      change(Type::Addition, "n4", ""),
  };
  KYVSyncSkippedChangesBag bag;
  for (const TavoxChange& odd : cannotWait) {
    EXPECT_THROW(bag.addSkippedChange(odd), Exception) << odd.recordIdentifier;
    EXPECT_TRUE(bag.empty());
  }
}

}  // namespace
}  // namespace conduit::engine::testing
