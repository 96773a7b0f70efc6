#include "platform/SystemLog.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

namespace conduit::inline platform {
namespace {

struct LogState {
  std::mutex mutex;  // Also keeps lines whole and calls the sink one at a time.
  LogSink sink;
  std::atomic<bool> echoes = true;
};

LogState& state() {
  static LogState log;
  return log;
}

// One write, so that lines of several threads or processes do not interleave.
void writeToTerminal(std::string_view facility, std::string_view message) {
  std::string line;
  line.reserve(facility.size() + message.size() + 3);
  line.append(facility).append(": ").append(message).append("\n");
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

void writeToSyslog(std::string_view facility, std::string_view message) {
  // syslog knows only a few numbered facilities, so the name travels in the message.
  syslog(LOG_USER | LOG_NOTICE, "%.*s: %.*s", static_cast<int>(facility.size()), facility.data(),
         static_cast<int>(message.size()), message.data());
}

}  // namespace

void sendToSystemLog(std::string_view facility, std::string_view message) {
  LogState& log = state();
  const std::lock_guard lock(log.mutex);
  if (log.sink) {
    log.sink(facility, message);
    return;
  }
  writeToSyslog(facility, message);
  if (log.echoes && ::isatty(STDERR_FILENO)) writeToTerminal(facility, message);
}

void setSystemLogEchoesToTerminal(bool echoes) { state().echoes = echoes; }

void setLogSink(LogSink sink) {
  LogState& log = state();
  const std::lock_guard lock(log.mutex);
  log.sink = std::move(sink);
}

}  // namespace conduit::inline platform
