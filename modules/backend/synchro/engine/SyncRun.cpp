/*
 * Runs one whole sync and then cleans up after it, whatever point it reached. The phases go in a
 * fixed order: pick the classes, announce their modes, connect, negotiate, push the phone's
 * changes, pull the engine's. Each step reports failure through the shared error, which stops the
 * next phase, while state records how far the run came. The cleaning reads state, error and a few
 * flags to decide what must be ended, closed, committed, finished or cancelled. Its tests with >=
 * need the values of SyncState to be declared in the order in which the run reaches them.
 */
#include "backend/synchro/engine/SyncRun.h"

#include "api/CalendarsSchema.h"
#include "api/ContactsSchema.h"
#include "api/Schema.h"
#include "backend/support/Assert.h"
#include "backend/support/Errors.h"
#include "backend/support/Log.h"
#include "backend/support/SyncErrors.h"
#include "backend/synchro/context/ClientStorage.h"
#include "backend/synchro/context/RecordSyncAdditions.h"
#include "backend/synchro/context/SyncSettings.h"
#include "backend/synchro/engine/AYSyncPullChanges.h"
#include "backend/synchro/engine/KYVSyncNegociator.h"
#include "backend/synchro/engine/SyncCalendarList.h"
#include "backend/synchro/engine/SyncDataClassManager.h"
#include "backend/synchro/engine/SyncDeviceManager.h"
#include "backend/synchro/engine/SyncNotification.h"
#include "backend/synchro/engine/SyncState.h"
#include "platform/Exception.h"

namespace conduit::engine {
namespace {

constexpr char KYVSyncSessionKey[] = "KYVSyncSessionKey";
// Error 1004 carries under this key the standard names of the classes that the transport did not
// name.
constexpr char DataClassesToDisableKey[] = "DataClassesToDisable";
// Both standard classes are marked synced after a good run, whether or not they took part: the host shows one state.
constexpr const char* StandardDataClasses[] = {TavoxDataClass_Contacts, TavoxDataClass_Calendars};

Error newSyncError(int code, const Value& additionalInfo = {}, const Dictionary& extraUserInfo = {}) {
  return kyvErrorWithDomain(KYVSyncErrorDomain, code, additionalInfo, {}, extraUserInfo);
}

// Keeps the order of first arrival, which is the order in which classes are later pushed and
// pulled.
void addOnce(Names& names, const std::string& name) {
  if (!contains(names, name)) names.push_back(name);
}

}  // namespace

// A phase that fails returns with the error set, and one that throws has its exception turned into
// the error, so both ways lead to clean().
void SyncConduitManager::Run::run() {
  d.syncTransport().removeInfoForKey(KYVSyncSessionKey);
  d._ping();
  try {
    phases();
  } catch (const std::exception& exception) {
    const auto* platformException = dynamic_cast<const Exception*>(&exception);
    if (platformException && platformException->name() == TavoxSessionCancelledException)
      QVL_LOG("Catched Sync Session Cancelled exception");
    else
      QVL_LOG("Exception catch: %@", exception.what());
    error = kyv_syncError(exception);
    d.setInCancel(true);
  }
  // The negociator was built on the current session, so it goes before clean() commits, finishes
  // or cancels that session.
  negociator.reset();
  clean();
}

void SyncConduitManager::Run::phases() {
  QVL_LOG("[%@], will do startSession", d.syncClient().displayName());
  negociator = std::make_unique<KYVSyncNegociator>(d.currentSession());
  const std::optional<Names> accepted = startSession();
  if (error) {
    QVL_LOG("Can't initiate  session");
    return;
  }
  // The error is clear here, and each path on which startSession answers nothing sets it, so
  // accepted holds a value.
  negociateSyncMode(*accepted);
  if (error) {
    QVL_LOG("Can't negociate");
    return;
  }
  QVL_LOG("will process Change from the phone");
  processChangesFromDevice();
  if (error) {
    QVL_LOG("error during push phase");
    return;
  }
  QVL_LOG("will process Change from the engine");
  processChangesFromEngine();
  if (error) QVL_LOG("error during pull phase");
}

// Looks up the manager of a class that must be there: a missing or null entry trips the assertion,
// with what as its text. The manager stays owned by the map in d, so the reference should not be
// kept across keepManagersOf.
SyncDataClassManager& SyncConduitManager::Run::manager(const std::string& deviceDataClass, const char* what) const {
  const auto found = d.allClassManager().find(deviceDataClass);
  KYV_ASSERT_MESSAGE(found != d.allClassManager().end() && found->second, "%s", what);
  return *found->second;
}

// A reset is forced only when the standard class has state 0 and first sync mode 1. State 1 with
// mode 1 gives false, as does state 0 with mode 0. Both negotiations call this, so the settings
// must not change between them.
bool SyncConduitManager::Run::forcedReset(const SyncDataClassManager& manager) const {
  const std::string standard = manager.standardDataClassName();
  return context::kyv_dataClassState(d.syncSettings(), standard) == 0 &&
         context::kyv_modeOfFirstSyncForDataClass(d.syncSettings(), standard) == 1;
}

std::optional<Names> SyncConduitManager::Run::startSession() {
  KYV_ASSERT_MESSAGE(d.heldDeviceManager(), "_deviceManager");
  // The steps below test the error to learn of their own failure, so one left from before would be
  // taken for theirs.
  KYV_ASSERT_MESSAGE(!error, "!*error");
  TavoxClient& client = d.syncClient();
  // A computer that may not know all the phone holds must hear everything again.
  foundCleanFlag = context::boolForKey(client, context::CleanForNextSyncKey, false);
  d._markedDirty = false;
  // Must come before the negotiation, which reads forcingSlow() for each class. The flag as found
  // is kept in foundCleanFlag, since endSession may have to put it back.
  if (!foundCleanFlag) {
    QVL_LOG("we are dirty for this sync, we slow sync");
    d.forceSlow(true);
  }
  d.notifyUI(TavoxClientConnectingPhase, 0);

  const Names deviceDataClasses = d.phone().deviceDataClasses();
  QVL_LOG("Will setup the pipeline.  Entities=\n%@", d.entitiesToSync());
  const Names enabled = setupPipeline(deviceDataClasses);
  // The announcements must reach the transport before connect() opens the connection.
  performPreNegociation(enabled);

  std::optional<Names> accepted = connect(enabled);
  if (accepted) startManagers(*accepted);
  return accepted;
}

// Opens the connection and agrees on the classes. Nothing is answered only with the error set: an
// error of the transport is recast with code 3000, a lost link gets a new error of that code, and
// a missing class gives 1004.
std::optional<Names> SyncConduitManager::Run::connect(const Names& enabled) {
  KYV_ASSERT_MESSAGE(d.holdsSession(), "argh");
  SyncDeviceManager& devices = d.deviceManager();
  devices.openConnection(error);
  if (error) {
    error = reinterpretOnSyncDomainWithCode(error, 3000);
    return std::nullopt;
  }
  // Set as soon as the connection is open, so that a failure in the lines below still has clean()
  // close it.
  state = SyncState::Connected;

  // The transport hears which classes are off before it is asked which ones it wants to sync.
  for (const std::string& disabled : disabledDataClasses) devices.disableDeviceDataClass(disabled);
  const std::optional<Names> named = devices.deviceDataClassesToSync(error);
  QVL_LOG("Transport wants to sync %@", named.value_or(Names{}));
  if (error) {
    QVL_LOG("error reported by transport is %@", error.description());
    error = reinterpretOnSyncDomainWithCode(error, 3000);
    return std::nullopt;
  }
  if (!named) {
    QVL_LOG("transport connection goes down");
    error = newSyncError(3000);
    return std::nullopt;
  }
  Names accepted;
  if (!acceptClasses(enabled, *named, accepted)) return std::nullopt;
  return accepted;
}

void SyncConduitManager::Run::startManagers(const Names& accepted) {
  state = SyncState::ClassesAccepted;
  // The managers left are those of the accepted classes, so the lookups below must stay within
  // accepted.
  d.keepManagersOf(accepted);
  Names standardNames;
  // Two device data classes of one standard class give a single name to the user interface.
  for (const std::string& deviceDataClass : accepted)
    addOnce(standardNames, manager(deviceDataClass, "manager").standardDataClassName());
  QVL_LOG("standardDataClasses = %@", standardNames);
  d.notifyUI(TavoxClientConnectingPhase, 100, standardNames);

  // calendarList stays null when calendars are not synced, and each later use tests it first. The
  // list itself belongs to d.
  if (contains(d.entitiesToSync(), TavoxEntity_Calendars_Calendar)) calendarList = &d.loadCalendarList();
  for (const std::string& deviceDataClass : accepted) {
    manager(deviceDataClass, "manager").willStartSync();
    // Noted only once willStartSync has returned: a manager that throws while starting is not
    // ended by endManagers.
    startedManagers.insert(deviceDataClass);
  }
  d.notifyUI(TavoxClientDownloadingPhase, 0);
  if (calendarList) {
    calendarList->prepareToPushCalendar();
    // Set after the call, so that endManagers commits the list only if its preparation went
    // through.
    calendarListPrepared = true;
  }
}

// Splits the phone's classes in two: each goes either to the answer or to disabledDataClasses. A
// class with entities A and B is disabled when only A is to be synced, while a class without
// entities would count as enabled.
Names SyncConduitManager::Run::setupPipeline(const Names& deviceDataClasses) {
  KYV_ASSERT_MESSAGE(!deviceDataClasses.empty(), "dataClassesToSync");
  disabledDataClasses.clear();
  Names enabled;
  for (const std::string& deviceDataClass : deviceDataClasses) {
    const Names entities = manager(deviceDataClass, "dataClassManager").entities();
    const bool allSynced =
        std::ranges::all_of(entities, [&](const std::string& entity) { return contains(d.entitiesToSync(), entity); });
    if (allSynced) {
      QVL_LOG("%@ is enabled", deviceDataClass);
      enabled.push_back(deviceDataClass);
    } else {
      QVL_LOG("%@ is disabled", deviceDataClass);
      disabledDataClasses.push_back(deviceDataClass);
    }
  }
  QVL_LOG("did setup the pipeline.  Will sync %@", enabled);
  return enabled;
}

// Each enabled class must be named by the transport. With X and Y enabled and only X named,
// accepted holds X, Y is reported in error 1004 and the answer is false. A class named but not
// enabled is ignored. With nothing enabled, nothing can be missing: the answer is true and
// accepted stays empty.
bool SyncConduitManager::Run::acceptClasses(const Names& enabled, const Names& named, Names& accepted) {
  Names missingNames;
  Names missingStandardNames;
  for (const std::string& deviceDataClass : enabled) {
    if (contains(named, deviceDataClass)) {
      accepted.push_back(deviceDataClass);
      continue;
    }
    const SyncDataClassManager& refused = manager(deviceDataClass, "manager");
    missingNames.push_back(refused.localizedDataClassName());
    missingStandardNames.push_back(refused.standardDataClassName());
  }
  if (missingNames.empty()) return true;
  std::string joined;
  for (const std::string& name : missingNames) joined += (joined.empty() ? "" : ", ") + name;
  error = newSyncError(1004, joined, {{DataClassesToDisableKey, missingStandardNames}});
  return false;
}

// Goes through all the classes again for as long as a round ends dirty, so an announcement can be
// made more than once for the same class.
void SyncConduitManager::Run::performPreNegociation(const Names& deviceDataClasses) {
  do {
    negociator->beginNegociation();
    for (const std::string& deviceDataClass : deviceDataClasses) {
      SyncDataClassManager& classManager = manager(deviceDataClass, "dataclassManager");
      classManager.preNegociateSynchronizationModeWithNegociator(*negociator, forcedReset(classManager),
                                                                 d.forcingSlow());
    }
  } while (negociator->endNegociationAndDirty());
}

// Settles the mode of each accepted class and fills the lists that the push and pull phases
// follow. A class may be in one list, in both or in neither, as the session allows.
void SyncConduitManager::Run::negociateSyncMode(const Names& deviceDataClasses) {
  deviceDataClassesToPushUp.clear();
  deviceDataClassesToPushDown.clear();
  Error negociationError;
  bool again = false;
  do {
    negociator->beginNegociation();
    for (const std::string& deviceDataClass : deviceDataClasses) {
      SyncDataClassManager& classManager = manager(deviceDataClass, "dataclassManager");
      QVL_LOG("syncsettings = %@", d.syncSettings());
      classManager.negociateSynchronizationModeWithNegociator(*negociator, forcedReset(classManager), d.forcingSlow(),
                                                              negociationError);
      // Leaves only the inner loop, so the round that was begun is still ended below before the
      // error stops the outer one.
      if (negociationError) break;
      const Names entities = classManager.entities();
      if (context::shouldPushChangesForEntitiesWithNames(d.currentSession(), entities)) {
        // Rounds can repeat: a class allowed in a dirty first round and again in the second is
        // listed once, and so is not pushed twice.
        addOnce(deviceDataClassesToPushUp, deviceDataClass);
        QVL_LOG("%@ negociated mode for dataClass %@", classManager.isSlowSyncing() ? "slowSync" : "FastSync",
                deviceDataClass);
      } else {
        QVL_LOG("Strange, we are not allowed to push changes for dataClass %@", deviceDataClass);
      }
      if (context::shouldPullChangesForEntitiesWithNames(d.currentSession(), entities))
        addOnce(deviceDataClassesToPushDown, deviceDataClass);
    }
    again = negociator->endNegociationAndDirty();
  } while (again && !negociationError);

  if (!negociationError) {
    QVL_LOG("negociation phase ends successfully");
    return;
  }
  QVL_LOG("negociation fails with %@", negociationError.description());
  // Recast with code 4242, and the session is cancelled at once, so no push is tried.
  error = reinterpretOnSyncDomainWithCode(negociationError, 4242);
  d.cancelSyncing();
}

void SyncConduitManager::Run::processChangesFromDevice() {
  QVL_LOG("there are %d deviceDataclasses to sync", static_cast<int>(deviceDataClassesToPushUp.size()));
  context::forcePushingPhase(d.currentSession());
  state = SyncState::Pushing;
  // From here on the engine may hold what the phone did not get confirmed; only a complete run marks it clean.
  d.markDirtyForNextSync();
  if (calendarList) calendarList->pushCalendarsIfNeeded();

  d._ping();
  // The first class that fails stops the push, and those after it are not asked for their changes.
  for (const std::string& deviceDataClass : deviceDataClassesToPushUp) {
    if (error) break;
    manager(deviceDataClass, "dataClassManager").processChangesFromDevice(error);
  }
  // Taken before the error is looked at, so that a failed push also closes the timing begun above.
  pushPhase = d._pong();
  // On this path state stays at Pushing, which makes closeConnection tell the stores that the
  // session is cancelled.
  if (error) {
    d.cancelSyncing();
    error = reinterpretOnSyncDomainWithCode(error, 4021);
    return;
  }
  d.deviceManager().endOfPushPhase();
  // Goes to each manager that d holds, also to one whose class was not allowed to push.
  for (const auto& [deviceDataClass, classManager] : d.allClassManager()) classManager->endOfChangesFromDevice();
  state = SyncState::Pushed;
}

void SyncConduitManager::Run::processChangesFromEngine() {
  KYV_ASSERT_MESSAGE(!error, "!*error");
  error = d.deviceManager().willEnterMinglePhase();
  if (error) {
    // The transport asked to stop; what the phone sent is kept.
    d.finishSyncing();
    return;
  }
  d.notifyUI(TavoxClientDownloadingPhase, 100);
  d.notifyUI(TavoxClientMinglingPhase);
  QVL_LOG("computed %@", deviceDataClassesToPushDown);
  QVL_LOG("prepareToPullChangesForEntityNames:\n%@\nbeforeDate:%@", d.entitiesToSync(), "distant future");

  // The pull must come before the snapshot is renewed and handed to the classes, and before they
  // process anything.
  pullFromEngine();
  if (error) {
    QVL_LOG("session cancel: %@", error.description());
    d.cancelSyncing();
    return;
  }
  const std::shared_ptr<TavoxRecordSnapshot> snapshot = d.renewSnapShot();
  if (calendarList) calendarList->pullCalendars();

  d._ping();
  // The phone may store what it is sent from here on, but takes note of it only when its update closes.
  updateLeftOpen = true;
  // All the classes get the same snapshot, each one before it processes its changes. The first
  // error stops the loop.
  for (const std::string& deviceDataClass : deviceDataClassesToPushDown) {
    if (error) break;
    SyncDataClassManager& classManager = manager(deviceDataClass, "manager");
    classManager.setSnapShotForPullPhase(snapshot);
    classManager.processChangesFromEngine(error);
  }
  // Called after a failed class too, while the commit on the phone needs a loop without error.
  d.endOfPullPhase();
  if (!error) {
    d.deviceManager().commitOnPhone(error);
    if (!error) {
      d.deviceManager().endOfUpdate(error);
      // Cleared only when the update closed without error. After a failed class, a failed commit
      // or an exception it stays true, and endSession then does not call the computer clean.
      updateLeftOpen = bool(error);
    }
    // Only a failure to commit or to close the update gets code 4020. An error from a class keeps
    // its own code.
    if (error) error = reinterpretOnSyncDomainWithCode(error, 4020);
  }
  pullPhase = d._pong();
}

// Asks the engine for its changes and waits for the outcome.
void SyncConduitManager::Run::pullFromEngine() {
  d._ping();
  const std::shared_ptr<AYSyncPullChanges> pull = AYSyncPullChanges::create(d.session());
  pull->synchronous().forward("pullChangesForEntities:", [&] { pull->pullChangesForEntities(d.entitiesToSync()); });
  mingleTime = d._pong();
  error = pull->error();
  // Without an error but with nothing pulled, state stays at Pushed: the phase goes on, and
  // endSession finishes the session without committing accepted changes.
  if (!error && pull->didPullChanges()) state = SyncState::Pulled;
}

// Runs one step of the cleaning and keeps its exception from leaving, so that the steps after it
// still run. The exception becomes the run's error only if there is none yet, so the first cause
// is the one reported.
template <class Step>
void SyncConduitManager::Run::guarded(const char* name, Step step) {
  try {
    step();
  } catch (const std::exception& exception) {
    QVL_LOG("exception in %s: %@", name, exception.what());
    if (!error) error = kyv_syncError(exception);
  }
}

// The order matters: managers end while the connection is open, the connection closes before the
// device manager is invalidated, and the session ends last, once the phone's answers are known.
void SyncConduitManager::Run::clean() {
  guarded("notifying", [&] {
    if (!error) d.notifyUI(TavoxClientUploadingPhase, 100);
    d.notifyUI(TavoxClientDisconnectingPhase, 0);
  });
  if (!error) {
    guarded("settings", [&] {
      for (const char* standard : StandardDataClasses) {
        context::kyv_setDataClass(d.syncSettings(), standard, 1);
        context::kyv_setModeOfFirstSync(d.syncSettings(), 0, standard);
      }
      QVL_LOG("syncsettings at the end: %@", d.syncSettings());
    });
  }
  // Tells how far the run came. A run that failed while connecting skips both calls, and one whose
  // classes were refused only closes the connection.
  if (state >= SyncState::ClassesAccepted) endManagers();
  if (state >= SyncState::Connected) closeConnection();
  Answers answers;
  if (SyncDeviceManager* devices = d.heldDeviceManager()) {
    // Read after the closing, so that a store failure met while managers end or the connection
    // closes counts too, and before invalidate(). Without a device manager the answers keep their
    // defaults.
    answers = {devices->didSendChanges(), devices->everySentChangeWasAnswered(), devices->recordStoreError()};
    guarded("invalidate", [&] { devices->invalidate(); });
  }
  endSession(answers);
  d.logStatistics(d._pong(), pushPhase, mingleTime, pullPhase);
}

void SyncConduitManager::Run::endManagers() {
  if (calendarList && calendarListPrepared) guarded("calendar list", [&] { calendarList->commitChanges(); });
  // Only what was started ends: ending a manager stamps its store, which must not happen to one never opened.
  for (const std::string& deviceDataClass : startedManagers) {
    // Not left to guarded(), because a failure here must also cancel the session and takes the
    // place of an earlier error. The loop goes on, so the other managers still end.
    try {
      manager(deviceDataClass, "manager").endOfSync();
    } catch (const std::exception& exception) {
      QVL_LOG("Exception when trying to commit our database:\n%@", exception.what());
      d.cancelSyncing();
      error = kyv_syncError(exception);
    }
  }
}

// The session may count as cancelled here before it is: one still held at ClassesAccepted is
// cancelled only later, by endSession, but the stores must know now.
void SyncConduitManager::Run::closeConnection() {
  guarded("disconnecting", [&] { d.notifyUI(TavoxClientDisconnectingPhase, 50); });
  // A session that is cancelled forgets what the phone sent; so must the stores, or those changes would count as
  // known next time and never arrive.
  const bool sessionCancelled = d.sessionCancelled() || (d.holdsSession() && state < SyncState::Pushed);
  guarded("closing", [&] {
    Error closeError;
    d.deviceManager().closeConnection(closeError, sessionCancelled);
    // An error on closing is only logged and does not become the run's error, whereas an exception
    // does if there is none yet.
    if (closeError) QVL_LOG("got an error on closing:\n%@", closeError.description());
  });
}

// Gives the session its end. At Pulled, accepted changes are committed unless a store failed. At
// Pushed, with no error and nothing sent, the old clean flag is put back. A session still held
// after that is finished from Pushed on, and cancelled below it.
void SyncConduitManager::Run::endSession(const Answers& answers) {
  const Error& storeError = answers.storeError;
  // The session may be gone already, for instance when a failed phase cancelled it.
  if (!d.holdsSession()) {
    QVL_LOG("no sync session to finish");
  } else {
    if (state == SyncState::Pulled && storeError) {
      // A record store that failed went back to what it held before this sync. Committing the phone's answers would
      // leave the engine a step ahead of it, and the next sync would take the records the phone got from the
      // computer for old ones and push them back over the computer's edits. Finishing keeps the pushes only, and the
      // next sync, a slow one, sends the answered changes again.
      QVL_LOG("a record store failed: the accepted changes are not committed");
    } else if (state == SyncState::Pulled) {
      // The computer is only clean when the phone answered everything it was sent, and when the phone closed its
      // update: until then it has not taken note of what it reported or stored, and a record that it reported or
      // stored and then deletes would never be told as gone.
      const bool clean = answers.allAnswered && !updateLeftOpen;
      // Reached even when the run has an error. If the phone refused to close its update,
      // updateLeftOpen is true, so the accepted changes are committed with clean false.
      const Error commitError = d.commitAcceptedChangesToCorlane(clean);
      if (commitError && !error) error = commitError;
    } else if (state == SyncState::Pushed && !error && !answers.sentChanges) {
      // Nothing went to the phone: the flag is as true as it was before the push.
      guarded("clean flag", [&] { d.setCleanFlag(foundCleanFlag); });
    }
    // A session that never got all of the phone's changes is cancelled, so that the next sync sends them again.
    if (d.holdsSession()) d.finishOrCancelSyncing(state >= SyncState::Pushed);
  }
  // Comes last, so that an error of the run or of the commit is reported before a store's. It
  // applies also when no session was held.
  if (storeError && !error) error = reinterpretOnSyncDomainWithCode(storeError, 1000);
}

}  // namespace conduit::engine
