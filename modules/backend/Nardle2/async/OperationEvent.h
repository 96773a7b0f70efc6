#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "backend/support/Errors.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace conduit::async {

// The framework's errors are of AYErrorDomain: AYAbortErrorCode for an abort and this code for a time-out.
inline constexpr int AYTimedOutErrorCode = 2;
inline constexpr char AYTimeOutLengthKey[] = "AYTimeOutLengthKey";
inline constexpr char AYEventDomain[] = "AYEventDomain";
inline constexpr char AYBadOperationName[] = "AYBadOperationName";

// Something sent into an operation's thread. Handlers recognise an event by identity: the very object they made once
// and kept. Immutable; any thread may hold one.
class KYVAYEvent {
 public:
  KYVAYEvent(std::string domain, std::int32_t code, Value userInfo = {})
      : _domain(std::move(domain)), _code(code), _userInfo(std::move(userInfo)) {}

  static std::shared_ptr<KYVAYEvent> eventWithDomain(std::string domain, std::int32_t code, Value userInfo = {}) {
    return std::make_shared<KYVAYEvent>(std::move(domain), code, std::move(userInfo));
  }

  const std::string& domain() const { return _domain; }
  std::int32_t code() const { return _code; }
  const Value& userInfo() const { return _userInfo; }
  std::string description() const;

 private:
  std::string _domain;
  std::int32_t _code;
  Value _userInfo;
};

// The one abort event and abort error of the process.
const std::shared_ptr<KYVAYEvent>& sharedAbortEvent();
const Error& sharedAbortError();
Error timeOutError(std::uint32_t seconds);

}  // namespace conduit::async
