#include "host/cli/SyncCommand.h"

#include <unistd.h>

#include <ostream>

#include "api/Schema.h"
#include "backend/synchro/dataclasses/DataClasses.h"
#include "backend/synchro/engine/EngineClasses.h"
#include "backend/synchro/engine/KYVSyncFormatter.h"
#include "backend/synchro/engine/PhoneClasses.h"
#include "backend/synchro/engine/SyncConduitManager.h"
#include "backend/synchro/engine/SyncNotification.h"
#include "backend/synchro/records/KYVSyncDataClassHelper.h"
#include "backend/synchro/records/filters/CalendarFilters.h"
#include "backend/synchro/records/filters/RecordFilterClasses.h"
#include "host/cli/Commands.h"
#include "host/cli/Interrupts.h"
#include "host/cli/PhoneSettings.h"
#include "host/cli/SyncOutcome.h"
#include "host/corlane/Corlane.h"
#include "host/corlane/LocalCopy.h"
#include "host/phone/FolderTransport.h"
#include "host/phone/PhonePlist.h"
#include "host/phone/PhoneService.h"
#include "platform/Exception.h"

namespace conduit::cli {
namespace {

namespace fs = std::filesystem;

// Keeps the objects of the phone that could not be read, by their path in the phone folder.
class UnreadableObjects : public KYVSyncHistoryLogger {
 public:
  bool readsParsedRecords() const override { return false; }
  void parseForDeviceDataClass(std::string_view, std::string_view key, const Value&, const Dictionary* parsed,
                               PhoneObjectParser*) override {
    if (parsed) return;
    std::string path(key);
    if (const std::size_t colon = path.find(':'); colon != path.npos) path[colon] = '/';
    paths.insert(std::move(path));
  }
  bool wantsAnsweredRecords() const override { return false; }
  NameSet paths;
};

void showProgress(std::string_view name, const Dictionary& infos, std::ostream& err) {
  if (name != engine::TavoxClientSyncNotification) return;
  const std::string& phase = infos[engine::TavoxClientCurrentPhase].textValue();
  if (phase == engine::KYVSyncStatusLogKey) return;
  const std::string shortPhase =
      phase.starts_with("TavoxClient") && phase.ends_with("Phase") ? phase.substr(11, phase.size() - 16) : phase;
  const Value& percent = infos[engine::TavoxClientPercentProgressionPhase];
  err << "\r\033[K" << shortPhase;
  if (percent.isPresent()) err << " " << static_cast<int>(percent.realValue()) << "%";
  err.flush();
}

// The conduit's classes, entered once for all syncs of the process.
void enterClasses() {
  static const bool entered = [] {
    dataclasses::enterDataClasses(engine::PhoneClasses::shared());
    engine::enterCodecParsers();
    return true;
  }();
  (void)entered;
}

// What the engine needs of the conduit while it mingles: the phone's formatter and the record filters.
void installInEngine(corlane::CorlaneManager& engine, corlane::CorlaneClient& client, engine::JxPhone& phone) {
  for (const records::RecordFilterClass& filterClass : records::recordFilterClasses())
    engine.setFilterDecoder(filterClass.name, filterClass.fromValue);
  client.setFormatterFactory([](TavoxClient& formatted, std::shared_ptr<TavoxRecordSnapshot> snapshot) {
    return engine::KYVSyncFormatter::create(formatted, std::move(snapshot));
  });
  std::vector<std::shared_ptr<TavoxFiltering>> filters{std::make_shared<records::KYVSyncFilterBrokenEvent>()};
  for (const std::string& deviceDataClass : phone.deviceDataClasses())
    if (auto helper = phone.dataClassHelperForDataClassName(deviceDataClass))
      for (auto& filter : helper->extraFiltersForClientIdentifier(client.clientIdentifier()))
        filters.push_back(std::move(filter));
  client.setFilters(filters);
}

// The engine raises where its interface has no error to return: a write that failed, a file that cannot be read.
bool isEngineFailure(const Exception& exception) {
  return exception.name() == corlane::CorlaneStoreException ||
         exception.name() == corlane::CorlaneDamagedStoreException;
}

// What a sync stands on, opened in this order; the first that cannot be opened ends the command.
struct Ground {
  phone::PhoneDefinition definition;
  HomeLock lock;
  fs::path persistence;
  Dictionary settings;
  // Before the engine, which tells it of every write until it closes; held apart, so that its place never moves.
  std::unique_ptr<ComputerChanges> computerChanges;
  std::unique_ptr<corlane::CorlaneManager> engine;
  corlane::CorlaneClient* client = nullptr;
};

void addWarning(Outcome& outcome, const std::string& line) {
  outcome.warnings = outcome.warnings ? *outcome.warnings + "\n" + line : line;
}

// Says why the command ends with `why`, and what to do about it when that is known.
std::nullopt_t refuse(std::ostream& err, int& status, int why, const std::string& line, const Error& cause = {}) {
  err << line << "\n";
  if (const std::optional<std::string> remedy = cause ? remedyOf(cause) : std::nullopt) err << "  " << *remedy << "\n";
  status = why;
  return std::nullopt;
}

// Nothing, with the exit status, when the phone, the home, the settings or the engine cannot be had.
std::optional<Ground> prepare(const fs::path& home, const SyncRequest& request, std::ostream& err, int& status) {
  Error error;
  std::optional<phone::PhoneDefinition> definition = phone::readPhoneDefinition(request.phone, error);
  if (!definition) return refuse(err, status, BadInput, "conduit sync: " + error.localizedDescription());
  if (const Error linked = phone::FolderTransport::linkInPlaceOfFolder(request.phone, *definition))
    return refuse(err, status, BadInput, "conduit sync: " + linked.localizedDescription() + "; nothing was changed");
  std::optional<HomeLock> lock = HomeLock::acquire(home, error);
  if (!lock) return refuse(err, status, Failed, "conduit: " + error.localizedDescription(), error);
  fs::path persistence = phone::persistenceFolder(home, *definition);
  std::string problem;
  std::optional<Dictionary> settings = storedSettings(persistence / SettingsFile, request.settings, problem);
  if (!settings) return refuse(err, status, BadInput, "conduit sync: " + problem + "; nothing was changed");
  auto computerChanges = std::make_unique<ComputerChanges>();
  std::unique_ptr<corlane::CorlaneManager> engine = corlane::CorlaneManager::open(engineFile(home), error);
  if (!engine) return refuse(err, status, Failed, "conduit: " + error.localizedDescription(), error);
  engine->storage().setWriteObserver(
      [changes = computerChanges.get()](const corlane::Changes& written) { changes->add(written); });
  enterClasses();
  corlane::CorlaneClient* client = engine->registerClient(definition->deviceUID, request.phone.filename().string(),
                                                          phone::completedEntities(definition->entities), error);
  if (!client)  // Registering only writes: a failure is the engine's file, never the phone's description.
    return refuse(err, status, Failed, "conduit: " + engineFile(home).string() + ": " + error.localizedDescription(),
                  error);
  return Ground{std::move(*definition),
                std::move(*lock),
                std::move(persistence),
                std::move(*settings),
                std::move(computerChanges),
                std::move(engine),
                client};
}

// One sync of the phone folder over the ground prepared for it, from the phone's transport to the report.
class PhoneSync {
 public:
  PhoneSync(const fs::path& home, Ground& ground, const SyncRequest& request, std::ostream& err)
      : _home(home),
        _ground(ground),
        _request(request),
        _err(err),
        _service(ground.definition, *ground.client, ground.persistence),
        _transport(request.phone, ground.definition),
        _onTerminal(isatty(STDERR_FILENO) && !request.json),
        _wrapper(request.wrapTransport ? request.wrapTransport(_transport) : nullptr),
        _link(_wrapper ? *_wrapper : _transport) {
    if (_onTerminal)
      _transport.setNotificationObserver(
          [&err](std::string_view name, const Dictionary& infos) { showProgress(name, infos, err); });
  }

  // The exit status.
  int run(std::ostream& out) {
    if (const int status = drive(); status != Done) return status;
    if (_onTerminal) _err << "\r\033[K";
    Outcome outcome = gather();
    if (std::optional<std::string> problem = storeSettings(_ground.persistence / SettingsFile, _driver->syncSettings()))
      addWarning(outcome, *problem);
    report(outcome, _request.json, out, _err);
    if (outcome.error) return Failed;
    return outcome.warnings || !outcome.unreadable.empty() ? DoneWithWarnings : Done;
  }

 private:
  // Done, or the exit status after saying why the sync stopped.
  int drive() {
    const fs::path phonePlist = _request.phone / "phone.plist";
    try {
      const Names entities = _ground.client->supportedEntityNames();
      _driver = engine::SyncConduitManager::create(_service, *_ground.client, _ground.settings, entities);
      if (!_driver) {
        _err << "conduit sync: " << phonePlist.string() << ": the phone has no description\n";
        return BadInput;
      }
      setUpDriver();
      std::shared_ptr<TavoxSession> session = _ground.client->beginSession(entities);
      {
        const InterruptWatch interrupts(session);
        _driver->setCurrentSession(session);
        _driver->synchronizeDevice();
      }
      _toComputer = _ground.computerChanges->counts();
    } catch (const Exception& exception) {
      if (_onTerminal) _err << "\r\033[K";
      if (isEngineFailure(exception)) {
        _err << "conduit: " << engineFile(_home).string() << ": " << exception.reason() << "\n";
        if (const std::optional<std::string> remedy = remedyOf(exception.reason())) _err << "  " << *remedy << "\n";
        return Failed;
      }
      // A description that the conduit cannot use stops everything before the phone or the computer changed.
      _err << "conduit sync: " << phonePlist.string() << ": " << exception.reason() << "\n";
      return BadInput;
    }
    return Done;
  }

  void setUpDriver() {
    _driver->setHistoryLogger(&_unreadable);
    _driver->setTransport(_link);
    // The calendar list looks there for a calendar that the settings name and the phone does not hold yet.
    _driver->setLocalCopyStore(std::make_shared<corlane::LocalCopy>(_ground.engine->storage()));
    _driver->phone().archiveInClient();
    installInEngine(*_ground.engine, *_ground.client, _driver->phone());
    if (_request.replacePhone) _driver->resetDevice(true);
    if (_request.slow) _driver->forceSlow(true);
  }

  Outcome gather() const {
    Outcome outcome;
    outcome.error = _link.error();
    if (outcome.error) {
      outcome.causes = causesOf(outcome.error, engineFile(_home));
      outcome.remedy = remedyOf(outcome.error);
    }
    outcome.warnings = _driver->localizedWarnings();
    outcome.unreadable = _unreadable.paths;
    outcome.toPhone = acceptedByPhone(_driver->statusReport());
    outcome.toComputer = _toComputer;
    if (_ground.lock.warning()) addWarning(outcome, *_ground.lock.warning());
    for (const std::string& skipped : _transport.skippedFiles())
      addWarning(outcome, "Skipped " + skipped +
                              ": a file name must be UTF-8 text without controls or backslashes; rename the file "
                              "to sync it");
    return outcome;
  }

  const fs::path& _home;
  Ground& _ground;
  const SyncRequest& _request;
  std::ostream& _err;
  phone::PhoneService _service;
  phone::FolderTransport _transport;
  const bool _onTerminal;
  const std::unique_ptr<SyncTransport> _wrapper;
  SyncTransport& _link;
  UnreadableObjects _unreadable;
  CountsByClass _toComputer;
  std::unique_ptr<engine::SyncConduitManager> _driver;
};

}  // namespace

int sync(const fs::path& home, const SyncRequest& request, std::ostream& out, std::ostream& err) {
  const InterruptsHeld interruptsHeld;
  int status = Done;
  std::optional<Ground> ground = prepare(home, request, err, status);
  if (!ground) return status;
  return PhoneSync(home, *ground, request, err).run(out);
}

}  // namespace conduit::cli
