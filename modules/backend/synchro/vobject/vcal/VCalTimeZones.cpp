/*
 * Converts between vCalendar TZ texts and offsets in seconds, and works out from a zone's changes
 * of offset which periods it has and which zones could explain a date. `parseTimeZone` and
 * `genTZValueForOffset` are the two directions of the text form. `computeTZPeriodList` pairs
 * neighbouring changes into periods, from which `standardOffset` and `daylightSavingOffset` pick
 * one. `TimeZoneCatalogue` loads the known zones at its first uncached lookup and remembers each
 * answer by minute and offset.
 */
#include "backend/synchro/vobject/vcal/VCalTimeZones.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "backend/support/Log.h"
#include "platform/Text.h"

namespace conduit::vobject {
namespace {

// Exclusive bound: "+23:59" is accepted, "+24:00" is not.
constexpr int MaxOffsetHours = 24;

// Up to `count` digits at `position`; none when there is not one.
std::optional<int> digitsAt(std::string_view text, std::size_t position, std::size_t count) {
  // All `count` characters must be there and be digits: "5" or "5x" with a count of 2 gives
  // nothing, not 5.
  if (position + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t index = position; index < position + count; ++index) {
    if (!isASCIIDigit(text[index])) return std::nullopt;
    value = value * 10 + (text[index] - '0');
  }
  return value;
}

// The result is the same 0 that "+00" gives, so only the log tells a bad value from GMT.
int erroneous(std::string_view text) {
  QVL_LOG("Erroneous TZ value: %@", text);
  return 0;
}

// The text is in the local zone of the process, not in the zone that a period belongs to.
std::string localTimeText(std::int64_t interval) {
  const std::time_t seconds = static_cast<std::time_t>(interval);
  std::tm fields{};
  if (!localtime_r(&seconds, &fields)) return "(none)";
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%m/%d/%Y at %H:%M:%S", &fields);
  return buffer;
}

}  // namespace

std::string TZPeriod::description() const {
  return localTimeText(startInterval) + " >> " + localTimeText(endInterval) + " | Offset: " + std::to_string(offset) +
         " | Is DST: " + (isDST ? "1" : "0");
}

// Phones write the hours with one digit or two, then the minutes after a colon or as two more digits ("-5:00",
// "+0530"); the sign is never left out.
int parseTimeZone(std::string_view text) {
  if (text.empty()) return 0;
  // The length test also turns down "+5", so one-digit hours need minutes after them, as in
  // "+5:00" or "+530".
  if (!isASCII(text) || text.size() <= 2) {
    QVL_LOG("Skipping erroneous TZ received: <%@>", text);
    return 0;
  }
  if (text[0] != '+' && text[0] != '-') return erroneous(text);
  const std::string_view body = text.substr(1);
  const std::size_t colon = body.find(':');
  // Without a colon the last two digits are the minutes once there are more than two. "+0530"
  // splits into 05 and 30, giving 19800; "-5:00" splits at the colon into 5 and 00, giving -18000;
  // "+05" is hours alone.
  const std::size_t hoursLength = colon != std::string_view::npos ? colon
                                  : body.size() > 2               ? body.size() - 2
                                                                  : body.size();
  const std::size_t minutesStart = colon != std::string_view::npos ? colon + 1 : hoursLength;
  const std::size_t minutesLength = body.size() - minutesStart;
  // Checking the lengths first keeps the digit reads below to one or two characters. A colon
  // promises minutes, so "+05:" is refused.
  if (hoursLength < 1 || hoursLength > 2 || (minutesLength != 0 && minutesLength != 2) ||
      (colon != std::string_view::npos && minutesLength == 0)) {
    return erroneous(text);
  }
  const std::optional<int> hours = digitsAt(body, 0, hoursLength);
  const std::optional<int> minutes = minutesLength == 0 ? 0 : digitsAt(body, minutesStart, 2);
  if (!hours || !minutes || *hours >= MaxOffsetHours || *minutes >= 60) return erroneous(text);
  const int offset = *hours * 3600 + *minutes * 60;
  return text[0] == '-' ? -offset : offset;
}

std::string genTZValueForOffset(int offset) {
  const int magnitude = std::abs(offset);
  char buffer[16];
  // Working on the magnitude keeps the sign out of the division: -19800 gives 5 and 30, written
  // "-05:30", and 3600 gives "+01". Seconds below a full minute are dropped.
  const int hours = magnitude / 3600, minutes = (magnitude % 3600) / 60;
  if (minutes != 0) {
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset < 0 ? '-' : '+', hours, minutes);
  } else {
    std::snprintf(buffer, sizeof buffer, "%c%02d", offset < 0 ? '-' : '+', hours);
  }
  return buffer;
}

std::vector<TZPeriod> computeTZPeriodList(const TimeZone& zone, const CalendarDate& reference, int yearsBefore,
                                          int yearsAfter, bool dstOnly) {
  // The reference's local day is re-read as a GMT day, so the window does not depend on the time
  // of day or on the reference's zone offset.
  const CivilTime day = reference.local().at(0);
  const CalendarDate anchor(day, TimeZone::gmt());
  const std::int64_t first = anchor.adding({.years = -yearsBefore}).timeIntervalSince1970();
  const std::int64_t last = anchor.adding({.years = yearsAfter}).timeIntervalSince1970();
  std::vector<TZPeriod> periods;
  const auto changes = zone.transitions(first, last);
  // A period needs the change after it to know its end, so the last change only closes the one
  // before, and fewer than two changes give an empty list. Ends are inclusive, one second before
  // the next start.
  for (std::size_t index = 1; index < changes.size(); ++index) {
    const TimeZone::Transition& previous = changes[index - 1];
    if (dstOnly && !previous.isDaylightSaving) continue;
    periods.push_back({previous.start, changes[index].start - 1, previous.offset, previous.isDaylightSaving});
  }
  return periods;
}

namespace {

int firstOffset(const TimeZone& zone, bool daylight) {
  const CalendarDate now = CalendarDate::now();
  for (const TZPeriod& period : computeTZPeriodList(zone, now)) {
    if (period.isDST == daylight) return period.offset;
  }
  // Reached when no listed period is of the wanted kind. A zone without daylight saving thus
  // reports its present offset for both questions.
  return zone.offsetAt(now.timeIntervalSince1970());
}

}  // namespace

int standardOffset(const TimeZone& zone) { return firstOffset(zone, false); }
int daylightSavingOffset(const TimeZone& zone) { return firstOffset(zone, true); }

void TimeZoneCatalogue::load() {
  _loaded = true;
  for (const std::string& name : TimeZone::knownNames()) {
    // Names that do not resolve to a zone are left out.
    if (std::optional<TimeZone> zone = TimeZone::named(name)) _zones.push_back(*zone);
  }
}

// A zone fits when a period of its own, within two years of the date, holds the date at the date's offset. Only the
// changes around the instant matter, so no list of periods is built.
const std::vector<TimeZone>& TimeZoneCatalogue::possibleTimeZones(const CalendarDate& date) {
  const std::int64_t instant = date.timeIntervalSince1970();
  const int offset = date.offsetFromGMT();
  // Changes of offset fall on whole minutes, so every instant of one minute gets the same answer.
  const auto key = std::make_pair(instant / 60, offset);
  if (const auto known = _answers.find(key); known != _answers.end()) return known->second;
  if (!_loaded) load();

  const CalendarDate anchor(date.inTimeZone(TimeZone::gmt()).local().at(0), TimeZone::gmt());
  const std::int64_t first = anchor.adding({.years = -2}).timeIntervalSince1970();
  const std::int64_t last = anchor.adding({.years = 2}).timeIntervalSince1970();
  std::vector<TimeZone> fitting;
  for (const TimeZone& zone : _zones) {
    const auto changes = zone.transitions(first, last);
    for (std::size_t index = 1; index < changes.size(); ++index) {
      // Periods are half-open here: an instant equal to a change belongs to the period that starts
      // there. At most one period of a zone can hold the instant, so the search stops there
      // whether or not the offset matches.
      if (changes[index - 1].start > instant) break;
      if (instant < changes[index].start) {
        if (changes[index - 1].offset == offset) fitting.push_back(zone);
        break;
      }
    }
  }
  // An empty result is stored too, so a date that fits no zone is not searched again. The caller
  // gets a reference into the cache, not a copy.
  return _answers.emplace(key, std::move(fitting)).first->second;
}

}  // namespace conduit::vobject
