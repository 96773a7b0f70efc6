/*
 * Ties the method names a phone description may use to the code that runs them, through one
 * constant array sorted by name and searched by halves. Small adapters bring the differing
 * signatures of the formatting methods to the three call shapes of an entry: value, sub-record and
 * global. Record steps share one adapter that takes the dictionary out of the value, so a record
 * refused earlier is never handed to a later step. The calls index their arguments without testing
 * the count, so a caller must first match the arguments to the entry's letters and run its check
 * where it has one.
 */
#include "backend/synchro/records/formatting/FormattingTable.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/Exception.h"

namespace conduit::records {
namespace {

using Methods = const FormattingMethods&;
using Arguments = const Array&;
using Entry = FormattingMethodEntry;
// Short forms for the role column of the table, kept to this file by the unnamed namespace.
constexpr FormattingRole Field = FormattingRole::Field;
constexpr FormattingRole Record = FormattingRole::Record;
constexpr FormattingRole Standard = FormattingRole::Standard;
constexpr FormattingRole PreFilter = FormattingRole::PreFilter;
constexpr FormattingRole Global = FormattingRole::Global;

// A record step gets its record out of the value; anything else (an earlier step refused the record) stays refused.
// The record moves through the steps: every record of a phone's full send passes here, more than once.
template <class Step>
Value onRecord(Value&& subject, Step step) {
  Dictionary* record = subject.dictionary();
  // The step is not run at all here. In a list of three record steps whose first refuses, the
  // other two pass the absent value along and the result is still a refusal.
  if (!record) return {};
  // The dictionary is moved out, so the subject must not be read after this line. Value has to be
  // constructible from whatever the step answers, such as the std::optional<Dictionary> of the
  // standard steps.
  return Value(step(std::move(*record)));
}

// The steps that take no further argument.
template <auto Step>
Value fieldStep(Methods methods, Value&& subject, Arguments) {
  // The method is a template argument, not a captured variable, so each instance is an ordinary
  // function whose address fits the table's plain function pointer. A capturing closure would not
  // convert to one.
  return (methods.*Step)(subject);
}

// The record counterpart of fieldStep. The inner lambda may capture by reference because onRecord
// calls it before returning and keeps nothing of it.
template <auto Step>
Value recordStep(Methods methods, Value&& subject, Arguments) {
  return onRecord(std::move(subject), [&](Dictionary record) { return (methods.*Step)(std::move(record)); });
}

// The phone object comes in as const: a pre-filter can consult it to judge the sub-record but
// cannot change it. An empty optional goes back as it is and refuses the sub-record.
template <auto Step>
std::optional<Dictionary> preFilterStep(Methods methods, const GenericDataClass& object, Dictionary subRecord) {
  return (methods.*Step)(object, std::move(subRecord));
}

// Looks at the first further argument alone: a maximum of 1 raises, 2 passes. The second argument,
// the value for no priority, may be any integer. Reads arguments[0] directly, so the count must
// have been matched before.
void checkPriorityScale(Arguments arguments) {
  if (arguments[0].intValue() < 2)
    raiseInvalidArgument("a priority scale needs a maximum of 2 or more, not %d", arguments[0].intValue());
}

// Serves both maxFirstNameAndLastName entries, whose length is the first argument in each. A
// length of 0 or below raises; 1 is the smallest accepted.
void checkNameLength(Arguments arguments) {
  if (arguments[0].intValue() < 1) raiseInvalidArgument("names cannot share a length of %d", arguments[0].intValue());
}

// Sorted by name, which formattingMethodNamed relies on.
constexpr Entry Table[] = {
    {"clearField:", Field, "", fieldStep<&FormattingMethods::clearField>},
    {"convertPhoneNameToPhoneNumber:", Field, "",
     [](Methods, Value&& v, Arguments) {
       // The method wants the text itself, not a Value. A value that holds no text, an absent one
       // included, comes back unchanged.
       return v.text() ? Value(FormattingMethods::convertPhoneNameToPhoneNumber(*v.text())) : v;
     }},
    {"convertRecurrenceLimitToCount:", Record, "", recordStep<&FormattingMethods::convertRecurrenceLimitToCount>},
    {"convertRecurrenceLimitToDate:", Record, "", recordStep<&FormattingMethods::convertRecurrenceLimitToDate>},
    {"convertRecurrenceLimitToLastOcurrenceDate:", Record, "",
     recordStep<&FormattingMethods::convertRecurrenceLimitToLastOcurrenceDate>},
    {"dropAlarmIfTaskCompleted:alarm:", PreFilter, "", nullptr,
     preFilterStep<&FormattingMethods::dropAlarmIfTaskCompleted>},
    {"dropAlarmInThePast:alarm:", PreFilter, "", nullptr, preFilterStep<&FormattingMethods::dropAlarmInThePast>},
    {"ensureNotEmpty:", Field, "", fieldStep<&FormattingMethods::ensureNotEmpty>},
    {"fixAlarmTimeIfDateOnlyDueDate:", Record, "", recordStep<&FormattingMethods::fixAlarmTimeIfDateOnlyDueDate>},
    {"formatContactNokiaSeries40:withMaxDetails:streetAdrIsADetail:", Global, "ob", nullptr, nullptr,
     [](Methods m, GenericDataClass& o, Arguments a) { m.formatContactNokiaSeries40(o, a[0], a[1].boolValue()); }},
    {"formatContactNokiaSeries40SecondEd:", Global, "", nullptr, nullptr,
     [](Methods m, GenericDataClass& o, Arguments) { m.formatContactNokiaSeries40SecondEd(o); }},
    {"formatContactSonyEricsson:clearCompanyName:removeSemiColon:", Record, "bb",
     [](Methods m, Value&& v, Arguments a) {
       // The first colon of a name stands for the record and has no letter. This name has three
       // colons, so its two letters "bb" describe a[0] and a[1]. A new argument needs a colon, a
       // letter and a read at the same position.
       return onRecord(std::move(v), [&](Dictionary r) {
         return m.formatContactSonyEricsson(std::move(r), a[0].boolValue(), a[1].boolValue());
       });
     }},
    {"formatRecurrenceSortByDayDays:", Record, "",
     [](Methods, Value&& v, Arguments) {
       // A static method, so the methods object goes unused. standardFormatRecurrence: ends in the
       // same call, but under the Standard role.
       return onRecord(std::move(v),
                       [&](Dictionary r) { return FormattingMethods::formatRecurrenceSortByDayDays(std::move(r)); });
     }},
    {"genericAlarmFilter:alarm:", PreFilter, "", nullptr, preFilterStep<&FormattingMethods::genericAlarmFilter>},
    {"genericAlarmFilterWithNoAlarmOnEventOrAfter:alarm:", PreFilter, "", nullptr,
     preFilterStep<&FormattingMethods::genericAlarmFilterWithNoAlarmOnEventOrAfter>},
    {"mapPriorityLikeNolt:withPriorityMax:noPriorityValue:", Field, "ii",
     [](Methods m, Value&& v, Arguments a) { return m.mapPriorityLikeNolt(v, a[0].intValue(), a[1].intValue()); },
     nullptr, nullptr, checkPriorityScale},
    {"mapString::", Field, "o", [](Methods m, Value&& v, Arguments a) { return m.mapString(v, a[0]); }},
    {"maxFirstNameAndLastName:length:firstNameFirst:", Record, "ib",
     [](Methods m, Value&& v, Arguments a) {
       // The a[0] read here is the one checkNameLength tests. An argument put in front of the
       // length would have to move both.
       return onRecord(std::move(v), [&](Dictionary r) {
         return m.maxFirstNameAndLastName(std::move(r), a[0].intValue(), a[1].boolValue());
       });
     },
     nullptr, nullptr, checkNameLength},
    {"maxFirstNameAndLastName:length:firstNameFirst:needsLFCount2X:", Record, "ibb",
     [](Methods m, Value&& v, Arguments a) {
       // The third flag selects the longer overload. The name merely begins like the one before
       // it; since a lookup compares whole names, both can stand side by side.
       return onRecord(std::move(v), [&](Dictionary r) {
         return m.maxFirstNameAndLastName(std::move(r), a[0].intValue(), a[1].boolValue(), a[2].boolValue());
       });
     },
     nullptr, nullptr, checkNameLength},
    {"maxLength::", Field, "i", [](Methods m, Value&& v, Arguments a) { return m.maxLength(v, a[0].intValue()); }},
    {"maxLength::modifiers:", Field, "io",
     [](Methods m, Value&& v, Arguments a) { return m.maxLength(v, a[0].intValue(), a[1]); }},
    {"maxLengthForVObjectPropValue::", Field, "i",
     [](Methods m, Value&& v, Arguments a) { return m.maxLengthForVObjectPropValue(v, a[0].intValue()); }},
    {"maxURLLength::", Field, "i",
     [](Methods m, Value&& v, Arguments a) { return m.maxURLLength(v, a[0].intValue()); }},
    {"middayGMT:", Field, "", fieldStep<&FormattingMethods::middayGMT>},
    {"putCompanyInFirstName:", Record, "",
     [](Methods m, Value&& v, Arguments) {
       return onRecord(std::move(v), [&](Dictionary r) { return m.putCompanyInFirstName(std::move(r)); });
     }},
    {"putCompanyInFirstName:clearItAfter:", Record, "b",
     [](Methods m, Value&& v, Arguments a) {
       // Mind the positions across these overloads: clearItAfter is a[0] here, but a[1] in the
       // next entries, where removeSpace comes first. Both are booleans, so the compiler would not
       // notice a swap.
       return onRecord(std::move(v),
                       [&](Dictionary r) { return m.putCompanyInFirstName(std::move(r), a[0].boolValue()); });
     }},
    {"putCompanyInFirstName:removeSpace:clearItAfter:", Record, "bb",
     [](Methods m, Value&& v, Arguments a) {
       return onRecord(std::move(v), [&](Dictionary r) {
         return m.putCompanyInFirstName(std::move(r), a[0].boolValue(), a[1].boolValue());
       });
     }},
    {"putCompanyInFirstName:removeSpace:clearItAfter:maxLength:", Record, "bbi",
     [](Methods m, Value&& v, Arguments a) {
       // The letters "bbi" must agree with the readers used: two boolValue calls, then intValue
       // for the maximum length.
       return onRecord(std::move(v), [&](Dictionary r) {
         return m.putCompanyInFirstName(std::move(r), a[0].boolValue(), a[1].boolValue(), a[2].intValue());
       });
     }},
    {"putFullAddressInStreetField:separator:maxLength:clearItAfter:", Record, "oib",
     [](Methods m, Value&& v, Arguments a) {
       // The separator has the letter 'o' and is handed on as a Value, unlike the length and the
       // flag, which are read here as an integer and a boolean.
       return onRecord(std::move(v), [&](Dictionary r) {
         return m.putFullAddressInStreetField(std::move(r), a[0], a[1].intValue(), a[2].boolValue());
       });
     }},
    {"removeAllNonDigitButFirstPlus:", Field, "", fieldStep<&FormattingMethods::removeAllNonDigitButFirstPlus>},
    {"removeAllNonDigitButFirstPlusS55:", Field, "", fieldStep<&FormattingMethods::removeAllNonDigitButFirstPlusS55>},
    {"removeBadCharactersFromString:andKeepCharactersFromList:", Field, "o",
     [](Methods m, Value&& v, Arguments a) { return m.removeBadCharactersFromString(v, a[0]); }},
    {"removeWhiteSpace:", Field, "", fieldStep<&FormattingMethods::removeWhiteSpace>},
    {"replaceFromStringValuesOfRecord:string:withString:", Record, "oo",
     [](Methods m, Value&& v, Arguments a) {
       return onRecord(std::move(v),
                       [&](Dictionary r) { return m.replaceFromStringValuesOfRecord(std::move(r), a[0], a[1]); });
     }},
    {"replaceLineFeedFromStringValuesOfRecord:withString:", Record, "o",
     [](Methods m, Value&& v, Arguments a) {
       return onRecord(std::move(v),
                       [&](Dictionary r) { return m.replaceLineFeedFromStringValuesOfRecord(std::move(r), a[0]); });
     }},
    {"replaceWhiteSpaceByHyphen:", Field, "", fieldStep<&FormattingMethods::replaceWhiteSpaceByHyphen>},
    {"roundCompletionDate:", Field, "", fieldStep<&FormattingMethods::roundCompletionDate>},
    {"roundToMidnight:", Field, "", fieldStep<&FormattingMethods::roundToMidnight>},
    {"setClassificationIfNotSet:", Field, "", fieldStep<&FormattingMethods::setClassificationIfNotSet>},
    {"setDefaultDueDateIfNotSet:", Field, "", fieldStep<&FormattingMethods::setDefaultDueDateIfNotSet>},
    {"setDueDateToCompletionDateIfCompleted:", Record, "",
     recordStep<&FormattingMethods::setDueDateToCompletionDateIfCompleted>},
    {"setFieldToValue::", Field, "o", [](Methods m, Value&& v, Arguments a) { return m.setFieldToValue(v, a[0]); }},
    {"setIfNotSet:defaultVal:", Field, "o", [](Methods m, Value&& v, Arguments a) { return m.setIfNotSet(v, a[0]); }},
    {"setStatusDefaultIfNotSet:", Field, "", fieldStep<&FormattingMethods::setStatusDefaultIfNotSet>},
    {"setStringIfNotSet:defaultVal:", Field, "o",
     [](Methods m, Value&& v, Arguments a) { return m.setStringIfNotSet(v, a[0]); }},
    {"setTimedDueDate:", Record, "", recordStep<&FormattingMethods::setTimedDueDate>},
    {"standardFormatContact:", Standard, "", recordStep<&FormattingMethods::standardFormatContact>},
    {"standardFormatEMail:", Standard, "", recordStep<&FormattingMethods::standardFormatEMail>},
    {"standardFormatEvent:", Standard, "", recordStep<&FormattingMethods::standardFormatEvent>},
    {"standardFormatPhoneNumber:", Standard, "", recordStep<&FormattingMethods::standardFormatPhoneNumber>},
    {"standardFormatRecurrence:", Standard, "", recordStep<&FormattingMethods::standardFormatRecurrence>},
    {"standardFormatStreetAddresses:", Standard, "", recordStep<&FormattingMethods::standardFormatStreetAddresses>},
    {"standardFormatTask:", Standard, "", recordStep<&FormattingMethods::standardFormatTask>},
    {"standardFormatURL:", Standard, "", recordStep<&FormattingMethods::standardFormatURL>},
};

// Demands strictly rising names, so a duplicate fails as well as a misplaced row. The order is by
// character code: a colon comes after digits but before letters, which puts
// "maxLength::modifiers:" ahead of "maxLengthForVObjectPropValue::". A name that is the beginning
// of another comes first.
constexpr bool sortedByName() {
  for (std::size_t i = 1; i < std::size(Table); ++i)
    if (!(Table[i - 1].name < Table[i].name)) return false;
  return true;
}
// Evaluated while compiling: a row in the wrong place stops the build, where otherwise some names
// could quietly become impossible to find.
static_assert(sortedByName(), "the table is searched by halves");

}  // namespace

// The search lands on the first name that is not less than the wanted one, which need not be
// equal. "maxLength:" with one colon lands on "maxLength::" and is turned down by the comparison.
// The end is tested first because it cannot be read. The pointer leads into the constant table and
// stays valid for the whole run.
const FormattingMethodEntry* formattingMethodNamed(std::string_view name) {
  const auto found = std::lower_bound(std::begin(Table), std::end(Table), name,
                                      [](const Entry& entry, std::string_view wanted) { return entry.name < wanted; });
  return found != std::end(Table) && found->name == name ? found : nullptr;
}

// The order of the parameters matters, for the exception goes one way. "standardFormatTask:" is
// accepted where a record step is wanted, but "setTimedDueDate:", a record step, is not accepted
// as a standard one.
bool roleFits(FormattingRole wanted, FormattingRole offered) {
  return wanted == offered || (wanted == FormattingRole::Record && offered == FormattingRole::Standard);
}

}  // namespace conduit::records
