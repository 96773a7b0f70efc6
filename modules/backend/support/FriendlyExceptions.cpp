#include "backend/support/FriendlyExceptions.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "backend/support/Crash.h"
#include "backend/support/Log.h"

namespace conduit::inline support {
namespace {

std::atomic<bool> friendlyExceptions = false;

// The stack from the frame that `returnAddress` returns into; empty when there is none.
std::string callerStack(const void* returnAddress) {
  const std::optional<Names> frames = stackFramesFrom(returnAddress);
  return frames && !frames->empty() ? stackText(frames) : std::string();
}

std::string withoutFirstLine(std::string_view text) {
  const std::size_t end = text.find('\n');
  return std::string(end == std::string_view::npos ? std::string_view() : text.substr(end + 1));
}

std::uintptr_t threadIdentity() { return static_cast<std::uintptr_t>(pthread_self()); }

}  // namespace

void useKYVFriendlyExceptions(bool on) {
  if (friendlyExceptions.exchange(on) == on) return;
  QVL_LOG("Using KYVFriendlyExceptions:%s", on ? "YES" : "NO");
}

bool friendlyExceptionsAreOn() { return friendlyExceptions.load(); }

[[gnu::noinline]] Exception newException(std::string name, std::string reason, Dictionary userInfo) {
  // An exception made while this thread walks its stack for another gets an empty stack, so the walk never recurses.
  thread_local bool recording = false;
  if (friendlyExceptionsAreOn()) {
    std::string stack;
    if (!recording) {
      recording = true;
      struct Reopen {
        ~Reopen() { recording = false; }
      } reopen;
      stack = callerStack(__builtin_return_address(0));
    }
    userInfo.set(FriendlyStackTraceKey, std::move(stack));
  }
  return Exception(std::move(name), std::move(reason), std::move(userInfo));
}

std::optional<std::string> friendlyStackTrace(const Exception& exception) {
  const std::string* stack = exception.userInfo()[FriendlyStackTraceKey].text();
  return stack ? std::optional<std::string>(*stack) : std::nullopt;
}

std::string friendlyReason(const Exception& exception) {
  const std::optional<std::string> stack = friendlyStackTrace(exception);
  if (!stack || !friendlyExceptionsAreOn()) return exception.reason();
  return formatText("%@\nWhere it all went wrong:\n%@", exception.reason(), *stack);
}

[[gnu::noinline]] void friendlyRaise(const Exception& exception) {
  if (friendlyExceptionsAreOn() && QVL_LogLevel()) {
    const std::string current = callerStack(__builtin_return_address(0));
    const std::string recorded = friendlyStackTrace(exception).value_or("");
    // Made and raised in one call of one function: the stacks differ only in the line of that function.
    if (withoutFirstLine(current) == withoutFirstLine(recorded)) {
      QVL_LogFq("[%x] ##### RAISE %@: %@\nWhere it all went wrong:\n%@", threadIdentity(), exception.name(),
                exception.reason(), recorded);
    } else {
      QVL_LogFq("[%x] ##### RE-RAISE %@: %@\nWhere it all went wrong:\n%@This exception was created here:\n%@",
                threadIdentity(), exception.name(), exception.reason(), current, recorded);
    }
  }
  throw exception;
}

std::string exceptionDescription(const std::exception& exception) {
  if (const auto* ours = dynamic_cast<const Exception*>(&exception)) return friendlyReason(*ours);
  return exception.what();
}

Error kyvErrorWithCode(const Exception& exception, int code, std::string_view domain) {
  Dictionary userInfo = exception.userInfo();
  userInfo.set(LocalizedDescriptionKey, friendlyReason(exception));
  return Error(std::string(domain), code, std::move(userInfo));
}

}  // namespace conduit::inline support
