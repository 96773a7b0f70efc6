#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "host/corlane/Corlane.h"
#include "host/phone/PhonePlist.h"
#include "kit/Fixtures.h"
#include "platform/Error.h"

namespace conduit::engine {
class SyncConduitManager;
}

// Whole syncs of a contacts phone against the stand-ins: the engine in a SQLite file, the phone as a folder of vCards.
namespace conduit::dataclasses::test {

struct SyncOutcome {
  Error error;
  std::optional<std::string> warnings;
  Dictionary status;
};

class ContactSync : public ::testing::Test {
 protected:
  ContactSync();
  ~ContactSync() override;

  // One whole sync as the host runs it; `inspect` sees the driver after the run, before it goes.
  SyncOutcome sync(const std::function<void(engine::SyncConduitManager&)>& inspect = {});

  // The phone's contacts, file name to text.
  NameMap<std::string> phoneFiles() const;
  void writeOnPhone(std::string_view name, std::string_view vcard);
  // The engine's records of an entity, by the phone's names for them.
  Records engineRecords(std::string_view entity);
  // Changes the computer's records as the user would, outside any sync: pushed by another client.
  void editOnComputer(const Records& records, const Names& deletions = {});

  kit::TemporaryFolder home;
  std::filesystem::path phoneFolder = home / "phone";
  phone::PhoneDefinition definition;
  std::unique_ptr<corlane::CorlaneManager> engine;
  corlane::CorlaneClient* client = nullptr;

 private:
  corlane::CorlaneClient* _desktop = nullptr;
};

// The properties a small phone holds: names, company, numbers, e-mails and addresses, and groups when asked.
Dictionary contactEntities(bool withGroups);
Dictionary contactsDescription(bool withGroups);

}  // namespace conduit::dataclasses::test
