/*
 * A whole sync run is set up here without a phone or an engine. The factory entered under
 * "FakeManager" makes the managers the description names, DriverOverFakes supplies the fake device
 * manager, and the Driver fixture joins both to a fake client, transport and session. Requests
 * land in one log, so their order across classes can be checked. A test sets entities and
 * configureDevice first, because the first call of driver() builds everything from them.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "backend/synchro/context/ClientStorage.h"
#include "backend/synchro/engine/PhoneClasses.h"
#include "backend/synchro/engine/SyncConduitManager.h"
#include "backend/synchro/engine/SyncNotification.h"
#include "backend/synchro/engine/tests/FakeClient.h"
#include "backend/synchro/engine/tests/FakeDeviceManager.h"
#include "backend/synchro/engine/tests/FakeManager.h"
#include "backend/synchro/engine/tests/FakeSession.h"
#include "backend/synchro/engine/tests/FakeTransport.h"
#include "platform/Format.h"

// A session driver over fakes: two classes, Calendars and Contacts, whose managers and device manager do no record
// work and write what they are asked into one log.
namespace conduit::engine::testing {

// The factory below captures nothing and finds its log through this pointer, so it must point at a
// living list before a manager is made. Each fixture sets it to its own log.
inline Names* managerLog = nullptr;
inline const Error PhoneError("PhoneDomain", 7);

// A description of two classes, each made by the fake manager with the entities and standard class it names.
inline Dictionary twoClassDescription() {
  auto entry = [](const char* entity, const char* standard) {
    return Dictionary{
        {"DataClassManager", Dictionary{{"Name", "FakeManager"}, {"Entities", Names{entity}}, {"Standard", standard}}}};
  };
  return Dictionary{{"SyncDataClasses", Dictionary{{"Calendars", entry("Event", "Calendars")},
                                                   {"Contacts", entry("Contact", "Contacts")}}}};
}

inline void enterFakeManager() {
  PhoneClasses::shared().addManager(
      "FakeManager", [](const Dictionary& properties, std::string_view deviceDataClass, DataClassDriver&) {
        // The pointer is followed when a manager is made, not when the factory is entered. The
        // Calendars entry thus yields a manager with entity "Event" that writes into the current
        // test's log.
        return std::make_shared<FakeManager>(std::string(deviceDataClass), properties["Entities"].names(), *managerLog,
                                             properties["Standard"].textValue());
      });
}

class DriverOverFakes : public SyncConduitManager {
 public:
  DriverOverFakes(FakeClient& client, Names entities, Names& log)
      : SyncConduitManager(nullptr, std::make_unique<JxPhone>(twoClassDescription(), 1), client, {},
                           std::move(entities)),
        _log(log) {}

  // Runs once for each device manager made, so a replacement has to be in place before the driver
  // gets its transport and session.
  std::function<void(FakeDeviceManager&)> configure = [](FakeDeviceManager& device) {
    device.classes = Names{"Calendars", "Contacts"};
  };
  // Borrowed: the base class receives ownership, and this stays null until a device manager has
  // been made.
  FakeDeviceManager* device = nullptr;

 protected:
  std::unique_ptr<SyncDeviceManager> makeDeviceManager(SyncTransport&, Parsers) override {
    auto made = std::make_unique<FakeDeviceManager>(_log);
    device = made.get();
    configure(*made);
    return made;
  }

 private:
  Names& _log;
};

class Driver : public ::testing::Test {
 public:
  Driver() {
    managerLog = &log;
    enterFakeManager();
    // With the flag set the run is an ordinary one; a test that wants a first sync removes it
    // again.
    client.storage.set(context::CleanForNextSyncKey, true);
    // The engine answers at once, inside the request, so a whole run is over when
    // synchronizeDevice returns.
    session->mingle = [this](const TavoxSession::MingleCallback& callback) { callback(client, session.get()); };
    session->snapshot = std::make_shared<MapSnapshot>();
  }

  DriverOverFakes& driver() {
    if (!_driver) {
      _driver = std::make_unique<DriverOverFakes>(client, entities, log);
      _driver->configure = [this](FakeDeviceManager& device) {
        device.classes = Names{"Calendars", "Contacts"};
        // Comes after the default classes, so a test can narrow or clear them.
        if (configureDevice) configureDevice(device);
      };
      _driver->setTransport(transport);
      _driver->setCurrentSession(session);
    }
    return *_driver;
  }
  FakeManager& manager(std::string_view deviceDataClass) {
    // The cast holds because both classes are made by the fake factory; a name outside the
    // description must not be passed.
    return static_cast<FakeManager&>(*driver().managerForDeviceDataClass(deviceDataClass));
  }
  Error sync() {
    driver().synchronizeDevice();
    return transport.outcome;
  }
  Names phases() const {
    Names seen;
    for (const Dictionary& info : transport.notifications)
      seen.push_back(formatText("%@ %g", info[TavoxClientCurrentPhase].textValue(),
                                info[TavoxClientPercentProgressionPhase].realValue()));
    return seen;
  }
  bool cleanFlag() const { return client.storage[context::CleanForNextSyncKey].boolValue(); }

  Names log;
  FakeClient client;
  FakeTransport transport;
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
  Names entities{"Contact", "Event"};
  std::function<void(FakeDeviceManager&)> configureDevice;

 private:
  // Declared last so that it is destroyed first, while the client, log and session it refers to
  // still exist.
  std::unique_ptr<DriverOverFakes> _driver;
};

}  // namespace conduit::engine::testing
