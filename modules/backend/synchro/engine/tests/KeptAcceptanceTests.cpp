#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <memory>
#include <optional>

#include "backend/synchro/engine/KeptAcceptance.h"
#include "host/corlane/Corlane.h"
#include "kit/Fixtures.h"
#include "platform/Names.h"

namespace conduit::engine {
namespace {

const Names Entities = {"Contact", "PhoneNumber"};
using Suffixes = NameMap<std::string>;

// An engine with a contact of one number on the computer, and a phone that was offered both and took them under
// "Contacts:1", in a session that never became durable.
class KeptAcceptanceTest : public testing::Test {
 protected:
  void SetUp() override { makeEngine(); }

  void makeEngine() {
    engine.reset();
    folder.emplace();
    Error error;
    engine = corlane::CorlaneManager::open(*folder / "engine.db", error);
    const Dictionary entities{{"Contact", Names{"entity", "firstName", "phoneNumbers"}},
                              {"PhoneNumber", Names{"entity", "type", "value", "contact"}}};
    corlane::CorlaneClient* other = engine->registerClient("other", "Other", entities, error);
    phone = engine->registerClient("phone", "Phone", entities, error);
    ASSERT_FALSE(error) << error.description();

    auto session = other->beginSession(Entities);
    session->pushChangesFromRecord(contact("o1n"), "o1");
    session->pushChangesFromRecord(number("o1"), "o1n");
    ASSERT_TRUE(mingle(*session).empty());
    session->clientCommittedAcceptedChanges();
    session->finishSyncing();

    auto lost = phone->beginSession(Entities);
    for (const TavoxChange& change : mingle(*lost))
      (change.record["entity"] == Value("Contact") ? contactName : numberName) = change.recordIdentifier;
    lost->cancelSyncing();
    ASSERT_FALSE(contactName.empty() || numberName.empty());
  }

  static Dictionary contact(const std::string& numberName) {
    return {{"entity", "Contact"}, {"firstName", "Ann"}, {"phoneNumbers", Names{numberName}}};
  }
  static Dictionary number(const std::string& contactName) {
    return {
        {"entity", "PhoneNumber"}, {"type", "mobile"}, {"value", "+33 6 01 02 03 04"}, {"contact", Names{contactName}}};
  }

  // Every change the session offers.
  static std::vector<TavoxChange> mingle(TavoxSession& session) {
    std::promise<bool> done;
    session.prepareToPullChangesInBackgroundForEntityNames(
        Entities, [&](TavoxClient&, TavoxSession* prepared) { done.set_value(prepared != nullptr); });
    EXPECT_TRUE(done.get_future().get());
    std::vector<TavoxChange> changes;
    auto enumerator = session.changeEnumeratorForEntityNames(Entities);
    while (std::optional<TavoxChange> change = enumerator->nextChange()) changes.push_back(*change);
    return changes;
  }

  // As earlier versions kept the acceptance: each record whole, by the engine's names, with its name on the phone.
  Value whole() const {
    return Dictionary{
        {Key, Dictionary{{contactName, Dictionary{{"record", contact(numberName)}, {"name", Key}}},
                         {numberName, Dictionary{{"record", number(contactName)}, {"name", NumberKey}}}}}};
  }
  // As the version before kept them: one value, an array of batches of acceptances by their names.
  Value oneValue() const {
    return Array{
        Value(Dictionary{{Key, Dictionary{{"suffixes", Dictionary{{contactName, ""}, {numberName, NumberSuffix}}}}}})};
  }
  // What the record store holds for them: the value under the manager's key, and the parts.
  struct Stored {
    Value value;
    std::vector<Value> parts;
  };
  static Stored stored(NameMap<KeptAcceptance> kept) {
    Stored stored;
    stored.value = KeptAcceptance::store(std::move(kept), [&](int index, Value part) {
      EXPECT_EQ(index, static_cast<int>(stored.parts.size())) << "the parts come in order";
      stored.parts.push_back(std::move(part));
    });
    return stored;
  }
  static NameMap<KeptAcceptance> read(Stored stored) {
    EXPECT_EQ(KeptAcceptance::partsOf(stored.value), static_cast<int>(stored.parts.size()));
    return KeptAcceptance::read(std::move(stored.value), [&](int index) { return stored.parts.at(index); });
  }
  // A value of an earlier form, which has no parts.
  static NameMap<KeptAcceptance> read(Value value) { return read(Stored{std::move(value), {}}); }
  Stored names() const {
    return stored({{Key, KeptAcceptance(Suffixes{{contactName, ""}, {numberName, NumberSuffix}})}});
  }
  // What the record store holds for the key, as the engine's records by their names on the phone.
  static Records held() { return {{Key, contact(NumberKey)}, {NumberKey, number(Key)}}; }

  static constexpr char Key[] = "Contacts:1";
  static constexpr char NumberSuffix[] = ":PhoneNumber:mobile";
  static constexpr char NumberKey[] = "Contacts:1:PhoneNumber:mobile";
  std::optional<kit::TemporaryFolder> folder;
  std::unique_ptr<corlane::CorlaneManager> engine;
  corlane::CorlaneClient* phone = nullptr;
  std::string contactName, numberName;
};

// Told again, in the stored form of now or of earlier versions, the acceptance leaves the engine knowing that the
// phone holds both records under its names, as it last had them: nothing is offered again, and an unchanged push
// changes nothing.
TEST_F(KeptAcceptanceTest, ToldAgainTheEngineHoldsWhatThePhoneHolds) {
  enum Form { Parts, OneValue, Whole };
  const struct {
    const char* name;
    Form form;
  } cases[] = {{"names, in parts", Parts},
               {"names in one value, as the version before kept them", OneValue},
               {"whole, as earlier versions kept them", Whole}};
  for (const auto& [name, form] : cases) {
    SCOPED_TRACE(name);
    makeEngine();
    const bool isWhole = form == Whole;
    NameMap<KeptAcceptance> kept = form == Parts ? read(names()) : read(form == Whole ? whole() : oneValue());
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(kept.at(Key).renaming(Key), (NameMap<std::string>{{contactName, Key}, {numberName, NumberKey}}));

    auto session = phone->beginSession(Entities);
    bool asked = false;
    KeptAcceptance::replay(kept, {Key}, *session, [&](std::string_view) {
      asked = true;
      return held();
    });
    EXPECT_EQ(asked, !isWhole) << "the record store is read only for names";
    // The phone's first sync that reaches its end sends all it holds.
    session->pushChangesFromRecord(contact(NumberKey), Key);
    session->pushChangesFromRecord(number(Key), NumberKey);
    EXPECT_TRUE(mingle(*session).empty());
    session->clientCommittedAcceptedChanges();
    session->finishSyncing();

    auto next = phone->beginSession(Entities);
    EXPECT_TRUE(next->clientInfoForRecordWithIdentifier(Key).isPresent());
    EXPECT_TRUE(mingle(*next).empty());
    next->cancelSyncing();
  }
}

// Once told again, an acceptance keeps the records it told: the record store may take a change from the phone
// before the engine confirms. It goes back to the store with its sync's batch, and batches keep their order.
TEST_F(KeptAcceptanceTest, StoredInBatchesAndWithTheRecordsOnceToldAgain) {
  NameMap<KeptAcceptance> kept = read(stored(
      {{"Contacts:2", KeptAcceptance(Suffixes{{"x", ""}})}, {Key, KeptAcceptance(Suffixes{{contactName, ""}})}}));
  auto session = phone->beginSession(Entities);
  KeptAcceptance::replay(kept, {Key}, *session, [](std::string_view) { return held(); });
  session->cancelSyncing();
  kept.insert_or_assign("Contacts:3", KeptAcceptance(Suffixes{{"y", ""}}));

  Stored parts = stored(std::move(kept));
  ASSERT_EQ(parts.parts.size(), 2U) << "the batch read, then this sync's";
  EXPECT_EQ(parts.parts[0]["acceptances"].entries().keys(), (Names{Key, "Contacts:2"}));
  EXPECT_EQ(parts.parts[1]["acceptances"].entries().keys(), (Names{"Contacts:3"}));
  kept = read(parts);
  EXPECT_LT(kept.at(Key).batch(), kept.at("Contacts:3").batch());
  bool asked = false;
  auto again = phone->beginSession(Entities);
  KeptAcceptance::replay(kept, {Key}, *again, [&](std::string_view) {
    asked = true;
    return Records{};
  });
  again->cancelSyncing();
  EXPECT_FALSE(asked) << "told from the records kept";
}

// The names come back as they went in, whatever their length, both from memory and from the record store.
TEST_F(KeptAcceptanceTest, KeepsNamesOfEveryLength) {
  const std::string longName(300, 'n');
  const Suffixes suffixes{{"", ""}, {longName, std::string(130, 's')}, {"m", ":PhoneNumber:mobile"}};
  NameMap<std::string> renaming;
  for (const auto& [identifier, suffix] : suffixes) renaming.emplace(identifier, "Contacts:9" + suffix);
  const KeptAcceptance acceptance(suffixes);
  EXPECT_EQ(acceptance.renaming("Contacts:9"), renaming);
  const NameMap<KeptAcceptance> kept = read(stored({{"Contacts:9", acceptance}}));
  EXPECT_EQ(kept.at("Contacts:9").renaming("Contacts:9"), renaming);
}

// The acceptances of a large sync go in several parts. Each part holds one batch, the batches keep their order across
// the parts, and a part that cannot be read costs only its own acceptances.
TEST_F(KeptAcceptanceTest, ManyAcceptancesGoInPartsThatKeepTheirBatches) {
  constexpr int Earlier = 2500, Now = 1200;
  const auto keyOf = [](int i) { return "Contacts:" + std::to_string(i); };
  NameMap<KeptAcceptance> kept;
  for (int i = 0; i < Earlier; ++i) kept.emplace(keyOf(i), KeptAcceptance(Suffixes{{"e" + std::to_string(i), ""}}));
  kept = read(stored(std::move(kept)));
  for (int i = Earlier; i < Earlier + Now; ++i)
    kept.emplace(keyOf(i), KeptAcceptance(Suffixes{{"n" + std::to_string(i), ""}}));

  Stored parts = stored(std::move(kept));
  ASSERT_GT(parts.parts.size(), 2U);
  std::size_t held = 0;
  for (const Value& part : parts.parts) {
    const Names keys = part["acceptances"].entries().keys();
    held += keys.size();
    const int batch = part["batch"].intValue();
    for (const std::string& key : keys) EXPECT_EQ(batch, std::stoi(key.substr(9)) < Earlier ? 0 : 1) << key;
  }
  EXPECT_EQ(held, std::size_t{Earlier + Now}) << "each acceptance once";

  kept = read(parts);
  ASSERT_EQ(kept.size(), std::size_t{Earlier + Now});
  EXPECT_EQ(kept.at(keyOf(0)).batch(), kept.at(keyOf(Earlier - 1)).batch());
  EXPECT_LT(kept.at(keyOf(Earlier - 1)).batch(), kept.at(keyOf(Earlier)).batch());
  EXPECT_EQ(kept.at(keyOf(Earlier + Now - 1)).renaming(keyOf(Earlier + Now - 1)),
            (NameMap<std::string>{{"n" + std::to_string(Earlier + Now - 1), keyOf(Earlier + Now - 1)}}));

  // A count of parts that says more than are there asks for one more, and no further.
  int asked = 0;
  const Value tooMany(std::numeric_limits<int>::max());
  EXPECT_EQ(KeptAcceptance::read(tooMany,
                                 [&](int index) {
                                   ++asked;
                                   return index < static_cast<int>(parts.parts.size()) ? parts.parts[index] : Value();
                                 })
                .size(),
            std::size_t{Earlier + Now});
  EXPECT_EQ(asked, static_cast<int>(parts.parts.size()) + 1);

  const std::size_t lost = parts.parts[0]["acceptances"].entries().size();
  parts.parts[0] = "damaged";
  EXPECT_EQ(read(parts).size(), Earlier + Now - lost);
}

// An acceptance of names only is stored as its block of names; one that is damaged tells nothing and is dropped,
// never read past its end.
TEST_F(KeptAcceptanceTest, ADamagedBlockOfNamesIsDropped) {
  Stored parts = stored({{Key, KeptAcceptance(Suffixes{{"m", ":PhoneNumber:mobile"}, {"n", ""}})}});
  ASSERT_EQ(parts.parts.size(), 1U);
  const Bytes* block = parts.parts[0]["acceptances"][Key].bytes();
  ASSERT_TRUE(block);
  const std::string sound(asChars(*block));
  const std::pair<const char*, std::string> damages[] = {
      {"cut in a name", sound.substr(0, sound.size() - 1)},
      {"cut after a length", sound.substr(0, 1)},
      {"a length past the end", std::string("\x05"
                                            "ab")},
      {"a length that never ends", std::string(6, '\x80')},
      {"a name without suffix", std::string("\x01"
                                            "m")},
      {"empty", std::string()},
  };
  EXPECT_EQ(read(parts).at(Key).renaming(Key),
            (NameMap<std::string>{{"m", "Contacts:1:PhoneNumber:mobile"}, {"n", Key}}));
  for (const auto& [damage, text] : damages) {
    SCOPED_TRACE(damage);
    Stored damaged = parts;
    const ByteView bytes = asBytes(text);
    Dictionary acceptances = damaged.parts[0]["acceptances"].entries();
    acceptances.set(Key, Bytes(bytes.begin(), bytes.end()));
    damaged.parts[0] = Dictionary{{"batch", 0}, {"acceptances", acceptances}};
    EXPECT_TRUE(read(damaged).empty());
  }
}

// What earlier versions stored holds no batches: each acceptance stands alone. What tells nothing is dropped.
TEST_F(KeptAcceptanceTest, EarlierAcceptancesAreBatchesOfTheirOwn) {
  Dictionary stored = whole().entries();
  stored.set("Contacts:2", Dictionary{{"x", Dictionary{{"record", Dictionary{}}, {"name", "Contacts:2"}}}});
  stored.set("Contacts:3", "not an acceptance");
  stored.set("Contacts:4", Dictionary{{"x", Dictionary{{"record", Dictionary{}}}}});
  const NameMap<KeptAcceptance> kept = read(Value(stored));
  ASSERT_EQ(keysOf(kept), (Names{Key, "Contacts:2"}));
  EXPECT_NE(kept.at(Key).batch(), kept.at("Contacts:2").batch());
}

}  // namespace
}  // namespace conduit::engine
