/*
 * The phone's end of a sync run is played from preset answers. Each step that can fail has its own
 * Error field; a test sets it, and the matching call logs its request and then reports that error.
 * Empty fields mean success, so an untouched object lets a run pass once classes is filled. The
 * log belongs to the test and must outlive this object.
 */
#pragma once

#include <string>
#include <vector>

#include "backend/synchro/engine/SyncDeviceManager.h"
#include "platform/Format.h"

namespace conduit::engine::testing {

// A device manager that answers as a test says and writes every request into a shared log.
class FakeDeviceManager : public SyncDeviceManager {
 public:
  explicit FakeDeviceManager(Names& log) : _log(log) {}

  void openConnection(Error& error) override { note("open", error, openError); }
  void disableDeviceDataClass(std::string_view deviceDataClass) override {
    _log.push_back(formatText("disable %@", deviceDataClass));
  }
  std::optional<Names> deviceDataClassesToSync(Error& error) override {
    note("classes", error, classesError);
    // An empty optional is the answer of a link that went down, apart from a list that merely
    // lacks a class. It can come without an error being set.
    return classes;
  }
  void closeConnection(Error&, bool sessionCancelled) override {
    _log.push_back(sessionCancelled ? "close, cancelled" : "close");
  }
  // Like the real one, it forgets its stores, and with them what they sent.
  void invalidate() override {
    _log.push_back("invalidate");
    // Both answers return to their starting values, so a driver has to read them before it
    // invalidates. SentChangesLeftUnanswered depends on that order: asked afterwards, this object
    // would say that nothing was sent.
    sent = false;
    answered = true;
  }

  void deviceWillBeAskedToResetDataClass(std::string_view c) override {
    _log.push_back(formatText("will reset %@", c));
  }
  void deviceWillBeAskedToSlowSyncDataClass(std::string_view c) override {
    _log.push_back(formatText("will slow %@", c));
  }
  void deviceWillBeAskedToSyncDataClass(std::string_view c) override { _log.push_back(formatText("will sync %@", c)); }
  bool resetDeviceForDeviceDataClass(std::string_view c, Error& error) override {
    note(formatText("reset %@", c), error, resetError);
    // Success is the absence of resetError, so the result and the error agree when error was empty
    // on entry.
    return !resetError;
  }
  bool deviceHasBeenResetForDeviceDataClass(std::string_view c) override { return contains(wasReset, std::string(c)); }
  void forceDeviceToSlowSyncForDeviceDataClass(std::string_view c, Error&) override {
    _log.push_back(formatText("force slow %@", c));
  }
  bool deviceWillSlowSyncForDeviceDataClass(std::string_view c, Error& error) override {
    note(formatText("ask slow %@", c), error, slowError);
    return contains(wantsSlow, std::string(c));
  }

  void endOfPushPhase() override { _log.push_back("end of push"); }
  // Writes nothing into the log, so expected sequences show no entry between the last push steps
  // and the pulls.
  Error willEnterMinglePhase() override { return mingleError; }
  void commitOnPhone(Error& error) override { note("commit on phone", error, commitError); }
  void endOfUpdate(Error& error) override { note("end of update", error, endError); }
  bool didSendChanges() const override { return sent; }
  bool everySentChangeWasAnswered() const override { return answered; }
  Error recordStoreError() const override { return storeError; }

  std::optional<Names> classes;
  Names wasReset, wantsSlow;
  Error openError, classesError, resetError, slowError, mingleError, commitError, endError, storeError;
  bool sent = false;
  bool answered = true;

 private:
  void note(std::string request, Error& error, const Error& answer) {
    _log.push_back(std::move(request));
    // The request is logged even when it fails. Without a preset answer the caller's error is left
    // alone and not cleared, so an earlier error survives.
    if (answer) error = answer;
  }
  Names& _log;
};

}  // namespace conduit::engine::testing
