// How a whole sync grows with the calendar: events, a tenth of them recurring, go from the computer to an old
// handset that holds no rules, so that every series reaches it as single occurrences. The first sync sends them all;
// the next one finds nothing changed. Both run through the command, on the stand-in engine and a phone folder, as a
// user's sync would; a round costs about the same for each event, so ten times the events should take about ten
// times as long.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "host/cli/Commands.h"
#include "host/cli/SyncCommand.h"
#include "platform/CalendarDate.h"
#include "platform/TimeZone.h"

namespace conduit {
namespace {

namespace fs = std::filesystem;

const fs::path Phones = fs::path(CONDUIT_EXAMPLES) / "phones";

void writeText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// A phone folder of the example's kind, with nothing in it yet.
void makePhone(const fs::path& folder, const char* example) {
  fs::create_directories(folder / "Contacts");
  fs::create_directories(folder / "Calendars");
  fs::copy_file(Phones / example / "phone.plist", folder / "phone.plist");
}

std::string utc(int day, int hour, int minute) {
  const TimeZone zone = *TimeZone::named("UTC");
  const CalendarDate date(CivilTime{2024, 1, 1 + day, 8 + hour, minute, 0}, zone);
  return date.descriptionWithCalendarFormat("%Y%m%dT%H%M%SZ");
}

// One in ten recurs: daily, on two week days, or monthly on the second Tuesday, each a limited number of times.
std::string event(int index) {
  static const char* rules[] = {"RRULE:D1 #10\r\n", "RRULE:W1 MO WE #8\r\n", "RRULE:MP1 2+ TU #6\r\n"};
  const int day = (index * 7) % 300, hour = index % 10;
  const std::string rule = index % 10 == 0 ? rules[(index / 10) % 3] : "";
  return "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nUID:event-" + std::to_string(index) +
         "\r\nSUMMARY:Meeting " + std::to_string(index) + "\r\nLOCATION:Room " + std::to_string(index % 99) +
         "\r\nDTSTART:" + utc(day, hour, 0) + "\r\nDTEND:" + utc(day, hour, 60) + "\r\nDALARM:" + utc(day, hour, -15) +
         "\r\n" + rule + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// At least one object for each event: a series arrives as several.
bool holdsEveryEvent(const fs::path& phone, std::int64_t events) {
  const auto objects = std::distance(fs::directory_iterator(phone / "Calendars"), fs::directory_iterator());
  return objects >= events;
}

bool sync(const fs::path& home, const fs::path& phone) {
  std::ostringstream out, err;
  const int status = cli::sync(home, {phone, false, false, {}, true}, out, err);
  return status == cli::Done || status == cli::DoneWithWarnings;
}

// The computer's side with the events on it, brought in once for each count from a phone that keeps rules.
class Computer {
 public:
  explicit Computer(int events) {
    CalendarDate::overrideNow(CalendarDate(CivilTime{2024, 1, 1, 12, 0, 0}, *TimeZone::named("UTC")));
    TimeZone::overrideSystem(*TimeZone::named("UTC"));
    _folder =
        fs::temp_directory_path() / ("conduit-bench-sync-" + std::to_string(::getpid()) + "-" + std::to_string(events));
    fs::remove_all(_folder);
    makePhone(_folder / "source", "modern");
    for (int index = 0; index < events; ++index)
      writeText(_folder / "source" / "Calendars" / (std::to_string(index) + ".vcs"), event(index));
    _ready = sync(home(), _folder / "source");
  }
  ~Computer() { fs::remove_all(_folder); }

  bool ready() const { return _ready; }
  fs::path home() const { return _folder / "home"; }

  // A copy of the computer's side and an empty handset, as for a user's first sync of a new phone.
  std::pair<fs::path, fs::path> freshCopy() {
    const fs::path round = _folder / ("round-" + std::to_string(++_rounds));
    fs::create_directories(round);
    fs::copy(home(), round / "home", fs::copy_options::recursive);
    makePhone(round / "phone", "basic");
    return {round / "home", round / "phone"};
  }

 private:
  fs::path _folder;
  bool _ready = false;
  int _rounds = 0;
};

Computer& computer(int events) {
  static std::map<int, std::unique_ptr<Computer>> computers;
  auto& made = computers[events];
  if (!made) made = std::make_unique<Computer>(events);
  return *made;
}

void FirstSyncOfEvents(benchmark::State& state) {
  Computer& events = computer(static_cast<int>(state.range(0)));
  if (!events.ready()) return state.SkipWithError("the events did not reach the computer");
  for (auto _ : state) {
    state.PauseTiming();
    const auto [home, phone] = events.freshCopy();
    state.ResumeTiming();
    if (!sync(home, phone)) return state.SkipWithError("the first sync failed");
    state.PauseTiming();
    if (!holdsEveryEvent(phone, state.range(0))) return state.SkipWithError("events did not reach the phone");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.range(0) * static_cast<std::int64_t>(state.iterations()));
}

void UnchangedSyncOfEvents(benchmark::State& state) {
  Computer& events = computer(static_cast<int>(state.range(0)));
  if (!events.ready()) return state.SkipWithError("the events did not reach the computer");
  const auto [home, phone] = events.freshCopy();
  if (!sync(home, phone)) return state.SkipWithError("the first sync failed");
  // The sync after the first still hears from the engine that it kept what the phone took, once for every object;
  // only from the next one on is there nothing to do.
  if (!sync(home, phone)) return state.SkipWithError("the second sync failed");
  for (auto _ : state)
    if (!sync(home, phone)) return state.SkipWithError("an unchanged sync failed");
  state.SetItemsProcessed(state.range(0) * static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(FirstSyncOfEvents)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(UnchangedSyncOfEvents)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace conduit
