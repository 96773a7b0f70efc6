/*
 * Checks when a queued value counts as equal to the one held for a phone. Dates need the same
 * instant and the same local time, and arrays and dictionaries are compared by their content.
 */
#include <gtest/gtest.h>

#include "backend/synchro/engine/SameForPhone.h"

namespace conduit::engine {
namespace {

// One instant seen from different zones: 17:00 GMT is 18:00 in Paris and Berlin, but 02:00 the
// next day in Tokyo.
CalendarDate at(std::string_view zone) {
  return CalendarDate(CivilTime{2026, 3, 3, 17, 0, 0}, TimeZone::gmt()).inTimeZone(*TimeZone::named(zone));
}

TEST(SameForPhone, TellsAZoneChangeFromNoChange) {
  const CalendarDate paris = at("Europe/Paris"), berlin = at("Europe/Berlin"), tokyo = at("Asia/Tokyo");
  // The floating date also reads 18:00, like Paris, yet differs because it is tied to no zone.
  // Numbers compare by value, so 1 equals 1.0.
  const struct {
    Value queued, held;
    bool same;
  } cases[] = {
      {paris, paris, true},
      {paris, berlin, true},  // Another name, the same local time.
      {tokyo, paris, false},  // The same instant, another local time.
      {CalendarDate(CivilTime{2026, 3, 3, 18}, TimeZone::floating()), paris, false},
      {Array{paris, "x"}, Array{tokyo, "x"}, false},
      {Array{paris}, Array{paris, paris}, false},
      {Dictionary{{"startDate", paris}}, Dictionary{{"startDate", tokyo}}, false},
      {Dictionary{{"startDate", paris}}, Dictionary{{"startDate", paris}, {"summary", "Gym"}}, false},
      {Dictionary{{"interval", 1}}, Dictionary{{"interval", 1.0}}, true},
      {"Gym", "Gym", true},
  };
  for (const auto& [queued, held, same] : cases)
    EXPECT_EQ(isSameForPhone(queued, held), same) << queued.description() << " / " << held.description();
}

}  // namespace
}  // namespace conduit::engine
