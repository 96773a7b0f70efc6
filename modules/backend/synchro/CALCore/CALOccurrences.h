#pragma once

#include <cstdint>
#include <vector>

#include "backend/synchro/CALCore/CALRecurrenceRule.h"

// The expansion of a rule, shared by the four frequencies. It works in whole seconds since 0001-01-01 00:00:00 on the
// recurrence start's wall clock, and only on values of that kind: a day is 86 400 seconds here, whatever the clocks
// do, and the start's zone is applied to the final dates by the rule. Used by CALRecurrenceRule alone, on its thread.
namespace conduit::calcore::occurrences {

// A day, week, month or year, or a part of one: its first and its last second, both included.
struct Span {
  std::int64_t first, last;

  bool operator==(const Span&) const = default;
};
using Spans = std::vector<Span>;
using Seconds = std::vector<std::int64_t>;

inline constexpr std::int64_t Day = 86'400;
// The calendar's own bounds: from 0001-01-01 to 9999-12-31 23:59:59.
inline constexpr std::int64_t FirstSecond = 0;
inline constexpr std::int64_t LastSecond = 3'652'059 * Day - 1;

// The occurrences of the rule for the start, after the set positions, that lie in [first, last], ascending, at most
// `limit` of them. The start's own insertion is the rule's business.
void expand(const CALRecurrenceRule& rule, std::int64_t start, Span window, std::size_t limit, Seconds& occurrences);

}  // namespace conduit::calcore::occurrences
