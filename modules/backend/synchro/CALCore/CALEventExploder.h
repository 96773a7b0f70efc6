#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "api/TavoxRecordSnapshot.h"
#include "backend/synchro/CALCore/CALDate.h"
#include "backend/synchro/CALCore/CALRecurrenceRule.h"
#include "backend/synchro/CALCore/CALTimeRange.h"
#include "platform/Export.h"
#include "platform/Value.h"

namespace conduit::calcore {

// Turns an engine event with one of its recurrences into occurrence dates, and into single events for phones that
// cannot hold a recurrence. It also converts a recurrence between its two kinds of end, a count and an until date, for
// phones that know only one.
//
// An exploder keeps copies of both records and a rule with its caches, so it belongs to one thread; it is made for one
// use. No record, however wrong, makes it hang or grow without bound: a rule it cannot build gives no exploder, or the
// exception named at `create`.
class CONDUIT_EXPORT CALEventExploder {
 public:
  // None without frequency or with an unknown day name. Throws the invalid-argument exception for an unknown frequency
  // and the internal-inconsistency one when by-day positions and days differ in number.
  static std::optional<CALEventExploder> create(const Dictionary& event, const Dictionary& recurrence);
  // For an event assembled with its single recurrence.
  static std::optional<CALEventExploder> withAssembledEvent(const Dictionary* event);

  // The occurrences in the range, its end excluded, less the days of the exception dates and of the detached events'
  // original dates (read through the snapshot, when one is given).
  std::vector<CALDate> produceDatesForTimeRange(const CALTimeRange& range, const TavoxRecordSnapshot* snapshot,
                                                std::string_view recordIdentifier, bool ignoreExDates = false);
  // One event per date, as long as the event, without recurrence data. Throws the internal-inconsistency exception
  // for an event without start.
  std::vector<Dictionary> eventsForDates(const std::vector<CALDate>& dates) const;

  // The occurrences from the start up to the until date, that included; none when no exploder can be made.
  static std::optional<std::vector<CALDate>> datesProducedForRecurrence(const Dictionary& recurrence,
                                                                        const Dictionary& event);
  // The last of those, found from the until date backwards: a rule that runs to the year 9999 has millions of
  // occurrences, and only the last one is wanted. None when there is none or no exploder can be made.
  static std::optional<CALDate> lastDateProducedForRecurrence(const Dictionary& recurrence, const Dictionary& event);
  static std::uint32_t datesProducedCountForRecurrence(const Dictionary& recurrence, const Dictionary& event);
  // Each answers the recurrence, changed in place, or unchanged when the conversion cannot be made.
  static Dictionary& convertRuleFromUntilDateToLastOcurrenceDate(Dictionary& recurrence, const Dictionary& event);
  static Dictionary& convertRuleFromUntilDateToCount(Dictionary& recurrence, const Dictionary& event);
  static Dictionary& convertRuleFromCountToUntilDate(Dictionary& recurrence, const Dictionary& event);

  const CALRecurrenceRule& rule() const { return _rule; }

 private:
  CALEventExploder(const Dictionary& event, const Dictionary& recurrence, bool allDay, CALRecurrenceRule rule)
      : _event(event), _recurrence(recurrence), _allDay(allDay), _rule(std::move(rule)) {}
  CALDate start() const;
  std::vector<std::int64_t> removedDays(const TavoxRecordSnapshot* snapshot, std::string_view recordIdentifier) const;

  Dictionary _event;
  Dictionary _recurrence;
  bool _allDay;
  CALRecurrenceRule _rule;
};

}  // namespace conduit::calcore
