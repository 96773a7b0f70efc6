#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Exception.h"

// Friendly exceptions say where they were made: while they are on, an exception made with newException records the
// stack of its creation, its reason ends with that stack, and each friendlyRaise is logged. They are off until the
// host or another plug-in switches them on, which it does before other threads make exceptions.
// Any thread may call the rest.
namespace conduit::inline support {

// Where an exception keeps the stack of its creation: text, empty when it could not be recorded.
inline constexpr char FriendlyStackTraceKey[] = "KYVFriendlyException Stack Trace";

void useKYVFriendlyExceptions(bool on);
bool friendlyExceptionsAreOn();

Exception newException(std::string name, std::string reason, Dictionary userInfo = {});
// The recorded stack, or nothing.
std::optional<std::string> friendlyStackTrace(const Exception& exception);
// The reason, followed by the recorded stack while friendly exceptions are on.
std::string friendlyReason(const Exception& exception);
// Logs the raise, telling a first raise from a raise somewhere else, then throws.
[[noreturn]] void friendlyRaise(const Exception& exception);

// The text that stands for an exception in logs and errors: the friendly reason, or what() of any other exception.
std::string exceptionDescription(const std::exception& exception);

// An error carrying the exception's user info, with the exception's reason as its description.
Error kyvErrorWithCode(const Exception& exception, int code, std::string_view domain);

}  // namespace conduit::inline support
