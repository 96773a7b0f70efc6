/*
 * Decides whether the process logs and passes finished lines to the system log. The first
 * QVL_LogLevel call looks up the preference in the host's domain, then in the program's, turns its
 * text into a number through the table and caches it. Later calls cost one atomic load, until
 * QVL_SetLogLevel replaces the cached number.
 */
#include "backend/support/Log.h"

#include <atomic>
#include <filesystem>
#include <optional>

#include "platform/Preferences.h"
#include "platform/SystemLog.h"
#include "platform/Text.h"

namespace conduit::inline support {
namespace {

constexpr char ShouldLogKey[] = "ShouldLog";

// Threads that race through the first check all compute the same level, so the cache needs no lock.
std::atomic<int> cachedLevel = QVL_LevelUnknown;

struct LevelText {
  const char* text;
  int level;
};

constexpr LevelText levelStringTable[] = {
    {"true", 3}, {"yes", 3},  {"1", 3},     {"false", 0},   {"no", 0},
    {"0", 0},    {"none", 0}, {"error", 1}, {"warning", 2}, {"debug", 3},
};

int readLevel() {
  int level = QVL_LevelUnknown;
  // A decision in the host's domain stands, "off" included; the program's own is read only when the host's says
  // nothing usable.
  if (const std::optional<std::string> host = hostIdentifier(); host && !host->empty())
    level = QVL_LevelForDomain(*host);
  if (level == QVL_LevelUnknown) {
    if (const std::string program = programName(); !program.empty()) level = QVL_LevelForDomain(program);
  }
  // Unknown becomes 0 here, so the cache never stores the "not read" mark from a lookup and a
  // missing preference is not looked up again at every check.
  return level == QVL_LevelUnknown ? 0 : level;
}

}  // namespace

int QVL_LogLevel() {
  const int level = cachedLevel.load(std::memory_order_relaxed);
  if (level != QVL_LevelUnknown) [[likely]]
    return level;
  const int read = readLevel();
  cachedLevel.store(read, std::memory_order_relaxed);
  return read;
}

int QVL_SetLogLevel(int level) {
  cachedLevel.store(level, std::memory_order_relaxed);
  return level;
}

int QVL_LevelForDomain(std::string_view domain) {
  const std::optional<std::string> value = preference(ShouldLogKey, domain);
  // QVL_LOG would ask QVL_LogLevel, which with the cache still unset would come back here without
  // end; QVL_LogJx skips that check.
  QVL_LogJx("defaults key %@ in domain %@ is %@", ShouldLogKey, domain, value);
  return value ? QVL_LevelFromString(*value) : QVL_LevelUnknown;
}

int QVL_LevelFromString(std::string_view text) {
  for (auto entry = std::rbegin(levelStringTable); entry != std::rend(levelStringTable); ++entry) {
    if (equalsIgnoringASCIICase(text, entry->text)) return entry->level;
  }
  return QVL_LevelUnknown;
}

void QVL_SendLine(std::string_view line) { sendToSystemLog("QVLog", line); }

// A const at namespace scope has internal linkage by default; the extern declaration in the header
// is what exports this one.
const char KYVLOG[] = "KYV";

void KYVRegisterLogs() {}

std::string vtlFormatLogDomain(std::string_view first, std::string_view second) {
  std::string domain(first);
  domain += second;
  return domain;
}

std::string vtlSimplifyFileName(std::string_view path) {
  const std::string name = std::filesystem::path(path).stem().string();
  constexpr std::string_view prefix = "KYVSync";
  const std::size_t found = name.find(prefix);
  // For "MyKYVSyncStore.cpp" the stem is "MyKYVSyncStore", found is 2 and the prefix has 7
  // characters, so "Store" remains.
  return found == std::string::npos ? name : name.substr(found + prefix.size());
}

}  // namespace conduit::inline support
