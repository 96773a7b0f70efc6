#include <algorithm>

#include "host/corlane/Schema.h"
#include "host/corlane/Storage.h"
#include "host/corlane/tests/Harness.h"

namespace conduit::corlane::test {
namespace {

// A phone that holds no recurrence got a weekly series as single events; a slow sync sends them all back with the
// series, as the phone's own records.
TEST(EngineOccurrences, SlowSyncOfExpandedOccurrencesCreatesNothing) {
  kit::TemporaryFolder folder;
  auto manager = openEngine(folder);  // With the engine's own occurrence test.
  Error error;
  const Dictionary entities{{"Event", Value(Names{"entity", "summary", "startDate", "endDate", "recurrences"})},
                            {"Recurrence", Value(Names{"entity", "frequency", "interval", "owner"})}};
  CorlaneClient* client = manager->registerClient("C", "C", entities, error);
  const Names names = {"Event", "Recurrence"};
  const auto run = [&](const Records& pushes) { return syncAll(*client, names, pushes, false); };
  const CalendarDate start = kit::date("2026-03-03 18:00", "Europe/Paris");
  const auto single = [&](int days, int minutes) {
    const CalendarDate at = start.addingSeconds(days * SecondsPerDay);
    return Dictionary{
        {"entity", "Event"}, {"summary", "Gym"}, {"startDate", at}, {"endDate", at.addingSeconds(minutes * 60)}};
  };
  Dictionary series = single(0, 60);
  series.set("recurrences", Value(Names{"C:1r"}));
  const Dictionary rule{
      {"entity", "Recurrence"}, {"frequency", "weekly"}, {"interval", 1}, {"owner", Value(Names{"C:1"})}};
  run({{"C:1", series}, {"C:1r", rule}});

  const auto changes = run({{"C:1", series},
                            {"C:1r", rule},
                            {"C:2", single(7, 60)},  // Occurrences, as the phone got them.
                            {"C:3", single(14, 60)},
                            {"C:4", single(8, 60)},     // Not on the series' day: an event of its own.
                            {"C:5", single(21, 90)}});  // Longer than the occurrences: edited on the phone.

  Names created;
  for (const auto& [identifier, record] : manager->storage().allRecords())
    if (record.entity == "Event" && targetsOf(record.body["recurrences"]).empty()) created.push_back(identifier);
  EXPECT_EQ(created.size(), 2u);
  Names deleted;
  for (const TavoxChange& change : changes)
    if (change.type == TavoxChange::Type::Deletion) deleted.push_back(change.recordIdentifier);
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (Names{"C:2", "C:3"}));
}

}  // namespace
}  // namespace conduit::corlane::test
