#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/PhoneObjectParser.h"
#include "platform/Export.h"
#include "platform/Names.h"
#include "platform/Value.h"

namespace conduit::context {
class PhoneDescription;
}

namespace conduit::records {
class KYVSyncDataClassHelper;
}

namespace conduit::engine {

class DataClassDriver;
class SyncDataClassManager;
class SyncCalendarList;

// The classes that a phone description may name, and how each is made. There is no looking classes up by name at run
// time here, so the data classes and codecs enter theirs with an explicit call before the first sync (a static
// initializer would be dropped by a static link). A name that nobody entered names no class.
// Filled before any sync starts; read from any thread after that.
class CONDUIT_EXPORT PhoneClasses {
 public:
  // A data-class manager: the class's properties from the description, the device data class, the session driver.
  using ManagerMaker = std::function<std::shared_ptr<SyncDataClassManager>(
      const Dictionary& properties, std::string_view deviceDataClass, DataClassDriver& driver)>;
  // A record transformer, from the same properties.
  using HelperMaker = std::function<std::shared_ptr<records::KYVSyncDataClassHelper>(const Dictionary& properties)>;
  // A parser, with the description and the attributes that the description gives it.
  using ParserMaker =
      std::function<std::unique_ptr<PhoneObjectParser>(context::PhoneDescription& phone, const Dictionary& context)>;
  // The phone's list of calendars, kept in a file between syncs.
  using CalendarListMaker =
      std::function<std::unique_ptr<SyncCalendarList>(std::filesystem::path path, DataClassDriver& driver)>;

  static PhoneClasses& shared();

  // Entering a name again replaces its maker.
  void addManager(std::string className, ManagerMaker maker);
  void addHelper(std::string className, HelperMaker maker);
  void addParser(std::string className, ParserMaker maker);
  void setCalendarListMaker(CalendarListMaker maker);

  // Null when the name was never entered.
  const ManagerMaker* manager(std::string_view className) const;
  const HelperMaker* helper(std::string_view className) const;
  const ParserMaker* parser(std::string_view className) const;
  const CalendarListMaker* calendarList() const;

 private:
  NameMap<ManagerMaker> _managers;
  NameMap<HelperMaker> _helpers;
  NameMap<ParserMaker> _parsers;
  CalendarListMaker _calendarList;
};

}  // namespace conduit::engine
