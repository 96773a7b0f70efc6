#include "backend/support/Log.h"

#include <atomic>

#include "platform/SystemLog.h"

namespace conduit::inline support {
namespace {

std::atomic<int> logLevel = 0;

}  // namespace

int QVL_LogLevel() { return logLevel.load(std::memory_order_relaxed); }

int QVL_SetLogLevel(int level) { return logLevel = level; }

void QVL_SendLine(std::string_view line) { sendToSystemLog("QVLog", line); }

}  // namespace conduit::inline support
