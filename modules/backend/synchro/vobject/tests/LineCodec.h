#pragma once

#include <string>

#include "backend/synchro/vobject/CommonParser.h"

namespace conduit::vobject::test {

// A dialect of the least kind: it reads the lines between nothing and nothing, knows a few TYPE values, stores the
// text of NOTE and the TYPE list of TEL, and lets a test write single lines.
class LineCodec : public CommonParser {
 public:
  explicit LineCodec(const Dictionary& context = {});

  std::optional<Dictionary> parseData(ByteView object) override;
  std::optional<Bytes> dumpDataFromObject(const Dictionary& record) override;

  // The status of reading the lines, which must run to the end of the data.
  Status readLines(ByteView object);
  // One written line, or the status that stopped it.
  std::string writeLine(std::string_view name, const Value& value, Parameters parameters = {}, bool escape = true);
  std::string writeRaw(const Value& rawProperties);
  Status writeProperties(std::span<const std::string_view> names);
  std::string component(std::string_view text, std::size_t& index) const { return nextComponent(text, index); }
  std::string joinParts(const std::vector<const std::string*>& parts) const;
  std::string trimParts(std::string value) const {
    trimComponedPropValue(value);
    return value;
  }
  std::string unescaped(std::string text, bool isValuePart = false) const {
    unescapeString(text, isValuePart);
    return text;
  }
  std::string escaped(std::string text, bool isValuePart = false) const {
    escapeString(text, isValuePart);
    return text;
  }
  int capabilitiesBuilt = 0;

 protected:
  std::optional<Dictionary> initCapabilities() override;
  std::optional<std::string_view> parameterNameForBareValue(std::string_view value, bool beNice) const override;
};

}  // namespace conduit::vobject::test
