/*
 * Reads and writes the settings dictionary of a sync and turns its stored window codes into dates.
 * Getters go through a short-lived Settings adapter, so reading an absent key may also write to
 * the dictionary. A window end is found by reading a flag, then a code, looking up the code's span
 * and adding it to the anchor date. Data class names are turned into setting keys through one
 * table.
 */
#include "backend/synchro/context/SyncSettings.h"

#include <optional>

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/synchro/context/StoredDefaults.h"

namespace conduit::context {
namespace {

class Settings : public StoredDefaults {
 public:
  explicit Settings(Dictionary& settings) : _settings(settings) {}

 private:
  Value read(std::string_view key) const override { return _settings[key]; }
  void write(const Value& value, std::string_view key) override { _settings.set(key, value); }

  // Borrowed. An adapter is made for a single call, so the caller's dictionary outlives it.
  Dictionary& _settings;
};

// How far a window end reaches from the anchor date.
struct Span {
  int months = 0;
  int weeks = 0;
  bool loggedAsInvalid = false;  // The code was not one the settings offer.
};

// Codes 1 to 4 are the older choices and read differently on each side; from 10 on they read the same.
struct SpanCode {
  int code;
  Span past;
  Span future;
};

// Each row is the code, the past span and the future span, a span being months, then weeks. Code 3
// reaches one month back but eight weeks ahead. Code 4 is listed, yet its past side is marked
// invalid: it gives four weeks and a log line, as an unlisted code does, while its future side
// gives four weeks silently.
constexpr SpanCode SpanCodes[] = {
    {0, {0, 0}, {0, 1}},       {1, {0, 1}, {0, 2}},   {2, {0, 2}, {0, 4}},   {3, {1, 0}, {0, 8}},
    {4, {0, 4, true}, {0, 4}}, {10, {0, 1}, {0, 1}},  {20, {0, 2}, {0, 2}},  {40, {0, 4}, {0, 4}},
    {80, {0, 8}, {0, 8}},      {100, {1, 0}, {1, 0}}, {200, {2, 0}, {2, 0}}, {600, {6, 0}, {6, 0}},
    {1200, {12, 0}, {12, 0}},
};
constexpr Span UnknownCodeSpan = {0, 4, true};
// Used while a limit's flag is off: the left end is then the anchor date itself, and the right end
// lies 8 * 7 + 7 = 63 days after it.
constexpr Span NoPastLimit = {0, 0};
constexpr Span NoFutureLimit = {0, 8};

Span spanForCode(int code, bool past) {
  for (const SpanCode& entry : SpanCodes)
    if (entry.code == code) return past ? entry.past : entry.future;
  return UnknownCodeSpan;
}

// The flag comes first: while it is off, the code is neither read nor stored. With the flag on and
// no code stored, code 0 applies, which is no span for the past and one week for the future.
Span readSpan(Dictionary& settings, std::string_view flagKey, std::string_view codeKey, bool past) {
  if (!kyv_boolForKey(settings, flagKey, false)) return past ? NoPastLimit : NoFutureLimit;
  const std::int32_t code = kyv_intForKey(settings, codeKey, 0);
  const Span span = spanForCode(code, past);
  if (span.loggedAsInvalid) QVL_LOG("invalid val= %d", code);
  return span;
}

struct DataClassKeys {
  const char* dataClass;
  const char* state;
  const char* modeOfFirstSync;
};

constexpr DataClassKeys StandardDataClasses[] = {
    {TavoxDataClass_Calendars, "calendars.state", "calendarsModeOfFirstSync"},
    {TavoxDataClass_Contacts, "contacts.state", "contactsModeOfFirstSync"},
};

const DataClassKeys* keysOfDataClass(std::string_view dataClass) {
  for (const DataClassKeys& keys : StandardDataClasses)
    if (dataClass == keys.dataClass) return &keys;
  return nullptr;
}

const char* stateKey(std::string_view dataClass) {
  const DataClassKeys* keys = keysOfDataClass(dataClass);
  KYV_ASSERT_MESSAGE(keys, "state of unkown dataclass %@", dataClass);
  return keys->state;
}

// The flag only selects the failure message; the key is the same for reading and writing.
const char* modeOfFirstSyncKey(std::string_view dataClass, bool reading) {
  const DataClassKeys* keys = keysOfDataClass(dataClass);
  if (!keys) {
    if (reading) KYV_FAIL("mode of first sync of unkown dataclass %@", dataClass);
    KYV_FAIL("state of unkown dataclass %@", dataClass);
  }
  return keys->modeOfFirstSync;
}

}  // namespace

void kyv_setBool(Dictionary& settings, bool value, std::string_view key) { settings.set(key, value); }

bool kyv_boolForKey(Dictionary& settings, std::string_view key, bool defaultValue) {
  return Settings(settings).boolForKey(key, defaultValue);
}

void kyv_setInt(Dictionary& settings, std::int32_t value, std::string_view key) { settings.set(key, value); }

std::int32_t kyv_intForKey(Dictionary& settings, std::string_view key, std::int32_t defaultValue) {
  return Settings(settings).intForKey(key, defaultValue);
}

Value kyv_valueForKey(Dictionary& settings, std::string_view key, const Value& defaultValue) {
  return Settings(settings).valueForKey(key, defaultValue);
}

CalendarDate kyv_currentAnchorDate() {
  const CalendarDate now = CalendarDate::now();
  // On a Wednesday, with dayOfWeek() at 3, this steps back three days. The time of day is still
  // that of now, and the next line drops it.
  const CalendarDate sunday = now.adding({.days = -now.dayOfWeek()});
  const CalendarDate anchor(sunday.local().at(0), now.timeZone());
  QVL_LOG("anchor date is %@", anchor);
  return anchor;
}

CalendarDate kyv_anchorDate(Dictionary& settings) {
  // A value that does not read as a date counts as absent. As the fallback is not stored, the
  // answer moves on with the weeks until a date is set under AnchorDateKey.
  std::optional<CalendarDate> anchor = settings[AnchorDateKey].date();
  if (!anchor) {
    QVL_LOG("anchor date not defined yet");
    anchor = kyv_currentAnchorDate();
  }
  QVL_LOG("anchor date is %@", *anchor);
  return *anchor;
}

CalendarDate kyv_leftExpansionWindow(Dictionary& settings) {
  const Span span = readSpan(settings, PastLimitIsEnabledKey, PastLimitValueKey, true);
  // Both parts are negated to reach back: code 20 gives 14 days before the anchor, code 100 one
  // calendar month.
  const CalendarDate past = kyv_anchorDate(settings).adding({.months = -span.months, .days = -7 * span.weeks});
  QVL_LOG("past = %@", past);
  return past;
}

// With the flag on and code 2, the span is four weeks and the end lies 4 * 7 + 7 = 35 days after
// the anchor.
CalendarDate kyv_rightExpansionWindow(Dictionary& settings) {
  const Span span = readSpan(settings, FutureLimitIsEnabledKey, FutureLimitValueKey, false);
  // One week more than the span: the week that begins at the far end is synced whole.
  const CalendarDate future = kyv_anchorDate(settings).adding({.months = span.months, .days = 7 * span.weeks + 7});
  QVL_LOG("future = %@", future);
  return future;
}

void kyv_setDataClass(Dictionary& settings, std::string_view dataClass, std::int32_t state) {
  kyv_setInt(settings, state, stateKey(dataClass));
}

std::int32_t kyv_dataClassState(Dictionary& settings, std::string_view dataClass) {
  return kyv_intForKey(settings, stateKey(dataClass), 0);
}

std::int32_t kyv_modeOfFirstSyncForDataClass(Dictionary& settings, std::string_view dataClass) {
  return kyv_intForKey(settings, modeOfFirstSyncKey(dataClass, true), 0);
}

void kyv_setModeOfFirstSync(Dictionary& settings, std::int32_t mode, std::string_view dataClass) {
  kyv_setInt(settings, mode, modeOfFirstSyncKey(dataClass, false));
}

}  // namespace conduit::context
