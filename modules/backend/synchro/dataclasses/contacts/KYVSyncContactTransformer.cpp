/*
 * Adapts contacts to the limits of one phone in stages that share the option fields. setOption
 * fills the fields from the phone description, then willBeUsedByEntityFormatter replaces some of
 * them with what the phone's fields really allow. After that, preFormatField shapes single values,
 * formatRecord shapes or drops whole records, and formatAssembledRecord works on a contact
 * together with its sub-records. The relation table and sortRelation tell the assembler what
 * belongs to a contact and in which order it goes out.
 */
#include "backend/synchro/dataclasses/contacts/KYVSyncContactTransformer.h"

#include <algorithm>
#include <limits>

#include "api/ContactsSchema.h"
#include "backend/support/Log.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/engine/DataClassManager.h"
#include "backend/synchro/engine/KYVSyncDataClassStore.h"
#include "backend/synchro/records/EntityFormatter.h"
#include "backend/synchro/records/formatting/FormattingMethods.h"
#include "backend/synchro/vobject/vcard/VCardTables.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace conduit::dataclasses {
namespace {

// One row answers three questions of the assembler, so a new relationship is entered once. Its
// sub-entity belongs in PossibleEntities as well.
struct Relation {
  const char* relationship;
  const char* subEntity;
  const char* backRelation;
};

// In the order the phone object lists them.
constexpr Relation ContactRelations[] = {
    {TavoxRelationship_Contacts_Contact_PhoneNumbers, TavoxEntity_Contacts_PhoneNumber,
     TavoxRelationship_Contacts_PhoneNumber_Contact},
    {TavoxRelationship_Contacts_Contact_EmailAddresses, TavoxEntity_Contacts_EmailAddress,
     TavoxRelationship_Contacts_EmailAddress_Contact},
    {TavoxRelationship_Contacts_Contact_StreetAddresses, TavoxEntity_Contacts_StreetAddress,
     TavoxRelationship_Contacts_StreetAddress_Contact},
    {TavoxRelationship_Contacts_Contact_URLs, TavoxEntity_Contacts_URL, TavoxRelationship_Contacts_URL_Contact},
    {TavoxRelationship_Contacts_Contact_IMs, TavoxEntity_Contacts_IM, TavoxRelationship_Contacts_IM_Contact},
    {TavoxRelationship_Contacts_Contact_CustomFields, TavoxEntity_Contacts_CustomField,
     TavoxRelationship_Contacts_CustomField_Contact},
    {TavoxRelationship_Contacts_Contact_Dates, TavoxEntity_Contacts_Date, TavoxRelationship_Contacts_Date_Contact},
    {TavoxRelationship_Contacts_Contact_RelatedNames, TavoxEntity_Contacts_RelatedName,
     TavoxRelationship_Contacts_RelatedName_Contact},
};

// Holds the sub-entities of the table above plus the contact itself and the group, which is no
// part of a contact and so has no row there.
constexpr const char* PossibleEntities[] = {
    TavoxEntity_Contacts_Contact,      TavoxEntity_Contacts_Group,         TavoxEntity_Contacts_PhoneNumber,
    TavoxEntity_Contacts_EmailAddress, TavoxEntity_Contacts_StreetAddress, TavoxEntity_Contacts_Date,
    TavoxEntity_Contacts_RelatedName,  TavoxEntity_Contacts_URL,           TavoxEntity_Contacts_IM,
    TavoxEntity_Contacts_CustomField,
};

// The phone shows sub-records in the order it gets them, and drops the last ones when it runs out of room: the most
// reachable numbers go first.
const Names PhoneNumberOrder = {
    TavoxEnumValue_Contacts_PhoneNumber_Type_Mobile,  TavoxEnumValue_Contacts_PhoneNumber_Type_Work,
    TavoxEnumValue_Contacts_PhoneNumber_Type_Home,    TavoxEnumValue_Contacts_PhoneNumber_Type_Pager,
    TavoxEnumValue_Contacts_PhoneNumber_Type_WorkFax, TavoxEnumValue_Contacts_PhoneNumber_Type_HomeFax,
    TavoxEnumValue_Contacts_PhoneNumber_Type_Main,    TavoxEnumValue_Contacts_PhoneNumber_Type_Other,
};
// Shared by e-mail addresses, links and street addresses. A type that is not in the list ranks
// after "other".
const Names TypeOrder = {"home page", "work", "home", "other"};

constexpr char TypeKey[] = "type";

// Null means that the sub-entity has no preferred order and sortRelation leaves it as it came.
const Names* orderForSubEntity(std::string_view subEntity) {
  if (subEntity == TavoxEntity_Contacts_PhoneNumber) return &PhoneNumberOrder;
  if (subEntity == TavoxEntity_Contacts_EmailAddress || subEntity == TavoxEntity_Contacts_URL ||
      subEntity == TavoxEntity_Contacts_StreetAddress)
    return &TypeOrder;
  return nullptr;
}

// A value that is not text counts as empty too.
bool isEmptyText(const Value& value) { return !value.text() || value.text()->empty(); }

// True for an empty text as well; formatPhoneNumberRecord has already dropped a lone "+" before it
// asks.
bool holdsOnlyDigits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Names KYVSyncContactTransformer::allPossibleEntities() const {
  return Names(std::begin(PossibleEntities), std::end(PossibleEntities));
}

Names KYVSyncContactTransformer::masterRelationKeysForMasterEntity(std::string_view) {
  Names keys;
  for (const Relation& relation : ContactRelations) keys.push_back(relation.relationship);
  return keys;
}

NameMap<std::string> KYVSyncContactTransformer::relationKeysToSubEntitiesForMasterEntity(std::string_view) {
  NameMap<std::string> map;
  for (const Relation& relation : ContactRelations) map.emplace(relation.relationship, relation.subEntity);
  return map;
}

NameMap<std::string> KYVSyncContactTransformer::entityToBackRelationShipForMasterEntity(std::string_view) {
  NameMap<std::string> map;
  // Keyed by sub-entity, not by relationship, so a sub-entity can have only one row in the table:
  // of two, emplace would keep the first.
  for (const Relation& relation : ContactRelations) map.emplace(relation.subEntity, relation.backRelation);
  return map;
}

// The local tables bind each key to a reference to its field, so assigning through a row writes to
// the transformer itself. True means that the key was taken; a key found in no table goes to the
// base class.
bool KYVSyncContactTransformer::setOption(std::string_view key, const Value& value) {
  const struct {
    const char* key;
    bool& field;
  } flags[] = {
      {"needsCompanyNameInFirstName", _needsCompanyNameInFirstName},
      {"needsFullAddressInStreetField", _needsFullAddressInStreetField},
      {"noPlusCharIfAtLeastOneNonDigitChar", _noPlusCharIfAtLeastOneNonDigitChar},
      {"supportsCompanyName", _supportsCompanyName},
      {"firstAndLastNameIsJustOneField", _firstAndLastNameIsJustOneField},
      {"removeInvalidEmailAddresses", _removeInvalidEmailAddresses},
      {"shouldReplaceCapitalLettersInPhoneNumbers", _shouldReplaceCapitalLettersInPhoneNumbers},
  };
  for (const auto& flag : flags) {
    if (key != flag.key) continue;
    flag.field = value.boolValue();
    return true;
  }
  const struct {
    const char* key;
    std::int32_t& field;
  } sizes[] = {{"sizeNameField", _sizeNameField}, {"sizeStreetField", _sizeStreetField}};
  for (const auto& size : sizes) {
    if (key != size.key) continue;
    size.field = value.intValue();
    return true;
  }
  // Kept as the Value it came as, because formatContactNokiaSeries40 receives it in that form;
  // formatAssembledRecord reads it as a number only to test for zero.
  if (key == "nokiaSeries40ContactMaxDetails") {
    _nokiaSeries40ContactMaxDetails = value;
    return true;
  }
  const struct {
    const char* key;
    std::optional<std::string>& field;
  } texts[] = {{"defaultBirthday", _defaultBirthday}, {"defaultSchemaForURLs", _defaultSchemaForURLs}};
  for (const auto& text : texts) {
    if (key != text.key) continue;
    // A value that is not text clears the option instead of leaving the earlier one in place.
    text.field = value.text() ? std::optional(*value.text()) : std::nullopt;
    return true;
  }
  return KYVSyncDataClassHelper::setOption(key, value);
}

// Only these two entities have options that depend on the phone's fields; for the others nothing
// is read.
void KYVSyncContactTransformer::willBeUsedByEntityFormatter(records::EntityFormatter& formatter) {
  const std::string& entity = formatter.entityName();
  if (entity == TavoxEntity_Contacts_StreetAddress) return readStreetAddressFields(formatter);
  if (entity == TavoxEntity_Contacts_Contact) return readContactFields(formatter);
}

void KYVSyncContactTransformer::readStreetAddressFields(records::EntityFormatter& formatter) {
  if (!_needsFullAddressInStreetField) return;
  const auto street = formatter.fieldFormatterForFieldName(TavoxAttribute_Contacts_StreetAddress_Street);
  if (!street) raiseInvalidArgument("there must be a fieldFormatter for the street field");
  // The field's own length takes the place of any sizeStreetField option.
  _sizeStreetField = street->maxLength();
}

// The order of the steps matters: the name fields are settled first, then the company name, which
// borrows the first name's formatter. On a phone with just a last name field of 20 characters,
// _sizeNameField becomes 20, and first name, last name and company name all end up with that one
// formatter.
void KYVSyncContactTransformer::readContactFields(records::EntityFormatter& formatter) {
  // What the phone supports decides here and replaces a value given as an option.
  _firstAndLastNameIsJustOneField = !formatter.fieldIsSupported(TavoxAttribute_Contacts_Contact_FirstName);
  if (_firstAndLastNameIsJustOneField) {
    const auto last = formatter.fieldFormatterForFieldName(TavoxAttribute_Contacts_Contact_LastName);
    if (!last) raiseInvalidArgument("there must be a fieldFormatter for the last name");
    _sizeNameField = last->maxLength();
    // Both names then obey the rules of the one field the phone has.
    formatter.setFieldFormatter(last, TavoxAttribute_Contacts_Contact_FirstName);
  }
  // Looked up after the block above, so that on a phone with one name field it finds the last
  // name's formatter just entered under the first name.
  const auto first = formatter.fieldFormatterForFieldName(TavoxAttribute_Contacts_Contact_FirstName);
  _supportsCompanyName = formatter.fieldIsSupported(TavoxAttribute_Contacts_Contact_CompanyName);
  if (!_supportsCompanyName) {
    // Only ever switched on here: a description may also ask for it on a phone that does have a
    // company field, and that choice stays.
    _needsCompanyNameInFirstName = true;
    if (!first) raiseInvalidArgument("there must be a fieldFormatter for the first name");
    // Until it moves into the first name, the company text obeys the first name's rules.
    formatter.setFieldFormatter(first, TavoxAttribute_Contacts_Contact_CompanyName);
  }
  // Fills the limit only while it is still 0, so a length from the option or from the single name
  // field wins.
  if (_needsCompanyNameInFirstName && _sizeNameField == 0 && first) _sizeNameField = first->maxLength();
}

Value KYVSyncContactTransformer::preFormatField(Value value, std::string_view attribute, std::string_view entityName) {
  // An address cut down to ASCII is someone else's address: it goes whole, or not at all.
  if (entityName == TavoxEntity_Contacts_EmailAddress && attribute == TavoxAttribute_Contacts_EmailAddress_Value)
    return value;
  // The common formatting goes first, so the phone number and link steps below work on its result,
  // not on the raw value.
  Value formatted = KYVSyncDataClassHelper::preFormatField(std::move(value), attribute, entityName);
  if (entityName == TavoxEntity_Contacts_PhoneNumber && attribute == TavoxAttribute_Contacts_PhoneNumber_Value)
    return formatPhoneNumberValue(std::move(formatted));
  if (entityName == TavoxEntity_Contacts_URL && attribute == TavoxAttribute_Contacts_URL_Value)
    return formatURLValue(std::move(formatted));
  return formatted;
}

// Values that are not text pass through untouched, as does everything when the option is off.
Value KYVSyncContactTransformer::formatPhoneNumberValue(Value value) {
  // Numbers kept as letters ("1-800-FLOWERS") cannot be dialled from a phone book that holds digits only.
  if (!_shouldReplaceCapitalLettersInPhoneNumbers || !value.text()) return value;
  return Value(records::FormattingMethods::convertPhoneNameToPhoneNumber(*value.text()));
}

// A link typed on the computer is text, one read from a phone a link: both go to the phone as links, so that a phone
// that sends one back unchanged has not changed it.
Value KYVSyncContactTransformer::formatURLValue(Value value) {
  // Anything that is neither link nor text goes back as it is. The default scheme is put in front
  // only where the link has none of its own or cannot be taken apart.
  if (!value.url() && !value.text()) return value;
  const URL url = value.url() ? *value.url() : URL(*value.text());
  if (!_defaultSchemaForURLs) return Value(url);
  const std::optional<URL::Parts> parts = url.parts();
  if (parts && !parts->scheme.empty()) return Value(url);
  const URL withScheme(formatText("%@://%@", *_defaultSchemaForURLs, url.absoluteString()));
  // If the text cannot be read as a link even with the scheme in front, it goes out without the
  // addition.
  if (!withScheme.parts()) return Value(url);
  return Value(withScheme);
}

// An empty optional means that the record is dropped. Entities without a step of their own pass
// unchanged.
std::optional<Dictionary> KYVSyncContactTransformer::formatRecord(Dictionary record) {
  const std::string& entity = entityNameOf(record);
  if (entity == TavoxEntity_Contacts_Contact) return formatContactRecord(std::move(record));
  if (entity == TavoxEntity_Contacts_PhoneNumber) return formatPhoneNumberRecord(std::move(record));
  if (entity == TavoxEntity_Contacts_EmailAddress) return formatEmailAddressRecord(std::move(record));
  if (entity == TavoxEntity_Contacts_StreetAddress) return formatStreetAddressRecord(std::move(record));
  return record;
}

std::optional<Dictionary> KYVSyncContactTransformer::formatContactRecord(Dictionary contact) {
  constexpr const char* FirstName = TavoxAttribute_Contacts_Contact_FirstName;
  constexpr const char* LastName = TavoxAttribute_Contacts_Contact_LastName;
  // This must come before the dashes are set: a first name that is missing here would otherwise
  // already hold "-" when the company name is to move into it.
  if (_needsCompanyNameInFirstName)
    contact = formattingMethods().putCompanyInFirstName(std::move(contact), _firstAndLastNameIsJustOneField,
                                                        !_supportsCompanyName, _sizeNameField);
  if (_firstAndLastNameIsJustOneField) {
    // A phone with one name field shows "first last"; a missing half would leave a stray space, so it holds a dash.
    if (isEmptyText(contact[FirstName])) contact.set(FirstName, "-");
    if (isEmptyText(contact[LastName])) contact.set(LastName, "-");
    // Cutting comes last so that the dashes count towards the length. A limit of 0 means none, so
    // nothing is cut.
    if (_sizeNameField > 0)
      contact = formattingMethods().maxFirstNameAndLastName(std::move(contact), _sizeNameField, true, needsLFCount2X());
  }
  // A birthday of the contact's own is never replaced. A default that does not parse as
  // year-month-day, such as "1 May", adds nothing. Parsing and midday both use GMT, so the day
  // does not depend on the computer's time zone.
  if (!contact.contains(TavoxAttribute_Contacts_Contact_Birthday) && _defaultBirthday && !_defaultBirthday->empty()) {
    if (const std::optional<CalendarDate> day = CalendarDate::parse(*_defaultBirthday, "%Y-%m-%d", TimeZone::gmt()))
      contact.set(TavoxAttribute_Contacts_Contact_Birthday, calcore::convertToMiddayInTimeZone(*day, TimeZone::gmt()));
  }
  return contact;
}

std::optional<Dictionary> KYVSyncContactTransformer::formatPhoneNumberRecord(Dictionary number) {
  const std::string* value = number[TavoxAttribute_Contacts_PhoneNumber_Value].text();
  if (!value) return number;
  // A plus sign with nothing after it is no number, so the record is dropped.
  if (*value == "+") return std::nullopt;
  if (_noPlusCharIfAtLeastOneNonDigitChar && value->starts_with('+')) {
    // Some phones take a "+" only before a plain international number.
    const std::string rest = value->substr(1);
    // "+33123" stays as it is, while "+33 123" becomes "33 123" because of the space. The rest is
    // a copy of its own, so replacing the entry that value points into does no harm.
    if (!holdsOnlyDigits(rest)) number.set(TavoxAttribute_Contacts_PhoneNumber_Value, rest);
  }
  return number;
}

std::optional<Dictionary> KYVSyncContactTransformer::formatEmailAddressRecord(Dictionary address) {
  const std::string* value = address[TavoxAttribute_Contacts_EmailAddress_Value].text();
  // This test applies even when _removeInvalidEmailAddresses is off: since preFormatField leaves
  // addresses whole, one with other characters can only be dropped here.
  if (value && onlyAsciiCharacters() && !isASCII(*value)) {
    QVL_LOG("Dropping illegal email address: %@", *value);
    return std::nullopt;
  }
  if (!_removeInvalidEmailAddresses) return address;
  // With the option on, a record without a text value is dropped; with it off, the line above has
  // already let it through.
  if (!value) return std::nullopt;
  const std::size_t at = value->find('@');
  // Exactly one "@" is required, and then a dot somewhere after it. "a@b" fails for want of a dot,
  // and "a.b@c" fails because its dot stands before the "@".
  if (at == std::string::npos || value->find('@', at + 1) != std::string::npos) return std::nullopt;
  if (value->find('.', at + 1) == std::string::npos) return std::nullopt;
  return address;
}

std::optional<Dictionary> KYVSyncContactTransformer::formatStreetAddressRecord(Dictionary address) {
  if (!_needsFullAddressInStreetField) return address;
  // A street field without a stated length has no limit: cutting to it would lose the whole address.
  const int maxLength = _sizeStreetField > 0 ? _sizeStreetField : std::numeric_limits<int>::max();
  // The parts of the address are separated by a space where the phone takes no line breaks, else
  // by a line break.
  return formattingMethods().putFullAddressInStreetField(std::move(address), Value(noNewLines() ? " " : "\n"),
                                                         maxLength, true);
}

// Listed with the refused contacts, so that the user learns that a part of the contact is not on the phone.
void KYVSyncContactTransformer::phoneCannotHoldSubRecord(const records::GenericDataClass& object, const Dictionary&) {
  auto* manager = dynamic_cast<engine::DataClassManager*>(dataClassManager());
  // Both the original record and the identifier are needed for the report. Without them, or when
  // the helper's manager is no DataClassManager, nothing is reported.
  if (manager && object.hasOriginalRecord() && object.hasMasterIdentifier())
    manager->reportRefusalOnRecord(object.originalRecord(), object.masterIdentifier());
}

// A number, e-mail address, link or address of a kind that the phone's description lacks: the phone's copy of the
// contact remembers how it wrote it, and while the computer holds it unchanged, the phone gets it back so.
bool KYVSyncContactTransformer::phoneWroteSubRecord(const records::GenericDataClass& object,
                                                    const Dictionary& subRecord, std::string_view subEntity) {
  // Null for a sub-entity that has no kinds of its own; then there is nothing to look up and the
  // answer is no.
  const vobject::vcard::OwnKinds* kinds = vobject::vcard::ownKindsOf(subEntity);
  if (!kinds || !object.hasMasterIdentifier()) return false;
  auto* manager = dynamic_cast<engine::DataClassManager*>(dataClassManager());
  if (!manager) return false;  // The engine's own formatting: no phone copy to ask.
  engine::KYVSyncDataClassStore& store = manager->store();
  // Only a contact that already has a place on the phone can have a phone copy, so a new one stops
  // here.
  if (!store.isPhoneIndex(object.masterIdentifier())) return false;
  const Dictionary phoneOnly = store.getPrivateStorageDeviceRecordForKey(object.masterIdentifier());
  // The sub-record counts as the phone's own only if its types can be found in that copy; the
  // types themselves are not used here.
  return vobject::vcard::ownTypes(*kinds, phoneOnly, Value(subRecord)).has_value();
}

// Works on the assembled contact because the limit covers its details together, which no single
// record shows. A missing option or 0 means no limit.
void KYVSyncContactTransformer::formatAssembledRecord(records::GenericDataClass& object) {
  if (!_nokiaSeries40ContactMaxDetails || _nokiaSeries40ContactMaxDetails->intValue() == 0) return;
  formattingMethods().formatContactNokiaSeries40(object, *_nokiaSeries40ContactMaxDetails,
                                                 _needsFullAddressInStreetField);
}

void KYVSyncContactTransformer::sortRelation(Names& identifiers, const Records& records, std::string_view subEntity) {
  // Expects one record for each identifier. When the counts differ, the order is left alone rather
  // than sorted on incomplete data.
  if (identifiers.empty() || identifiers.size() != records.size()) return;
  const Names* order = orderForSubEntity(subEntity);
  if (!order) return;
  const auto rank = [&](const std::string& identifier) -> std::size_t {
    const Dictionary* record = lookUp(records, identifier);
    const std::string* type = record ? (*record)[TypeKey].text() : nullptr;
    // A missing record or type gets the same rank as an unknown type, one past the last listed, so
    // it goes to the end.
    if (!type) return order->size();
    const auto found = std::ranges::find(*order, *type);
    return static_cast<std::size_t>(found - order->begin());
  };
  // The sort must be stable to keep the given order among equals. Numbers of types home, work,
  // mobile, work rank 2, 1, 0, 1 and come out as mobile, the first work, the second work, home.
  std::ranges::stable_sort(identifiers, [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
}

}  // namespace conduit::dataclasses
