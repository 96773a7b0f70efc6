#pragma once

#include <string>
#include <string_view>

#include "platform/Export.h"
#include "platform/Format.h"

// The conduit's one log. Logging is on or off for the whole process, as the preference "ShouldLog" says; there is no
// per-message level. Every message goes to the system log under the facility "QVLog".
// Any thread may call all of this.

// Logs a message when logging is on. The arguments are evaluated only then, so describing a record or a stack costs
// nothing otherwise.
#define QVL_LOG(...)                            \
  do {                                          \
    if (::conduit::QVL_LogLevel()) [[unlikely]] \
      ::conduit::QVL_LogFq(__VA_ARGS__);        \
  } while (false)

namespace conduit::inline support {

// Not read from the preferences yet.
inline constexpr int QVL_LevelUnknown = 999;

// 0 none, 1 error, 2 warning, 3 debug. Read once per process, at the first call; nonzero means "log".
CONDUIT_EXPORT int QVL_LogLevel();
// Replaces the cached level; QVL_LevelUnknown has the next check read the preferences again.
CONDUIT_EXPORT int QVL_SetLogLevel(int level);

// Reads "ShouldLog" in a preference domain and always logs what it found. QVL_LevelUnknown when it is missing or
// holds a text that names no level.
CONDUIT_EXPORT int QVL_LevelForDomain(std::string_view domain);
// Case does not matter: "Debug", "WARNING", "yes", "none" and so on.
CONDUIT_EXPORT int QVL_LevelFromString(std::string_view text);

// One message at the notice level.
CONDUIT_EXPORT void QVL_SendLine(std::string_view line);

// Formats and sends one message. It never throws: a message that cannot be made is replaced by "QVL_LogFq failed".
template <class... Arguments>
void QVL_LogFq(std::string_view format, const Arguments&... arguments) noexcept {
  try {
    QVL_SendLine(formatText(format, arguments...));
  } catch (...) {
    try {
      QVL_SendLine("QVL_LogFq failed");
    } catch (...) {  // A log sink that fails twice has nowhere left to report to.
    }
  }
}

// As QVL_LogFq, but an empty text sends nothing. Only the level lookup writes with it, since it runs before any
// level is known.
template <class... Arguments>
void QVL_LogJx(std::string_view format, const Arguments&... arguments) noexcept {
  try {
    const std::string line = formatText(format, arguments...);
    if (!line.empty()) QVL_SendLine(line);
  } catch (...) {  // The lookup line is a courtesy; the level is read all the same.
  }
}

// For other plug-ins of the host, which expect these names in the library's symbols.
CONDUIT_EXPORT extern const char KYVLOG[];
CONDUIT_EXPORT void KYVRegisterLogs();
CONDUIT_EXPORT std::string vtlFormatLogDomain(std::string_view first, std::string_view second);
// The file name without folder and extension, and without what comes up to the first "KYVSync" in it.
CONDUIT_EXPORT std::string vtlSimplifyFileName(std::string_view path);

}  // namespace conduit::inline support
