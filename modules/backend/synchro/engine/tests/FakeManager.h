/*
 * Stands in for the manager of one data class and shows, through the shared log, when the driver
 * calls it. Entries read "push Calendars", the step first and the device class after it.
 * pushError, pullError and throwAtEnd make one step fail each, and the step is logged before it
 * fails.
 */
#pragma once

#include <stdexcept>
#include <string>

#include "backend/synchro/engine/SyncDataClassManager.h"
#include "platform/Format.h"

namespace conduit::engine::testing {

// A data-class manager that does no record work: it writes what it is asked into a shared log, and fails where a
// test says.
class FakeManager : public SyncDataClassManager {
 public:
  FakeManager(std::string deviceDataClass, Names entities, Names& log, std::string standard = "Contacts")
      : SyncDataClassManager(std::move(deviceDataClass)),
        _entities(std::move(entities)),
        _standard(std::move(standard)),
        _log(log) {}

  Names entities() const override { return _entities; }
  std::string standardDataClassName() const override { return _standard; }
  std::string localizedDataClassName() const override { return "My " + deviceDataClass(); }
  // Leaves no log entry, as does setSnapShotForPullPhase, so expected sequences do not mention
  // either.
  void prepareAssemblers() override {}
  void reset() override { note("reset"); }
  void setSlowSync() override {
    note("slow");
    // Remembered for isSlowSyncing and not cleared by reset or endOfSync, so a test can still ask
    // after the run.
    slow = true;
  }
  bool isSlowSyncing() const override { return slow; }
  void willStartSync() override { note("start"); }
  void processChangesFromDevice(Error& error) override {
    note("push");
    if (pushError) error = pushError;
  }
  void endOfChangesFromDevice() override { note("end of device changes"); }
  void setSnapShotForPullPhase(const std::shared_ptr<TavoxRecordSnapshot>&) override {}
  void processChangesFromEngine(Error& error) override {
    note("pull");
    if (pullError) error = pullError;
  }
  void endOfSync() override {
    note("end");
    // Thrown after the entry is written, so "end Calendars" appears even then.
    // EndingAManagerThrows uses it to check that Contacts is ended all the same.
    if (throwAtEnd) throw std::runtime_error("disk full");
  }

  Error pushError, pullError;
  bool throwAtEnd = false;
  bool slow = false;

 private:
  void note(std::string_view what) { _log.push_back(formatText("%@ %@", what, deviceDataClass())); }
  Names _entities;
  std::string _standard;
  Names& _log;
};

}  // namespace conduit::engine::testing
