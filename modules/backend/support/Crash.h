#pragma once

#include <optional>
#include <string>

#include "platform/Export.h"
#include "platform/Names.h"

// The stack of the calling thread as text, and the routine that stops the process on a failed assertion.
// Any thread may call these.
namespace conduit::inline support {

// The return addresses of the calling thread, innermost first, each as "0x" and lower-case hexadecimal, starting
// with the caller of this function. Nothing when the system cannot walk the stack.
CONDUIT_EXPORT std::optional<Names> friendlySymbolsForCurrentThreadStack();
// The same from the frame that `returnAddress` returns into: a function passes its own return address to leave
// itself and whatever it calls out.
CONDUIT_EXPORT std::optional<Names> stackFramesFrom(const void* returnAddress);

// One line per frame, "    0x…\n", or "    <no symbol information available>" when there are no frames; from the
// caller of these functions outwards.
CONDUIT_EXPORT std::string& appendSymbolsForCurrentThreadStack(std::string& text);
CONDUIT_EXPORT std::string kyvSymbolsForCurrentThreadStack();
CONDUIT_EXPORT std::string stackText(const std::optional<Names>& frames);

// Logs the stack when logging is on, writes a notice to standard error and stops in the debugger. Without a debugger
// the process ends; 0 when a debugger resumes it.
CONDUIT_EXPORT int _KYVCrash();

}  // namespace conduit::inline support
