#pragma once

#include <memory>

#include "host/corlane/Corlane.h"
#include "kit/Fixtures.h"

namespace conduit::context::testing {

// An engine in a temporary file with one client, the phone, that holds what `entities` says.
class EngineFixture {
 public:
  explicit EngineFixture(const Dictionary& entities = defaultEntities()) {
    Error error;
    engine = corlane::CorlaneManager::open(folder / "engine.db", error);
    client = engine->registerClient("phone", "My Phone", entities, error);
  }

  static Dictionary defaultEntities() {
    return {{"Contact", Names{"entity", "firstName", "lastName", "phoneNumbers", "relatedNames"}},
            {"PhoneNumber", Names{"entity", "type", "value", "contact"}},
            {"Group", Names{"entity", "name", "members", GlobalIdentifierKey}}};
  }

  kit::TemporaryFolder folder;
  std::unique_ptr<corlane::CorlaneManager> engine;
  corlane::CorlaneClient* client = nullptr;
};

}  // namespace conduit::context::testing
