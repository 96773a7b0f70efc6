#include "backend/synchro/vobject/CommonParser.h"

#include <algorithm>
#include <cstring>

#include "backend/support/Log.h"
#include "backend/synchro/vobject/Charsets.h"
#include "backend/synchro/vobject/TransferCoding.h"
#include "platform/Text.h"

namespace conduit::vobject {
namespace {

Names namesOf(const Value& value) { return value.names(); }

void logIfGiven(std::string_view format, const Names& names) {
  if (!names.empty()) QVL_LOG(format, names);
}

}  // namespace

Value parametersToValue(const Parameters& parameters) {
  Dictionary dictionary;
  for (const auto& [name, values] : parameters) dictionary.set(name, Value(values));
  return dictionary;
}

Parameters parametersFromValue(const Value& value) {
  Parameters parameters;
  for (const auto& [name, values] : value.entries()) parameters[name] = values.names();
  return parameters;
}

CommonParser::CommonParser(context::PhoneDescription* phone) : _phone(phone) { installCommonSettings(); }

// The names are looked up in the tables as they stand when the setting is applied (see `applyContext`).
void CommonParser::installCommonSettings() {
  // A name that the table lacks leaves the dialect's own rule.
  addSetting("foldingStyle", [this](const Value& value) {
    if (const std::optional<std::size_t> style = indexOfName(_settings.foldingStyleNames, value.textValue(), false)) {
      _settings.foldingStyle = FoldingStyle(*style);
    }
  });
  // A name that the table lacks falls back to the default, as phone descriptions written for older codecs expect.
  addSetting("encoding", [this](const Value& value) {
    const std::optional<std::size_t> encoding = indexOfName(_settings.encodingNames, value.textValue(), false);
    _settings.encoding = encoding ? TransferEncoding(*encoding) : TransferEncoding::QuotedPrintable;
  });
  // Any charset that the converter knows will do; a name that it does not know writes UTF-8.
  addSetting("charset", [this](const Value& value) {
    const std::string& name = value.textValue();
    if (std::optional<NamedCharset> charset = charsetNamedAnyhow(name, _settings.charsetNames)) {
      _settings.charset = std::move(*charset);
    } else {
      QVL_LOG("Unknown charset %@: values are written in UTF-8", name);
      _settings.charset = Charset::UTF8;
    }
  });
  installCommonTables();
  addSetting("ignoreProperties", [this](const Value& value) {
    _settings.ignoreProperties = namesOf(value);
    logIfGiven("Properties to ignore: %@", _settings.ignoreProperties);
  });
  addSetting("propertyNameMapping", [this](const Value& value) {
    _upperCaseMapOf = nullptr;
    _toPhoneNames.clear();
    _fromPhoneNames.clear();
    for (const auto& [internalName, phoneName] : value.entries()) {
      if (!phoneName.text()) continue;
      _toPhoneNames[internalName] = *phoneName.text();
      _fromPhoneNames[*phoneName.text()] = internalName;  // Of two with one phone name, the last in key order wins.
    }
    if (!_toPhoneNames.empty()) QVL_LOG("Phone Property names mapping: %@", value);
  });
  addSetting("ignoreSubTypesForThisMainTypes", [this](const Value& value) {
    _settings.mainTypes = namesOf(value);
    logIfGiven("Ignore sub types for this main types: %@", _settings.mainTypes);
  });
  addSetting("addCRLFAfterBase64Folding",
             [this](const Value& value) { _settings.addCRLFAfterBase64Folding = value.boolValue(); });
  addSetting("escapeSemicolonInNotComponedValues",
             [this](const Value& value) { _settings.escapeSemicolonInNotComponedValues = value.boolValue(); });
  addSetting("escapeBackslash", [this](const Value& value) { _settings.escapeBackslash = value.boolValue(); });
  addSetting("escapeStrings", [this](const Value& value) {
    _settings.escapeStrings = namesOf(value);
    logIfGiven("Strings sequences to escape: %@", _settings.escapeStrings);
  });
}

// The tables and the settings' own fields, under their fields' names. A name table keeps its size, and its first
// name the empty one, which means that nothing was given.
void CommonParser::installCommonTables() {
  const auto nameTable = [this](const char* key, Names CodecSettings::*field) {
    addTable(key, [this, field](const Value& value) {
      std::optional<Names> names = namesTable(value);
      if (!names || names->size() != (_settings.*field).size() || !names->front().empty()) return false;
      _settings.*field = std::move(*names);
      return true;
    });
  };
  nameTable("encodingTable", &CodecSettings::encodingNames);
  nameTable("charsetTable", &CodecSettings::charsetNames);
  nameTable("foldingStyleTable", &CodecSettings::foldingStyleNames);
  addTable("wellKnownEncodings", replacing(_settings.wellKnownEncodings, namesTable));
  addTable("mainTypes", replacing(_settings.mainTypes, namesTable));
  addTable("tweakEscapeStrings", replacing(_settings.escapeStrings, namesTable));
  addSetting("tweakAddCRLFAfterBase64Folding",
             [this](const Value& value) { _settings.addCRLFAfterBase64Folding = value.boolValue(); });
  addSetting("tweakEscapeSemicolonInNotComponedValues",
             [this](const Value& value) { _settings.escapeSemicolonInNotComponedValues = value.boolValue(); });
  addSetting("tweakEscapeBackslash", [this](const Value& value) { _settings.escapeBackslash = value.boolValue(); });
  // The map searched without case is made again from a map replaced.
  for (const auto& [key, map] :
       {std::pair{"mapFromPhonePropName", &_fromPhoneNames}, {"mapToPhonePropName", &_toPhoneNames}}) {
    addTable(key, [this, replace = replacing(*map, textsTable)](const Value& value) {
      _upperCaseMapOf = nullptr;
      return replace(value);
    });
  }
}

std::string_view CommonParser::charsetName(const NamedCharset& charset) const {
  if (!charset.other.empty()) return charset.other;
  return _settings.charsetNames[static_cast<std::size_t>(charset.entry)];
}

std::string CommonParser::propertyKey(std::string_view name) {
  std::string key(name);
  std::erase(key, '-');
  return key;
}

void CommonParser::addPhoneNameIfAbsent(const std::string& phoneName, const std::string& internalName) {
  _upperCaseMapOf = nullptr;
  // And back, so that a property kept raw under its internal name goes back under the phone's.
  if (_fromPhoneNames.try_emplace(phoneName, internalName).second) _toPhoneNames.try_emplace(internalName, phoneName);
}

void CommonParser::addPropertyReader(std::string_view name, PropertyReader reader) {
  _readers[propertyKey(name)] = std::move(reader);
}

void CommonParser::addPropertyWriter(std::string_view name, PropertyWriter writer) {
  _writers[propertyKey(name)] = std::move(writer);
}

const CommonParser::PropertyReader* CommonParser::readerFor(std::string_view name) const {
  const auto found = name.find('-') == std::string_view::npos ? _readers.find(name) : _readers.find(propertyKey(name));
  return found == _readers.end() ? nullptr : &found->second;
}

std::string CommonParser::realDevicePropertyName(std::string_view internalName) const {
  const std::string* phoneName = lookUp(mapToPhonePropName(), internalName);
  return phoneName ? *phoneName : std::string(internalName);
}

std::string CommonParser::realInternalPropertyName(std::string_view phoneName) const {
  const std::string* internalName = internalNameFor(phoneName);
  return internalName ? *internalName : std::string(phoneName);
}

// Names are read upper-cased; the map is searched in upper case too, made again when the dialect changes maps.
const std::string* CommonParser::internalNameFor(std::string_view phoneName) const {
  const NameMap<std::string>& map = mapFromPhonePropName();
  if (map.empty()) return nullptr;
  if (_upperCaseMapOf != &map || _upperCaseMap.size() > map.size()) {
    _upperCaseMap.clear();
    for (const auto& [name, internalName] : map) _upperCaseMap.try_emplace(uppercaseASCII(name), internalName);
    _upperCaseMapOf = &map;
  }
  const bool upper = std::none_of(phoneName.begin(), phoneName.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  return upper ? lookUp(_upperCaseMap, phoneName) : lookUp(_upperCaseMap, uppercaseASCII(phoneName));
}

Value CommonParser::getCapabilities() {
  if (!_capabilities) {
    std::optional<Dictionary> built = initCapabilities();
    if (!built) return {};
    _capabilities = Value(std::move(*built));
    QVL_LOG("Capabilities: %@", *_capabilities);
  }
  return *_capabilities;
}

Value CommonParser::getExtraPropertiesCapabilities() {
  const NameMap<std::string>& map = capabilityFromPhoneNames();
  if (map.empty()) return {};
  return Value(keysOf(map));
}

// Reading content lines: the half of the common codec that turns a phone's bytes into the phone-side record.
namespace {

constexpr std::uint8_t CR = 13, LF = 10;
constexpr std::uint8_t LineEnd[] = {CR, LF};

constexpr bool isBlank(std::uint8_t byte) { return byte == ' ' || byte == '\t'; }

constexpr bool isWordByte(std::uint8_t byte) {
  if (byte >= 128) return false;
  switch (byte) {
    case LF:
    case CR:
    case ' ':
    case ',':
    case '.':
    case ':':
    case ';':
    case '=':
    case '[':
    case ']':
      return false;
    default:
      return true;
  }
}

std::string upperText(std::string_view word) { return uppercaseASCII(word); }

std::string_view trimmedBlanks(std::string_view text) {
  while (!text.empty() && isBlank(static_cast<std::uint8_t>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && isBlank(static_cast<std::uint8_t>(text.back()))) text.remove_suffix(1);
  return text;
}

// Blanks before the next ";" belong to a parameter value as written, but no phone means them.
std::string parameterValue(std::string_view word) { return upperText(trimmedBlanks(word)); }

// The start of a continuation line, after its blanks have met the folding style.
std::size_t skipFoldBlanks(ByteView data, std::size_t index, FoldingStyle style, TransferEncoding encoding,
                           bool afterSoftBreak) {
  std::size_t end = index;
  while (end < data.size() && isBlank(data[end])) ++end;
  if (encoding == TransferEncoding::Base64) return end;
  switch (style) {
    case FoldingStyle::Old:
      return end > index ? end - 1 : index;
    case FoldingStyle::NG:
      return !afterSoftBreak && end > index ? index + 1 : index;
    case FoldingStyle::NGQP:
    case FoldingStyle::LineEndAndOneBlank:  // Its folds never come here: they are taken out before reading.
      return end > index ? index + 1 : index;
    case FoldingStyle::KeepQP:
    case FoldingStyle::Unnamed:
      break;
  }
  return index;
}

}  // namespace

// Objects that passed through an editor, a mail program or a repository end their lines in a bare line feed: in an
// object without a single CR LF, every line feed is a line end (in one with them, a lone line feed stays part of its
// value, as it always was). Under vCard 3.0's rule a line end followed by one blank is no line end at all: both go,
// wherever they fall. Most objects need neither, and are read where they stand.
ByteView CommonParser::normalizedLines(ByteView data) {
  const auto firstLF = std::find(data.begin(), data.end(), LF);
  if (firstLF == data.end()) return data;
  const bool bareLineFeeds = std::search(firstLF - (firstLF == data.begin() ? 0 : 1), data.end(), std::begin(LineEnd),
                                         std::end(LineEnd)) == data.end();
  const bool unfolds = _settings.foldingStyle == FoldingStyle::LineEndAndOneBlank;
  bool folded = false;
  for (auto lineFeed = firstLF; unfolds && !folded && lineFeed != data.end();
       lineFeed = std::find(lineFeed + 1, data.end(), LF)) {
    folded = lineFeed + 1 != data.end() && isBlank(*(lineFeed + 1));
  }
  if (!bareLineFeeds && !folded) return data;

  _normalizedData.clear();
  _normalizedData.reserve(data.size() + (bareLineFeeds ? data.size() / 16 : 0));
  for (std::size_t index = 0; index < data.size(); ++index) {
    const std::uint8_t byte = data[index];
    const bool crlf = byte == CR && index + 1 < data.size() && data[index + 1] == LF;
    if (!crlf && !(byte == LF && bareLineFeeds)) {
      _normalizedData.push_back(byte);
      continue;
    }
    const std::size_t next = index + (crlf ? 2 : 1);
    if (unfolds && next < data.size() && isBlank(data[next])) {
      index = next;  // The blank goes with the line end.
      continue;
    }
    _normalizedData.insert(_normalizedData.end(), std::begin(LineEnd), std::end(LineEnd));
    index = next - 1;
  }
  return _normalizedData;
}

void CommonParser::setDataToParse(ByteView data) {
  _data = normalizedLines(data);
  data = _data;
  const auto nul = std::find(data.begin(), data.end(), std::uint8_t{0});
  _searchEnd = static_cast<std::size_t>(nul - data.begin());
  _index = 0;
  _errorIndex = 0;
  _parsedData = Dictionary();
  _parsedData.reserve(16);  // About what a contact or an event holds.
}

bool CommonParser::isCRLF() const {
  return _index + 1 < _data.size() && _data[_index] == CR && _data[_index + 1] == LF;
}
bool CommonParser::isWS() const { return !atEnd() && isBlank(_data[_index]); }
bool CommonParser::isWordChar() const { return !atEnd() && isWordByte(_data[_index]); }

Status CommonParser::parseGivenChar(char expected) {
  if (atEnd()) return Status::EndOfData;
  if (_data[_index] != static_cast<std::uint8_t>(expected)) return Status::NoMatch;
  ++_index;
  return Status::Success;
}

Status CommonParser::parseGivenWord(std::string_view word) {
  if (atEnd()) return Status::EndOfData;
  if (_data.size() - _index < word.size()) return Status::NoMatch;
  if (!equalsIgnoringASCIICase(asChars(_data.subspan(_index, word.size())), word)) return Status::NoMatch;
  _index += word.size();
  return Status::Success;
}

Status CommonParser::parseWS() {
  if (atEnd()) return Status::EndOfData;
  const std::size_t start = _index;
  while (isWS()) ++_index;
  return _index > start ? Status::Success : Status::NoMatch;
}

Status CommonParser::parseWSLS() {
  if (atEnd()) return Status::EndOfData;
  const std::size_t start = _index;
  while (isWS() || isCRLF()) _index += isWS() ? 1 : 2;
  return _index > start ? Status::Success : Status::NoMatch;
}

Status CommonParser::parseCRLF() {
  if (atEnd()) return Status::EndOfData;
  if (isCRLF()) {
    _index += 2;
    return Status::Success;
  }
  _errorIndex = _data[_index] == CR ? _index + 1 : _index;
  return _data[_index] == CR && _index + 1 == _data.size() ? Status::EndOfData : Status::NoMatch;
}

Status CommonParser::parseWord(std::string_view& word, bool beNice) {
  if (atEnd()) return Status::EndOfData;
  const std::size_t start = _index;
  while (isWordChar() || (beNice && isWS())) ++_index;
  if (_index == start) return Status::NoMatch;
  word = asChars(_data.subspan(start, _index - start));
  return Status::Success;
}

bool CommonParser::atKeywordLine(std::string_view word) const {
  std::size_t index = _index;
  while (index < _data.size() && isBlank(_data[index])) ++index;  // As before any name.
  if (_data.size() - std::min(index, _data.size()) < word.size()) return false;
  if (!equalsIgnoringASCIICase(asChars(_data.subspan(index, word.size())), word)) return false;
  index += word.size();
  return index == _data.size() || !isWordByte(_data[index]);
}

Status CommonParser::parseItems() {
  if (atEnd()) return Status::EndOfData;
  // An END or BEGIN line is never a property, not even the first: kept raw, it would end the object when written.
  if (atKeywordLine("END") || atKeywordLine("BEGIN")) {
    _errorIndex = _index;
    return Status::NoMatch;
  }
  for (;;) {
    if (const Status status = parseItem(); failed(status)) return status;
    const std::size_t beforeEmptyLines = _index;
    while (isCRLF()) _index += 2;
    // A property such as ENDDATE is no END line: the keyword must be the whole name.
    if (atKeywordLine("END") || atKeywordLine("BEGIN")) {
      _index = beforeEmptyLines;
      return Status::Success;
    }
    if (atEnd()) return Status::EndOfData;
  }
}

Status CommonParser::parseItem() {
  if (atEnd()) return Status::EndOfData;
  const std::size_t start = _index;
  const auto fail = [&](Status status) {
    _errorIndex = std::max(_errorIndex, _index);
    _index = start;
    return status;
  };
  // Blanks before a name are skipped: a name kept raw that began with one would be written as a continuation line.
  parseWS();

  ContentLine line;
  const std::size_t headerStart = _index;
  if (const Status status = parseName(line.name); failed(status)) return fail(status);
  if (const std::string* internalName = internalNameFor(line.name)) line.name = *internalName;
  if (const Status status = parseParams(line.parameters); failed(status) && status != Status::NoMatch) {
    return fail(status);
  }
  parseWS();
  line.header = _data.subspan(headerStart, _index - headerStart);
  if (const std::size_t dot = asChars(line.header).find('.'); readsPropertyGroups() && dot != std::string_view::npos) {
    line.group = asChars(line.header).substr(0, dot);
  }
  if (const Status status = parseGivenChar(':'); failed(status)) return fail(status);
  line.encoding = encodingFromParams(line.parameters);
  if (const Status status = parseValue(line.value, line.encoding); failed(status)) {
    return fail(status);
  }
  if (const Status status = parseCRLF(); failed(status)) return fail(status);
  if (const Status status = dispatchProperty(line); failed(status)) return fail(status);
  return Status::Success;
}

Status CommonParser::parseName(std::string& name) {
  std::string_view word;
  if (const Status status = parseWord(word); failed(status)) return status;
  if (readsPropertyGroups() && !atEnd() && _data[_index] == '.') {
    const std::size_t dot = _index++;
    if (const Status status = parseWord(word); failed(status)) {
      _index = dot;
      return status;
    }
  }
  name = upperText(word);
  return Status::Success;
}

Status CommonParser::parseParams(Parameters& parameters) {
  if (atEnd()) return Status::EndOfData;
  if (failed(parseGivenChar(';'))) return Status::NoMatch;
  // Blanks after the first ";" are skipped as after every later one: a tab would otherwise begin a name that,
  // written back after another parameter, would read without it.
  parseWS();
  if (!atEnd() && _data[_index] == ':') return Status::Success;  // An empty list.
  return parseParamList(parameters);
}

Status CommonParser::parseParamList(Parameters& parameters) {
  if (atEnd()) return Status::EndOfData;
  const std::size_t start = _index;
  for (;;) {
    std::string name;
    Names values;
    if (const Status status = parseParam(name, values); failed(status)) {
      _errorIndex = std::max(_errorIndex, _index);
      _index = start;
      parameters.clear();
      return status;
    }
    if (!name.empty() && !values.empty()) {
      Names& known = parameters[name];
      if (known.empty()) {
        known = std::move(values);
      } else {
        known.insert(known.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
      }
    }
    const std::size_t beforeBlanks = _index;
    parseWS();
    if (failed(parseGivenChar(';'))) {
      _index = beforeBlanks;
      return Status::Success;
    }
    parseWS();
  }
}

Status CommonParser::parseParam(std::string& name, Names& values) {
  if (atEnd()) return Status::EndOfData;
  std::string_view token;
  if (const Status status = parseWord(token); failed(status)) return status;
  const std::size_t afterToken = _index;
  parseWS();
  const Status equals = parseGivenChar('=');
  if (equals == Status::EndOfData) return Status::EndOfData;
  if (equals == Status::NoMatch) {
    _index = afterToken;
    const std::optional<std::string_view> owner = parameterNameForBareValue(token, true);
    if (!owner) {
      QVL_LOG("Unknowm parameter value: %s", token);
      name.clear();
      return Status::Success;
    }
    name = std::string(*owner);
    values.push_back(upperText(token));
    return Status::Success;
  }
  parseWS();
  name = upperText(token);
  // An empty value, or one of blanks alone, is allowed (X-INTERN=, E164=123,) and says nothing: it is not kept.
  const auto readValue = [&] {
    std::string_view value;
    const Status status = parseWord(value, true);
    if (status == Status::Success) {
      if (std::string upper = parameterValue(value); !upper.empty()) values.push_back(std::move(upper));
    }
    return status == Status::EndOfData ? status : Status::Success;
  };
  if (const Status status = readValue(); failed(status)) return status;
  // vCards list values with commas: TYPE=WORK,VOICE.
  while (readsCommaSeparatedParameterValues() && !atEnd() && _data[_index] == ',') {
    ++_index;
    if (const Status status = readValue(); failed(status)) return status;
  }
  return Status::Success;
}

Status CommonParser::parseValue(Bytes& value, TransferEncoding encoding) {
  if (atEnd()) return Status::EndOfData;
  const std::size_t start = _index;
  value.clear();
  bool firstLine = true;
  for (;;) {
    const ByteView searched = _data.subspan(0, _searchEnd);
    const auto lineEnd = std::search(searched.begin() + static_cast<std::ptrdiff_t>(std::min(_index, _searchEnd)),
                                     searched.end(), std::begin(LineEnd), std::end(LineEnd));
    if (lineEnd == searched.end()) {
      QVL_LOG("Malformed value : missing CRLF !");
      _errorIndex = std::max(_errorIndex, _index);
      _index = start;
      return Status::EndOfData;
    }
    const std::size_t crlf = static_cast<std::size_t>(lineEnd - searched.begin());
    const bool emptyContinuation = !firstLine && crlf == _index;
    bool softBreak = false;
    if (crlf > _index) {
      std::size_t segmentEnd = crlf;
      if (encoding == TransferEncoding::QuotedPrintable && _data[crlf - 1] == '=') {
        --segmentEnd;
        softBreak = true;
      }
      value.insert(value.end(), _data.begin() + static_cast<std::ptrdiff_t>(_index),
                   _data.begin() + static_cast<std::ptrdiff_t>(segmentEnd));
    }
    _index = crlf + 2;
    const bool continues =
        !atEnd() && !emptyContinuation &&
        (isWS() || softBreak || (encoding == TransferEncoding::Base64 && _settings.addCRLFAfterBase64Folding));
    if (!continues) {
      _index = crlf;  // parseItem consumes the line end.
      return Status::Success;
    }
    _index = skipFoldBlanks(_data, _index, _settings.foldingStyle, encoding, softBreak);
    if (atEnd()) {
      QVL_LOG("Malformed value : badly folded !");
      _errorIndex = _index;
      _index = start;
      return Status::EndOfData;
    }
    firstLine = false;
  }
}

Status CommonParser::dispatchProperty(ContentLine& line) {
  const PropertyReader* reader = readerFor(line.name);
  // An empty value of a property that we read says nothing; one of the phone's own (X-EMPTY:) is still its own.
  if (line.value.empty() && reader) {
    QVL_LOG("Skipping empty value for property: %@", line.name);
    return Status::Success;
  }
  if (!reader) {
    if (contains(_settings.ignoreProperties, line.name)) {
      QVL_LOG("Ignoring raw property: <%@>", line.name);
      return Status::Success;
    }
    keepRawProperty(line);
    return Status::Success;
  }
  if (line.encoding != TransferEncoding::Unnamed && line.encoding != TransferEncoding::SevenBit) {
    line.encodedValue = decodeData(line.value, line.encoding);
    std::swap(line.encodedValue, line.value);
    line.decoded = true;
  }
  if (!_settings.mainTypes.empty()) {
    if (Names* types = lookUp(line.parameters, "TYPE")) keepOnlyMainTypes(_settings.mainTypes, *types);
  }
  const Status status = (*reader)(line);
  if (!line.group.empty() && !failed(status)) keepPropertyGroup(line);
  return status;
}

void CommonParser::keepPropertyGroup(const ContentLine& line) {
  Dictionary grouped;
  grouped.reserve(3);
  grouped.set(GroupKey, Value(std::string(line.group)));  // In key order.
  grouped.set(RawNameKey, Value(line.name));
  const ByteView value = line.asWritten();
  grouped.set(RawValueKey, Value(Bytes(value.begin(), value.end())));
  _parsedData.arrayAt(PropertyGroupsKey).push_back(Value(std::move(grouped)));
}

void CommonParser::keepRawProperty(std::string_view name, const Parameters& parameters, ByteView value,
                                   ByteView header) {
  QVL_LOG("Not syncing, but keeping raw Property: <%@>", name);
  Dictionary raw;
  raw.reserve(4);
  // A line of a name alone, as most are, goes back the same without it.
  const std::string* phoneName = parameters.empty() ? lookUp(mapToPhonePropName(), name) : nullptr;
  const bool nameAlone = parameters.empty() && asChars(header) == (phoneName ? std::string_view(*phoneName) : name);
  if (!header.empty() && !nameAlone) raw.set(RawHeaderKey, Value(std::string(asChars(header))));  // In key order.
  raw.set(RawNameKey, Value(name));
  if (!parameters.empty()) raw.set(RawParametersKey, parametersToValue(parameters));
  raw.set(RawValueKey, Value(Bytes(value.begin(), value.end())));
  _parsedData.arrayAt(RawPropertiesKey).push_back(Value(std::move(raw)));
}

std::string CommonParser::textFromErrorIndex() const {
  const ByteView rest = _data.subspan(std::min(_errorIndex, _data.size()));
  return isValidUTF8(asChars(rest)) ? std::string(asChars(rest)) : decodeCharset(rest, Charset::Latin1);
}

TransferEncoding CommonParser::encodingFromParams(const Parameters& parameters) const {
  const Names* values = lookUp(parameters, "ENCODING");
  if (!values || values->empty()) return TransferEncoding::Unnamed;
  const std::optional<std::size_t> index = indexOfName(_settings.encodingNames, values->front(), true);
  return index ? TransferEncoding(*index) : TransferEncoding::Unnamed;
}

NamedCharset CommonParser::charsetFromParams(const Parameters& parameters) const {
  const Names* values = lookUp(parameters, "CHARSET");
  if (!values || values->empty()) return Charset::Unnamed;
  if (std::optional<NamedCharset> charset = charsetNamedAnyhow(values->front(), _settings.charsetNames)) {
    return std::move(*charset);
  }
  QVL_LOG("Unknown charset %@: the value is read as if it named none", values->front());
  return Charset::Unnamed;
}

Bytes CommonParser::decodeData(ByteView data, TransferEncoding encoding) {
  switch (encoding) {
    case TransferEncoding::QuotedPrintable:
      return decodeQuotedPrintable(data);
    case TransferEncoding::Base64:
      return decodeBase64Leniently(data);
    default:
      return {data.begin(), data.end()};
  }
}

std::string CommonParser::stringFromData(ByteView data, const NamedCharset& charset, bool unescape,
                                         bool normalizeCRLF) const {
  // UTF-7 has no reading of its own to fail: it goes straight to the converter.
  if (QVL_LogLevel() && charset != Charset::UTF7 && !readsWithoutFallback(data, charset)) {
    QVL_LOG("Failed to decode data (encoding: %@), trying with the Pyx converter : %@", charsetName(charset),
            Value(Bytes(data.begin(), data.end())));
  }
  std::string text = decodeCharset(data, charset);
  // A codec that writes no value encoded cannot give a NUL back, and drops it there: it is not read either, so that
  // the record is what the phone will be written.
  if (_settings.encoding == TransferEncoding::None) std::erase(text, '\0');
  if (normalizeCRLF && text.find('\r') != std::string::npos) text = replaceAll(text, "\r\n", "\n");
  if (unescape) unescapeString(text, false);
  return text;
}

// One pass, so that an escape that unescaping produces is never read again.
void CommonParser::unescapeString(std::string& text, bool isValuePart) const {
  if (text.find('\\') == std::string::npos) return;
  const bool semicolons = isValuePart || _settings.escapeSemicolonInNotComponedValues;
  std::string result;
  result.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (text[index] != '\\' || index + 1 == text.size()) {
      result += text[index];
      continue;
    }
    const std::string_view rest = std::string_view(text).substr(index + 1);
    if ((semicolons && rest.front() == ';') || (_settings.escapeBackslash && rest.front() == '\\')) {
      result += rest.front();
      ++index;
      continue;
    }
    const auto escaped = std::find_if(_settings.escapeStrings.begin(), _settings.escapeStrings.end(),
                                      [&](const std::string& s) { return !s.empty() && rest.starts_with(s); });
    if (escaped == _settings.escapeStrings.end()) {
      result += '\\';
      continue;
    }
    result += *escaped;
    index += escaped->size();
  }
  text = std::move(result);
}

// With backslashes escaped, "\\;" is an escaped backslash before a separator: only an odd run escapes the ";".
bool CommonParser::isEscapedAt(std::string_view text, std::size_t position) const {
  std::size_t run = 0;
  while (run < position && text[position - run - 1] == '\\') ++run;
  return _settings.escapeBackslash ? run % 2 == 1 : run > 0;
}

std::string CommonParser::nextComponent(std::string_view text, std::size_t& index) const {
  std::size_t end = std::min(index, text.size());
  while (end < text.size() && (text[end] != ';' || (end > index && isEscapedAt(text, end)))) ++end;
  // Trimmed as whole values are, line breaks included, so that a part reads the same once it is the last.
  std::string part(trimmedWhitespace(text.substr(std::min(index, text.size()), end - std::min(index, text.size()))));
  if (!part.empty()) {
    unescapeString(part, true);
    // And trimmed again once unescaped, as whole values are. An escaped blank ("\ ") would otherwise go back bare, to
    // be trimmed at the next reading, and an escaped line break at the edge would be trimmed once the part goes back
    // as a whole value, as a street does in a label.
    if (const std::string_view kept = trimmedWhitespace(part); kept.size() != part.size()) part = std::string(kept);
  }
  index = end + 1;
  return part;
}

void CommonParser::keepOnlyMainTypes(const Names& mainTypes, Names& types) {
  const auto isMain = [&](const std::string& type) { return contains(mainTypes, type); };
  if (std::none_of(types.begin(), types.end(), isMain)) return;
  std::erase_if(types, [&](const std::string& type) { return !isMain(type); });
}

// Writing content lines: the half of the common codec that turns a phone-side record into a phone's bytes.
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
  _lentObjToDump = nullptr;
  _objToDump = record;
  _genData.clear();
  _groupsGiven.assign(_objToDump[PropertyGroupsKey].elements().size(), false);
}

void CommonParser::lendObjToDump(const Dictionary* record) {
  _lentObjToDump = record;
  if (!record) return;  // What was written stays, for the caller to take.
  _objToDump = Dictionary();
  _genData.clear();
  _groupsGiven.assign((*record)[PropertyGroupsKey].elements().size(), false);
}

std::string_view CommonParser::groupOfLine(std::string_view name, ByteView value) {
  if (_groupsGiven.empty()) return {};  // As for most objects, which the phone wrote without groups.
  const Array& groups = dumpedObject()[PropertyGroupsKey].elements();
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

bool CommonParser::needsEscaping(std::string_view text, bool semicolons) const {
  if (_settings.escapeBackslash && text.find('\\') != std::string_view::npos) return true;
  if (semicolons && text.find(';') != std::string_view::npos) return true;
  return std::any_of(_settings.escapeStrings.begin(), _settings.escapeStrings.end(),
                     [&](const std::string& s) { return !s.empty() && text.find(s) != std::string_view::npos; });
}

// One pass, so that the backslashes of one escape are never escaped again.
void CommonParser::escapeString(std::string& text, bool isValuePart) const {
  const bool semicolons = isValuePart || _settings.escapeSemicolonInNotComponedValues;
  if (!semicolons && !_settings.escapeBackslash && _settings.escapeStrings.empty()) return;  // As on most phones.
  if (!needsEscaping(text, semicolons)) return;  // Most values have nothing to escape: no copy for them.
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
  if (normalizeLF && text.find('\n') != std::string::npos) text = replaceAll(text, "\n", "\r\n");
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
