// The TZ and DAYLIGHT lines of an object: read into the zone that its local times are understood in, and written
// from the zone that its local times are written in.
#include "backend/support/Log.h"
#include "backend/synchro/vobject/vcal/VCalParser.h"
#include "platform/Text.h"

namespace conduit::vobject {

namespace {
constexpr std::size_t MaxDaylightPeriods = 64;

Value describedPeriods(const std::vector<TZPeriod>& periods) {
  Names descriptions;
  for (const TZPeriod& period : periods) descriptions.push_back(period.description());
  return Value(descriptions);
}
}  // namespace

// A later TZ line replaces an earlier one; a value that does not read counts as GMT.
Status VCalParser::readTZ(ContentLine& line) {
  const std::string text = decodedValue(line, false);
  if (!text.empty()) _tz = TimeZone::fixed(parseTimeZone(text));
  return Status::Success;
}

Status VCalParser::readDaylight(ContentLine& line) {
  const std::string text = decodedValue(line, false);
  if (text.empty()) return Status::Success;
  // Every local time is looked up in the periods: a phone writes a few years of them, never hundreds.
  if (_daylights.size() >= MaxDaylightPeriods) {
    QVL_LOG("Too many DAYLIGHT properties, ignoring: %@", text);
    return Status::Success;
  }
  if (std::optional<DaylightEntry> entry = parseDaylight(text)) _daylights.push_back(std::move(*entry));
  return Status::Success;
}

// TRUE;offset;begin;end[;standard name;daylight name]. Its bounds are read without the periods themselves.
std::optional<DaylightEntry> VCalParser::parseDaylight(std::string_view text) {
  const Names parts = split(text, ";");
  const auto illegal = [&] {
    QVL_LOG("Illegal DAYLIGHT property value received: %@", text);
    return std::nullopt;
  };
  if (equalsIgnoringASCIICase(parts[0], "false")) return std::nullopt;
  if (!equalsIgnoringASCIICase(parts[0], "true") || parts.size() > 6) return illegal();
  if (parts.size() == 1) return std::nullopt;
  DaylightEntry entry;
  if (parts[1].empty()) return illegal();
  entry.offset = parseTimeZone(parts[1]);
  for (std::size_t index = 2; index < 4 && index < parts.size(); ++index) {
    if (parts[index].empty()) return illegal();
    (index == 2 ? entry.begin : entry.end) = parseDate(parts[index], false, true, entry.offset);
  }
  if (parts.size() > 4) entry.std = parts[4];
  if (parts.size() > 5) entry.dtd = parts[5];
  return entry;
}

Status VCalParser::genTZ() {
  if (!_refDate) return Status::Success;
  return genItem("TZ", {}, Value(genTZValueForOffset(standardOffset(referenceZone()))), false);
}

// The periods still to come, from the one in force, up to the phone's limit.
Status VCalParser::genDaylight() {
  if (!_refDate) return Status::Success;
  const int limit = _vcal.maxDAYLIGHTNumber >= 1 ? _vcal.maxDAYLIGHTNumber : 5;
  const TimeZone zone = referenceZone();
  std::vector<TZPeriod> periods = computeTZPeriodList(zone, *_refDate, 1, limit, true);
  const std::int64_t reference = _refDate->timeIntervalSince1970();
  std::erase_if(periods, [&](const TZPeriod& period) { return period.endInterval < reference; });
  if (periods.size() > static_cast<std::size_t>(limit)) periods.resize(static_cast<std::size_t>(limit));
  QVL_LOG("DST Periods: %@", describedPeriods(periods));
  for (const TZPeriod& period : periods) {
    std::string value;
    const std::string parts[] = {"TRUE", genTZValueForOffset(period.offset),
                                 genDate(CalendarDate(period.startInterval, zone)),
                                 genDate(CalendarDate(period.endInterval, zone))};
    for (std::size_t index = 0; index < 4; ++index) genValuePart(&parts[index], value, index == 3);
    trimComponedPropValue(value);
    if (value.empty()) continue;
    if (const Status status = genItem("DAYLIGHT", {}, Value(value), false); failed(status)) return status;
    _writtenPeriods.push_back(period);
  }
  return Status::Success;
}

}  // namespace conduit::vobject
