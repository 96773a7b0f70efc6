#pragma once

#include <exception>
#include <string_view>

#include "backend/support/ErrorFactory.h"
#include "platform/Export.h"

// The sync domain: every failure of a sync reaches the host as an error of it. Its texts depend on the code and on
// the data class the error concerns, which the caller names under KYVDataClassErrorInfoKey in the extra user info.
// The factory is immutable once made; any thread may use all of this.
namespace conduit::inline support {

// Exported: the host tells a failed sync by it.
CONDUIT_EXPORT extern const char KYVSyncErrorDomain[];
// "Contacts" or "Calendars"; anything else, or nothing, stands for both.
inline constexpr char KYVDataClassErrorInfoKey[] = "KYVDataClassErrorInfoKey";
// The exception that an error of code 1000 was made from: a dictionary of its "name", "reason" and "userInfo".
inline constexpr char KYVSyncExceptionKey[] = "Exception";

class CONDUIT_EXPORT KYVSyncErrorFactory final : public KYVErrorFactory {
 public:
  static const KYVSyncErrorFactory& defaultFactory();

  // The refusals of a deletion, an addition, a modification or a sending (6000, 6001, 6002, 7000) come out as code
  // 5000, whose texts then name the kind of change.
  Error kyvErrorWithDomain(std::string_view domain, int code, const Value& additionalInfo, const Error& originalError,
                           const Dictionary& extraUserInfo) const override;

 private:
  KYVSyncErrorFactory();
};

// Gives the error that a sync phase met the phase's own code: a sync error keeps its own, unless it is a protocol
// error (4010), and so does an abort. Anything else is replaced by a new sync error.
CONDUIT_EXPORT Error reinterpretOnSyncDomainWithCode(const Error& error, int code, const Value& additionalInfo = {});
CONDUIT_EXPORT bool isSyncErrorMatchingCode(const Error& error, int code);
// A cancelled session gives 1005; any other exception 1000, carrying the exception.
CONDUIT_EXPORT Error kyv_syncError(const std::exception& exception);

}  // namespace conduit::inline support
