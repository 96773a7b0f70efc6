#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/UUID.h"
#include "platform/Value.h"

namespace conduit::inline platform {

// So that a failed expectation shows its values.
void PrintTo(const Value& value, std::ostream* out);
void PrintTo(const Dictionary& dictionary, std::ostream* out);
void PrintTo(const CalendarDate& date, std::ostream* out);
void PrintTo(const CivilTime& time, std::ostream* out);
void PrintTo(const TimeZone& zone, std::ostream* out);
void PrintTo(const Error& error, std::ostream* out);

}  // namespace conduit::inline platform

namespace conduit::kit {

// A zone by name, or "floating".
TimeZone zone(std::string_view name);
// "2026-03-03", "2026-03-03 18:00" or "2026-03-03 18:00:30" on the clocks of that zone.
CalendarDate date(std::string_view text, std::string_view zoneName = "GMT");

std::string readText(const std::filesystem::path& path);
// Makes the folders on the way. A rewrite always takes a later modification time than the file had.
void writeText(const std::filesystem::path& path, std::string_view text);

// Base of the fixtures below, each of which undoes its effect when it goes.
class Scoped {
 public:
  Scoped() = default;
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
};

class TemporaryFolder : Scoped {
 public:
  TemporaryFolder();
  ~TemporaryFolder();

  const std::filesystem::path& path() const { return _path; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return _path / name; }

 private:
  std::filesystem::path _path;
};

class StoppedClock : Scoped {
 public:
  explicit StoppedClock(CalendarDate now) { set(now); }
  ~StoppedClock() { CalendarDate::overrideNow(std::nullopt); }

  void set(CalendarDate now) { CalendarDate::overrideNow(now); }
};

// Repeatable identifiers for as long as it lives; see overrideUUIDs.
class SeededUUIDs : Scoped {
 public:
  explicit SeededUUIDs(unsigned seed) { overrideUUIDs(seed); }
  ~SeededUUIDs() { overrideUUIDs(std::nullopt); }
};

class SystemZone : Scoped {
 public:
  explicit SystemZone(std::string_view name) { set(name); }
  ~SystemZone() { TimeZone::overrideSystem(std::nullopt); }

  void set(std::string_view name) { TimeZone::overrideSystem(zone(name)); }
};

// Switches logging on and keeps what is logged.
class CapturedLog : Scoped {
 public:
  CapturedLog();
  ~CapturedLog();

  Names lines() const;
  bool contains(std::string_view part) const;

 private:
  int _previousLevel;
  mutable std::mutex _mutex;
  Names _lines;
};

}  // namespace conduit::kit
