/*
 * Checks that a value passed through archive comes back equal from unarchive, and that unarchive
 * yields nothing for bytes archive could not have produced. One sample record, built afresh on
 * each call, feeds the round trip, the sizing, the equal-bytes and the damage tests, so a kind of
 * value added to it is covered by all four. Handwritten bytes serve for the refusals and for a
 * stored zone name that is unknown.
 */
#include <gtest/gtest.h>

#include <string>

#include "kit/Fixtures.h"
#include "platform/Archive.h"

namespace conduit {
namespace {

// Something like what a record store keeps: a record with sub-records, dates in several kinds of zone, and bytes.
Value sampleRecord() {
  // The values sit on edges: 02:30 on 29 March 2026 falls in the hour that Paris skips, the fixed
  // zone is 5 h 30 min (19800 s) ahead, and counts reaches both ends of the signed 64-bit range.
  // The lowest integer is written as a subtraction because 9223372036854775808 does not fit a long
  // long before the minus applies.
  return Dictionary{
      {ArchiveClassKey, "KYVSampleRecord"},
      {"masterId", "4F2A-9"},
      {"numbers", Array{Dictionary{{"value", "+33 1 23 45 67 89"}, {"type", "work"}}, Value::null(), Value()}},
      {"start", kit::date("2026-03-29 02:30", "Europe/Paris")},
      {"alarm", kit::date("2026-03-29 08:00", "floating")},
      {"fixed", CalendarDate(1'700'000'000, TimeZone::fixed(5 * SecondsPerHour + 1800))},
      {"zone", TimeZone::named("America/New_York").value()},
      {"floatingZone", TimeZone::floating()},
      {"photo", Bytes{0xFF, 0xD8, 0x00, 0x10}},
      {"link", URL("www.example.org/a b")},
      {"groups", Set(Array{"b", "a"})},
      {"counts", Array{0, -1, 23, 24, -25, 4294967296LL, -9223372036854775807LL - 1, 9223372036854775807LL}},
      {"priority", 0.5},
      {"done", false},
      {"empty", Dictionary{}},
  };
}

TEST(Archive, KeepsEveryKindAndEveryZone) {
  const Value record = sampleRecord();
  const std::optional<Value> back = unarchive(archive(record));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, record);
  // Dates compare by their instant alone, so the zones need a look of their own.
  for (const char* key : {"start", "alarm", "fixed"})
    EXPECT_EQ((*back)[key].date()->timeZone(), record[key].date()->timeZone()) << key;
  EXPECT_TRUE((*back)["alarm"].date()->timeZone().isFloating());
  EXPECT_EQ((*back)["floatingZone"].timeZone(), TimeZone::floating());
  EXPECT_EQ((*back)["priority"].kind(), Value::Kind::Real);
  // Index 2 holds the default Value, right after an explicit null; it must neither be dropped nor
  // turn into a null.
  EXPECT_EQ((*back)["numbers"].elements()[2].kind(), Value::Kind::Absent);
  // An empty optional never equals a value, so this also proves that an absent value is read as a
  // value and not reported as a failure.
  for (const Value& scalar : {Value(), Value::null(), Value(true), Value(""), Value(Bytes{})})
    EXPECT_EQ(unarchive(archive(scalar)), scalar) << scalar.description();
}

// The buffer is sized before it is written; a size that is off either way leaves room unused.
TEST(Archive, AllocatesItsBytesOnce) {
  const Bytes bytes = archive(Array{sampleRecord(), Value(std::string(300, 'x')), 65536, -70000, 4294967295LL});
  EXPECT_EQ(bytes.capacity(), bytes.size());
  const Bytes record = archive(*sampleRecord().dictionary());
  EXPECT_EQ(record.capacity(), record.size());
  // A bare Dictionary and a Value holding it must give the same bytes.
  EXPECT_EQ(record, archive(sampleRecord()));
}

TEST(Archive, GivesEqualBytesForEqualContents) {
  Dictionary one, other;
  // The two dictionaries get the same entries in opposite order, so the bytes may not depend on
  // the order of insertion.
  for (const char* key : {"b", "a", "c"}) one.set(key, key);
  for (const char* key : {"c", "b", "a"}) other.set(key, key);
  EXPECT_EQ(archive(one), archive(other));
  EXPECT_EQ(archive(Set(Array{3, 1, 2})), archive(Set(Array{2, 3, 1})));
  EXPECT_EQ(archive(sampleRecord()), archive(sampleRecord()));
}

// Lengths and counts have to be checked against the bytes that remain before they are used: the
// ten-byte array case claims 2^60 elements, and reserving room for them first would fail. The last
// case shows that bytes left over after a complete value are refused too.
TEST(Archive, RefusesWhatItCannotHaveWritten) {
  const struct {
    const char* why;
    Bytes bytes;
  } cases[] = {
      {"nothing", {}},
      {"a string longer than the archive", {0x7B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
      {"bytes longer than the archive", {0x5A, 0x00, 0x01, 0x00, 0x00, 'a'}},
      {"an array of 2^60 elements", {0x9B, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x01}},
      {"a map with too few entries", {0xA2, 0x61, 'a', 0x01}},
      {"a key that is no text", {0xA1, 0x01, 0x02}},
      {"a key given twice", {0xA2, 0x61, 'a', 0x01, 0x61, 'a', 0x02}},
      {"an indefinite array", {0x9F, 0x01, 0xFF}},
      {"an indefinite string", {0x7F, 0x61, 'a', 0xFF}},
      {"a half float", {0xF9, 0x3C, 0x00}},
      {"a simple value", {0xF0}},
      {"a reserved length", {0x1C}},
      {"an integer past 64 signed bits", {0x1B, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"an unknown tag", {0xC1, 0x01}},
      {"a URL that is no text", {0xD8, 0x20, 0x01}},
      {"a date without zone", {0xDA, 0x63, 0x6F, 0x6C, 0x00, 0x81, 0x01}},
      {"two items", {0x01, 0x02}},
  };
  for (const auto& [why, bytes] : cases) EXPECT_FALSE(unarchive(bytes)) << why;
}

TEST(Archive, KeepsTheWallClockOfFloatingDates) {
  kit::SystemZone system("Europe/Paris");
  // Written while 08:00 means 06:00 GMT in Paris. Had the instant been stored, Tokyo would read it
  // as 15:00; the wall clock has to stay at 08:00 and the instant has to move.
  const Bytes stored = archive(kit::date("2026-03-29 08:00", "floating"));
  system.set("Asia/Tokyo");
  const std::optional<Value> back = unarchive(stored);
  ASSERT_TRUE(back && back->date());
  EXPECT_EQ(back->date()->local(), (CivilTime{2026, 3, 29, 8, 0, 0}));
  EXPECT_TRUE(back->date()->timeZone().isFloating());
}

// An unknown zone name is the one oddity here that is not refused: the date is kept and only its
// zone is replaced.
TEST(Archive, ReadsAZoneThatNoLongerExistsAsGMT) {
  // [1 January 1970 00:00:01, "None"]: the instant stays, the state around it is not lost.
  const std::optional<Value> back =
      unarchive(Bytes{0xDA, 0x63, 0x6F, 0x6C, 0x00, 0x82, 0x01, 0x64, 'N', 'o', 'n', 'e'});
  ASSERT_TRUE(back && back->date());
  EXPECT_EQ(back->date()->timeIntervalSince1970(), 1);
  EXPECT_EQ(back->date()->timeZone(), TimeZone::gmt());
}

TEST(Archive, LimitsTheDepth) {
  // The empty array is level one and the loop adds 99, so 100 levels are accepted and the next one
  // is refused.
  Value deep = Array{};
  for (int level = 0; level < 99; ++level) deep = Array{deep};
  EXPECT_TRUE(unarchive(archive(deep)));
  EXPECT_FALSE(unarchive(archive(Array{deep})));
  // A million nested arrays: refused early, without recursion.
  EXPECT_FALSE(unarchive(Bytes(1'000'000, 0x81)));
}

// Every cut and every flipped bit of a real archive must give nothing or some value, never a crash; the address
// sanitizer watches over the rest.
TEST(Archive, SurvivesDamage) {
  const Bytes whole = archive(sampleRecord());
  // The whole length is left out, since only proper prefixes, the empty one included, must be
  // refused.
  for (std::size_t length = 0; length < whole.size(); ++length)
    EXPECT_FALSE(unarchive(ByteView(whole).first(length))) << length;
  for (std::size_t index = 0; index < whole.size(); ++index) {
    for (int bit = 0; bit < 8; ++bit) {
      // A fresh copy each time keeps the damage to a single bit. The result is ignored because a
      // flipped bit, inside a string for example, can still give a valid value.
      Bytes damaged = whole;
      damaged[index] ^= std::uint8_t(1 << bit);
      (void)unarchive(damaged);
    }
  }
}

}  // namespace
}  // namespace conduit
