/*
 * Reshapes contact and address records for phones that cannot hold every field as it stands. The
 * record methods take a dictionary by value and return the changed one, so calls can be chained.
 * The shorter overloads only fill in arguments and end in the longest one, which does the work.
 * Length limits are applied before the final trim, and a company, address or shared-length name
 * that is blank after it is removed instead of being stored empty. The phone number methods differ
 * only in the set of junk characters they hand to removeAllButFirstPlus.
 */
#include <span>
#include <utility>

#include "backend/support/Log.h"
#include "backend/support/StringAdditions.h"
#include "backend/synchro/records/formatting/FormattingMethods.h"
#include "backend/synchro/records/formatting/RecordText.h"
#include "platform/Exception.h"
#include "platform/Text.h"

// Contacts for phones with few or fused fields: the company as a name, two names within one length, the whole address
// in the street field, and the clean-ups that some phone families need.
namespace conduit::records {
namespace {

constexpr const char* FirstName = TavoxAttribute_Contacts_Contact_FirstName;
constexpr const char* LastName = TavoxAttribute_Contacts_Contact_LastName;
constexpr const char* CompanyName = TavoxAttribute_Contacts_Contact_CompanyName;

bool isEmptyOrAbsent(const Dictionary& record, std::string_view key) { return !hasText(record, key); }

bool isHyphen(const Dictionary& record, std::string_view key) {
  const std::string* text = record[key].text();
  return text && *text == "-";
}

// A trimmed text, or its removal when nothing is left.
void setTrimmedOrRemove(Dictionary& record, std::string_view key, const Value& value) {
  const std::string* text = value.text();
  std::string kept = text ? std::string(trimmed(*text)) : std::string();
  record.set(key, kept.empty() ? Value() : Value(std::move(kept)));
}

std::string withoutCharacters(std::string text, std::string_view characters) {
  deleteCharactersFromSet(text, CharacterSet(characters));
  return text;
}

}  // namespace

// Joins the parts that still hold text after cleaning, in the order of Parts, so a missing one
// leaves no doubled separator: with ", " as separator, "1 Main St", "Springfield", no state and
// "12345" give "1 Main St, Springfield, 12345". The limit applies to the joined text, so the
// country is the first to be lost.
Dictionary FormattingMethods::putFullAddressInStreetField(Dictionary address, const Value& separator, int maxLength,
                                                          bool clearItAfter) const {
  static constexpr std::string_view Parts[] = {
      TavoxAttribute_Contacts_StreetAddress_Street, TavoxAttribute_Contacts_StreetAddress_City,
      TavoxAttribute_Contacts_StreetAddress_State, TavoxAttribute_Contacts_StreetAddress_PostalCode,
      TavoxAttribute_Contacts_StreetAddress_Country};
  Names present;
  for (const std::string_view part : Parts) {
    cleanTextField(address, part);
    if (const std::string* text = address[part].text()) present.push_back(*text);
  }
  const Value full = maxLengthForVObjectPropValue(Value(join(present, separator.textValue())), maxLength);
  QVL_LOG("[putFullAddressInStreetField] Formatted address: %@", full);
  setTrimmedOrRemove(address, TavoxAttribute_Contacts_StreetAddress_Street, full);
  if (clearItAfter)
    for (const std::string_view part : std::span(Parts).subspan(1)) address.remove(part);
  return address;
}

Dictionary FormattingMethods::putCompanyInFirstName(Dictionary contact, bool removeSpace, bool clearItAfter,
                                                    int maxLength) const {
  // Both names must be without text, or both must be hyphens, before the company takes their
  // place. A hyphen beside a real name such as "Ann" meets neither test, and the names stay as
  // they are.
  const bool noNames = isEmptyOrAbsent(contact, FirstName) && isEmptyOrAbsent(contact, LastName);
  const bool placeholders = isHyphen(contact, FirstName) && isHyphen(contact, LastName);
  if ((noNames || placeholders) && contact.contains(CompanyName)) {
    Value company = contact[CompanyName];
    if (removeSpace) company = replaceWhiteSpaceByHyphen(company);
    if (maxLength > 0) company = maxLengthForVObjectPropValue(company, maxLength);
    setTrimmedOrRemove(contact, FirstName, company);
  }
  if (clearItAfter) contact.remove(CompanyName);
  return contact;
}

Dictionary FormattingMethods::putCompanyInFirstName(Dictionary contact, bool removeSpace, bool clearItAfter) const {
  return putCompanyInFirstName(std::move(contact), removeSpace, clearItAfter, 0);
}

// With two arguments the flag is clearItAfter, while in the longer overloads the first flag is
// removeSpace. Adding an argument to a call therefore changes what its first flag means.
Dictionary FormattingMethods::putCompanyInFirstName(Dictionary contact, bool clearItAfter) const {
  return putCompanyInFirstName(std::move(contact), false, clearItAfter);
}

Dictionary FormattingMethods::putCompanyInFirstName(Dictionary contact) const {
  return putCompanyInFirstName(std::move(contact), true);
}

Dictionary FormattingMethods::formatContactSonyEricsson(Dictionary contact, bool clearCompanyName,
                                                        bool removeSemiColon) const {
  // The company is copied before the punctuation is stripped, so the copy in the first name is
  // cleaned as well: "Acme, Inc" becomes "Acme,-Inc" here and "Acme-Inc" in the loop below, while
  // the missing last name becomes "-".
  contact = putCompanyInFirstName(std::move(contact), true, clearCompanyName);
  // These phones split names at commas, and some at semicolons too; an empty name is shown as a hyphen.
  const std::string_view punctuation = removeSemiColon ? ",;" : ",";
  for (const char* name : {FirstName, LastName}) {
    const std::string* text = contact[name].text();
    std::string cleaned = text ? withoutCharacters(*text, punctuation) : std::string();
    if (cleaned.empty()) cleaned = "-";
    contact.set(name, std::move(cleaned));
  }
  if (const std::string* company = contact[CompanyName].text()) {
    std::string cleaned = withoutCharacters(*company, punctuation);
    contact.set(CompanyName, cleaned.empty() ? Value() : Value(std::move(cleaned)));
  } else {
    contact.remove(CompanyName);
  }
  return contact;
}

// Fits both names and the one character between them into length UTF-16 units. With a length of
// 20, names of 15 and 12 units are cut to 9 and 10. Names of 15 and 6 become 13 and 6, because the
// short one leaves its unused share to the other.
Dictionary FormattingMethods::maxFirstNameAndLastName(Dictionary contact, int length, bool firstNameFirst,
                                                      bool needsLFCount2X) const {
  if (length < 1) raiseInvalidArgument("names cannot share a length of %d", length);
  const auto cut = [&](Value& name, std::size_t units) {
    const int kept = static_cast<int>(units);
    name = needsLFCount2X ? maxLengthForVObjectPropValue(name, kept) : maxLength(name, kept);
  };
  const bool hadFirst = contact.contains(FirstName), hadLast = contact.contains(LastName);
  Value first = replaceWhiteSpaceByHyphen(contact[FirstName]);
  Value last = contact[LastName];
  const std::size_t f = utf16Length(first.textValue());
  const std::size_t l = utf16Length(last.textValue());
  const auto n = static_cast<std::size_t>(length);

  if (l == 0 && firstNameFirst) {
    if (f > n) cut(first, n);
  } else if (f == 0 && !firstNameFirst) {
    if (l > n) cut(last, n);
  } else if (f + l + 1 > n) {
    // The phone puts one character between the two names; each keeps at least its half of the rest.
    const std::size_t c = (n - 1) / 2;
    const std::size_t d = n - 1 - c;
    if (f > c && l > d) {
      cut(first, c);
      cut(last, d);
    } else if (f > c) {
      cut(first, n - l - 1);
    } else if (l > d) {
      cut(last, n - f - 1);
    }
  }
  if (hadFirst) setTrimmedOrRemove(contact, FirstName, first);
  if (hadLast) setTrimmedOrRemove(contact, LastName, last);
  return contact;
}

Dictionary FormattingMethods::maxFirstNameAndLastName(Dictionary contact, int length, bool firstNameFirst) const {
  return maxFirstNameAndLastName(std::move(contact), length, firstNameFirst, false);
}

// Keeps digits, "p", "*" and "#": "+1 (23) p4" becomes "+123p4".
Value FormattingMethods::removeAllNonDigitButFirstPlus(const Value& value) const {
  const std::string* text = value.text();
  return text ? Value(removeAllButFirstPlus(*text, _keypadJunk)) : value;
}

// Differs from the method above in dropping the "p" too, so "+1 (23) p4" becomes "+1234".
Value FormattingMethods::removeAllNonDigitButFirstPlusS55(const Value& value) const {
  const std::string* text = value.text();
  return text ? Value(removeAllButFirstPlus(*text, _alljunk)) : value;
}

Value FormattingMethods::maxURLLength(const Value& value, int length) const { return maxLength(value, length); }

}  // namespace conduit::records
