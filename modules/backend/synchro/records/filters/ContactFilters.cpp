/*
 * Decides which contacts, e-mail addresses and phone numbers take part in a sync. Most filters
 * judge a record by its own fields and return the verdict through decided. The global group filter
 * also consults the running sync of its client, to turn the contact's groups into global
 * identifiers and to learn which contacts came from the phone. The e-mail and dialable-number
 * filters hold a character set from construction on and apply it to each record. In archives, the
 * group filter stores its settings under named keys and the dialable-number filter stores its set
 * in the unkeyed sequence.
 */
#include "backend/synchro/records/filters/ContactFilters.h"

#include <algorithm>
#include <utility>

#include "backend/support/Log.h"
#include "backend/support/StringAdditions.h"
#include "backend/synchro/context/SyncContext.h"
#include "backend/synchro/records/formatting/FormattingMethods.h"
#include "backend/synchro/records/formatting/RecordText.h"
#include "platform/Archive.h"

namespace conduit::records {
namespace {

// What a phone's address book takes in an e-mail address.
constexpr std::string_view EmailCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890_?.@!&-'%$+*/[]=";

bool isWellFormedEmail(std::string_view address, const CharacterSet& forbidden) {
  if (kyv_countOfCharactersFromSet(address, forbidden) > 0) return false;
  const std::size_t at = address.find('@');
  // Exactly one at sign is allowed. Its absence must be ruled out before the domain is cut: npos
  // plus one wraps to zero, and the whole address would be taken for the domain.
  if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view domain = address.substr(at + 1);
  // The dot must stand after the at sign, so "ann.lee@mail" is refused in spite of its dot.
  return domain.find("..") == std::string_view::npos && domain.find('.') != std::string_view::npos &&
         !address.ends_with('.') && !address.starts_with('@');
}

}  // namespace

// Empty contacts.

std::shared_ptr<KYVSyncFilterEmptyContact> KYVSyncFilterEmptyContact::fromValue(const Value&) {
  return decoded<KYVSyncFilterEmptyContact>(WeAreDecoded);
}

Names KYVSyncFilterEmptyContact::supportedEntityNames() const { return {TavoxEntity_Contacts_Contact}; }

bool KYVSyncFilterEmptyContact::shouldApplyRecord(const Dictionary& record, std::string_view identifier) {
  // One of the three is enough. A contact that has only a phone number or an e-mail address is
  // refused.
  const bool named = hasText(record, TavoxAttribute_Contacts_Contact_FirstName) ||
                     hasText(record, TavoxAttribute_Contacts_Contact_LastName) ||
                     hasText(record, TavoxAttribute_Contacts_Contact_CompanyName);
  return decided(named, identifier, record);
}

// Deprecated groups.

std::shared_ptr<KYVSyncContactGroupFilter> KYVSyncContactGroupFilter::fromValue(const Value&) {
  // Older archives also hold "clientIdentifier" and "allowedGroups", which this filter no longer reads.
  return decoded<KYVSyncContactGroupFilter>("decode a deprectated stuff %@");
}

std::string KYVSyncContactGroupFilter::description() const {
  return formatText("[deprecated:%@]", RecordFilter::description());
}

Names KYVSyncContactGroupFilter::supportedEntityNames() const { return {TavoxEntity_Contacts_Contact}; }

bool KYVSyncContactGroupFilter::shouldApplyRecord(const Dictionary& record, std::string_view identifier) {
  // Nothing in the record influences the answer.
  return decided(true, identifier, record);
}

// Global groups.

KYVSyncContactGlobalGroupFilter::KYVSyncContactGlobalGroupFilter(std::optional<std::string> clientIdentifier,
                                                                 Set allowedGroups)
    : _clientIdentifier(std::move(clientIdentifier)), _allowedGroups(std::move(allowedGroups)) {}

std::shared_ptr<KYVSyncContactGlobalGroupFilter> KYVSyncContactGlobalGroupFilter::fromValue(const Value& archive) {
  const Value& clientIdentifier = archive["clientIdentifier"];
  const Set* allowedGroups = archive["allowedGroups"].set();
  // The client may be absent, but the groups must be there as a set. An empty set is accepted; it
  // lets through only ungrouped contacts from the phone, and those only with a client.
  if (!isTextOrAbsent(clientIdentifier) || !allowedGroups) return nullptr;
  return decoded<KYVSyncContactGlobalGroupFilter>("decode %@", optionalText(clientIdentifier), *allowedGroups);
}

std::string KYVSyncContactGlobalGroupFilter::description() const {
  return formatText("[%@ - %@]", RecordFilter::description(), Value(_allowedGroups));
}

Names KYVSyncContactGlobalGroupFilter::supportedEntityNames() const { return {TavoxEntity_Contacts_Contact}; }

bool KYVSyncContactGlobalGroupFilter::isEqual(const TavoxFiltering& other) const {
  const KYVSyncContactGlobalGroupFilter* filter = sameClass(*this, other);
  return filter && filter->_allowedGroups.members() == _allowedGroups.members();
}

bool KYVSyncContactGlobalGroupFilter::shouldApplyRecord(const Dictionary& record, std::string_view identifier) {
  // Without a client no sync is consulted: decide then compares the contact's groups with the
  // allowed ones just as the record gives them.
  if (!_clientIdentifier) return decide(record, identifier, nullptr);
  // The sync is looked up at each decision and used inside the registry's hold, so it cannot detach meanwhile.
  return context::SyncContext::withManagerForClientIdentifier(
      *_clientIdentifier, [&](context::SyncContext* sync) { return decide(record, identifier, sync); });
}

// Takes the phone's own contacts first, then the groups. Say the allowed set holds G1 and the
// contact's only group is c7: if the sync translates c7 to G1 the contact is kept, and if it
// translates it to G2 the contact is refused.
bool KYVSyncContactGlobalGroupFilter::decide(const Dictionary& record, std::string_view identifier,
                                             context::SyncContext* sync) {
  // A copy, because the list may be replaced by its translation below.
  Names groups = record[TavoxRelationship_Contacts_Contact_ParentGroups].names();
  if (_clientIdentifier) {
    if (contactsFromPhone(sync).contains(Value(identifier))) {
      QVL_LOG("contact from phone");
      // This looks at the groups before translation. A contact from the phone that has a group
      // gets no exemption and must pass the test of allowed groups like any other.
      if (groups.empty()) {
        QVL_LOG("ignore filter");
        return decided(true, identifier, record);
      }
      QVL_LOG("has groups, normal processing");
    }
    // The allowed groups are global identifiers, so the record's own must be translated before
    // they can match. While no sync runs, the list becomes empty and the contact is refused.
    groups = sync ? sync->globalIDForClientIDList(groups) : Names();
  }
  // One allowed group suffices. Over an empty list any_of gives false, which is how contacts
  // without a group are refused.
  const bool allowed = std::any_of(groups.begin(), groups.end(),
                                   [&](const std::string& group) { return _allowedGroups.contains(Value(group)); });
  return decided(allowed, identifier, record);
}

// Returns a reference to the remembered set, which a later call may refill. The caller must
// therefore use it at once, inside the registry's hold, and not keep it.
const Set& KYVSyncContactGlobalGroupFilter::contactsFromPhone(context::SyncContext* sync) {
  // Gives the function something lasting to refer to when there is no sync, and leaves the
  // remembered set of an earlier sync untouched.
  static const Set none;
  if (!sync) {
    QVL_LOG("no manager for %@", _clientIdentifier);
    return none;
  }
  // A matching serial means that the list of this sync was already read, so later decisions cost
  // no further lookup. A change to the list after that point goes unnoticed until the next sync.
  if (sync->serial() == _notToFilerSync) return _notToFiler;
  const Value list = sync->propertyForKey(ContactsListFromPhoneKey);
  // The list may come as a set or as a sequence, and is kept as a set for quick membership tests.
  // Assigning it replaces what an earlier sync left, so contacts of that sync gain no exemption in
  // this one.
  _notToFiler = list.set() ? *list.set() : Set(Array(list.elements()));
  // A sync publishes its list once its phone has told all; asked before that, it is asked again later.
  if (list.isAbsent()) {
    QVL_LOG("cannot find contacts list %p", describeAddress(this));
  } else {
    // Recorded only when a list was found. If sync 5 has none at the first decision, the
    // remembered serial stays at its old value and the second decision reads again; once the list
    // is there, the serial becomes 5 and the third decision returns early.
    _notToFilerSync = sync->serial();
  }
  QVL_LOG("found %@", Value(_notToFiler));
  return _notToFiler;
}

Value KYVSyncContactGlobalGroupFilter::toValue() const {
  return withKeys(RecordFilter::toValue(),
                  {{"clientIdentifier", _clientIdentifier}, {"allowedGroups", _allowedGroups}});
}

// E-mail addresses.

KYVSyncMalformedEmailFilter::KYVSyncMalformedEmailFilter()
    : _characterSetForbidden(CharacterSet(EmailCharacters).inverted()) {}

std::shared_ptr<KYVSyncMalformedEmailFilter> KYVSyncMalformedEmailFilter::fromValue(const Value&) {
  // The forbidden set is built anew from the constant and not taken from the archive, so a change
  // to the allowed characters also reaches filters that were archived before.
  return std::make_shared<KYVSyncMalformedEmailFilter>();
}

Names KYVSyncMalformedEmailFilter::supportedEntityNames() const { return {TavoxEntity_Contacts_EmailAddress}; }

bool KYVSyncMalformedEmailFilter::shouldApplyRecord(const Dictionary& record, std::string_view identifier) {
  const std::string* address = record[TavoxAttribute_Contacts_EmailAddress_Value].text();
  // The pointer is tested first, because a record whose address is missing or not text has nothing
  // to check and is refused.
  return decided(address && isWellFormedEmail(*address, _characterSetForbidden), identifier, record);
}

// Fax numbers.

std::shared_ptr<KYVSyncFaxFilter> KYVSyncFaxFilter::fromValue(const Value&) {
  return decoded<KYVSyncFaxFilter>(WeAreDecoded);
}

Names KYVSyncFaxFilter::supportedEntityNames() const { return {TavoxEntity_Contacts_PhoneNumber}; }

bool KYVSyncFaxFilter::shouldApplyRecord(const Dictionary& record, std::string_view identifier) {
  const Value& type = record[TavoxAttribute_Contacts_PhoneNumber_Type];
  // Only these two types are refused; a number of any other type, or of none, is kept.
  const bool fax = type == Value(TavoxEnumValue_Contacts_PhoneNumber_Type_HomeFax) ||
                   type == Value(TavoxEnumValue_Contacts_PhoneNumber_Type_WorkFax);
  return decided(!fax, identifier, record);
}

// Dialable numbers.

KYVSyncMotorolaPhoneFilter::KYVSyncMotorolaPhoneFilter()
    : KYVSyncMotorolaPhoneFilter(FormattingMethods::junkCharacterSetWithString("p*#")) {}

// Takes the set as given, which lets fromValue restore exactly the one that was archived.
KYVSyncMotorolaPhoneFilter::KYVSyncMotorolaPhoneFilter(CharacterSet junkCharacterSet)
    : _junkCharacterSet(std::move(junkCharacterSet)) {}

std::shared_ptr<KYVSyncMotorolaPhoneFilter> KYVSyncMotorolaPhoneFilter::fromValue(const Value& archive) {
  const Array& sequence = archive[ArchiveSequenceKey].elements();
  // An archive without the sequence falls back to the default set. One whose first object is not a
  // character set gives null instead, so damaged content is not mistaken for the default.
  if (sequence.empty()) return std::make_shared<KYVSyncMotorolaPhoneFilter>();
  std::optional<CharacterSet> junk = CharacterSet::fromValue(sequence.front());
  if (!junk) return nullptr;
  return std::make_shared<KYVSyncMotorolaPhoneFilter>(std::move(*junk));
}

Names KYVSyncMotorolaPhoneFilter::supportedEntityNames() const { return {TavoxEntity_Contacts_PhoneNumber}; }

bool KYVSyncMotorolaPhoneFilter::shouldApplyRecord(const Dictionary& record, std::string_view identifier) {
  const std::string* value = record[TavoxAttribute_Contacts_PhoneNumber_Value].text();
  // Stays empty when the number is missing or not text, which refuses the record below just like a
  // number with nothing left. The reduced text serves the decision only; the record keeps its
  // number as it was.
  std::optional<std::string> dialable;
  if (value)
    dialable = FormattingMethods::removeAllButFirstPlus(FormattingMethods::convertPhoneNameToPhoneNumber(*value),
                                                        _junkCharacterSet);
  return decided(dialable && !dialable->empty(), identifier, record);
}

Value KYVSyncMotorolaPhoneFilter::toValue() const {
  // The set is wrapped in an array of one because fromValue takes the first element of the
  // sequence.
  return withKeys(RecordFilter::toValue(), {{ArchiveSequenceKey, Array{_junkCharacterSet.toValue()}}});
}

}  // namespace conduit::records
