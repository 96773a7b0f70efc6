#include "host/cli/SyncCommand.h"

#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <ostream>
#include <thread>

#include "api/CalendarsSchema.h"
#include "api/ContactsSchema.h"
#include "api/Schema.h"
#include "backend/synchro/context/SyncSettings.h"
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
#include "host/cli/ComputerChanges.h"
#include "host/corlane/Corlane.h"
#include "host/phone/FolderTransport.h"
#include "host/phone/PhonePlist.h"
#include "host/phone/PhoneService.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/PropertyList.h"

namespace conduit::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr char SettingsFile[] = "settings.plist";
constexpr const char* StandardClasses[] = {TavoxDataClass_Contacts, TavoxDataClass_Calendars};

CountsByClass acceptedByPhone(const std::optional<Dictionary>& report) {
  CountsByClass counts;
  if (!report) return counts;
  for (const auto& [standard, entry] : *report)
    counts[standard] = {entry[engine::KYVSyncStatusAdded].intValue(), entry[engine::KYVSyncStatusModified].intValue(),
                        entry[engine::KYVSyncStatusDeleted].intValue()};
  return counts;
}

// Keeps the objects of the phone that could not be read, by their path in the phone folder.
class UnreadableObjects : public KYVSyncHistoryLogger {
 public:
  void parseForDeviceDataClass(std::string_view, std::string_view key, const Value&, const Dictionary* parsed,
                               PhoneObjectParser*) override {
    if (parsed) return;
    std::string path(key);
    if (const std::size_t colon = path.find(':'); colon != path.npos) path[colon] = '/';
    paths.insert(std::move(path));
  }
  NameSet paths;
};

// A setting from the command line: true, false, an integer, a day for the anchor date, else text.
Value settingValue(std::string_view key, std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  if (key == context::AnchorDateKey)
    if (std::optional<CalendarDate> day = CalendarDate::parse(text, "%Y-%m-%d")) return *day;
  long long number = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (status == std::errc() && end == text.data() + text.size()) return static_cast<std::int64_t>(number);
  return std::string(text);
}

std::optional<Dictionary> storedSettings(const fs::path& file, const std::vector<std::string>& changes,
                                         std::string& problem) {
  Dictionary settings;
  if (fs::exists(file)) {
    Error error;
    const Bytes bytes = readFile(file, error);
    const Value stored = error ? Value() : readPropertyList(asChars(bytes), error);
    if (error || !stored.dictionary()) {
      problem = file.string() + ": the stored settings cannot be read";
      return std::nullopt;
    }
    settings = stored.entries();
  }
  for (const std::string& change : changes) {
    const std::size_t equals = change.find('=');
    if (equals == 0 || equals == std::string::npos) {
      problem = "--set " + change + ": expected KEY=VALUE";
      return std::nullopt;
    }
    const std::string key = change.substr(0, equals);
    settings.set(key, settingValue(key, std::string_view(change).substr(equals + 1)));
  }
  return settings;
}

void storeSettings(const fs::path& file, const Dictionary& settings, std::ostream& err) {
  Error error;
  const std::string text = writePropertyList(settings, error);
  if (!error) writeFileAtomically(file, asBytes(text), error);
  if (error)
    err << "conduit sync: cannot keep the settings in " << file.string() << ": " << error.localizedDescription()
        << "\n";
}

// Holds Ctrl-C back from the start of the command, so that one pressed before the session exists is not the default
// end of the process but waits for the watch below; threads started meanwhile inherit the mask. An interrupt still
// pending when the command returns early ends the process the usual way once the mask is put back.
class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupts, &_previous);
  }
  ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &_previous, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t _previous{};
};

// Ctrl-C cancels the session; the sync then ends cleanly on its own thread. The watcher sleeps until an interrupt
// comes or the sync ends, so that ending it costs nothing.
class InterruptWatch {
 public:
  explicit InterruptWatch(std::shared_ptr<TavoxSession> session) : _session(std::move(session)) {
    sigemptyset(&_signals);
    sigaddset(&_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &_signals, &_previous);
    // Also takes an interrupt already pending, held back since the command began.
    _interrupts = signalfd(-1, &_signals, SFD_CLOEXEC);
    _stop = eventfd(0, EFD_CLOEXEC);
    if (_interrupts >= 0 && _stop >= 0) _watcher = std::thread([this] { watch(); });
  }
  ~InterruptWatch() {
    if (_watcher.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(_stop, &one, sizeof one);  // An event counter takes one more without fail.
      _watcher.join();
    }
    for (const int descriptor : {_interrupts, _stop})
      if (descriptor >= 0) ::close(descriptor);
    pthread_sigmask(SIG_SETMASK, &_previous, nullptr);
  }
  bool interrupted() const { return _interrupted; }

 private:
  void watch() {
    pollfd watched[] = {{_interrupts, POLLIN, 0}, {_stop, POLLIN, 0}};
    while (true) {
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents != 0) return;
      signalfd_siginfo received;
      if ((watched[0].revents & POLLIN) && ::read(_interrupts, &received, sizeof received) == sizeof received &&
          !_interrupted) {
        _interrupted = true;
        _session->cancelSyncing();
      }
    }
  }
  std::shared_ptr<TavoxSession> _session;
  sigset_t _signals{}, _previous{};
  int _interrupts = -1, _stop = -1;
  std::atomic<bool> _interrupted{false};
  std::thread _watcher;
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

json countsToJson(const CountsByClass& counts) {
  json classes = json::object();
  for (const char* standard : StandardClasses) {
    const auto found = counts.find(standard);
    const Counts of = found == counts.end() ? Counts{} : found->second;
    classes[standard] = {{"added", of.added}, {"modified", of.modified}, {"deleted", of.deleted}};
  }
  return classes;
}

struct Outcome {
  Error error;
  std::optional<std::string> warnings;
  NameSet unreadable;
  CountsByClass toPhone, toComputer;
};

void report(const Outcome& outcome, bool asJson, std::ostream& out, std::ostream& err) {
  if (asJson) {
    json document;
    document["error"] = outcome.error
                            ? json{{"code", outcome.error.code()}, {"text", outcome.error.localizedDescription()}}
                            : json(nullptr);
    document["warnings"] = outcome.warnings ? json(*outcome.warnings) : json(nullptr);
    document["unreadable"] = json(Names(outcome.unreadable.begin(), outcome.unreadable.end()));
    document["toPhone"] = countsToJson(outcome.toPhone);
    document["toComputer"] = countsToJson(outcome.toComputer);
    out << document.dump(1) << "\n";
    return;
  }
  if (outcome.error) err << "conduit sync: " << outcome.error.localizedDescription() << "\n";
  for (const auto& [direction, counts] :
       {std::pair{"to the phone", &outcome.toPhone}, {"to the computer", &outcome.toComputer}})
    for (const auto& [standard, of] : *counts)
      if (of.added || of.modified || of.deleted)
        out << standard << " " << direction << ": " << of.added << " added, " << of.modified << " modified, "
            << of.deleted << " deleted\n";
  if (outcome.warnings) out << "Warnings:\n" << *outcome.warnings << "\n";
  for (const std::string& path : outcome.unreadable) out << "Could not read " << path << "\n";
}

}  // namespace

int sync(const fs::path& home, const SyncRequest& request, std::ostream& out, std::ostream& err) {
  const InterruptsHeld interruptsHeld;
  Error error;
  std::optional<phone::PhoneDefinition> definition = phone::readPhoneDefinition(request.phone, error);
  if (!definition) {
    err << "conduit sync: " << error.localizedDescription() << "\n";
    return BadInput;
  }
  std::optional<HomeLock> lock = HomeLock::acquire(home, error);
  if (!lock) {
    err << "conduit: " << error.localizedDescription() << "\n";
    return Failed;
  }
  const fs::path persistence = phone::persistenceFolder(home, *definition);
  std::string problem;
  std::optional<Dictionary> settings = storedSettings(persistence / SettingsFile, request.settings, problem);
  if (!settings) {
    err << "conduit sync: " << problem << "; nothing was changed\n";
    return BadInput;
  }
  ComputerChanges computerChanges;  // Before the engine, which tells it of every write until it closes.
  std::unique_ptr<corlane::CorlaneManager> engine = corlane::CorlaneManager::open(engineFile(home), error);
  if (!engine) {
    err << "conduit: " << error.localizedDescription() << "\n";
    return Failed;
  }
  engine->storage().setWriteObserver([&](const corlane::Changes& changes) { computerChanges.add(changes); });
  enterClasses();
  corlane::CorlaneClient* client = engine->registerClient(definition->deviceUID, request.phone.filename().string(),
                                                          phone::completedEntities(definition->entities), error);
  if (!client) {
    // Registering only writes: a failure is the engine's file, never the phone's description.
    err << "conduit: " << engineFile(home).string() << ": " << error.localizedDescription() << "\n";
    return Failed;
  }

  const fs::path phonePlist = request.phone / "phone.plist";
  phone::PhoneService service(*definition, *client, persistence);
  phone::FolderTransport transport(request.phone, *definition);
  const bool onTerminal = isatty(STDERR_FILENO) && !request.json;
  if (onTerminal)
    transport.setNotificationObserver(
        [&err](std::string_view name, const Dictionary& infos) { showProgress(name, infos, err); });
  const std::unique_ptr<SyncTransport> wrapper = request.wrapTransport ? request.wrapTransport(transport) : nullptr;
  SyncTransport& link = wrapper ? *wrapper : transport;
  UnreadableObjects unreadable;
  Outcome outcome;
  std::unique_ptr<engine::SyncConduitManager> driver;
  try {
    const Names entities = client->supportedEntityNames();
    driver = engine::SyncConduitManager::create(service, *client, *settings, entities);
    if (!driver) {
      err << "conduit sync: " << phonePlist.string() << ": the phone has no description\n";
      return BadInput;
    }
    driver->setHistoryLogger(&unreadable);
    driver->setTransport(link);
    driver->phone().archiveInClient();
    installInEngine(*engine, *client, driver->phone());
    if (request.replacePhone) driver->resetDevice(true);
    if (request.slow) driver->forceSlow(true);
    std::shared_ptr<TavoxSession> session = client->beginSession(entities);
    {
      const InterruptWatch interrupts(session);
      driver->setCurrentSession(session);
      driver->synchronizeDevice();
    }
    outcome.toComputer = computerChanges.counts();
  } catch (const Exception& exception) {
    if (onTerminal) err << "\r\033[K";
    if (isEngineFailure(exception)) {
      err << "conduit: " << engineFile(home).string() << ": " << exception.reason() << "\n";
      return Failed;
    }
    // A description that the conduit cannot use stops everything before the phone or the computer changed.
    err << "conduit sync: " << phonePlist.string() << ": " << exception.reason() << "\n";
    return BadInput;
  }
  if (onTerminal) err << "\r\033[K";
  outcome.error = link.error();
  outcome.warnings = driver->localizedWarnings();
  outcome.unreadable = unreadable.paths;
  outcome.toPhone = acceptedByPhone(driver->statusReport());
  storeSettings(persistence / SettingsFile, driver->syncSettings(), err);
  report(outcome, request.json, out, err);
  if (outcome.error) return Failed;
  return outcome.warnings || !outcome.unreadable.empty() ? DoneWithWarnings : Done;
}

}  // namespace conduit::cli
