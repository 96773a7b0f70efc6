#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/synchro/records/KYVSyncMapping.h"
#include "platform/CharacterSet.h"
#include "platform/Value.h"

namespace conduit::records {

// Where a field formatter cuts and pre-formats values: its entity formatter.
class KYVSyncFieldFormatterDelegate {
 public:
  virtual ~KYVSyncFieldFormatterDelegate() = default;

  // Absent when nothing is left.
  virtual Value truncateString(const Value& value, std::int32_t length, std::string_view fieldName,
                               std::string_view entityName) = 0;
  virtual Value preFormatField(Value value, std::string_view attribute, std::string_view entityName) = 0;
};

// How many sub-records of an entity one master may hold, as a field of the entity says.
enum FilteringType : std::int32_t {
  FilteringNone = 0,
  FilteringPerSubType = 1,    // One per mapped type value.
  FilteringMaxPerRecord = 2,  // A fixed number.
};

// Applies what the phone description says of one field of an entity to its values: a default for an empty field,
// characters to strip, keep, turn into spaces or free of the spaces around them, the values the phone can hold, a
// maximum length. An engine value that the phone cannot hold rejects the whole record. Built with its entity formatter
// and unchanged afterwards; used on that formatter's thread.
class KYVSyncStringFieldFormatter {
 public:
  // A description that makes no sense for a field raises the invalid-argument exception.
  KYVSyncStringFieldFormatter(const Value& properties, std::string entityName, std::string fieldName,
                              KYVSyncFieldFormatterDelegate& owner);

  // The formatted value, or absent to remove the field; sets `rejectRecord` when the record must go, and leaves it
  // alone otherwise.
  Value formatField(const Value& value, bool& rejectRecord) const;

  std::int32_t filteringType() const { return _filteringType; }
  const std::shared_ptr<const KYVSyncMapping>& fieldMapper() const { return _mapping; }
  const std::string& fieldName() const { return _fieldName; }
  const std::string& entityName() const { return _entityName; }
  // 0 or less is no limit.
  std::int32_t maxLength() const { return _maxLength; }
  // Only with FilteringMaxPerRecord.
  std::int32_t maxSubRecord() const;

  // Removes the runs of spaces (U+0020 only) just before and after every character of the set.
  static void trimWSP(std::string& text, const std::optional<CharacterSet>& characters);

 private:
  Value clean(const Value& value) const;

  std::string _entityName;
  std::string _fieldName;
  Value _defaultVal;
  std::shared_ptr<const KYVSyncMapping> _mapping;
  std::optional<CharacterSet> _junk;
  std::optional<CharacterSet> _junkToWSP;
  std::optional<CharacterSet> _junkTrimWSP;
  std::int32_t _maxLength = 0;
  KYVSyncFieldFormatterDelegate& _owner;
  std::int32_t _filteringType = FilteringNone;
  std::int32_t _maxSubRecord = 0;
  // The image limits are read and checked but not applied: nothing here scales an image.
  std::int32_t _thresold = 0;
  std::int32_t _maxWidth = 0;
  std::int32_t _maxHeight = 0;
};

}  // namespace conduit::records
