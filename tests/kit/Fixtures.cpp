#include "kit/Fixtures.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "backend/support/Log.h"
#include "platform/Files.h"
#include "platform/SystemLog.h"
#include "platform/UUID.h"

namespace conduit::inline platform {

void PrintTo(const Value& value, std::ostream* out) { *out << value.description(); }
void PrintTo(const Dictionary& dictionary, std::ostream* out) { *out << describe(dictionary); }
void PrintTo(const CalendarDate& date, std::ostream* out) { *out << date.description(); }
void PrintTo(const TimeZone& zone, std::ostream* out) { *out << zone.description(); }
void PrintTo(const Error& error, std::ostream* out) { *out << error.description(); }
void PrintTo(const CivilTime& time, std::ostream* out) {
  *out << formatText("%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour, time.minute,
                     time.second);
}

}  // namespace conduit::inline platform

namespace conduit::kit {

TimeZone zone(std::string_view name) {
  return name == "floating" ? TimeZone::floating() : TimeZone::named(name).value();
}

CalendarDate date(std::string_view text, std::string_view zoneName) {
  for (const char* format : {"%Y-%m-%d", "%Y-%m-%d %H:%M", "%Y-%m-%d %H:%M:%S"}) {
    if (const auto parsed = CalendarDate::parse(text, format, zone(zoneName))) return *parsed;
  }
  throw std::invalid_argument(formatText("not a date: %@", text));
}

std::string readText(const std::filesystem::path& path) {
  Error error;
  const Bytes bytes = readFile(path, error);
  if (error) throw std::runtime_error(error.localizedDescription());
  return std::string(asChars(bytes));
}

void writeText(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::error_code absent;
  const auto before = std::filesystem::last_write_time(path, absent);
  std::ofstream file(path, std::ios::binary);
  file.exceptions(std::ios::failbit | std::ios::badbit);
  file << text;
  file.close();
  // The file system's clock moves in ticks of some milliseconds, and a folder phone knows a change by size and time:
  // a rewrite of the same size within the tick of the last write would go unseen. A person's edit never comes that
  // fast, so the edits that tests make take a later time than the one they replace.
  if (!absent && std::filesystem::last_write_time(path) <= before)
    std::filesystem::last_write_time(path, before + std::chrono::microseconds(1));
}

// Its owner's alone, as mkdtemp makes one: a test that uses it as a home meets one that keeps records private.
TemporaryFolder::TemporaryFolder() : _path(std::filesystem::temp_directory_path() / ("conduit-test-" + newUUID())) {
  std::filesystem::create_directories(_path);
  std::filesystem::permissions(_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(_path, ignored);
}

CapturedLog::CapturedLog() : _previousLevel(QVL_LogLevel()) {
  setLogSink([this](std::string_view, std::string_view message) {
    const std::lock_guard lock(_mutex);
    _lines.emplace_back(message);
  });
  QVL_SetLogLevel(3);
}

CapturedLog::~CapturedLog() {
  QVL_SetLogLevel(_previousLevel);
  setLogSink({});
}

Names CapturedLog::lines() const {
  const std::lock_guard lock(_mutex);
  return _lines;
}

bool CapturedLog::contains(std::string_view part) const {
  return std::ranges::any_of(lines(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

}  // namespace conduit::kit
