/*
 * Writes a record's display and audio alarms back, each kind on its own, and leaves finding an
 * alarm's ring time to calcore.
 */
#include "backend/synchro/dataclasses/calendars/EventAlarms.h"

#include "backend/synchro/CALCore/CALRecords.h"

namespace conduit::dataclasses::alarms {

void setAlarms(Dictionary& record, Alarms alarms) {
  const auto put = [&record](const char* key, Array found) {
    if (found.empty() && !record.contains(key)) return;
    if (found.empty() && record[key].elements().empty()) return;
    // An empty list gets this far only if the key still held elements; they give way to an absent
    // value, not an empty array.
    record.set(key, found.empty() ? Value() : Value(std::move(found)));
  };
  put(TavoxRelationship_Calendars_Event_DisplayAlarms, std::move(alarms.display));
  put(TavoxRelationship_Calendars_Event_AudioAlarms, std::move(alarms.audio));
}

std::optional<CalendarDate> ringsAt(const Dictionary& alarm, const std::optional<CalendarDate>& reference) {
  return calcore::getAbsoluteAlarmForReferenceDate(alarm, reference);
}

}  // namespace conduit::dataclasses::alarms
