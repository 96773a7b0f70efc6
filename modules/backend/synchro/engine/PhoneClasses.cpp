/*
 * Maps class names to makers in three separate tables, so one name may stand in each, and holds a
 * single calendar-list maker beside them. Lookups take no lock and point into the tables, so
 * entering must be over before they begin.
 */
#include "backend/synchro/engine/PhoneClasses.h"

namespace conduit::engine {
namespace {

// Answers the table's own maker, not a copy: entering the name again changes what an earlier
// caller's pointer leads to.
template <class Maker>
const Maker* lookUpMaker(const NameMap<Maker>& makers, std::string_view className) {
  const auto found = makers.find(className);
  return found == makers.end() ? nullptr : &found->second;
}

}  // namespace

PhoneClasses& PhoneClasses::shared() {
  // Built on the first call, so code that enters classes early still finds it ready.
  static PhoneClasses classes;
  return classes;
}

void PhoneClasses::addManager(std::string className, ManagerMaker maker) {
  _managers.insert_or_assign(std::move(className), std::move(maker));
}

void PhoneClasses::addHelper(std::string className, HelperMaker maker) {
  _helpers.insert_or_assign(std::move(className), std::move(maker));
}

void PhoneClasses::addParser(std::string className, ParserMaker maker) {
  _parsers.insert_or_assign(std::move(className), std::move(maker));
}

void PhoneClasses::setCalendarListMaker(CalendarListMaker maker) { _calendarList = std::move(maker); }

const PhoneClasses::ManagerMaker* PhoneClasses::manager(std::string_view className) const {
  return lookUpMaker(_managers, className);
}

const PhoneClasses::HelperMaker* PhoneClasses::helper(std::string_view className) const {
  return lookUpMaker(_helpers, className);
}

const PhoneClasses::ParserMaker* PhoneClasses::parser(std::string_view className) const {
  return lookUpMaker(_parsers, className);
}

const PhoneClasses::CalendarListMaker* PhoneClasses::calendarList() const {
  // An empty function answers null here, whereas an empty maker entered under a name is still
  // found.
  return _calendarList ? &_calendarList : nullptr;
}

}  // namespace conduit::engine
