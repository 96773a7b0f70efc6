#include "host/corlane/Occurrences.h"

#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALEventExploder.h"
#include "host/corlane/Schema.h"
#include "platform/Exception.h"

namespace conduit::corlane {
namespace {

using calcore::CALDate;
using calcore::CALEventExploder;
using calcore::CALTimeRange;

std::optional<CALEventExploder> exploderFor(const Dictionary& series, TavoxRecordSnapshot& snapshot) {
  const Names rules = targetsOf(series[TavoxRelationship_Calendars_Event_Recurrences]);
  if (rules.size() != 1) return std::nullopt;  // Several rules cannot be told apart on a phone that has none.
  const Records found = snapshot.recordsWithIdentifiers(rules);
  if (found.empty()) return std::nullopt;
  try {
    return CALEventExploder::create(series, found.begin()->second);
  } catch (const Exception& exception) {
    // A rule the computer holds but the core cannot read: the single event is then taken for an event of its own.
    QVL_LOG("Cannot expand %@: %@", series[TavoxAttribute_Calendars_Event_Summary], exception.what());
    return std::nullopt;
  }
}

// What a phone keeps of an occurrence; a property the phone dropped does not tell the two apart.
//
// A single event is judged by its times alone: a copy the phone kept from before the series' place or note changed
// is still a leftover. A detached event is the client's word that the user changed that occurrence; it is a leftover
// only when it holds nothing the occurrence does not, as a copy of the occurrence the client failed to record does.
bool sameOccurrence(const Dictionary& single, const Dictionary& occurrence) {
  for (const char* key : {TavoxAttribute_Calendars_Event_Summary, TavoxAttribute_Calendars_Event_StartDate,
                          TavoxAttribute_Calendars_Event_EndDate}) {
    const Value& pushed = single[key];
    if (!pushed.isAbsent() && pushed != occurrence[key]) return false;
  }
  if (targetsOf(single[TavoxRelationship_Calendars_Event_MainEvent]).empty()) return true;
  for (const char* key : {TavoxAttribute_Calendars_Event_Location, TavoxAttribute_Calendars_Event_Description}) {
    const std::string* pushed = single[key].text();
    const std::string* expanded = occurrence[key].text();
    if (pushed && *pushed != (expanded ? *expanded : std::string())) return false;
  }
  return true;
}

bool isOccurrence(const Dictionary& single, const Dictionary& series, TavoxRecordSnapshot& snapshot) {
  const std::optional<CalendarDate> start = single[TavoxAttribute_Calendars_Event_StartDate].date();
  if (!start || !series[TavoxAttribute_Calendars_Event_StartDate].date()) return false;
  std::optional<CALEventExploder> exploder = exploderFor(series, snapshot);
  if (!exploder) return false;
  const CALTimeRange day = CALTimeRange::forDayEnglobing(CALDate::fromCalendarDate(*start));
  const std::vector<CALDate> dates = exploder->produceDatesForTimeRange(day, nullptr, {});
  for (const Dictionary& occurrence : exploder->eventsForDates(dates))
    if (sameOccurrence(single, occurrence)) return true;
  return false;
}

}  // namespace

OccurrenceTest explodingOccurrenceTest() { return isOccurrence; }

}  // namespace conduit::corlane
