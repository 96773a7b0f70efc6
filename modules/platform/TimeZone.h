#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Export.h"
#include "platform/Names.h"

namespace conduit::inline platform {

// A zone of the system's database, a fixed offset, or the floating zone. A zone is loaded once and lives as long as the
// process, so this handle is the size of a pointer and free to copy. Any thread may use it.
class CONDUIT_EXPORT TimeZone {
 public:
  struct Transition {
    std::int64_t start;  // Seconds since 1970.
    int offset;          // From `start` on.
    bool isDaylightSaving;
  };

  TimeZone();  // GMT.
  static TimeZone gmt() { return {}; }
  // A name of the database, or one that `name` gave for a fixed offset ("GMT+0530").
  static std::optional<TimeZone> named(std::string_view name);
  // Offsets of a day or more count as just under a day. Offset 0 is GMT.
  static TimeZone fixed(int offset);
  // "Wherever the user is": reads like the system zone, but is not equal to it. A floating date keeps its wall-clock
  // time through an archive, also when the system zone has changed meanwhile.
  static TimeZone floating();
  // From TZ, else from the system's configuration, else GMT.
  static TimeZone system();
  // Stands in for the system zone until it is called with nothing. The floating zone cannot: it reads like that zone.
  static void overrideSystem(std::optional<TimeZone> zone);
  // Sorted.
  static const Names& knownNames();

  const std::string& name() const;
  bool isFloating() const;

  // Seconds east of GMT at an instant, given in seconds since 1970.
  int offsetAt(std::int64_t instant) const;
  // The instant at which the zone's clocks show a time, itself counted in seconds since 1970-01-01 00:00 on those
  // clocks. A time that they skip falls after the change (02:30 becomes 03:30); of a repeated time the first counts.
  std::int64_t instantOf(std::int64_t wallClock) const;
  // The changes of offset between two instants, both included, in ascending order. Where the database calls winter
  // the daylight-saving time (Europe/Dublin), the flags are turned round: the larger offset is the daylight one.
  // The list lives as long as the zone. The database's rules are followed a few centuries ahead, not further.
  std::span<const Transition> transitions(std::int64_t first, std::int64_t last) const;

  // "Europe/Paris (CEST) offset 7200 (Daylight)", as the zone reads now.
  std::string description() const;
  bool operator==(const TimeZone&) const = default;

 private:
  struct Data;
  explicit TimeZone(const Data* data) : _data(data) {}
  const Data& resolved() const;

  const Data* _data;
};

}  // namespace conduit::inline platform
