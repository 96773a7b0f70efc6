#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/HostService.h"
#include "platform/Value.h"

// A phone description carries no code: it names formatting methods and gives them arguments. A formatting reference is
// such a property-list value:
//   - a text names a method that takes only the value being formatted ("standardFormatEvent:");
//   - an array lists steps that run in order, each on the result of the one before;
//   - inside a list, an array whose first element names a method and whose further elements are its arguments
//     (["maxLength::", 20] keeps the first twenty characters).
// An argument "$Name" stands for the property Name of the phone's sync service, looked up once, here.
//
// A reference is compiled once, when the entity formatter is built, into an invocation: a closure over the
// formatting-methods object with its arguments converted and bound. Only the methods of the formatting-methods object's
// table can be named, and only where their role fits (a field method for a field, a record method for a record, and so
// on); anything else is refused with an invalid-argument exception while the formatter is built, never later.
//
// Compile on one thread. An invocation refers to its formatting-methods object, which must outlive it; it keeps no
// state between calls, so it may be called again and again, by one thread at a time, as its object allows.
namespace conduit::records {

class FormattingMethods;
class GenericDataClass;

// Where a formatting method may be named.
enum class FormattingRole {
  Field,      // gets one field value (absent when the field is), answers the new value; absent removes the field
  Record,     // gets a whole record, answers it or a replacement; absent refuses the record
  Standard,   // the entity's own clean-up; may also stand where a record method does
  PreFilter,  // gets the phone object being assembled and one sub-record; answers the sub-record, or absent to refuse
              // it
  Global,     // gets the assembled phone object and changes it in place
};

// A compiled call with its arguments bound. `name` says what it calls, for logs.
template <class Signature>
class Invocation;

template <class Result, class... Parameters>
class Invocation<Result(Parameters...)> {
 public:
  using Call = std::function<Result(Parameters...)>;

  Invocation(std::string name, Call call) : _name(std::move(name)), _call(std::move(call)) {}

  Result operator()(Parameters... arguments) const { return _call(std::forward<Parameters>(arguments)...); }
  const std::string& name() const { return _name; }
  const std::string& description() const { return _name; }

 private:
  std::string _name;
  Call _call;
};

// Field and record steps share one calling form, so that a list can hand each step the previous step's result: a
// record travels as a Value holding its Dictionary, and absent stands for none.
using ValueInvocation = Invocation<Value(Value)>;
using SubRecordInvocation = Invocation<std::optional<Dictionary>(GenericDataClass& object, Dictionary subRecord)>;
using AssembledInvocation = Invocation<void(GenericDataClass& object)>;

// One reference for a role that takes a value: Field, Record or Standard ("FieldFormatting" entries,
// "RecordFormatting"). A list of one step is that step itself; a longer list runs its steps in order and does not stop
// at an absent result, which the next step receives. Raises the invalid-argument exception for a reference that names
// no method of the table, a method of another role, the wrong number of arguments, or a shape of no reference at all.
ValueInvocation invocationFromObject(const Value& reference, FormattingRole role, FormattingMethods& methods,
                                     const HostService* service);

// The method of that name, called with the value alone: how the entity formatter finds its standard method. Raises
// as above when the table has no method of the name in the role, or when the method wants further arguments.
ValueInvocation invocationForSelector(FormattingMethods& methods, std::string_view name, FormattingRole role);

// "PreFiltering": a method name calls that method; an array of names runs them in order while each answers the
// sub-record (an array of one still runs as a list). Raises the invalid-argument exception for anything else.
SubRecordInvocation preFilteringInvocation(const Value& reference, FormattingMethods& methods);

// "GlobalFormatting": a method name.
AssembledInvocation globalInvocation(const Value& reference, FormattingMethods& methods);

// A text that begins with "$" names a property of the sync service: its value when the service has it; otherwise, and
// without a service, the value as written (logged "the ivar %@ is not defined" when a service lacks it).
Value resolvePropertyReference(const Value& value, const HostService* service);

}  // namespace conduit::records
