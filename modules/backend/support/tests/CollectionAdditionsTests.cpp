/*
 * Pins down the walks, searches and slices over arrays, sets and dictionaries, mostly at their
 * edges: empty input, an early stop, a missing key, a null value. A test that changes a collection
 * works on a local one or on a copy of the shared constant array, so the tests can run in any
 * order. A callback that maps or finds answers with an absent value to say that it has nothing to
 * give.
 */
#include "backend/support/CollectionAdditions.h"
#include "kit/Fixtures.h"
#include "platform/Exception.h"

namespace conduit {
namespace {

const Array numbers = {1, 2, 3, 4};

TEST(CollectionAdditions, WalksAndStopsEarly) {
  const auto aboveTwo = [](const Value& element, std::size_t) { return element.intValue() > 2; };
  const auto positive = [](const Value& element, std::size_t) { return element.intValue() > 0; };
  // Over nothing, a conjunction holds because no element refutes it, and a disjunction fails
  // because no element satisfies it.
  EXPECT_TRUE(kyv_iterWhileTrue(Array{}, aboveTwo));
  EXPECT_TRUE(conjunction(Array{}, aboveTwo));
  EXPECT_FALSE(disjunction(Array{}, aboveTwo));
  EXPECT_FALSE(conjunction(numbers, aboveTwo));
  EXPECT_TRUE(conjunction(numbers, positive));
  EXPECT_TRUE(disjunction(numbers, aboveTwo));

  // The element 2 fails the test n < 2, so the walk ends there: indexes 0 and 1 are visited, 2 and
  // 3 are not.
  std::vector<std::size_t> visited;
  EXPECT_FALSE(kyv_iterWhileTrue(numbers, [&](const Value& element, std::size_t index) {
    visited.push_back(index);
    return element.intValue() < 2;
  }));
  EXPECT_EQ(visited, (std::vector<std::size_t>{0, 1}));

  const Set members(Array{"a", "b", "c"});
  EXPECT_EQ(choose(members, [](const Value& member) { return member != Value("b"); }).members(), (Array{"a", "c"}));
  EXPECT_FALSE(kyv_iterWhileTrue(members, [](const Value& member) { return member == Value("a"); }));

  // Absent results are left out rather than kept as holes: 1 and 3 vanish, 2 and 4 become 20 and
  // 40.
  EXPECT_EQ(kyv_map(numbers, [](const Value&) { return Value(); }), Array{});
  EXPECT_EQ(kyv_map(numbers, [](const Value& n) { return n.intValue() % 2 ? Value() : Value(n.intValue() * 10); }),
            (Array{20, 40}));
}

TEST(CollectionAdditions, WalksADictionaryThatChanges) {
  Dictionary record = {{"a", 1}, {"b", 2}, {"c", 3}};
  Names seen;
  // The walk keeps to the keys as they were at its start but fetches a value on reaching its key,
  // so c still comes, with an absent value.
  kyv_iter(record, [&](const std::string& key, const Value& value) {
    seen.push_back(key + "=" + value.description());
    record.remove("c");
  });
  EXPECT_EQ(seen, (Names{"a=1", "b=2", "c=(null)"})) << "a key removed before it is reached is still visited";

  EXPECT_EQ(
      kyv_find(Dictionary{{"a", 1}, {"b", 2}, {"c", 3}},
               [](const std::string& key, const Value& value) { return value.intValue() > 1 ? Value(key) : Value(); }),
      Value("b"));
  EXPECT_TRUE(kyv_find(Dictionary{}, [](const std::string&, const Value& value) { return value; }).isAbsent());
}

TEST(CollectionAdditions, UnqueuesWhileTrue) {
  Array array = numbers;
  // Elements leave from the back: 4 and 3 are accepted and go, 2 is refused and stays with all
  // that stands before it.
  EXPECT_FALSE(unqueueWhileTrue(array, [](const Value& n) { return n.intValue() > 2; }));
  EXPECT_EQ(array, (Array{1, 2}));
  EXPECT_TRUE(unqueueWhileTrue(array, [](const Value&) { return true; }));
  EXPECT_EQ(array, Array{});
  // An empty array counts as fully unqueued, even with a callback that would refuse anything.
  EXPECT_TRUE(unqueueWhileTrue(array, [](const Value&) { return false; }));

  Dictionary queue = {{"a", 1}, {"b", 2}, {"c", 3}};
  // A dictionary is unqueued in key order: a goes, b is refused, and c stays although the callback
  // would have accepted it.
  EXPECT_FALSE(unqueueWhileTrue(queue, [](const std::string& key, const Value&) { return key != "b"; }));
  EXPECT_EQ(queue, (Dictionary{{"b", 2}, {"c", 3}}));
}

TEST(CollectionAdditions, SlicesAndInvertsDictionaries) {
  const Dictionary record = {{"firstName", "Ann"}, {"lastName", "Lee"}, {"nickname", "Ann"}, {"age", 42}};
  EXPECT_EQ(vtl_slice(record, Names{"age", "firstName", "other"}), (Dictionary{{"age", 42}, {"firstName", "Ann"}}));
  EXPECT_EQ(vtl_slice(record, Value(Set(Array{"age"}))), (Dictionary{{"age", 42}}));
  EXPECT_EQ(vtl_complementSlice(record, NameSet{"firstName", "nickname"}),
            (Dictionary{{"age", 42}, {"lastName", "Lee"}}));
  EXPECT_EQ(vtl_invertDico(record), (Dictionary{{"Ann", "nickname"}, {"Lee", "lastName"}}))
      << "the key visited last wins, and only texts become keys";
  // lastName and nickname have no new name, and the new name for age is a number, so firstName
  // alone comes through.
  EXPECT_EQ(vtl_remapKeys(record, Dictionary{{"firstName", "given"}, {"age", 5}}), (Dictionary{{"given", "Ann"}}));
  EXPECT_EQ(vtl_map(record, Names{"lastName", "age"}), (Array{"Lee", 42}));
  EXPECT_THROW(vtl_map(record, Names{"missing"}), Exception);
  EXPECT_EQ(allUniqueValues(record).members().size(), 3u);

  Dictionary kept = record;
  kyv_keepKeysFromCollection(kept, Names{"age"});
  EXPECT_EQ(kept, (Dictionary{{"age", 42}}));
  kyv_keepKeysFromCollection(kept, Names{});
  EXPECT_TRUE(kept.empty());
  kept = record;
  kyv_keepKeysFromCollection(kept, Value());
  EXPECT_TRUE(kept.empty()) << "no collection keeps nothing";
}

TEST(CollectionAdditions, ComparesOnKeys) {
  const Dictionary left = {{"a", 1}, {"b", "x"}, {"n", Value::null()}};
  const Dictionary right = {{"a", 1.0}, {"b", "y"}, {"n", Value::null()}};
  // Values compare by number, so 1 equals 1.0, and two nulls are equal. A key that both sides lack
  // counts as equal too, which is why "missing" and "c" do no harm.
  const struct {
    Names keys;
    bool equal;
  } cases[] = {{{}, true}, {{"a"}, true}, {{"a", "n", "missing"}, true}, {{"a", "b"}, false}, {{"c"}, true}};
  for (const auto& [keys, equal] : cases) EXPECT_EQ(isEqualToDictionary(left, right, keys), equal) << keys.size();
  EXPECT_FALSE(isEqualToDictionary(left, Dictionary{}, Names{"a"})) << "only one has the key";

  EXPECT_TRUE(kyvObjectForKey(left, "n").isAbsent());
  EXPECT_EQ(kyvObjectForKey(left, "a"), Value(1));

  // The first of equal elements stays in its place. 1.0 equals 1, so it goes as well.
  Array duplicates = {"a", "b", "a", "c", "b", 1, 1.0};
  kyv_removeDuplicates(duplicates);
  EXPECT_EQ(duplicates, (Array{"a", "b", "c", 1}));
}

}  // namespace
}  // namespace conduit
