#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/CalendarDate.h"
#include "platform/Export.h"
#include "platform/TimeZone.h"

namespace conduit::inline platform {

// A pattern by which phones and file formats write dates as text: %Y %m %d %H %M %S, %z (+0100), %Z (the zone's
// name) and %% for a percent sign; every other character stands for itself. Reading, %Y takes four digits and the
// other numbers one or two; %z also takes "+01:00" and "Z".
//
// It only views its pattern, which must outlive it; it is made where it is used, as CalendarDate does. Any thread.
class CONDUIT_EXPORT CalendarFormat {
 public:
  constexpr explicit CalendarFormat(std::string_view pattern) : _pattern(pattern) {}

  // Nothing unless the whole text fits and names a real date. Without %z or %Z the time is read in `zone`; with %z
  // alone the date is shown at the offset read.
  std::optional<CalendarDate> read(std::string_view text, TimeZone zone) const;
  // The date as its own zone shows it.
  std::string write(const CalendarDate& date) const;

 private:
  std::string_view _pattern;
};

}  // namespace conduit::inline platform
