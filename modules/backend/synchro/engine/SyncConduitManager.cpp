/*
 * Holds the state of one phone's sync and serves it to the rest of the conduit: transport,
 * session, class managers, record snapshot, properties, progress and timing. setTransport builds
 * the device manager and then the class managers from the phone description; setCurrentSession
 * adds the session; synchronizeDevice attaches the driver to the calling thread, executes a Run
 * and detaches. The session stays held until it is finished or cancelled, and once it is given up,
 * commits, cancels and pings return without doing anything. A failure inside the run ends as an
 * error on the transport.
 */
#include "backend/synchro/engine/SyncConduitManager.h"

#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/support/SyncErrors.h"
#include "backend/synchro/context/ClientStorage.h"
#include "backend/synchro/engine/KYVSyncDeviceManager.h"
#include "backend/synchro/engine/PhoneClasses.h"
#include "backend/synchro/engine/SyncCalendarList.h"
#include "backend/synchro/engine/SyncDataClassManager.h"
#include "backend/synchro/engine/SyncDeviceManager.h"
#include "backend/synchro/engine/SyncNotification.h"
#include "backend/synchro/engine/SyncRun.h"
#include "platform/CalendarDate.h"
#include "platform/Exception.h"
#include "platform/Preferences.h"

namespace conduit::engine {
namespace {

// Set by attachToThread and cleared by detachFromThread. Each thread has its own pointer, so
// drivers running on different threads do not see each other here.
thread_local SyncConduitManager* currentThreadManager = nullptr;

// The phone plug-in authoring tool, which runs the conduit on descriptions still being written.
constexpr char AuthoringToolIdentifier[] = "com.velmo.plovask";
constexpr char CalendarsListFile[] = "CalendarsList";
// The least spacing between two pings of the session, applied in pingCorlane.
constexpr auto PingInterval = std::chrono::seconds(60);

}  // namespace

std::unique_ptr<SyncConduitManager> SyncConduitManager::create(SyncConduitManagerDelegateProtocol& service,
                                                               TavoxClient& client, Dictionary syncSettings,
                                                               Names entitiesToSync) {
  // The phone is made before the driver because the constructor asserts that it has one; a missing
  // description thus ends as a null result.
  std::unique_ptr<JxPhone> phone = JxPhone::withDelegate(service);
  if (!phone) return nullptr;
  return std::make_unique<SyncConduitManager>(&service, std::move(phone), client, std::move(syncSettings),
                                              std::move(entitiesToSync));
}

SyncConduitManager::SyncConduitManager(SyncConduitManagerDelegateProtocol* service, std::unique_ptr<JxPhone> phone,
                                       TavoxClient& client, Dictionary syncSettings, Names entitiesToSync)
    : _tavoxClient(&client),
      _phone(std::move(phone)),
      _syncService(service),
      _syncSettings(std::move(syncSettings)),
      _entitiesToSync(std::move(entitiesToSync)),
      _isInVesprane(hostIdentifier() == AuthoringToolIdentifier) {
  KYV_ASSERT_MESSAGE(_phone, "_phone");
  _phone->setConduitManager(this);
}

SyncConduitManager::~SyncConduitManager() {
  // The managers may reach the device manager until they go.
  _deviceDataClassToManager.clear();
  _deviceManager.reset();
}

void SyncConduitManager::synchronizeDevice() {
  Error error;
  // The guard is built only after attachToThread has returned, and it outlives the catch below. An
  // exception is therefore turned into an error while the driver is still attached, and the driver
  // is detached before the phone is invalidated.
  struct Detach {
    SyncConduitManager& driver;
    ~Detach() { driver.detachFromThread(); }
  };
  {
    QVL_LOG("thread op will begin sync");
    attachToThread();
    const Detach detach{*this};
    try {
      Run run(*this);
      run.run();
      // Reached only when the run returns normally. After an exception, the error made from that
      // exception is the one reported.
      error = run.error;
    } catch (const std::exception& exception) {
      QVL_LOG("exception in Vantrel: %@", exception.what());
      error = kyv_syncError(exception);
    }
  }
  _phone->invalidate();
  // The host reads the outcome from the transport; an error it set itself says more than ours.
  if (error && !syncTransport().error()) syncTransport().setError(error);
}

// The order matters: the device manager needs the parsers, and each class manager is handed the
// device manager. The transport is kept from the first line on, so a call that fails halfway
// cannot simply be repeated: the next one meets the assertion.
void SyncConduitManager::setTransport(SyncTransport& transport) {
  KYV_ASSERT_MESSAGE(_transport == nullptr, "nil == _transport");
  _transport = &transport;
  const Names dataClassesToSync = _phone->checkedDeviceDataClasses();
  // The description comes from outside: one without classes is a bad description, not our mistake.
  if (dataClassesToSync.empty()) raiseInvalidArgument("the phone description names no device data class");

  Parsers parsers;
  for (const std::string& deviceDataClass : dataClassesToSync) {
    // A class without a parser is only left out of the parsers; it still gets a manager in the
    // second loop.
    std::shared_ptr<PhoneObjectParser> parser = _phone->parserForDeviceDataClass(deviceDataClass);
    if (parser)
      parsers.emplace(deviceDataClass, std::move(parser));
    else
      QVL_LOG("class %@ does not have any parser, this is ok", deviceDataClass);
  }
  _deviceManager = makeDeviceManager(transport, std::move(parsers));
  KYV_ASSERT_MESSAGE(_deviceManager, "_deviceManager");

  DataClassManagers managers;
  for (const std::string& deviceDataClass : dataClassesToSync) {
    // Catches a class named twice in the description. Without it, emplace would keep the first
    // manager and quietly drop the second.
    KYV_ASSERT_MESSAGE(!managers.contains(deviceDataClass),
                       "nil == [deviceDataClassToManager objectForKey: deviceDataClass]");
    std::shared_ptr<SyncDataClassManager> manager = _phone->managerForDeviceDataClass(deviceDataClass);
    KYV_ASSERT_MESSAGE(manager, "dataClassManager");
    manager->setDeviceManager(_deviceManager.get());
    (void)manager->entities();  // Raises now for a class the client cannot hold, before anything is opened.
    managers.emplace(deviceDataClass, std::move(manager));
    QVL_LOG("setting up the deviceDataClass %@", deviceDataClass);
  }
  // Stored only when every class has its manager, so an exception in the loop leaves no
  // half-filled map behind.
  _deviceDataClassToManager = std::move(managers);
}

void SyncConduitManager::setCurrentSession(std::shared_ptr<TavoxSession> session) {
  KYV_ASSERT_MESSAGE(!_tavoxSession, "session is already started");
  _tavoxSession = std::move(session);
}

void SyncConduitManager::setActivity(std::shared_ptr<KYVActiveObject> activity) {
  KYV_ASSERT_MESSAGE(!_mainActivity, "_mainActivity == nil");
  _mainActivity = std::move(activity);
}

// Settings equal to the current ones are ignored and do not use up the one allowed change.
// Starting from A, setting A does nothing, setting B makes A the original and B the current
// settings, and setting C after that meets the assertion.
void SyncConduitManager::setSyncSettings(Dictionary settings) {
  if (settings == _syncSettings) return;
  KYV_ASSERT_MESSAGE(!_originalSyncSettings, "we should call that just once!");
  _originalSyncSettings = std::move(_syncSettings);
  _syncSettings = std::move(settings);
}

const Dictionary& SyncConduitManager::originalSyncSettings() const {
  return _originalSyncSettings ? *_originalSyncSettings : _syncSettings;
}

void SyncConduitManager::resetDevice(bool /*reset*/) {
  // Replacement is the only reset a host asks for: one that merely forgot the phone would then slow-sync an empty
  // phone against the computer.
  TavoxClient& client = syncClient();
  // The classes come from the phone rather than from the manager map, so this does not depend on
  // setTransport having filled the map.
  for (const std::string& deviceDataClass : _phone->deviceDataClasses())
    client.setShouldReplaceClientRecords(true, client.manager().entityNamesInDataClassName(deviceDataClass));
}

// The driver and the phone each hold the client, so both must change together. Do not swap in a
// client with another identifier while attached, because detachFromThread unregisters under the
// identifier of the client it finds then.
void SyncConduitManager::_setSyncClient(TavoxClient& client) {
  if (&client == _tavoxClient) return;
  _tavoxClient = &client;
  _phone->_setSyncClient(&client);
}

SyncConduitManager& SyncConduitManager::defaultManager() {
  KYV_ASSERT_MESSAGE(currentThreadManager, "no manager available at this stage");
  return *currentThreadManager;
}

SyncConduitManager* SyncConduitManager::managerForCurrentThread() { return currentThreadManager; }

void SyncConduitManager::attachToThread() {
  currentThreadManager = this;
  const std::string clientId = syncClient().clientIdentifier();
  KYV_ASSERT_MESSAGE(!clientId.empty(), "clientId");
  registerForClientIdentifier(clientId, *this);
  // From here on everything the conduit needs of the phone is in the description.
  _syncService = nullptr;
}

void SyncConduitManager::detachFromThread() {
  // Clears the pointer only if it is still this driver's, so that another driver attached on the
  // same thread in the meantime is not lost.
  if (currentThreadManager == this) currentThreadManager = nullptr;
  const std::string clientId = syncClient().clientIdentifier();
  KYV_ASSERT_MESSAGE(!clientId.empty(), "clientId");
  unregisterForClientIdentifier(clientId, *this);
}

// Detaching does not bring the service back, so this keeps asserting after the sync has ended as
// well.
SyncConduitManagerDelegateProtocol& SyncConduitManager::syncService() const {
  KYV_ASSERT_MESSAGE(_syncService, "you should not ask for the service while the sync is running");
  return *_syncService;
}

SyncTransport& SyncConduitManager::syncTransport() const {
  KYV_ASSERT_MESSAGE(_transport, "_transport");
  return *_transport;
}

SyncDeviceManager& SyncConduitManager::deviceManager() const {
  KYV_ASSERT_MESSAGE(_deviceManager, "_deviceManager");
  return *_deviceManager;
}

TavoxClient& SyncConduitManager::syncClient() const {
  KYV_ASSERT_MESSAGE(_tavoxClient, "_tavoxClient");
  return *_tavoxClient;
}

TavoxSession& SyncConduitManager::currentSession() {
  KYV_ASSERT_MESSAGE(_tavoxSession, "_tavoxSession");
  return *_tavoxSession;
}

// Taken from the session at the first request and then kept, so later callers see the records as
// they were at that moment until renewSnapShot replaces it. The first request needs a held
// session.
std::shared_ptr<TavoxRecordSnapshot> SyncConduitManager::recordSnapShot() {
  if (!_store) _store = currentSession().snapshotOfRecordsInTruth();
  return _store;
}

SyncCalendarList& SyncConduitManager::calendarsList() const {
  KYV_ASSERT_MESSAGE(_calendarList, "_calendarList");
  return *_calendarList;
}

KYVLocalCopyDatastore& SyncConduitManager::localCopyStore() const {
  KYV_ASSERT_MESSAGE(_copyStore, "_copyStore");
  return *_copyStore;
}

// Null is an ordinary answer, for instance for a class that keepManagersOf has dropped, so callers
// must check for it.
SyncDataClassManager* SyncConduitManager::managerForDeviceDataClass(std::string_view deviceDataClass) const {
  const auto found = _deviceDataClassToManager.find(deviceDataClass);
  if (found != _deviceDataClassToManager.end()) return found->second.get();
  QVL_LOG("no manager found for %@", deviceDataClass);
  return nullptr;
}

// Setting an absent value removes the key instead of storing an empty entry.
void SyncConduitManager::setProperty(const Value& value, std::string_view key) {
  if (value.isAbsent())
    _properties.remove(key);
  else
    _properties.set(key, value);
}

Value SyncConduitManager::propertyForKey(std::string_view key) const { return _properties[key]; }

// Looks up all uncached identifiers in a single snapshot request, then answers from the cache in
// the order asked. Identifiers without a uid are skipped, so the result may be shorter and cannot
// be matched to the input by position. With a cached as 1, b having uid 2 and c having none,
// asking for a, b, c fetches b and c and returns 1, 2.
Names SyncConduitManager::globalIDForClientIDList(const Names& identifiers) {
  Names missing;
  for (const std::string& identifier : identifiers)
    if (!_globalIDCache.contains(identifier)) missing.push_back(identifier);
  if (!missing.empty()) {
    // Records without a uid are not cached: they may get one later in the sync.
    for (const auto& [identifier, record] : recordSnapShot()->recordsWithIdentifiers(missing))
      if (const std::string* uid = record[GlobalIdentifierKey].text())
        _globalIDCache.insert_or_assign(identifier, *uid);
  }
  Names uids;
  for (const std::string& identifier : identifiers)
    if (const auto found = _globalIDCache.find(identifier); found != _globalIDCache.end())
      uids.push_back(found->second);
  return uids;
}

std::optional<std::string> SyncConduitManager::globalIDForClientID(std::string_view identifier) {
  Names uids = globalIDForClientIDList({std::string(identifier)});
  if (uids.empty()) return std::nullopt;
  return std::move(uids.front());
}

// Every answer of the phone asks; the client's storage is written at the first, and again only after the flag was set.
void SyncConduitManager::markDirtyForNextSync() {
  if (_markedDirty) return;
  context::setBool(syncClient(), false, context::CleanForNextSyncKey);
  // Set only after the write, so that a write that throws is tried again at the next change.
  _markedDirty = true;
}

// Clearing _markedDirty lets the next accepted change write the flag again. After one change has
// written false, further changes write nothing; setCleanFlag(true) writes true, and the next
// change writes false once more.
void SyncConduitManager::setCleanFlag(bool clean) {
  _markedDirty = false;
  context::setBool(syncClient(), clean, context::CleanForNextSyncKey);
}

std::unique_ptr<SyncDeviceManager> SyncConduitManager::makeDeviceManager(SyncTransport& transport, Parsers parsers) {
  return std::make_unique<KYVSyncDeviceManager>(transport, std::move(parsers), *this);
}

// Only the driver's share of each dropped manager is released; one that is also held elsewhere
// lives on.
void SyncConduitManager::keepManagersOf(const Names& deviceDataClasses) {
  std::erase_if(_deviceDataClassToManager,
                [&](const auto& entry) { return !contains(deviceDataClasses, entry.first); });
}

// Works once per driver, since the list is never given up before the driver goes. Until it has
// run, calendarsList asserts.
SyncCalendarList& SyncConduitManager::loadCalendarList() {
  KYV_ASSERT_MESSAGE(!_calendarList, "nil == _calendarList");
  const PhoneClasses::CalendarListMaker* maker = PhoneClasses::shared().calendarList();
  if (!maker) raiseInvalidArgument("calendars are synced, but no calendar list can be made");
  _calendarList = (*maker)(_phone->pathForSyncResourcesWithFile(CalendarsListFile), *this);
  return *_calendarList;
}

// Code still holding the earlier snapshot keeps it through its shared pointer. The cache of uids
// is not flushed here, so uids already found are still answered from it.
std::shared_ptr<TavoxRecordSnapshot> SyncConduitManager::renewSnapShot() {
  _store = currentSession().snapshotOfRecordsInTruth();
  KYV_ASSERT_MESSAGE(_store, "_store");
  return _store;
}

// Uses the session without a check, so the caller must know that one is held. The reset is skipped
// when finishing throws, which leaves the session available for cancelling.
void SyncConduitManager::finishSyncing() {
  _tavoxSession->finishSyncing();
  _tavoxSession.reset();
}

// Like finishSyncing, it expects a held session. The reset stands after the catch so that the
// session is given up even when the engine throws.
void SyncConduitManager::finishOrCancelSyncing(bool finish) {
  try {
    if (finish) {
      QVL_LOG("finishSyncing");
      _tavoxSession->finishSyncing();
    } else {
      QVL_LOG("cancelSyncing");
      _tavoxSession->cancelSyncing();
      _sessionCancelled = true;
    }
  } catch (const std::exception& exception) {
    QVL_LOG("exception in the finishSyncing: %@", exception.what());
  }
  _tavoxSession.reset();
}

void SyncConduitManager::cancelSyncing() {
  if (!_tavoxSession) return;
  QVL_LOG("cancelSync for %@", syncClient().displayName());
  // Moving the session out first leaves the driver without one while the engine cancels, so a
  // nested call returns at once and pingCorlane no longer touches it.
  const std::shared_ptr<TavoxSession> session = std::move(_tavoxSession);
  // Set before the call, so a cancel that throws still counts as cancelled.
  _sessionCancelled = true;
  try {
    session->cancelSyncing();
  } catch (const std::exception& exception) {
    QVL_LOG("got exception when cancelling: %@", exception.what());
  }
}

// Without a session there is nothing to commit, and the result is an empty error. On success the
// session stays held and must still be finished.
Error SyncConduitManager::commitAcceptedChangesToCorlane(bool markClean) {
  if (!_tavoxSession) return {};
  QVL_LOG("call clientCommittedAcceptedChanges");
  try {
    _tavoxSession->clientCommittedAcceptedChanges();
    // The flag must follow the commit: written earlier, it would call the computer clean although
    // the commit could still fail. It stands inside the try, so a failing write also cancels the
    // session.
    if (markClean) setCleanFlag(true);
    return {};
  } catch (const std::exception& exception) {
    QVL_LOG("exception in  clientCommittedAcceptedChanges: %@", exception.what());
    cancelSyncing();
    return kyv_syncError(exception);
  }
}

// The phase times come from the caller, while the reset, read and write figures are the sums
// gathered over the whole sync.
void SyncConduitManager::logStatistics(double totalSyncTime, double pushPhase, double mingleTime,
                                       double pullPhase) const {
  QVL_LOG(
      "stat:\ntotal sync time: %g\nreset time:%g\npush phase: %g\n    read time:%g (%d records)\nmingle time:%g\npull "
      "phase: %g\n   write time:%g (%d)\n assemblage:%g",
      totalSyncTime, _resetTime, pushPhase, _readTime, _numRecordRead, mingleTime, pullPhase, _writeTime,
      _numRecordWritten, _vantrelAssembler);
}

// The marks form a stack, so timings may nest, and each _pong closes the latest open _ping. Pings
// at 0 s and 2 s followed by pongs at 5 s and 9 s give 3 and then 9 seconds. The steady clock
// keeps the results independent of changes to the wall clock.
void SyncConduitManager::_ping() {
  _lastDates.push_back(std::chrono::steady_clock::now());
  _timingStarted = true;
  QVL_LOG("ping %@ (depth %d)", CalendarDate::now(), static_cast<int>(_lastDates.size()));
}

double SyncConduitManager::_pong() {
  // A pong without a ping yields 0, which leaves the read and write sums unchanged.
  if (_lastDates.empty()) {
    QVL_LOG(_timingStarted ? "too much _pong" : "no ping before");
    return 0;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - _lastDates.back();
  _lastDates.pop_back();
  QVL_LOG("pong at %@ (diff = %g) (depth = %d)", CalendarDate::now(), elapsed.count(),
          static_cast<int>(_lastDates.size()));
  return elapsed.count();
}

// Builds the notification from the phase and the progress, stored under the key progressType, and
// adds the other entries only when they are given. An empty dataClass or a null dataClasses leaves
// its key out altogether.
void SyncConduitManager::notifyUI(std::string_view phase, std::string_view dataClass, float progress,
                                  std::string_view progressType, bool doingReset, const Names* dataClasses) {
  KYV_ASSERT_MESSAGE(_tavoxClient, "_tavoxClient");
  KYV_ASSERT_MESSAGE(!phase.empty(), "currentPhase");
  KYV_ASSERT_MESSAGE(!doingReset || !dataClass.empty(), "!doingReset || (doingReset && dataClass != nil)");
  Dictionary info{{TavoxClientCurrentPhase, phase}, {progressType, static_cast<double>(progress)}};
  if (dataClasses) info.set(TavoxClientDataClassSyncing, *dataClasses);
  if (!dataClass.empty()) info.set(TavoxClientDataClassProgressionPhase, dataClass);
  if (doingReset) info.set(TavoxClientDoingResetPhase, true);
  KYV_ASSERT_MESSAGE(_transport, "_transport");
  // Reporting progress also keeps the session alive, so a long phase that reports regularly needs
  // no pings of its own. notifyWithDictionary does not do this.
  pingCorlane();
  _transport->notifyWithName(TavoxClientSyncNotification, info);
}

void SyncConduitManager::notifyUI(std::string_view phase, std::string_view dataClass, float percent, bool doingReset) {
  notifyUI(phase, dataClass, percent, TavoxClientPercentProgressionPhase, doingReset, nullptr);
}

void SyncConduitManager::notifyUI(std::string_view phase, float percent, const Names& dataClasses) {
  notifyUI(phase, {}, percent, TavoxClientPercentProgressionPhase, false, &dataClasses);
}

void SyncConduitManager::notifyUI(std::string_view phase, float percent) {
  notifyUI(phase, {}, percent, TavoxClientPercentProgressionPhase, false, nullptr);
}

void SyncConduitManager::notifyWithDictionary(const Dictionary& info) {
  syncTransport().notifyWithName(TavoxClientSyncNotification, info);
}

// An empty status still sends the notification, but without the status key.
void SyncConduitManager::setTavoxStatus(std::string_view status) {
  Dictionary info{{TavoxClientCurrentPhase, KYVSyncStatusLogKey}};
  if (!status.empty()) info.set(TavoxClientStatus, status);
  notifyWithDictionary(info);
}

void SyncConduitManager::setActivityToPushingToPhonePhase() {
  if (_pushingToPhone) return;
  _pushingToPhone = true;
  // Announces the upload at 0 percent; phoneAcceptedAdditions later reports the same phase with
  // the real progress.
  notifyUI(TavoxClientUploadingPhase);
}

void SyncConduitManager::pingCorlane() {
  // An engine that hears nothing from a client for a while takes it for dead.
  if (!_tavoxSession) return;
  const auto now = std::chrono::steady_clock::now();
  // After a ping at 0 s, calls at 30 s and 60 s are dropped and one at 61 s pings again.
  // _pingedOnce is needed because _lastPingDate starts at the clock's epoch, which may lie less
  // than a minute back, and the first ping would then be dropped.
  if (_pingedOnce && now - _lastPingDate <= PingInterval) return;
  _tavoxSession->ping();
  // Recorded only after the ping returned, so one that throws does not hold back the next.
  _pingedOnce = true;
  _lastPingDate = now;
}

void SyncConduitManager::phoneAcceptedAdditions(std::int32_t additions, std::int32_t sentAdditions,
                                                std::int32_t modifications, std::int32_t sentModifications,
                                                std::int32_t deletions, std::int32_t sentDeletions,
                                                std::string_view standardDataClass, std::string_view deviceDataClass) {
  QVL_LOG("add = %d, mod = %d, del = %d for %@", additions, modifications, deletions, standardDataClass);
  // The report needs the device data class to keep the counts of each store apart; the host is
  // then told the resulting percentage under the standard class.
  const float percent = _report.phoneAcceptedAdditions(additions, sentAdditions, modifications, sentModifications,
                                                       deletions, sentDeletions, standardDataClass, deviceDataClass);
  notifyUI(TavoxClientUploadingPhase, standardDataClass, percent);
}

std::optional<Dictionary> SyncConduitManager::statusReport() const { return _report.statusReport(); }

void SyncConduitManager::reportWarning(const Error& warning) { _report.reportWarning(warning); }

void SyncConduitManager::reportRefusal(std::string_view title, std::string_view type) {
  _report.reportRefusal(title, type);
}

void SyncConduitManager::reportACLViolation(std::string_view title, std::string_view reason) {
  _report.reportACLViolation(title, reason);
}

std::optional<std::string> SyncConduitManager::localizedWarnings() const { return _report.localizedWarnings(); }

}  // namespace conduit::engine
