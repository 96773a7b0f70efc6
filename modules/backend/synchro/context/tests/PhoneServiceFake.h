/*
 * Plays the host's service and the device in one object, with a nested persistence service, so
 * that a PhoneDescription can be made without a host. device() answers the object itself, and
 * serviceWithName leads from there to the persistence member. Tests steer it through the
 * constructor and enginePlist, and read back what was asked of it from persistence.cleaned.
 */
#pragma once

#include <optional>
#include <string>

#include "api/SyncConduitManagerDelegateProtocol.h"

namespace conduit::context::testing {

// The host's service for one phone and its device, holding only what a test gives them.
class PhoneServiceFake : public SyncConduitManagerDelegateProtocol, public KYVDeviceObject {
 public:
  // Holds no values and saves nothing; it only notes which domains were to be cleaned.
  class Persistence : public HostService, public PersistenceService {
   public:
    Value objectForKey(std::string_view) const override { return {}; }
    void cleanupDomain(std::string_view domain) override { cleaned.emplace_back(domain); }
    void save() override {}
    // In the order of the calls, with repeated domains kept.
    Names cleaned;
  };

  // The client is kept by reference and must outlive the fake.
  PhoneServiceFake(TavoxClient& client, std::optional<Dictionary> description, int version)
      : _client(client), _description(std::move(description)), _version(version) {}

  // Absent until a test sets it, and may be changed between two calls.
  std::optional<Dictionary> enginePlist;
  Persistence persistence;

  // The service.
  std::optional<Dictionary> vantrelDescriptionWithVersion(int& version) override {
    // Written even when there is no description to return.
    version = _version;
    return _description;
  }
  std::optional<Dictionary> syncEnginePlist() override { return enginePlist; }
  TavoxClient& syncClient() override { return _client; }
  KYVDeviceObject& device() override { return *this; }
  // Never created on disk; tests only compare paths built from it.
  std::filesystem::path pathForSyncPersistence() override { return "/phones/ann"; }
  std::unique_ptr<PhoneObjectParser> parserWithName(std::string_view, const Dictionary&, PhoneDescription&) override {
    return nullptr;
  }

  // The device.
  std::string deviceUID() const override { return "ann-phone"; }
  HostService* serviceWithName(std::string_view name) const override {
    // The function is const but has to hand out a service that can be changed, since cleanupDomain
    // appends to cleaned. The cast is valid as long as the fake itself is not a const object. Any
    // other service name answers null.
    return name == PersistenceServiceName ? const_cast<Persistence*>(&persistence) : nullptr;
  }
  // From here on the device answers with empty values or false and ignores what it is told;
  // observers are not kept, so they are never notified.
  Value objectForKey(std::string_view, std::string_view) const override { return {}; }
  std::optional<std::string> stringForKey(std::string_view, std::string_view) const override { return {}; }
  bool boolForKey(std::string_view, std::string_view) const override { return false; }
  std::optional<Dictionary> allPropertiesForServiceWithName(std::string_view) const override { return {}; }
  std::optional<std::string> resourcePathForFileWithName(std::string_view, std::string_view) const override {
    return {};
  }
  std::optional<std::string> resourcePathForKey(std::string_view, std::string_view) const override { return {}; }
  Value informationForKey(std::string_view) const override { return {}; }
  void setInformation(const Value&, std::string_view) override {}
  bool savingIsForced() const override { return false; }
  void scheduleServiceSave(std::string_view) override {}
  void unscheduleServiceSave(std::string_view) override {}
  void addObserver(KYVServiceObserver&, std::string_view, std::string_view, unsigned, void*) override {}
  void removeObserver(KYVServiceObserver&, std::string_view, std::string_view) override {}
  void serviceWillChange(std::string_view) override {}
  void serviceDidChange(std::string_view) override {}
  void serviceWillChangeValueForKey(std::string_view, std::string_view) override {}
  void serviceDidChangeValueForKey(std::string_view, std::string_view) override {}

 private:
  TavoxClient& _client;
  std::optional<Dictionary> _description;
  int _version;
};

}  // namespace conduit::context::testing
