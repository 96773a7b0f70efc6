/*
 * Stores a description, a version and the held properties in the client, then builds the phone
 * description from that client, so that tests go through the archived form and not an object made
 * by hand.
 */
#pragma once

#include <memory>

#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/context/tests/EngineFixture.h"

namespace conduit::records::testing {

// A phone whose description and held properties are the test's, read back from its client as a sync would.
class PhoneFixture : public context::testing::EngineFixture {
 public:
  explicit PhoneFixture(const Dictionary& entities = contactEntities()) : EngineFixture(entities), held(entities) {}

  static Dictionary contactEntities() {
    return {{"Contact", Names{"entity", "firstName", "lastName", "companyName", "phoneNumbers", "emailAddresses"}},
            {"PhoneNumber", Names{"entity", "type", "value", "contact"}},
            {"EmailAddress", Names{"entity", "type", "value", "contact"}}};
  }

  std::unique_ptr<context::PhoneDescription> phoneWith(const Dictionary& description, int version = 2) {
    client->setObject(description, context::ArchivedDescriptionKey);
    client->setObject(version, context::ArchivedVersionKey);
    client->setObject(held, context::ArchivedEntitiesKey);
    return context::PhoneDescription::withClient(*client);
  }

  // Starts as the entities given to the constructor. `phoneWith` stores it as it stands at the
  // call, so a test that changes it must do so first.
  Dictionary held;
};

}  // namespace conduit::records::testing
