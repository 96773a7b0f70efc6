#include "backend/synchro/records/KYVSyncDataClassHelper.h"

#include <algorithm>

#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/support/StringAdditions.h"
#include "backend/synchro/records/formatting/FormattingMethods.h"

namespace conduit::records {

void KYVSyncDataClassHelper::applyOptions(const Dictionary& options) {
  if (options.empty()) return;
  QVL_LOG("called setValues with %@", options);
  for (const auto& [key, value] : options)
    if (!setOption(key, value)) setValueForUndefinedKey(key, value);
}

bool KYVSyncDataClassHelper::setOption(std::string_view key, const Value& value) {
  const struct {
    const char* key;
    bool& field;
  } options[] = {
      {"needsLFCount2X", _needsLFCount2X},
      {"onlyAsciiCharacters", _onlyAsciiCharacters},
      {"noNewLines", _noNewLines},
  };
  for (const auto& option : options) {
    if (key != option.key) continue;
    option.field = value.boolValue();
    return true;
  }
  return false;
}

void KYVSyncDataClassHelper::setValueForUndefinedKey(std::string_view key, const Value& value) {
  QVL_LOG("ignored: %@ -> %@", key, value);
}

Value KYVSyncDataClassHelper::truncateString(const Value& value, std::int32_t length, std::string_view,
                                             std::string_view) {
  const FormattingMethods& methods = formattingMethods();
  return _needsLFCount2X ? methods.maxLengthForVObjectPropValue(value, length) : methods.maxLength(value, length);
}

Value KYVSyncDataClassHelper::preFormatField(Value value, std::string_view, std::string_view) {
  const std::string* original = value.text();
  // Every field of every record passes here, and most go as they came.
  if (!original || (!_onlyAsciiCharacters && !(_noNewLines && original->find('\n') != std::string::npos))) return value;
  std::string result = *original;
  if (_onlyAsciiCharacters) {
    result = stringWithLossyASCIIConversion(result);
    if (result != *original) QVL_LOG("Kept only Ascii characters in: <%@>\nResult: <%@>", *original, result);
  }
  if (_noNewLines && result.find('\n') != std::string::npos) {
    std::replace(result.begin(), result.end(), '\n', ' ');
    QVL_LOG("Removed new lines from: <%@>\nResult: <%@>", *original, result);
  }
  return result;
}

FormattingMethods& KYVSyncDataClassHelper::formattingMethods() const {
  KYV_ASSERT(_methods);
  return *_methods;
}

TimeZone KYVSyncDataClassHelper::phoneTimeZoneForFormatting() const { return formattingMethods().phoneTimeZone(); }

std::optional<Dictionary> KYVSyncDataClassHelper::mainRecordFromRelation(const Value& relation) const {
  return formattingMethods().mainRecordFromRelation(relation);
}

std::vector<std::shared_ptr<TavoxFiltering>> KYVSyncDataClassHelper::extraFiltersForClientIdentifier(std::string_view) {
  return {};
}

}  // namespace conduit::records
