#include <algorithm>

#include "host/corlane/Schema.h"
#include "host/corlane/Storage.h"
#include "host/corlane/Workspace.h"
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

// The computer deleted a series while a phone without recurrences moved one of its occurrences: the phone's edit
// stays, as an event of its own rather than as an occurrence of nothing.
TEST(EngineOccurrences, AnOccurrenceMovedWhileItsSeriesWasDeletedStandsAlone) {
  kit::TemporaryFolder folder;
  auto manager = openEngine(folder);
  Error error;
  const Dictionary entities{
      {"Event", Value(Names{"entity", "summary", "startDate", "recurrences", "mainEvent", "originalDate"})},
      {"Recurrence", Value(Names{"entity", "frequency", "owner"})}};
  CorlaneClient* client = manager->registerClient("C", "C", entities, error);
  const Names names = {"Event", "Recurrence"};
  const CalendarDate start = kit::date("2026-03-03 18:00", "Europe/Paris");
  syncAll(
      *client, names,
      {{"C:1", {{"entity", "Event"}, {"summary", "Gym"}, {"startDate", start}, {"recurrences", Value(Names{"C:1r"})}}},
       {"C:1r", {{"entity", "Recurrence"}, {"frequency", "weekly"}, {"owner", Value(Names{"C:1"})}}}},
      false);
  const auto series = manager->storage().linkNamed("C", "C:1");
  ASSERT_TRUE(series);
  Workspace computer(manager->storage(), "");
  computer.deleteRecord(series->record);
  manager->storage().write(computer.changes(), error);
  ASSERT_FALSE(error);

  auto session = client->beginSession(names);
  session->pushChangesFromRecord({{"entity", "Event"},
                                  {"summary", "Gym"},
                                  {"startDate", start.addingSeconds(7 * SecondsPerDay + 3600)},
                                  {"mainEvent", Value(Names{"C:1"})},
                                  {"originalDate", start.addingSeconds(7 * SecondsPerDay)}},
                                 "C:2");
  ASSERT_TRUE(TestClient::mingle(*session));
  session->clientCommittedAcceptedChanges();
  session->finishSyncing();

  std::vector<Dictionary> events;
  for (const auto& [identifier, record] : manager->storage().allRecords())
    if (record.entity == "Event" && !record.deleted) events.push_back(record.body);
  ASSERT_EQ(events.size(), 1u);
  const Dictionary& moved = events.front();
  EXPECT_EQ(moved["startDate"], Value(start.addingSeconds(7 * SecondsPerDay + 3600)));
  EXPECT_TRUE(moved["originalDate"].isAbsent());
  EXPECT_TRUE(moved["mainEvent"].isAbsent());
}

}  // namespace
}  // namespace conduit::corlane::test
