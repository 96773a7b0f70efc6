/*
 * Checks how a parser service turns its configured type into a parser, and which properties that
 * parser is built with. The fixture adds its own factories to the shared PhoneClasses under the
 * two dialect names, so a made parser carries back the dialect and the context it was given. The
 * parser() helper runs one full round for each configuration: register the service, ask for a
 * parser, unregister. The tests then look only at the two fields of the result, or at its absence.
 */
#include <gtest/gtest.h>

#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/engine/KYVSyncParserService.h"
#include "backend/synchro/engine/PhoneClasses.h"
#include "host/phone/Registry.h"
#include "kit/Fixtures.h"

namespace conduit::engine::testing {
namespace {

// Keeps the context a parser was made with, and the dialect it was made for.
class DialectParser : public PhoneObjectParser {
 public:
  DialectParser(std::string dialect, Dictionary context) : dialect(std::move(dialect)), context(std::move(context)) {}
  std::optional<Dictionary> parseData(ByteView) override { return std::nullopt; }
  std::optional<Bytes> dumpDataFromObject(const Dictionary&) override { return std::nullopt; }
  Value getCapabilities() override { return {}; }
  Value getExtraPropertiesCapabilities() override { return {}; }
  std::string dialect;
  Dictionary context;
};

class Device : public phone::ServiceRegistry<KYVDeviceObject> {
 public:
  using ServiceRegistry::ServiceRegistry;
  std::string deviceUID() const override { return "phone"; }
};

class ParserService : public ::testing::Test {
 protected:
  ParserService() {
    // A new fixture is built for each test, so both names are added again each time. The lambda
    // copies a pointer to a string literal, which lives as long as the program, so a factory may
    // outlast the fixture that added it.
    for (const char* dialect : {"VCardParser", "VCalParser"})
      PhoneClasses::shared().addParser(dialect, [dialect](context::PhoneDescription&, const Dictionary& context) {
        return std::make_unique<DialectParser>(dialect, context);
      });
  }
  // A parser from a service configured with these properties.
  std::unique_ptr<DialectParser> parser(Dictionary configuration, const Dictionary& extra = {}) {
    Device device(folder.path());
    device.registerService("parsers", service, std::move(configuration));
    EXPECT_TRUE(service._serviceWillBeRegisteredToActiveObject(device, "parsers"));
    std::unique_ptr<PhoneObjectParser> made = service.parserForPhone(phone, extra);
    // The device is a local of this call, so the service is taken off it before it goes.
    service._serviceWillBeUnregisteredFromActiveObject(device, "parsers");
    // The cast holds because the fixture's factories make nothing but DialectParser. A null parser
    // stays null through it, which is what the cases without a dialect check.
    return std::unique_ptr<DialectParser>(static_cast<DialectParser*>(made.release()));
  }

  kit::TemporaryFolder folder;
  context::PhoneDescription phone{Dictionary{}, 2};
  KYVSyncParserService service;
};

TEST_F(ParserService, TheTypeChoosesTheDialectExactly) {
  const struct {
    const char* type;
    // Null where no parser may be made: "vcard" differs from "vCard" only in case and must not
    // match.
    const char* dialect;
  } cases[] = {{"vCard", "VCardParser"}, {"vCal", "VCalParser"}, {"vcard", nullptr}, {"", nullptr}};
  for (const auto& [type, dialect] : cases) {
    const std::unique_ptr<DialectParser> made = parser({{ParserTypeKey, type}});
    if (!dialect) {
      EXPECT_FALSE(made) << type;
    } else {
      ASSERT_TRUE(made) << type;
      EXPECT_EQ(made->dialect, dialect);
    }
  }
}

TEST_F(ParserService, ExtraPropertiesWinOverConfiguredOnes) {
  // Charset comes from both sides and the extra UTF-8 replaces the configured ISO-8859-1; Fold is
  // only configured and must survive the merge.
  const std::unique_ptr<DialectParser> made =
      parser({{ParserTypeKey, "vCard"}, {"Charset", "ISO-8859-1"}, {"Fold", true}}, {{"Charset", "UTF-8"}});
  ASSERT_TRUE(made);
  EXPECT_EQ(made->context["Charset"], Value("UTF-8"));
  EXPECT_EQ(made->context["Fold"], Value(true));
}

}  // namespace
}  // namespace conduit::engine::testing
