#pragma once

#include "platform/Export.h"

// For tests: makes one write to the stores of this process fail, as a full disk would, so that a test can walk a
// failure through every write of a sync and hold the sync to reporting it. Each store asks before every write that
// it would make durable; unarmed, asking costs one atomic load. Any thread may call. Exported, so that the stand-in
// engine's writes are counted with the library's.
// The stores ask, rather than a layer under them at the file system: there every page and journal write is a call
// of its own, so a test that walks a failure through them would run many syncs that fail the same store write, and a
// failed flush would reach the store as an I/O error, not as the full disk it stands for.
namespace conduit::inline support {

class CONDUIT_EXPORT WriteFaults {
 public:
  // The n-th write from now on fails, counted from 1 over every store; 0 lets every write through.
  static void failWrite(int number);
  // Whether the armed write has come, and was failed.
  static bool failed();
  // Asked by a store before each write: whether this one is to fail.
  static bool writeFails();
};

}  // namespace conduit::inline support
