/*
 * Sleeps by blocking the thread or, in an asynchronous operation, by turning the run loop until a
 * delayed call ends the operation.
 */
#include "backend/Nardle2/async/Timer.h"

#include <chrono>
#include <thread>

#include "platform/RunLoop.h"

namespace conduit::async {

void KYVAYTimer::sleep(double seconds) {
  if (!isAsync()) return std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const std::shared_ptr<RunLoop> loop = RunLoop::current();
  loop->performAfter(seconds, {this, "endTimerOperation", [this] { endTimerOperation(); }});
  // The time-out lies about ten seconds beyond the sleep (0.05 gives 10), so the delayed call
  // normally comes first.
  runOperationWithTimeOut(static_cast<std::uint32_t>(seconds + 10.0));
  // If something else ended the loop, the pending call would still hold this timer's bare pointer.
  loop->cancelPerforms(this, "endTimerOperation");
}

void KYVAYTimer::finalizeOperation() {
  const Error current = error();
  if (current.domain() == AYErrorDomain && current.code() == AYTimedOutErrorCode) setError({});
  KYVAYOperation::finalizeOperation();
}

}  // namespace conduit::async
