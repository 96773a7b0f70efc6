#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/TavoxSession.h"
#include "host/corlane/Corlane.h"
#include "host/phone/PhonePlist.h"
#include "kit/Fixtures.h"
#include "platform/Error.h"

namespace conduit::engine {
class SyncConduitManager;
}

namespace conduit::phone {
class FaultyTransport;
}

// Whole syncs of a contacts phone against the stand-ins: the engine in a SQLite file, the phone as a folder of vCards.
namespace conduit::dataclasses::test {

// The properties a small phone holds: names, company, numbers, e-mails and addresses, and groups when asked.
Dictionary contactEntities(bool withGroups);
Dictionary contactsDescription(bool withGroups);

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

  // A phone whose objects are records written as property lists, with groups when asked: no vCard carries a group.
  // A contact named "Unwritable" is one that this phone's dialect cannot say.
  void useRecordPhone(bool withGroups);
  void writeRecordOnPhone(std::string_view name, const Dictionary& record);
  Dictionary recordOnPhone(std::string_view name) const;

  // The phone's contacts, file name to text.
  NameMap<std::string> phoneFiles() const;
  void writeOnPhone(std::string_view name, std::string_view vcard);
  // The engine's records of an entity, by the phone's names for them.
  Records engineRecords(std::string_view entity);
  // Changes the computer's records as the user would, outside any sync: pushed by another client.
  void editOnComputer(const Records& records, const Names& deletions = {});
  // The computer's own name for the contact with this first name, as the last edit learnt it.
  std::string computerNameOf(std::string_view firstName) const;

  // How the phone misbehaves in the next syncs.
  std::function<void(phone::FaultyTransport&)> faults;
  // What the engine's client holds, when it is not what the phone's description lists.
  std::optional<Dictionary> clientEntities;
  // What stands between the conduit and the engine's session in the next syncs, to make the engine misbehave.
  std::function<std::shared_ptr<TavoxSession>(std::shared_ptr<TavoxSession>)> wrapSession;

  // The phone's folder of the synced class, what another client of the computer holds, and the sync settings.
  std::string classFolder = "Contacts";
  Dictionary desktopEntities = contactEntities(true);
  Dictionary settings;

  kit::TemporaryFolder home;
  std::filesystem::path phoneFolder = home / "phone";
  phone::PhoneDefinition definition;
  std::unique_ptr<corlane::CorlaneManager> engine;
  corlane::CorlaneClient* client = nullptr;

 private:
  corlane::CorlaneClient* _desktop = nullptr;
  Records _desktopRecords;
};

}  // namespace conduit::dataclasses::test
