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
std::vector<void*> returnAddresses() {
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

std::optional<Names> stackFramesFrom(const void* returnAddress) {
  std::vector<void*> frames = returnAddresses();
  if (frames.empty()) return std::nullopt;
  // The walker's own frames, and those of whoever asked, tell the reader nothing. How many there are depends on the
  // build (a sanitizer wraps backtrace), so they are found by address rather than counted.
  if (const auto start = std::ranges::find(frames, returnAddress); start != frames.end()) {
    frames.erase(frames.begin(), start);
  }
  Names texts;
  texts.reserve(frames.size());
  for (void* frame : frames) {
    if (frame) texts.push_back(formatText("0x%x", reinterpret_cast<std::uintptr_t>(frame)));
  }
  return texts;
}

[[gnu::noinline]] std::optional<Names> friendlySymbolsForCurrentThreadStack() {
  return stackFramesFrom(__builtin_return_address(0));
}

std::string stackText(const std::optional<Names>& frames) {
  if (!frames || frames->empty()) return "    <no symbol information available>";
  std::string text;
  for (const std::string& frame : *frames) text += formatText("    %@\n", frame);
  return text;
}

[[gnu::noinline]] std::string& appendSymbolsForCurrentThreadStack(std::string& text) {
  return text += stackText(stackFramesFrom(__builtin_return_address(0)));
}

[[gnu::noinline]] std::string kyvSymbolsForCurrentThreadStack() {
  std::string text;
  text.reserve(1024);
  return text += stackText(stackFramesFrom(__builtin_return_address(0)));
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
