#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "api/Schema.h"
#include "platform/Error.h"
#include "platform/Names.h"

// What one sync did, as the command reports it: the records that travelled each way, counted in each standard class
// as a person would count them, the phone's error and warnings, and the objects that could not be read.
// Plain values and functions; any thread.
namespace conduit::cli {

// The computer's master records, contacts, groups, events and tasks: a changed number counts as its contact.
struct Counts {
  int added = 0, modified = 0, deleted = 0;
};
using CountsByClass = NameMap<Counts>;

// What the phone's push changed on the computer, from its records before and after the sync.
CountsByClass differences(const Records& before, const Records& after);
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
