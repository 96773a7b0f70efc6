/*
 * Tidies a record for its entity and answers it, or answers none when something essential is
 * missing, such as an event's start date or the value of an email address. The steps own their
 * record, passed by value, and mostly change it in place: texts are cleaned, which can remove an
 * attribute, and defaults go in only where an attribute is missing. They read no members of the
 * formatting-methods object, so the result depends on the record alone.
 */
#include <initializer_list>
#include <utility>

#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/records/formatting/FormattingMethods.h"
#include "backend/synchro/records/formatting/RecordText.h"
#include "platform/Text.h"

// The standard step of each entity: what every record of it needs before a phone sees it, whatever the description.
namespace conduit::records {
namespace {

// A listed attribute that is blank is gone afterwards, so test for presence after this call, not
// before.
void cleanTextFields(Dictionary& record, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) cleanTextField(record, key);
}

// Presence decides, not the value: a priority of 0 or a flag of false that is already there stays.
void setIfAbsent(Dictionary& record, std::string_view key, Value value) {
  if (!record.contains(key)) record.set(key, std::move(value));
}

}  // namespace

// Refuses no contact, even one whose listed texts all clean to nothing.
std::optional<Dictionary> FormattingMethods::standardFormatContact(Dictionary contact) const {
  cleanTextFields(contact, {TavoxAttribute_Contacts_Contact_FirstName, TavoxAttribute_Contacts_Contact_LastName,
                            TavoxAttribute_Contacts_Contact_MiddleName, TavoxAttribute_Contacts_Contact_Suffix,
                            TavoxAttribute_Contacts_Contact_Title, TavoxAttribute_Contacts_Contact_CompanyName,
                            TavoxAttribute_Contacts_Contact_Department, TavoxAttribute_Contacts_Contact_JobTitle,
                            TavoxAttribute_Contacts_Contact_Notes});
  return contact;
}

// Refuses an address of which none of these parts is left. Attributes outside the list, whatever
// they hold, do not save it.
std::optional<Dictionary> FormattingMethods::standardFormatStreetAddresses(Dictionary address) const {
  static constexpr std::string_view Parts[] = {TavoxAttribute_Contacts_StreetAddress_Street,
                                               TavoxAttribute_Contacts_StreetAddress_City,
                                               TavoxAttribute_Contacts_StreetAddress_State,
                                               TavoxAttribute_Contacts_StreetAddress_PostalCode,
                                               TavoxAttribute_Contacts_StreetAddress_Country,
                                               TavoxAttribute_Contacts_StreetAddress_CountryCode,
                                               StreetAddressPostOfficeKey,
                                               StreetAddressExtendedAddressKey};
  bool anyLeft = false;
  for (const std::string_view part : Parts) {
    cleanTextField(address, part);
    // Tested after the cleaning, so a city of three spaces counts as missing. The cleaning stands
    // apart from this short-circuit, so the parts after the first one found are cleaned too.
    anyLeft = anyLeft || address.contains(part);
  }
  if (!anyLeft) return std::nullopt;
  return address;
}

// Asks only that the value be present; its content is left as it is.
std::optional<Dictionary> FormattingMethods::standardFormatURL(Dictionary url) const {
  if (!url.contains(TavoxAttribute_Contacts_URL_Value)) return std::nullopt;
  return url;
}

// An address with letters beyond ASCII is still an address: the computer keeps it, and only a phone that cannot hold
// it goes without (its data class refuses it there).
std::optional<Dictionary> FormattingMethods::standardFormatEMail(Dictionary email) const {
  cleanTextField(email, TavoxAttribute_Contacts_EmailAddress_Value);
  const std::string* address = email[TavoxAttribute_Contacts_EmailAddress_Value].text();
  // One test covers three cases: no address, one that was blank and has just been removed by the
  // cleaning, and a value that is not a text.
  if (!address) {
    QVL_LOG("Dropping illegal email address: %@", email[TavoxAttribute_Contacts_EmailAddress_Value]);
    return std::nullopt;
  }
  return email;
}

std::optional<Dictionary> FormattingMethods::standardFormatPhoneNumber(Dictionary number) const {
  if (!hasText(number, TavoxAttribute_Contacts_PhoneNumber_Value)) return std::nullopt;
  return number;
}

std::optional<Dictionary> FormattingMethods::standardFormatEvent(Dictionary event) const {
  // Kept as a separate value because it also serves as the end date below, once the event has
  // begun to change.
  const Value start = event[TavoxAttribute_Calendars_Event_StartDate];
  if (start.isAbsent()) {
    QVL_LOG("record with no start date");
    return std::nullopt;
  }
  setIfAbsent(event, TavoxAttribute_Calendars_Event_AllDay, false);
  // An event without an end gets its own start as end: one starting at 9:00 also ends at 9:00.
  setIfAbsent(event, TavoxAttribute_Calendars_Event_EndDate, start);
  setIfAbsent(event, TavoxAttribute_Calendars_Event_Classification, "public");
  cleanTextFields(event, {TavoxAttribute_Calendars_Event_Summary, TavoxAttribute_Calendars_Event_Description,
                          TavoxAttribute_Calendars_Event_Location});
  if (const Array* exceptions = event[TavoxAttribute_Calendars_Event_ExceptionDates].array()) {
    // Built in full before the event is changed, since the pointer refers to the list that the
    // next statement replaces. An empty result removes the attribute instead of storing an empty
    // list.
    Array normalized = calcore::normalizedExDates(*exceptions);
    event.set(TavoxAttribute_Calendars_Event_ExceptionDates,
              normalized.empty() ? Value() : Value(std::move(normalized)));
  }
  return event;
}

std::optional<Dictionary> FormattingMethods::standardFormatTask(Dictionary task) const {
  setIfAbsent(task, TavoxAttribute_Calendars_Task_Status, "none");
  setIfAbsent(task, TavoxAttribute_Calendars_Task_Classification, "public");
  setIfAbsent(task, TavoxAttribute_Calendars_Task_Priority, 0);
  cleanTextFields(task, {TavoxAttribute_Calendars_Task_Summary, TavoxAttribute_Calendars_Task_Description});
  // The date-only flag has a meaning only beside a due date. With a due date, a missing flag
  // becomes false and an existing one stays; without one, a leftover flag is removed.
  if (task.contains(TavoxAttribute_Calendars_Task_DueDate))
    setIfAbsent(task, TavoxAttribute_Calendars_Task_DueDateIsDateOnly, false);
  else
    task.remove(TavoxAttribute_Calendars_Task_DueDateIsDateOnly);
  return task;
}

std::optional<Dictionary> FormattingMethods::standardFormatRecurrence(Dictionary recurrence) const {
  return formatRecurrenceSortByDayDays(std::move(recurrence));
}

}  // namespace conduit::records
