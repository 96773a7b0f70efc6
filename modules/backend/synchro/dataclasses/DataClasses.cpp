/*
 * Fills the host's table of phone classes by handing it to the contact and then the calendar
 * registration.
 */
#include "backend/synchro/dataclasses/DataClasses.h"

#include "backend/synchro/dataclasses/calendars/CalendarManager.h"
#include "backend/synchro/dataclasses/contacts/ContactManager.h"

namespace conduit::dataclasses {

void enterDataClasses(engine::PhoneClasses& classes) {
  addContactClasses(classes);
  addCalendarClasses(classes);
}

}  // namespace conduit::dataclasses
