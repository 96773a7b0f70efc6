/*
 * Checks what the single formatting steps do to fields and records. The helpers of the fixture
 * turn a reference, written as in a description, into an invocation and run it at once on one
 * value, while the standard steps and the search for an owner are called directly. An absent Value
 * means that nothing is left of a field; an empty optional means that the whole record is refused
 * or that no owner was found. The helpers pass no service, so these references cannot use service
 * properties.
 */
#include "backend/synchro/records/formatting/FormattingMethods.h"
#include "backend/synchro/records/tests/FormattingFakes.h"

namespace conduit::records {
namespace {

using testing::invalidArgumentReason;
using testing::MapSnapshot;

class FormattingMethodsTest : public ::testing::Test {
 protected:
  // An absent result is handed back as it is, so a case can tell a removed field from an empty
  // text.
  Value field(const Value& reference, const Value& value) {
    return invocationFromObject(reference, FormattingRole::Field, methods, nullptr)(value);
  }
  // A step that refuses the record answers an absent Value, which becomes an empty optional here.
  std::optional<Dictionary> record(const Value& reference, const Dictionary& value) {
    const Value formatted = invocationFromObject(reference, FormattingRole::Record, methods, nullptr)(value);
    if (formatted.isAbsent()) return std::nullopt;
    return formatted.entries();
  }

  // A fixed time zone keeps the results independent of the machine that runs the tests.
  FormattingMethods methods{TimeZone::gmt()};
};

// The outer list is the sequence of steps, the inner one a single step with its argument. Without
// the outer list, the name and the argument would be read as two steps.
Value with(const char* method, Value argument) { return Array{Value(Array{method, std::move(argument)})}; }

TEST_F(FormattingMethodsTest, FieldSteps) {
  // A text that contains é has its limit changed by -2. With a maximum of 5 that leaves 3, and
  // "éabcdef" becomes "éab": é counts as one character, although it takes two bytes in UTF-8.
  const Value modifiers = Array{Value(Dictionary{{"stringModifier", "é"}, {"lengthModifier", -2}})};
  // Value() stands for an absent field, which is not the same as empty text: setIfNotSet keeps "",
  // while setStringIfNotSet replaces it. A limit of 0 removes the field instead of leaving it
  // empty. For the line feeds, a limit of 10 is used up by ab (2), a feed (4), cd (6), a feed (8)
  // and ef (10); with a limit of 1 not even one feed fits, so the field goes.
  const struct {
    Value reference, value, expected;
  } cases[] = {
      {with("mapString::", Dictionary{{"home", "H"}}), "home", "H"},
      {with("mapString::", Dictionary{{"home", "H"}}), "work", "work"},
      {with("mapString::", Dictionary{{"home", "H"}}), Value(), Value()},
      {with("maxLength::", 3), "abcdef", "abc"},
      {with("maxLength::", 0), "abcdef", Value()},
      {with("maxLength::", 8), URL("http://example.org"), URL("http://e")},
      {with("maxLength::", 30), URL("http://example.org"), URL("http://example.org")},
      {Array{Value(Array{"maxLength::modifiers:", 5, modifiers})}, "éabcdef", "éab"},
      // A line feed goes to the phone as two characters.
      {with("maxLengthForVObjectPropValue::", 10), "ab\ncd\nefghijk", "ab\ncd\nef"},
      {with("maxLengthForVObjectPropValue::", 1), "\n\n\n", Value()},
      {"ensureNotEmpty:", "", "-"},
      {"ensureNotEmpty:", Value(), "-"},
      {"ensureNotEmpty:", "a", "a"},
      {with("removeBadCharactersFromString:andKeepCharactersFromList:", "0123456789+"), "+1 (555) 12", "+155512"},
      {"replaceWhiteSpaceByHyphen:", "Jean \t Luc  Marie", "Jean-Luc-Marie"},
      {"removeWhiteSpace:", " 06 01\t02 ", "060102"},
      {"replaceWhiteSpaceByHyphen:", Value(), Value()},
      {"clearField:", "gone", Value()},
      {with("setFieldToValue::", "set"), "anything", "set"},
      {with("setIfNotSet:defaultVal:", "default"), "", ""},
      {with("setIfNotSet:defaultVal:", "default"), Value(), "default"},
      {with("setStringIfNotSet:defaultVal:", "default"), "", "default"},
      {with("setStringIfNotSet:defaultVal:", "default"), "kept", "kept"},
      {"convertPhoneNameToPhoneNumber:", "12-ABC-WXYZ", "12-222-9999"},
      {"convertPhoneNameToPhoneNumber:", "call me", "call me"},
      {"removeAllNonDigitButFirstPlus:", "+1 (555) 12p3#", "+155512p3#"},
      {"removeAllNonDigitButFirstPlusS55:", "+1 (555) 12p3#", "+1555123#"},
      {"removeAllNonDigitButFirstPlus:", "0 800+12", "080012"},
      {"removeAllNonDigitButFirstPlus:", Value(), Value()},
      {with("maxURLLength::", 8), URL("http://example.org"), URL("http://e")},
  };
  for (const auto& [reference, value, expected] : cases)
    EXPECT_EQ(field(reference, value), expected) << reference.description() << " of " << value.description();
}

TEST_F(FormattingMethodsTest, ReplacesInEveryTextButTheEntityName) {
  const Dictionary event = {{"entity", "Event"}, {"summary", "a\nb"}, {"location", "c\n"}, {"priority", 1}};
  const Value reference = with("replaceLineFeedFromStringValuesOfRecord:withString:", " / ");
  // A line feed at the very end is replaced like one in the middle, and the number in priority is
  // left alone.
  EXPECT_EQ(record(reference, event),
            (Dictionary{{"entity", "Event"}, {"summary", "a / b"}, {"location", "c / "}, {"priority", 1}}));
  // "Ev" occurs in no text of this record but the entity name, so a step that touched the name
  // would show here.
  const Value entityName = Array{Value(Array{"replaceFromStringValuesOfRecord:string:withString:", "Ev", "X"})};
  EXPECT_EQ((*record(entityName, event))["entity"], Value("Event"));
}

TEST_F(FormattingMethodsTest, StandardStepsOfContactsCleanAndRefuse) {
  // A carriage return becomes a line feed, with or without one after it, but feeds inside the text
  // stay. A field of nothing but white space is dropped, not kept as empty text.
  EXPECT_EQ(methods.standardFormatContact({{"firstName", " Ann\r\n"}, {"notes", "a\r\nb\rc"}, {"lastName", " \n"}}),
            (Dictionary{{"firstName", "Ann"}, {"notes", "a\nb\nc"}}));
  // Spaces beyond ASCII at either end go too, however plain the other end is; a letter beyond ASCII stays.
  EXPECT_EQ(methods.standardFormatContact(
                {{"firstName", "Ann\u00a0"}, {"lastName", "\u2028Quill"}, {"title", "Dr\u00e9"}, {"suffix", "Jr\t"}}),
            (Dictionary{{"firstName", "Ann"}, {"lastName", "Quill"}, {"suffix", "Jr"}, {"title", "Dr\u00e9"}}));
  // Once street and city are cleaned away the type is all that remains, and a type alone does not
  // make an address. The URL below is refused on the same ground.
  EXPECT_FALSE(methods.standardFormatStreetAddresses({{"street", "  "}, {"city", "\r\n"}, {"type", "home"}}));
  EXPECT_EQ(methods.standardFormatStreetAddresses({{"city", " Lyon "}}), (Dictionary{{"city", "Lyon"}}));
  EXPECT_FALSE(methods.standardFormatURL({{"type", "home"}}));
  EXPECT_FALSE(methods.standardFormatPhoneNumber({{"value", ""}}));
  EXPECT_TRUE(methods.standardFormatPhoneNumber({{"value", "1"}}));
  EXPECT_EQ(methods.standardFormatEMail({{"value", " ann@example.org\n"}}), (Dictionary{{"value", "ann@example.org"}}));
  EXPECT_EQ(methods.standardFormatEMail({{"value", "anné@example.org"}}), (Dictionary{{"value", "anné@example.org"}}));
  EXPECT_FALSE(methods.standardFormatEMail({{"value", " "}}));
}

TEST_F(FormattingMethodsTest, StandardStepsOfEventsAndTasksFillDefaults) {
  const CalendarDate start = kit::date("2026-03-03 18:00");
  // The dates are out of order and one comes twice: 17, 10, 17 has to come out as 10, 17.
  const Value exceptions =
      Array{kit::date("2026-03-17 18:00"), kit::date("2026-03-10 18:00"), kit::date("2026-03-17 18:00")};
  EXPECT_EQ(methods.standardFormatEvent({{"startDate", start}, {"summary", " Gym "}, {"exceptionDates", exceptions}}),
            (Dictionary{{"startDate", start},
                        {"endDate", start},
                        {"allDay", false},
                        {"classification", "public"},
                        {"summary", "Gym"},
                        {"exceptionDates", Array{kit::date("2026-03-10 18:00"), kit::date("2026-03-17 18:00")}}}));
  // The end can be filled in from the start, but nothing stands in for a missing start, so the
  // event is refused.
  EXPECT_FALSE(methods.standardFormatEvent({{"summary", "no start"}}));
  EXPECT_EQ(
      methods.standardFormatEvent({{"startDate", start}, {"exceptionDates", Array{}}})->contains("exceptionDates"),
      false);

  // Without a dueDate the flag about it has no meaning and is dropped. With one, as below, a
  // missing flag is filled in as false.
  EXPECT_EQ(methods.standardFormatTask({{"dueDateIsDateOnly", true}, {"summary", "\n"}}),
            (Dictionary{{"status", "none"}, {"classification", "public"}, {"priority", 0}}));
  EXPECT_EQ((*methods.standardFormatTask({{"dueDate", start}}))["dueDateIsDateOnly"], Value(false));
}

TEST_F(FormattingMethodsTest, FindsOwnersThroughTheSnapshotOnly) {
  // No snapshot has been set yet, and that raises an exception instead of looking like an owner
  // that was not found. This check must therefore stay ahead of _setSnapShot.
  EXPECT_EQ(invalidArgumentReason([&] { methods.mainRecordFromRelation(Array{"e1"}); }),
            "condition \"_snapShot\" failed");
  methods._setSnapShot(std::make_shared<MapSnapshot>(Records{{"e1", {{"entity", "Event"}}}}));
  EXPECT_EQ(methods.mainRecordFromRelation(Array{"e1"}), (Dictionary{{"entity", "Event"}}));
  // A relation has an owner when it is a list of exactly one identifier that the snapshot knows.
  // An unknown one, the same one twice and plain text outside a list each give none.
  EXPECT_FALSE(methods.mainRecordFromRelation(Array{"e2"}));
  EXPECT_FALSE(methods.mainRecordFromRelation(Array{"e1", "e1"}));
  EXPECT_FALSE(methods.mainRecordFromRelation("e1"));
}

TEST(FormattingMethods, CreatesOnlyTheClassesItKnows) {
  EXPECT_TRUE(FormattingMethods::create("FormattingMethods", {}, "Contact", nullptr, nullptr));
  // An unknown name gives null and raises nothing, even when it is the name of a real class on the
  // platform.
  EXPECT_FALSE(FormattingMethods::create("NSFileManager", {}, "Contact", nullptr, nullptr));
}

}  // namespace
}  // namespace conduit::records
