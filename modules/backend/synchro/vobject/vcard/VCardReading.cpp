// Reading one vCard into a contact record.
#include <algorithm>

#include "api/Schema.h"
#include "backend/support/Log.h"
#include "backend/synchro/records/KYVSyncMapping.h"
#include "backend/synchro/vobject/Charsets.h"
#include "backend/synchro/vobject/vcard/VCardParser.h"
#include "backend/synchro/vobject/vcard/VCardTables.h"
#include "platform/Text.h"

namespace conduit::vobject {

using namespace vcard;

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
  std::optional<Dictionary> address = addressParts(text, addressEngineType(lookUp(line.parameters, "TYPE")));
  if (!address) {
    QVL_LOG("Skipping empty ADR value (%@)", text);
    return Status::Success;
  }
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
  Names typesInADR;
  for (const Value& address : parsedData()[TavoxRelationship_Contacts_Contact_StreetAddresses].elements())
    typesInADR.push_back(address[TavoxAttribute_Contacts_StreetAddress_Type].textValue());
  for (ContentLine& line : _labels) {
    std::string text;
    if (const Status status = readText(line, true, text); failed(status)) return status;
    if (text.empty()) continue;
    Value type = addressEngineType(lookUp(line.parameters, "TYPE"));
    if (!_useLABELStreetAddr && contains(typesInADR, type.textValue())) {
      keepRawProperty(line);
      continue;
    }
    appendSubRecord(TavoxRelationship_Contacts_Contact_StreetAddresses,
                    valueAndType(TavoxAttribute_Contacts_StreetAddress_Street, std::move(text),
                                 TavoxAttribute_Contacts_StreetAddress_Type, std::move(type)));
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
  Value type = telEngineType(types);
  if (type.isAbsent()) type = TavoxEnumValue_Contacts_PhoneNumber_Type_Other;
  if (_mapperTelType && !_mapperTelType->transportValueFromCzValue(type)) keepOwnNumberKind(text, type, types);
  return appendSubRecord(TavoxRelationship_Contacts_Contact_PhoneNumbers,
                         valueAndType(TavoxAttribute_Contacts_PhoneNumber_Value, std::move(text),
                                      TavoxAttribute_Contacts_PhoneNumber_Type, std::move(type)));
}

void VCardParser::keepOwnNumberKind(const std::string& text, const Value& type, const Names* types) {
  Dictionary kind;
  kind.set(TavoxAttribute_Contacts_PhoneNumber_Value, text);
  kind.set(TavoxAttribute_Contacts_PhoneNumber_Type, type);
  kind.set(OwnNumberTypesKey, types ? *types : Names());
  mutableParsedData().arrayAt(OwnNumberKindsKey).push_back(Value(std::move(kind)));
}

Status VCardParser::readEmail(ContentLine& line) {
  std::string text;
  if (const Status status = readText(line, _version.escapeParseEMAIL, text); failed(status) || text.empty()) {
    return status;
  }
  Value type = _mapperEmailType ? engineTypeFromTypes(_emailTypes, lookUp(line.parameters, "TYPE"))
                                : Value(TavoxEnumValue_Contacts_EmailAddress_Type_Work);
  if (type.isAbsent()) type = TavoxEnumValue_Contacts_EmailAddress_Type_Work;
  return appendSubRecord(TavoxRelationship_Contacts_Contact_EmailAddresses,
                         valueAndType(TavoxAttribute_Contacts_EmailAddress_Value, std::move(text),
                                      TavoxAttribute_Contacts_EmailAddress_Type, std::move(type)));
}

// Any text is kept as a link: one that no grammar accepts would otherwise be erased from the phone at the next sync.
Status VCardParser::readURL(ContentLine& line) {
  std::string text;
  if (const Status status = readText(line, true, text); failed(status) || text.empty()) return status;
  Value type = _mapperURLType ? engineTypeFromTypes(_urlTypes, lookUp(line.parameters, "TYPE"))
                              : Value(TavoxEnumValue_Contacts_URL_Type_HomePage);
  if (type.isAbsent()) type = TavoxEnumValue_Contacts_URL_Type_HomePage;
  return appendSubRecord(TavoxRelationship_Contacts_Contact_URLs,
                         valueAndType(TavoxAttribute_Contacts_URL_Value, Value(URL(text)),
                                      TavoxAttribute_Contacts_URL_Type, std::move(type)));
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
  if (!_readsDates || !namesType(_mapperDateType, engineType)) {
    keepRawProperty(line);
    return Status::Success;
  }
  std::string text;
  if (const Status status = readText(line, true, text); failed(status) || text.empty()) return status;
  const std::optional<CalendarDate> day = readDay(text);
  if (!day) return Status::Success;
  return appendSubRecord(
      TavoxRelationship_Contacts_Contact_Dates,
      valueAndType(TavoxAttribute_Contacts_Date_Value, *day, TavoxAttribute_Contacts_Date_Type, engineType));
}

Status VCardParser::readRelatedName(ContentLine& line, std::string_view engineType) {
  if (!_readsRelatedNames || !namesType(_mapperRelatedNameType, engineType)) {
    keepRawProperty(line);
    return Status::Success;
  }
  std::string text;
  if (const Status status = readText(line, true, text); failed(status) || text.empty()) return status;
  return appendSubRecord(TavoxRelationship_Contacts_Contact_RelatedNames,
                         valueAndType(TavoxAttribute_Contacts_RelatedName_Value, std::move(text),
                                      TavoxAttribute_Contacts_RelatedName_Type, engineType));
}

}  // namespace conduit::vobject
