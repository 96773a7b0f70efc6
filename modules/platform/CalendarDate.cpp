#include "platform/CalendarDate.h"

#include <cctz/civil_time.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/CalendarFormat.h"

namespace conduit::inline platform {

namespace {

// About five million years either side of 1970: far beyond the calendar's distant past and future (a million years),
// yet so small that sums of a few instants and offsets never overflow.
constexpr std::int64_t SecondsPerYear = 31'556'952;  // 365.2425 days.
constexpr std::int64_t InstantLimit = 5'000'000 * SecondsPerYear;
// Spans are cut to twice the range of instants before they are added, which keeps their products in range too.
constexpr std::int64_t MonthLimit = 2 * 12 * 5'000'000;
constexpr std::int64_t DayLimit = 2 * InstantLimit / SecondsPerDay;

const cctz::civil_second Epoch(1970, 1, 1, 0, 0, 0);

std::int64_t saturated(std::int64_t instant) { return std::clamp(instant, -InstantLimit, InstantLimit); }

std::int64_t saturatedSum(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return a < 0 ? -InstantLimit : InstantLimit;
  return saturated(sum);
}

// Hours, minutes and seconds of a span as one count of seconds, without overflow.
std::int64_t elapsedSeconds(const CivilSpan& span) {
  const std::int64_t limit = 2 * InstantLimit;
  const std::int64_t hours = std::clamp<std::int64_t>(span.hours, -limit / SecondsPerHour, limit / SecondsPerHour);
  const std::int64_t minutes = std::clamp<std::int64_t>(span.minutes, -limit / 60, limit / 60);
  const std::int64_t seconds = std::clamp<std::int64_t>(span.seconds, -limit, limit);
  return hours * SecondsPerHour + minutes * 60 + seconds;
}

CivilTime civilTime(const cctz::civil_second& reading) {
  return {static_cast<int>(reading.year()),
          reading.month(),
          reading.day(),
          reading.hour(),
          reading.minute(),
          reading.second()};
}

cctz::civil_second civilSecond(const CivilTime& time) {
  return cctz::civil_second(time.year, time.month, time.day, time.hour, time.minute, time.second);
}

// Seconds since 1970-01-01 00:00 on the wall clock.
std::int64_t wallClockOf(const cctz::civil_second& reading) {
  return std::clamp<std::int64_t>(reading - Epoch, -InstantLimit, InstantLimit);
}

int daysInMonth(cctz::civil_month month) { return (cctz::civil_day(month + 1) - 1).day(); }

struct StoppedNow {
  std::mutex lock;
  std::optional<CalendarDate> date;
};

StoppedNow& stoppedNow() {
  static StoppedNow shared;
  return shared;
}

}  // namespace

bool CivilTime::isValid() const {
  if (month < 1 || month > 12 || day < 1) return false;
  if (day > daysInMonth(cctz::civil_month(year, month))) return false;
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
}

CalendarDate::CalendarDate(std::int64_t secondsSince1970, TimeZone zone)
    : _instant(saturated(secondsSince1970)), _zone(zone) {}

CalendarDate::CalendarDate(const CivilTime& time, TimeZone zone)
    : CalendarDate(zone.instantOf(wallClockOf(civilSecond(time))), zone) {}

CalendarDate CalendarDate::now() {
  {
    auto& stopped = stoppedNow();
    std::lock_guard guard(stopped.lock);
    if (stopped.date) return *stopped.date;
  }
  const auto elapsed = std::chrono::system_clock::now().time_since_epoch();
  return CalendarDate(std::chrono::floor<std::chrono::seconds>(elapsed).count(), TimeZone::system());
}

void CalendarDate::overrideNow(std::optional<CalendarDate> date) {
  auto& stopped = stoppedNow();
  std::lock_guard guard(stopped.lock);
  stopped.date = date;
}

std::optional<CalendarDate> CalendarDate::parse(std::string_view text, std::string_view format, TimeZone zone) {
  return CalendarFormat(format).read(text, zone);
}

std::string CalendarDate::descriptionWithCalendarFormat(std::string_view format) const {
  return CalendarFormat(format).write(*this);
}

CivilTime CalendarDate::local() const { return civilTime(Epoch + (_instant + offsetFromGMT())); }

int CalendarDate::dayOfWeek() const {
  const cctz::civil_day day(civilSecond(local()));
  return (static_cast<int>(cctz::get_weekday(day)) + 1) % 7;  // cctz counts from Monday.
}

CalendarDate CalendarDate::addingSeconds(std::int64_t seconds) const {
  return CalendarDate(saturatedSum(_instant, seconds), _zone);
}

CalendarDate CalendarDate::adding(const CivilSpan& span) const {
  CalendarDate moved = *this;
  // Only a change of date goes through the wall clock: adding hours alone to the second of two repeated 01:30s
  // must not fall back to the first.
  if (span.years || span.months || span.days) {
    const CivilTime time = local();
    const std::int64_t months = std::clamp<std::int64_t>(span.years, -MonthLimit / 12, MonthLimit / 12) * 12 +
                                std::clamp<std::int64_t>(span.months, -MonthLimit, MonthLimit);
    const cctz::civil_month month = cctz::civil_month(time.year, time.month) + months;
    const cctz::civil_day day = cctz::civil_day(month.year(), month.month(), std::min(time.day, daysInMonth(month))) +
                                std::clamp<std::int64_t>(span.days, -DayLimit, DayLimit);
    const cctz::civil_second reading(day.year(), day.month(), day.day(), time.hour, time.minute, time.second);
    moved = CalendarDate(_zone.instantOf(wallClockOf(reading)), _zone);
  }
  return moved.addingSeconds(elapsedSeconds(span));
}

namespace {

// The last count in 0..limit for which `holds` is true, given that it is true for `low` and, once false, stays false.
// It gallops out from the estimate and then halves: a close estimate costs two or three calls, a far one (dates near
// the saturation limit, where the wall clock and the instant part ways) a few dozen, never a walk of millions.
template <class Holds>
std::int64_t lastHolding(std::int64_t low, std::int64_t estimate, std::int64_t limit, Holds holds) {
  std::int64_t good = low, bad = limit + 1;  // holds(good); bad is past the last count that holds.
  const std::int64_t guess = std::clamp(estimate, low, limit);
  if (guess != low) (holds(guess) ? good : bad) = guess;
  for (std::int64_t stride = 1; bad == limit + 1 && good < limit; stride *= 2) {
    const std::int64_t probe = std::min(good + stride, limit);
    (holds(probe) ? good : bad) = probe;
  }
  for (std::int64_t stride = 1; bad != limit + 1 && bad - good > stride; stride *= 2) {
    const std::int64_t probe = bad - stride;
    (holds(probe) ? good : bad) = probe;
  }
  while (bad - good > 1) {
    const std::int64_t middle = good + (bad - good) / 2;
    (holds(middle) ? good : bad) = middle;
  }
  return good;
}

}  // namespace

CivilSpan CalendarDate::spanSince(const CalendarDate& start) const {
  if (*this == start) return {};
  const int step = *this > start ? 1 : -1;
  // Counts go in the direction of this date; what a count reaches never moves back as it grows.
  const auto reached = [&](CivilSpan span, std::int64_t CivilSpan::*unit, std::int64_t count) {
    span.*unit = step * count;
    return start.adding(span);
  };
  const auto closest = [&](const CivilSpan& span, std::int64_t CivilSpan::*unit, std::int64_t estimate,
                           std::int64_t limit) {
    // The largest count that does not overshoot, then the smallest that still reaches this date, which ends the
    // count where saturated dates no longer move.
    const auto short_of = [&](std::int64_t count) {
      const CalendarDate at = reached(span, unit, count);
      return step > 0 ? at <= *this : at >= *this;
    };
    const std::int64_t guess = std::clamp<std::int64_t>(step * estimate, 0, limit);
    std::int64_t count = guess;
    if (guess == 0 || reached(span, unit, guess) != *this) count = lastHolding(0, guess, limit, short_of);
    if (count > 0 && count != guess && reached(span, unit, count) == *this) {
      const auto before = [&](std::int64_t back) { return reached(span, unit, count - back) == *this; };
      count -= lastHolding(0, 1, count - 1, before);
    }
    CivilSpan found = span;
    found.*unit = step * count;
    return found;
  };

  const CivilTime from = start.local(), to = inTimeZone(start.timeZone()).local();
  CivilSpan span =
      closest({}, &CivilSpan::months, (std::int64_t{to.year} - from.year) * 12 + (to.month - from.month), MonthLimit);
  const CivilTime middle = start.adding(span).local();
  span = closest(span, &CivilSpan::days, cctz::civil_day(civilSecond(to)) - cctz::civil_day(civilSecond(middle)),
                 DayLimit);

  const std::int64_t rest = timeIntervalSince(start.adding(span));
  span.years = span.months / 12;
  span.months %= 12;
  span.hours = rest / SecondsPerHour;
  span.minutes = rest % SecondsPerHour / 60;
  span.seconds = rest % 60;
  return span;
}

}  // namespace conduit::inline platform
