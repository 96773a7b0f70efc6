/*
 * Counts the writes of all stores in process-wide atomics, so that one armed number picks a single
 * write to fail, whichever store makes it.
 */
#include "backend/support/WriteFaults.h"

#include <atomic>

namespace conduit::inline support {
namespace {

std::atomic<int> failingWrite{0};
std::atomic<int> writes{0};
std::atomic<bool> hasFailed{false};

}  // namespace

void WriteFaults::failWrite(int number) {
  writes = 0;
  hasFailed = false;
  failingWrite = number;
}

bool WriteFaults::failed() { return hasFailed; }

bool WriteFaults::writeFails() {
  const int failing = failingWrite.load(std::memory_order_relaxed);
  // Unarmed, nothing is counted. Armed with 2, three calls answer false, true, false.
  if (failing == 0 || ++writes != failing) return false;
  hasFailed = true;
  return true;
}

}  // namespace conduit::inline support
