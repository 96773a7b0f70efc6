// Writing one contact record as a vCard.
#include "api/ContactsSchema.h"
#include "backend/support/Log.h"
#include "backend/synchro/records/KYVSyncMapping.h"
#include "backend/synchro/vobject/vcard/VCardParser.h"
#include "backend/synchro/vobject/vcard/VCardTables.h"
#include "platform/Text.h"

namespace conduit::vobject {

using namespace vcard;

namespace {

// Year, month and day without separators: 7 March 1980 becomes "19800307".
constexpr std::string_view DayFormat = "%Y%m%d";

std::string dayText(const CalendarDate& date) { return date.descriptionWithCalendarFormat(DayFormat); }

}  // namespace

std::optional<Bytes> VCardParser::dumpDataFromObject(const Dictionary& record) {
  // The writers take no record of their own but read it through `objToDump`, so it has to be set
  // before `genVCard` runs.
  setObjToDump(record);
  QVL_LOG("vCard to generate:\n%@", objToDump());
  if (const Status status = genVCard(); failed(status)) {
    QVL_LOG("Failed to generate vCard (%d)", static_cast<int>(status));
    // A card that failed halfway is given up whole; the lines generated so far are not returned.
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
  // NoMatch says that there was nothing to write, so the chain goes on. Any other failure skips
  // the remaining steps and is returned before END:VCARD is appended.
  if (!failed(status) || status == Status::NoMatch) status = genRelatedNames();
  if (!failed(status) || status == Status::NoMatch) status = genRawItems(objToDump()[RawPropertiesKey]);
  if (failed(status)) return status;
  CommonParser::appendText("END:VCARD");
  return Status::Success;
}

// The writers registered here capture `this`, so the parser must stay where it is for as long as
// they may be called. Their order here does not set the order of the card: `genVCard` passes that
// on from `_vCardPropGenerated`.
void VCardParser::addWriters() {
  const auto text = [this](std::string_view name, std::string_view attribute) {
    // `name` and `attribute` are captured as views, so they have to be literals or constants; a
    // temporary string would be gone by the time the writer runs.
    return [this, name, attribute] {
      const Value& value = objToDump()[attribute];
      // Absence alone leaves the property out. A text that is present but empty still goes to
      // `genItem`.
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

// Pass `escape` as false for a value joined from parts that were escaped one by one: a second pass
// would also escape the separators between them.
Status VCardParser::genTypedItem(std::string_view name, const Names& types, const Value& value, bool escape) {
  Parameters parameters;
  if (!types.empty()) parameters["TYPE"] = types;
  return genItem(name, std::move(parameters), value, escape);
}

Status VCardParser::genAddresses() {
  const std::string_view name = _useLABELStreetAddr ? "LABEL" : "ADR";
  const Value* addresses = objToDump().find(TavoxRelationship_Contacts_Contact_StreetAddresses);
  if (!addresses) {
    // Reached when the record has no address relationship at all. The value has the seven parts of
    // ADR, the first two empty and the other five a single space, and goes out unescaped so that
    // its semicolons stay separators.
    if (_clearADRWithSpace && _hasADR && !_useLABELStreetAddr) {
      return genTypedItem("ADR", {"HOME"}, Value(";; ; ; ; ; "), false);
    }
    return Status::NoMatch;
  }
  const Names& keys = addressPartKeys();
  const std::string space = " ";
  for (const Value& address : addresses->elements()) {
    std::string value;
    if (_useLABELStreetAddr) {
      value = address[TavoxAttribute_Contacts_StreetAddress_Street].textValue();
    } else {
      for (std::size_t part = 0; part < keys.size(); ++part) {
        const std::string* text = address[keys[part]].text();
        // Stands in for missing parts alone; a part that is present and empty stays empty. `space`
        // is declared outside the loops because `text` points to it.
        if (!text && _clearADRWithSpace) text = &space;
        // The last argument marks the final part, which gets no separator after it.
        genValuePart(text, value, part + 1 == keys.size());
      }
      trimComponedPropValue(value);
    }
    if (value.empty()) {
      QVL_LOG("Empty street address provided: %@", address);
      // An address without content is passed over and does not fail the card. If all are passed
      // over, the result is still Success.
      continue;
    }
    const std::optional<Names> types = addressTypes(address[TavoxAttribute_Contacts_StreetAddress_Type]);
    // One address whose type cannot be written fails the whole card, unlike dates and related
    // names, which are skipped in that case.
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
  // Asked beforehand because it decides whether the department is the last part. With "Birch",
  // "Sales" and a tail "Team 4" the value is "Birch;Sales;Team 4"; without the tail no separator
  // follows "Sales".
  const bool tailFollows = objToDump()[OrganizationTailKey].text();
  genValuePart(objToDump()[TavoxAttribute_Contacts_Contact_CompanyName].text(), value, false);
  genValuePart(objToDump()[TavoxAttribute_Contacts_Contact_Department].text(), value, !tailFollows);
  appendTail(OrganizationTailKey, value);
  return value.empty() ? Status::NoMatch : genItem("ORG", {}, Value(value), false);
}

Status VCardParser::genName() {
  std::string value;
  const Names& parts = _vCardNValueParts2CorlaneKeys;
  const bool tailFollows = objToDump()[NameTailKey].text();
  for (std::size_t part = 0; part < parts.size(); ++part) {
    // The suffix counts as the last part only if no tail comes after it, as with the department in
    // ORG.
    genValuePart(objToDump()[parts[part]].text(), value, part + 1 == parts.size() && !tailFollows);
  }
  appendTail(NameTailKey, value);
  // Versions without this flag leave out an empty N and get no FN.
  if (!_version.writesNames) return value.empty() ? Status::NoMatch : genItem("N", {}, Value(value), false);
  // From here on N is written even for a contact without a name, as five empty parts, and FN
  // follows it.
  if (value.empty()) value = ";;;;";
  if (const Status status = genItem("N", {}, Value(value), false); failed(status)) return status;
  // FN is one plain text, so it is escaped here, while the parts of N were escaped as they were
  // joined.
  return genItem("FN", {}, Value(formattedName()), true);
}

// What the contact is shown as where the phone names it: the first and last names, else the company, else the first
// e-mail address or number, as the conduit names a contact in its reports.
std::string VCardParser::formattedName() {
  const Dictionary& record = objToDump();
  Names names;
  // Empty names are not collected, so a contact with a last name alone gets no leading space.
  for (const char* part : {TavoxAttribute_Contacts_Contact_FirstName, TavoxAttribute_Contacts_Contact_LastName}) {
    if (const std::string* text = record[part].text(); text && !text->empty()) names.push_back(*text);
  }
  if (!names.empty()) return join(names, " ");
  if (const std::string* company = record[TavoxAttribute_Contacts_Contact_CompanyName].text();
      company && !company->empty())
    return *company;
  // All e-mail addresses are tried before the first number, and blank values are passed over.
  for (const auto& [relationship, value] :
       {std::pair{TavoxRelationship_Contacts_Contact_EmailAddresses, TavoxAttribute_Contacts_EmailAddress_Value},
        {TavoxRelationship_Contacts_Contact_PhoneNumbers, TavoxAttribute_Contacts_PhoneNumber_Value}}) {
    for (const Value& subRecord : record[relationship].elements()) {
      if (const std::string* text = subRecord[value].text(); text && !text->empty()) return *text;
    }
  }
  // With none of these FN is written with an empty text.
  return {};
}

// Parts that the phone wrote after the known ones keep their place, and so do the empty parts before them. The last
// known part is then no last part: it went with its separator, and a backslash that ends it cannot escape that.
void VCardParser::appendTail(std::string_view key, std::string& value) {
  const std::string* tail = objToDump()[key].text();
  // Trimming is left out when there is a tail: with company and department empty and a tail "X",
  // the value must stay ";;X", or "X" would move to the place of the company.
  if (!tail) return trimComponedPropValue(value);
  value.append(*tail);
}

Status VCardParser::genPhoneNumbers() {
  const Value* numbers = objToDump().find(TavoxRelationship_Contacts_Contact_PhoneNumbers);
  if (!numbers) return Status::NoMatch;
  for (const Value& number : numbers->elements()) {
    const Value& value = number[TavoxAttribute_Contacts_PhoneNumber_Value];
    if (value.textValue().empty()) {
      QVL_LOG("Phone Number value is missing (skipping): %@", number);
      continue;
    }
    std::optional<Names> types = telTypes(number[TavoxAttribute_Contacts_PhoneNumber_Type]);
    // The mapping cannot write this type, but the phone may have written the number itself with
    // TYPE values that were kept in its copy. Only when those are missing too does the card fail.
    if (!types)
      types = ownNumberTypes(objToDump()[OwnNumberKindsKey], value, number[TavoxAttribute_Contacts_PhoneNumber_Type]);
    if (!types) return Status::BadArgument;
    // Done after the types are settled, so it holds for both sources: {WORK} becomes {PREF, WORK},
    // and a PREF already in the list is not doubled.
    if (number["pref"].textValue() == "YES" && !contains(*types, "PREF")) types->insert(types->begin(), "PREF");
    if (const Status status = genTypedItem("TEL", *types, value, _version.escapeGenTEL); failed(status)) return status;
  }
  return Status::Success;
}

// Some phones hold a second address as ALIAS, and no third.
Status VCardParser::genEmails() {
  const Value* emails = objToDump().find(TavoxRelationship_Contacts_Contact_EmailAddresses);
  if (!emails) return Status::NoMatch;
  // Counts the lines written, not the entries seen: with a blank first entry, the second goes out
  // as EMAIL and the third as ALIAS.
  int written = 0;
  for (const Value& email : emails->elements()) {
    const Value& value = email[TavoxAttribute_Contacts_EmailAddress_Value];
    if (value.textValue().empty()) {
      QVL_LOG("Email value is missing (skipping): %@", email);
      continue;
    }
    if (_t60xWithAliasAndEmail && written >= 2) {
      QVL_LOG("Hey ! We should only have 2 email for this phone !");
      // Surplus addresses are logged and dropped, and the card still succeeds.
      continue;
    }
    const std::optional<Names> types = mappedTypes(_mapperEmailType, email[TavoxAttribute_Contacts_EmailAddress_Type]);
    if (!types) return Status::BadArgument;
    const std::string_view name = _t60xWithAliasAndEmail && written == 1 ? "ALIAS" : "EMAIL";
    if (const Status status = genTypedItem(name, *types, value, _version.escapeGenEMAIL); failed(status)) return status;
    ++written;
  }
  return Status::Success;
}

Status VCardParser::genURLs() {
  const Value* urls = objToDump().find(TavoxRelationship_Contacts_Contact_URLs);
  if (!urls) return Status::NoMatch;
  for (const Value& url : urls->elements()) {
    const Value& link = url[TavoxAttribute_Contacts_URL_Value];
    // The value may be a URL or, after a change on the computer, plain text; both are written as
    // text.
    const std::string text = link.url() ? link.url()->absoluteString() : link.textValue();
    if (text.empty()) {
      QVL_LOG("URL value is missing (skipping): %@", url);
      continue;
    }
    const std::optional<Names> types = mappedTypes(_mapperURLType, url[TavoxAttribute_Contacts_URL_Type]);
    if (!types) return Status::BadArgument;
    // Escaped as the reader unescapes it, so that a backslash or a line break in a link survives.
    if (const Status status = genTypedItem("URL", *types, Value(text), true); failed(status)) return status;
  }
  return Status::Success;
}

Status VCardParser::genBirthday() {
  const std::optional<CalendarDate> birthday = objToDump()[TavoxAttribute_Contacts_Contact_Birthday].date();
  // Digits alone need no escaping. A birthday that holds no date is treated like a missing one.
  if (birthday) return genItem("BDAY", {}, Value(dayText(*birthday)), false);
  // Where the phone needs it and has the property, an empty BDAY is sent in place of leaving the
  // line out.
  if (_clearBDAYWithSpace && _hasBDAY) return genEmptyItem("BDAY", true);
  return Status::NoMatch;
}

Status VCardParser::genPhoto() {
  const Value& image = objToDump()[TavoxAttribute_Contacts_Contact_Image];
  // Only raw bytes are written; an image value of another kind leaves PHOTO out. The bytes are
  // labelled JPEG without being looked at.
  if (!image.bytes()) return Status::NoMatch;
  return genTypedItem("PHOTO", {"JPEG"}, image, false);
}

Status VCardParser::genDates() {
  const Value* dates = objToDump().find(TavoxRelationship_Contacts_Contact_Dates);
  if (!dates || !_mapperDateType) return Status::NoMatch;
  // Becomes Success with the first date written, so a list in which every date is skipped reports
  // NoMatch.
  Status result = Status::NoMatch;
  for (const Value& date : dates->elements()) {
    // The mapping supplies the property name itself here, not a TYPE value, so a date whose type
    // has no name cannot be written and is skipped.
    const Value name = _mapperDateType->transportValueFromCzValue_IfExists(date["type"]);
    const std::optional<CalendarDate> day = date["value"].date();
    if (!name.text() || name.text()->empty() || !day) continue;
    if (const Status status = genItem(*name.text(), {}, Value(dayText(*day)), false); failed(status)) return status;
    result = Status::Success;
  }
  return result;
}

Status VCardParser::genRelatedNames() {
  const Value* names = objToDump().find(TavoxRelationship_Contacts_Contact_RelatedNames);
  if (!names || !_mapperRelatedNameType) return Status::NoMatch;
  for (const Value& related : names->elements()) {
    const Value name = _mapperRelatedNameType->transportValueFromCzValue_IfExists(related["type"]);
    const Value& text = related["value"];
    // An empty text is still written as long as it is present.
    if (!name.text() || name.text()->empty() || !text.text()) continue;
    if (const Status status = genItem(*name.text(), {}, text, true); failed(status)) return status;
  }
  // Success even if every entry was skipped, unlike `genDates`.
  return Status::Success;
}

}  // namespace conduit::vobject
