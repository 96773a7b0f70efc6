#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/Schema.h"

// The computer's records as JSON, and JSON merge patches (RFC 7396) on them. Dates are RFC 9557 text (without offset
// and zone when floating), bytes are base64 and URLs are text. Pure functions; any thread may call.
namespace conduit::cli {

// One object: identifier to record, with relationships as arrays of identifiers.
std::string recordsToJson(const Records& records);

// What a merge patch does to one record.
struct RecordPatch {
  std::optional<Dictionary> record;  // Nothing when the record goes.
  NameSet changed;                   // The properties that the patch names.
  bool isNew = false;
};
using Patch = NameMap<RecordPatch>;

// What the patch does to `current`, record by record, or nothing, with one line that says what is wrong and where.
// Only the records' own shape is checked here: known entities, known properties and values of the right kind.
std::optional<Patch> readPatch(const Records& current, std::string_view text, std::string& problem);

// RFC 9557 text for a date, and back.
std::string dateToText(const CalendarDate& date);
std::optional<CalendarDate> dateFromText(std::string_view text);

}  // namespace conduit::cli
