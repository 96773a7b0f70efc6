/*
 * Sets up the engine, a snapshot and a phone so that a test can drive a real contact assembler.
 * The usual order is storeContact, which writes records as another client and then starts the
 * phone's sync, followed by assembler, which builds the phone, its sync and the assembler on that
 * session and snapshot. A test with nothing to store calls startSync itself.
 */
#pragma once

#include <memory>

#include "backend/synchro/context/SyncContext.h"
#include "backend/synchro/records/GenericAssembler.h"
#include "backend/synchro/records/tests/ContactHelper.h"
#include "backend/synchro/records/tests/PhoneFixture.h"

namespace conduit::records::testing {

// The sync as the record model sees it: the phone's session and the engine's records under the phone's names.
class TestSync : public context::SyncContext {
 public:
  // Session and phone are held by reference and must outlive this object; the snapshot is shared.
  TestSync(TavoxSession& session, std::shared_ptr<TavoxRecordSnapshot> snapshot, context::PhoneDescription& phone)
      : _session(session), _snapshot(std::move(snapshot)), _phone(phone) {}

  TavoxSession& currentSession() override { return _session; }
  std::shared_ptr<TavoxRecordSnapshot> recordSnapShot() override { return _snapshot; }
  context::PhoneDescription& phone() override { return _phone; }
  // Answers an empty list whatever it is asked, so no client identifier is translated here.
  Names globalIDForClientIDList(const Names&) override { return {}; }
  void setProperty(const Value& value, std::string_view key) override { _properties.set(key, value); }
  Value propertyForKey(std::string_view key) const override { return _properties[key]; }

 private:
  TavoxSession& _session;
  std::shared_ptr<TavoxRecordSnapshot> _snapshot;
  context::PhoneDescription& _phone;
  Dictionary _properties;
};

// A contact with its numbers in the engine, put there by another client, and the phone's sync of contacts.
class AssemblerFixture : public PhoneFixture {
 public:
  static inline const Names Entities = {"Contact", "PhoneNumber", "EmailAddress"};

  // Stores the records as the computer's; answers the contact's identifier in the phone's names.
  std::string storeContact(const Dictionary& contact, const Records& subRecords) {
    Error error;
    corlane::CorlaneClient* computer = engine->registerClient("computer", "Computer", held, error);
    // A local session of the other client, which hides the fixture's member of the same name; the
    // member is set only in startSync.
    auto session = computer->beginSession(Entities);
    Dictionary linked = contact;
    linked.set("entity", "Contact");
    Names numbers;
    for (const auto& entry : subRecords) numbers.push_back(entry.first);
    // The link is written from both ends: the contact lists its numbers' identifiers, and each
    // number names "contact" below.
    linked.set("phoneNumbers", numbers);
    session->pushChangesFromRecord(linked, "contact");
    for (const auto& [identifier, record] : subRecords) {
      Dictionary sub = record;
      sub.set("entity", "PhoneNumber");
      sub.set("contact", Names{"contact"});
      session->pushChangesFromRecord(sub, identifier);
    }
    // The other client commits and finishes before startSync opens the phone's session and takes
    // the snapshot that should show these records.
    session->clientCommittedAcceptedChanges();
    session->finishSyncing();
    return startSync();
  }

  std::string startSync() {
    session = client->beginSession(Entities);
    snapshot = engine->snapshotOfRecordsInTruthWithEntityNames(Entities, *client);
    const Records contacts = snapshot->recordsWithMatchingAttributes({{"entity", "Contact"}});
    // The first contact of the snapshot, or an empty text when there is none.
    return contacts.empty() ? std::string() : contacts.begin()->first;
  }

  // Needs a started sync, since it dereferences the session. A second call replaces the assembler,
  // which ends the reference answered before.
  GenericAssembler& assembler(const Dictionary& description) {
    phone = phoneWith(description);
    sync = std::make_unique<TestSync>(*session, snapshot, *phone);
    phone->setManager(sync.get());
    made = std::make_unique<GenericAssembler>(*phone, "Contact", helper);
    made->setSnapShotForPullPhase(snapshot);
    return *made;
  }

  // The order of these members matters: they are destroyed from last to first, so the assembler
  // goes before the sync, and the sync before the phone and session it refers to.
  std::unique_ptr<TavoxSession> session;
  std::shared_ptr<TavoxRecordSnapshot> snapshot;
  std::unique_ptr<context::PhoneDescription> phone;
  std::unique_ptr<TestSync> sync;
  std::shared_ptr<ContactHelper> helper = KYVSyncDataClassHelper::create<ContactHelper>({});
  std::unique_ptr<GenericAssembler> made;
};

}  // namespace conduit::records::testing
