#include "host/cli/Interrupts.h"

#include <ctime>

namespace conduit::cli {

InterruptsHeld::InterruptsHeld() {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupts, &_previous);
}

InterruptsHeld::~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &_previous, nullptr); }

InterruptWatch::InterruptWatch(std::shared_ptr<TavoxSession> session) : _session(std::move(session)) {
  sigemptyset(&_signals);
  sigaddset(&_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &_signals, &_previous);
  _watcher = std::thread([this] { watch(); });
}

InterruptWatch::~InterruptWatch() {
  _done = true;
  _watcher.join();
  pthread_sigmask(SIG_SETMASK, &_previous, nullptr);
}

void InterruptWatch::watch() {
  const timespec pause{0, 100'000'000};
  while (!_done)
    if (sigtimedwait(&_signals, nullptr, &pause) == SIGINT && !_interrupted) {
      _interrupted = true;
      _session->cancelSyncing();
    }
}

}  // namespace conduit::cli
