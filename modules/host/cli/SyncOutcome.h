#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "api/Schema.h"
#include "host/cli/ComputerChanges.h"
#include "platform/Error.h"
#include "platform/Names.h"

// What one sync did, as the command reports it: the records that travelled each way, counted in each standard class
// as a person would count them, the phone's error and warnings, and the objects that could not be read.
// Plain values and functions; any thread.
namespace conduit::cli {

// What the phone took, from the driver's status report.
CountsByClass acceptedByPhone(const std::optional<Dictionary>& report);

struct Outcome {
  Error error;
  std::optional<std::string> warnings;
  NameSet unreadable;
  CountsByClass toPhone, toComputer;
};

// As one JSON document on `out`, or as lines for a person with the error on `err`.
void report(const Outcome& outcome, bool asJson, std::ostream& out, std::ostream& err);

}  // namespace conduit::cli
