#pragma once

#include <functional>
#include <string_view>

#include "platform/Export.h"
#include "platform/Format.h"

// Any thread may call these.
namespace conduit::inline platform {

// One message at the notice level, to syslog and, when that is a terminal, to standard error.
CONDUIT_EXPORT void sendToSystemLog(std::string_view facility, std::string_view message);

// For a program that needs its terminal for itself.
CONDUIT_EXPORT void setSystemLogEchoesToTerminal(bool echoes);

// Takes the system log's place until it is replaced by an empty one. It is called by one thread at a time, and must
// not log itself. Once setLogSink returns, the old sink is no longer being called.
using LogSink = std::function<void(std::string_view facility, std::string_view message)>;
CONDUIT_EXPORT void setLogSink(LogSink sink);

// A warning that is written whether or not logging is on.
template <class... Arguments>
void platformLog(std::string_view format, const Arguments&... arguments) {
  sendToSystemLog("platform", formatText(format, arguments...));
}

}  // namespace conduit::inline platform
