// The session driver as the device side sees it. This sits apart from the device manager so that the device side
// can be built and tested with a driver of its own.

#include "backend/synchro/engine/KYVSyncDeviceManager.h"
#include "backend/synchro/engine/SyncConduitManager.h"

namespace conduit::engine {

namespace {

class ConduitManagerDeviceSide final : public DeviceSideDriver {
 public:
  explicit ConduitManagerDeviceSide(SyncConduitManager& driver) : _driver(driver) {}

  context::PhoneDescription& phone() override { return _driver.phone(); }
  KYVSyncHistoryLogger* historyLogger() const override { return _driver.historyLogger(); }
  void markDirtyForNextSync() override { _driver.markDirtyForNextSync(); }
  void setTavoxStatus(std::string_view status) override { _driver.setTavoxStatus(status); }
  void notifyUI(std::string_view phase, std::string_view dataClass, float progress, std::string_view progressType,
                bool doingReset) override {
    _driver.notifyUI(phase, dataClass, progress, progressType, doingReset, nullptr);
  }
  void setActivityToPushingToPhonePhase() override { _driver.setActivityToPushingToPhonePhase(); }
  void phoneAcceptedAdditions(std::int32_t added, std::int32_t toAdd, std::int32_t modified, std::int32_t toModify,
                              std::int32_t deleted, std::int32_t toDelete, std::string_view standardDataClass,
                              std::string_view deviceDataClass) override {
    _driver.phoneAcceptedAdditions(added, toAdd, modified, toModify, deleted, toDelete, standardDataClass,
                                   deviceDataClass);
  }
  void _ping() override { _driver._ping(); }
  double _pong() override { return _driver._pong(); }
  void _pongForReading() override { _driver._pongForReading(); }
  void _pongForWriting() override { _driver._pongForWriting(); }
  void _addResetTime(double seconds) override { _driver._addResetTime(seconds); }
  void _addNumRecordRead(std::int32_t count) override { _driver._addNumRecordRead(count); }
  void _addNumRecordWritten(std::int32_t count) override { _driver._addNumRecordWritten(count); }

 private:
  SyncConduitManager& _driver;
};

}  // namespace

KYVSyncDeviceManager::KYVSyncDeviceManager(SyncTransport& transport, Parsers parsers,
                                           SyncConduitManager& conduitManager)
    : KYVSyncDeviceManager(transport, std::move(parsers), std::make_unique<ConduitManagerDeviceSide>(conduitManager)) {}

}  // namespace conduit::engine
