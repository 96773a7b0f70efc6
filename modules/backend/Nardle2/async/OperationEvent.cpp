/*
 * Builds the process-wide abort event and abort error, and the error for a time-out. The shared
 * pair is created on first use and never destroyed.
 */
#include "backend/Nardle2/async/OperationEvent.h"

#include "platform/Format.h"

namespace conduit::async {

std::string KYVAYEvent::description() const {
  return formatText("<KYVAYEvent %@: %@ %i>", describeAddress(this), _domain, _code);
}

// Handlers compare this pointer, so each call must return the same object.
const std::shared_ptr<KYVAYEvent>& sharedAbortEvent() {
  static const auto* const event = new std::shared_ptr<KYVAYEvent>(KYVAYEvent::eventWithDomain(AYEventDomain, -1));
  return *event;
}

const Error& sharedAbortError() {
  static const auto* const error =
      new Error(AYErrorDomain, AYAbortErrorCode, {{LocalizedDescriptionKey, "Async Operation was aborted"}});
  return *error;
}

// The length in seconds travels with the error under AYTimeOutLengthKey.
Error timeOutError(std::uint32_t seconds) {
  return Error(AYErrorDomain, AYTimedOutErrorCode,
               {{LocalizedDescriptionKey, "Async Operation timed out"}, {AYTimeOutLengthKey, seconds}});
}

}  // namespace conduit::async
