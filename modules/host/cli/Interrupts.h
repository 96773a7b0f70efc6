#pragma once

#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>

#include "api/TavoxSession.h"

// Ctrl-C during `conduit sync`: the sync is cancelled and ends cleanly rather than the process ending in the middle.
// Made and destroyed on the command's thread.
namespace conduit::cli {

// Holds Ctrl-C back from the start of the command, so that one pressed before the session exists is not the default
// end of the process but waits for the watch below; threads started meanwhile inherit the mask. An interrupt still
// pending when the command returns early ends the process the usual way once the mask is put back.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t _previous{};
};

// Ctrl-C cancels the session; the sync then ends cleanly on its own thread. The watch runs on a thread of its own,
// which sleeps until an interrupt comes or the sync ends, so that ending it costs nothing.
class InterruptWatch {
 public:
  explicit InterruptWatch(std::shared_ptr<TavoxSession> session);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  void watch();

  std::shared_ptr<TavoxSession> _session;
  sigset_t _signals{}, _previous{};
  int _interrupts = -1, _stop = -1;
  std::atomic<bool> _interrupted{false};
  std::thread _watcher;
};

}  // namespace conduit::cli
