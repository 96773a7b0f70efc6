/*
 * Checks how references in a description become invocations, and which are refused. A reference is
 * a method name or a list of steps, where a step with arguments is itself a list. Building and
 * running are separate: a bad reference raises while the invocation is built, and the result is
 * then called with a value, a record or a master with its part. The role decides which methods can
 * be named, and a service, when there is one, supplies the properties written with a dollar sign.
 */
#include "backend/synchro/records/GenericDataClass.h"
#include "backend/synchro/records/formatting/FormattingMethods.h"
#include "backend/synchro/records/formatting/FormattingReference.h"
#include "backend/synchro/records/tests/FormattingFakes.h"

namespace conduit::records {
namespace {

using testing::invalidArgumentReason;
using testing::PropertyService;

class FormattingReferenceTest : public ::testing::Test {
 protected:
  // Raises here for a bad reference, before any value is given.
  ValueInvocation field(const Value& reference, const HostService* service = nullptr) {
    return invocationFromObject(reference, FormattingRole::Field, methods, service);
  }

  FormattingMethods methods{TimeZone::gmt()};
  // Max serves as a number, while Yes holds text that still has to be read as a boolean.
  PropertyService service{{{"Max", 4}, {"Yes", "yes"}}};
};

TEST_F(FormattingReferenceTest, RunsANameAListAndMethodsWithArguments) {
  EXPECT_EQ(field("ensureNotEmpty:")(Value("")), Value("-"));
  // The order counts: the first step turns the blanks into empty text, and that is what the second
  // replaces with a hyphen.
  EXPECT_EQ(field(Array{"removeWhiteSpace:", "ensureNotEmpty:"})(Value(" \t ")), Value("-"));
  EXPECT_EQ(field(Array{Value(Array{"maxLength::", 3})})(Value("abcdef")), Value("abc"));
  // An empty list is a valid reference that changes nothing.
  EXPECT_EQ(field(Array{})(Value("as it was")), Value("as it was"));
  // A step that removes the value hands the absence on; the list goes on.
  EXPECT_EQ(field(Array{"clearField:", Value(Array{"setIfNotSet:defaultVal:", "x"})})(Value("y")), Value("x"));
}

TEST_F(FormattingReferenceTest, AListOfOneIsThatStepItself) {
  // The name carries the arguments too, and a list of one step is not wrapped. Two steps make a
  // sequence, which has a name of its own.
  EXPECT_EQ(field(Array{Value(Array{"maxLength::", 3})}).name(), "maxLength::(3)");
  EXPECT_THAT(field(Array{"ensureNotEmpty:", "clearField:"}).name(), ::testing::StartsWith("_catenateInvocation"));
}

TEST_F(FormattingReferenceTest, NamesOnlyTheMethodsOfTheTableInARoleThatFits) {
  // A method of the wrong role gives the same reason as one that does not exist, and too many
  // arguments the same as too few. The count is checked for a step written as a list; the priority
  // method named alone gets past it, its missing maximum reads as 0, and the check of the scale
  // then refuses it.
  const struct {
    Value reference;
    FormattingRole role;
    const char* reason;
  } cases[] = {
      {42, FormattingRole::Field, "Not implemented yet"},
      {Array{42}, FormattingRole::Field, "The object 42 does not describe a proper invocation"},
      {Array{Value(Array{})}, FormattingRole::Field, "The object () does not describe a proper invocation"},
      {"noSuchMethod:", FormattingRole::Field,
       "cannot find method signature for \"-[FormattingMethods noSuchMethod:]\""},
      // What is no formatting step stays out of reach, however it is spelt.
      {"removeFromString:characters:", FormattingRole::Field,
       "cannot find method signature for \"-[FormattingMethods removeFromString:characters:]\""},
      {"_setSnapShot:", FormattingRole::Record,
       "cannot find method signature for \"-[FormattingMethods _setSnapShot:]\""},
      {"dealloc", FormattingRole::Record, "cannot find method signature for \"-[FormattingMethods dealloc]\""},
      // A step of another role.
      {"standardFormatEvent:", FormattingRole::Field,
       "cannot find method signature for \"-[FormattingMethods standardFormatEvent:]\""},
      {Array{"ensureNotEmpty:"}, FormattingRole::Record,
       "cannot find method signature for \"-[FormattingMethods ensureNotEmpty:]\""},
      {"genericAlarmFilter:alarm:", FormattingRole::Record,
       "cannot find method signature for \"-[FormattingMethods genericAlarmFilter:alarm:]\""},
      {Array{Value(Array{"maxLength::"})}, FormattingRole::Field, "not enough argument for method maxLength::"},
      {Array{Value(Array{"maxLength::", 1, 2})}, FormattingRole::Field, "not enough argument for method maxLength::"},
      // A priority scale of one step would divide by zero.
      {Array{Value(Array{"mapPriorityLikeNolt:withPriorityMax:noPriorityValue:", 1, 0})}, FormattingRole::Field,
       "a priority scale needs a maximum of 2 or more, not 1"},
      {"mapPriorityLikeNolt:withPriorityMax:noPriorityValue:", FormattingRole::Field,
       "a priority scale needs a maximum of 2 or more, not 0"},
      {Array{Value(Array{"maxFirstNameAndLastName:length:firstNameFirst:", 0, true})}, FormattingRole::Record,
       "names cannot share a length of 0"},
  };
  // The bindings are captured by initializers because not every compiler lets a lambda capture
  // structured bindings directly. The invocation is built and not run, so the reason has to come
  // from building.
  for (const auto& [reference, role, reason] : cases)
    EXPECT_EQ(invalidArgumentReason([&, &reference = reference, role = role] {
                invocationFromObject(reference, role, methods, &service);
              }),
              reason)
        << reference.description();
}

TEST_F(FormattingReferenceTest, StandardStepsServeAlsoAsRecordSteps) {
  const Dictionary event = {{"entity", "Event"}, {"startDate", kit::date("2026-03-03 18:00")}};
  const Value formatted = invocationFromObject("standardFormatEvent:", FormattingRole::Record, methods, nullptr)(event);
  // The event had no end, so finding its start here shows that the standard step really ran in the
  // record role.
  EXPECT_EQ(formatted["endDate"], Value(kit::date("2026-03-03 18:00")));
  // An absent value passes through as absent and is not taken for an event without a start.
  EXPECT_EQ(invocationForSelector(methods, "standardFormatEvent:", FormattingRole::Standard)(Value()).isAbsent(), true);
  // The reverse does not hold: a record step cannot be named as a standard one. Whatever it raises
  // is accepted, as the text is not compared.
  EXPECT_NE(invalidArgumentReason(
                [&] { invocationForSelector(methods, "putCompanyInFirstName:", FormattingRole::Standard); }),
            "nothing raised");
}

TEST_F(FormattingReferenceTest, ReadsServicePropertiesForNumbersAndTruthButPassesObjectsAsWritten) {
  kit::CapturedLog log;
  // The maximum is a number, so $Max is looked up and its 4 leaves "abcd". The argument of
  // setFieldToValue:: is an object and keeps its text, dollar sign included.
  EXPECT_EQ(field(Array{Value(Array{"maxLength::", "$Max"})}, &service)(Value("abcdef")), Value("abcd"));
  EXPECT_EQ(field(Array{Value(Array{"setFieldToValue::", "$Max"})}, &service)(Value("x")), Value("$Max"));
  // A property the service lacks stays as written, whose integer reading is 0: nothing is left of the value.
  EXPECT_TRUE(field(Array{Value(Array{"maxLength::", "$Missing"})}, &service)(Value("abcdef")).isAbsent());
  EXPECT_THAT(log.lines(), ::testing::Contains(::testing::HasSubstr("the ivar Missing is not defined")));
  // Without a service, as when the description was read back from the client, nothing is looked up.
  EXPECT_TRUE(field(Array{Value(Array{"maxLength::", "$Max"})})(Value("abcdef")).isAbsent());
}

TEST_F(FormattingReferenceTest, ReadsBooleansAsPropertyListsDo) {
  const Dictionary contact = {{"entity", "Contact"}, {"lastName", "Li"}, {"companyName", "Acme"}};
  // Blanks ahead of the text are skipped, and a first letter Y or t or the digit 9 reads as true.
  // The texts no, 0, -1 and x read as false, as do empty text and null.
  const struct {
    Value argument;
    bool clears;
  } cases[] = {{true, true},   {1, true},      {"Yes", true}, {" t", true},          {"9 lives", true},
               {"$Yes", true}, {false, false}, {0, false},    {"no", false},         {"0", false},
               {"-1", false},  {"", false},    {"x", false},  {Value::null(), false}};
  for (const auto& [argument, clears] : cases) {
    // The boolean shows in its effect: companyName disappears when the argument reads as true. The
    // service is passed so that $Yes can be looked up.
    const Value reference = Array{Value(Array{"putCompanyInFirstName:clearItAfter:", argument})};
    const Value formatted = invocationFromObject(reference, FormattingRole::Record, methods, &service)(Value(contact));
    EXPECT_EQ(formatted["companyName"].isAbsent(), clears) << argument.description();
  }
}

TEST_F(FormattingReferenceTest, PreFiltersRunAloneOrAsAListThatStopsAtTheFirstRefusal) {
  GenericDataClass task;
  // The status stands in the original record and not in the main attributes, so the refusal below
  // has to be drawn from the original.
  task.setOriginalRecord({{"entity", "Task"}, {"status", "completed"}});
  task.setMainAttributes({{"entity", "Task"}});
  const Dictionary alarm = {{"entity", "AudioAlarm"}, {"triggerduration", -60}};

  // Named alone, the filter keeps its own name and lets this alarm through unchanged.
  const SubRecordInvocation alone = preFilteringInvocation("genericAlarmFilter:alarm:", methods);
  EXPECT_EQ(alone.name(), "genericAlarmFilter:alarm:");
  EXPECT_EQ(alone(task, alarm), alarm);
  // The first filter accepts the alarm, as seen above, so the empty answer comes from the second.
  // Unlike a field list, a list of one filter stays wrapped, as the name checked below shows.
  const SubRecordInvocation list =
      preFilteringInvocation(Array{"genericAlarmFilter:alarm:", "dropAlarmIfTaskCompleted:alarm:"}, methods);
  EXPECT_FALSE(list(task, alarm));
  EXPECT_THAT(preFilteringInvocation(Array{"genericAlarmFilter:alarm:"}, methods).name(),
              ::testing::StartsWith("onObject:subRecord:doInvocations:"));

  // A number as reference has a reason of its own here, not the "Not implemented yet" of the other
  // roles.
  const struct {
    Value reference;
    const char* reason;
  } cases[] = {
      {42, "what is it: 42"},
      {Array{42}, "The object 42 does not describe a proper invocation"},
      {Array{"ensureNotEmpty:"}, "cannot find method signature for \"-[FormattingMethods ensureNotEmpty:]\""},
  };
  for (const auto& [reference, reason] : cases)
    EXPECT_EQ(invalidArgumentReason([&, &reference = reference] { preFilteringInvocation(reference, methods); }),
              reason)
        << reference.description();
}

TEST_F(FormattingReferenceTest, GlobalStepsAreNamedAlone) {
  GenericDataClass contact;
  contact.setOriginalRecord({{"entity", "Contact"}});
  contact.setMainAttributes({{"entity", "Contact"}});
  // Six addresses are one more than the step leaves, so exactly one has to go.
  for (const char* id : {"e1", "e2", "e3", "e4", "e5", "e6"})
    contact.addValue({{"entity", "EmailAddress"}, {"value", id}}, "emailAddresses", std::string(":") + id, id);
  // A global step changes the object in place, so the result is read from the contact afterwards.
  globalInvocation("formatContactNokiaSeries40SecondEd:", methods)(contact);
  EXPECT_EQ(contact.numberOfItemForMultiKey("emailAddresses"), 5u);

  EXPECT_EQ(invalidArgumentReason([&] { globalInvocation("putCompanyInFirstName:", methods); }),
            "cannot find method signature for \"-[FormattingMethods putCompanyInFirstName:]\"");
  // Even a list of one valid name is refused, because a global step takes no sequence.
  EXPECT_THAT(invalidArgumentReason([&] { globalInvocation(Array{"formatContactNokiaSeries40SecondEd:"}, methods); }),
              ::testing::EndsWith("does not describe a proper invocation"));
}

}  // namespace
}  // namespace conduit::records
