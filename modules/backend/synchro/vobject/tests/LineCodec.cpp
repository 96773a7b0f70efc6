#include "LineCodec.h"

#include "platform/Text.h"

namespace conduit::vobject::test {

LineCodec::LineCodec(const Dictionary& context) : CommonParser(nullptr) {
  addPropertyReader("NOTE", [this](ContentLine& line) {
    mutableParsedData().set("note", stringFromData(line.value, charsetFromParams(line.parameters), true, true));
    return Status::Success;
  });
  addPropertyReader("TEL", [this](ContentLine& line) {
    mutableParsedData().arrayAt("tel").push_back(
        Dictionary{{"value", Value(std::string(asChars(line.value)))}, {"types", Value(line.parameters["TYPE"])}});
    return Status::Success;
  });
  addPropertyWriter("NOTE", [this] { return genItem("NOTE", {}, objToDump()["note"], true); });
  addPropertyWriter("X-EMPTY", [] { return Status::NoMatch; });
  applyContext(context);
}

std::optional<Dictionary> LineCodec::parseData(ByteView object) {
  if (failed(readLines(object))) return std::nullopt;
  return parsedData();
}

std::optional<Bytes> LineCodec::dumpDataFromObject(const Dictionary& record) {
  setObjToDump(record);
  return genData();
}

Status LineCodec::readLines(ByteView object) {
  setDataToParse(object);
  for (;;) {
    if (const Status status = parseItem(); failed(status)) return status;
    while (isCRLF()) parseCRLF();
    if (atEnd()) return Status::Success;
  }
}

std::string LineCodec::writeLine(std::string_view name, const Value& value, Parameters parameters, bool escape) {
  setObjToDump({});
  const Status status = genItem(name, std::move(parameters), value, escape);
  if (failed(status)) return "status " + std::to_string(static_cast<int>(status));
  return std::string(asChars(genData()));
}

std::string LineCodec::writeRaw(const Value& rawProperties) {
  setObjToDump({});
  const Status status = genRawItems(rawProperties);
  if (failed(status)) return "status " + std::to_string(static_cast<int>(status));
  return std::string(asChars(genData()));
}

Status LineCodec::writeProperties(std::span<const std::string_view> names) {
  setObjToDump({{"note", "n"}});
  return genItems(names);
}

std::string LineCodec::joinParts(const std::vector<const std::string*>& parts) const {
  std::string value;
  for (std::size_t index = 0; index < parts.size(); ++index)
    genValuePart(parts[index], value, index + 1 == parts.size());
  trimComponedPropValue(value);
  return value;
}

std::optional<Dictionary> LineCodec::initCapabilities() {
  ++capabilitiesBuilt;
  return Dictionary{{"Version", "test"}};
}

std::optional<std::string_view> LineCodec::parameterNameForBareValue(std::string_view value, bool beNice) const {
  for (const std::string_view type : {"HOME", "WORK", "VOICE", "CELL", "PREF"}) {
    if (equalsIgnoringASCIICase(type, value)) return "TYPE";
  }
  if (beNice) {
    for (const std::string_view encoding : WellKnownEncodings) {
      if (equalsIgnoringASCIICase(encoding, value)) return "ENCODING";
    }
  }
  return std::nullopt;
}

}  // namespace conduit::vobject::test
