#pragma once

#include <filesystem>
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
  Names causes;                       // Of the error, as causesOf gives them.
  std::optional<std::string> remedy;  // For the error.
  std::optional<std::string> warnings;
  NameSet unreadable;
  CountsByClass toPhone, toComputer;
};

// Why a failure happened, outermost first, each text once and without the headline; and what a person can do about
// it, when it is a failure that a person can mend.
// The engine's exceptions are told with its file.
Names causesOf(const Error& error, const std::filesystem::path& engineFile);
std::optional<std::string> remedyOf(const Error& error);
// The same, for the reason of an exception that the engine raised.
std::optional<std::string> remedyOf(std::string_view reason);

// As one JSON document on `out`, or as lines for a person with the error on `err`.
void report(const Outcome& outcome, bool asJson, std::ostream& out, std::ostream& err);

}  // namespace conduit::cli
