#include "platform/TimeZone.h"

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/CalendarDate.h"

namespace conduit::inline platform {

namespace {

using Seconds = cctz::time_point<cctz::seconds>;

constexpr int LargestOffset = SecondsPerDay - 1;
// Transitions are worked out this far beyond what a caller asked for, so that a run of nearby questions reads one list.
constexpr std::int64_t TransitionMargin = std::int64_t{50} * 366 * SecondsPerDay;

Seconds timePoint(std::int64_t instant) { return Seconds(cctz::seconds(instant)); }
std::int64_t secondsOf(Seconds point) { return point.time_since_epoch().count(); }

// Zone names come from phones, archives and the environment, and become paths below the zone folder: only the
// characters that the database uses are let through, so no name can climb out of that folder.
bool isZoneName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '/' || name.back() == '/') return false;
  if (name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
           c == '-' || c == '+';
  });
}

std::filesystem::path zoneFolder() {
  const char* folder = std::getenv("TZDIR");
  return folder && *folder ? folder : "/usr/share/zoneinfo";
}

bool isZoneFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  char magic[4] = {};
  return file.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "TZif";
}

// The folder also holds copies of the whole database ("posix", "right": the latter counts leap seconds, which no
// phone does) and the default rules of the POSIX fallback, none of which is a zone of its own.
bool isSkippedEntry(const std::filesystem::path& relative) {
  const std::string text = relative.generic_string();
  return text == "posix" || text == "right" || text == "posixrules" || text == "localtime";
}

Names readZoneFolder() {
  Names names;
  const std::filesystem::path root = zoneFolder();
  std::error_code error;
  std::filesystem::recursive_directory_iterator entry(root, error), end;
  for (; !error && entry != end; entry.increment(error)) {
    const std::filesystem::path relative = entry->path().lexically_relative(root);
    if (isSkippedEntry(relative)) {
      entry.disable_recursion_pending();
      continue;
    }
    std::string name = relative.generic_string();
    if (isZoneName(name) && entry->is_regular_file(error) && isZoneFile(entry->path())) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether a listing of the folder would hold the zone, asked of its file alone: a process mostly needs one zone, and a
// listing opens every file of the database. The zone is a zone file, reached through folders rather than links to
// them, as the listing does not follow those, and under none of the entries that it passes over.
bool isListedZone(std::string_view name) {
  const std::filesystem::path relative(name);
  if (relative.empty() || isSkippedEntry(*relative.begin())) return false;
  std::filesystem::path path = zoneFolder();
  std::error_code error;
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    path /= *part;
    if (std::next(part) == relative.end()) break;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) return false;
  }
  return std::filesystem::is_regular_file(path, error) && isZoneFile(path);
}

// "GMT+0530"; seconds only appear when the offset has them.
std::string fixedName(int offset) {
  const int magnitude = offset < 0 ? -offset : offset;
  char text[16];
  const int hours = magnitude / SecondsPerHour, minutes = magnitude / 60 % 60, seconds = magnitude % 60;
  if (seconds) {
    std::snprintf(text, sizeof text, "GMT%c%02d%02d%02d", offset < 0 ? '-' : '+', hours, minutes, seconds);
  } else {
    std::snprintf(text, sizeof text, "GMT%c%02d%02d", offset < 0 ? '-' : '+', hours, minutes);
  }
  return text;
}

std::optional<int> twoDigits(std::string_view text, int largest) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return std::nullopt;
  const int value = (text[0] - '0') * 10 + (text[1] - '0');
  if (value > largest) return std::nullopt;
  return value;
}

// Reads back what `fixedName` writes.
std::optional<int> fixedOffset(std::string_view name) {
  if (name.size() != 8 && name.size() != 10) return std::nullopt;
  if (name.substr(0, 3) != "GMT" || (name[3] != '+' && name[3] != '-')) return std::nullopt;
  const auto hours = twoDigits(name.substr(4, 2), 23);
  const auto minutes = twoDigits(name.substr(6, 2), 59);
  const auto seconds = name.size() == 10 ? twoDigits(name.substr(8, 2), 59) : std::optional<int>(0);
  if (!hours || !minutes || !seconds) return std::nullopt;
  const int magnitude = *hours * SecondsPerHour + *minutes * 60 + *seconds;
  return name[3] == '-' ? -magnitude : magnitude;
}

// Where /etc/localtime points into the zone folder, the rest of the path is the zone's name.
std::optional<std::string> configuredZoneName() {
  std::error_code error;
  const std::string target = std::filesystem::read_symlink("/etc/localtime", error).generic_string();
  const std::string_view marker = "zoneinfo/";
  const auto found = target.rfind(marker);
  if (error || found == std::string::npos) return std::nullopt;
  return target.substr(found + marker.size());
}

}  // namespace

struct TimeZone::Data {
  Data(std::string zoneName, cctz::time_zone cctzZone, bool isFloatingZone = false)
      : name(std::move(zoneName)), zone(cctzZone), floating(isFloatingZone) {}

  std::span<const Transition> transitions(std::int64_t first, std::int64_t last) const;
  void extendTransitions(std::int64_t last) const;

  const std::string name;
  const cctz::time_zone zone;
  const bool floating;

  mutable std::mutex lock;
  // Worked out up to `horizon`. A longer list replaces the current one, which is kept, since spans handed out
  // earlier still point into it.
  mutable std::vector<Transition> known;
  mutable std::list<std::vector<Transition>> retired;
  mutable std::optional<std::int64_t> horizon;
};

namespace {

// Every zone ever asked for, by name. Never destroyed: handles point into it from anywhere, static objects included.
// A template only because the zone's data is private to the handle.
template <class ZoneData>
struct Registry {
  std::mutex lock;
  NameMap<std::unique_ptr<const ZoneData>> zones;
  std::optional<TimeZone> systemOverride;
};

template <class ZoneData>
Registry<ZoneData>& registry() {
  static auto* const shared = new Registry<ZoneData>;
  return *shared;
}

// The zone of that name, made by `load` on first use; null when `load` answers nothing.
template <class ZoneData, class Load>
const ZoneData* intern(std::string_view name, Load load) {
  auto& shared = registry<ZoneData>();
  std::lock_guard guard(shared.lock);
  if (const auto* found = lookUp(shared.zones, name)) return found->get();
  const std::optional<cctz::time_zone> zone = load();
  if (!zone) return nullptr;
  auto& slot = shared.zones[std::string(name)];
  slot = std::make_unique<const ZoneData>(std::string(name), *zone);
  return slot.get();
}

}  // namespace

// Some zones (Europe/Dublin) call their winter time the daylight-saving one and summer the standard. Phones and
// calendars expect daylight time to be the one with the larger offset, so a flag that says otherwise than its
// neighbour's is turned round.
static void correctDaylightFlags(std::vector<TimeZone::Transition>& transitions) {
  std::vector<bool> turned(transitions.size());
  for (std::size_t i = 0; i < transitions.size(); ++i) {
    const auto& own = transitions[i];
    const auto* neighbour = i > 0 ? &transitions[i - 1] : i + 1 < transitions.size() ? &transitions[i + 1] : nullptr;
    if (!neighbour || neighbour->isDaylightSaving == own.isDaylightSaving) continue;
    turned[i] = own.isDaylightSaving ? own.offset < neighbour->offset : own.offset > neighbour->offset;
  }
  for (std::size_t i = 0; i < transitions.size(); ++i) {
    if (turned[i]) transitions[i].isDaylightSaving = !transitions[i].isDaylightSaving;
  }
}

// Up to `last`, or all that the database knows, in which case `last` becomes the largest instant.
static std::vector<TimeZone::Transition> collectTransitions(const cctz::time_zone& zone, std::int64_t& last) {
  std::vector<TimeZone::Transition> transitions;
  cctz::time_zone::civil_transition change;
  Seconds point = Seconds::min();
  for (;;) {
    if (!zone.next_transition(point, &change)) {
      last = INT64_MAX;
      break;
    }
    const Seconds next = zone.lookup(change.to).trans;
    if (next <= point || secondsOf(next) > last) break;  // The first test only guards against a looping database.
    point = next;
    const auto reading = zone.lookup(point);
    transitions.push_back({secondsOf(point), reading.offset, reading.is_dst});
  }
  correctDaylightFlags(transitions);
  return transitions;
}

void TimeZone::Data::extendTransitions(std::int64_t last) const {
  std::int64_t newHorizon = last > INT64_MAX - TransitionMargin ? INT64_MAX : last + TransitionMargin;
  retired.push_back(std::move(known));
  known = collectTransitions(zone, newHorizon);
  horizon = newHorizon;
}

std::span<const TimeZone::Transition> TimeZone::Data::transitions(std::int64_t first, std::int64_t last) const {
  if (first > last) return {};
  std::lock_guard guard(lock);
  if (!horizon || *horizon < last) extendTransitions(last);
  const auto byStart = [](const Transition& transition, std::int64_t instant) { return transition.start < instant; };
  const auto begin = std::lower_bound(known.begin(), known.end(), first, byStart);
  const auto end = std::lower_bound(begin, known.end(), last + (last < INT64_MAX ? 1 : 0), byStart);
  return {begin, end};
}

TimeZone::TimeZone() {
  // The database's own GMT, where there is one, calls itself GMT and not UTC.
  static const Data* const gmt = intern<Data>("GMT", [] {
    cctz::time_zone zone;
    return std::optional(cctz::load_time_zone("GMT", &zone) ? zone : cctz::utc_time_zone());
  });
  _data = gmt;
}

std::optional<TimeZone> TimeZone::named(std::string_view name) {
  if (name == "GMT") return gmt();
  if (const auto offset = fixedOffset(name)) return fixed(*offset);
  if (!isZoneName(name)) return std::nullopt;

  const Data* data = intern<Data>(name, [&]() -> std::optional<cctz::time_zone> {
    if (!isListedZone(name)) return std::nullopt;
    cctz::time_zone zone;
    if (!cctz::load_time_zone(std::string(name), &zone)) return std::nullopt;
    return zone;
  });
  if (!data) return std::nullopt;
  return TimeZone(data);
}

TimeZone TimeZone::fixed(int offset) {
  offset = std::clamp(offset, -LargestOffset, LargestOffset);
  if (offset == 0) return gmt();
  return TimeZone(intern<Data>(fixedName(offset),
                               [offset] { return std::optional(cctz::fixed_time_zone(cctz::seconds(offset))); }));
}

TimeZone TimeZone::floating() {
  static const Data floatingData("", cctz::utc_time_zone(), true);
  return TimeZone(&floatingData);
}

TimeZone TimeZone::system() {
  {
    auto& shared = registry<Data>();
    std::lock_guard guard(shared.lock);
    if (shared.systemOverride) return *shared.systemOverride;
  }
  // As the C library does: a TZ that names no zone means GMT.
  if (const char* variable = std::getenv("TZ"); variable && *variable) {
    std::string_view name = variable;
    if (name.front() == ':') name.remove_prefix(1);
    const std::string prefix = zoneFolder().generic_string() + "/";
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
    return named(name).value_or(gmt());
  }
  static const std::optional<std::string> configured = configuredZoneName();
  if (configured) return named(*configured).value_or(gmt());
  return gmt();
}

void TimeZone::overrideSystem(std::optional<TimeZone> zone) {
  // The floating zone reads like the system zone, so it cannot stand for it.
  if (zone && zone->isFloating()) zone.reset();
  auto& shared = registry<Data>();
  std::lock_guard guard(shared.lock);
  shared.systemOverride = zone;
}

const Names& TimeZone::knownNames() {
  static const Names names = readZoneFolder();
  return names;
}

const TimeZone::Data& TimeZone::resolved() const { return _data->floating ? *system()._data : *_data; }

const std::string& TimeZone::name() const { return resolved().name; }

bool TimeZone::isFloating() const { return _data->floating; }

int TimeZone::offsetAt(std::int64_t instant) const { return resolved().zone.lookup(timePoint(instant)).offset; }

std::int64_t TimeZone::instantOf(std::int64_t wallClock) const {
  const cctz::civil_second reading = cctz::civil_second(1970, 1, 1, 0, 0, 0) + wallClock;
  // Before a change, `pre` reads the time with the offset that held until then: a skipped 02:30 lands an hour after
  // the change, at 03:30, and the first of two repeated 01:30s is the earlier instant.
  return secondsOf(resolved().zone.lookup(reading).pre);
}

std::span<const TimeZone::Transition> TimeZone::transitions(std::int64_t first, std::int64_t last) const {
  return resolved().transitions(first, last);
}

std::string TimeZone::description() const {
  const Data& data = resolved();
  const auto reading = data.zone.lookup(timePoint(CalendarDate::now().timeIntervalSince1970()));
  std::string text = data.name + " (" + reading.abbr + ") offset " + std::to_string(reading.offset);
  if (reading.is_dst) text += " (Daylight)";
  return isFloating() ? "floating, reads as " + text : text;
}

}  // namespace conduit::inline platform
