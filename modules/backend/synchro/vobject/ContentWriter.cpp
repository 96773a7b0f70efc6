// Writing content lines: the half of the common codec that turns a phone-side record into a phone's bytes.
#include <algorithm>

#include "backend/support/Log.h"
#include "backend/synchro/vobject/Charsets.h"
#include "backend/synchro/vobject/CommonParser.h"
#include "backend/synchro/vobject/TransferCoding.h"
#include "platform/Text.h"

namespace conduit::vobject {
namespace {

constexpr std::string_view CRLF = "\r\n";
constexpr std::size_t FoldedLineLength = 70;  // With its CR LF.

// What no reader takes inside a value as it stands: a line end starts a new property, and a NUL ends the object.
bool holdsLineEndOrNUL(ByteView bytes) {
  return std::find_if(bytes.begin(), bytes.end(),
                      [](std::uint8_t byte) { return byte == '\r' || byte == '\n' || byte == 0; }) != bytes.end();
}

// Where a value may not be encoded, each line end becomes a space and a NUL, which no phone means, is dropped.
Bytes withoutLineEndsOrNUL(ByteView bytes) {
  Bytes result;
  result.reserve(bytes.size());
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    if (bytes[index] == 0) continue;
    if (bytes[index] == '\r' && index + 1 < bytes.size() && bytes[index + 1] == '\n') ++index;
    result.push_back(bytes[index] == '\r' || bytes[index] == '\n' ? std::uint8_t{' '} : bytes[index]);
  }
  return result;
}

// The group, name and parameters of a raw property as the phone wrote them, where they can go back so.
const std::string* headerAsWritten(const Value& raw) {
  const std::string* header = raw[RawHeaderKey].text();
  if (!header || header->empty() || !isASCII(*header)) return nullptr;
  return header->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos ? header : nullptr;
}

// BASE64 is the one value that is folded; a fold is a line end and one blank.
Bytes foldedBase64(Bytes value, std::size_t startLength) {
  if (startLength + value.size() + CRLF.size() <= FoldedLineLength) return value;
  QVL_LOG("Folding data: %d bytes / Line length: %d / Start length: %d", value.size(), FoldedLineLength, startLength);
  QVL_LOG("Computed Line Length: %d", FoldedLineLength - CRLF.size() - 1);
  return foldBase64(value, FoldedLineLength, startLength);
}

}  // namespace

void CommonParser::setObjToDump(const Dictionary& record) {
  _objToDump = record;
  _genData.clear();
  _groupsGiven.assign(_objToDump[PropertyGroupsKey].elements().size(), false);
}

std::string_view CommonParser::groupOfLine(std::string_view name, ByteView value) {
  const Array& groups = _objToDump[PropertyGroupsKey].elements();
  for (std::size_t index = 0; index < groups.size() && index < _groupsGiven.size(); ++index) {
    const Value& grouped = groups[index];
    const Bytes* written = grouped[RawValueKey].bytes();
    if (_groupsGiven[index] || !written || grouped[RawNameKey].textValue() != name) continue;
    if (!std::equal(written->begin(), written->end(), value.begin(), value.end())) continue;
    const std::string& group = grouped[GroupKey].textValue();
    // A group is a name: anything else would break the line.
    if (group.empty() || !isASCII(group) || group.find_first_of(std::string_view(":;.,= \t\r\n\0", 10)) != group.npos) {
      continue;
    }
    _groupsGiven[index] = true;
    return group;
  }
  return {};
}

Status CommonParser::genItems(std::span<const std::string_view> names) {
  for (const std::string_view name : names) {
    const PropertyWriter* writer = lookUp(_writers, propertyKey(name));
    if (!writer) {
      QVL_LOG("Unknown property: %@", name);
      return Status::UnknownProperty;
    }
    const Status status = (*writer)();
    if (failed(status) && status != Status::NoMatch) return status;
  }
  return Status::Success;
}

Status CommonParser::genItem(std::string_view name, Parameters parameters, const Value& value, bool escape) {
  if (value.isAbsent()) {
    QVL_LOG("Skipping empty value for item : %@", name);
    return Status::Success;
  }
  Bytes bytes;
  if (const Status status = genValue(value, parameters, escape, bytes); failed(status)) return status;
  const Names* encodings = lookUp(parameters, "ENCODING");
  const std::optional<std::size_t> named =
      encodings && !encodings->empty() ? indexOfName(_settings.encodingNames, encodings->front(), false) : std::nullopt;
  const TransferEncoding encoding = named ? TransferEncoding(*named) : TransferEncoding::Unnamed;

  const std::size_t lineStart = _genData.size();
  if (const std::string_view group = groupOfLine(name, bytes); !group.empty()) {
    appendText(group);
    appendText(".");
  }
  if (const Status status = genWord(realDevicePropertyName(name)); failed(status)) return status;
  if (const Status status = genParams(parameters); failed(status)) return status;
  const bool base64 = encoding == TransferEncoding::Base64;
  if (base64) bytes = foldedBase64(std::move(bytes), _genData.size() - lineStart + 1);
  appendText(":");
  _genData.insert(_genData.end(), bytes.begin(), bytes.end());
  appendText(CRLF);
  // Such a phone reads BASE64 up to an empty line, folded or not; without one it would swallow the next lines.
  if (base64 && _settings.addCRLFAfterBase64Folding) appendText(CRLF);
  return Status::Success;
}

Status CommonParser::genValue(const Value& value, Parameters& parameters, bool escape, Bytes& result) {
  Bytes bytes;
  TransferEncoding encoding = _settings.encoding;
  bool mustEncode = false;
  if (const std::string* text = value.text()) {
    bool usedASCII = false;
    std::optional<Bytes> converted = dataFromString(*text, _settings.charset, escape, true, &usedASCII);
    if (!converted) {
      QVL_LOG("Charset convertion of value failed: %@", value);
      return Status::CharsetConversion;
    }
    bytes = std::move(*converted);
    if (!usedASCII) parameters["CHARSET"] = {std::string(charsetName(_settings.charset))};
    mustEncode = encoding != TransferEncoding::None && propValueMustBeEncoded(bytes);
    // 8BIT leaves bytes as they are, where a line end would end the property and a NUL the object: such values go
    // quoted-printable.
    if (encoding == TransferEncoding::EightBit && holdsLineEndOrNUL(bytes)) {
      encoding = TransferEncoding::QuotedPrintable;
    }
    if (encoding == TransferEncoding::None && holdsLineEndOrNUL(bytes)) bytes = withoutLineEndsOrNUL(bytes);
  } else if (const Bytes* data = value.bytes()) {
    bytes = *data;
    encoding = TransferEncoding::Base64;
    mustEncode = true;
  } else {
    return Status::BadArgument;
  }
  if (!mustEncode) {
    result = std::move(bytes);
    return Status::Success;
  }
  if (encoding == TransferEncoding::Unnamed || encoding == TransferEncoding::SevenBit) {
    QVL_LOG("Bad encoding defined to encode value : %@", value);
    return Status::NoUsableEncoding;
  }
  std::optional<Bytes> encoded = encodeData(bytes, encoding);
  if (!encoded) {
    QVL_LOG("Failed to encode value : %@ to encoding: %d", value, static_cast<int>(encoding));
    return Status::EncodingFailed;
  }
  parameters["ENCODING"] = {_settings.encodingNames[static_cast<std::size_t>(encoding)]};
  result = std::move(*encoded);
  return Status::Success;
}

// Names in descending order (TYPE before ENCODING before CHARSET), as phones have always been given them.
Status CommonParser::genParams(const Parameters& parameters) {
  for (auto entry = parameters.rbegin(); entry != parameters.rend(); ++entry) {
    for (const std::string& value : entry->second) {
      if (value.empty()) continue;  // NAME= with nothing after it would make the line unreadable.
      appendText(";");
      if (!writesBare(entry->first, value)) {
        if (const Status status = genWord(entry->first); failed(status)) return status;
        appendText("=");
      }
      if (const Status status = genWord(value); failed(status)) return status;
    }
  }
  return Status::Success;
}

bool CommonParser::writesBare(std::string_view name, std::string_view value) const {
  if (name == "ENCODING" || value == "JPEG") return false;
  const std::optional<std::string_view> owner = parameterNameForBareValue(value, false);
  return owner && *owner == name;
}

Status CommonParser::genWord(std::string_view word) {
  if (!isASCII(word)) return Status::TextConversion;
  appendText(word);
  return Status::Success;
}

Status CommonParser::genEmptyItem(std::string_view name, bool useSpace) {
  appendText(realDevicePropertyName(name));
  appendText(useSpace ? ": " : ":");
  appendText(CRLF);
  return Status::Success;
}

Status CommonParser::genRawItems(const Value& rawProperties) {
  for (const Value& raw : rawProperties.elements()) {
    // A line without a name would make the whole object unreadable.
    if (raw[RawNameKey].textValue().empty()) continue;
    const Status status = genRawItem(raw[RawNameKey].textValue(), parametersFromValue(raw[RawParametersKey]),
                                     raw[RawValueKey], headerAsWritten(raw));
    if (failed(status)) return status;
  }
  return Status::Success;
}

Status CommonParser::genRawItem(std::string_view name, const Parameters& parameters, const Value& value,
                                const std::string* header) {
  if (header) {
    appendText(*header);
  } else {
    if (const Status status = genWord(realDevicePropertyName(name)); failed(status)) return status;
    if (const Status status = genParams(parameters); failed(status)) return status;
  }
  appendText(":");
  Bytes bytes;
  if (const std::string* text = value.text()) {
    bytes = toBytes(*text);
  } else if (const Bytes* data = value.bytes()) {
    bytes = *data;
  } else {
    return Status::BadArgument;
  }
  const TransferEncoding encoding = encodingFromParams(parameters);
  // A last "=" would be read as a soft line break that joins the next line to this value; "=3D" is the same byte.
  if (encoding == TransferEncoding::QuotedPrintable && !bytes.empty() && bytes.back() == '=') {
    bytes.pop_back();
    const std::string_view escapedEquals = "=3D";
    bytes.insert(bytes.end(), escapedEquals.begin(), escapedEquals.end());
  }
  _genData.insert(_genData.end(), bytes.begin(), bytes.end());
  appendText(CRLF);
  if (encoding == TransferEncoding::Base64 && _settings.addCRLFAfterBase64Folding) appendText(CRLF);
  return Status::Success;
}

void CommonParser::genValuePart(const std::string* part, std::string& target, bool lastPart) const {
  if (part) {
    std::string escaped = *part;
    escapeString(escaped, true);
    // Unescaped, a backslash before the separator would escape it and join this part to the next.
    if (!lastPart && !_settings.escapeBackslash && escaped.ends_with('\\')) escaped += ' ';
    target += escaped;
  }
  if (!lastPart) target += ';';
}

void CommonParser::trimComponedPropValue(std::string& value) const {
  while (!value.empty() && value.back() == ';' && !isEscapedAt(value, value.size() - 1)) value.pop_back();
}

// One pass, so that the backslashes of one escape are never escaped again.
void CommonParser::escapeString(std::string& text, bool isValuePart) const {
  const bool semicolons = isValuePart || _settings.escapeSemicolonInNotComponedValues;
  if (!semicolons && !_settings.escapeBackslash && _settings.escapeStrings.empty()) return;  // As on most phones.
  std::string result;
  result.reserve(text.size() + text.size() / 8);
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    if ((c == '\\' && _settings.escapeBackslash) || (c == ';' && semicolons)) {
      result += '\\';
      result += c;
      continue;
    }
    const std::string_view rest = std::string_view(text).substr(index);
    const auto escaped = std::find_if(_settings.escapeStrings.begin(), _settings.escapeStrings.end(),
                                      [&](const std::string& s) { return !s.empty() && rest.starts_with(s); });
    if (escaped == _settings.escapeStrings.end()) {
      result += c;
      continue;
    }
    result += '\\';
    result += *escaped;
    index += escaped->size() - 1;
  }
  text = std::move(result);
}

std::optional<Bytes> CommonParser::dataFromString(std::string text, NamedCharset charset, bool escape, bool normalizeLF,
                                                  bool* usedASCII) const {
  if (charset != Charset::ASCII && isASCII(text)) charset = Charset::ASCII;
  if (usedASCII) *usedASCII = charset == Charset::ASCII;
  if (escape) escapeString(text, false);
  if (normalizeLF) text = replaceAll(text, "\n", "\r\n");
  return encodeCharset(text, charset);
}

bool CommonParser::propValueMustBeEncoded(ByteView bytes) {
  return std::any_of(bytes.begin(), bytes.end(),
                     [](std::uint8_t byte) { return byte == 0 || byte == '\r' || byte == '\n' || byte >= 128; });
}

std::optional<Bytes> CommonParser::encodeData(ByteView data, TransferEncoding encoding) {
  switch (encoding) {
    case TransferEncoding::QuotedPrintable:
      return encodeQuotedPrintable(data);
    case TransferEncoding::Base64:
      if (data.empty()) return std::nullopt;
      return encodeBase64Value(data);
    default:
      return Bytes(data.begin(), data.end());
  }
}

}  // namespace conduit::vobject
