#pragma once

#include <optional>
#include <string_view>

#include "api/PhoneObjectParser.h"
#include "platform/PropertyList.h"

// For tests: phone objects that are records written as property lists, for phones whose records no vCard can carry,
// such as groups. A contact named "Unwritable" is one that this dialect cannot say. Any thread may use its own parser.
namespace conduit::test {

inline constexpr char RecordParserName[] = "RecordPlistParser";

// A record as the phone stores it, or nothing when the bytes are not a property list of a dictionary.
inline std::optional<Dictionary> readRecordPlist(ByteView object) {
  Error error;
  const Value record =
      readPropertyList(std::string_view(reinterpret_cast<const char*>(object.data()), object.size()), error);
  if (error || !record.dictionary()) return std::nullopt;
  return *record.dictionary();
}

inline std::optional<Bytes> writeRecordPlist(const Value& record) {
  Error error;
  const std::string text = writePropertyList(record, error);
  if (error) return std::nullopt;
  return Bytes(text.begin(), text.end());
}

class RecordPlistParser : public PhoneObjectParser {
 public:
  std::optional<Dictionary> parseData(ByteView object) override { return readRecordPlist(object); }
  std::optional<Bytes> dumpDataFromObject(const Dictionary& record) override {
    if (record["firstName"] == Value("Unwritable")) return std::nullopt;
    return writeRecordPlist(record);
  }
  Value getCapabilities() override { return Dictionary{}; }
  Value getExtraPropertiesCapabilities() override { return Array{}; }
};

}  // namespace conduit::test
