/*
 * Reads the settings kept for one phone, lays the KEY=VALUE changes over them, and later writes
 * the settings back. storedSettings only reads, so a bad file or change is refused with nothing
 * written; storeSettings runs after the sync, with the settings that the driver then holds. They
 * report in opposite ways: no value from the first is a failure, no value from the second is
 * success.
 */
#include "host/cli/PhoneSettings.h"

#include <cerrno>
#include <charconv>
#include <ostream>

#include "backend/support/WriteFaults.h"
#include "backend/synchro/context/SyncSettings.h"
#include "host/cli/SyncOutcome.h"
#include "platform/CalendarDate.h"
#include "platform/Files.h"
#include "platform/PropertyList.h"

namespace conduit::cli {
namespace {

namespace fs = std::filesystem;

// A setting from the command line: true, false, an integer, a day for the anchor date, else text.
Value settingValue(std::string_view key, std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  // For this key 2026-03-01 becomes a date; under another key it stays text. A day that does not
  // parse falls through to the tests below.
  if (key == context::AnchorDateKey)
    if (std::optional<CalendarDate> day = CalendarDate::parse(text, "%Y-%m-%d")) return *day;
  long long number = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The number must fill the whole text: 12 becomes an integer, while 12h, +5, an empty value and
  // a number too large for long long stay text.
  if (status == std::errc() && end == text.data() + text.size()) return static_cast<std::int64_t>(number);
  return std::string(text);
}

}  // namespace

std::optional<Dictionary> storedSettings(const fs::path& file, const std::vector<std::string>& changes,
                                         std::string& problem) {
  Dictionary settings;
  std::error_code unknown;  // A file that cannot even be looked at is read, and says why it cannot be.
  if (fs::exists(file, unknown) || unknown) {
    Error error;
    const Bytes bytes = readFile(file, error);
    const Value stored = error ? Value() : readPropertyList(asChars(bytes), error);
    // A readable file that holds no dictionary is refused too: taken as empty, it would be
    // overwritten by storeSettings after the sync.
    if (error || !stored.dictionary()) {
      problem = file.string() + ": the stored settings cannot be read";
      return std::nullopt;
    }
    settings = stored.entries();
  }
  for (const std::string& change : changes) {
    // The first equals sign splits: a=b=c sets a to b=c, and a= sets a to empty text.
    const std::size_t equals = change.find('=');
    if (equals == 0 || equals == std::string::npos) {
      problem = "--set " + change + ": expected KEY=VALUE";
      return std::nullopt;
    }
    const std::string key = change.substr(0, equals);
    settings.set(key, settingValue(key, std::string_view(change).substr(equals + 1)));
  }
  return settings;
}

std::optional<std::string> storeSettings(const fs::path& file, const Dictionary& settings) {
  Error error;
  const std::string text = writePropertyList(settings, error);
  // Asked before the file is touched, so an injected fault skips the write and takes the same path
  // to the warning as a full disk.
  if (!error && WriteFaults::writeFails()) error = fileError("write", file, ENOSPC);
  if (!error) writeFileAtomically(file, asBytes(text), error);
  if (!error) return std::nullopt;
  const std::optional<std::string> remedy = remedyOf(error);
  return "The settings could not be kept in " + file.string() + " (" + error.localizedDescription() + ")" +
         (remedy ? "; " + *remedy : std::string()) + "; give them again with --set at the next sync";
}

}  // namespace conduit::cli
