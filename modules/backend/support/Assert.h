#pragma once

#include <string_view>

#include "platform/Format.h"

// Assertions are fatal in every build. They are for our own mistakes and the host's calling order only: no byte from a
// phone, no record from the computer and no stored file may reach one.
// Any thread may fail one.
#define KYV_FAIL(...) ::conduit::failAssertion(::conduit::formatText(__VA_ARGS__))

#define KYV_ASSERT_MESSAGE(condition, ...) \
  do {                                     \
    if (!(condition)) [[unlikely]]         \
      KYV_FAIL(__VA_ARGS__);               \
  } while (false)

#define KYV_ASSERT(condition) KYV_ASSERT_MESSAGE(condition, "condition \"%s\" failed", #condition)

namespace conduit::inline support {

// Logs the message when logging is on and crashes (_KYVCrash). Code after an assertion is written on the belief that
// it holds, so even a debugger that resumes the process does not bring it back there: the process aborts.
[[noreturn]] void failAssertion(std::string_view message);

}  // namespace conduit::inline support
