// How fast a recurrence becomes its occurrences: each round makes a new rule, as a sync does for each event, and
// expands its hundred occurrences from a floating start.
#include <benchmark/benchmark.h>

#include "backend/synchro/CALCore/CALRecurrenceRule.h"

namespace conduit::calcore {
namespace {

void expandHundred(benchmark::State& state, CALFrequency frequency, std::vector<CALWeekDayNumber> byDay) {
  const CALDate start = CALDate::floatingDateTime(2024, 1, 9, 9);
  const CALTimeRange range(start, CALDate::floatingDateTime(2034, 1, 9, 9));
  std::int64_t occurrences = 0;
  for (auto _ : state) {
    CALRecurrenceRule rule(frequency);
    rule.setCount(100);
    if (!byDay.empty()) rule.setByDay(byDay);
    const std::vector<CALDate> dates = rule.occurrencesOnTimeRange(range, start);
    benchmark::DoNotOptimize(dates.data());
    occurrences += static_cast<std::int64_t>(dates.size());
  }
  if (occurrences != 100 * static_cast<std::int64_t>(state.iterations())) state.SkipWithError("not 100 occurrences");
  state.SetItemsProcessed(occurrences);
}

void ExpandDaily(benchmark::State& state) { expandHundred(state, CALFrequency::Daily, {}); }
void ExpandWeekly(benchmark::State& state) { expandHundred(state, CALFrequency::Weekly, {{1, 0}, {3, 0}, {5, 0}}); }
void ExpandMonthly(benchmark::State& state) { expandHundred(state, CALFrequency::Monthly, {{2, 2}}); }

BENCHMARK(ExpandDaily);
BENCHMARK(ExpandWeekly);
BENCHMARK(ExpandMonthly);

}  // namespace
}  // namespace conduit::calcore
