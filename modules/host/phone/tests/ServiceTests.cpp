#include "api/TavoxClient.h"
#include "host/phone/PhoneService.h"
#include "kit/Fixtures.h"

namespace conduit::phone {
namespace {

namespace fs = std::filesystem;

// The service only hands its client on.
class NoClient : public TavoxClient {
 public:
  TavoxManager& manager() const override { throw std::logic_error("no engine here"); }
  std::string clientIdentifier() const override { return "phone"; }
  std::string displayName() const override { return "phone"; }
  Names supportedEntityNames() const override { return {}; }
  Names enabledEntityNames() const override { return {}; }
  void setEnabled(bool, const Names&) override {}
  void setShouldReplaceClientRecords(bool, const Names&) override {}
  Value objectForKey(std::string_view) const override { return {}; }
  void setObject(const Value&, std::string_view) override {}
};

class HostService : public conduit::HostService {
 public:
  Value objectForKey(std::string_view key) const override { return key == "Own" ? Value("mine") : Value(); }
};

TEST(Services, DeviceFindsTheSyncAndPersistenceServicesAndKeepsInformation) {
  kit::TemporaryFolder home;
  PhoneDefinition phone{"../uid", 2, {{"SyncDataClasses", Dictionary{{"Contacts", Dictionary{}}}}}, {}};
  NoClient client;
  const fs::path folder = persistenceFolder(home.path(), phone);
  EXPECT_EQ(folder, home / "phones" / "%2E.%2Fuid");
  {
    PhoneService service(phone, client, folder);
    KYVDeviceObject& device = service.device();
    EXPECT_EQ(device.deviceUID(), "../uid");
    EXPECT_EQ(device.serviceWithName(SyncServiceName), &service);
    EXPECT_FALSE(device.resourcePathForFileWithName("../escape", SyncServiceName));
    device.setInformation(Value(7), "runs");
    kit::writeText(folder / "Contacts.db", "store");
    auto* persistence = dynamic_cast<PersistenceService*>(device.serviceWithName(PersistenceServiceName));
    ASSERT_NE(persistence, nullptr);
    persistence->cleanupDomain("DeviceSyncDB");
    EXPECT_FALSE(fs::exists(folder / "Contacts.db"));
  }
  PhoneService again(phone, client, folder);
  EXPECT_EQ(again.device().informationForKey("runs"), Value(7)) << "kept for a later run";
}

TEST(Services, ConfigurationWinsOverWhatTheServiceAnswers) {
  kit::TemporaryFolder folder;
  HostActiveObject registry(folder.path());
  HostService parser;
  registry.registerService("com.example.parser", parser, {{"ParserType", "vCard"}});
  EXPECT_EQ(registry.stringForKey("ParserType", "com.example.parser"), "vCard");
  EXPECT_EQ(registry.objectForKey("Own", "com.example.parser"), Value("mine"));
  EXPECT_EQ(registry.allPropertiesForServiceWithName("com.example.parser"), (Dictionary{{"ParserType", "vCard"}}));
  EXPECT_FALSE(registry.serviceWithName("com.example.none"));
}

}  // namespace
}  // namespace conduit::phone
