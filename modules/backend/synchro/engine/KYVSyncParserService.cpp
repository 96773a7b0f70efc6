/*
 * Makes the parser for a data class in two lookups: the configured type gives a parser class name,
 * and that name gives the maker held by PhoneClasses. A miss in either one is logged and returns
 * null.
 */
#include "backend/synchro/engine/KYVSyncParserService.h"

#include "backend/support/Log.h"
#include "backend/synchro/engine/PhoneClasses.h"

namespace conduit::engine {
namespace {

struct ParserType {
  const char* type;
  const char* parserClass;
};

constexpr ParserType ParserTypes[] = {{"vCal", "VCalParser"}, {"vCard", "VCardParser"}};

const char* parserClassForType(std::string_view type) {
  for (const ParserType& parserType : ParserTypes)
    if (type == parserType.type) return parserType.parserClass;
  return nullptr;
}

}  // namespace

std::unique_ptr<PhoneObjectParser> KYVSyncParserService::parserForPhone(context::PhoneDescription& phone,
                                                                        const Dictionary& extraProperties) const {
  Dictionary properties = allProperties().value_or(Dictionary());
  properties.addEntries(extraProperties);
  // The type is asked of the service itself, not of the merged properties, so a ParserType among
  // the extra properties reaches the parser without changing which one is made.
  const std::optional<std::string> type = stringForKey(ParserTypeKey);
  const char* parserClass = type ? parserClassForType(*type) : nullptr;
  // The maker is also null when PhoneClasses has none for a class name listed above; the log then
  // reads as for an unknown type.
  const PhoneClasses::ParserMaker* maker = parserClass ? PhoneClasses::shared().parser(parserClass) : nullptr;
  std::unique_ptr<PhoneObjectParser> parser;
  if (maker)
    parser = (*maker)(phone, properties);
  else
    QVL_LOG("what parser do you request: %@.  Fix the phone description", type.value_or("(null)"));
  QVL_LOG("did instantiate parser %@ with properties:\n%@", parser ? parserClass : "(null)", properties);
  return parser;
}

}  // namespace conduit::engine
