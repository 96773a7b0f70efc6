#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "backend/support/Errors.h"
#include "platform/Export.h"
#include "platform/Names.h"

// The factories that write the texts of each error domain, and the registry that finds a domain's factory.
// A factory is immutable once made, so any thread may use it. The registry is built whole on its first use, by
// whichever thread comes first, while the others wait; any thread may then look up and register.
namespace conduit::inline support {

class CONDUIT_EXPORT KYVErrorFactory {
 public:
  KYVErrorFactory(const KYVErrorFactory&) = delete;
  KYVErrorFactory& operator=(const KYVErrorFactory&) = delete;
  virtual ~KYVErrorFactory() = default;

  // The error of one of its domains, through the rich constructor; `extraUserInfo` starts its user info.
  virtual Error kyvErrorWithDomain(std::string_view domain, int code, const Value& additionalInfo,
                                   const Error& originalError, const Dictionary& extraUserInfo) const = 0;

  // The domains it serves, in the order it declared their codes.
  const Names& domains() const { return _domains; }
  // The codes it declares for a domain, in their order; empty for a domain it does not serve.
  std::span<const int> registeredCodes(std::string_view domain) const;

  // For checking the tables: every declared code as a dictionary of "domain", "code" and its five texts ("-" where
  // there is none), made through the front door.
  Array allErrorsDomainsAndCodesForTesting() const;

 protected:
  KYVErrorFactory() = default;
  // For the constructors of concrete factories; a second list for a domain replaces the first.
  void registerErrorCodes(std::span<const int> codes, std::string_view domain);

 private:
  Names _domains;
  NameMap<std::vector<int>> _registeredDomainCodes;
};

// One code's texts in a factory's table, in English. Each is looked up in the "Errors" table and then filled in with
// the additional info.
struct CONDUIT_EXPORT ErrorCodeTexts {
  int code;
  const char* technicalDescription = nullptr;
  const char* shortFailureDescription = nullptr;
  const char* failureDescription = nullptr;
  const char* recoverySuggestion = nullptr;
  const char* errorDescription = nullptr;
};

// The localised texts of the table's row for the code; no texts at all when the table does not list it.
CONDUIT_EXPORT ErrorTexts textsForCode(std::span<const ErrorCodeTexts> table, int code);

// The factory must live until the process ends. Registering none removes the domain.
CONDUIT_EXPORT void registerErrorFactory(const KYVErrorFactory* factory, std::string_view domain);
CONDUIT_EXPORT const KYVErrorFactory* factoryForDomain(std::string_view domain);
// One entry per registered domain, so a factory of three domains is there three times.
CONDUIT_EXPORT std::vector<const KYVErrorFactory*> allFactories();

}  // namespace conduit::inline support
