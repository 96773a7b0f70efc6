/*
 * Maps a stream error's domain number to a named error domain and leaves the code unchanged; an
 * unlisted number is put into the name, so 7 gives "Error domain 7".
 */
#include "backend/Nardle2/async/StreamError.h"

#include "platform/Format.h"

namespace conduit::async {

Error KYVerrorForJxStreamError(std::int32_t domain, std::int32_t code) {
  switch (domain) {
    case 1:
      return Error(PosixErrorDomain, code);
    case 2:
      return Error(OSStatusErrorDomain, code);
    case 12:
      return Error("AYNetDBErrorDomain", code);
    default:
      return Error(formatText("Error domain %i", domain), code);
  }
}

Error KYVbetterStreamError(const JxReadStream& stream) {
  const JxStreamError streamError = stream.streamError();
  return KYVerrorForJxStreamError(streamError.domain, streamError.code);
}

}  // namespace conduit::async
