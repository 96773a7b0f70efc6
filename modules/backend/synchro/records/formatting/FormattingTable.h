#pragma once

#include <optional>
#include <string_view>

#include "backend/synchro/records/formatting/FormattingMethods.h"

// The closed table of what a phone description may name: every formatting method under its exact name, with its role,
// the kinds of its further arguments, and the call that runs it. Nothing outside it can be reached by name.
// The table is constant: any thread may read it.
namespace conduit::records {

// The kinds of a further argument, one letter each in `parameters`.
inline constexpr char ObjectParameter = 'o';   // passed as written
inline constexpr char BooleanParameter = 'b';  // the boolean reading of the resolved value
inline constexpr char IntegerParameter = 'i';  // the integer reading of the resolved value

struct FormattingMethodEntry {
  using ValueCall = Value (*)(const FormattingMethods& methods, Value&& subject, const Array& arguments);
  using SubRecordCall = std::optional<Dictionary> (*)(const FormattingMethods& methods, const GenericDataClass& object,
                                                      Dictionary subRecord);
  using GlobalCall = void (*)(const FormattingMethods& methods, GenericDataClass& object, const Array& arguments);
  // Raises the invalid-argument exception for arguments that the method cannot work with.
  using Check = void (*)(const Array& arguments);

  std::string_view name;
  FormattingRole role;
  std::string_view parameters;
  // The one that the role calls for.
  ValueCall value = nullptr;
  SubRecordCall subRecord = nullptr;
  GlobalCall global = nullptr;
  Check check = nullptr;
};

// Null for a name that the table lacks.
const FormattingMethodEntry* formattingMethodNamed(std::string_view name);

// Whether a method of that role may be named where the other is wanted: a standard step also serves as a record step.
bool roleFits(FormattingRole wanted, FormattingRole offered);

}  // namespace conduit::records
