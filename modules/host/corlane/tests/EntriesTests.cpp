#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/corlane/Entries.h"

namespace conduit::corlane::test {
namespace {

// Identifiers short, as long as fits in place, one past that and far past it, among enough others that the index
// grows many times and the entries fill many blocks: each is found again, under its own identifier, where it was
// made, and those never added are not found.
TEST(IdentifierMap, KeepsEveryEntryWhereItWasMadeAsItGrows) {
  std::vector<std::string> keys = {"", "a", std::string(39, 'x'), std::string(40, 'y'), std::string(300, 'z')};
  for (int index = 0; index < 5000; ++index) keys.push_back("0194c5d2-7a1b-7c3d-8e4f-" + std::to_string(index));
  IdentifierMap<int> map;
  std::vector<const IdentifierMap<int>::Entry*> made;
  for (std::size_t index = 0; index < keys.size(); ++index)
    made.push_back(&map.add(keys[index], static_cast<int>(index)));

  ASSERT_EQ(map.size(), keys.size());
  for (std::size_t index = 0; index < keys.size(); ++index) {
    const IdentifierMap<int>::Entry* found = map.findEntry(keys[index]);
    ASSERT_EQ(found, made[index]) << keys[index];
    EXPECT_EQ(found->key.view(), keys[index]);
    EXPECT_EQ(found->value, static_cast<int>(index));
  }
  for (const std::string& missing : {std::string(41, 'y'), std::string(39, 'y'), std::string("b")})
    EXPECT_FALSE(map.contains(missing)) << missing;
  EXPECT_EQ(&map.tryEmplace(keys[3], 7), made[3]);  // Found, not made again.
  EXPECT_EQ(made[3]->value, 3);

  std::size_t listed = 0;
  for (const auto& [key, value] : map) {
    EXPECT_EQ(key.view(), keys[static_cast<std::size_t>(value)]);
    ++listed;
  }
  EXPECT_EQ(listed, keys.size());
  map.clear();
  EXPECT_FALSE(map.contains(keys[0]));
  EXPECT_TRUE(map.begin() == map.end());
}

TEST(IdentifierMap, IdentifiersCopyAndMoveTheirText) {
  for (const std::string& text : {std::string("short"), std::string(64, 'q')}) {
    Identifier original(text);
    Identifier copy = original;
    Identifier moved = std::move(original);
    EXPECT_EQ(copy.view(), text);
    EXPECT_EQ(moved.view(), text);
    copy = Identifier("other");
    EXPECT_EQ(copy.view(), "other");
    EXPECT_EQ(moved.view(), text);
  }
}

struct Named {
  std::string name;
};
struct NameOf {
  std::string_view operator()(const Named& entry) const { return entry.name; }
};

// Names taken, given up and taken again many times over, as a sync renames records: each name finds the entry that
// holds it now, and none that gave it up, through the rebuilds that clear the slots of those that left.
TEST(IndexByText, FindsEachEntryByTheTextItHoldsNow) {
  IdentifierMap<Named> entries;
  IndexByText<Named, NameOf> index(entries);
  constexpr std::uint32_t Count = 3000;
  for (std::uint32_t record = 0; record < Count; ++record) {
    entries.add("record " + std::to_string(record), Named{"name " + std::to_string(record)});
    index.insert(record);
  }
  for (int round = 0; round < 3; ++round)
    for (std::uint32_t record = 0; record < Count; record += 2) {
      Named& entry = entries.at(record).value;
      index.erase(entry.name);
      entry.name = "round " + std::to_string(round) + " " + std::to_string(record);
      index.insert(record);
    }
  for (std::uint32_t record = 0; record < Count; ++record) {
    const std::string name = (record % 2 ? "name " : "round 2 ") + std::to_string(record);
    const auto* found = index.find(name);
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(found->key.view(), "record " + std::to_string(record));
  }
  EXPECT_FALSE(index.find("name 0"));
  EXPECT_FALSE(index.find("round 1 0"));

  // A text taken by another lists that one alone.
  index.erase("name 1");
  entries.at(1).value.name = "round 2 0";
  index.insert(1);
  EXPECT_EQ(index.find("round 2 0")->key.view(), "record 1");
  index.erase("round 2 0");
  EXPECT_FALSE(index.find("round 2 0"));
  index.clear();
  EXPECT_FALSE(index.find("name 3"));
}

}  // namespace
}  // namespace conduit::corlane::test
