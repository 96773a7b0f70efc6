#include "backend/support/ErrorFactory.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "backend/support/ErrorDomains.h"
#include "backend/support/SyncErrors.h"

namespace conduit::inline support {
namespace {

// Every well-known factory, in the order in which they come into being.
std::vector<const KYVErrorFactory*> wellKnownErrorFactories() {
  return {&KYVChannelErrorFactory::defaultFactory(), &KYVAgentErrorFactory::defaultFactory(),
          &KYVServiceErrorFactory::defaultFactory(), &KYVATErrorFactory::defaultFactory(),
          &KYVSyncErrorFactory::defaultFactory(),    &KYVFileManagerErrorFactory::defaultFactory(),
          &KYVMiscErrorFactory::defaultFactory()};
}

class Registry {
 public:
  // A static built by its constructor: no thread sees the registry before every well-known factory is in it.
  static Registry& shared() {
    static Registry registry;
    return registry;
  }

  const KYVErrorFactory* find(std::string_view domain) const {
    const std::shared_lock lock(_mutex);
    const auto found = _factories.find(domain);
    return found == _factories.end() ? nullptr : found->second;
  }

  void set(const KYVErrorFactory* factory, std::string_view domain) {
    const std::unique_lock lock(_mutex);
    if (factory) {
      _factories.insert_or_assign(std::string(domain), factory);
    } else if (const auto found = _factories.find(domain); found != _factories.end()) {
      _factories.erase(found);
    }
  }

  std::vector<const KYVErrorFactory*> all() const {
    const std::shared_lock lock(_mutex);
    std::vector<const KYVErrorFactory*> factories;
    for (const auto& entry : _factories) factories.push_back(entry.second);
    return factories;
  }

 private:
  Registry() {
    for (const KYVErrorFactory* factory : wellKnownErrorFactories()) {
      for (const std::string& domain : factory->domains()) _factories.insert_or_assign(domain, factory);
    }
  }

  mutable std::shared_mutex _mutex;
  NameMap<const KYVErrorFactory*> _factories;
};

Value textOrDash(const std::optional<std::string>& text) { return text ? Value(*text) : Value("-"); }

}  // namespace

std::span<const int> KYVErrorFactory::registeredCodes(std::string_view domain) const {
  const std::vector<int>* codes = lookUp(_registeredDomainCodes, domain);
  return codes ? std::span<const int>(*codes) : std::span<const int>();
}

void KYVErrorFactory::registerErrorCodes(std::span<const int> codes, std::string_view domain) {
  if (!contains(_domains, domain)) _domains.emplace_back(domain);
  _registeredDomainCodes.insert_or_assign(std::string(domain), std::vector<int>(codes.begin(), codes.end()));
}

Array KYVErrorFactory::allErrorsDomainsAndCodesForTesting() const {
  Array listing;
  for (const auto& [domain, codes] : _registeredDomainCodes) {
    for (const int code : codes) {
      const Error error = support::kyvErrorWithDomain(domain, code);
      listing.emplace_back(Dictionary{{"domain", domain},
                                      {"code", code},
                                      {"technicalDescription", textOrDash(technicalDescription(error))},
                                      {"errorDescription", textOrDash(errorDescription(error))},
                                      {"shortFailureDescription", textOrDash(shortFailureDescription(error))},
                                      {"failureDescription", textOrDash(failureDescription(error))},
                                      {"recoverySuggestion", textOrDash(recoverySuggestion(error))}});
    }
  }
  return listing;
}

ErrorTexts textsForCode(std::span<const ErrorCodeTexts> table, int code) {
  const auto row = std::ranges::find(table, code, &ErrorCodeTexts::code);
  if (row == table.end()) return {};
  const auto localized = [](const char* english) {
    return english ? std::optional<ErrorText>(localizedErrorText(english)) : std::nullopt;
  };
  return {.errorDescription = localized(row->errorDescription),
          .shortFailureDescription = localized(row->shortFailureDescription),
          .failureDescription = localized(row->failureDescription),
          .recoverySuggestion = localized(row->recoverySuggestion),
          .technicalDescription = localized(row->technicalDescription)};
}

void registerErrorFactory(const KYVErrorFactory* factory, std::string_view domain) {
  Registry::shared().set(factory, domain);
}

const KYVErrorFactory* factoryForDomain(std::string_view domain) { return Registry::shared().find(domain); }

std::vector<const KYVErrorFactory*> allFactories() { return Registry::shared().all(); }

}  // namespace conduit::inline support
