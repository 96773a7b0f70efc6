/*
 * Holds the formatting steps that turn calendar and contact records into what a given phone can
 * store. Steps come in three shapes: some map a single value, some rewrite a whole record and may
 * drop it by returning nullopt, and some look at or trim the phone object while it is being
 * assembled. _catenateInvocation and onObject run lists of such steps, each fed with the result of
 * the one before. Steps that need a related record, such as the event of a recurrence, look it up
 * in the shared snapshot, which must be set beforehand with _setSnapShot. The junk sets and the
 * phone's time zone are fixed at construction.
 */
#include "backend/synchro/records/formatting/FormattingMethods.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "backend/support/Log.h"
#include "backend/support/StringAdditions.h"
#include "backend/synchro/CALCore/CALEventExploder.h"
#include "backend/synchro/CALCore/CALRecords.h"
#include "backend/synchro/context/ClientStorage.h"
#include "backend/synchro/records/GenericDataClass.h"
#include "backend/synchro/records/formatting/RecordText.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace conduit::records {
namespace {

// Holds the space and the tab but not the line feed, so the white space steps below leave the
// lines of a multi-line text apart. The set is built on first use and shared by later calls.
const CharacterSet& spacesAndTabs() {
  static const CharacterSet set(" \t");
  return set;
}

// The digit on the key of each capital letter, from A to Z.
constexpr char KeypadDigits[] = "22233344455566677778889999";

}  // namespace

// Knows one class name and answers any other with nullptr, so the caller has to test the result
// before using it.
std::unique_ptr<FormattingMethods> FormattingMethods::create(std::string_view className, const Dictionary& description,
                                                             std::string_view, const HostService* service,
                                                             const TavoxClient* client) {
  if (className != DefaultClassName) return nullptr;
  return std::make_unique<FormattingMethods>(description, service, client);
}

// Without a client there is no phone to ask for its time zone, and the system's zone is used in
// its place.
FormattingMethods::FormattingMethods(const Dictionary&, const HostService*, const TavoxClient* client)
    : FormattingMethods(client ? context::currentTimeZone(*client) : TimeZone::system()) {}

// The two junk sets differ in the "p" alone: _keypadJunk spares it and _alljunk removes it. They
// are built once here because the phone number steps use them on every call.
FormattingMethods::FormattingMethods(TimeZone phoneTimeZone)
    : _alljunk(junkCharacterSetWithString("*#")),
      _keypadJunk(junkCharacterSetWithString("p*#")),
      _phoneTimeZone(phoneTimeZone) {}

FormattingMethods::~FormattingMethods() = default;

// Shares ownership of the snapshot, so it lives at least as long as this object refers to it.
// Passing null takes it away again, and the next lookup in it raises.
void FormattingMethods::_setSnapShot(std::shared_ptr<const TavoxRecordSnapshot> snapshot) {
  _snapShot = std::move(snapshot);
}

// The reference points into what _snapShot owns and must not be kept across a call of
// _setSnapShot.
const TavoxRecordSnapshot& FormattingMethods::snapshot() const {
  // Only the pull phase has a snapshot; a description that names an owner-reading step anywhere else is wrong.
  if (!_snapShot) raiseInvalidArgument("condition \"%s\" failed", "_snapShot");
  return *_snapShot;
}

void FormattingMethods::removeFromString(std::string& text, const CharacterSet& characters) {
  deleteCharactersFromSet(text, characters);
}

void FormattingMethods::replaceFromString(std::string& text, const CharacterSet& characters,
                                          std::string_view replacement) {
  replaceCharactersFromSet(text, characters, replacement, true);
}

// Builds the set of what is to be deleted, not of what is kept: everything except decimal digits
// and the given characters. A plus is therefore junk unless it is listed, which is why
// removeAllButFirstPlus has to put it back.
CharacterSet FormattingMethods::junkCharacterSetWithString(std::string_view kept) {
  return CharacterSet::decimalDigits().united(CharacterSet(kept)).inverted();
}

// Only capitals are mapped, so "555-CALL" becomes "555-2255" while small letters and punctuation
// stay as they are.
std::string FormattingMethods::convertPhoneNameToPhoneNumber(std::string_view text) {
  std::string number(text);
  // Capital letters are single bytes in UTF-8, and no byte of a longer character looks like one.
  for (char& c : number)
    if (c >= 'A' && c <= 'Z') c = KeypadDigits[c - 'A'];
  return number;
}

std::optional<std::string> FormattingMethods::removeAllButFirstPlus(std::optional<std::string_view> text,
                                                                    const CharacterSet& junk) {
  if (!text) return std::nullopt;
  std::string number(*text);
  deleteCharactersFromSet(number, junk);
  // The test reads the untouched input, because the deletion above has already taken every plus
  // out of number. Only a plus in the very first position counts: "+49 30+1" gives "+49301", but
  // "(+49) 30" gives "4930".
  if (text->starts_with('+')) number.insert(0, 1, '+');
  return number;
}

Records FormattingMethods::recordWithIdentifier(std::string_view identifier) const {
  return snapshot().recordsWithIdentifiers({std::string(identifier)});
}

// Follows a relation that must name exactly one record. An absent relation, an empty one, one with
// several identifiers or one whose identifier is not text gives nullopt without touching the
// snapshot, and so does an identifier that the snapshot does not know. A well-formed relation
// raises when no snapshot is set.
std::optional<Dictionary> FormattingMethods::mainRecordFromRelation(const Value& relation) const {
  const Array* identifiers = relation.array();
  if (!identifiers || identifiers->size() != 1 || !identifiers->front().text()) {
    QVL_LOG("strange relation");
    return std::nullopt;
  }
  Records found = recordWithIdentifier(*identifiers->front().text());
  if (found.empty()) return std::nullopt;
  return std::move(found.begin()->second);
}

// Applies the steps from first to last, so their order matters: cutting a text and then replacing
// characters can give another result than the reverse. An empty list returns the value unchanged.
Value FormattingMethods::_catenateInvocation(Value value, const std::vector<ValueInvocation>& invocations) const {
  for (const ValueInvocation& invocation : invocations) value = invocation(std::move(value));
  return value;
}

std::optional<Dictionary> FormattingMethods::onObject(GenericDataClass& object, Dictionary subRecord,
                                                      const std::vector<SubRecordInvocation>& invocations) const {
  QVL_LOG("here");
  std::optional<Dictionary> current = std::move(subRecord);
  // The first step that returns nullopt drops the sub-record, and the steps after it do not run.
  // Leaving the loop there also keeps the next round from dereferencing an empty optional.
  for (const SubRecordInvocation& invocation : invocations) {
    current = invocation(object, std::move(*current));
    if (!current) break;
  }
  return current;
}

Value FormattingMethods::mapString(const Value& value, const Value& map) const {
  const std::string* key = value.text();
  if (!key || !map.dictionary()) return value;
  // A key that the map lacks keeps its value, so a map needs to list only the texts that change.
  // For the same reason it cannot clear a field by mapping a text to an absent value.
  const Value& mapped = (*map.dictionary())[*key];
  return mapped.isPresent() ? mapped : value;
}

// Cuts links and texts and passes other kinds of value through untouched. A link is rebuilt from
// its shortened text, or becomes absent if the truncation yields nothing, and modifiers that are
// not an array count as an empty list.
Value FormattingMethods::maxLength(const Value& value, int length, const Value& modifiers) const {
  if (const URL* url = value.url()) {
    // Links are cut on their text, and the modifiers, which count line breaks, do not apply to them.
    if (utf16Length(url->absoluteString()) <= static_cast<std::size_t>(std::max(length, 0))) return value;
    std::optional<std::string> cut = kyv_truncationToMaxLength(url->absoluteString(), length);
    return cut ? Value(URL(std::move(*cut))) : Value();
  }
  const std::string* text = value.text();
  if (!text) return value;
  const Array noModifiers;
  const Array& list = modifiers.array() ? *modifiers.array() : noModifiers;
  return Value(kyv_truncationToMaxLength(*text, length, list));
}

Value FormattingMethods::maxLength(const Value& value, int length) const { return maxLength(value, length, Value()); }

// Cuts as maxLength does, but with a modifier entry for the line feed, for limits in which line
// breaks do not weigh the same as other characters. The list is built once and shared by later
// calls. Links ignore it.
Value FormattingMethods::maxLengthForVObjectPropValue(const Value& value, int length) const {
  static const Value lineFeedsCountTwice(Array{Value(Dictionary{{"stringModifier", "\n"}, {"lengthModifier", -1}})});
  return maxLength(value, length, lineFeedsCountTwice);
}

// The hyphen also replaces absent values and values that are not text, so this step belongs on
// text fields only.
Value FormattingMethods::ensureNotEmpty(const Value& value) const {
  const std::string* text = value.text();
  return text && !text->empty() ? value : Value("-");
}

// The argument lists the characters to keep, and the set is inverted to find those to remove: with
// "abc" as the list, "cab-1" becomes "cab".
Value FormattingMethods::removeBadCharactersFromString(const Value& value, const Value& keepCharactersFromList) const {
  const std::string* text = value.text();
  if (!text) return value;
  return Value(
      kyv_stringByRemovingCharactersFromSet(*text, CharacterSet(keepCharactersFromList.textValue()).inverted()));
}

Value FormattingMethods::replaceWhiteSpaceByHyphen(const Value& value) const {
  const std::string* text = value.text();
  if (!text) return value;
  return Value(kyv_stringByReplacingCharactersFromSet(*text, spacesAndTabs(), "-", true));
}

Value FormattingMethods::removeWhiteSpace(const Value& value) const {
  const std::string* text = value.text();
  if (!text) return value;
  return Value(kyv_stringByRemovingCharactersFromSet(*text, spacesAndTabs()));
}

Value FormattingMethods::clearField(const Value&) const { return {}; }

Value FormattingMethods::setFieldToValue(const Value&, const Value& newValue) const { return newValue; }

// Only an absent value is replaced: an empty text is present and stays. Use setStringIfNotSet
// where an empty text should give way to the default as well.
Value FormattingMethods::setIfNotSet(const Value& value, const Value& defaultVal) const {
  return value.isPresent() ? value : defaultVal;
}

Value FormattingMethods::setStringIfNotSet(const Value& value, const Value& defaultVal) const {
  const std::string* text = value.text();
  return text && !text->empty() ? value : defaultVal;
}

// Works on the record's own text values, so texts inside arrays or nested dictionaries keep the
// target. The values are changed in place and no key is added or removed while the loop runs.
Dictionary FormattingMethods::replaceFromStringValuesOfRecord(Dictionary record, const Value& target,
                                                              const Value& replacement) const {
  const std::string* wanted = target.text();
  if (!wanted || wanted->empty()) return record;  // Nothing to look for: every text would match everywhere.
  for (const std::string& key : record.keys()) {
    // The entity name tells what kind of record this is and is compared with fixed names
    // elsewhere, so a replacement must not reach it.
    if (key == TavoxRecordEntityNameKey) continue;
    std::string* text = record.find(key)->text();
    if (text && text->find(*wanted) != std::string::npos) *text = replaceAll(*text, *wanted, replacement.textValue());
  }
  return record;
}

Dictionary FormattingMethods::replaceLineFeedFromStringValuesOfRecord(Dictionary record,
                                                                      const Value& replacement) const {
  return replaceFromStringValuesOfRecord(std::move(record), Value("\n"), replacement);
}

// The standard step of each entity: what every record of it needs before a phone sees it, whatever the description.
namespace {

void cleanTextFields(Dictionary& record, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) cleanTextField(record, key);
}

// Presence alone decides: a value that is already there wins even if it is empty or of an
// unexpected kind.
void setIfAbsent(Dictionary& record, std::string_view key, Value value) {
  if (!record.contains(key)) record.set(key, std::move(value));
}

}  // namespace

// Cleans text and never drops the contact, even when no field is left. The optional return type
// gives it the same form as the entity steps below, some of which do drop records.
std::optional<Dictionary> FormattingMethods::standardFormatContact(Dictionary contact) const {
  cleanTextFields(contact, {TavoxAttribute_Contacts_Contact_FirstName, TavoxAttribute_Contacts_Contact_LastName,
                            TavoxAttribute_Contacts_Contact_MiddleName, TavoxAttribute_Contacts_Contact_Suffix,
                            TavoxAttribute_Contacts_Contact_Title, TavoxAttribute_Contacts_Contact_CompanyName,
                            TavoxAttribute_Contacts_Contact_Department, TavoxAttribute_Contacts_Contact_JobTitle,
                            TavoxAttribute_Contacts_Contact_Notes});
  return contact;
}

std::optional<Dictionary> FormattingMethods::standardFormatStreetAddresses(Dictionary address) const {
  static constexpr std::string_view Parts[] = {TavoxAttribute_Contacts_StreetAddress_Street,
                                               TavoxAttribute_Contacts_StreetAddress_City,
                                               TavoxAttribute_Contacts_StreetAddress_State,
                                               TavoxAttribute_Contacts_StreetAddress_PostalCode,
                                               TavoxAttribute_Contacts_StreetAddress_Country,
                                               TavoxAttribute_Contacts_StreetAddress_CountryCode,
                                               StreetAddressPostOfficeKey,
                                               StreetAddressExtendedAddressKey};
  // Every part is cleaned before the verdict, so a part that cleaning removes does not keep the
  // address alive. One surviving part is enough, even if it is only the country code.
  bool anyLeft = false;
  for (const std::string_view part : Parts) {
    cleanTextField(address, part);
    anyLeft = anyLeft || address.contains(part);
  }
  if (!anyLeft) return std::nullopt;
  return address;
}

std::optional<Dictionary> FormattingMethods::standardFormatURL(Dictionary url) const {
  if (!url.contains(TavoxAttribute_Contacts_URL_Value)) return std::nullopt;
  return url;
}

// An address with letters beyond ASCII is still an address: the computer keeps it, and only a phone that cannot hold
// it goes without (its data class refuses it there).
std::optional<Dictionary> FormattingMethods::standardFormatEMail(Dictionary email) const {
  cleanTextField(email, TavoxAttribute_Contacts_EmailAddress_Value);
  // Read after the cleaning, which may have removed the value. Only the presence of text is tested
  // here, not the form of the address.
  const std::string* address = email[TavoxAttribute_Contacts_EmailAddress_Value].text();
  if (!address) {
    QVL_LOG("Dropping illegal email address: %@", email[TavoxAttribute_Contacts_EmailAddress_Value]);
    return std::nullopt;
  }
  return email;
}

std::optional<Dictionary> FormattingMethods::standardFormatPhoneNumber(Dictionary number) const {
  if (!hasText(number, TavoxAttribute_Contacts_PhoneNumber_Value)) return std::nullopt;
  return number;
}

std::optional<Dictionary> FormattingMethods::standardFormatEvent(Dictionary event) const {
  // Held as a copy, because the calls below change the dictionary it was read from, and because it
  // serves as the end date of an event that has none. Such an event then ends at the moment it
  // starts.
  const Value start = event[TavoxAttribute_Calendars_Event_StartDate];
  if (start.isAbsent()) {
    QVL_LOG("record with no start date");
    return std::nullopt;
  }
  setIfAbsent(event, TavoxAttribute_Calendars_Event_AllDay, false);
  setIfAbsent(event, TavoxAttribute_Calendars_Event_EndDate, start);
  setIfAbsent(event, TavoxAttribute_Calendars_Event_Classification, "public");
  cleanTextFields(event, {TavoxAttribute_Calendars_Event_Summary, TavoxAttribute_Calendars_Event_Description,
                          TavoxAttribute_Calendars_Event_Location});
  if (const Array* exceptions = event[TavoxAttribute_Calendars_Event_ExceptionDates].array()) {
    // The normalized dates are a new array, finished before the set replaces the one that
    // exceptions points to. When no date is left the field is removed, so later steps do not meet
    // an empty list.
    Array normalized = calcore::normalizedExDates(*exceptions);
    event.set(TavoxAttribute_Calendars_Event_ExceptionDates,
              normalized.empty() ? Value() : Value(std::move(normalized)));
  }
  return event;
}

std::optional<Dictionary> FormattingMethods::standardFormatTask(Dictionary task) const {
  setIfAbsent(task, TavoxAttribute_Calendars_Task_Status, "none");
  setIfAbsent(task, TavoxAttribute_Calendars_Task_Classification, "public");
  setIfAbsent(task, TavoxAttribute_Calendars_Task_Priority, 0);
  cleanTextFields(task, {TavoxAttribute_Calendars_Task_Summary, TavoxAttribute_Calendars_Task_Description});
  // The date-only flag describes the due date, so the two go together: a task with a due date
  // always leaves here with a flag, false by default, and a task without one loses any flag it
  // had.
  if (task.contains(TavoxAttribute_Calendars_Task_DueDate))
    setIfAbsent(task, TavoxAttribute_Calendars_Task_DueDateIsDateOnly, false);
  else
    task.remove(TavoxAttribute_Calendars_Task_DueDateIsDateOnly);
  return task;
}

std::optional<Dictionary> FormattingMethods::standardFormatRecurrence(Dictionary recurrence) const {
  return formatRecurrenceSortByDayDays(std::move(recurrence));
}

// Contacts for phones with few or fused fields: the company as a name, two names within one length, the whole address
// in the street field, and the clean-ups that some phone families need.
namespace {

constexpr const char* FirstName = TavoxAttribute_Contacts_Contact_FirstName;
constexpr const char* LastName = TavoxAttribute_Contacts_Contact_LastName;
constexpr const char* CompanyName = TavoxAttribute_Contacts_Contact_CompanyName;

// Absent and empty names are treated alike, but a hyphen placeholder is tested separately by
// isHyphen.
bool isEmptyOrAbsent(const Dictionary& record, std::string_view key) { return !hasText(record, key); }

bool isHyphen(const Dictionary& record, std::string_view key) {
  const std::string* text = record[key].text();
  return text && *text == "-";
}

// A trimmed text, or its removal when nothing is left.
void setTrimmedOrRemove(Dictionary& record, std::string_view key, const Value& value) {
  // A value that is not text counts as empty here, so it removes the field instead of being
  // stored.
  const std::string* text = value.text();
  std::string kept = text ? std::string(trimmed(*text)) : std::string();
  record.set(key, kept.empty() ? Value() : Value(std::move(kept)));
}

std::string withoutCharacters(std::string text, std::string_view characters) {
  deleteCharactersFromSet(text, CharacterSet(characters));
  return text;
}

}  // namespace

Dictionary FormattingMethods::putFullAddressInStreetField(Dictionary address, const Value& separator, int maxLength,
                                                          bool clearItAfter) const {
  static constexpr std::string_view Parts[] = {
      TavoxAttribute_Contacts_StreetAddress_Street, TavoxAttribute_Contacts_StreetAddress_City,
      TavoxAttribute_Contacts_StreetAddress_State, TavoxAttribute_Contacts_StreetAddress_PostalCode,
      TavoxAttribute_Contacts_StreetAddress_Country};
  // Parts without text are left out before joining, so the separator stands only between texts
  // that exist. When none is left, the joined text is empty and the street field is removed.
  Names present;
  for (const std::string_view part : Parts) {
    cleanTextField(address, part);
    if (const std::string* text = address[part].text()) present.push_back(*text);
  }
  const Value full = maxLengthForVObjectPropValue(Value(join(present, separator.textValue())), maxLength);
  QVL_LOG("[putFullAddressInStreetField] Formatted address: %@", full);
  setTrimmedOrRemove(address, TavoxAttribute_Contacts_StreetAddress_Street, full);
  // The street is skipped because it now holds the whole address. Its text already contains the
  // other parts, which would otherwise reach the phone twice.
  if (clearItAfter)
    for (const std::string_view part : std::span(Parts).subspan(1)) address.remove(part);
  return address;
}

Dictionary FormattingMethods::putCompanyInFirstName(Dictionary contact, bool removeSpace, bool clearItAfter,
                                                    int maxLength) const {
  const bool noNames = isEmptyOrAbsent(contact, FirstName) && isEmptyOrAbsent(contact, LastName);
  const bool placeholders = isHyphen(contact, FirstName) && isHyphen(contact, LastName);
  if ((noNames || placeholders) && contact.contains(CompanyName)) {
    // The company is a copy, so hyphens and the length limit affect only the first name, and the
    // company field keeps its full text unless it is cleared below. A maxLength of 0 or less means
    // no limit.
    Value company = contact[CompanyName];
    if (removeSpace) company = replaceWhiteSpaceByHyphen(company);
    if (maxLength > 0) company = maxLengthForVObjectPropValue(company, maxLength);
    setTrimmedOrRemove(contact, FirstName, company);
  }
  // Runs whether or not the company was copied, so with clearItAfter a contact that has real names
  // loses its company too.
  if (clearItAfter) contact.remove(CompanyName);
  return contact;
}

Dictionary FormattingMethods::putCompanyInFirstName(Dictionary contact, bool removeSpace, bool clearItAfter) const {
  return putCompanyInFirstName(std::move(contact), removeSpace, clearItAfter, 0);
}

Dictionary FormattingMethods::putCompanyInFirstName(Dictionary contact, bool clearItAfter) const {
  return putCompanyInFirstName(std::move(contact), false, clearItAfter);
}

Dictionary FormattingMethods::putCompanyInFirstName(Dictionary contact) const {
  return putCompanyInFirstName(std::move(contact), true);
}

Dictionary FormattingMethods::formatContactSonyEricsson(Dictionary contact, bool clearCompanyName,
                                                        bool removeSemiColon) const {
  contact = putCompanyInFirstName(std::move(contact), true, clearCompanyName);
  // These phones split names at commas, and some at semicolons too; an empty name is shown as a hyphen.
  const std::string_view punctuation = removeSemiColon ? ",;" : ",";
  for (const char* name : {FirstName, LastName}) {
    const std::string* text = contact[name].text();
    std::string cleaned = text ? withoutCharacters(*text, punctuation) : std::string();
    // A name made of nothing but removed punctuation, such as ",", also ends as a hyphen. Both
    // name fields are therefore never empty after this step.
    if (cleaned.empty()) cleaned = "-";
    contact.set(name, std::move(cleaned));
  }
  // Unlike the names, an emptied company gets no placeholder: the field is removed. It is already
  // absent if clearCompanyName was set.
  if (const std::string* company = contact[CompanyName].text()) {
    std::string cleaned = withoutCharacters(*company, punctuation);
    contact.set(CompanyName, cleaned.empty() ? Value() : Value(std::move(cleaned)));
  } else {
    contact.remove(CompanyName);
  }
  return contact;
}

Dictionary FormattingMethods::maxFirstNameAndLastName(Dictionary contact, int length, bool firstNameFirst,
                                                      bool needsLFCount2X) const {
  // A length of 0 would make n - 1 wrap around in the unsigned arithmetic below, so it is refused
  // along with negative lengths.
  if (length < 1) raiseInvalidArgument("names cannot share a length of %d", length);
  const auto cut = [&](Value& name, std::size_t units) {
    const int kept = static_cast<int>(units);
    name = needsLFCount2X ? maxLengthForVObjectPropValue(name, kept) : maxLength(name, kept);
  };
  // Remembered before anything is cut, so that a name field the contact never had is not touched
  // when the results are written back.
  const bool hadFirst = contact.contains(FirstName), hadLast = contact.contains(LastName);
  // Only the first name loses its spaces. It is changed before it is measured, so the lengths
  // compared below are those of the hyphenated text.
  Value first = replaceWhiteSpaceByHyphen(contact[FirstName]);
  Value last = contact[LastName];
  const std::size_t f = utf16Length(first.textValue());
  const std::size_t l = utf16Length(last.textValue());
  const auto n = static_cast<std::size_t>(length);

  // When only the name that comes first exists, it may fill the whole length. If only the other
  // one exists, the branch for both names applies and the character between them is still counted:
  // alone, a last name of 25 units under a length of 20 is cut to 19 when the first name comes
  // first.
  if (l == 0 && firstNameFirst) {
    if (f > n) cut(first, n);
  } else if (f == 0 && !firstNameFirst) {
    if (l > n) cut(last, n);
  } else if (f + l + 1 > n) {
    // The phone puts one character between the two names; each keeps at least its half of the rest.
    const std::size_t c = (n - 1) / 2;
    // The last name gets the odd unit: a length of 20 leaves 19 for the names, 9 for the first and
    // 10 for the last.
    const std::size_t d = n - 1 - c;
    if (f > c && l > d) {
      cut(first, c);
      cut(last, d);
    } else if (f > c) {
      // Here l is at most d, so n - l - 1 is at least c and cannot wrap around. The mirrored
      // branch below holds for the same reason, with f at most c.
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

// The junk set spares "p", "*" and "#" beside the digits, so "+49 30p12" becomes "+4930p12".
// Values that are not text are returned as they are.
Value FormattingMethods::removeAllNonDigitButFirstPlus(const Value& value) const {
  const std::string* text = value.text();
  return text ? Value(removeAllButFirstPlus(*text, _keypadJunk)) : value;
}

Value FormattingMethods::removeAllNonDigitButFirstPlusS55(const Value& value) const {
  const std::string* text = value.text();
  return text ? Value(removeAllButFirstPlus(*text, _alljunk)) : value;
}

// Uses the form without modifiers. A link is measured by the UTF-16 length of its absolute text,
// and a URL stored as plain text is cut as a text.
Value FormattingMethods::maxURLLength(const Value& value, int length) const { return maxLength(value, length); }

// The steps that see the phone object as it is assembled: how many details of a contact a phone takes, and which
// alarms join an event or a task.
namespace {

// Audio and display alarms are counted together, so one alarm of either kind closes the object to
// further ones.
bool holdsAlarm(const GenericDataClass& object) {
  return object.numberOfItemForMultiKey(TavoxRelationship_Calendars_Event_AudioAlarms) > 0 ||
         object.numberOfItemForMultiKey(TavoxRelationship_Calendars_Event_DisplayAlarms) > 0;
}

// The date an alarm is set against: an event's start, a task's due date.
std::optional<CalendarDate> alarmReference(const GenericDataClass& object) {
  // Without an original record there is nothing to compare with, and callers must handle nullopt
  // just as they do for a record that lacks the date. An entity other than event or task is a
  // mistake in the phone's description and raises.
  if (!object.hasOriginalRecord()) return std::nullopt;
  const Dictionary& original = object.originalRecord();
  const std::string& entity = entityNameOf(original);
  if (entity == TavoxEntity_Calendars_Event) return original[TavoxAttribute_Calendars_Event_StartDate].date();
  if (entity == TavoxEntity_Calendars_Task) return original[TavoxAttribute_Calendars_Task_DueDate].date();
  raiseInvalidArgument(
      "genericAlarmFilterWithNoAlarmOnEventOrAfter:alarm: filters the alarms of events and tasks, "
      "not of %@",
      entity);
}

// Keeps the first `granted` records of the relation and removes the others from its end.
void keepFirst(GenericDataClass& object, std::string_view relation, std::size_t granted) {
  // A missing relation counts as nothing to trim. Removing from the end leaves the indexes of the
  // kept records unchanged, and the count is read again in each round.
  KYVPseudoArray* records = object.subRecordsForKey(relation);
  while (records && records->count() > granted) records->removeObjectAtIndex(records->count() - 1);
}

}  // namespace

void FormattingMethods::formatContactNokiaSeries40SecondEd(GenericDataClass& contact) const {
  formatContactNokiaSeries40(contact, Value(5), true);
}

// Limits emails, links, the note and, if asked, street addresses to a common maximum. Example with
// a maximum of 5: 4 emails, 2 links, 1 address and a note make 8, so 4 places are left beside the
// note. The first round grants one of each kind and the second one more email, which leaves 2
// emails, 1 link and 1 address.
void FormattingMethods::formatContactNokiaSeries40(GenericDataClass& contact, const Value& withMaxDetails,
                                                   bool streetAdrIsADetail) const {
  const std::size_t emails = contact.numberOfItemForMultiKey(TavoxRelationship_Contacts_Contact_EmailAddresses);
  const std::size_t urls = contact.numberOfItemForMultiKey(TavoxRelationship_Contacts_Contact_URLs);
  // With the flag off, addresses count as 0 here and are not trimmed at the end either, so they
  // neither use up the budget nor suffer from it.
  const std::size_t addresses =
      streetAdrIsADetail ? contact.numberOfItemForMultiKey(TavoxRelationship_Contacts_Contact_StreetAddresses) : 0;
  const int note = contact.valueForKey(TavoxAttribute_Contacts_Contact_Notes).isPresent() ? 1 : 0;
  const std::int64_t maximum = withMaxDetails.int64Value();
  if (static_cast<std::int64_t>(emails + urls + addresses) + note <= maximum) return;

  // The phone takes few details in all; the note always stays, and the others take turns so that each kind keeps its
  // first entries.
  std::int64_t budget = maximum - note;
  std::size_t grantedEmails = 0, grantedUrls = 0, grantedAddresses = 0;
  const auto grant = [&budget](std::size_t& granted, std::size_t available) {
    if (budget <= 0 || granted >= available) return false;
    ++granted;
    --budget;
    return true;
  };
  while (budget > 0) {
    // Three separate calls, not one chain of ||, which would stop at the first success and hand
    // every place to the emails. Their order also decides who gets the last place in a round.
    const bool email = grant(grantedEmails, emails);
    const bool url = grant(grantedUrls, urls);
    const bool address = grant(grantedAddresses, addresses);
    if (!email && !url && !address) break;
  }
  keepFirst(contact, TavoxRelationship_Contacts_Contact_EmailAddresses, grantedEmails);
  keepFirst(contact, TavoxRelationship_Contacts_Contact_URLs, grantedUrls);
  if (streetAdrIsADetail) keepFirst(contact, TavoxRelationship_Contacts_Contact_StreetAddresses, grantedAddresses);
}

// Reads the alarms that the object holds at the moment of the call, so each accepted alarm must
// have joined the object before the next one is offered. Otherwise more than one would pass.
std::optional<Dictionary> FormattingMethods::genericAlarmFilter(const GenericDataClass& object,
                                                                Dictionary alarm) const {
  // The phone holds one alarm per event or task: the first one offered.
  if (holdsAlarm(object)) return std::nullopt;
  return alarm;
}

// Lets an alarm through only if the object has none yet and the alarm rings strictly before the
// start or due date. A relative duration decides on its own: -900 is kept, 0 and 900 are dropped.
// The dates are compared only when there is no duration.
std::optional<Dictionary> FormattingMethods::genericAlarmFilterWithNoAlarmOnEventOrAfter(const GenericDataClass& object,
                                                                                         Dictionary alarm) const {
  std::optional<Dictionary> kept = genericAlarmFilter(object, std::move(alarm));
  if (!kept) return kept;
  const Value& duration = (*kept)[TavoxAttribute_Calendars_AudioAlarm_Triggerduration];
  if (duration.isPresent()) return duration.realValue() < 0 ? kept : std::nullopt;

  const std::optional<CalendarDate> start = alarmReference(object);
  if (!start) {
    QVL_LOG("relative alarm and no due date");
    return std::nullopt;
  }
  const std::optional<CalendarDate> trigger = (*kept)[TavoxAttribute_Calendars_AudioAlarm_Triggerdate].date();
  // An alarm with neither a duration nor a trigger date gets 0 here and is dropped like one that
  // rings exactly at the start.
  const std::int64_t beforeStart = trigger ? trigger->timeIntervalSince(*start) : 0;
  return beforeStart < 0 ? kept : std::nullopt;
}

std::optional<Dictionary> FormattingMethods::dropAlarmInThePast(const GenericDataClass&, Dictionary alarm) const {
  // Phone descriptions name this step, and their phones have always received every alarm through it.
  return alarm;
}

// Looks at the original record, not at the phone object, for the status. Events pass whatever
// their status, and so do objects without an original record.
std::optional<Dictionary> FormattingMethods::dropAlarmIfTaskCompleted(const GenericDataClass& object,
                                                                      Dictionary alarm) const {
  if (object.hasOriginalRecord()) {
    const Dictionary& original = object.originalRecord();
    if (entityNameOf(original) == TavoxEntity_Calendars_Task &&
        original[TavoxAttribute_Calendars_Task_Status].textValue() == "completed")
      return std::nullopt;
  }
  return alarm;
}

// Events, tasks and recurrences as a phone holds them: default classification and status, priorities that survive
// the phone's coarser scale, all-day dates at the hour the phone expects, recurrence limits in the one form the phone
// knows, and due dates moved from a whole day to a time.
namespace {

using calcore::CALEventExploder;

// What a calendar shows as the day of a date, in the zone the date is shown in.
CivilTime dayOf(const CalendarDate& date) { return date.local().at(0); }

// Each date is taken in its own zone, so the answer is about the days as they are shown, not about
// the instants. Callers here compare dates meant for the same zone.
bool sameDay(const CalendarDate& one, const CalendarDate& other) { return dayOf(one) == dayOf(other); }

// Carries the calendar day over, not the instant: 1 May 23:00 in New York with hour 12 and GMT
// gives 1 May 12:00 GMT, although that instant is already 2 May in GMT.
CalendarDate atHour(const CalendarDate& date, int hour, TimeZone zone) {
  return CalendarDate(dayOf(date).at(hour), zone);
}

Value textOrDefault(const Value& value, const char* fallback) {
  const std::string* text = value.text();
  return text && !text->empty() ? value : Value(fallback);
}

// The cast cuts fractions towards zero, so -90.5 becomes -90.
std::int64_t seconds(const Value& duration) { return static_cast<std::int64_t>(duration.realValue()); }

// Priorities run from 1 (highest) to 9, 0 being none; a phone's run from 1 to its maximum.
int toPhoneScale(int priority, int maximum) {
  // Spreads the eight steps between 1 and 9 over the phone's maximum - 1 steps. Dividing by 8.0
  // keeps the fraction for rint, which by default rounds halves to the even number. With a maximum
  // of 3, priorities 1 to 3 become 1, 4 to 6 become 2, and 7 to 9 become 3.
  return static_cast<int>(std::rint((priority - 1) * (maximum - 1) / 8.0)) + 1;
}

// The reverse of toPhoneScale: with a maximum of 3, the phone's 1, 2 and 3 become 1, 5 and 9. A
// maximum of 1 would divide by zero, so mapPriorityLikeNolt refuses it first.
int fromPhoneScale(int priority, int maximum) {
  return static_cast<int>(std::rint((priority - 1) * 8.0 / (maximum - 1))) + 1;
}

}  // namespace

Value FormattingMethods::setClassificationIfNotSet(const Value& value) const { return textOrDefault(value, "public"); }

// Only an absent, empty or non-text status is replaced. The "none" that standardFormatTask fills
// in is a text, so it passes unchanged if that step ran before.
Value FormattingMethods::setStatusDefaultIfNotSet(const Value& value) const {
  return textOrDefault(value, "needsaction");
}

// Rounds a priority to one that the phone can give back unchanged, by sending it to the phone's
// scale and back. With a maximum of 3, 4 becomes 5 and 8 becomes 9, and a second pass changes
// neither.
Value FormattingMethods::mapPriorityLikeNolt(const Value& value, int withPriorityMax, int noPriorityValue) const {
  if (withPriorityMax < 2)
    raiseInvalidArgument("a priority scale needs a maximum of 2 or more, not %d", withPriorityMax);
  const int original = value.intValue();
  // Zero means no priority and must not enter the scale formula. If the phone has no such state,
  // noPriorityValue names the substitute on the phone's own scale, so it is converted back: 3 of 3
  // is stored as 9.
  if (original == 0) return noPriorityValue == 0 ? value : Value(fromPhoneScale(noPriorityValue, withPriorityMax));
  int priority = original;
  if (priority > 9) {
    QVL_LOG("%@ parameter invalid", "strange val is too big");
    priority = 9;
  }
  const int stored = fromPhoneScale(toPhoneScale(priority, withPriorityMax), withPriorityMax);
  return stored == original ? value : Value(stored);
}

// Keeps the calendar day that the date shows and moves it to noon GMT. Noon falls on that same day
// in zones from twelve hours behind GMT to almost twelve hours ahead, where midnight would slip to
// the day before in every zone behind it.
Value FormattingMethods::middayGMT(const Value& value) const {
  const std::optional<CalendarDate> date = value.date();
  return date ? Value(atHour(*date, 12, TimeZone::gmt())) : value;
}

Value FormattingMethods::roundToMidnight(const Value& value) const {
  const std::optional<CalendarDate> date = value.date();
  return date ? Value(atHour(*date, 0, _phoneTimeZone)) : value;
}

// A completion date is a moment in time, so it is moved into the phone's zone before its day is
// taken. For a phone two hours ahead of GMT, 1 May 23:30 GMT is 2 May 01:30 and becomes midnight
// of 2 May. roundToMidnight alone would choose 1 May.
Value FormattingMethods::roundCompletionDate(const Value& value) const {
  const std::optional<CalendarDate> date = value.date();
  return date ? roundToMidnight(Value(date->inTimeZone(_phoneTimeZone))) : value;
}

Value FormattingMethods::setDefaultDueDateIfNotSet(const Value& value) const {
  return value.isPresent() ? value : middayGMT(Value(CalendarDate::now()));
}

std::optional<Dictionary> FormattingMethods::convertRecurrenceLimitToDate(Dictionary recurrence) const {
  // A rule without a count needs no owner, so it returns before the lookup and works without a
  // snapshot.
  if (!recurrence.contains(TavoxAttribute_Calendars_Recurrence_Count)) return recurrence;
  const std::optional<Dictionary> owner =
      mainRecordFromRelation(recurrence[TavoxRelationship_Calendars_Recurrence_Owner]);
  if (!owner) {
    // Without its event the count cannot become a date, and a phone that knows only dates would repeat it forever.
    QVL_LOG("strange recurrence:\n%@", recurrence);
    return std::nullopt;
  }
  CALEventExploder::convertRuleFromCountToUntilDate(recurrence, *owner);
  return recurrence;
}

// Without an owner the rule comes back unchanged instead of being dropped, unlike in
// convertRecurrenceLimitToDate: the end date it may carry still limits it.
Dictionary FormattingMethods::convertRecurrenceLimitToCount(Dictionary recurrence) const {
  const std::optional<Dictionary> owner =
      mainRecordFromRelation(recurrence[TavoxRelationship_Calendars_Recurrence_Owner]);
  if (owner) CALEventExploder::convertRuleFromUntilDateToCount(recurrence, *owner);
  return recurrence;
}

Dictionary FormattingMethods::convertRecurrenceLimitToLastOcurrenceDate(Dictionary recurrence) const {
  const std::optional<Dictionary> owner =
      mainRecordFromRelation(recurrence[TavoxRelationship_Calendars_Recurrence_Owner]);
  if (owner) CALEventExploder::convertRuleFromUntilDateToLastOcurrenceDate(recurrence, *owner);
  return recurrence;
}

// Puts the weekday entries of a rule into one fixed order, so that rules listing the same days
// differently come out alike. Days and positions are parallel arrays joined by index: Wednesday 1,
// Monday 3, Monday 1 becomes Monday 1, Monday 3, Wednesday 1. Arrays of different lengths cannot
// be paired, and the rule is returned as it came.
Dictionary FormattingMethods::formatRecurrenceSortByDayDays(Dictionary recurrence) {
  const Array* days = recurrence[TavoxAttribute_Calendars_Recurrence_Bydaydays].array();
  const Array* positions = recurrence[TavoxAttribute_Calendars_Recurrence_Bydayfreq].array();
  if (!days || !positions || days->size() != positions->size()) return recurrence;

  // "The first and the third Monday" are two entries of one day: only a pair written twice is one too many.
  struct Entry {
    int weekday;
    Value day, position;
  };
  // The entries hold copies of the values, so the two arrays read above are no longer needed when
  // the sets at the end replace them.
  std::vector<Entry> entries;
  for (std::size_t index = 0; index < days->size(); ++index) {
    const std::optional<int> weekday = calcore::weekdayOfDayName((*days)[index].textValue());
    if (!weekday) continue;  // No day of the week: the phone could not place it.
    const bool repeated = std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
      return entry.day == (*days)[index] && entry.position == (*positions)[index];
    });
    if (!repeated) entries.push_back({*weekday, (*days)[index], (*positions)[index]});
  }
  // Sorts by weekday and then by position. Entries that compare as equal keep the order they
  // arrived in, so the result is the same on each run.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& one, const Entry& other) {
    if (one.weekday != other.weekday) return one.weekday < other.weekday;
    return one.position < other.position;
  });

  // Both arrays are refilled from the same entries in one loop, which keeps each position at the
  // index of its day.
  Array sortedDays, sortedPositions;
  for (Entry& entry : entries) {
    sortedDays.push_back(std::move(entry.day));
    sortedPositions.push_back(std::move(entry.position));
  }
  recurrence.set(TavoxAttribute_Calendars_Recurrence_Bydaydays, std::move(sortedDays));
  recurrence.set(TavoxAttribute_Calendars_Recurrence_Bydayfreq, std::move(sortedPositions));
  return recurrence;
}

Dictionary FormattingMethods::fixAlarmTimeIfDateOnlyDueDate(Dictionary alarm) const {
  const std::optional<Dictionary> task = mainRecordFromRelation(alarm[TavoxRelationship_Calendars_AudioAlarm_Owner]);
  // A task that is not found and a due time that is a real time leave the alarm as it is: only
  // date-only due dates are moved to noon by the phone.
  if (!task || !(*task)[TavoxAttribute_Calendars_Task_DueDateIsDateOnly].boolValue()) return alarm;
  const std::optional<CalendarDate> due = (*task)[TavoxAttribute_Calendars_Task_DueDate].date();
  if (!due) return alarm;

  // The phone puts a date-only due date at noon: a trigger counted from the start of the day is moved to count from
  // there, and one later on the day itself rings at noon.
  const CalendarDate noon = atHour(*due, 12, _phoneTimeZone);
  QVL_LOG("Converting DateOnly due date (%@) alarm: %@\nPhone Timezone: %@", *due, alarm, _phoneTimeZone);
  const CalendarDate midnight = calcore::convertToMidnightInTimeZone(noon, _phoneTimeZone);
  const Value& duration = alarm[TavoxAttribute_Calendars_AudioAlarm_Triggerduration];
  // An alarm without a duration has no offset to move and stays as it is. An absolute trigger date
  // does not depend on the due time.
  if (duration.isAbsent()) return alarm;
  const CalendarDate trigger = midnight.addingSeconds(seconds(duration));
  // Counted between real dates, not by subtracting 43200, because midnight and noon are not twelve
  // hours apart on every day that changes the clock. On an ordinary day, -3600 (23:00 the evening
  // before) becomes -46800, 32400 (09:00) becomes -10800, 50400 (14:00) becomes 0, and 90000
  // (01:00 the next day) becomes 46800.
  const std::int64_t fromNoon = trigger > noon && sameDay(trigger, noon) ? 0 : trigger.timeIntervalSince(noon);
  alarm.set(TavoxAttribute_Calendars_AudioAlarm_Triggerduration, fromNoon);
  return alarm;
}

// Gives a date-only due date the time of noon in the phone's zone, then moves the due date to the
// task's alarm if that rings later on the same day. An alarm at 14:00 turns a due time of 12:00
// into 14:00, while alarms at 09:00 or on another day change nothing.
Dictionary FormattingMethods::setTimedDueDate(Dictionary task) const {
  if (task[TavoxAttribute_Calendars_Task_DueDateIsDateOnly].boolValue()) {
    task.set(TavoxAttribute_Calendars_Task_DueDateIsDateOnly, false);
    if (const std::optional<CalendarDate> due = task[TavoxAttribute_Calendars_Task_DueDate].date())
      task.set(TavoxAttribute_Calendars_Task_DueDate, atHour(*due, 12, _phoneTimeZone));
  }
  // Read again because the block above may have just moved the due date to noon. The comparison
  // with the alarm needs the moved value.
  const std::optional<CalendarDate> due = task[TavoxAttribute_Calendars_Task_DueDate].date();
  if (!due) return task;

  const Array* alarms = task[TavoxRelationship_Calendars_Task_AudioAlarms].array();
  // Audio alarms take precedence, and display alarms are consulted only if there are none. Of the
  // chosen list only the first entry counts. A task without alarms returns before the lookup and
  // so needs no snapshot.
  if (!alarms || alarms->empty()) alarms = task[TavoxRelationship_Calendars_Task_DisplayAlarms].array();
  if (!alarms || alarms->empty() || !alarms->front().text()) return task;
  const Records found = recordWithIdentifier(*alarms->front().text());
  if (found.empty()) return task;
  const Dictionary& alarm = found.begin()->second;

  std::optional<CalendarDate> trigger = alarm[TavoxAttribute_Calendars_AudioAlarm_Triggerdate].date();
  const Value& duration = alarm[TavoxAttribute_Calendars_AudioAlarm_Triggerduration];
  // A trigger date wins over a duration. The duration is counted from the start of the due day,
  // not from the due time, so 50400 means 14:00 on an ordinary day.
  if (!trigger && duration.isPresent()) trigger = atHour(*due, 0, _phoneTimeZone).addingSeconds(seconds(duration));
  if (!trigger) {
    QVL_LOG("No alarm duration in : %@", alarm);
    return task;
  }
  // A phone that rings at the due time would otherwise ring before the alarm that the user set for that day.
  if (*trigger > *due && sameDay(*trigger, *due)) {
    task.set(TavoxAttribute_Calendars_Task_DueDate, *trigger);
    QVL_LOG("DueDate (%@) set to Alarm date (%@)", *due, *trigger);
  }
  return task;
}

Dictionary FormattingMethods::setDueDateToCompletionDateIfCompleted(Dictionary task) const {
  if (task[TavoxAttribute_Calendars_Task_Status].textValue() != "completed") return task;
  task.set(TavoxAttribute_Calendars_Task_CompletionDate, task[TavoxAttribute_Calendars_Task_DueDate]);
  return task;
}

}  // namespace conduit::records
