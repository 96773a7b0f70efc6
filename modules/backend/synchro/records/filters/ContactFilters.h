#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/synchro/records/filters/RecordFilter.h"
#include "platform/CharacterSet.h"

// Engine record filters for contacts and their parts: contacts without any name, contacts outside the groups the
// phone takes, malformed e-mail addresses, fax numbers, and numbers that hold nothing a keypad can dial. The host
// makes and installs them; Corlane asks them on a thread of its own. Any thread may ask them: all are immutable but the
// global group filter's memory of the contacts from the phone, which it only touches inside the registry's hold.
namespace conduit::context {
class SyncContext;
}

namespace conduit::records {

// Where the contact manager keeps, for one sync, the identifiers of the contacts that came from the phone.
inline constexpr char ContactsListFromPhoneKey[] = "ContactsListFromPhoneKey";

// Keeps a contact with a first name, a last name or a company name.
class KYVSyncFilterEmptyContact : public RecordFilter {
 public:
  static std::shared_ptr<KYVSyncFilterEmptyContact> fromValue(const Value& archive);
  std::string_view className() const override { return "KYVSyncFilterEmptyContact"; }
  Names supportedEntityNames() const override;
  bool shouldApplyRecord(const Dictionary& record, std::string_view identifier) override;
};

// Keeps everything. Older archives hold it; it equals nothing, so Corlane replaces it by whatever it is given.
class KYVSyncContactGroupFilter : public RecordFilter {
 public:
  static std::shared_ptr<KYVSyncContactGroupFilter> fromValue(const Value& archive);
  std::string_view className() const override { return "KYVSyncContactGroupFilter"; }
  std::string description() const override;
  Names supportedEntityNames() const override;
  bool isEqual(const TavoxFiltering&) const override { return false; }
  bool shouldApplyRecord(const Dictionary& record, std::string_view identifier) override;
};

// Keeps the contacts of the allowed groups, which are given by their global identifiers. A contact that came from the
// phone in this sync and is in no group is kept: the phone would otherwise lose what the user has just typed.
// With a client identifier, the running sync of that client is looked up at each decision; what it says of the
// contacts from the phone is read once per sync and kept.
class KYVSyncContactGlobalGroupFilter : public RecordFilter {
 public:
  KYVSyncContactGlobalGroupFilter(std::optional<std::string> clientIdentifier, Set allowedGroups);
  static std::shared_ptr<KYVSyncContactGlobalGroupFilter> fromValue(const Value& archive);

  std::string_view className() const override { return "KYVSyncContactGlobalGroupFilter"; }
  std::string description() const override;
  Names supportedEntityNames() const override;
  // By the allowed groups alone.
  bool isEqual(const TavoxFiltering& other) const override;
  bool shouldApplyRecord(const Dictionary& record, std::string_view identifier) override;
  Value toValue() const override;

 private:
  // With the sync of the client, or null while none runs.
  bool decide(const Dictionary& record, std::string_view identifier, context::SyncContext* sync);
  const Set& contactsFromPhone(context::SyncContext* sync);

  // The contacts from the phone, and the serial of the sync that told them. Only used inside the registry's hold,
  // which also keeps two threads from filling it at once.
  std::uint64_t _notToFilerSync = 0;
  Set _notToFiler;
  std::optional<std::string> _clientIdentifier;
  Set _allowedGroups;
};

// Refuses an e-mail address that a phone would choke on.
class KYVSyncMalformedEmailFilter : public RecordFilter {
 public:
  KYVSyncMalformedEmailFilter();
  static std::shared_ptr<KYVSyncMalformedEmailFilter> fromValue(const Value& archive);
  std::string_view className() const override { return "KYVSyncMalformedEmailFilter"; }
  Names supportedEntityNames() const override;
  bool shouldApplyRecord(const Dictionary& record, std::string_view identifier) override;

 private:
  CharacterSet _characterSetForbidden;
};

// Refuses home and work fax numbers.
class KYVSyncFaxFilter : public RecordFilter {
 public:
  static std::shared_ptr<KYVSyncFaxFilter> fromValue(const Value& archive);
  std::string_view className() const override { return "KYVSyncFaxFilter"; }
  Names supportedEntityNames() const override;
  bool shouldApplyRecord(const Dictionary& record, std::string_view identifier) override;
};

// Refuses a number that holds nothing dialable once letters are keypad digits and the rest is gone.
class KYVSyncMotorolaPhoneFilter : public RecordFilter {
 public:
  KYVSyncMotorolaPhoneFilter();
  explicit KYVSyncMotorolaPhoneFilter(CharacterSet junkCharacterSet);
  static std::shared_ptr<KYVSyncMotorolaPhoneFilter> fromValue(const Value& archive);
  std::string_view className() const override { return "KYVSyncMotorolaPhoneFilter"; }
  Names supportedEntityNames() const override;
  bool shouldApplyRecord(const Dictionary& record, std::string_view identifier) override;
  // The junk set is archived as the first and only object of an unkeyed sequence.
  Value toValue() const override;

 private:
  CharacterSet _junkCharacterSet;
};

// Where unkeyed objects stand in an archive, in their order.
inline constexpr char ArchiveSequenceKey[] = "$sequence";

}  // namespace conduit::records
