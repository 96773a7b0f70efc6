/*
 * Lets a test drive the calendar code through plain public fields: it sets the answers beforehand,
 * runs the code and then reads what was recorded. Calls that a fake has no use for do nothing or
 * return an empty value. TestTransformer ties the pieces together, returning its own fields
 * wherever the real transformer would ask for its surroundings.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/KYVLocalCopyDatastore.h"
#include "api/Schema.h"
#include "api/TavoxRecordSnapshot.h"
#include "api/TavoxSession.h"
#include "backend/synchro/dataclasses/calendars/CalendarParserQueries.h"
#include "backend/synchro/dataclasses/calendars/KYVSyncEventTransformer.h"
#include "backend/synchro/records/formatting/FormattingMethods.h"
#include "kit/Fixtures.h"
#include "kit/MapSnapshot.h"

// Stand-ins for what the calendar transformer and list ask of a sync: a snapshot over a map of records, a session
// that records what it is told, the host's copy of its calendars, a parser's answers and a transformer that reaches
// them without a manager.
namespace conduit::dataclasses::testing {

using kit::MapSnapshot;

// Records resets, pushed records and accepted identifiers in the order of the calls. Refusals,
// deletions, lost records and client info leave no trace, so a test cannot check them here.
class RecordingSession : public TavoxSession {
 public:
  // Pushing and pulling are allowed for every entity; only the questions about all records follow
  // the flags below.
  bool shouldPushChangesForEntityName(std::string_view) override { return true; }
  bool shouldPullChangesForEntityName(std::string_view) override { return true; }
  bool shouldPushAllRecordsForEntityName(std::string_view) override { return pushAll; }
  bool shouldReplaceAllRecordsOnClientForEntityName(std::string_view) override { return replaceAll; }
  void clientWantsToPushAllRecordsForEntityNames(const Names&) override {}
  void clientDidResetEntityNames(const Names& entities) override { resets.push_back(entities); }
  // The last argument, a list of names, is not kept: a test sees the record and its identifier
  // only.
  void pushChangesFromRecord(const Dictionary& record, std::string_view identifier, const Names&) override {
    pushed.emplace_back(std::string(identifier), record);
  }
  void deleteRecordWithIdentifier(std::string_view) override {}
  void prepareToPullChangesInBackgroundForEntityNames(const Names&, MingleCallback) override {}
  std::unique_ptr<TavoxChangeEnumerator> changeEnumeratorForEntityNames(const Names&) override {
    // Hands out its changes one by one and then an empty optional, again and again if asked
    // further.
    struct Enumerator : TavoxChangeEnumerator {
      std::vector<TavoxChange> changes;
      std::size_t next = 0;
      std::optional<TavoxChange> nextChange() override {
        return next < changes.size() ? std::optional(changes[next++]) : std::nullopt;
      }
    };
    auto enumerator = std::make_unique<Enumerator>();
    // The enumerator gets its own copy, so each new one starts from the first change, and editing
    // the session's list later does not disturb one in use.
    enumerator->changes = changes;
    return enumerator;
  }
  // Returns the shared snapshot itself, not a copy, so records put into it later are seen by those
  // who hold it.
  std::shared_ptr<TavoxRecordSnapshot> snapshotOfRecordsInTruth() override { return snapshot; }
  void clientAcceptedChangesForRecordWithIdentifier(std::string_view identifier, const Dictionary*,
                                                    std::optional<std::string_view>) override {
    // Notes the identifier alone; the formatted record and the new identifier that may come with
    // it are dropped.
    accepted.emplace_back(identifier);
  }
  void clientRefusedChangesForRecordWithIdentifier(std::string_view) override {}
  void clientLostRecordWithIdentifier(std::string_view, bool) override {}
  void clientChangedRecordIdentifiers(const NameMap<std::string>&) override {}
  Value clientInfoForRecordWithIdentifier(std::string_view) override { return {}; }
  void setClientInfo(const Value&, std::string_view) override {}
  void clientCommittedAcceptedChanges() override {}
  void finishSyncing() override {}
  void cancelSyncing() override {}
  bool isCancelled() const override { return false; }

  bool pushAll = false;
  bool replaceAll = false;
  std::vector<TavoxChange> changes;
  // Starts as an empty snapshot rather than null, so code that looks up a record works without
  // preparation.
  std::shared_ptr<TavoxRecordSnapshot> snapshot = std::make_shared<MapSnapshot>();
  std::vector<Names> resets;
  std::vector<std::pair<std::string, Dictionary>> pushed;
  Names accepted;
};

// Serves calendars from a map, whatever record type is asked for.
class MapLocalCopy : public KYVLocalCopyDatastore {
 public:
  // Counts instead of locking: after balanced calls locks is 0 again, and a value above 0 shows a
  // lock still held. Reads do not check it.
  void lock() override { ++locks; }
  void unlock() override { --locks; }
  Names allKeysForRecordType(std::string_view) override { return keysOf(calendars); }
  std::optional<Dictionary> objectForKey(std::string_view key) override {
    const auto found = calendars.find(key);
    return found == calendars.end() ? std::nullopt : std::optional(found->second);
  }

  NameMap<Dictionary> calendars;
  int locks = 0;
};

// Answers only the questions about rules and all-day events; parsing and dumping give nothing.
class RuleParser : public PhoneObjectParser, public VCalParserExternal {
 public:
  std::optional<Dictionary> parseData(ByteView) override { return std::nullopt; }
  std::optional<Bytes> dumpDataFromObject(const Dictionary&) override { return std::nullopt; }
  Value getCapabilities() override { return {}; }
  Value getExtraPropertiesCapabilities() override { return {}; }
  bool deviceHandleRule(const Dictionary&, const Dictionary&, const Value&, const Dictionary&) const override {
    // Counts each question, so a test can also tell that the parser was not asked at all. The
    // counter is mutable because the method is const.
    ++asked;
    return keepsRules;
  }
  bool supportsADE() const override { return keepsAllDay; }

  bool keepsRules = true;
  bool keepsAllDay = true;
  mutable int asked = 0;
};

// An empty nextZone, the default, stands for no next time zone.
class Owner : public EventTransformerOwner {
 public:
  bool shouldSyncAlarm() const override { return syncAlarm; }
  std::optional<TimeZone> _nextTimeZone() const override { return nextZone; }

  bool syncAlarm = true;
  std::optional<TimeZone> nextZone;
};

// A transformer whose sync is made of the stand-ins above, with the formatting methods of a phone in `phoneZone`.
class TestTransformer : public KYVSyncEventTransformer {
 public:
  // The options go in through create, as for a real transformer; zone and snapshot are set
  // afterwards, and the formatting methods are built from the same two. A test that later replaces
  // either field changes what the overrides below return, but must hand the new one to the
  // formatting methods itself.
  static std::shared_ptr<TestTransformer> make(const Dictionary& options, std::string_view phoneZone = "GMT",
                                               Records snapshot = {}) {
    auto transformer = create<TestTransformer>(options);
    transformer->zone = kit::zone(phoneZone);
    transformer->snapshot = std::make_shared<MapSnapshot>(std::move(snapshot));
    auto methods = std::make_shared<records::FormattingMethods>(transformer->zone);
    methods->_setSnapShot(transformer->snapshot);
    transformer->setFormattingMethods(methods);
    return transformer;
  }

  TimeZone zone;
  std::shared_ptr<MapSnapshot> snapshot;
  // These three pointers are not owned: the test keeps the objects alive as long as the
  // transformer uses them. Left null, they make the matching override return null.
  PhoneObjectParser* parser = nullptr;
  KYVSyncCalendarList* list = nullptr;
  Owner* sync = nullptr;

 protected:
  KYVSyncCalendarList* calendarList() const override { return list; }
  PhoneObjectParser* phoneParser() const override { return parser; }
  std::shared_ptr<TavoxRecordSnapshot> recordSnapShot() const override { return snapshot; }
  EventTransformerOwner* owner() const override { return sync; }
  TimeZone phoneTimeZone() const override { return zone; }
};

}  // namespace conduit::dataclasses::testing
