/*
 * Pins down how Value and the kinds it can hold are ordered, stored, converted and described.
 * Table rows rely on implicit conversion to Value, so {true, 1, equal} compares a boolean with an
 * integer. The order matters beyond comparison: Set uses it to sort its members and to decide
 * which are the same. When an expectation fails, the kit's PrintTo overloads show the values
 * through their descriptions.
 */
#include <cmath>
#include <compare>
#include <limits>

#include "kit/Fixtures.h"
#include "platform/Value.h"

namespace conduit {
namespace {

using testing::ElementsAre;

// The expected result is that of left against right. The ordering is weak because equivalent
// values can still be distinguishable, as true and 1 are.
struct OrderCase {
  Value left, right;
  std::weak_ordering expected;
};

TEST(ValueTest, ComparesNumbersAcrossKindsAndNeverMixesOtherKinds) {
  constexpr auto less = std::weak_ordering::less;
  constexpr auto equal = std::weak_ordering::equivalent;
  constexpr auto greater = std::weak_ordering::greater;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  // Every pair needs a definite answer, or sorted containers would break; hence NaN equals itself
  // and stands above other numbers. The integer largest - 1 is 2^63 - 2, but its double rounds up
  // to 2^63, so the integer is less. A shorter array or byte string comes before a longer one that
  // it begins, and dictionaries compare a key before its value. Dates compare by instant: 18:00 in
  // Paris is 17:00 GMT in March.
  const OrderCase cases[] = {
      {true, 1, equal},
      {false, 0.0, equal},
      {1, 1.0, equal},
      {2, 2.5, less},
      {-2, -2.5, greater},
      {0.0, -0.0, equal},
      {largest, 0x1p63, less},  // As a double the largest integer would round up to 2^63 and seem equal.
      {largest - 1, static_cast<double>(largest - 1), less},
      {std::numeric_limits<std::int64_t>::min(), -0x1p63, equal},
      {nan, nan, equal},
      {nan, 1e308, greater},
      {"1", 1, greater},  // A text is never a number, however it reads.
      {Value(), Value::null(), less},
      {Value::null(), false, less},
      {"abc", "abd", less},
      {Bytes{1, 2}, Bytes{1, 2, 0}, less},
      {Array{Value(1), Value("a")}, Array{Value(1.0), Value("a")}, equal},
      {Array{Value(1)}, Array{Value(1), Value(2)}, less},
      {Dictionary{{"a", 1}}, Dictionary{{"a", 1.0}}, equal},
      {Dictionary{{"a", 1}}, Dictionary{{"b", 0}}, less},
      {kit::date("2026-03-03 18:00", "Europe/Paris"), kit::date("2026-03-03 17:00", "GMT"), equal},
      {kit::date("2026-03-03 18:00", "GMT"), kit::date("2026-03-03 18:00", "Europe/Paris"), greater},
      {TimeZone::floating(), TimeZone::system(), greater},
  };
  for (const auto& [left, right, expected] : cases) {
    SCOPED_TRACE(left.description() + " <=> " + right.description());
    EXPECT_EQ(left <=> right, expected);
    // Swapping the sides must mirror the result, which catches a pair of kinds handled in one
    // direction only.
    EXPECT_EQ(right <=> left, std::is_lt(expected) ? greater : std::is_gt(expected) ? less : equal);
    // Equality has to agree with the ordering, even for NaN, where == on plain doubles would say
    // false.
    EXPECT_EQ(left == right, std::is_eq(expected));
  }
}

TEST(ValueTest, SetKeepsDistinctMembersInOrder) {
  // Value(1.0) and Value(true) are equivalent, so one of them stays, and the second "b" is dropped
  // as well: five values give three members.
  Set set(Array{Value(3), Value("b"), Value(1.0), Value(true), Value("b")});
  EXPECT_THAT(set.members(), ElementsAre(Value(1), Value(3), Value("b")));
  set.insert(2.0);
  set.insert(3);
  EXPECT_THAT(set.members(), ElementsAre(Value(1), Value(2), Value(3), Value("b")));
  // The member was inserted as 2.0 and is found by the integer 2, while the text "2" is a
  // different value.
  EXPECT_TRUE(set.contains(2));
  EXPECT_FALSE(set.contains("2"));
  EXPECT_EQ(Value(NameSet{"y", "x"}), Value(Set(Array{Value("x"), Value("y")})));
}

TEST(DictionaryTest, KeepsKeysInOrderThroughSetAndRemove) {
  // A key given twice keeps its last value, so name is "Augusta".
  Dictionary record{{"name", "Ada"}, {"age", 36}, {"name", "Augusta"}};
  EXPECT_THAT(record.keys(), ElementsAre("age", "name"));
  EXPECT_EQ(record["name"], Value("Augusta"));

  record.set("city", "London");
  record.set("age", Value());  // An absent value takes the key away.
  EXPECT_THAT(record.keys(), ElementsAre("city", "name"));
  EXPECT_EQ(record.remove("city"), Value("London"));
  EXPECT_TRUE(record.remove("city").isAbsent());
  // Reading a missing key gives an absent value and must not add the key, unlike operator[] of
  // std::map; the next line checks that.
  EXPECT_TRUE(record["missing"].isAbsent());
  EXPECT_FALSE(record.contains("missing"));
  EXPECT_EQ(record.find("missing"), nullptr);

  // A missing key gets an empty array first, so the caller can append straight away.
  record.arrayAt("phones").push_back("+44 20 7946 0000");
  record.arrayAt("name").push_back(1);  // Not an array, so it becomes one.
  EXPECT_THAT(record.keys(), ElementsAre("name", "phones"));
  EXPECT_THAT(record["name"].elements(), ElementsAre(Value(1)));

  // Entries that are added win over those already there: the array under name gives way to "Ada".
  record.addEntries(Dictionary{{"name", "Ada"}, {"b", true}});
  record.removeIf([](const std::string& key, const Value&) { return key == "phones"; });
  EXPECT_EQ(record, (Dictionary{{"b", true}, {"name", "Ada"}}));
  Dictionary merged{{"b", 1}, {"d", 2}};
  // New keys fall before, between and after the existing ones; only d is in both, and it takes the
  // incoming 5.
  merged.addEntries(Dictionary{{"a", 3}, {"c", 4}, {"d", 5}, {"e", 6}});
  EXPECT_EQ(merged, (Dictionary{{"a", 3}, {"b", 1}, {"c", 4}, {"d", 5}, {"e", 6}}));
}

TEST(DictionaryTest, FromEntriesSortsAndKeepsTheLastOfEqualKeys) {
  // Going through the entries, a is 2 and then 4, c is 1, 3 and then 5, and b is left out because
  // its value is absent.
  const Dictionary dictionary =
      Dictionary::fromEntries({{"c", 1}, {"a", 2}, {"c", 3}, {"b", Value()}, {"a", 4}, {"c", 5}});
  EXPECT_EQ(dictionary, (Dictionary{{"a", 4}, {"c", 5}}));
  // Entries already in order are taken as they come, still without their absent values or earlier repeats.
  EXPECT_EQ(Dictionary::fromEntries({{"a", 1}, {"b", Value()}, {"c", 2}}), (Dictionary{{"a", 1}, {"c", 2}}));
  EXPECT_EQ(Dictionary::fromEntries({{"a", 1}, {"a", 2}, {"b", 3}}), (Dictionary{{"a", 2}, {"b", 3}}));
}

TEST(ValueTest, AssignsAPartOfItself) {
  Value outer = Dictionary{{"inner", Array{Value("kept")}}};
  // The right side lives inside the value being replaced, so the assignment must secure the new
  // content before it lets go of the old.
  outer = outer["inner"];
  EXPECT_EQ(outer, Value(Array{Value("kept")}));
  Value moved = Array{Value(Array{Value(7)})};
  // The same hazard when moving: the source is an element of the very array that the assignment
  // discards.
  moved = std::move(moved.array()->front());
  EXPECT_EQ(moved, Value(Array{Value(7)}));
}

// One value and what each lenient accessor must make of it.
struct ReadingCase {
  Value value;
  bool boolean;
  int integer;
  std::int64_t integer64;
  double real;
};

TEST(ValueTest, ReadsLeniently) {
  constexpr int intMax = std::numeric_limits<int>::max();
  constexpr int intMin = std::numeric_limits<int>::min();
  constexpr std::int64_t longMax = std::numeric_limits<std::int64_t>::max();
  // Numbers lose their fraction toward zero and stop at the limits of the integer type; NaN gives
  // 0 but counts as true. A text's integer is read up to the first character that cannot belong to
  // one, so "+1.5e3x" is 1 as an integer and 1500 as a real. Its truth follows that integer or a
  // word such as yes, so the text "0.5" is false while the number 0.25 is true. Bytes and arrays
  // read as false and zero.
  const ReadingCase cases[] = {
      {Value(), false, 0, 0, 0},
      {Value::null(), false, 0, 0, 0},
      {true, true, 1, 1, 1},
      {-7, true, -7, -7, -7},
      {2.9, true, 2, 2, 2.9},
      {0.25, true, 0, 0, 0.25},
      {1e30, true, intMax, longMax, 1e30},
      {-1e30, true, intMin, std::numeric_limits<std::int64_t>::min(), -1e30},
      {std::int64_t{5'000'000'000}, true, intMax, 5'000'000'000, 5e9},
      {std::numeric_limits<double>::quiet_NaN(), true, 0, 0, std::numeric_limits<double>::quiet_NaN()},
      {" 42abc", true, 42, 42, 42},
      {"-3", true, -3, -3, -3},
      {"+1.5e3x", true, 1, 1, 1500},
      {"0", false, 0, 0, 0},
      {"0.5", false, 0, 0, 0.5},
      {"99999999999999999999", true, intMax, longMax, 1e20},
      {"-2e999", true, -2, -2, -std::numeric_limits<double>::infinity()},
      {"1e-999", true, 1, 1, 0},
      {"yes", true, 0, 0, 0},
      {" True", true, 0, 0, 0},
      {"no", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {Bytes{1}, false, 0, 0, 0},
      {Array{Value(1)}, false, 0, 0, 0},
  };
  for (const auto& [value, boolean, integer, integer64, real] : cases) {
    SCOPED_TRACE(value.description());
    EXPECT_EQ(value.boolValue(), boolean);
    EXPECT_EQ(value.intValue(), integer);
    EXPECT_EQ(value.int64Value(), integer64);
    // NaN never equals itself, so it needs its own check; infinities pass the ordinary comparison.
    if (std::isnan(real)) {
      EXPECT_TRUE(std::isnan(value.realValue()));
    } else {
      EXPECT_DOUBLE_EQ(value.realValue(), real);
    }
  }
}

TEST(ValueTest, AccessorsOfAnotherKindAnswerNothing) {
  const Value number = 3;
  // text answers with a null pointer where textValue gives an empty string, so only the former
  // tells a value of another kind from an empty text.
  EXPECT_EQ(number.text(), nullptr);
  EXPECT_EQ(number.textValue(), "");
  EXPECT_TRUE(number.elements().empty());
  EXPECT_TRUE(number["key"].isAbsent());
  EXPECT_FALSE(number.date());
  const Value mixed = Array{Value("a"), Value(1), Value("b")};
  // The number between the two texts is skipped, not turned into text.
  EXPECT_THAT(mixed.names(), ElementsAre("a", "b"));
}

TEST(ValueTest, DescribesARecordReadably) {
  const Value record = Dictionary{
      {"First name", "Ada"},
      {"phones", Array{Value("+44 20 7946 0000"), Value(Dictionary{{"type", "work"}})}},
      {"photo", Bytes{0xde, 0xad, 0xbe, 0xef, 0x01}},
      {"note", "said \"hi\"\n"},
      {"age", 36},
      {"ratio", 0.5},
      {"flag", true},
      {"nothing", Value::null()},
      {"tags", Set(Array{Value("b"), Value("a")})},
      {"empty", Array{}},
      {"site", URL("www.example.org/a b")},
      {"born", kit::date("1815-12-10 09:30", "GMT")},
  };
  // Keys come in byte order, which puts the capital of "First name" ahead of the lowercase ones.
  // Texts with spaces or punctuation are quoted and escaped, while plain words such as Ada stand
  // bare. Bytes are shown in groups of four, and a set has braces around its parentheses.
  EXPECT_EQ(record.description(),
            "{\n"
            "    \"First name\" = Ada;\n"
            "    age = 36;\n"
            "    born = \"1815-12-10 09:30:00 +0000\";\n"
            "    empty = ();\n"
            "    flag = 1;\n"
            "    note = \"said \\\"hi\\\"\\n\";\n"
            "    nothing = <null>;\n"
            "    phones = (\n"
            "        \"+44 20 7946 0000\",\n"
            "        {\n"
            "            type = work;\n"
            "        }\n"
            "    );\n"
            "    photo = <deadbeef 01>;\n"
            "    ratio = 0.5;\n"
            "    site = \"www.example.org/a b\";\n"
            "    tags = {(\n"
            "        a,\n"
            "        b\n"
            "    )};\n"
            "}");
  EXPECT_EQ(Value().description(), "(null)");
  // Quoting belongs to texts inside a container; on its own, a text is given back as it stands.
  EXPECT_EQ(Value("a \"text\" alone").description(), "a \"text\" alone");
  EXPECT_EQ(Value(Dictionary{}).description(), "{}");
}

}  // namespace
}  // namespace conduit
