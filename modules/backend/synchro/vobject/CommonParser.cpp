#include "backend/synchro/vobject/CommonParser.h"

#include <algorithm>

#include "backend/support/Log.h"
#include "backend/synchro/vobject/Charsets.h"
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

}  // namespace conduit::vobject
