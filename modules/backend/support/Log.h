#pragma once

#include <string_view>

#include "platform/Format.h"

// Logs a message if logging is on. The arguments are evaluated only then, so describing a record costs nothing
// otherwise.
#define QVL_LOG(...)                            \
  do {                                          \
    if (::conduit::QVL_LogLevel()) [[unlikely]] \
      ::conduit::QVL_LogFq(__VA_ARGS__);        \
  } while (false)

namespace conduit::inline support {

// Not 0 when logging is on.
int QVL_LogLevel();
int QVL_SetLogLevel(int level);

void QVL_SendLine(std::string_view line);

template <class... Arguments>
void QVL_LogFq(std::string_view format, const Arguments&... arguments) noexcept {
  try {
    QVL_SendLine(formatText(format, arguments...));
  } catch (...) {
    QVL_SendLine("QVL_LogFq failed");
  }
}

}  // namespace conduit::inline support
