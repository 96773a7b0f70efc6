/*
 * Implements a date value of three kinds: an instant with a time zone, a wall-clock date and time
 * without a zone, and a day alone. The first keeps its fields in GMT along with the zone and a
 * cached offset; the other two keep the wall clock in the same fields with offset 0. Work on the
 * wall clock starts from localReading, changes the fields, and for zoned dates returns to GMT
 * through setLocal. Whatever changes the GMT fields or the zone directly must call refreshOffset
 * afterwards, or later readings use a stale offset. Comparison, archiving and conversion to
 * platform dates branch on the kind.
 */
#include "backend/synchro/CALCore/CALDate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/Archive.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"

namespace conduit::calcore {
namespace {

// Marks the distant past and future. Years this far out are never handed to a time zone: their
// offset counts as 0.
constexpr std::int64_t DistantYear = 1'000'000;

std::int64_t wholeSeconds(double seconds) {
  // Beyond a few million years a count of seconds names no date of ours: keep it from overflowing.
  constexpr double Limit = 1.0e14;
  // Written as a negation so that NaN, which fails every comparison, also gives 0 and never
  // reaches the cast. The cast drops the fraction toward zero: -1.5 becomes -1.
  if (!(std::fabs(seconds) < Limit)) return 0;
  return static_cast<std::int64_t>(seconds);
}

std::int64_t absoluteSeconds(const CALCDate& fields) { return CALCDateAbsoluteSeconds(&fields); }

std::int32_t offsetAt(const TimeZone& zone, const CALCDate& gmt) {
  // The zone expects seconds since 1970, while the fields count from year 1.
  return zone.offsetAt(absoluteSeconds(gmt) - SecondsTo1970);
}

CALCDate plusSeconds(CALCDate fields, std::int64_t seconds) {
  CALCDateAddSeconds(fields, seconds);
  return fields;
}

CALCDate atMidnight(CALCDate fields) {
  fields.hour = fields.minute = fields.second = 0;
  return fields;
}

CivilTime civil(const CALCDate& fields) {
  // Values too large for an int are clamped instead of wrapping round to some unrelated date.
  auto narrow = [](std::int64_t value) {
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::max() / 2));
  };
  return {narrow(fields.year), narrow(fields.month),  narrow(fields.day),
          narrow(fields.hour), narrow(fields.minute), narrow(fields.second)};
}

CALCDate fieldsOf(const CivilTime& time) {
  return {time.second, time.minute, time.hour, time.day, time.month, time.year};
}

}  // namespace

CALDate CALDate::dateTime(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                          std::int64_t minute, std::int64_t second, TimeZone zone) {
  CALDate date;
  // CALCDate lists its fields from the second up to the year, so every braced list of this kind
  // runs opposite to the parameters.
  date.setLocal({second, minute, hour, day, month, year}, zone);
  return date;
}

CALDate CALDate::dateTimeFromGMT(const CALCDate& gmt, TimeZone zone) {
  CALDate date(Kind::DateTime, gmt, zone);
  date.refreshOffset();
  return date;
}

CALDate CALDate::timeOnly(Kind kind, std::int64_t hour, std::int64_t minute, std::int64_t second, TimeZone zone) {
  const CALCDate time{second, minute, hour, 0, 0, 0};
  // A day alone cannot hold a time, so asking for DateOnly also gives a floating date and time.
  if (kind != Kind::DateTime) return CALDate(Kind::FloatingDateTime, time, {});
  // The offset steps of the local setter on the fields themselves: without a date, a time that stays on its day keeps
  // year, month and day 0, where going through an instant would invent a date.
  CALDate date(Kind::DateTime, time, zone);
  const std::int32_t before = offsetAt(zone, date._cdate);
  CALCDateAddSeconds(date._cdate, -before);
  const std::int32_t after = offsetAt(zone, date._cdate);
  // The first offset was looked up as if the local time were GMT. If the offset at the corrected
  // time differs, the difference is made up here, so that the later one counts.
  if (after != before) CALCDateAddSeconds(date._cdate, before - after);
  date.refreshOffset();
  return date;
}

CALDate& CALDate::operator=(const CALDate& other) {
  if (this != &other) *this = CALDate(other);
  return *this;
}

void CALDate::year(std::int32_t* year, std::int32_t* month, std::int32_t* day, std::int32_t* dayOfWeek,
                   std::int32_t* dayOfYear, std::int32_t* hour, std::int32_t* minute, std::int32_t* second) const {
  // All parts, weekday and day of year included, come from the local reading, so they agree with
  // each other even when GMT is already on another day. A null pointer skips its part.
  const CALCDate local = localReading();
  auto put = [](std::int32_t* out, std::int64_t part) {
    if (out) *out = static_cast<std::int32_t>(part);
  };
  put(year, local.year);
  put(month, local.month);
  put(day, local.day);
  put(dayOfWeek, CALCDateDayOfWeek(local));
  put(dayOfYear, CALCDateDayOfYear(local));
  put(hour, local.hour);
  put(minute, local.minute);
  put(second, local.second);
}

CALDate CALDate::floatingDateTime(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                  std::int64_t minute, std::int64_t second) {
  return CALDate(Kind::FloatingDateTime, {second, minute, hour, day, month, year}, {});
}

CALDate CALDate::dateOnly(std::int64_t year, std::int64_t month, std::int64_t day) {
  return CALDate(Kind::DateOnly, {0, 0, 0, day, month, year}, {});
}

CALDate CALDate::withKind(Kind kind, const CALCDate& local, TimeZone zone) {
  // Takes wall-clock fields for every kind. Only DateTime turns them into GMT with the zone; the
  // other kinds drop the zone, and DateOnly the time as well.
  switch (kind) {
    case Kind::DateTime:
      return dateTime(local.year, local.month, local.day, local.hour, local.minute, local.second, zone);
    case Kind::FloatingDateTime:
      return CALDate(kind, local, {});
    case Kind::DateOnly:
      break;
  }
  return CALDate(Kind::DateOnly, atMidnight(local), {});
}

// Replaces the whole value but keeps the kind, so a DateOnly ignores the time and zone passed in.
void CALDate::setYear(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute,
                      std::int64_t second, TimeZone zone) {
  *this = withKind(_kind, {second, minute, hour, day, month, year}, zone);
}

// Built directly from the fields, without any zone conversion, so that the year stays exactly at
// the limit that the other methods test for.
CALDate CALDate::distantPast(Kind kind) { return CALDate(kind, {0, 0, 0, 1, 1, -DistantYear}, {}); }
CALDate CALDate::distantFuture(Kind kind) { return CALDate(kind, {0, 0, 0, 1, 1, DistantYear}, {}); }

CALDate CALDate::dateWithDate(Kind kind, const CALDate& other) {
  // A change of kind keeps what the clock showed, not the instant: 23:30 on the 5th becomes the
  // 5th, whatever the day in GMT.
  return withKind(kind, other.localReading(), other._zone);
}

CALDate CALDate::dateWithDatePartFrom(Kind kind, const CALDate& datePart, const CALDate& timePart,
                                      std::optional<TimeZone> zone) {
  // Each date is read on its own wall clock. The combined reading is then placed in the zone
  // given, or else in that of the date part.
  const CALCDate day = datePart.localReading();
  const CALCDate time = timePart.localReading();
  return withKind(kind, {time.second, time.minute, time.hour, day.day, day.month, day.year},
                  zone.value_or(datePart._zone));
}

CALDate CALDate::now(Kind kind) {
  const CalendarDate now = CalendarDate::now();
  switch (kind) {
    case Kind::DateTime:
      return fromCalendarDate(now.inTimeZone(TimeZone::system()));
    case Kind::FloatingDateTime:
      return dateWithTimeIntervalSince1970(kind, static_cast<double>(now.timeIntervalSince1970()));
    case Kind::DateOnly:
      break;
  }
  return dateOnlyFromCalendarDate(now.inTimeZone(TimeZone::system()));
}

CALCDate CALDate::localReading() const { return _offset ? plusSeconds(_cdate, _offset) : _cdate; }

std::int64_t CALDate::offsetFromGMTForTimeZone(const TimeZone& zone) const {
  if (isFloating()) return 0;
  // The cached offset answers for the date's own zone, which spares a lookup.
  if (zone == _zone) return _offset;
  return offsetAt(zone, _cdate);
}

bool CALDate::isMidnight() const {
  const CALCDate local = localReading();
  return local.hour == 0 && local.minute == 0 && local.second == 0;
}

double CALDate::timeIntervalSince1970() const { return static_cast<double>(absoluteSeconds(_cdate) - SecondsTo1970); }
double CALDate::absoluteTimeInterval() const { return static_cast<double>(absoluteSeconds(_cdate)); }

double CALDate::timeIntervalSinceDate(const CALDate& other) const {
  // Days and seconds are enough, as the other units are folded into them. The span is measured on
  // the wall clock: from noon to noon it is 86,400 seconds, even when a clock change made the day
  // shorter or longer.
  const CALCDate difference = differenceSince(other, CALCDays | CALCSeconds);
  return static_cast<double>(difference.day * DaySeconds + difference.second);
}

double CALDate::timeIntervalSinceNow() const {
  return static_cast<double>(absoluteSeconds(_cdate) - absoluteSeconds(now(Kind::DateTime)._cdate));
}

CALCDate CALDate::differenceSince(const CALDate& other, unsigned units) const {
  // The other is read on this date's wall clock.
  const CALCDate a = isFloating() ? _cdate : localReading();
  const CALCDate b =
      isFloating() ? comparisonValue(other) : plusSeconds(other._cdate, other.offsetFromGMTForTimeZone(_zone));
  CALCDate result;
  CALCDateDifference(a, b, result, units);
  return result;
}

void CALDate::addYears(std::int64_t years, std::int64_t months, std::int64_t days, std::int64_t hours,
                       std::int64_t minutes, std::int64_t seconds) {
  const CALCDate delta{seconds, minutes, hours, days, months, years};
  if (isFloating()) {
    // The time is cleared only after the carry, so a day alone moves by 24 hours but stays put for
    // 23.
    CALCDateAdd(_cdate, delta);
    if (_kind == Kind::DateOnly) clearTime();
    return;
  }
  // On the wall clock: one day later is the same time of day, 23 or 25 hours later where clocks change.
  CALCDate local = localReading();
  CALCDateAdd(local, delta);
  setLocal(local, _zone);
}

void CALDate::addSecondsInGMT(std::int64_t seconds) {
  // Moves the instant itself, so the wall clock may jump where the offset changes; addYears is the
  // one that follows the wall clock.
  CALCDateAddSeconds(_cdate, seconds);
  if (_kind == Kind::DateOnly) clearTime();
  refreshOffset();
}

void CALDate::setTimeZone(TimeZone zone, bool keepingLocalDate) {
  if (isFloating() || zone == _zone) return;
  // Two meanings of a new zone. For 10:00 at one hour ahead of GMT, moved to a zone two hours
  // ahead, keeping the local date leaves 10:00 and shifts the instant an hour earlier; otherwise
  // the instant stays and the clock reads 11:00.
  if (keepingLocalDate) return setLocal(localReading(), zone);
  _zone = zone;
  refreshOffset();
}

void CALDate::roundToDay() {
  if (isFloating()) return clearTime();
  // The stored fields are GMT, so midnight has to be set on the local reading and converted back.
  setLocal(atMidnight(localReading()), _zone);
}

void CALDate::takeValueFrom(const CALDate& other) {
  // The receiver keeps its kind: a floating date takes over the wall clock of the other, a zoned
  // one its stored fields and zone.
  if (isFloating()) {
    _cdate = other.localReading();
    if (_kind == Kind::DateOnly) clearTime();
    return;
  }
  _cdate = other._cdate;
  _zone = other._zone;
  refreshOffset();
}

CALDate CALDate::dateByAddingRawInterval(double seconds) const {
  const std::int64_t whole = wholeSeconds(seconds);
  CALDate date = *this;
  // A part of a day needs a time to hold it, and the kind must change before the addition, which
  // would otherwise clear that time. 90,000 seconds added to a day give 01:00 on the next.
  if (_kind == Kind::DateOnly && whole % DaySeconds != 0) date._kind = Kind::FloatingDateTime;
  date.addYears(0, 0, 0, 0, 0, whole);
  return date;
}

CALDate CALDate::dateByAddingYears(std::int64_t years, std::int64_t months, std::int64_t days, std::int64_t hours,
                                   std::int64_t minutes, std::int64_t seconds) const {
  CALDate date = *this;
  // Each part on its own: 12 hours and 720 minutes make a floating date, although they add up to a day.
  if (_kind == Kind::DateOnly && (hours % 24 || minutes % 1440 || seconds % DaySeconds))
    date._kind = Kind::FloatingDateTime;
  date.addYears(years, months, days, hours, minutes, seconds);
  return date;
}

CALDate CALDate::dateRoundedToMinute() const {
  CALCDate local = localReading();
  local.second = 0;
  return withLocal(local);
}

CALDate CALDate::dateRoundedToHour() const {
  CALCDate local = localReading();
  local.minute = local.second = 0;
  return withLocal(local);
}

CALDate CALDate::dateRoundedToDay() const { return withLocal(atMidnight(localReading())); }

CALDate CALDate::dateRoundedToNextDay() const {
  // Rounding down comes first, so a date already at midnight still moves on to the following
  // midnight.
  CALDate date = dateRoundedToDay();
  date.addYears(0, 0, 1, 0, 0, 0);
  return date;
}

// Gives the start of the day before: 10:00 on the 15th becomes midnight on the 14th.
CALDate CALDate::dateRoundedToPreviousDay() const { return dateRoundedToDay().dateByAddingYears(0, 0, -1); }

CALDate CALDate::dateRoundedToMonth() const {
  CALCDate local = atMidnight(localReading());
  local.day = 1;
  return withLocal(local);
}

CALDate CALDate::dateRoundedToYear() const {
  CALCDate local = atMidnight(localReading());
  local.day = local.month = 1;
  return withLocal(local);
}

CALDate CALDate::dateWithHour(std::int64_t hour) const {
  CALCDate local = localReading();
  // Minutes and seconds are kept; the overload with three arguments replaces them.
  local.hour = hour;
  return withLocal(local);
}

CALDate CALDate::dateWithHour(std::int64_t hour, std::int64_t minute, std::int64_t second) const {
  CALCDate local = localReading();
  local.hour = hour;
  local.minute = minute;
  local.second = second;
  return withLocal(local);
}

CALCDate CALDate::comparisonValue(const CALDate& other) const {
  // Two zoned dates compare as instants, any other pair by wall clock. Equality therefore does not
  // carry over in a mixed set: a floating 10:00 equals 10:00 in two different zones, though those
  // two are not equal to each other.
  if (!isFloating() && !other.isFloating()) return other._cdate;
  return other.localReading();
}

int CALDate::compare(const CALDate& other) const {
  // Must choose between GMT and local reading by the same rule as comparisonValue, or the two
  // sides would be on different clocks.
  const CALCDate mine = (!isFloating() && !other.isFloating()) ? _cdate : localReading();
  const CALCDate theirs = comparisonValue(other);
  if (CALCDateIsEqual(mine, theirs)) return 0;
  return CALCDateIsBefore(mine, theirs) ? -1 : 1;
}

bool CALDate::isEqualAsDateOnly(const CALDate& other) const {
  if (isFloating()) return compare(other) == 0;
  return dateRoundedToDay().isEqualToDate(other.dateRoundedToDay());
}

bool CALDate::isEqual(const CALDate& other) const {
  if (&other == this) return true;
  // Dates of different kinds are never equal here, even when compare() would find no difference
  // between them.
  if (_kind != other._kind) {
    platformLog("WARNING : isEqual ran on two dates of different type");
    return false;
  }
  return isEqualToDate(other);
}

std::uint32_t CALDate::hash() const {
  auto bits = [](std::int64_t value) { return static_cast<std::uint32_t>(value); };
  // Built from the stored fields only. Two zoned dates at the same instant have the same GMT
  // fields and so the same hash, whatever their zones. Unsigned arithmetic lets the sums wrap
  // without harm.
  return (bits(_cdate.second) << 8) + (bits(_cdate.minute) << 4) + bits(_cdate.hour) + (bits(_cdate.day) << 8) +
         (bits(_cdate.month) << 4) + bits(_cdate.year);
}

CalendarDate CALDate::FqCalendarDate() const {
  switch (_kind) {
    case Kind::DateTime:
      return CalendarDate(absoluteSeconds(_cdate) - SecondsTo1970, _zone);
    case Kind::FloatingDateTime:
      return CalendarDate(civil(_cdate), TimeZone::floating());
    case Kind::DateOnly:
      break;
  }
  // A day alone is handed over as noon GMT, so that zones less than twelve hours from GMT still
  // show the same day.
  return CalendarDate(absoluteSeconds(_cdate) + DaySeconds / 2 - SecondsTo1970, TimeZone::gmt());
}

double CALDate::FqDate() const {
  // The same noon as in FqCalendarDate, so both conversions of a day give one moment.
  const std::int64_t midday = _kind == Kind::DateOnly ? DaySeconds / 2 : 0;
  return static_cast<double>(absoluteSeconds(_cdate) + midday - SecondsTo2001);
}

std::string CALDate::descriptionWithCalendarFormat(std::string_view format) const {
  return FqCalendarDate().descriptionWithCalendarFormat(format);
}

std::string CALDate::descriptionWithCalendarFormat(std::string_view format, const Dictionary&) const {
  return descriptionWithCalendarFormat(format);
}

void CALDate::setCalendarFormat(std::optional<std::string> format) {
  // The text is never edited in place but replaced as a whole, so copies of a date can share it.
  _calendarFormat = format ? std::make_shared<const std::string>(std::move(*format)) : nullptr;
}

std::string CALDate::isoStringRepresentation() const {
  // The three forms differ in the T and the offset at the end, which is how dateFromIsoString
  // tells the kinds apart.
  switch (_kind) {
    case Kind::DateOnly:
      return descriptionWithCalendarFormat("%Y%m%d");
    case Kind::FloatingDateTime:
      return descriptionWithCalendarFormat("%Y%m%dT%H%M%S");
    case Kind::DateTime:
      break;
  }
  return descriptionWithCalendarFormat("%Y%m%dT%H%M%S%z");
}

std::string CALDate::description() const {
  const CALCDate local = localReading();
  switch (_kind) {
    case Kind::DateTime:
      return formatText("%.4lld/%.2lld/%.2lld  %.2lld:%.2lld:%.2lld (%lld) - %@ |TZ %@", local.year, local.month,
                        local.day, local.hour, local.minute, local.second, std::int64_t{_offset}, "DateTime",
                        _zone.description());
    case Kind::FloatingDateTime:
      return formatText("%.4lld/%.2lld/%.2lld  %.2lld:%.2lld:%.2lld - %@", local.year, local.month, local.day,
                        local.hour, local.minute, local.second, "FloatingDateTime");
    case Kind::DateOnly:
      break;
  }
  return formatText("%.4lld/%.2lld/%.2lld - %@", local.year, local.month, local.day, "DateOnly");
}

CALDate CALDate::fromCalendarDate(const CalendarDate& date) {
  if (date.timeZone().isFloating()) return CALDate(Kind::FloatingDateTime, fieldsOf(date.local()), {});
  // The reference date itself is what an unset platform date holds: worth a word, though it is a real date.
  if (date.timeIntervalSince1970() + SecondsTo1970 == SecondsTo2001)
    platformLog("CALDateTime called on FqDate being reference date");
  return dateTimeFromGMT(CALCDateFromAbsoluteSeconds(date.timeIntervalSince1970() + SecondsTo1970), date.timeZone());
}

CALDate CALDate::dateOnlyFromCalendarDate(const CalendarDate& date) {
  // The day is the one shown in the platform date's own zone, not the day in GMT.
  return CALDate(Kind::DateOnly, atMidnight(fieldsOf(date.local())), {});
}

CALDate CALDate::dateWithTimeIntervalSince1970(Kind kind, double seconds) {
  // The fraction is dropped, and a count out of range becomes 0, which gives 1970 itself.
  return withKind(kind, CALCDateFromAbsoluteSeconds(SecondsTo1970 + wholeSeconds(seconds)));
}

CALDate CALDate::dateWithTimeInterval(Kind kind, double seconds, const CALDate& since) {
  // A zoned date moves by elapsed seconds; the other kinds move along the wall clock of the start
  // date.
  if (kind == Kind::DateTime) return dateTimeFromGMT(plusSeconds(since._cdate, wholeSeconds(seconds)), since._zone);
  return withKind(kind, plusSeconds(since.localReading(), wholeSeconds(seconds)));
}

bool CALDate::meetComparisonCondition(unsigned condition, const CALDate& other) const {
  if ((condition & Equal) && &other == this) return true;
  const int order = compare(other);
  // The condition is a set of bits, and one that holds is enough: Before together with Equal means
  // "not later". With no bit set the answer is false.
  return ((condition & Equal) && order == 0) || ((condition & Before) && order < 0) ||
         ((condition & After) && order > 0);
}

CALDate CALDate::dateWithTimeIntervalSince2001(Kind kind, double seconds) {
  return withKind(kind, CALCDateFromAbsoluteSeconds(SecondsTo2001 + wholeSeconds(seconds)));
}

namespace {

std::optional<CALDate> parseDate(CALDate::Kind kind, std::string_view text, std::string_view format) {
  // A floating date takes the fields as written, so they are read on a clock that never changes.
  const bool zoned = kind == CALDate::Kind::DateTime;
  const std::optional<CalendarDate> parsed =
      CalendarDate::parse(text, format, zoned ? TimeZone::system() : TimeZone::gmt());
  if (!parsed) return std::nullopt;
  if (zoned) {
    // An instant cannot be fixed without a zone, so such a text is refused and not guessed at.
    if (parsed->timeZone().isFloating()) return std::nullopt;
    return CALDate::fromCalendarDate(*parsed);
  }
  return CALDate::withKind(kind, fieldsOf(parsed->local()));
}

}  // namespace

std::optional<CALDate> CALDate::dateWithString(Kind kind, std::string_view text) {
  return parseDate(kind, text, CalendarDate::DefaultFormat);
}

std::optional<CALDate> CALDate::dateWithString(Kind kind, std::string_view text, std::string_view format) {
  std::optional<CALDate> date = parseDate(kind, text, format);
  // Only a format given by the caller is remembered; the overload with the default format leaves
  // it unset.
  if (date) date->setCalendarFormat(std::string(format));
  return date;
}

std::optional<CALDate> CALDate::dateFromIsoString(std::string_view text) {
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return dateWithString(Kind::DateOnly, text, "%Y%m%d");
  // The sign is looked for only from the T on. "20240131T101500+0100" is a zoned date, the same
  // text without "+0100" a floating one, and "20240131" a day.
  if (text.substr(t).find_first_of("+-") != std::string_view::npos)
    return dateWithString(Kind::DateTime, text, "%Y%m%dT%H%M%S%z");
  return dateWithString(Kind::FloatingDateTime, text, "%Y%m%dT%H%M%S");
}

namespace {

// In the order of Kind: toValue uses the kind as index, and fromValue turns the index back into a
// kind. These names and the keys below are stored in archives, so changing them makes existing
// ones unreadable.
constexpr const char* ClassNames[] = {"CALDateTime", "CALFloatingDateTime", "CALDateOnly"};
constexpr const char* FieldKeys[] = {"secondKey", "minuteKey", "hourKey", "dayKey", "monthKey", "yearKey"};
constexpr char TimeZoneKey[] = "timeZoneKey";

std::int64_t* fieldAt(CALCDate& fields, int index) {
  // The order must match FieldKeys and fixes the positions in the sequential form.
  std::int64_t* all[] = {&fields.second, &fields.minute, &fields.hour, &fields.day, &fields.month, &fields.year};
  return all[index];
}

}  // namespace

Value CALDate::toValue() const {
  Dictionary archive{{ArchiveClassKey, ClassNames[static_cast<int>(_kind)]}};
  CALCDate fields = _cdate;
  for (int i = 0; i < 6; ++i) archive.set(FieldKeys[i], *fieldAt(fields, i));
  if (_kind == Kind::DateTime) archive.set(TimeZoneKey, _zone);
  return archive;
}

namespace {

// Stored files are outside input: only a date that the calendar can hold comes back.
bool canHold(const CALCDate& fields) {
  // The distant past and future lie outside the years 1 to 9999 and would otherwise be lost
  // between saving and loading.
  const bool distant = std::llabs(fields.year) == DistantYear;
  return CALCDateIsValidTime(fields) && CALCDateIsValidDate(fields) &&
         (distant || (fields.year >= 1 && fields.year <= 9999));
}

}  // namespace

Value CALDate::toSequentialValue() const {
  CALCDate fields = _cdate;
  Array archive;
  // Holds neither kind nor zone: the reader has to supply the kind, and a zone that matters must
  // be stored elsewhere.
  for (int i = 0; i < 6; ++i) archive.push_back(*fieldAt(fields, i));
  return archive;
}

std::optional<CALDate> CALDate::fromSequentialValue(Kind kind, const Value& value) {
  const Array* archive = value.array();
  if (!archive || archive->size() != 6) return std::nullopt;
  CALCDate fields;
  for (int i = 0; i < 6; ++i) {
    const Value& field = (*archive)[i];
    // Other value types are refused and not converted, so a damaged field cannot turn into a
    // plausible number.
    if (field.kind() != Value::Kind::Integer) return std::nullopt;
    *fieldAt(fields, i) = field.int64Value();
  }
  if (!canHold(fields)) return std::nullopt;
  return kind == Kind::DateTime ? dateTimeFromGMT(fields) : withKind(kind, fields);
}

std::optional<CALDate> CALDate::fromValue(const Value& value) {
  const Dictionary* archive = value.dictionary();
  if (!archive) return std::nullopt;
  const std::string& className = (*archive)[ArchiveClassKey].textValue();
  int kind = 0;
  while (kind < 3 && className != ClassNames[kind]) ++kind;
  if (kind == 3) return std::nullopt;
  CALCDate fields;
  for (int i = 0; i < 6; ++i) {
    const Value& field = (*archive)[FieldKeys[i]];
    if (field.kind() != Value::Kind::Integer) return std::nullopt;
    *fieldAt(fields, i) = field.int64Value();
  }
  if (!canHold(fields)) return std::nullopt;
  // An archive without a zone is still accepted and gets the default one.
  TimeZone zone;
  if (const std::optional<TimeZone> stored = (*archive)[TimeZoneKey].timeZone()) zone = *stored;
  if (kind == 0) return dateTimeFromGMT(fields, zone);
  return withKind(static_cast<Kind>(kind), fields);
}

void CALDate::setLocal(const CALCDate& local, TimeZone zone) {
  // Set before anything else, because refreshOffset reads the zone from the object.
  _zone = zone;
  // So far out the fields are stored as they are, with no zone conversion.
  if (std::llabs(local.year) >= DistantYear) {
    _cdate = local;
    return refreshOffset();
  }
  // A local time that the clocks skip falls after the change, whichever way the zone lies from GMT, so that a day
  // whose midnight does not exist still has its occurrence on that day.
  const std::int64_t instant = zone.instantOf(absoluteSeconds(local) - SecondsTo1970);
  _cdate = CALCDateFromAbsoluteSeconds(instant + SecondsTo1970);
  refreshOffset();
}

void CALDate::refreshOffset() {
  // The offset depends on kind, zone and GMT fields together, so it has to be worked out again
  // after a change to any of them. For floating and distant dates it is 0, which makes
  // localReading return the stored fields.
  _offset = (_kind == Kind::DateTime && std::llabs(_cdate.year) < DistantYear) ? offsetAt(_zone, _cdate) : 0;
}

// Works on the stored fields, so it suits only the floating kinds, where these are the wall clock.
void CALDate::clearTime() { _cdate = atMidnight(_cdate); }

CALDate CALDateFromFqCalendarDate(const CalendarDate& date, bool allDay) {
  return allDay ? CALDate::dateOnlyFromCalendarDate(date) : CALDate::fromCalendarDate(date);
}

}  // namespace conduit::calcore
