/*
 * Turns SIGINT into something a thread can read, so that cancelling the session happens in
 * ordinary code rather than in a signal handler. The watcher sleeps on two descriptors, one for
 * the signal and one that the destructor writes to; the destructor joins it before closing either.
 */
#include "host/cli/Interrupts.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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
  // Blocked before the thread starts, so that the watcher inherits the mask.
  pthread_sigmask(SIG_BLOCK, &_signals, &_previous);
  // Also takes an interrupt already pending, held back since the command began.
  _interrupts = signalfd(-1, &_signals, SFD_CLOEXEC);
  _stop = eventfd(0, EFD_CLOEXEC);
  if (_interrupts >= 0 && _stop >= 0) _watcher = std::thread([this] { watch(); });
}

InterruptWatch::~InterruptWatch() {
  // Without both descriptors no thread was started.
  if (_watcher.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(_stop, &one, sizeof one);  // An event counter takes one more without fail.
    _watcher.join();
  }
  for (const int descriptor : {_interrupts, _stop})
    if (descriptor >= 0) ::close(descriptor);
  pthread_sigmask(SIG_SETMASK, &_previous, nullptr);
}

void InterruptWatch::watch() {
  pollfd watched[] = {{_interrupts, POLLIN, 0}, {_stop, POLLIN, 0}};
  while (true) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at first, so a stop wins over an interrupt that arrives with it.
    if (watched[1].revents != 0) return;
    signalfd_siginfo received;
    // The read precedes the test of the flag: later presses must be drained too, or poll would
    // keep returning at once.
    if ((watched[0].revents & POLLIN) && ::read(_interrupts, &received, sizeof received) == sizeof received &&
        !_interrupted) {
      _interrupted = true;
      _session->cancelSyncing();
    }
  }
}

}  // namespace conduit::cli
