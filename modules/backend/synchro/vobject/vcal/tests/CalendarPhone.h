#pragma once

#include <memory>
#include <string>

#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/vobject/vcal/VCalParser.h"
#include "host/corlane/Corlane.h"
#include "kit/Fixtures.h"
#include "platform/Value.h"

namespace conduit::vobject::test {

// A phone description whose events and to-dos hold every property, read back from a real engine client as a sync
// does, in a zone of the test's choice; `formatting` is its "Formatting" entry.
class CalendarPhone {
 public:
  explicit CalendarPhone(TimeZone zone = TimeZone::fixed(3600), Dictionary formatting = {});

  context::PhoneDescription& operator*() { return *_phone; }
  VCalParser parser(const Dictionary& context = {}) { return VCalParser(*_phone, context); }

  static Names eventKeys();
  static Names taskKeys();
  // {"originalValue": engine, "mappedValue": phone} pairs of one field.
  static Dictionary mapping(std::string_view entity, std::string_view attribute,
                            std::initializer_list<std::pair<std::string_view, Value>> pairs);

 private:
  class Description;
  kit::TemporaryFolder _folder;
  std::unique_ptr<corlane::CorlaneManager> _engine;
  std::unique_ptr<context::PhoneDescription> _phone;
};

// Also shows what was written when nothing was.
inline std::string text(const std::optional<Bytes>& bytes) {
  return bytes ? std::string(asChars(*bytes)) : std::string("(nothing)");
}

inline std::optional<Dictionary> parse(VCalParser& parser, std::string_view object) {
  return parser.parseData(asBytes(object));
}

// An object holding one entity of the given lines.
std::string vcal(std::string_view lines, std::string_view entity = "VEVENT", std::string_view calendarLines = {});

CalendarDate utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

}  // namespace conduit::vobject::test
