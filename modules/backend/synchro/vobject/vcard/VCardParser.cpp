#include "backend/synchro/vobject/vcard/VCardParser.h"

#include <algorithm>

#include "api/ContactsSchema.h"
#include "api/Schema.h"
#include "backend/support/Log.h"
#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/records/KYVSyncMapping.h"
#include "backend/synchro/vobject/CapabilityList.h"
#include "backend/synchro/vobject/Charsets.h"
#include "backend/synchro/vobject/vcard/VCardTables.h"
#include "platform/Text.h"

namespace conduit::vobject {

using namespace vcard;

namespace {

bool holds(const Names* keys, std::string_view key) { return keys && contains(*keys, key); }

}  // namespace

VCardParser::VCardParser(context::PhoneDescription& phone, const Dictionary& context)
    : VCardParser(phone, context, VCard21) {}

VCardParser::VCardParser(context::PhoneDescription& phone, const Dictionary& context, const VCardVersion& version)
    : CommonParser(&phone),
      _version(version),
      _types(phone),
      _wellKnownTypes(WellKnownTypes.begin(), WellKnownTypes.end()),
      _vCardNValueParts2CorlaneKeys(NameParts.begin(), NameParts.end()),
      _vCardPropGenerated(OutputOrder.begin(), OutputOrder.end()) {
  findCandidatePhoneNames();
  const Names* contactKeys = phone.allKeysForEntity(TavoxEntity_Contacts_Contact);
  _hasADR = holds(contactKeys, TavoxRelationship_Contacts_Contact_StreetAddresses);
  _hasBDAY = holds(contactKeys, TavoxAttribute_Contacts_Contact_Birthday);
  _readsDates = _types.date() && holds(contactKeys, TavoxRelationship_Contacts_Contact_Dates);
  _readsRelatedNames = _types.relatedName() && holds(contactKeys, TavoxRelationship_Contacts_Contact_RelatedNames);
  addDialectSettings();
  addTables();
  addReaders();
  addWriters();
  mutableSettings().foldingStyle = version.folding;
  applyContext(context);
  extendPhoneNames();
}

VCardParser::~VCardParser() = default;

void VCardParser::findCandidatePhoneNames() {
  const auto addCandidates = [&](const Mapping& types, std::span<const TypedProperty> properties) {
    if (!types) return;
    for (const TypedProperty& property : properties) {
      const Value phoneName = types->transportValueFromCzValue_IfExists(Value(property.engineType));
      if (phoneName.text()) _candidatePhoneNames[*phoneName.text()] = std::string(property.property);
    }
  };
  addCandidates(_types.date(), DateProperties);
  addCandidates(_types.relatedName(), RelatedNameProperties);
}

// Only these keys, with those of the content lines and the tables, can be set from the phone description.
void VCardParser::addDialectSettings() {
  addSetting("useExtendedAddrFieldInsteadOfStreetField",
             [this](const Value& value) { _useExtendedAddrFieldInsteadOfStreetField = value.boolValue(); });
  addSetting("t60xWithAliasAndEmail", [this](const Value& value) { _t60xWithAliasAndEmail = value.boolValue(); });
  // Either key turns LABEL addresses on; neither turns them off, as phone descriptions that give both expect.
  for (const char* key : {"useLABELStreetAddr", "needsFullAddressInStreetField"}) {
    addSetting(key, [this](const Value& value) { _useLABELStreetAddr = _useLABELStreetAddr || value.boolValue(); });
  }
  addSetting("ADRtype", [this](const Value& value) {
    if (value.text()) _types.setAddressType(*value.text());
  });
  addSetting("clearADRWithSpace", [this](const Value& value) { _clearADRWithSpace = value.boolValue(); });
  addSetting("clearBDAYWithSpace", [this](const Value& value) { _clearBDAYWithSpace = value.boolValue(); });
}

// The built-in tables, which a phone description may replace under their own names. Each replacement must have the
// table's shape: as many parts, each to a key of its own; properties that have a writer, each once; the engine's
// address types. TYPE values are compared in upper case, as they are read. What would not do is logged, and the
// built-in table stays.
void VCardParser::addTables() {
  const auto upperCased = [](Names names) {
    for (std::string& name : names) name = uppercaseASCII(name);
    return names;
  };
  addTable("wellKnownTypes", [this, upperCased](const Value& value) {
    const std::optional<Names> names = namesTable(value);
    if (!names) return false;
    const Names types = upperCased(*names);
    _wellKnownTypes = NameSet(types.begin(), types.end());
    return true;
  });
  const struct {
    const char* key;
    void (VCardTypes::*set)(Names types);
  } usefulTypes[] = {{"usefullTelTypes", &VCardTypes::setUsefulTelTypes},
                     {"usefullEmailTypes", &VCardTypes::setUsefulEmailTypes},
                     {"usefullURLTypes", &VCardTypes::setUsefulURLTypes},
                     {"usefullAdrTypes", &VCardTypes::setUsefulAddressTypes}};
  for (const auto& useful : usefulTypes) {
    addTable(useful.key, [this, set = useful.set, upperCased](const Value& value) {
      const std::optional<Names> names = namesTable(value);
      if (names) (_types.*set)(upperCased(*names));
      return names.has_value();
    });
  }
  const Names engineTypes = {TavoxEnumValue_Contacts_StreetAddress_Type_Home,
                             TavoxEnumValue_Contacts_StreetAddress_Type_Work,
                             TavoxEnumValue_Contacts_StreetAddress_Type_Other};
  addTable("vCardAdrType2Corlane", [this, engineTypes](const Value& value) {
    std::optional<NameMap<std::string>> table = textsTable(value);
    if (!table || !std::all_of(table->begin(), table->end(),
                               [&](const auto& row) { return contains(engineTypes, row.second); })) {
      return false;
    }
    _types.setAddressTypesToEngine(*table);
    return true;
  });
  addTable("corlaneAdrType2vCard", [this, engineTypes](const Value& value) {
    std::optional<NameMap<std::string>> table = textsTable(value);
    if (!table || !std::all_of(table->begin(), table->end(), [&](const auto& row) {
          return contains(engineTypes, row.first) && !row.second.empty();
        })) {
      return false;
    }
    _types.setEngineToAddressTypes(std::move(*table));
    return true;
  });
  const auto parts = [this](const char* key, std::size_t count, const auto& apply) {
    addTable(key, [count, apply](const Value& value) {
      const std::optional<Names> names = namesTable(value);
      if (!names || names->size() != count || !distinctNamesOf(*names, *names) ||
          std::any_of(names->begin(), names->end(), [](const std::string& name) { return name.empty(); })) {
        return false;
      }
      apply(*names);
      return true;
    });
  };
  parts("vCardAdrValueParts2CorlaneKeys", AddressParts.size(),
        [this](const Names& names) { _vCardAdrValueParts2CorlaneKeys = names; });
  parts("vCardNValueParts2CorlaneKeys", NameParts.size(),
        [this](const Names& names) { _vCardNValueParts2CorlaneKeys = names; });
  addTable("vCardPropGenerated", [this](const Value& value) {
    const std::optional<Names> names = namesTable(value);
    if (!names || !distinctNamesOf(*names, Names(OutputOrder.begin(), OutputOrder.end()))) return false;
    _vCardPropGenerated = *names;
    return true;
  });
}

const Names& VCardParser::addressPartKeys() const {
  static const Names standard(AddressParts.begin(), AddressParts.end());
  static const Names streetInExtended(AddressPartsWithStreetInExtended.begin(), AddressPartsWithStreetInExtended.end());
  if (_vCardAdrValueParts2CorlaneKeys) return *_vCardAdrValueParts2CorlaneKeys;
  return _useExtendedAddrFieldInsteadOfStreetField ? streetInExtended : standard;
}

// With these names a phone that writes, say, its anniversaries under a name of its own has them read as such; the
// description's own property-name mapping wins.
void VCardParser::extendPhoneNames() {
  for (const auto& [phoneName, internalName] : _candidatePhoneNames) addPhoneNameIfAbsent(phoneName, internalName);
  QVL_LOG("Final map from phone prop name: %@", mapFromPhonePropName());
}

// A word of the phone's own (X-GYM) is read as a type, as a well-known one is: dropped, a label the phone gave a number
// would be gone from it after the next edit of the contact on the computer. Only the well-known ones are written bare.
std::optional<std::string_view> VCardParser::parameterNameForBareValue(std::string_view value, bool beNice) const {
  const std::string upper = uppercaseASCII(value);
  if (_wellKnownTypes.contains(upper) || (beNice && upper.size() > 2 && upper.starts_with("X-"))) return "TYPE";
  const Names& encodings = settings().wellKnownEncodings;
  if (beNice && std::any_of(encodings.begin(), encodings.end(),
                            [&](const std::string& known) { return equalsIgnoringASCIICase(known, upper); })) {
    return "ENCODING";
  }
  return std::nullopt;
}

// What a vCard phone tells the transport of its dialect.
namespace {

// The TYPE values a mapping can send, each once; nothing without them.
Value typeParameter(const std::shared_ptr<const records::KYVSyncMapping>& mapping, const Names& extra = {}) {
  if (!mapping) return {};
  Names values = mapping->allTransportValues().empty() ? Names() : Value(mapping->allTransportValues()).names();
  if (values.empty()) return {};
  for (const std::string& value : extra) {
    if (!contains(values, value)) values.push_back(value);
  }
  return Array{Value(Dictionary{{"ParamName", "TYPE"}, {"ParamValues", Value(values)}})};
}

}  // namespace

std::optional<Dictionary> VCardParser::initCapabilities() {
  const Names* listed = phone()->allKeysForEntity(TavoxEntity_Contacts_Contact);
  const Names keys = listed ? *listed : Names();
  const auto holdsAny = [&](std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return contains(keys, name); });
  };
  CapabilityList properties(*this);
  const auto add = [&](std::string_view name, Value values, bool once, Value parameters = {}) {
    properties.add(name, std::move(values), once, std::move(parameters));
  };
  const auto addPhoneNames = [&](const Mapping& mapping) {
    if (!mapping) return;
    for (const Value& name : mapping->allTransportValues())
      if (name.text()) properties.addPhoneName(name);
  };

  add("BEGIN", Names{"VCARD"}, true);
  add("END", Names{"VCARD"}, true);
  add("VERSION", Names{"2.1"}, true);
  if (holdsAny({TavoxAttribute_Contacts_Contact_FirstName, TavoxAttribute_Contacts_Contact_LastName,
                TavoxAttribute_Contacts_Contact_MiddleName, TavoxAttribute_Contacts_Contact_Suffix,
                TavoxAttribute_Contacts_Contact_Title})) {
    add("N", {}, true);
  }
  const struct {
    std::string_view property;
    std::initializer_list<std::string_view> attributes;
  } single[] = {
      {"X-NICKNAME", {TavoxAttribute_Contacts_Contact_Nickname}},
      {"ORG", {TavoxAttribute_Contacts_Contact_CompanyName, TavoxAttribute_Contacts_Contact_Department}},
      {"TITLE", {TavoxAttribute_Contacts_Contact_JobTitle}},
      {"BDAY", {TavoxAttribute_Contacts_Contact_Birthday}},
      {"PHOTO", {TavoxAttribute_Contacts_Contact_Image}},
      {"NOTE", {TavoxAttribute_Contacts_Contact_Notes}},
  };
  for (const auto& [property, attributes] : single) {
    if (holdsAny(attributes)) add(property, {}, true);
  }
  if (holdsAny({TavoxRelationship_Contacts_Contact_PhoneNumbers})) {
    add("TEL", {}, false, typeParameter(_types.tel(), {"PREF", "VOICE", "VIDEO"}));
  }
  if (holdsAny({TavoxRelationship_Contacts_Contact_StreetAddresses})) {
    add("ADR", {}, false, typeParameter(_types.address()));
    if (_useLABELStreetAddr) add("LABEL", {}, false, typeParameter(_types.address()));
  }
  if (holdsAny({TavoxRelationship_Contacts_Contact_EmailAddresses})) {
    add("EMAIL", {}, false, typeParameter(_types.email()));
  }
  if (holdsAny({TavoxRelationship_Contacts_Contact_URLs})) add("URL", {}, false, typeParameter(_types.url()));
  if (holdsAny({TavoxRelationship_Contacts_Contact_Dates})) addPhoneNames(_types.date());
  if (holdsAny({TavoxRelationship_Contacts_Contact_RelatedNames})) addPhoneNames(_types.relatedName());

  return Dictionary{{"MimeType", context::VCardMimeType},
                    {"Version", "2.1"},
                    {"DisplayName", "Ferralis"},
                    {"Properties", Value(std::move(properties).properties())}};
}

// Reading one vCard into a contact record.
namespace {

// A sub-record of a value and its type, its two values moved in.
Dictionary valueAndType(std::string_view valueKey, Value value, std::string_view typeKey, Value type) {
  Dictionary subRecord;
  subRecord.reserve(2);
  // In key order, so that neither moves the other.
  const bool typeFirst = typeKey < valueKey;
  subRecord.set(typeFirst ? typeKey : valueKey, std::move(typeFirst ? type : value));
  subRecord.set(typeFirst ? valueKey : typeKey, std::move(typeFirst ? value : type));
  return subRecord;
}

// Of the proleptic Gregorian calendar, for the day alone: GMT has no offset to look up.
std::int64_t daysSince1970(const CivilTime& day) {
  const std::int64_t year = day.year - (day.month <= 2 ? 1 : 0);
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (day.month + (day.month > 2 ? -3 : 9)) + 2) / 5 + day.day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The number in the digits at the front of the text, which moves past them; -1 without the count asked.
int takeDigits(std::string_view& text, std::size_t count) {
  if (text.size() < count) return -1;
  int number = 0;
  for (std::size_t index = 0; index < count; ++index) {
    if (!isASCIIDigit(text[index])) return -1;
    number = number * 10 + (text[index] - '0');
  }
  text.remove_prefix(count);
  return number;
}

// A phone date: 1970-01-02 or 19700102, maybe with a time after it, which says nothing about the day. At noon GMT,
// so that the day stays the same in every zone of the world but the farthest.
std::optional<CalendarDate> readDay(std::string_view text) {
  text = text.substr(0, text.find('T'));
  const bool dashed = text.size() == 10 && text[4] == '-' && text[7] == '-';
  CivilTime day;
  day.year = takeDigits(text, 4);
  if (dashed) text.remove_prefix(1);
  day.month = takeDigits(text, 2);
  if (dashed) text.remove_prefix(1);
  day.day = takeDigits(text, 2);
  if (!text.empty() || day.year < 0 || !day.isValid()) return std::nullopt;
  return CalendarDate(daysSince1970(day) * SecondsPerDay + 12 * SecondsPerHour, TimeZone::gmt());
}

// Dates and related names go out under the phone's name for their type; one without stays raw, or it would be lost.
bool namesType(const std::shared_ptr<const records::KYVSyncMapping>& mapping, std::string_view engineType) {
  const Value name = mapping->transportValueFromCzValue_IfExists(Value(engineType));
  return name.text() && !name.text()->empty();
}

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

bool isASCIIAlpha(char c) { return toLowerASCII(c) >= 'a' && toLowerASCII(c) <= 'z'; }

// Text that begins with a scheme and its colon: BASE64 has no colon, and an image's first byte is no letter.
bool startsWithScheme(ByteView value) {
  const std::string_view text = asChars(value);
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos || !isASCIIAlpha(text[0])) return false;
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return isASCIIAlpha(c) || isASCIIDigit(c) || c == '+' || c == '-' || c == '.'; });
}

// Said to be a link, or written as one without saying so, as many phones do.
bool isLink(const ContentLine& line) {
  const Names* kinds = lookUp(line.parameters, "VALUE");
  if (kinds && (contains(*kinds, "URI") || contains(*kinds, "URL"))) return true;
  return !line.decoded && startsWithScheme(line.value);
}

}  // namespace

std::optional<Dictionary> VCardParser::parseData(ByteView object) {
  QVL_LOG("vCard to parse:\n%@", std::string(asChars(object)));
  setDataToParse(object);
  if (const Status status = parseVCard(); failed(status)) {
    QVL_LOG("Failed to parse vCard (%d) near index %d: %@", static_cast<int>(status), errorIndex(),
            textFromErrorIndex());
    return std::nullopt;
  }
  QVL_LOG("vCard parsed:\n%@", parsedData());
  return std::move(mutableParsedData());  // Nothing reads it before the next object replaces it.
}

Status VCardParser::parseVCard() {
  if (atEnd()) return Status::EndOfData;
  const auto frame = [this](std::string_view keyword) {
    if (const Status status = parseGivenWord(keyword); failed(status)) return status;
    parseWS();
    if (const Status status = parseGivenChar(':'); failed(status)) return status;
    parseWS();
    return parseGivenWord("VCARD");
  };
  Status status = frame("BEGIN");
  if (!failed(status)) {
    mutableParsedData().set(TavoxRecordEntityNameKey, TavoxEntity_Contacts_Contact);
    status = parseCRLF();
  }
  _labels.clear();
  if (!failed(status)) {
    while (isCRLF()) parseCRLF();
    status = parseItems();
  }
  if (!failed(status)) status = settleLabels();
  if (!failed(status)) {
    while (isCRLF()) parseCRLF();
    status = frame("END");
  }
  return status;
}

void VCardParser::addReaders() {
  const auto text = [this](std::string_view attribute, bool unescape) {
    return [this, attribute, unescape](ContentLine& line) {
      std::string value;
      if (const Status status = readText(line, unescape, value); failed(status) || value.empty()) return status;
      return appendRepeatedText(attribute, value);
    };
  };
  addPropertyReader("ADR", [this](ContentLine& line) { return readAddress(line); });
  addPropertyReader("LABEL", [this](ContentLine& line) { return readLabel(line); });
  addPropertyReader("ORG", [this](ContentLine& line) { return readOrganization(line); });
  addPropertyReader("N", [this](ContentLine& line) { return readName(line); });
  addPropertyReader("FN", [](ContentLine&) {
    QVL_LOG("Parsing of property FN not implemented !");
    return Status::Success;
  });
  addPropertyReader("VERSION", [](ContentLine&) { return Status::Success; });
  addPropertyReader("TITLE", text(TavoxAttribute_Contacts_Contact_JobTitle, true));
  addPropertyReader("TEL", [this](ContentLine& line) { return readPhoneNumber(line); });
  addPropertyReader("EMAIL", [this](ContentLine& line) { return readEmail(line); });
  addPropertyReader("ALIAS", [this](ContentLine& line) {
    if (_t60xWithAliasAndEmail) return readEmail(line);
    keepRawProperty(line);
    return Status::Success;
  });
  addPropertyReader("NOTE", text(TavoxAttribute_Contacts_Contact_Notes, true));
  addPropertyReader("URL", [this](ContentLine& line) { return readURL(line); });
  addPropertyReader("BDAY", [this](ContentLine& line) { return readBirthday(line); });
  addPropertyReader("PHOTO", [this](ContentLine& line) { return readPhoto(line); });
  addPropertyReader("X-NICKNAME", text(TavoxAttribute_Contacts_Contact_Nickname, true));
  for (const TypedProperty& date : DateProperties) {
    addPropertyReader(date.property, [this, date](ContentLine& line) { return readDate(line, date.engineType); });
  }
  for (const TypedProperty& name : RelatedNameProperties) {
    addPropertyReader(name.property,
                      [this, name](ContentLine& line) { return readRelatedName(line, name.engineType); });
  }
}

Status VCardParser::readText(const ContentLine& line, bool unescape, std::string& text) const {
  text = stringFromData(line.value, charsetFromParams(line.parameters), unescape, true);
  const std::string_view kept = trimmedWhitespace(text);
  if (kept.size() != text.size()) text = std::string(kept);
  return Status::Success;
}

Status VCardParser::appendSubRecord(std::string_view relationship, Dictionary subRecord) {
  mutableParsedData().arrayAt(relationship).push_back(Value(std::move(subRecord)));
  return Status::Success;
}

// A phone that holds one title, note or nickname keeps all that it was given in it.
Status VCardParser::appendRepeatedText(std::string_view attribute, const std::string& text) {
  Value* held = mutableParsedData().find(attribute);
  if (held && held->text()) {
    held->text()->append(" - ").append(text);
  } else {
    mutableParsedData().set(attribute, text);
  }
  return Status::Success;
}

std::optional<Dictionary> VCardParser::addressParts(std::string_view text, Value type) const {
  const Names& keys = addressPartKeys();
  std::vector<std::pair<std::string_view, std::string>> found;
  found.reserve(keys.size());
  std::size_t index = 0;
  for (std::size_t part = 0; part < keys.size() && index <= text.size(); ++part) {
    std::string value = nextComponent(text, index);
    if (!value.empty()) found.emplace_back(keys[part], std::move(value));
  }
  if (index <= text.size()) QVL_LOG("ADR value not totally parsed : %@", text.substr(index));
  if (found.empty()) return std::nullopt;
  // Added in key order, so that no part moves another.
  std::sort(found.begin(), found.end(), [](const auto& left, const auto& right) { return left.first < right.first; });
  Dictionary parts;
  parts.reserve(found.size() + 1);
  for (auto& [key, value] : found) parts.set(key, std::move(value));
  parts.set(TavoxAttribute_Contacts_StreetAddress_Type, std::move(type));
  return parts;
}

Status VCardParser::readAddress(ContentLine& line) {
  std::string text;
  if (const Status status = readText(line, false, text); failed(status) || text.empty()) return status;
  const Names* types = lookUp(line.parameters, "TYPE");
  std::optional<Dictionary> address = addressParts(text, _types.addressEngineType(types));
  if (!address) {
    QVL_LOG("Skipping empty ADR value (%@)", text);
    return Status::Success;
  }
  keepOwnKind(OwnAddressKinds, mutableParsedData(), *address, types,
              _types.addressTypes((*address)[TavoxAttribute_Contacts_StreetAddress_Type]));
  return appendSubRecord(TavoxRelationship_Contacts_Contact_StreetAddresses, std::move(*address));
}

// Labels wait for the end of the object: only then is it known which addresses came whole, in ADR.
Status VCardParser::readLabel(ContentLine& line) {
  _labels.push_back(line);
  return Status::Success;
}

// A label is the printed form of the address of its type. Where that address came in ADR, the label is no second
// address, and stays with the phone's copy as it came; a phone that writes labels alone gets its addresses from them,
// and so does one that holds its addresses as labels, whose every label is one.
Status VCardParser::settleLabels() {
  if (_labels.empty()) return Status::Success;  // As most vCards have none.
  Names typesInADR;
  for (const Value& address : parsedData()[TavoxRelationship_Contacts_Contact_StreetAddresses].elements())
    typesInADR.push_back(address[TavoxAttribute_Contacts_StreetAddress_Type].textValue());
  for (ContentLine& line : _labels) {
    std::string text;
    if (const Status status = readText(line, true, text); failed(status)) return status;
    if (text.empty()) continue;
    const Names* types = lookUp(line.parameters, "TYPE");
    Value type = _types.addressEngineType(types);
    if (!_useLABELStreetAddr && contains(typesInADR, type.textValue())) {
      keepRawProperty(line);
      continue;
    }
    const std::optional<Names> sent = _types.addressTypes(type);
    Dictionary address = valueAndType(TavoxAttribute_Contacts_StreetAddress_Street, std::move(text),
                                      TavoxAttribute_Contacts_StreetAddress_Type, std::move(type));
    keepOwnKind(OwnAddressKinds, mutableParsedData(), address, types, sent);
    appendSubRecord(TavoxRelationship_Contacts_Contact_StreetAddresses, std::move(address));
  }
  _labels.clear();
  return Status::Success;
}

Status VCardParser::readOrganization(ContentLine& line) {
  std::string text;
  if (const Status status = readText(line, false, text); failed(status) || text.empty()) return status;
  std::size_t index = 0;
  const std::string company = nextComponent(text, index);
  const std::string department = index <= text.size() ? nextComponent(text, index) : std::string();
  if (!company.empty()) mutableParsedData().set(TavoxAttribute_Contacts_Contact_CompanyName, company);
  if (!department.empty()) mutableParsedData().set(TavoxAttribute_Contacts_Contact_Department, department);
  keepTail(OrganizationTailKey, text, index);
  return Status::Success;
}

// The rest of a structured value after the parts read, kept as it stands for the writer to give back. Where values
// cannot be encoded, the writer gives a line break back as a space, so the rest holds it so from the start.
void VCardParser::keepTail(std::string_view key, std::string_view text, std::size_t index) {
  if (index >= text.size()) return;
  std::string tail(text.substr(index));
  if (settings().encoding == TransferEncoding::None) std::replace_if(tail.begin(), tail.end(), isLineBreak, ' ');
  mutableParsedData().set(key, std::move(tail));
}

Status VCardParser::readName(ContentLine& line) {
  std::string text;
  if (const Status status = readText(line, false, text); failed(status) || text.empty()) return status;
  std::size_t index = 0;
  const Names& parts = _vCardNValueParts2CorlaneKeys;
  for (std::size_t part = 0; part < parts.size() && index <= text.size(); ++part) {
    std::string value = nextComponent(text, index);
    if (!value.empty()) mutableParsedData().set(parts[part], std::move(value));
  }
  if (index <= text.size()) QVL_LOG("N value not totally parsed : %@", std::string_view(text).substr(index));
  keepTail(NameTailKey, text, index);
  return Status::Success;
}

Status VCardParser::readPhoneNumber(ContentLine& line) {
  std::string text;
  if (const Status status = readText(line, _version.escapeParseTEL, text); failed(status) || text.empty()) {
    return status;
  }
  const Names* types = lookUp(line.parameters, "TYPE");
  Value type = _types.telEngineType(types);
  if (type.isAbsent()) type = TavoxEnumValue_Contacts_PhoneNumber_Type_Other;
  const std::optional<Names> sent = _types.telTypes(type);
  Dictionary number = valueAndType(TavoxAttribute_Contacts_PhoneNumber_Value, std::move(text),
                                   TavoxAttribute_Contacts_PhoneNumber_Type, std::move(type));
  keepOwnKind(OwnNumberKinds, mutableParsedData(), number, types, sent, {"VOICE"});
  return appendSubRecord(TavoxRelationship_Contacts_Contact_PhoneNumbers, std::move(number));
}

Status VCardParser::readEmail(ContentLine& line) {
  std::string text;
  if (const Status status = readText(line, _version.escapeParseEMAIL, text); failed(status) || text.empty()) {
    return status;
  }
  const Names* types = lookUp(line.parameters, "TYPE");
  Value type = _types.email() ? _types.emailEngineType(types) : Value(TavoxEnumValue_Contacts_EmailAddress_Type_Work);
  if (type.isAbsent()) type = TavoxEnumValue_Contacts_EmailAddress_Type_Work;
  const std::optional<Names> sent = _types.emailTypes(type);
  Dictionary email = valueAndType(TavoxAttribute_Contacts_EmailAddress_Value, std::move(text),
                                  TavoxAttribute_Contacts_EmailAddress_Type, std::move(type));
  keepOwnKind(OwnEmailKinds, mutableParsedData(), email, types, sent, {"INTERNET"});
  return appendSubRecord(TavoxRelationship_Contacts_Contact_EmailAddresses, std::move(email));
}

// Any text is kept as a link: one that no grammar accepts would otherwise be erased from the phone at the next sync.
Status VCardParser::readURL(ContentLine& line) {
  std::string text;
  if (const Status status = readText(line, true, text); failed(status) || text.empty()) return status;
  const Names* types = lookUp(line.parameters, "TYPE");
  Value type = _types.url() ? _types.urlEngineType(types) : Value(TavoxEnumValue_Contacts_URL_Type_HomePage);
  if (type.isAbsent()) type = TavoxEnumValue_Contacts_URL_Type_HomePage;
  const std::optional<Names> sent = _types.urlTypes(type);
  Dictionary url = valueAndType(TavoxAttribute_Contacts_URL_Value, Value(URL(text)), TavoxAttribute_Contacts_URL_Type,
                                std::move(type));
  keepOwnKind(OwnURLKinds, mutableParsedData(), url, types, sent);
  return appendSubRecord(TavoxRelationship_Contacts_Contact_URLs, std::move(url));
}

Status VCardParser::readBirthday(ContentLine& line) {
  if (parsedData().contains(TavoxAttribute_Contacts_Contact_Birthday)) {
    keepRawProperty(line);
    return Status::Success;
  }
  std::string text;
  if (const Status status = readText(line, false, text); failed(status) || text.empty()) return status;
  if (const std::optional<CalendarDate> day = readDay(text)) {
    mutableParsedData().set(TavoxAttribute_Contacts_Contact_Birthday, *day);
  } else {
    keepRawProperty(line);  // A day without a year, say, which the engine cannot hold: the phone keeps it.
  }
  return Status::Success;
}

// A photo given as a link stays raw: its text is no image.
Status VCardParser::readPhoto(ContentLine& line) {
  if (parsedData().contains(TavoxAttribute_Contacts_Contact_Image) || isLink(line)) {
    keepRawProperty(line);
    return Status::Success;
  }
  mutableParsedData().set(TavoxAttribute_Contacts_Contact_Image, photoBytes(line));
  return Status::Success;
}

Status VCardParser::readDate(ContentLine& line, std::string_view engineType) {
  if (!_readsDates || !namesType(_types.date(), engineType)) {
    keepRawProperty(line);
    return Status::Success;
  }
  std::string text;
  if (const Status status = readText(line, true, text); failed(status) || text.empty()) return status;
  const std::optional<CalendarDate> day = readDay(text);
  if (!day) {
    keepRawProperty(line);  // As a birthday: a day without a year, say, stays with the phone.
    return Status::Success;
  }
  return appendSubRecord(
      TavoxRelationship_Contacts_Contact_Dates,
      valueAndType(TavoxAttribute_Contacts_Date_Value, *day, TavoxAttribute_Contacts_Date_Type, engineType));
}

Status VCardParser::readRelatedName(ContentLine& line, std::string_view engineType) {
  if (!_readsRelatedNames || !namesType(_types.relatedName(), engineType)) {
    keepRawProperty(line);
    return Status::Success;
  }
  std::string text;
  if (const Status status = readText(line, true, text); failed(status) || text.empty()) return status;
  return appendSubRecord(TavoxRelationship_Contacts_Contact_RelatedNames,
                         valueAndType(TavoxAttribute_Contacts_RelatedName_Value, std::move(text),
                                      TavoxAttribute_Contacts_RelatedName_Type, engineType));
}

// Writing one contact record as a vCard.
namespace {

constexpr std::string_view DayFormat = "%Y%m%d";

std::string dayText(const CalendarDate& date) { return date.descriptionWithCalendarFormat(DayFormat); }

// The value under the key, or null when the record has no such key.
const Value* presentIn(const Dictionary& record, std::string_view key) {
  return record.contains(key) ? &record[key] : nullptr;
}

}  // namespace

std::optional<Bytes> VCardParser::dumpDataFromObject(const Dictionary& record) {
  // The vCard writers only read the record, so they read the caller's rather than a copy: every card sent passes
  // here. The loan ends with the writing, whichever way it ends.
  struct Loan {
    VCardParser& parser;
    ~Loan() { parser.lendObjToDump(nullptr); }
  };
  lendObjToDump(&record);
  const Loan loan{*this};
  QVL_LOG("vCard to generate:\n%@", dumpedObject());
  if (const Status status = genVCard(); failed(status)) {
    QVL_LOG("Failed to generate vCard (%d)", static_cast<int>(status));
    return std::nullopt;
  }
  QVL_LOG("vCard generated:\n%@", std::string(asChars(genData())));
  return genData();
}

// Phones rely on this frame to the byte, the missing line end after END:VCARD included.
Status VCardParser::genVCard() {
  CommonParser::appendText("BEGIN:VCARD\r\n");
  CommonParser::appendText(_version.versionLine);
  CommonParser::appendText("\r\n");
  const std::vector<std::string_view> order(_vCardPropGenerated.begin(), _vCardPropGenerated.end());
  Status status = genItems(order);
  if (!failed(status)) status = genDates();
  if (!failed(status) || status == Status::NoMatch) status = genRelatedNames();
  if (!failed(status) || status == Status::NoMatch) status = genRawItems(dumpedObject()[RawPropertiesKey]);
  if (failed(status)) return status;
  CommonParser::appendText("END:VCARD");
  return Status::Success;
}

void VCardParser::addWriters() {
  const auto text = [this](std::string_view name, std::string_view attribute) {
    return [this, name, attribute] {
      const Value& value = dumpedObject()[attribute];
      return value.isAbsent() ? Status::NoMatch : genItem(name, {}, value, true);
    };
  };
  addPropertyWriter("ADR", [this] { return genAddresses(); });
  addPropertyWriter("ORG", [this] { return genOrganization(); });
  addPropertyWriter("N", [this] { return genName(); });
  addPropertyWriter("TITLE", text("TITLE", TavoxAttribute_Contacts_Contact_JobTitle));
  addPropertyWriter("TEL", [this] { return genPhoneNumbers(); });
  addPropertyWriter("EMAIL", [this] { return genEmails(); });
  addPropertyWriter("NOTE", text("NOTE", TavoxAttribute_Contacts_Contact_Notes));
  addPropertyWriter("URL", [this] { return genURLs(); });
  addPropertyWriter("BDAY", [this] { return genBirthday(); });
  addPropertyWriter("X-NICKNAME", text("X-NICKNAME", TavoxAttribute_Contacts_Contact_Nickname));
  addPropertyWriter("PHOTO", [this] { return genPhoto(); });
}

Status VCardParser::genTypedItem(std::string_view name, const Names& types, const Value& value, bool escape) {
  Parameters parameters;
  if (!types.empty()) parameters["TYPE"] = types;
  return genItem(name, std::move(parameters), value, escape);
}

Status VCardParser::genAddresses() {
  const std::string_view name = _useLABELStreetAddr ? "LABEL" : "ADR";
  const Value* addresses = presentIn(dumpedObject(), TavoxRelationship_Contacts_Contact_StreetAddresses);
  if (!addresses) {
    if (_clearADRWithSpace && _hasADR && !_useLABELStreetAddr) {
      return genTypedItem("ADR", {"HOME"}, Value(";; ; ; ; ; "), false);
    }
    return Status::NoMatch;
  }
  const Names& keys = addressPartKeys();
  const std::string space = " ";
  std::vector<bool> taken;  // Of the entries that the phone's copy remembers: see `ownTypes`.
  for (const Value& address : addresses->elements()) {
    std::string value;
    if (_useLABELStreetAddr) {
      value = address[TavoxAttribute_Contacts_StreetAddress_Street].textValue();
    } else {
      for (std::size_t part = 0; part < keys.size(); ++part) {
        const std::string* text = address[keys[part]].text();
        if (!text && _clearADRWithSpace) text = &space;
        genValuePart(text, value, part + 1 == keys.size());
      }
      trimComponedPropValue(value);
    }
    if (value.empty()) {
      QVL_LOG("Empty street address provided: %@", address);
      continue;
    }
    std::optional<Names> types = ownTypes(OwnAddressKinds, dumpedObject(), address, &taken);
    if (!types) types = _types.addressTypes(address[TavoxAttribute_Contacts_StreetAddress_Type]);
    if (!types) return Status::BadArgument;
    // A label is one text, escaped as the reader unescapes it; the parts of an address are escaped one by one.
    if (const Status status = genTypedItem(name, *types, Value(value), _useLABELStreetAddr); failed(status)) {
      return status;
    }
  }
  return Status::Success;
}

Status VCardParser::genOrganization() {
  std::string value;
  const bool tailFollows = dumpedObject()[OrganizationTailKey].text();
  genValuePart(dumpedObject()[TavoxAttribute_Contacts_Contact_CompanyName].text(), value, false);
  genValuePart(dumpedObject()[TavoxAttribute_Contacts_Contact_Department].text(), value, !tailFollows);
  appendTail(OrganizationTailKey, value);
  return value.empty() ? Status::NoMatch : genItem("ORG", {}, Value(value), false);
}

Status VCardParser::genName() {
  std::string value;
  const Names& parts = _vCardNValueParts2CorlaneKeys;
  const bool tailFollows = dumpedObject()[NameTailKey].text();
  for (std::size_t part = 0; part < parts.size(); ++part) {
    genValuePart(dumpedObject()[parts[part]].text(), value, part + 1 == parts.size() && !tailFollows);
  }
  appendTail(NameTailKey, value);
  if (!_version.writesNames) return value.empty() ? Status::NoMatch : genItem("N", {}, Value(value), false);
  if (value.empty()) value = ";;;;";
  if (const Status status = genItem("N", {}, Value(value), false); failed(status)) return status;
  return genItem("FN", {}, Value(formattedName()), true);
}

// What the contact is shown as where the phone names it: the first and last names, else the company, else the first
// e-mail address or number, as the conduit names a contact in its reports.
std::string VCardParser::formattedName() {
  const Dictionary& record = dumpedObject();
  Names names;
  for (const char* part : {TavoxAttribute_Contacts_Contact_FirstName, TavoxAttribute_Contacts_Contact_LastName}) {
    if (const std::string* text = record[part].text(); text && !text->empty()) names.push_back(*text);
  }
  if (!names.empty()) return join(names, " ");
  if (const std::string* company = record[TavoxAttribute_Contacts_Contact_CompanyName].text();
      company && !company->empty())
    return *company;
  for (const auto& [relationship, value] :
       {std::pair{TavoxRelationship_Contacts_Contact_EmailAddresses, TavoxAttribute_Contacts_EmailAddress_Value},
        {TavoxRelationship_Contacts_Contact_PhoneNumbers, TavoxAttribute_Contacts_PhoneNumber_Value}}) {
    for (const Value& subRecord : record[relationship].elements()) {
      if (const std::string* text = subRecord[value].text(); text && !text->empty()) return *text;
    }
  }
  return {};
}

// Parts that the phone wrote after the known ones keep their place, and so do the empty parts before them. The last
// known part is then no last part: it went with its separator, and a backslash that ends it cannot escape that.
void VCardParser::appendTail(std::string_view key, std::string& value) {
  const std::string* tail = dumpedObject()[key].text();
  if (!tail) return trimComponedPropValue(value);
  value.append(*tail);
}

Status VCardParser::genPhoneNumbers() {
  const Value* numbers = presentIn(dumpedObject(), TavoxRelationship_Contacts_Contact_PhoneNumbers);
  if (!numbers) return Status::NoMatch;
  std::vector<bool> taken;  // Of the entries that the phone's copy remembers: see `ownTypes`.
  for (const Value& number : numbers->elements()) {
    const Value& value = number[TavoxAttribute_Contacts_PhoneNumber_Value];
    if (value.textValue().empty()) {
      QVL_LOG("Phone Number value is missing (skipping): %@", number);
      continue;
    }
    std::optional<Names> types = ownTypes(OwnNumberKinds, dumpedObject(), number, &taken);
    if (!types) types = _types.telTypes(number[TavoxAttribute_Contacts_PhoneNumber_Type]);
    if (!types) return Status::BadArgument;
    if (number["pref"].textValue() == "YES" && !contains(*types, "PREF")) types->insert(types->begin(), "PREF");
    if (const Status status = genTypedItem("TEL", *types, value, _version.escapeGenTEL); failed(status)) return status;
  }
  return Status::Success;
}

// Some phones hold a second address as ALIAS, and no third.
Status VCardParser::genEmails() {
  const Value* emails = presentIn(dumpedObject(), TavoxRelationship_Contacts_Contact_EmailAddresses);
  if (!emails) return Status::NoMatch;
  std::vector<bool> taken;  // Of the entries that the phone's copy remembers: see `ownTypes`.
  int written = 0;
  for (const Value& email : emails->elements()) {
    const Value& value = email[TavoxAttribute_Contacts_EmailAddress_Value];
    if (value.textValue().empty()) {
      QVL_LOG("Email value is missing (skipping): %@", email);
      continue;
    }
    if (_t60xWithAliasAndEmail && written >= 2) {
      QVL_LOG("Hey ! We should only have 2 email for this phone !");
      continue;
    }
    std::optional<Names> types = ownTypes(OwnEmailKinds, dumpedObject(), email, &taken);
    if (!types) types = _types.emailTypes(email[TavoxAttribute_Contacts_EmailAddress_Type]);
    if (!types) return Status::BadArgument;
    const std::string_view name = _t60xWithAliasAndEmail && written == 1 ? "ALIAS" : "EMAIL";
    if (const Status status = genTypedItem(name, *types, value, _version.escapeGenEMAIL); failed(status)) return status;
    ++written;
  }
  return Status::Success;
}

Status VCardParser::genURLs() {
  const Value* urls = presentIn(dumpedObject(), TavoxRelationship_Contacts_Contact_URLs);
  if (!urls) return Status::NoMatch;
  std::vector<bool> taken;  // Of the entries that the phone's copy remembers: see `ownTypes`.
  for (const Value& url : urls->elements()) {
    const Value& link = url[TavoxAttribute_Contacts_URL_Value];
    const std::string text = link.url() ? link.url()->absoluteString() : link.textValue();
    if (text.empty()) {
      QVL_LOG("URL value is missing (skipping): %@", url);
      continue;
    }
    std::optional<Names> types = ownTypes(OwnURLKinds, dumpedObject(), url, &taken);
    if (!types) types = _types.urlTypes(url[TavoxAttribute_Contacts_URL_Type]);
    if (!types) return Status::BadArgument;
    // Escaped as the reader unescapes it, so that a backslash or a line break in a link survives.
    if (const Status status = genTypedItem("URL", *types, Value(text), true); failed(status)) return status;
  }
  return Status::Success;
}

Status VCardParser::genBirthday() {
  const std::optional<CalendarDate> birthday = dumpedObject()[TavoxAttribute_Contacts_Contact_Birthday].date();
  if (birthday) return genItem("BDAY", {}, Value(dayText(*birthday)), false);
  if (_clearBDAYWithSpace && _hasBDAY) return genEmptyItem("BDAY", true);
  return Status::NoMatch;
}

Status VCardParser::genPhoto() {
  const Value& image = dumpedObject()[TavoxAttribute_Contacts_Contact_Image];
  if (!image.bytes()) return Status::NoMatch;
  return genTypedItem("PHOTO", {"JPEG"}, image, false);
}

Status VCardParser::genDates() {
  const Value* dates = presentIn(dumpedObject(), TavoxRelationship_Contacts_Contact_Dates);
  if (!dates || !_types.date()) return Status::NoMatch;
  Status result = Status::NoMatch;
  for (const Value& date : dates->elements()) {
    const Value name = _types.date()->transportValueFromCzValue_IfExists(date["type"]);
    const std::optional<CalendarDate> day = date["value"].date();
    if (!name.text() || name.text()->empty() || !day) continue;
    if (const Status status = genItem(*name.text(), {}, Value(dayText(*day)), false); failed(status)) return status;
    result = Status::Success;
  }
  return result;
}

Status VCardParser::genRelatedNames() {
  const Value* names = presentIn(dumpedObject(), TavoxRelationship_Contacts_Contact_RelatedNames);
  if (!names || !_types.relatedName()) return Status::NoMatch;
  for (const Value& related : names->elements()) {
    const Value name = _types.relatedName()->transportValueFromCzValue_IfExists(related["type"]);
    const Value& text = related["value"];
    if (!name.text() || name.text()->empty() || !text.text()) continue;
    if (const Status status = genItem(*name.text(), {}, text, true); failed(status)) return status;
  }
  return Status::Success;
}

}  // namespace conduit::vobject
