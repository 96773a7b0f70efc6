#pragma once

#include <cstdint>

#include "platform/Error.h"

namespace conduit::async {

inline constexpr char PosixErrorDomain[] = "PosixErrorDomain";
inline constexpr char OSStatusErrorDomain[] = "OSStatusErrorDomain";

// The stream error (domain number and code) as an error.
Error KYVerrorForJxStreamError(std::int32_t domain, std::int32_t code);

// What a read stream reports of its last failure: a domain number and a code, none when both are 0.
struct JxStreamError {
  std::int32_t domain = 0;
  std::int32_t code = 0;
};
// The side of a read stream that the framework asks about a failure; any thread the stream allows.
class JxReadStream {
 public:
  virtual ~JxReadStream() = default;
  virtual JxStreamError streamError() const = 0;
};
// The read stream's error as an error.
Error KYVbetterStreamError(const JxReadStream& stream);

}  // namespace conduit::async
