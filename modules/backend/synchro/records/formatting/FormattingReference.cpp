#include "backend/synchro/records/formatting/FormattingReference.h"

#include <vector>

#include "backend/support/Log.h"
#include "backend/synchro/records/formatting/FormattingMethods.h"
#include "backend/synchro/records/formatting/FormattingTable.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace conduit::records {
namespace {

template <class... Arguments>
[[noreturn]] void refuse(std::string_view format, const Arguments&... arguments) {
  QVL_LOG(format, arguments...);
  raiseInvalidArgument(format, arguments...);
}

// How a property list reads as a boolean: a number by its value, a text by its first character after blanks.
bool booleanReading(const Value& value) {
  if (const std::string* text = value.text()) {
    const std::string_view rest = trimmed(*text, CharacterSet::whitespace());
    if (rest.empty()) return false;
    const char first = rest.front();
    return first == 'Y' || first == 'y' || first == 'T' || first == 't' || (first >= '1' && first <= '9');
  }
  return value.isNumber() && value.realValue() != 0;
}

// A number by its value, a text by the decimal integer at its start.
int integerReading(const Value& value) {
  if (const std::string* text = value.text()) return leadingInteger(*text);
  return value.isNumber() ? value.intValue() : 0;
}

const FormattingMethodEntry& entryFor(const FormattingMethods& methods, std::string_view name, FormattingRole role) {
  const FormattingMethodEntry* entry = formattingMethodNamed(name);
  if (!entry || !roleFits(role, entry->role))
    refuse("cannot find method signature for \"-[%@ %@]\"", methods.className(), name);
  return *entry;
}

// The further arguments of a method named alone: none, false and zero, as an unset argument reads.
Array unsetArguments(const FormattingMethodEntry& entry) {
  Array arguments;
  for (const char kind : entry.parameters)
    arguments.push_back(kind == ObjectParameter ? Value() : kind == BooleanParameter ? Value(false) : Value(0));
  return arguments;
}

// An object argument goes as written; a boolean or an integer is read from the resolved value.
Array boundArguments(const FormattingMethodEntry& entry, const Array& reference, const HostService* service) {
  if (reference.size() != entry.parameters.size() + 1) refuse("not enough argument for method %@", entry.name);
  Array arguments;
  for (std::size_t index = 1; index < reference.size(); ++index) {
    const Value& written = reference[index];
    const char kind = entry.parameters[index - 1];
    if (kind == ObjectParameter) {
      arguments.push_back(written);
      continue;
    }
    const Value resolved = resolvePropertyReference(written, service);
    arguments.push_back(kind == BooleanParameter ? Value(booleanReading(resolved)) : Value(integerReading(resolved)));
  }
  return arguments;
}

// "maxLength::(20)", as a log line shows a step.
std::string describeCall(std::string_view name, const Array& arguments) {
  if (arguments.empty()) return std::string(name);
  Names written;
  for (const Value& argument : arguments) written.push_back(argument.description());
  return formatText("%@(%@)", name, join(written, ", "));
}

ValueInvocation bind(FormattingMethods& methods, const FormattingMethodEntry& entry, Array arguments) {
  if (entry.check) entry.check(arguments);
  std::string name = describeCall(entry.name, arguments);
  return ValueInvocation(std::move(name), [&methods, call = entry.value, arguments = std::move(arguments)](
                                              Value subject) { return call(methods, std::move(subject), arguments); });
}

// One step of a list: a method name, or a method name with its arguments.
ValueInvocation step(const Value& reference, FormattingRole role, FormattingMethods& methods,
                     const HostService* service) {
  if (const std::string* name = reference.text()) return invocationForSelector(methods, *name, role);
  const Array* call = reference.array();
  if (!call || call->empty() || !call->front().text())
    refuse("The object %@ does not describe a proper invocation", reference);
  const FormattingMethodEntry& entry = entryFor(methods, *call->front().text(), role);
  return bind(methods, entry, boundArguments(entry, *call, service));
}

ValueInvocation catenation(std::vector<ValueInvocation> steps, FormattingMethods& methods) {
  std::string name = "_catenateInvocation:invocations:(";
  for (const ValueInvocation& each : steps) name += (&each == &steps.front() ? "" : ", ") + each.name();
  name += ")";
  return ValueInvocation(std::move(name), [&methods, steps = std::move(steps)](Value subject) {
    return methods._catenateInvocation(std::move(subject), steps);
  });
}

SubRecordInvocation preFilter(FormattingMethods& methods, std::string_view name) {
  const FormattingMethodEntry& entry = entryFor(methods, name, FormattingRole::PreFilter);
  return SubRecordInvocation(std::string(name),
                             [&methods, call = entry.subRecord](GenericDataClass& object, Dictionary subRecord) {
                               return call(methods, object, std::move(subRecord));
                             });
}

}  // namespace

ValueInvocation invocationFromObject(const Value& reference, FormattingRole role, FormattingMethods& methods,
                                     const HostService* service) {
  if (const std::string* name = reference.text()) return invocationForSelector(methods, *name, role);
  const Array* list = reference.array();
  if (!list) refuse("Not implemented yet");
  std::vector<ValueInvocation> steps;
  for (const Value& element : *list) steps.push_back(step(element, role, methods, service));
  if (steps.size() == 1) return std::move(steps.front());
  return catenation(std::move(steps), methods);
}

ValueInvocation invocationForSelector(FormattingMethods& methods, std::string_view name, FormattingRole role) {
  if (role == FormattingRole::PreFilter || role == FormattingRole::Global)
    refuse("cannot find method signature for \"-[%@ %@]\"", methods.className(), name);
  const FormattingMethodEntry& entry = entryFor(methods, name, role);
  return bind(methods, entry, unsetArguments(entry));
}

SubRecordInvocation preFilteringInvocation(const Value& reference, FormattingMethods& methods) {
  if (const std::string* name = reference.text()) return preFilter(methods, *name);
  const Array* names = reference.array();
  if (!names) refuse("what is it: %@", reference);
  std::vector<SubRecordInvocation> steps;
  for (const Value& name : *names) {
    if (!name.text()) refuse("The object %@ does not describe a proper invocation", name);
    steps.push_back(preFilter(methods, *name.text()));
  }
  return SubRecordInvocation(describeCall("onObject:subRecord:doInvocations:", *names),
                             [&methods, steps = std::move(steps)](GenericDataClass& object, Dictionary subRecord) {
                               return methods.onObject(object, std::move(subRecord), steps);
                             });
}

AssembledInvocation globalInvocation(const Value& reference, FormattingMethods& methods) {
  const std::string* name = reference.text();
  if (!name) refuse("The object %@ does not describe a proper invocation", reference);
  const FormattingMethodEntry& entry = entryFor(methods, *name, FormattingRole::Global);
  return AssembledInvocation(*name, [&methods, call = entry.global, arguments = unsetArguments(entry)](
                                        GenericDataClass& object) { call(methods, object, arguments); });
}

Value resolvePropertyReference(const Value& value, const HostService* service) {
  const std::string* text = value.text();
  if (!service || !text || text->empty() || text->front() != '$') return value;
  const std::string name = text->substr(1);
  Value found = service->objectForKey(name);
  if (found.isPresent()) return found;
  QVL_LOG("the ivar %@ is not defined", name);
  return value;
}

}  // namespace conduit::records
