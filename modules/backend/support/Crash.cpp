#include "backend/support/Crash.h"

#include <execinfo.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "backend/support/Log.h"
#include "platform/Format.h"

namespace conduit::inline support {
namespace {

// backtrace() has no limit of its own; it fills a buffer, so the buffer grows until the stack fits.
[[gnu::noinline]] std::vector<void*> returnAddresses() {
  std::vector<void*> frames(64);
  for (;;) {
    const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
    if (count < static_cast<int>(frames.size())) {
      frames.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
      return frames;
    }
    frames.resize(frames.size() * 2);
  }
}

}  // namespace

[[gnu::noinline]] std::optional<Names> friendlySymbolsForCurrentThreadStack() {
  std::vector<void*> frames = returnAddresses();
  if (frames.empty()) return std::nullopt;
  // The walker's own two frames tell the reader nothing.
  frames.erase(frames.begin(), frames.begin() + std::min<std::size_t>(2, frames.size()));
  Names texts;
  texts.reserve(frames.size());
  for (void* frame : frames) {
    if (frame) texts.push_back(formatText("0x%x", reinterpret_cast<std::uintptr_t>(frame)));
  }
  return texts;
}

[[gnu::noinline]] std::string& appendSymbolsForCurrentThreadStack(std::string& text) {
  const std::optional<Names> frames = friendlySymbolsForCurrentThreadStack();
  if (!frames || frames->empty()) return text += "    <no symbol information available>";
  for (const std::string& frame : *frames) text += formatText("    %@\n", frame);
  return text;
}

std::string kyvSymbolsForCurrentThreadStack() {
  std::string text;
  text.reserve(1024);
  return appendSymbolsForCurrentThreadStack(text);
}

int _KYVCrash() {
  QVL_LOG("will crash application.  stack is:\n%@", kyvSymbolsForCurrentThreadStack());
  std::fputs("we are going to crash now...\n", stderr);
  std::fflush(stderr);
  // A debugger stops here and may let the process go on; without one the signal ends it.
  std::raise(SIGTRAP);
  return 0;
}

}  // namespace conduit::inline support
