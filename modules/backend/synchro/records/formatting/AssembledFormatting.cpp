#include <algorithm>

#include "backend/support/Log.h"
#include "backend/synchro/records/GenericDataClass.h"
#include "backend/synchro/records/formatting/FormattingMethods.h"
#include "platform/Exception.h"

// The steps that see the phone object as it is assembled: which alarms join an event or a task, and how many details
// of a contact a phone takes.
namespace conduit::records {
namespace {

bool holdsAlarm(const GenericDataClass& object) {
  return object.numberOfItemForMultiKey(TavoxRelationship_Calendars_Event_AudioAlarms) > 0 ||
         object.numberOfItemForMultiKey(TavoxRelationship_Calendars_Event_DisplayAlarms) > 0;
}

// The date an alarm is set against: an event's start, a task's due date.
std::optional<CalendarDate> alarmReference(const GenericDataClass& object) {
  if (!object.hasOriginalRecord()) return std::nullopt;
  const Dictionary& original = object.originalRecord();
  const std::string& entity = entityNameOf(original);
  if (entity == TavoxEntity_Calendars_Event) return original[TavoxAttribute_Calendars_Event_StartDate].date();
  if (entity == TavoxEntity_Calendars_Task) return original[TavoxAttribute_Calendars_Task_DueDate].date();
  raiseInvalidArgument(
      "genericAlarmFilterWithNoAlarmOnEventOrAfter:alarm: filters the alarms of events and tasks, "
      "not of %@",
      entity);
}

// Keeps the first `granted` records of the relation and removes the others from its end.
void keepFirst(GenericDataClass& object, std::string_view relation, std::size_t granted) {
  KYVPseudoArray* records = object.subRecordsForKey(relation);
  while (records && records->count() > granted) records->removeObjectAtIndex(records->count() - 1);
}

}  // namespace

std::optional<Dictionary> FormattingMethods::genericAlarmFilter(const GenericDataClass& object,
                                                                Dictionary alarm) const {
  // The phone holds one alarm per event or task: the first one offered.
  if (holdsAlarm(object)) return std::nullopt;
  return alarm;
}

std::optional<Dictionary> FormattingMethods::genericAlarmFilterWithNoAlarmOnEventOrAfter(const GenericDataClass& object,
                                                                                         Dictionary alarm) const {
  std::optional<Dictionary> kept = genericAlarmFilter(object, std::move(alarm));
  if (!kept) return kept;
  const Value& duration = (*kept)[TavoxAttribute_Calendars_AudioAlarm_Triggerduration];
  if (duration.isPresent()) return duration.realValue() < 0 ? kept : std::nullopt;

  const std::optional<CalendarDate> start = alarmReference(object);
  if (!start) {
    QVL_LOG("relative alarm and no due date");
    return std::nullopt;
  }
  const std::optional<CalendarDate> trigger = (*kept)[TavoxAttribute_Calendars_AudioAlarm_Triggerdate].date();
  const std::int64_t beforeStart = trigger ? trigger->timeIntervalSince(*start) : 0;
  return beforeStart < 0 ? kept : std::nullopt;
}

std::optional<Dictionary> FormattingMethods::dropAlarmInThePast(const GenericDataClass&, Dictionary alarm) const {
  // Phone descriptions name this step, and their phones have always received every alarm through it.
  return alarm;
}

std::optional<Dictionary> FormattingMethods::dropAlarmIfTaskCompleted(const GenericDataClass& object,
                                                                      Dictionary alarm) const {
  if (object.hasOriginalRecord()) {
    const Dictionary& original = object.originalRecord();
    if (entityNameOf(original) == TavoxEntity_Calendars_Task &&
        original[TavoxAttribute_Calendars_Task_Status].textValue() == "completed")
      return std::nullopt;
  }
  return alarm;
}

void FormattingMethods::formatContactNokiaSeries40SecondEd(GenericDataClass& contact) const {
  formatContactNokiaSeries40(contact, Value(5), true);
}

void FormattingMethods::formatContactNokiaSeries40(GenericDataClass& contact, const Value& withMaxDetails,
                                                   bool streetAdrIsADetail) const {
  const std::size_t emails = contact.numberOfItemForMultiKey(TavoxRelationship_Contacts_Contact_EmailAddresses);
  const std::size_t urls = contact.numberOfItemForMultiKey(TavoxRelationship_Contacts_Contact_URLs);
  const std::size_t addresses =
      streetAdrIsADetail ? contact.numberOfItemForMultiKey(TavoxRelationship_Contacts_Contact_StreetAddresses) : 0;
  const int note = contact.valueForKey(TavoxAttribute_Contacts_Contact_Notes).isPresent() ? 1 : 0;
  const std::int64_t maximum = withMaxDetails.int64Value();
  if (static_cast<std::int64_t>(emails + urls + addresses) + note <= maximum) return;

  // The phone takes few details in all; the note always stays, and the others take turns so that each kind keeps its
  // first entries.
  std::int64_t budget = maximum - note;
  std::size_t grantedEmails = 0, grantedUrls = 0, grantedAddresses = 0;
  const auto grant = [&budget](std::size_t& granted, std::size_t available) {
    if (budget <= 0 || granted >= available) return false;
    ++granted;
    --budget;
    return true;
  };
  while (budget > 0) {
    const bool email = grant(grantedEmails, emails);
    const bool url = grant(grantedUrls, urls);
    const bool address = grant(grantedAddresses, addresses);
    if (!email && !url && !address) break;
  }
  keepFirst(contact, TavoxRelationship_Contacts_Contact_EmailAddresses, grantedEmails);
  keepFirst(contact, TavoxRelationship_Contacts_Contact_URLs, grantedUrls);
  if (streetAdrIsADetail) keepFirst(contact, TavoxRelationship_Contacts_Contact_StreetAddresses, grantedAddresses);
}

}  // namespace conduit::records
