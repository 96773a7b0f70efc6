#pragma once

#include "backend/Nardle2/async/Operation.h"

namespace conduit::async {

// Ends after a number of seconds while its thread's run loop keeps turning; not launched, it blocks the thread.
class KYVAYTimer : public KYVAYOperation {
 public:
  void sleep(double seconds);
  bool isRunLoopBased() const override { return true; }
  void endTimerOperation() { endOperationWithError({}); }
  void finalizeOperation() override;
};

}  // namespace conduit::async
