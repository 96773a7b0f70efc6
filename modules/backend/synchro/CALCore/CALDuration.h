#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/Export.h"
#include "platform/Format.h"

namespace conduit::calcore {

// A signed length of time in seconds: how long an event lasts, how far a range is shifted. A plain value; any thread
// may use its own copies.
class CONDUIT_EXPORT CALDuration {
 public:
  constexpr CALDuration() = default;
  static constexpr CALDuration withRawInterval(double seconds) { return CALDuration(seconds); }
  // The total must stay within 32 bits of seconds, about 68 years either way.
  static constexpr CALDuration withDays(int days, int hours = 0, int minutes = 0, int seconds = 0) {
    return CALDuration(static_cast<double>(std::int64_t{days} * 86400 + std::int64_t{hours} * 3600 +
                                           std::int64_t{minutes} * 60 + seconds));
  }
  static constexpr CALDuration withHours(int hours) { return withDays(0, hours); }
  static constexpr CALDuration withMinutes(int minutes) { return withDays(0, 0, minutes); }
  static constexpr CALDuration withWeeks(int weeks) { return CALDuration(std::int64_t{weeks} * 604'800.0); }

  constexpr double rawInterval() const { return _duration; }
  void setRawInterval(double seconds) { _duration = seconds; }

  // The parts of the length cut to whole seconds; every part of a negative length is 0 or negative.
  int daysPart() const { return static_cast<int>(wholeSeconds() / 86400); }
  int hoursPart() const { return static_cast<int>(wholeSeconds() % 86400 / 3600); }
  int minutesPart() const { return static_cast<int>(wholeSeconds() % 3600 / 60); }
  int secondsPart() const { return static_cast<int>(wholeSeconds() % 60); }
  int weeksPart() const { return static_cast<int>(wholeSeconds() / 604'800); }

  // Whole days, a started day counting as one; a negative part day is dropped.
  CALDuration roundedToDay() const { return withDays(daysPart() + (wholeSeconds() % 86400 > 0 ? 1 : 0)); }
  CALDuration withoutDayPart() const { return CALDuration(static_cast<double>(wholeSeconds() % 86400)); }

  bool isEqualTo(const CALDuration& other) const { return _duration == other._duration; }
  bool isLongerThan(const CALDuration& other) const { return std::fabs(_duration) > std::fabs(other._duration); }
  bool isNegative() const { return _duration < 0; }
  void inverse() { _duration = -_duration; }

  std::string description() const {
    return formatText("CALDuration %d %d:%d:%d (%f)", daysPart(), hoursPart(), minutesPart(), secondsPart(), _duration);
  }

 private:
  explicit constexpr CALDuration(double seconds) : _duration(seconds) {}
  // Lengths beyond any calendar count as none rather than overflow.
  std::int64_t wholeSeconds() const { return std::fabs(_duration) < 9.0e15 ? static_cast<std::int64_t>(_duration) : 0; }

  double _duration = 0;
};

}  // namespace conduit::calcore
