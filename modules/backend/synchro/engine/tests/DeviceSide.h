/*
 * Hand-written key=value lines are turned into records and back, an engine and a phone service are
 * opened under a test's folder, and what the device side reports is kept as strings and counters a
 * test can compare. TestDriver builds the engine, the client, the service and the phone
 * description in that order, each needing the one before. RecordingManager keeps two lists apart:
 * log for what a store hands up, answers for what the phone replied to queued changes.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/Schema.h"
#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/engine/DataClassAcker.h"
#include "backend/synchro/engine/DeviceSideDriver.h"
#include "backend/synchro/engine/RecordStoreManager.h"
#include "host/corlane/Corlane.h"
#include "host/phone/PhoneService.h"
#include "kit/Fixtures.h"
#include "platform/Format.h"

// What the device side's tests share: a phone known to the engine, with its persistence folder, a driver and a
// data-class manager that write down what they are told, and a parser of a tiny line format, so that the tests can
// write phone objects by hand.
namespace conduit::engine::testing {

// "k=v" lines in key order, the entity first; an object that does not start with an entity cannot be read.
inline std::string lines(const Dictionary& record) {
  // The entity goes in front because LineParser refuses text that does not begin with "entity=";
  // the loop then skips its key so that it is not written twice. A record of entity E with a set
  // to 1 gives two lines, "entity=E" and "a=1", each ended by a newline.
  std::string text = "entity=" + entityNameOf(record) + "\n";
  for (const auto& [key, value] : record)
    if (key != TavoxRecordEntityNameKey) text += key + "=" + value.textValue() + "\n";
  return text;
}

inline Value object(std::string_view text) { return Value(Bytes(text.begin(), text.end())); }

class LineParser : public PhoneObjectParser {
 public:
  std::optional<Dictionary> parseData(ByteView bytes) override {
    const std::string text(bytes.begin(), bytes.end());
    if (!text.starts_with("entity=")) return std::nullopt;
    Dictionary record;
    std::size_t start = 0;
    while (start < text.size()) {
      // A last line without a newline makes find return npos; the min turns that into the end of
      // the text, so the line is still read. start then lands past the end and the loop stops.
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string line = text.substr(start, end - start);
      const std::size_t equals = line.find('=');
      // The first equals sign splits the line: "a=b=c" sets a to "b=c", and "a=" sets it to empty
      // text. A line without one, a blank line for example, is skipped and does not fail the
      // object. The entity line takes the same path and is stored under "entity".
      if (equals != line.npos) record.set(line.substr(0, equals), line.substr(equals + 1));
      start = end + 1;
    }
    return record;
  }
  // A record holding "unwritable" is what the phone's dialect cannot say.
  std::optional<Bytes> dumpDataFromObject(const Dictionary& record) override {
    if (record.contains("unwritable")) return std::nullopt;
    const std::string text = lines(record);
    return Bytes(text.begin(), text.end());
  }
  Value getCapabilities() override { return Dictionary{{"version", "lines 1"}}; }
  Value getExtraPropertiesCapabilities() override { return Array{Value("nickname")}; }
};

// A phone whose contacts hold a first and a last name in common with the engine; anything else is the phone's own.
inline phone::PhoneDefinition contactsPhone() {
  return {"phone-1",
          2,
          {{"SyncDataClasses", Dictionary{{"Contacts", Dictionary{{"MimeType", "text/x-lines"}}}}}},
          {{TavoxEntity_Contacts_Contact, Array{Value("firstName"), Value("lastName")}}}};
}

// Writes down the notifications and the counts; the phone's answers may reach it from another thread.
class TestDriver : public DeviceSideDriver {
 public:
  // registerPhone reads the definition before it is moved into _service, which holds because
  // members are initialized in the order they are declared. The engine's file lies beside the
  // persistence folder and not in it: "/t/phone" gives "/t/engine.db", so drivers whose folders
  // share a parent open the same file.
  explicit TestDriver(const std::filesystem::path& persistence, phone::PhoneDefinition definition = contactsPhone())
      : _engine(openEngine(persistence.parent_path() / "engine.db")),
        _client(registerPhone(*_engine, definition)),
        _service(std::move(definition), *_client, persistence),
        _phone(context::PhoneDescription::withDelegate(_service)) {}

  context::PhoneDescription& phone() override { return *_phone; }
  KYVSyncHistoryLogger* historyLogger() const override { return logger; }
  void markDirtyForNextSync() override { ++dirtyMarks; }
  void setTavoxStatus(std::string_view status) override { notes.push_back(formatText("status %@", status)); }
  void notifyUI(std::string_view phase, std::string_view dataClass, float progress, std::string_view progressType,
                bool doingReset) override {
    // Arguments P, C, 50, T and true give "P C 50 T reset"; without a reset the text ends after T.
    notes.push_back(formatText("%@ %@ %g %@%s", phase, dataClass, progress, progressType, doingReset ? " reset" : ""));
  }
  void setActivityToPushingToPhonePhase() override { notes.push_back("uploading"); }
  void phoneAcceptedAdditions(std::int32_t added, std::int32_t toAdd, std::int32_t modified, std::int32_t toModify,
                              std::int32_t deleted, std::int32_t toDelete, std::string_view standardDataClass,
                              std::string_view deviceDataClass) override {
    // Each report replaces the one before, so counts shows the last. Two of three additions, one
    // of one modification and no deletion give "2/3 1/1 0/0", then the standard class and the
    // device class.
    counts = formatText("%d/%d %d/%d %d/%d %@ %@", added, toAdd, modified, toModify, deleted, toDelete,
                        standardDataClass, deviceDataClass);
  }
  void _ping() override { ++pings; }
  // The comma expression lowers the counter and then returns zero, as no time is measured here.
  // The reading and writing variants go through this method too, so pings is back at 0 when each
  // _ping had its pong and negative when there were too many pongs.
  double _pong() override { return --pings, 0.0; }
  void _pongForReading() override { _pong(); }
  void _pongForWriting() override { _pong(); }
  void _addResetTime(double) override {}
  void _addNumRecordRead(std::int32_t count) override { read += count; }
  void _addNumRecordWritten(std::int32_t count) override { written += count; }

  KYVSyncHistoryLogger* logger = nullptr;
  Names notes;
  std::string counts;
  int dirtyMarks = 0;
  int pings = 0;
  int read = 0;
  int written = 0;

 private:
  static std::unique_ptr<corlane::CorlaneManager> openEngine(const std::filesystem::path& file) {
    Error error;
    auto engine = corlane::CorlaneManager::open(file, error);
    EXPECT_TRUE(engine) << error.description();
    return engine;
  }
  static TavoxClient* registerPhone(corlane::CorlaneManager& engine, const phone::PhoneDefinition& phone) {
    Error error;
    TavoxClient* client = engine.registerClient(phone.deviceUID, "Phone", phone.entities, error);
    EXPECT_TRUE(client) << error.description();
    return client;
  }

  // The order matters twice. Each member is built from those above it, and destruction runs the
  // other way, so the description and the service go before the engine that handed out _client.
  std::unique_ptr<corlane::CorlaneManager> _engine;
  TavoxClient* _client;
  phone::PhoneService _service;
  std::unique_ptr<context::PhoneDescription> _phone;
};

// Records pass through untouched in both directions, so what a test sees in the log or on the
// phone was not altered by a transformer.
class NoTransformer : public records::KYVSyncRecordTransformer {
 public:
  void setDataClassManager(engine::SyncDataClassManager*) override {}
  void mangleRecordBeforePushingToDevice(records::GenericDataClass&) override {}
  void unmangleRecordAfterReadingFromDevice(records::GenericDataClass&) override {}
};

// "k=v k=v" of a record's fields, its entity left out.
inline std::string fields(const Dictionary& record) {
  // The empty text doubles as the sign that no separator is due yet: a=1 and b=2 give "a=1 b=2",
  // with no space at either end. A value that is not text is shown by its description.
  std::string text;
  for (const auto& [key, value] : record)
    if (key != TavoxRecordEntityNameKey)
      text += (text.empty() ? "" : " ") + key + "=" + (value.text() ? *value.text() : value.description());
  return text;
}

// A data-class manager that writes down what its store hands it and what the phone answered to what it queued.
class RecordingManager : public RecordStoreManager, public DataClassAcker {
 public:
  bool isSlowSyncing() const override { return slowSyncing; }
  bool needsDeleteAddOnModify() const override { return deleteAndAdd; }
  std::string standardDataClassName() const override { return "Contacts"; }
  records::KYVSyncRecordTransformer& dataClassHelper() override { return _transformer; }
  std::optional<Dictionary> normalizeAssembledRecord(const Dictionary& record, std::string_view) override {
    // Handing the record back unchanged means none is dropped here, as an empty optional would be
    // the other answer.
    return record;
  }

  void deviceAddObject(std::shared_ptr<records::GenericDataClass> object) override { note("add", *object); }
  void deviceModifyObject(std::shared_ptr<records::GenericDataClass> object) override { note("modify", *object); }
  void deviceDeleteForKey(std::string_view key) override { log.push_back(formatText("delete %@", key)); }
  // Logged under another word than deviceDeleteForKey, so a test can tell a record missing from a
  // slow sync from one the phone deleted outright.
  void deviceDeleteOnSlowSyncForKey(std::string_view key) override { log.push_back(formatText("omitted %@", key)); }
  void restoreRecordForPhoneIdentifier(std::string_view key) override { log.push_back(formatText("restore %@", key)); }
  void aclViolationOnRecord(const Dictionary& record, const Dictionary& properties) override {
    log.push_back(formatText("acl %@ (%@)", fields(record), fields(properties)));
  }

  void phoneAcceptedAdditionForIdentifier(std::string_view identifier, std::string_view newIdentifier) override {
    answer(formatText("added %@ as %@", identifier, newIdentifier));
  }
  void phoneAcceptedModificationForIdentifier(std::string_view identifier) override {
    answer(formatText("modified %@", identifier));
  }
  void phoneAcceptedDeletionForIdentifier(std::string_view identifier) override {
    answer(formatText("deleted %@", identifier));
  }
  void phoneRefusedChangeForIdentifier(std::string_view identifier, const Error& reason) override {
    // The error's code is kept and its domain left out: a refusal of "7" with code 3 reads
    // "refused 7 3".
    answer(formatText("refused %@ %d", identifier, reason.code()));
  }

  // Both switches belong to the test; nothing in this class changes them.
  bool slowSyncing = false;
  bool deleteAndAdd = false;
  Names log;
  Names answers;
  // Runs parallel to answers: the entry at an index is the thread that delivered the answer at the
  // same index. It lets a test check where the phone's replies arrive.
  std::vector<std::thread::id> answerThreads;

 private:
  void note(std::string_view what, records::GenericDataClass& object) {
    // The text is made during the call, so later changes to the shared object do not alter what
    // was logged.
    log.push_back(formatText("%@ %@ %@", what, object.masterIdentifier(), fields(object.mutableDictionary())));
  }
  void answer(std::string line) {
    answers.push_back(std::move(line));
    answerThreads.push_back(std::this_thread::get_id());
  }

  NoTransformer _transformer;
};

}  // namespace conduit::engine::testing
