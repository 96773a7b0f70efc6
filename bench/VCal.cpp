// How fast events go through the vCalendar codec: every object of $CONDUIT_CORPUS/vcs, held in memory, is read once
// per round (and written once, from what was read), for a phone whose description holds every event property.
// Without a corpus, a few events of our own stand in.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "api/Schema.h"
#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/vobject/vcal/VCalParser.h"
#include "host/corlane/Corlane.h"

namespace conduit::vobject {
namespace {

// Setup uses this one list twice, to register the client's entities and to archive them on the
// client, so that both describe the same event. A name dropped here narrows what the benchmarks
// cover.
Names everyEventProperty() {
  return {TavoxAttribute_Calendars_Event_Summary,          TavoxAttribute_Calendars_Event_Description,
          TavoxAttribute_Calendars_Event_Location,         TavoxAttribute_Calendars_Event_Url,
          TavoxAttribute_Calendars_Event_StartDate,        TavoxAttribute_Calendars_Event_EndDate,
          TavoxAttribute_Calendars_Event_AllDay,           TavoxAttribute_Calendars_Event_OriginalDate,
          TavoxAttribute_Calendars_Event_ExceptionDates,   TavoxAttribute_Calendars_Event_Status,
          TavoxAttribute_Calendars_Event_Classification,   TavoxAttribute_Calendars_Event_Priority,
          TavoxRelationship_Calendars_Event_Calendar,      TavoxRelationship_Calendars_Event_Recurrences,
          TavoxRelationship_Calendars_Event_AudioAlarms,   TavoxRelationship_Calendars_Event_DisplayAlarms,
          TavoxRelationship_Calendars_Event_MailAlarms,    TavoxRelationship_Calendars_Event_Attendees,
          TavoxRelationship_Calendars_Event_Organizer,     TavoxRelationship_Calendars_Event_MainEvent,
          TavoxRelationship_Calendars_Event_DetachedEvents};
}

class BenchCalendarPhone : public context::PhoneDescription {
 public:
  explicit BenchCalendarPhone(TavoxClient& client) : PhoneDescription({}, 2) {
    // Setup stores the entities on the client under ArchivedEntitiesKey before it makes the phone,
    // so they are in place by the time of this call.
    setUpFromClient(client);
    // A fixed zone, not the machine's own, keeps the codec's work the same wherever the benchmark
    // runs.
    setTimeZone(*TimeZone::named("Europe/Berlin"));
  }
};

std::vector<Bytes> ownEvents() {
  std::vector<Bytes> events;
  // The index i % 4 below hands these out in turn, so each entry goes to 25 of the 100 events. A
  // rule brings its own line end, because END:VEVENT follows it directly.
  const char* rules[] = {"RRULE:D1 #10\r\n", "RRULE:W1 MO WE #0\r\n", "RRULE:MP1 2+ TU #12\r\n", ""};
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    // Stays between 10 and 27, so it has two digits without padding and is a day of March: i = 17
    // gives 27, and i = 18 starts at 10 again.
    const std::string day = std::to_string(10 + i % 18);
    // The summary is quoted-printable, with =C3=A9 for the two UTF-8 bytes of é, so that reading
    // has an encoding to undo. The alarm at 08:45 comes fifteen minutes before the start at 09:00.
    events.push_back(toBytes("BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nUID:event-" + n +
                             "\r\nSUMMARY;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Meet Chlo=C3=A9 " + n +
                             "\r\nDESCRIPTION:Bring the figures\r\nLOCATION:Room " + n + "\r\nDTSTART:202403" + day +
                             "T090000Z\r\nDTEND:202403" + day +
                             "T100000Z\r\nCATEGORIES:MEETING\r\nCLASS:PUBLIC\r\n"
                             "DALARM:202403" +
                             day + "T084500Z\r\nLAST-MODIFIED:20240101T000000Z\r\n" + rules[i % 4] +
                             "END:VEVENT\r\nEND:VCALENDAR\r\n"));
  }
  return events;
}

std::vector<Bytes> corpus() {
  const char* folder = std::getenv("CONDUIT_CORPUS");
  if (!folder) return ownEvents();
  std::vector<Bytes> objects;
  // Throws if the folder has no vcs directory: the fallback above is for an unset variable only.
  // The objects come in whatever order the file system gives.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder) / "vcs")) {
    std::ifstream file(entry.path(), std::ios::binary);
    objects.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return objects;
}

// One engine and one phone for every round: a sync makes its codec once.
struct Setup {
  // The order matters: the database needs its folder, the phone needs a client that holds its
  // entities, and the parser needs the phone.
  Setup() {
    // The process id keeps two runs at the same time out of each other's database.
    folder = std::filesystem::temp_directory_path() / ("conduit-bench-vcal-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    Error error;
    engine = corlane::CorlaneManager::open(folder / "engine.db", error);
    const Dictionary entities{{TavoxEntity_Calendars_Event, Value(everyEventProperty())}};
    corlane::CorlaneClient* client = engine->registerClient("phone", "Bench", entities, error);
    client->setObject(Value(entities), context::ArchivedEntitiesKey);
    phone = std::make_unique<BenchCalendarPhone>(*client);
    parser = std::make_unique<VCalParser>(*phone, Dictionary{{"hasEvent", true}, {"supportsGMTDates", true}});
    objects = corpus();
  }
  ~Setup() { std::filesystem::remove_all(folder); }

  // Members are destroyed from the last to the first, so the parser goes before the phone it was
  // built on, and the phone before the engine that gave its client.
  std::filesystem::path folder;
  std::unique_ptr<corlane::CorlaneManager> engine;
  std::unique_ptr<BenchCalendarPhone> phone;
  std::unique_ptr<VCalParser> parser;
  std::vector<Bytes> objects;
};

// Built at the first call, which both benchmarks make ahead of their timed loop, and then shared
// until the program ends.
Setup& setup() {
  static Setup shared;
  return shared;
}

// Counts objects, not rounds, so that rates from corpora of different sizes can be compared: 50
// rounds over 100 objects are 5000 items.
void ParseVCal(benchmark::State& state) {
  Setup& bench = setup();
  std::int64_t parsed = 0;
  for (auto _ : state) {
    for (const Bytes& object : bench.objects) {
      const std::optional<Dictionary> record = bench.parser->parseData(object);
      if (!record) return state.SkipWithError("an event did not read");
      // Using the result keeps the compiler from dropping the read as dead work.
      benchmark::DoNotOptimize(record->size());
      ++parsed;
    }
  }
  state.SetItemsProcessed(parsed);
}

void WriteVCal(benchmark::State& state) {
  Setup& bench = setup();
  std::vector<Dictionary> records;
  // Reading happens ahead of the loop, so that only writing is timed. An object that does not read
  // becomes an empty record, which keeps one record for each object.
  for (const Bytes& object : bench.objects) records.push_back(bench.parser->parseData(object).value_or(Dictionary()));
  std::int64_t written = 0;
  for (auto _ : state) {
    for (const Dictionary& record : records) {
      const std::optional<Bytes> bytes = bench.parser->dumpDataFromObject(record);
      if (!bytes) return state.SkipWithError("an event was not written");
      benchmark::DoNotOptimize(bytes->data());
      ++written;
    }
  }
  state.SetItemsProcessed(written);
}

BENCHMARK(ParseVCal);
BENCHMARK(WriteVCal);

}  // namespace
}  // namespace conduit::vobject
