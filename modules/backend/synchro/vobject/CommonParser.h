#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/PhoneObjectParser.h"
#include "backend/synchro/vobject/CodecSettings.h"
#include "backend/synchro/vobject/CodecTables.h"
#include "platform/Value.h"

namespace conduit::context {
class PhoneDescription;
}

namespace conduit::vobject {

// A content line's parameters: upper-case name to its upper-case values, in the order of the line.
using Parameters = NameMap<Names>;

// Keys of the phone-side record that every dialect shares. A raw property is a property that no handler reads; it is
// kept with its bytes still transfer-encoded and written back unchanged, so the phone never loses it.
inline constexpr char RawPropertiesKey[] = "RawProperties";
inline constexpr char RawNameKey[] = "Name";
inline constexpr char RawValueKey[] = "Value";
inline constexpr char RawParametersKey[] = "Parameters";
// A property that the conduit reads, written in a group (item1.EMAIL beside item1.X-LABEL, which stays raw): its group,
// internal name and value bytes as they stood, so that the line goes back into its group while its value is the same.
inline constexpr char PropertyGroupsKey[] = "PropertyGroups";
inline constexpr char GroupKey[] = "Group";

// The group, name and parameters of a raw property exactly as the phone wrote them, which is how they go back: the
// parameters above are upper-cased and lack the values that the dialect could not name. A line of a name alone, and a
// record stored before the conduit kept it, have none.
inline constexpr char RawHeaderKey[] = "Header";

// One content line as a property reader gets it.
struct ContentLine {
  std::string name;        // Internal, upper case.
  ByteView header;         // The group, name and parameters as the phone wrote them, for a line kept raw.
  std::string_view group;  // Empty for a line outside any group.
  Parameters parameters;
  Bytes value;                                            // Transfer-decoded.
  TransferEncoding encoding = TransferEncoding::Unnamed;  // As the parameters name it.
  // The value as it stood in the object, for a reader that keeps the line raw.
  ByteView asWritten() const { return decoded ? ByteView(encodedValue) : ByteView(value); }

  Bytes encodedValue;  // Only when `decoded`.
  bool decoded = false;
};

Value parametersToValue(const Parameters& parameters);
Parameters parametersFromValue(const Value& value);

// The common half of every vObject codec: content lines read from the phone's bytes in place, with their parameters,
// unfolding, transfer decoding and charsets, and content lines written back with escaping, encoding and folding. A
// dialect (vCard, vCalendar) reads and writes the frame of its object, and fills the tables of property readers,
// property writers and settings in its constructor, where it also calls `applyContext` once.
// One codec serves one device data class for one sync, on the sync thread: it keeps the object in hand between calls,
// so it reads or writes one object at a time.
class CommonParser : public PhoneObjectParser {
 public:
  // The phone may be null where a dialect asks nothing of it.
  explicit CommonParser(context::PhoneDescription* phone);
  CommonParser(const CommonParser&) = delete;
  CommonParser& operator=(const CommonParser&) = delete;

  // Built once, on the first request; asked again while the dialect answers nothing.
  Value getCapabilities() override;
  // The phone property names that this codec maps to its own; absent when it maps none.
  Value getExtraPropertiesCapabilities() override;

  // Phone property name to internal name, and back. A dialect may answer other maps for the object in hand.
  virtual const NameMap<std::string>& mapFromPhonePropName() const { return _fromPhoneNames; }
  virtual const NameMap<std::string>& mapToPhonePropName() const { return _toPhoneNames; }
  std::string realDevicePropertyName(std::string_view internalName) const;
  // The maps that the capabilities tell the transport of. They follow from the settings alone, never from the object
  // in hand: the capabilities are built once, whenever first asked.
  virtual const NameMap<std::string>& capabilityFromPhoneNames() const { return _fromPhoneNames; }
  virtual const NameMap<std::string>& capabilityToPhoneNames() const { return _toPhoneNames; }
  // Phones do not agree on case: the map is searched without it.
  std::string realInternalPropertyName(std::string_view phoneName) const;

  const CodecSettings& settings() const { return _settings; }

  // Reads one object into `parsedData`, or fails; what was read of a failed object is meaningless.
  // Exposed so that tests and dialects can drive single steps.
  // Bare line feeds, and vCard 3.0's folds, are dealt with here, on a copy, so that every later step meets lines that
  // end in CR LF and, in 3.0, no folds.
  void setDataToParse(ByteView data);
  const Dictionary& parsedData() const { return _parsedData; }
  std::size_t errorIndex() const { return _errorIndex; }

  using PropertyReader = std::function<Status(ContentLine& line)>;
  using PropertyWriter = std::function<Status()>;

 protected:
  // ----- Set-up, from the dialect's constructor.
  void addSetting(std::string key, SettingsTable::Apply apply) { _settingsTable.add(std::move(key), std::move(apply)); }
  void addTable(const std::string& key, SettingsTable::Replace replace) {
    _settingsTable.addTable(key, std::move(replace));
  }
  void applyContext(const Dictionary& context) { _settingsTable.applyContext(context); }
  CodecSettings& mutableSettings() { return _settings; }
  // Adds a phone name, both ways, unless the phone description maps that name already.
  void addPhoneNameIfAbsent(const std::string& phoneName, const std::string& internalName);
  // Property names as they are written; dashes do not count ("X-NICKNAME" and "XNICKNAME" are one property).
  void addPropertyReader(std::string_view name, PropertyReader reader);
  void addPropertyWriter(std::string_view name, PropertyWriter writer);
  context::PhoneDescription* phone() const { return _phone; }

  // ----- What each dialect answers.
  virtual std::optional<Dictionary> initCapabilities() = 0;
  // The parameter that a value standing alone belongs to ("HOME" to "TYPE"), compared without case; the reader asks
  // with `beNice`, which also admits the well-known encodings, the writer without.
  virtual std::optional<std::string_view> parameterNameForBareValue(std::string_view value, bool beNice) const = 0;
  // vCards list several values of one parameter with commas.
  virtual bool readsCommaSeparatedParameterValues() const { return false; }
  // vCards may put a group before a name (item1.EMAIL): the property is read as if it had none, and goes back in its
  // group.
  virtual bool readsPropertyGroups() const { return false; }

  // ----- Reading. Small tests leave the position where it was when they fail; compound steps put it back to where
  // they started and note in `_errorIndex` where the failure happened.
  bool atEnd() const { return _index >= _data.size(); }
  bool isCRLF() const;
  bool isWS() const;
  bool isWordChar() const;
  Status parseGivenChar(char expected);
  // A prefix match without regard to case.
  Status parseGivenWord(std::string_view word);
  Status parseWS();    // NoMatch when no blank was skipped.
  Status parseWSLS();  // Blanks and line ends.
  Status parseCRLF();
  Status parseWord(std::string_view& word, bool beNice = false);
  // Whether a line whose property name is the word (any case) starts here. The position does not move.
  bool atKeywordLine(std::string_view word) const;

  // Content lines up to the object's END line or a nested BEGIN line, where the position is left, after at least one.
  Status parseItems();
  Status parseItem();
  Status parseName(std::string& name);
  Status parseParams(Parameters& parameters);
  Status parseParamList(Parameters& parameters);
  // An empty name for a bare value that the dialect does not know: the caller drops it.
  Status parseParam(std::string& name, Names& values);
  Status parseValue(Bytes& value, TransferEncoding encoding);
  Status dispatchProperty(ContentLine& line);
  void keepRawProperty(std::string_view name, const Parameters& parameters, ByteView value, ByteView header = {});
  void keepRawProperty(const ContentLine& line) {
    keepRawProperty(line.name, line.parameters, line.asWritten(), line.header);
  }
  Dictionary& mutableParsedData() { return _parsedData; }
  // The rest of the object from `_errorIndex`, for the dialect's failure log.
  std::string textFromErrorIndex() const;

  // ----- Value helpers for the property readers.
  virtual TransferEncoding encodingFromParams(const Parameters& parameters) const;
  // A name that no converter knows is logged, and read as no name.
  virtual NamedCharset charsetFromParams(const Parameters& parameters) const;
  static Bytes decodeData(ByteView data, TransferEncoding encoding);
  std::string stringFromData(ByteView data, const NamedCharset& charset, bool unescape, bool normalizeCRLF) const;
  virtual void unescapeString(std::string& text, bool isValuePart) const;
  // The next component of a value made of components separated by ";", trimmed of blanks and line breaks and
  // unescaped; moves the index past
  // the separator, so the caller stops once the index exceeds the length.
  std::string nextComponent(std::string_view text, std::size_t& index) const;
  static void keepOnlyMainTypes(const Names& mainTypes, Names& types);

  // ----- Writing.
  // A writer that changes the record as it writes takes a copy of it; one that only reads it may read the caller's,
  // which must then outlive the writing (null ends the loan).
  void setObjToDump(const Dictionary& record);
  void lendObjToDump(const Dictionary* record);
  Dictionary& objToDump() { return _objToDump; }
  const Dictionary& dumpedObject() const { return _lentObjToDump ? *_lentObjToDump : _objToDump; }
  Bytes& genData() { return _genData; }
  void appendText(std::string_view text) { _genData.insert(_genData.end(), text.begin(), text.end()); }
  // Calls the writer of each name in turn; one that has nothing to write counts as done.
  Status genItems(std::span<const std::string_view> names);
  // One content line. `value` is text, bytes (always BASE64) or absent (nothing written).
  Status genItem(std::string_view name, Parameters parameters, const Value& value, bool escape);
  virtual Status genValue(const Value& value, Parameters& parameters, bool escape, Bytes& result);
  Status genParams(const Parameters& parameters);
  // Whether a value goes out without its parameter's name: only where the dialect names that very parameter for it.
  virtual bool writesBare(std::string_view name, std::string_view value) const;
  Status genWord(std::string_view word);
  Status genEmptyItem(std::string_view name, bool useSpace);
  virtual Status genRawItems(const Value& rawProperties);
  // The header, where given, is written in place of the name and parameters.
  Status genRawItem(std::string_view name, const Parameters& parameters, const Value& value,
                    const std::string* header = nullptr);
  // Appends one component and, unless it is the last, its separator. A missing component leaves only the separator.
  void genValuePart(const std::string* part, std::string& target, bool lastPart) const;
  // Drops the trailing separators that are not escaped.
  void trimComponedPropValue(std::string& value) const;
  virtual void escapeString(std::string& text, bool isValuePart) const;
  // Whether escapeString would change the text at all.
  bool needsEscaping(std::string_view text, bool semicolons) const;
  std::optional<Bytes> dataFromString(std::string text, NamedCharset charset, bool escape, bool normalizeLF,
                                      bool* usedASCII) const;
  static bool propValueMustBeEncoded(ByteView bytes);
  static std::optional<Bytes> encodeData(ByteView data, TransferEncoding encoding);

 private:
  // The tables of property readers and writers do not count dashes.
  static std::string propertyKey(std::string_view name);
  bool isEscapedAt(std::string_view text, std::size_t position) const;
  const std::string* internalNameFor(std::string_view phoneName) const;
  const PropertyReader* readerFor(std::string_view name) const;
  void installCommonSettings();
  void installCommonTables();
  // The name that a CHARSET parameter gives the charset: the table's spelling of an entry, else the name as given.
  std::string_view charsetName(const NamedCharset& charset) const;
  void keepPropertyGroup(const ContentLine& line);
  // The group of the line about to be written, when the phone wrote that line in one; each is given once.
  std::string_view groupOfLine(std::string_view name, ByteView value);
  ByteView normalizedLines(ByteView data);

  context::PhoneDescription* _phone;
  CodecSettings _settings;
  SettingsTable _settingsTable;
  NameMap<std::string> _fromPhoneNames;
  NameMap<std::string> _toPhoneNames;
  mutable const NameMap<std::string>* _upperCaseMapOf = nullptr;
  mutable NameMap<std::string> _upperCaseMap;
  // By name without dashes. Looked up for every line, so hashed.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  std::unordered_map<std::string, PropertyReader, NameHash, std::equal_to<>> _readers;
  NameMap<PropertyWriter> _writers;
  std::optional<Value> _capabilities;

  ByteView _data;
  Bytes _normalizedData;       // What `_data` shows where the phone's own bytes needed their lines mended.
  std::size_t _searchEnd = 0;  // Line ends are looked for before the first NUL byte only.
  std::size_t _index = 0;
  std::size_t _errorIndex = 0;
  Dictionary _parsedData;

  Dictionary _objToDump;
  const Dictionary* _lentObjToDump = nullptr;
  std::vector<bool> _groupsGiven;  // By entry of the record's property groups.
  Bytes _genData;
};

}  // namespace conduit::vobject
