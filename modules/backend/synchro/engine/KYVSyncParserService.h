#pragma once

#include <memory>

#include "api/PhoneObjectParser.h"
#include "backend/services/KYVDeviceService.h"
#include "platform/Value.h"

namespace conduit::context {
class PhoneDescription;
}

namespace conduit::engine {

inline constexpr char ParserTypeKey[] = "ParserType";

// A host service that makes a data class's parser, for descriptions that name a service instead of a parser class.
// Its configured "ParserType" chooses the dialect ("vCard" or "vCal", exactly); its other properties, with the
// description's extra ones over them, configure the parser. Threads as for the service base.
class KYVSyncParserService : public services::KYVDaemonDeviceService {
 public:
  std::string serviceClass() const override { return "KYVSyncParserService"; }

  // Null, after logging, when the configured type names no dialect.
  std::unique_ptr<PhoneObjectParser> parserForPhone(context::PhoneDescription& phone,
                                                    const Dictionary& extraProperties) const;
};

}  // namespace conduit::engine
